#pragma once
// Private part of CEnvironment. Fields are destroyed in reverse order.
#include <core/Environment.h>

namespace Vxl {

class EnvironmentPrivate {
public:
    explicit EnvironmentPrivate(CEnvironment* Environment);

    CEnvironment* _this;
    CDeviceRegistry DeviceRegistry;
    CBusRegistry BusRegistry;
    CIoChannelRegistry IoChannelRegistry;
    CNamedObjectRegistry NamedObjectRegistry;
    CBusFactoryRegistry BusFactoryRegistry;
    CDeviceFactoryRegistry DeviceFactoryRegistry;
    CIoChannelFactoryRegistry IoChannelFactoryRegistry;
    CCANControllerFactoryRegistry CANControllerFactoryRegistry;
};

} // namespace Vxl
