#include <core/Environment.h>
#include <core/EnvironmentPrivate.h>

#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <mutex>

namespace Vxl {

namespace {
std::mutex st_InstanceMutex;
}

std::atomic<CEnvironment*> CEnvironment::st_Environment{nullptr};

EnvironmentPrivate::EnvironmentPrivate(CEnvironment* Environment) : _this(Environment) {}

CEnvironment* CEnvironment::getInstance()
{
    CEnvironment* Environment = st_Environment.load(std::memory_order_acquire);
    if (Environment) {
        return Environment;
    }
    std::lock_guard<std::mutex> Lock(st_InstanceMutex);
    Environment = st_Environment.load(std::memory_order_relaxed);
    if (!Environment) {
        Environment = new CEnvironment();
        st_Environment.store(Environment, std::memory_order_release);
    }
    return Environment;
}

CEnvironment::CEnvironment() : d(new EnvironmentPrivate(this)) {}

CEnvironment::~CEnvironment()
{
    delete d;
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger")), "DTOR CEnvironment");
}

CBusFactoryRegistry& CEnvironment::getBusFactoryRegistry() const { return d->BusFactoryRegistry; }
CDeviceFactoryRegistry& CEnvironment::getDeviceFactoryRegistry() const { return d->DeviceFactoryRegistry; }
CIoChannelFactoryRegistry& CEnvironment::getIoChannellFactoryRegistry() const { return d->IoChannelFactoryRegistry; }
CCANControllerFactoryRegistry& CEnvironment::getCANControllerFactoryRegistry() const
{
    return d->CANControllerFactoryRegistry;
}
CBusRegistry& CEnvironment::busRegistry() const { return d->BusRegistry; }
CDeviceRegistry& CEnvironment::deviceRegistry() const { return d->DeviceRegistry; }
CIoChannelRegistry& CEnvironment::ioChannelRegistry() const { return d->IoChannelRegistry; }
CNamedObjectRegistry& CEnvironment::namedObjectRegistry() const { return d->NamedObjectRegistry; }

IBus* CEnvironment::getBusPtr(const std::string& BusName) const
{
    return d->BusRegistry.get(BusName).get();
}

void CEnvironment::throwBadCastException(const std::string& ObjectName) const
{
    const std::string Message = "Dynamic cast of " + ObjectName + " returned invalid object pointer";
    logExceptionThrown("CBadCastException", Message);
    throw CBadCastException(Message);
}

} // namespace Vxl
