#pragma once
// Base of every axis driver's device factory: a simulated axis element is
// built as the simulated axis.
#include <device/DeviceFactory.h>

namespace Vxl {

class CAbstractAxisFactory : public CDeviceFactory {
public:
    const char* simulatedTypeName() const override;
};

} // namespace Vxl
