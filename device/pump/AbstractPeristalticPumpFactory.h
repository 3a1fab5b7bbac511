#pragma once
// Base of the factories of peristaltic pumps on driver-specific drives: a
// simulated pump element is built as the generic peristaltic pump.
#include <device/DeviceFactory.h>

namespace Vxl {

class CAbstractPeristalticPumpFactory : public CDeviceFactory {
public:
    const char* simulatedTypeName() const override;
};

} // namespace Vxl
