#pragma once
// System event reporting an emergency of a device.
#include <common/Event.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IDeviceInterface;

class CEmergencyEvent : public CEvent {
public:
    // Level error for a non-zero code, info for 0.
    CEmergencyEvent(IDeviceInterface* Sender, uint32_t EmergencyErrorCode, const std::string& EmergencyMessage);
    ~CEmergencyEvent() override;

    // The message when one was given, else a text built from the sender
    // device's name and its text for the code.
    std::string toString() const override;
    uint32_t emergencyErrorCode() const;
    // Null when the sender is null or no device.
    IDeviceInterface* senderDevice() const;

private:
    std::string m_Message;
};

} // namespace Vxl
