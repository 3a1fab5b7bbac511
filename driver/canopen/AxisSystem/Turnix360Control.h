#pragma once
// Motion rules of the Turnix 360: the rotation command of a target angle
// (below a reversal angle, or the shorter way), the radius command corrected
// for the coupling of the radius reading to the rotation, the start delay of
// the radius move, and the reset of the position counters after many turns.
#include <common/PolarPoint.h>
#include <common/SiUnits.h>

#include <log4cplus/logger.h>

#include <atomic>

namespace Vxl {

class IAxisInterface;

class CTurnix360Control {
public:
    enum eWrapAroundMode { MODE_WRAP_AROUND = 0, MODE_SINGLE_ROTATION = 1 };

    CTurnix360Control();

    void assignAxes(IAxisInterface* RotationAxis, IAxisInterface* RadiusAxis);
    void setLogger(const log4cplus::Logger& logger);
    // A valid position becomes the reference; an invalid one (radius < 0)
    // takes the axes' raw readings.
    void resetReferencePosition(const CPolarPoint& Position);
    CPolarPoint referencePosition() const;
    // The rotation's reading in radians or degrees, not normalised; any other
    // unit raises std::invalid_argument "Invalid angle SI unit given <id>".
    double currentAngle(SiUnits::ePositionUnitId UnitID) const;
    double currentAngleNormalized(SiUnits::ePositionUnitId UnitID) const;
    // Into [0, 360) degrees or [0, 2 pi) radians.
    static double normalizedAngle(double Angle, SiUnits::ePositionUnitId UnitID);
    // Rotation reading and effective radius (reading plus coupling).
    CPolarPoint actualPositionPolar() const;
    // The rotation command of a target angle (rotation axis's unit).
    double fixupTargetAngleValue(double Angle) const;
    // Rewrites Target into (rotation command, radius command); returns the
    // start delay of the radius move in whole milliseconds (0: at once).
    int calculateMotionParameters(CPolarPoint& Target, double RotationSpeed, double RadiusSpeed);
    // With both axes stopped and the rotation counter beyond 2^30 - 1: both
    // counters rewritten so that the rotation lies within one turn.
    void checkAndResetPositionCounters();
    double maximumRadius() const;
    double minimumRadius() const;
    // Normalised into [0, 360); NaN or infinity raise COutOfRangeException.
    void setRotationReversalAngle(double Value);
    double rotationReversalAngle() const;
    void setWrapAroundMode(eWrapAroundMode Mode);

private:
    double rotationToDegree(double Angle) const;
    double degreeToRotation(double Degree) const;
    // Radius travel that Degree of the radius drive's revolution gives.
    double coupling(double Degree) const;

    CPolarPoint m_ReferencePosition;
    IAxisInterface* m_RotationAxis;
    IAxisInterface* m_RadiusAxis;
    log4cplus::Logger m_Logger;
    eWrapAroundMode m_WrapAroundMode;
    std::atomic<double> m_RotationReversalAngleDegree;
};

} // namespace Vxl
