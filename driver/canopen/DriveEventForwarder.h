#pragma once
// Hands the numbered events of a stack proxy (a CiA 402 drive, a CiA 434
// pump module) to the listener last set on the driver's device, and only
// while that listener is still in the device's list. The proxy keeps a bare
// pointer to one listener; it is this forwarder for the driver's whole life,
// so that a listener that left the device and was destroyed is never called.
#include <kelvo/EventListener.h>

#include <atomic>
#include <memory>

namespace Kelvo {
class CLogicalDevice;
}

namespace Vxl {

class IDeviceInterface;

class CDriveEventForwarder : public Kelvo::IEventListener {
public:
    // Installs itself as the proxy's listener.
    CDriveEventForwarder(IDeviceInterface* pDevice, Kelvo::CLogicalDevice* pProxy);
    // Clears the proxy's listener and waits for calls in flight.
    ~CDriveEventForwarder() override;
    CDriveEventForwarder(const CDriveEventForwarder&) = delete;
    CDriveEventForwarder& operator=(const CDriveEventForwarder&) = delete;

    // The listener that gets the proxy's events from now on; null: nobody.
    void setTarget(Kelvo::IEventListener* pTarget);
    Kelvo::IEventListener* target() const { return m_State->Target.load(); }

    void deviceEvent(int EventId) override;

private:
    IDeviceInterface* const m_Device;
    Kelvo::CLogicalDevice* const m_Proxy;
    // Outlives the forwarder while a call is in it (a target may destroy the
    // driver from inside its call).
    struct State {
        std::atomic<Kelvo::IEventListener*> Target{nullptr};
        std::atomic<bool> Closed{false};
        std::atomic<int> InFlight{0};
    };
    const std::shared_ptr<State> m_State = std::make_shared<State>();
};

} // namespace Vxl
