/*
 * Converts values between the pump's application units and the units the module counts in. The
 * device units sit in the private data next to the application units, all guarded by UnitMutex.
 * Each conversion chooses a source and target field by pointer to member, copies both under one
 * lock so a setter on another thread cannot change one of them mid-read, and does the arithmetic
 * without holding the mutex. Setters and getters take the lock once per call.
 */
#include <driver/canopen/Pump/DS434PumpSiUnits.h>

#include <driver/canopen/Pump/DS434PumpSiUnitsPrivate.h>

#include <mutex>

namespace Vxl {

using SiUnits::CUnit;

namespace {

// Both units are copied under the lock; the arithmetic runs outside it.
double convertBetween(const CDS434PumpSiUnitsPrivate* d, double Value, CUnit CDS434PumpSiUnitsPrivate::*From,
                      CUnit CDS434PumpSiUnitsPrivate::*To)
{
    // Both are overwritten under the lock before use.
    CUnit Source(0, 1, 1);
    CUnit Target(0, 1, 1);
    {
        std::lock_guard<std::mutex> Lock(d->UnitMutex);
        Source = d->*From;
        Target = d->*To;
    }
    // Converts from the source unit to the target unit using CValueWithUnit.
    return SiUnits::CValueWithUnit(Value, Source).convertTo(Target);
}

} // namespace

// The private part is created here and handed to the base, which keeps it in d_ptr; the
// static_casts in d_func are valid only because this constructor always passes a
// CDS434PumpSiUnitsPrivate.
CDS434PumpSiUnits::CDS434PumpSiUnits() : CPumpSiUnits(new CDS434PumpSiUnitsPrivate())
{
}

CDS434PumpSiUnits::~CDS434PumpSiUnits() = default;

CDS434PumpSiUnitsPrivate* CDS434PumpSiUnits::d_func()
{
    return static_cast<CDS434PumpSiUnitsPrivate*>(d_ptr);
}

const CDS434PumpSiUnitsPrivate* CDS434PumpSiUnits::d_func() const
{
    return static_cast<const CDS434PumpSiUnitsPrivate*>(d_ptr);
}

// The direction is the order of the two members: device unit first turns module counts into the
// application unit, and the ToDevice methods below swap the pair.
double CDS434PumpSiUnits::deviceToVolumeUnit(double Value)
{
    return convertBetween(d_func(), Value, &CDS434PumpSiUnitsPrivate::DeviceVolumeSiUnit,
                          &CDS434PumpSiUnitsPrivate::VolumeSiUnit);
}

double CDS434PumpSiUnits::deviceToFlowUnit(double Value)
{
    return convertBetween(d_func(), Value, &CDS434PumpSiUnitsPrivate::DeviceFlowSiUnit,
                          &CDS434PumpSiUnitsPrivate::FlowSiUnit);
}

double CDS434PumpSiUnits::deviceToFlowAccelerationUnit(double Value)
{
    return convertBetween(d_func(), Value, &CDS434PumpSiUnitsPrivate::DeviceFlowAccelerationSiUnit,
                          &CDS434PumpSiUnitsPrivate::FlowAccelerationSiUnit);
}

double CDS434PumpSiUnits::deviceToFlowDecelerationUnit(double Value)
{
    return convertBetween(d_func(), Value, &CDS434PumpSiUnitsPrivate::DeviceFlowDecelerationSiUnit,
                          &CDS434PumpSiUnitsPrivate::FlowDecelerationSiUnit);
}

double CDS434PumpSiUnits::volumeToDeviceUnit(double Value)
{
    return convertBetween(d_func(), Value, &CDS434PumpSiUnitsPrivate::VolumeSiUnit,
                          &CDS434PumpSiUnitsPrivate::DeviceVolumeSiUnit);
}

double CDS434PumpSiUnits::flowToDeviceUnit(double Value)
{
    return convertBetween(d_func(), Value, &CDS434PumpSiUnitsPrivate::FlowSiUnit,
                          &CDS434PumpSiUnitsPrivate::DeviceFlowSiUnit);
}

double CDS434PumpSiUnits::flowAccelerationToDeviceUnit(double Value)
{
    return convertBetween(d_func(), Value, &CDS434PumpSiUnitsPrivate::FlowAccelerationSiUnit,
                          &CDS434PumpSiUnitsPrivate::DeviceFlowAccelerationSiUnit);
}

double CDS434PumpSiUnits::flowDecelerationToDeviceUnit(double Value)
{
    return convertBetween(d_func(), Value, &CDS434PumpSiUnitsPrivate::FlowDecelerationSiUnit,
                          &CDS434PumpSiUnitsPrivate::DeviceFlowDecelerationSiUnit);
}

void CDS434PumpSiUnits::setDeviceVolumeUnit(const CUnit& Unit)
{
    // Each setter locks for its one field only.
    std::lock_guard<std::mutex> Lock(d_func()->UnitMutex);
    d_func()->DeviceVolumeSiUnit = Unit;
}

void CDS434PumpSiUnits::setDeviceFlowUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(d_func()->UnitMutex);
    d_func()->DeviceFlowSiUnit = Unit;
}

void CDS434PumpSiUnits::setDeviceFlowAccelerationUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(d_func()->UnitMutex);
    d_func()->DeviceFlowAccelerationSiUnit = Unit;
}

void CDS434PumpSiUnits::setDeviceFlowDecelerationUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(d_func()->UnitMutex);
    d_func()->DeviceFlowDecelerationSiUnit = Unit;
}

void CDS434PumpSiUnits::setDeviceFlowChangeRateUnit(const CUnit& Unit)
{
    // Two separate lock scopes: a conversion running between them can see the new acceleration
    // unit with the old deceleration unit.
    setDeviceFlowAccelerationUnit(Unit);
    setDeviceFlowDecelerationUnit(Unit);
}

CUnit CDS434PumpSiUnits::deviceVolumeUnit() const
{
    // Returned by value, copied while the lock is held.
    std::lock_guard<std::mutex> Lock(d_func()->UnitMutex);
    return d_func()->DeviceVolumeSiUnit;
}

CUnit CDS434PumpSiUnits::deviceFlowUnit() const
{
    std::lock_guard<std::mutex> Lock(d_func()->UnitMutex);
    return d_func()->DeviceFlowSiUnit;
}

CUnit CDS434PumpSiUnits::deviceFlowAccelerationUnit() const
{
    std::lock_guard<std::mutex> Lock(d_func()->UnitMutex);
    return d_func()->DeviceFlowAccelerationSiUnit;
}

CUnit CDS434PumpSiUnits::deviceFlowDecelerationUnit() const
{
    std::lock_guard<std::mutex> Lock(d_func()->UnitMutex);
    return d_func()->DeviceFlowDecelerationSiUnit;
}

} // namespace Vxl
