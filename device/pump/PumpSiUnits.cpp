/*
 * Converts pump volumes, flows and flow ramps between the units callers choose and the units of
 * the device that does the work. CPumpSiUnits keeps four units behind one mutex, and its own
 * conversions are identities. CPumpDriveSiUnits turns the same quantities into the drive axis's
 * position, velocity and acceleration units. It scales by the unit prefix, by millilitres per
 * position unit read from the pump's container at each call, and by the ratio of time
 * denominators. The axis converter is fetched once at construction, while the container is looked
 * up again on every conversion.
 */
#include "device/pump/PumpSiUnits.h"

#include "device/pump/IPumpInterface.h"
#include "device/pump/IPumpWithDrive.h"
#include "device/pump/PumpSiUnitsPrivate.h"

#include <common/Exceptions.h>
#include <core/IDeviceInterface.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>

#include <cmath>

namespace Vxl {

using SiUnits::CUnit;

CPumpSiUnits::CPumpSiUnits() : CPumpSiUnits(new CPumpSiUnitsPrivate())
{
}

// A null Private gets a fresh base private. The drive converter builds its private with a null
// back pointer, and the q_ptr assignment below fills it in.
CPumpSiUnits::CPumpSiUnits(CPumpSiUnitsPrivate* Private)
    : d_ptr(Private ? Private : new CPumpSiUnitsPrivate())
{
    d_ptr->q_ptr = this;
}

CPumpSiUnits::~CPumpSiUnits()
{
    delete d_ptr;
}

void CPumpSiUnits::setVolumeUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(d_ptr->UnitMutex);
    d_ptr->VolumeSiUnit = Unit;
}

void CPumpSiUnits::setFlowUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(d_ptr->UnitMutex);
    d_ptr->FlowSiUnit = Unit;
}

void CPumpSiUnits::setFlowAccelerationUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(d_ptr->UnitMutex);
    d_ptr->FlowAccelerationSiUnit = Unit;
}

void CPumpSiUnits::setFlowDecelerationUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(d_ptr->UnitMutex);
    d_ptr->FlowDecelerationSiUnit = Unit;
}

// Each ramp unit is set under the lock in turn, so a reader may run between the two settings.
void CPumpSiUnits::setFlowChangeRateUnit(const CUnit& Unit)
{
    setFlowAccelerationUnit(Unit);
    setFlowDecelerationUnit(Unit);
}

// The getters return copies taken under the lock, so a converting thread never reads a unit while
// the application is writing it.
CUnit CPumpSiUnits::volumeUnit() const
{
    std::lock_guard<std::mutex> Lock(d_ptr->UnitMutex);
    return d_ptr->VolumeSiUnit;
}

CUnit CPumpSiUnits::flowUnit() const
{
    std::lock_guard<std::mutex> Lock(d_ptr->UnitMutex);
    return d_ptr->FlowSiUnit;
}

CUnit CPumpSiUnits::flowAccelerationUnit() const
{
    std::lock_guard<std::mutex> Lock(d_ptr->UnitMutex);
    return d_ptr->FlowAccelerationSiUnit;
}

CUnit CPumpSiUnits::flowDecelerationUnit() const
{
    std::lock_guard<std::mutex> Lock(d_ptr->UnitMutex);
    return d_ptr->FlowDecelerationSiUnit;
}

// The flow unit's denominator is dropped and replaced by per second squared.
CUnit CPumpSiUnits::adequateFlowChangeRateUnit() const
{
    const CUnit Flow = flowUnit();
    return CUnit(Flow.prefix(), Flow.numerator(), SiUnits::PER_SECOND2);
}

// From device units by proportion with the direction to device units, so a
// derived converter that replaces only that direction stays consistent; for
// the identity conversions the divisor is 1.
double CPumpSiUnits::deviceToVolumeUnit(double Value)
{
    return Value / volumeToDeviceUnit(1.0);
}

double CPumpSiUnits::deviceToFlowUnit(double Value)
{
    return Value / flowToDeviceUnit(1.0);
}

double CPumpSiUnits::deviceToFlowAccelerationUnit(double Value)
{
    return Value / flowAccelerationToDeviceUnit(1.0);
}

double CPumpSiUnits::deviceToFlowDecelerationUnit(double Value)
{
    return Value / flowDecelerationToDeviceUnit(1.0);
}

double CPumpSiUnits::volumeToDeviceUnit(double Value)
{
    return Value;
}

double CPumpSiUnits::flowToDeviceUnit(double Value)
{
    return Value;
}

double CPumpSiUnits::flowAccelerationToDeviceUnit(double Value)
{
    return Value;
}

double CPumpSiUnits::flowDecelerationToDeviceUnit(double Value)
{
    return Value;
}

namespace {

// The prefix is a decimal exponent, so the factor is 10 raised to it.
double prefixFactor(const CUnit& Unit)
{
    return std::pow(10.0, Unit.prefix());
}

// This cast is valid only on the d_ptr of a CPumpDriveSiUnits, whose constructor allocates a
// CPumpDriveSiUnitsPrivate.
CPumpDriveSiUnitsPrivate* drivePrivate(CPumpSiUnitsPrivate* Private)
{
    return static_cast<CPumpDriveSiUnitsPrivate*>(Private);
}

// This throws CNullPointerException before any private is allocated when the pump or its drive is
// null. The drive's unit converter is stored without ownership.
CAxisSiUnits* driveUnitsOf(IPumpWithDrive* Pump)
{
    CNullPointerException::throwIfNull(Pump, "Pump unit converter without pump");
    CNullPointerException::throwIfNull(Pump->drive(), "Pump unit converter without drive");
    return Pump->drive()->siUnits();
}

} // namespace

CPumpDriveSiUnits::CPumpDriveSiUnits(IPumpWithDrive* Pump)
    : CPumpSiUnits(new CPumpDriveSiUnitsPrivate(nullptr, Pump, driveUnitsOf(Pump)))
{
}

double CPumpDriveSiUnits::milliLitersPerPositionUnit()
{
    // This is a cross-cast from the drive side of the pump to its pump interface. An object that
    // is not an IPumpInterface gives null and ends in the configuration error with an empty name.
    IPumpInterface* Pump = dynamic_cast<IPumpInterface*>(drivePrivate(d_ptr)->PumpWithDrive);
    const IPumpContainerInterface* Container = Pump ? Pump->container() : nullptr;
    const double MilliLiters = Container ? Container->milliLitersPerPositionUnit() : 0.0;
    // The negated test also rejects NaN, which fails every comparison.
    if (!(std::isfinite(MilliLiters) && MilliLiters > 0.0)) {
        std::string Name;
        if (Pump) {
            const IDeviceInterface* Device = Pump->device();
            // The name comes from the pump's device when there is one, otherwise from the pump
            // name server.
            Name = Device ? Device->getName() : IPumpInterface::NameServer.getName(Pump);
        }
        const std::string Message = "Pump " + Name + " has no valid container";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    return MilliLiters;
}

double CPumpDriveSiUnits::volumeToDeviceUnit(double Value)
{
    // The prefix factor followed by ×1000 brings the value to millilitres. For example, 5 with
    // prefix exponent -3 is 5 ml, and a 2 ml-per-revolution tube makes that 2.5 revolutions.
    return Value * prefixFactor(volumeUnit()) * 1000.0 / milliLitersPerPositionUnit();
}

double CPumpDriveSiUnits::deviceToVolumeUnit(double Value)
{
    return milliLitersPerPositionUnit() * Value / 1000.0 / prefixFactor(volumeUnit());
}

double CPumpDriveSiUnits::flowToDeviceUnit(double Value)
{
    const CUnit Flow = flowUnit();
    // The ratio compares the flow's time denominator with the drive velocity's. With equal time
    // units it is 1, so 30 ml/min on a 2 ml tube becomes 15 per drive time unit.
    const double TimeRatio = static_cast<double>(Flow.denominator()) /
                             drivePrivate(d_ptr)->PumpDriveSiUnits->velocityUnit().denominator();
    return Value * prefixFactor(Flow) * 1000.0 / milliLitersPerPositionUnit() / TimeRatio;
}

double CPumpDriveSiUnits::deviceToFlowUnit(double Value)
{
    const CUnit Flow = flowUnit();
    // The ratio is inverted against flowToDeviceUnit, so a value converted there and back returns
    // unchanged.
    const double TimeRatio = static_cast<double>(drivePrivate(d_ptr)->PumpDriveSiUnits->velocityUnit().denominator()) /
                             Flow.denominator();
    return milliLitersPerPositionUnit() * Value / 1000.0 / prefixFactor(Flow) / TimeRatio;
}

double CPumpDriveSiUnits::flowAccelerationToDeviceUnit(double Value)
{
    const CUnit Acceleration = flowAccelerationUnit();
    // This is the same scheme as for flow, but against the drive's acceleration unit denominator.
    const double TimeRatio = static_cast<double>(Acceleration.denominator()) /
                             drivePrivate(d_ptr)->PumpDriveSiUnits->accelerationUnit().denominator();
    return Value * prefixFactor(Acceleration) * 1000.0 / milliLitersPerPositionUnit() / TimeRatio;
}

double CPumpDriveSiUnits::deviceToFlowAccelerationUnit(double Value)
{
    const CUnit Acceleration = flowAccelerationUnit();
    const double TimeRatio =
        static_cast<double>(drivePrivate(d_ptr)->PumpDriveSiUnits->accelerationUnit().denominator()) /
        Acceleration.denominator();
    return milliLitersPerPositionUnit() * Value / 1000.0 / prefixFactor(Acceleration) / TimeRatio;
}

// The deceleration ramps are converted in the flow acceleration unit.
double CPumpDriveSiUnits::flowDecelerationToDeviceUnit(double Value)
{
    return flowAccelerationToDeviceUnit(Value);
}

double CPumpDriveSiUnits::deviceToFlowDecelerationUnit(double Value)
{
    return deviceToFlowAccelerationUnit(Value);
}

} // namespace Vxl
