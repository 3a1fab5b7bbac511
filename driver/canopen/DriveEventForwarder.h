#pragma once
// Hands the numbered events of a stack proxy (a CiA 402 drive, a CiA 434
// pump module) to the listener last set on the driver's device, and only
// while that listener is still in the device's list. The proxy keeps a bare
// pointer to one listener; it is this forwarder for the driver's whole life,
// so that a listener that left the device and was destroyed is never called.
#include <kelvo/EventListener.h>

#include <atomic>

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
    Kelvo::IEventListener* target() const { return m_Target.load(); }

    void deviceEvent(int EventId) override;

private:
    IDeviceInterface* const m_Device;
    Kelvo::CLogicalDevice* const m_Proxy;
    std::atomic<Kelvo::IEventListener*> m_Target{nullptr};
    std::atomic<bool> m_Closed{false};
    std::atomic<int> m_InFlight{0};
};

} // namespace Vxl
