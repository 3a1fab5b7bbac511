#pragma once
// Base of every protocol object that receives the frames of one CAN
// identifier from a CANopen bus.
#include <opalio/common/CANMsg.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace Kelvo {

class CCANopenBus;
class CCobIdSlot;
struct CANopenBusToken;

enum eListenerTypes {
    LISTENER_SDO = 0,
    LISTENER_PDO = 1,
    LISTENER_GUARD = 2,
    LISTENER_EMCY = 3,
    LISTENER_NMT = 4,
    LISTENER_LSS = 5
};
typedef eListenerTypes TListenerType;

class CCANListener {
public:
    CCANListener(uint32_t CanId, TListenerType Type);
    CCANListener(const CCANListener&) = delete;
    CCANListener& operator=(const CCANListener&) = delete;
    // Leaves the bus if its slot still holds this listener.
    virtual ~CCANListener();
    // Handles one received frame (on the bus's dispatch thread, bus lock held).
    virtual void processRxMsg(const CCANMsg& rMsg) = 0;
    // Records the bus; the bus calls it when adding and removing the listener.
    virtual void setBus(CCANopenBus* pBus);

    uint32_t getCanId() const { return m_CanID; }
    TListenerType getTypId() const { return m_TypID; }
    CCANopenBus* getBus() const { return m_pBus; }
    bool isRegisteredOnBus() const;
    // Moves a registered listener to the new identifier's slot.
    void setCanId(uint32_t CanId);

    // Used by the bus: records the bus and its lifetime token, then setBus.
    void bindBus(CCANopenBus* pBus, const std::shared_ptr<CANopenBusToken>& Token);

protected:
    // Moves the listener on and off its bus as its COB-ID says.
    friend class CCobIdSlot;

    // Leaves the bus if its slot holds this very listener. Derived classes
    // call it first in their own destructor, before their state goes.
    void leaveBus();

    std::atomic<uint32_t> m_CanID;
    TListenerType m_TypID;
    std::atomic<CCANopenBus*> m_pBus;

private:
    std::mutex m_TokenMutex;
    std::shared_ptr<CANopenBusToken> m_BusToken;
};

} // namespace Kelvo
