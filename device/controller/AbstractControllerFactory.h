#pragma once
// Base of the device factories of controller devices: a device configured
// with Simulated true is built as the simulated controller device.
#include <device/DeviceFactory.h>

namespace Vxl {

class CAbstractControllerFactory : public CDeviceFactory {
public:
    const char* simulatedTypeName() const override { return "Vxl::CSimControllerDevice"; }
};

} // namespace Vxl
