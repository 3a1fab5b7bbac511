#pragma once
// Private data of the CiA 434 pump unit converter.
#include <driver/canopen/Pump/DS434PumpSiUnits.h>

#include <device/pump/PumpSiUnitsPrivate.h>

namespace Vxl {

class CDS434PumpSiUnitsPrivate : public CPumpSiUnitsPrivate {
public:
    explicit CDS434PumpSiUnitsPrivate(CPumpSiUnits* Units = nullptr) : CPumpSiUnitsPrivate(Units) {}

    // Guarded by UnitMutex like the application units.
    SiUnits::CUnit DeviceVolumeSiUnit{0, 1, 1};
    SiUnits::CUnit DeviceFlowSiUnit{0, 1, 1};
    SiUnits::CUnit DeviceFlowAccelerationSiUnit{0, 1, 1};
    SiUnits::CUnit DeviceFlowDecelerationSiUnit{0, 1, 1};
};

} // namespace Vxl
