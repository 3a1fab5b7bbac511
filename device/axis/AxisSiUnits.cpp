/*
 * Converts axis position, velocity and acceleration between SI units and device units by way of
 * revolutions. A value is scaled by its unit's power-of-ten prefix and the table factor of its
 * numerator code, and a linear unit also by the axis's revolutions per metre. The result is then
 * multiplied by the device's units per revolution, per RPM or per rev/s², and the way back divides
 * in reverse order. The one-argument overloads use the stored unit of each kind, and the
 * trapezoidal move duration is built on these conversions.
 */
#include "device/axis/AxisSiUnits.h"

#include "device/axis/IAxisInterface.h"

#include <cmath>
#include <map>

namespace Vxl {

namespace {

typedef SiUnits::CUnit CUnit;

// All three stored units start as this unit until a setter replaces them.
const CUnit MILLIMETRES(-3, 1, 1);

// 10^Exponent; the usual prefixes come from a table of exact literals.
double powerOfTen(int Exponent)
{
    static const double Table[] = {1e-18, 1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10,
                                   1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,
                                   1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,
                                   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,  1e16,  1e17,
                                   1e18};
    // Exponents from -18 to 18 index the table of literals, so -3 gives Table[15], which is 1e-3;
    // any other exponent goes to std::pow.
    if (Exponent >= -18 && Exponent <= 18) {
        return Table[Exponent + 18];
    }
    return std::pow(10.0, Exponent);
}

} // namespace

// The code is cut to its low byte before the lookup, so 257 finds code 1 (metre), and a code not
// in the table gives the default-constructed attribute. The factor turns one unit into revolutions
// (degree 1/360), and linear units are scaled later by the axis's revolutions per metre.
const stMeasurementUnitAttribute& measurementUnitAttribute(int32_t NumeratorCode)
{
    // Built once on first use; the initialisation of a function-level static
    // is thread-safe and the table is never changed afterwards.
    static const std::map<uint8_t, stMeasurementUnitAttribute> Table = {
        {1, stMeasurementUnitAttribute(1.0, true)},                        // metre
        {254, stMeasurementUnitAttribute(1.0, false)},                     // revolution
        {65, stMeasurementUnitAttribute(1.0 / 360.0, false)},              // degree
        {16, stMeasurementUnitAttribute(1.0 / (2.0 * M_PI), false)},       // radian
    };
    static const stMeasurementUnitAttribute Default;
    const auto it = Table.find(static_cast<uint8_t>(NumeratorCode));
    return it == Table.end() ? Default : it->second;
}

CAxisSiUnits::CAxisSiUnits(IAxisInterface* Axis, double DevPosUnitsPerRevolution, double DevVelUnitsPerRPM,
                           double DevAccelUnitsPerRPS2)
    : m_Axis(Axis),
      m_PositionSiUnit(MILLIMETRES),
      m_VelocitySiUnit(MILLIMETRES),
      m_AccelerationSiUnit(MILLIMETRES),
      m_DevPosUnitsPerRevolution(DevPosUnitsPerRevolution),
      m_DevVelocityUnitsPerRPM(DevVelUnitsPerRPM),
      m_DevAccelUnitsPerRevPerSquareSecond(DevAccelUnitsPerRPS2)
{
    // Every conversion through a linear unit calls the axis, so a null axis is refused here.
    CNullPointerException::throwIfNull(Axis, "Axis units need an axis");
}

void CAxisSiUnits::setDevPosUnitsPerRevolution(double Value)
{
    // One mutex guards the three factors and the three stored units, and each getter and setter
    // holds it for a single field only.
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_DevPosUnitsPerRevolution = Value;
}

void CAxisSiUnits::setDevVelocityUnitsPerRPM(double Value)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_DevVelocityUnitsPerRPM = Value;
}

void CAxisSiUnits::setDevAccelUnitsPerRevPerSquareSecond(double Value)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_DevAccelUnitsPerRevPerSquareSecond = Value;
}

// The public getters read through the same locked helpers the conversions use.
double CAxisSiUnits::devPosUnitsPerRevolution() const { return devPosFactor(); }
double CAxisSiUnits::devVelocityUnitsPerRPM() const { return devVelFactor(); }
double CAxisSiUnits::devAccelUnitsPerRevPerSquareSecond() const { return devAccelFactor(); }

double CAxisSiUnits::devPosFactor() const
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    return m_DevPosUnitsPerRevolution;
}

double CAxisSiUnits::devVelFactor() const
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    return m_DevVelocityUnitsPerRPM;
}

double CAxisSiUnits::devAccelFactor() const
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    return m_DevAccelUnitsPerRevPerSquareSecond;
}

void CAxisSiUnits::setPositionUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_PositionSiUnit = Unit;
}

void CAxisSiUnits::setVelocityUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_VelocitySiUnit = Unit;
}

void CAxisSiUnits::setAccelerationUnit(const CUnit& Unit)
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    m_AccelerationSiUnit = Unit;
}

CUnit CAxisSiUnits::positionUnit() const
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    return m_PositionSiUnit;
}

CUnit CAxisSiUnits::velocityUnit() const
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    return m_VelocitySiUnit;
}

CUnit CAxisSiUnits::accelerationUnit() const
{
    std::lock_guard<std::mutex> Lock(m_Mutex);
    return m_AccelerationSiUnit;
}

// With prefix -3 and the metre code, 5 becomes 5 × 1e-3 × 1 = 0.005; at 200 revolutions per metre
// that gives 1 revolution. With prefix 0 and the degree code, 90 gives 90/360 = 0.25 revolution.
double CAxisSiUnits::toRevolutions(double Value, const CUnit& SiUnit) const
{
    const stMeasurementUnitAttribute& Attribute = measurementUnitAttribute(SiUnit.numerator());
    double Revolutions = Value * powerOfTen(SiUnit.prefix()) * Attribute.Factor;
    if (Attribute.Linear) {
        Revolutions *= m_Axis->revolutionsPerMeter();
    }
    return Revolutions;
}

// This is the exact inverse of toRevolutions: a linear unit is divided by revolutions per metre,
// then every value by the prefix power and the factor.
double CAxisSiUnits::toSiDistance(double Revolutions, const CUnit& SiUnit) const
{
    const stMeasurementUnitAttribute& Attribute = measurementUnitAttribute(SiUnit.numerator());
    if (Attribute.Linear) {
        Revolutions /= m_Axis->revolutionsPerMeter();
    }
    return Revolutions / (powerOfTen(SiUnit.prefix()) * Attribute.Factor);
}

double CAxisSiUnits::toDevicePositionUnit(double PositionValue, const CUnit& SiUnit) const
{
    // A unit the device uses natively passes through unscaled; any other is turned into
    // revolutions and then into device units.
    if (isDeviceNativeUnit(SiUnit)) {
        return PositionValue;
    }
    return toRevolutions(PositionValue, SiUnit) * devPosFactor();
}

double CAxisSiUnits::toDevicePositionUnit(double PositionValue) const
{
    return toDevicePositionUnit(PositionValue, positionUnit());
}

double CAxisSiUnits::toDeviceVelocityUnit(double VelocityValue, const CUnit& SiUnit) const
{
    if (isDeviceNativeUnit(SiUnit)) {
        return VelocityValue;
    }
    // 2 revolutions at 10 device units per RPM with denominator 1 give 2 × 10 × 60 / 1 = 1200
    // device units, and a larger denominator divides the result.
    return toRevolutions(VelocityValue, SiUnit) * devVelFactor() * 60.0 / SiUnit.denominator();
}

double CAxisSiUnits::toDeviceVelocityUnit(double VelocityValue) const
{
    return toDeviceVelocityUnit(VelocityValue, velocityUnit());
}

double CAxisSiUnits::toDeviceAccelerationUnit(double AccelerationValue, const CUnit& SiUnit) const
{
    if (isDeviceNativeUnit(SiUnit)) {
        return AccelerationValue;
    }
    // Unlike velocity there is no factor 60: revolutions are scaled by units per rev/s² and
    // divided once by the denominator.
    return toRevolutions(AccelerationValue, SiUnit) * devAccelFactor() / SiUnit.denominator();
}

double CAxisSiUnits::toDeviceAccelerationUnit(double AccelerationValue) const
{
    return toDeviceAccelerationUnit(AccelerationValue, accelerationUnit());
}

double CAxisSiUnits::toPositionUnit(double DevicePositionValue, const CUnit& SiUnit) const
{
    if (isDeviceNativeUnit(SiUnit)) {
        return DevicePositionValue;
    }
    // Device units are first divided by units per revolution, and the revolutions are then turned
    // into the requested unit.
    return toSiDistance(DevicePositionValue / devPosFactor(), SiUnit);
}

double CAxisSiUnits::toPositionUnit(double DevicePositionValue) const
{
    return toPositionUnit(DevicePositionValue, positionUnit());
}

double CAxisSiUnits::toVelocityUnit(double DeviceVelocityValue, const CUnit& SiUnit) const
{
    if (isDeviceNativeUnit(SiUnit)) {
        return DeviceVelocityValue;
    }
    // This reverses the velocity step, so 1200 / 10 / 60 × 1 gives back 2 revolutions before
    // toSiDistance.
    return toSiDistance(DeviceVelocityValue / devVelFactor() / 60.0 * SiUnit.denominator(), SiUnit);
}

double CAxisSiUnits::toVelocityUnit(double DeviceVelocityValue) const
{
    return toVelocityUnit(DeviceVelocityValue, velocityUnit());
}

double CAxisSiUnits::toAccelerationUnit(double DeviceAccelerationValue, const CUnit& SiUnit) const
{
    if (isDeviceNativeUnit(SiUnit)) {
        return DeviceAccelerationValue;
    }
    return toSiDistance(DeviceAccelerationValue / devAccelFactor() * SiUnit.denominator(), SiUnit);
}

double CAxisSiUnits::toAccelerationUnit(double DeviceAccelerationValue) const
{
    return toAccelerationUnit(DeviceAccelerationValue, accelerationUnit());
}

double CAxisSiUnits::positionUnitToSiUnit(double PositionValue, const CUnit& SiUnit) const
{
    // The value goes from the stored position unit into the given unit by way of device units, and
    // siUnitToPositionUnit goes the other way; the velocity and acceleration pairs follow the same
    // pattern.
    return toPositionUnit(toDevicePositionUnit(PositionValue), SiUnit);
}

double CAxisSiUnits::siUnitToPositionUnit(double SiUnitValue, const CUnit& SiUnit) const
{
    return toPositionUnit(toDevicePositionUnit(SiUnitValue, SiUnit));
}

double CAxisSiUnits::velocityUnitToSiUnit(double VelocityValue, const CUnit& SiUnit) const
{
    return toVelocityUnit(toDeviceVelocityUnit(VelocityValue), SiUnit);
}

double CAxisSiUnits::siUnitToVelocityUnit(double SiUnitValue, const CUnit& SiUnit) const
{
    return toVelocityUnit(toDeviceVelocityUnit(SiUnitValue, SiUnit));
}

double CAxisSiUnits::accelerationUnitToSiUnit(double AccelerationValue, const CUnit& SiUnit) const
{
    return toAccelerationUnit(toDeviceAccelerationUnit(AccelerationValue), SiUnit);
}

double CAxisSiUnits::siUnitToAccelerationUnit(double SiUnitValue, const CUnit& SiUnit) const
{
    return toAccelerationUnit(toDeviceAccelerationUnit(SiUnitValue, SiUnit));
}

CVelocityOutOfRangeException::CVelocityOutOfRangeException(double Min, double Value, double Max,
                                                           const std::string& Message)
    : COutOfRangeException(Min, Value, Max, Message.empty() ? std::string("Velocity out of range") : Message)
{
}

namespace AxisMath {

double calculateTrapezodialProfileDuration(double Distance, double Velocity, double Acceleration,
                                           double Deceleration)
{
    // The sum is acceleration time v/a, plus deceleration time v/dec, plus cruise time over the
    // distance left after both ramps. Distance 10, velocity 2 and both rates 1 give 1 + 5 + 1 = 7.
    return Velocity / (2.0 * Acceleration) + Distance / Velocity + Velocity / (2.0 * Deceleration);
}

double calculateTrapezoidalProfileMsecs(const IAxisInterface* Axis, const SiUnits::CValueWithUnit& Distance,
                                        const SiUnits::CValueWithUnit& Velocity)
{
    // Throws when the axis or its units are missing, before any conversion is made.
    CNullPointerException::throwIfNull(Axis, "No axis given for the duration of a move");
    const CAxisSiUnits* Units = Axis->siUnits();
    CNullPointerException::throwIfNull(Units, "Axis has no units");
    // Code 254 is the table's revolution entry, with factor 1 and not linear, so every value below
    // comes out in plain revolutions without any revolutions-per-metre scaling.
    const CUnit Revolutions(0, 254, 1);

    const double DistanceRev =
        Units->toPositionUnit(Units->toDevicePositionUnit(Distance.value(), Distance.unit()), Revolutions);
    const double VelocityRps =
        Units->toVelocityUnit(Units->toDeviceVelocityUnit(Velocity.value(), Velocity.unit()), Revolutions);
    // Acceleration and deceleration are read from the axis in its stored acceleration unit, while
    // distance and velocity carry their own units.
    const double AccelerationRps2 = Units->accelerationUnitToSiUnit(Axis->acceleration(), Revolutions);
    const double DecelerationRps2 = Units->accelerationUnitToSiUnit(Axis->deceleration(), Revolutions);
    // The duration is multiplied by 1000, so 7 becomes 7000 milliseconds.
    return calculateTrapezodialProfileDuration(DistanceRev, VelocityRps, AccelerationRps2, DecelerationRps2) *
           1000.0;
}

} // namespace AxisMath

} // namespace Vxl
