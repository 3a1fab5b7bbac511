#pragma once
// Private data of the pump unit converters.
#include <device/pump/PumpSiUnits.h>

#include <mutex>

namespace Vxl {

class CPumpSiUnitsPrivate {
public:
    explicit CPumpSiUnitsPrivate(CPumpSiUnits* Units = nullptr) : q_ptr(Units) {}
    virtual ~CPumpSiUnitsPrivate() = default;
    CPumpSiUnitsPrivate(const CPumpSiUnitsPrivate&) = delete;
    CPumpSiUnitsPrivate& operator=(const CPumpSiUnitsPrivate&) = delete;

    CPumpSiUnits* q_ptr;
    SiUnits::CUnit VolumeSiUnit{SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND};
    SiUnits::CUnit FlowSiUnit{SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_MINUTE};
    SiUnits::CUnit FlowAccelerationSiUnit{SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND2};
    SiUnits::CUnit FlowDecelerationSiUnit{SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND2};
    // Guards the four units: the application may change them while a pump's
    // own threads convert.
    mutable std::mutex UnitMutex;
};

class CPumpDriveSiUnitsPrivate : public CPumpSiUnitsPrivate {
public:
    CPumpDriveSiUnitsPrivate(CPumpSiUnits* Units, IPumpWithDrive* Pump, CAxisSiUnits* DriveUnits)
        : CPumpSiUnitsPrivate(Units), PumpWithDrive(Pump), PumpDriveSiUnits(DriveUnits)
    {
    }

    // Neither is owned.
    IPumpWithDrive* PumpWithDrive;
    CAxisSiUnits* PumpDriveSiUnits;
};

} // namespace Vxl
