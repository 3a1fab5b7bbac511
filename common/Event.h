#pragma once
#include <cstdint>
#include <ostream>
#include <string>

namespace Vxl {

class INamedObject;

// Record by which buses and devices report what they observe. The type sits in
// bits 0-3 of m_TypeAndLevel, the severity level in bits 4-7.
//
// An event may wait in the environment's queue after its sender has gone, so
// it takes the sender's name when it is made; the sender itself is only an
// address by then.
class CEvent {
public:
    enum Type {
        COMMUNICATION_STATE = 1,
        DATA_LINK_LAYER = 2,
        APP_LAYER = 3,
        ERR = 4,
        DEVICE_EMERGENCY = 5,
        DEVICE_GUARD = 6
    };

    enum SeverityLevel {
        LevelInfo = 0,
        LevelWarning = 1,
        LevelError = 2
    };

    CEvent();
    // Type is stored as the whole type-and-level byte, so the level starts as
    // info. Data2 and Data3 are accepted and not kept. Sender, when given,
    // must be alive for the call.
    CEvent(INamedObject* Sender, uint8_t Type, uint32_t Data1, uint32_t Data2 = 0,
           uint32_t Data3 = 0);
    virtual ~CEvent() = default;

    virtual std::string toString() const = 0;

    uint8_t getType() const { return m_TypeAndLevel & 0x0Fu; }
    uint8_t getLevel() const { return static_cast<uint8_t>(m_TypeAndLevel >> 4); }
    void setLevel(SeverityLevel Level);
    uint32_t getData1() const { return m_Data1; }
    // The sender's address, for comparing: it is not followed, since the
    // sender may have gone.
    INamedObject* getSender() const { return m_Sender; }
    // The sender's name when the event was made; empty without sender.
    const std::string& senderName() const { return m_SenderName; }

protected:
    INamedObject* m_Sender;
    uint8_t m_TypeAndLevel;
    uint32_t m_Data1;
    std::string m_SenderName;
};

std::ostream& operator<<(std::ostream& Stream, const CEvent& Event);

} // namespace Vxl
