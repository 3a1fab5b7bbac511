#pragma once
// The process-wide environment in which the object model lives: factory
// registries, registries of the created buses, devices and I/O channels.
#include <core/BusRegistry.h>
#include <core/DeviceRegistry.h>
#include <core/IBusFactory.h>
#include <core/ICANControllerFactory.h>
#include <core/IDeviceFactory.h>
#include <core/IIoChannelFactory.h>
#include <core/IoChannelRegistry.h>

#include <common/NamedObjectRegistry.h>

#include <atomic>
#include <string>

namespace Vxl {

class EnvironmentPrivate;

class CEnvironment {
public:
    // The single environment, created on the first call.
    static CEnvironment* getInstance();

    virtual ~CEnvironment();

    CEnvironment(const CEnvironment&) = delete;
    CEnvironment& operator=(const CEnvironment&) = delete;

    CBusFactoryRegistry& getBusFactoryRegistry() const;
    CDeviceFactoryRegistry& getDeviceFactoryRegistry() const;
    CIoChannelFactoryRegistry& getIoChannellFactoryRegistry() const;
    CCANControllerFactoryRegistry& getCANControllerFactoryRegistry() const;
    CBusRegistry& busRegistry() const;
    CDeviceRegistry& deviceRegistry() const;
    CIoChannelRegistry& ioChannelRegistry() const;
    CNamedObjectRegistry& namedObjectRegistry() const;

    // The registered bus of that name; the registry keeps ownership.
    IBus* getBusPtr(const std::string& BusName) const;
    // Logs and throws CBadCastException for a failed dynamic cast of a
    // configured object.
    [[noreturn]] void throwBadCastException(const std::string& ObjectName) const;

private:
    CEnvironment();

    EnvironmentPrivate* d;
    static std::atomic<CEnvironment*> st_Environment;
};

} // namespace Vxl
