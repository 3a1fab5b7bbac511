#pragma once
// Conversion between the SI units an axis is driven in and the integer units
// of its drive, through drive revolutions.
#include <common/Exceptions.h>
#include <common/SiUnits.h>

#include <mutex>
#include <string>

namespace Vxl {

class IAxisInterface;

// How a numerator unit code relates to drive revolutions.
struct stMeasurementUnitAttribute {
    stMeasurementUnitAttribute(double Factor = 1.0, bool Linear = true) : Factor(Factor), Linear(Linear) {}
    // Revolutions per unit (angular units) or metres per unit (length units).
    double Factor;
    // A length unit needs the axis's revolutions per metre.
    bool Linear;
};

// The attribute of a numerator unit code; codes that are not known convert
// like metres.
const stMeasurementUnitAttribute& measurementUnitAttribute(int32_t NumeratorCode);

class CAxisSiUnits {
public:
    typedef SiUnits::CUnit CUnit;

    // Units start as millimetres, millimetres per second and millimetres per
    // second squared.
    CAxisSiUnits(IAxisInterface* Axis, double DevPosUnitsPerRevolution, double DevVelUnitsPerRPM,
                 double DevAccelUnitsPerRPS2);
    CAxisSiUnits(const CAxisSiUnits&) = delete;
    CAxisSiUnits& operator=(const CAxisSiUnits&) = delete;

    void setDevPosUnitsPerRevolution(double Value);
    void setDevVelocityUnitsPerRPM(double Value);
    void setDevAccelUnitsPerRevPerSquareSecond(double Value);
    double devPosUnitsPerRevolution() const;
    double devVelocityUnitsPerRPM() const;
    double devAccelUnitsPerRevPerSquareSecond() const;

    // Units may be changed while other threads convert; a conversion uses
    // either the old or the new unit, never a mix. The getters return copies.
    void setPositionUnit(const CUnit& Unit);
    void setVelocityUnit(const CUnit& Unit);
    void setAccelerationUnit(const CUnit& Unit);
    CUnit positionUnit() const;
    CUnit velocityUnit() const;
    CUnit accelerationUnit() const;

    // Device units (numerator 0) pass every conversion unchanged.
    bool isDeviceNativeUnit(const CUnit& SiUnit) const { return SiUnit.numerator() == 0; }

    // SI value to device units (not rounded).
    double toDevicePositionUnit(double PositionValue, const CUnit& SiUnit) const;
    double toDevicePositionUnit(double PositionValue) const;
    double toDeviceVelocityUnit(double VelocityValue, const CUnit& SiUnit) const;
    double toDeviceVelocityUnit(double VelocityValue) const;
    double toDeviceAccelerationUnit(double AccelerationValue, const CUnit& SiUnit) const;
    double toDeviceAccelerationUnit(double AccelerationValue) const;

    // Device units to an SI value.
    double toPositionUnit(double DevicePositionValue, const CUnit& SiUnit) const;
    double toPositionUnit(double DevicePositionValue) const;
    double toVelocityUnit(double DeviceVelocityValue, const CUnit& SiUnit) const;
    double toVelocityUnit(double DeviceVelocityValue) const;
    double toAccelerationUnit(double DeviceAccelerationValue, const CUnit& SiUnit) const;
    double toAccelerationUnit(double DeviceAccelerationValue) const;

    // Between the stored unit and another unit, through device units.
    double positionUnitToSiUnit(double PositionValue, const CUnit& SiUnit) const;
    double siUnitToPositionUnit(double SiUnitValue, const CUnit& SiUnit) const;
    double velocityUnitToSiUnit(double VelocityValue, const CUnit& SiUnit) const;
    double siUnitToVelocityUnit(double SiUnitValue, const CUnit& SiUnit) const;
    double accelerationUnitToSiUnit(double AccelerationValue, const CUnit& SiUnit) const;
    double siUnitToAccelerationUnit(double SiUnitValue, const CUnit& SiUnit) const;

    double toRevolutions(double Value, const CUnit& SiUnit) const;
    double toSiDistance(double Revolutions, const CUnit& SiUnit) const;

private:
    double devPosFactor() const;
    double devVelFactor() const;
    double devAccelFactor() const;

    IAxisInterface* m_Axis;
    CUnit m_PositionSiUnit;
    CUnit m_VelocitySiUnit;
    CUnit m_AccelerationSiUnit;
    double m_DevPosUnitsPerRevolution;
    double m_DevVelocityUnitsPerRPM;
    double m_DevAccelUnitsPerRevPerSquareSecond;
    // Guards the units and factors above.
    mutable std::mutex m_Mutex;
};

// Range error for velocities, for drivers.
class CVelocityOutOfRangeException : public COutOfRangeException {
public:
    // An empty message becomes "Velocity out of range".
    CVelocityOutOfRangeException(double Min, double Value, double Max, const std::string& Message);
};

namespace AxisMath {

// Duration of a trapezoidal move that reaches its velocity: acceleration
// ramp, travel at Velocity and deceleration ramp, in the time unit of the
// inputs.
double calculateTrapezodialProfileDuration(double Distance, double Velocity, double Acceleration,
                                           double Deceleration);

// Duration in milliseconds of a move of Distance at Velocity with the axis's
// current motion profile. Polarity and offset play no part.
double calculateTrapezoidalProfileMsecs(const IAxisInterface* Axis, const SiUnits::CValueWithUnit& Distance,
                                        const SiUnits::CValueWithUnit& Velocity);

} // namespace AxisMath

} // namespace Vxl
