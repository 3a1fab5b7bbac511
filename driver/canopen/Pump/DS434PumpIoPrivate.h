#pragma once
// Private data of the CiA 434 pump I/O devices.
#include <driver/canopen/Pump/DS434PumpIo.h>

#include <kelvo/DeliverySlot.h>
#include <kelvo/EventListener.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Kelvo {
namespace DS434Pump {
class CIoInterface;
} // namespace DS434Pump
} // namespace Kelvo

namespace Vxl {

// Stands between the proxy's input-change callback and an input device: the
// device closes it before it goes, and a call in flight ends first.
class CDS434PumpInputGate : public Kelvo::IEventListener {
public:
    explicit CDS434PumpInputGate(Kelvo::IEventListener* Target);
    void deviceEvent(int EventId) override;
    // No call reaches the target after this returns (but one made from
    // inside the target on this thread).
    void close();

private:
    struct State {
        Kelvo::IEventListener* const Target;
        std::atomic<bool> Closed{false};
        std::atomic<int> InFlight{0};
        explicit State(Kelvo::IEventListener* T) : Target(T) {}
    };
    const std::shared_ptr<State> m_State;
};

class CDS434PumpDigitalInPrivate {
public:
    CDS434PumpDigitalIn* q_ptr;
    CDS434SyringePump* DS434PumpDevice;
    Kelvo::DS434Pump::CIoInterface* DS434PumpIoInterface;
    // Written only by the change handler, on the stack's event thread.
    uint32_t InputCache = 0;
    CDS434PumpInputGate Gate{q_ptr};
    // Holds nothing: its hold tells the change handler whether a channel
    // listener destroyed the device.
    Kelvo::CDeliverySlot<bool> Life{};
};

class CDS434PumpDigitalOutPrivate {
public:
    // Reads the module's outputs once; a failure raises and leaves the flag
    // false.
    void initializeShadowRegister();

    CDS434PumpDigitalOut* q_ptr;
    CDS434SyringePump* DS434PumpDevice;
    Kelvo::DS434Pump::CIoInterface* DS434PumpIoInterface;
    uint32_t DigOutShadow = 0;
    bool DigOutShadowInitialized = false;
};

class CDS434PumpAnalogInPrivate {
public:
    CDS434PumpAnalogIn* q_ptr;
    CDS434SyringePump* DS434PumpDevice;
    Kelvo::DS434Pump::CIoInterface* DS434PumpIoInterface;
    CDS434PumpInputGate Gate{q_ptr};
};

} // namespace Vxl
