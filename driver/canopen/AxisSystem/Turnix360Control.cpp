/*
 * Computes motion commands for a rotation axis and a radius axis whose reading shifts with the
 * rotation. Angles are handled in degrees, converted through the rotation axis's SI units.
 * coupling turns degrees into radius units through the radius axis's SI units. The reference
 * position records the rotation at which the radius reading has no coupling offset.
 * actualPositionPolar adds the coupling of the rotation since the reference, and
 * calculateMotionParameters subtracts it from targets. assignAxes must run before any method that
 * reads an axis.
 */
#include <driver/canopen/AxisSystem/Turnix360Control.h>

#include <common/Exceptions.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>

#include <kelvo/Thread.h>

#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace Vxl {

namespace {

const double Pi = 3.14159265358979323846;
// Rotation counter magnitude above which checkAndResetPositionCounters rewrites both counters.
const int64_t CounterResetLimit = 1073741823;
const unsigned CounterResetPauseMs = 200;

// The unit built for an angle id, used both for comparison with the axis's unit and as the
// conversion target.
SiUnits::CUnit angleUnit(SiUnits::ePositionUnitId UnitID)
{
    return SiUnits::CUnit(0, UnitID, 1);
}

// The std::invalid_argument is logged before it is thrown.
[[noreturn]] void throwInvalidUnit(SiUnits::ePositionUnitId UnitID)
{
    const std::string Message = "Invalid angle SI unit given " + std::to_string(static_cast<int>(UnitID));
    logExceptionThrown("std::invalid_argument", Message);
    throw std::invalid_argument(Message);
}

double normalizedDegree(double Degree)
{
    // fmod keeps the sign, so -30 stays -30 here and becomes 330 below; 725 gives 5, and 360 gives
    // 0.
    double Rest = std::fmod(Degree, 360.0);
    if (Rest < 0.0)
        Rest += 360.0;
    return Rest;
}

// A device counter value: rounded, inside 32 bits or refused.
int32_t counterValue(double Value)
{
    // NaN fails both comparisons and is refused by the negated test, as is any value outside the
    // int32 range after rounding.
    const double Rounded = std::round(Value);
    if (!(Rounded >= -2147483648.0 && Rounded <= 2147483647.0)) {
        const std::string Message = "Position counter value out of range.";
        logOutOfRangeThrown("COutOfRangeException", Value, -2147483648.0, 2147483647.0, Message);
        throw COutOfRangeException(-2147483648.0, Value, 2147483647.0, Message);
    }
    return static_cast<int32_t>(Rounded);
}

} // namespace

// The axes stay null until assignAxes. The defaults are single-rotation mode and a reversal angle
// of 0.
CTurnix360Control::CTurnix360Control()
    : m_ReferencePosition(0, 0),
      m_RotationAxis(nullptr),
      m_RadiusAxis(nullptr),
      m_Logger(log4cplus::Logger::getRoot()),
      m_WrapAroundMode(MODE_SINGLE_ROTATION),
      m_RotationReversalAngleDegree(0.0)
{
}

void CTurnix360Control::assignAxes(IAxisInterface* RotationAxis, IAxisInterface* RadiusAxis)
{
    m_RotationAxis = RotationAxis;
    m_RadiusAxis = RadiusAxis;
}

void CTurnix360Control::setLogger(const log4cplus::Logger& logger)
{
    m_Logger = logger;
}

// Either the given point or the current readings become the point from which coupling is measured.
void CTurnix360Control::resetReferencePosition(const CPolarPoint& Position)
{
    if (Position.isValid())
        m_ReferencePosition = Position;
    else
        m_ReferencePosition = CPolarPoint(m_RotationAxis->actualPosition(), m_RadiusAxis->actualPosition());
}

CPolarPoint CTurnix360Control::referencePosition() const
{
    return m_ReferencePosition;
}

double CTurnix360Control::currentAngle(SiUnits::ePositionUnitId UnitID) const
{
    if (UnitID != SiUnits::RADIAN && UnitID != SiUnits::DEGREE)
        throwInvalidUnit(UnitID);
    const double Reading = m_RotationAxis->actualPosition();
    // When the axis already reports in the requested unit, the reading is returned without
    // conversion.
    if (m_RotationAxis->siUnits()->positionUnit() == angleUnit(UnitID))
        return Reading;
    return m_RotationAxis->siUnits()->positionUnitToSiUnit(Reading, angleUnit(UnitID));
}

double CTurnix360Control::currentAngleNormalized(SiUnits::ePositionUnitId UnitID) const
{
    return normalizedAngle(currentAngle(UnitID), UnitID);
}

double CTurnix360Control::normalizedAngle(double Angle, SiUnits::ePositionUnitId UnitID)
{
    if (UnitID == SiUnits::DEGREE)
        return normalizedDegree(Angle);
    if (UnitID == SiUnits::RADIAN)
        return normalizedDegree(Angle / (2.0 * Pi) * 360.0) / 360.0 * 2.0 * Pi;
    throwInvalidUnit(UnitID);
}

double CTurnix360Control::rotationToDegree(double Angle) const
{
    return m_RotationAxis->siUnits()->positionUnitToSiUnit(Angle, angleUnit(SiUnits::DEGREE));
}

double CTurnix360Control::degreeToRotation(double Degree) const
{
    return m_RotationAxis->siUnits()->siUnitToPositionUnit(Degree, angleUnit(SiUnits::DEGREE));
}

double CTurnix360Control::coupling(double Degree) const
{
    return m_RadiusAxis->siUnits()->siUnitToPositionUnit(Degree, angleUnit(SiUnits::DEGREE));
}

// Radius = radius reading + coupling(current degrees - reference degrees); at the reference
// rotation the offset is zero.
CPolarPoint CTurnix360Control::actualPositionPolar() const
{
    const double Azimuth = m_RotationAxis->actualPosition();
    const double Radius = m_RadiusAxis->actualPosition() +
                          coupling(currentAngle(SiUnits::DEGREE) - rotationToDegree(m_ReferencePosition.azimuth()));
    return CPolarPoint(Azimuth, Radius);
}

double CTurnix360Control::fixupTargetAngleValue(double Angle) const
{
    // The target is normalised into [0, 360) degrees before either rule is applied.
    double Target = normalizedAngle(rotationToDegree(Angle), SiUnits::DEGREE);
    if (m_WrapAroundMode == MODE_SINGLE_ROTATION) {
        // With a reversal angle of 270, a target of 300 becomes -60 and a target of 200 stays 200,
        // so the arm never turns past the reversal angle.
        if (Target > m_RotationReversalAngleDegree.load())
            Target -= 360.0;
    } else {
        const double Current = currentAngle(SiUnits::DEGREE);
        double Difference = Target - normalizedAngle(Current, SiUnits::DEGREE);
        if (Difference > 180.0)
            Difference -= 360.0;
        else if (Difference < -180.0)
            Difference += 360.0;
        // The result builds on the raw multi-turn angle. For example, current 710 (normalised 350)
        // and target 10 give a difference of -340, corrected to +20, so the target is 730.
        Target = Current + Difference;
    }
    return degreeToRotation(Target);
}

int CTurnix360Control::calculateMotionParameters(CPolarPoint& Target, double RotationSpeed, double RadiusSpeed)
{
    const double Radius = Target.radius();
    const double RotationCommand = fixupTargetAngleValue(Target.azimuth());
    const double CommandDegree = rotationToDegree(RotationCommand);
    // The rotation from the reference to the commanded angle; its coupling is taken off the target
    // radius so that the coupled reading ends on Radius.
    const double DeltaReference = CommandDegree - rotationToDegree(m_ReferencePosition.azimuth());
    // The rotation this move covers, used for the rotation's profile time and for the intermediate
    // radius.
    const double DeltaMove = CommandDegree - currentAngle(SiUnits::DEGREE);
    const double RadiusCommand = Radius - coupling(DeltaReference);
    const double RadiusTravel = RadiusCommand - m_RadiusAxis->actualPosition();

    const double RotationMs = AxisMath::calculateTrapezoidalProfileMsecs(
        m_RotationAxis, SiUnits::CValueWithUnit(std::fabs(DeltaMove), angleUnit(SiUnits::DEGREE)),
        SiUnits::CValueWithUnit(RotationSpeed, m_RotationAxis->siUnits()->velocityUnit()));
    const double RadiusMs = AxisMath::calculateTrapezoidalProfileMsecs(
        m_RadiusAxis, SiUnits::CValueWithUnit(std::fabs(RadiusTravel), m_RadiusAxis->siUnits()->positionUnit()),
        SiUnits::CValueWithUnit(RadiusSpeed, m_RadiusAxis->siUnits()->velocityUnit()));

    // Cut toward zero to whole milliseconds; what no int holds is no delay.
    const double Difference = std::trunc(RotationMs - RadiusMs);
    int Delay = 0;
    // The radius waits only when the rotation takes longer. For example, 1500.7 ms against 900.2
    // ms gives trunc(600.5) = 600.
    if (Difference > 0.0 && Difference <= static_cast<double>(std::numeric_limits<int>::max())) {
        Delay = static_cast<int>(Difference);
        const double Intermediate = Radius - coupling(DeltaMove);
        // If Radius minus the coupling of this move's rotation lies within the radius axis limits,
        // the radius starts at once.
        if (Intermediate >= minimumRadius() && Intermediate <= maximumRadius())
            Delay = 0;
    }
    Target = CPolarPoint(RotationCommand, RadiusCommand);
    return Delay;
}

void CTurnix360Control::checkAndResetPositionCounters()
{
    // The counters are rewritten only while both axes stand still, and only past the limit in
    // either direction.
    if (!m_RotationAxis->isStopped() || !m_RadiusAxis->isStopped())
        return;
    const int64_t Counter = m_RotationAxis->readPositionCounter();
    if (Counter <= CounterResetLimit && Counter >= -CounterResetLimit)
        return;
    LOG4CPLUS_INFO(m_Logger, "Position counter reset");
    LOG4CPLUS_INFO(m_Logger, "Current reference position: " << m_ReferencePosition);
    // The rotation is reduced to one turn, and the radius counter takes the effective radius.
    // After the reset, the reference equals the position and the coupling offset is zero.
    const double Rotation = m_RotationAxis->toDevicePosition(degreeToRotation(currentAngleNormalized(SiUnits::DEGREE)));
    const double Radius = m_RadiusAxis->toDevicePosition(actualPositionPolar().radius());
    const int32_t RotationCounter = counterValue(Rotation);
    const int32_t RadiusCounter = counterValue(Radius);
    m_RotationAxis->restorePositionCounter(RotationCounter);
    m_RadiusAxis->restorePositionCounter(RadiusCounter);
    // After the pause, the reference is taken from the written counter values, not from fresh
    // readings.
    Kelvo::CThread::sleep(CounterResetPauseMs);
    m_ReferencePosition = CPolarPoint(m_RotationAxis->toSiPosition(RotationCounter),
                                      m_RadiusAxis->toSiPosition(RadiusCounter));
    LOG4CPLUS_INFO(m_Logger, "New reference position: " << m_ReferencePosition);
}

double CTurnix360Control::maximumRadius() const
{
    return m_RadiusAxis->maxPosition();
}

double CTurnix360Control::minimumRadius() const
{
    return m_RadiusAxis->minPosition();
}

void CTurnix360Control::setRotationReversalAngle(double Value)
{
    if (!std::isfinite(Value)) {
        const std::string Message = "Rotation reversal angle out of range.";
        logOutOfRangeThrown("COutOfRangeException", Value, 0.0, 360.0, Message);
        throw COutOfRangeException(0.0, Value, 360.0, Message);
    }
    // The value is stored atomically; fixupTargetAngleValue and rotationReversalAngle read it with
    // load().
    m_RotationReversalAngleDegree = CPolarPoint::normalizedAngleDegree(Value);
}

double CTurnix360Control::rotationReversalAngle() const
{
    return m_RotationReversalAngleDegree.load();
}

void CTurnix360Control::setWrapAroundMode(eWrapAroundMode Mode)
{
    m_WrapAroundMode = Mode;
}

} // namespace Vxl
