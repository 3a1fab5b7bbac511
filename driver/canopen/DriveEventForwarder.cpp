#include <driver/canopen/DriveEventForwarder.h>

#include <core/IDeviceInterface.h>

#include <opalio/device/LogicalDevice.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>
#include <thread>

namespace Vxl {

CDriveEventForwarder::CDriveEventForwarder(IDeviceInterface* pDevice, Kelvo::CLogicalDevice* pProxy)
    : m_Device(pDevice), m_Proxy(pProxy)
{
    if (m_Proxy != nullptr)
        m_Proxy->setEventListener(this);
}

CDriveEventForwarder::~CDriveEventForwarder()
{
    m_Closed = true;
    if (m_Proxy != nullptr)
        m_Proxy->setEventListener(nullptr);
    // A call that passed the proxy's look-up before the pointer was cleared
    // ends before the forwarder goes.
    while (m_InFlight.load() != 0)
        std::this_thread::yield();
}

void CDriveEventForwarder::setTarget(Kelvo::IEventListener* pTarget)
{
    m_Target = pTarget;
}

void CDriveEventForwarder::deviceEvent(int EventId)
{
    ++m_InFlight;
    struct Leave {
        std::atomic<int>& Count;
        ~Leave() { --Count; }
    } Guard{m_InFlight};
    if (m_Closed.load())
        return;
    Kelvo::IEventListener* pTarget = m_Target.load();
    if (pTarget == nullptr || m_Device == nullptr || !m_Device->hasEventListener(pTarget))
        return;
    // Runs on the stack's event thread: nothing may leave it.
    try {
        pTarget->deviceEvent(EventId);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_Device->deviceLogger(), "Event listener of device " << m_Device->getName()
                                                                              << " failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(m_Device->deviceLogger(),
                        "Event listener of device " << m_Device->getName() << " failed");
    }
}

} // namespace Vxl
