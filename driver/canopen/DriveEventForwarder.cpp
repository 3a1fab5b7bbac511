#include <driver/canopen/DriveEventForwarder.h>

#include <core/IDeviceInterface.h>

#include <opalio/device/LogicalDevice.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>
#include <thread>

namespace Vxl {

namespace {

// The forwarder whose target this thread is calling now.
thread_local const CDriveEventForwarder* tl_Forwarding = nullptr;

} // namespace

CDriveEventForwarder::CDriveEventForwarder(IDeviceInterface* pDevice, Kelvo::CLogicalDevice* pProxy)
    : m_Device(pDevice), m_Proxy(pProxy)
{
    if (m_Proxy != nullptr)
        m_Proxy->setEventListener(this);
}

CDriveEventForwarder::~CDriveEventForwarder()
{
    m_State->Closed = true;
    if (m_Proxy != nullptr)
        m_Proxy->setEventListener(nullptr);
    // A call that passed the proxy's look-up before the pointer was cleared
    // ends before the forwarder goes; a target that destroys the driver from
    // inside its call is that call.
    const int Own = tl_Forwarding == this ? 1 : 0;
    while (m_State->InFlight.load() > Own)
        std::this_thread::yield();
}

void CDriveEventForwarder::setTarget(Kelvo::IEventListener* pTarget)
{
    m_State->Target = pTarget;
}

void CDriveEventForwarder::deviceEvent(int EventId)
{
    const std::shared_ptr<State> Shared = m_State;
    ++Shared->InFlight;
    struct Leave {
        State& Counted;
        const CDriveEventForwarder* Outer;
        ~Leave()
        {
            tl_Forwarding = Outer;
            --Counted.InFlight;
        }
    } Guard{*Shared, tl_Forwarding};
    tl_Forwarding = this;
    if (Shared->Closed.load())
        return;
    Kelvo::IEventListener* pTarget = Shared->Target.load();
    if (pTarget == nullptr || m_Device == nullptr || !m_Device->hasEventListener(pTarget))
        return;
    // Runs on the stack's event thread: nothing may leave it. After the call
    // the forwarder may be gone: only the shared state is touched then.
    try {
        pTarget->deviceEvent(EventId);
    } catch (const std::exception& e) {
        if (!Shared->Closed.load())
            LOG4CPLUS_ERROR(m_Device->deviceLogger(), "Event listener of device " << m_Device->getName()
                                                                                  << " failed: " << e.what());
    } catch (...) {
        if (!Shared->Closed.load())
            LOG4CPLUS_ERROR(m_Device->deviceLogger(),
                            "Event listener of device " << m_Device->getName() << " failed");
    }
}

} // namespace Vxl
