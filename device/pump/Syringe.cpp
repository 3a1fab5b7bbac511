/*
 * Models a syringe by its millilitres per millimetre of piston travel and its stroke. The inner
 * diameter is derived from the former, and the syringe volume from both. Every factory goes
 * through the two-argument constructor, whose updateDiameter call keeps the diameter in step.
 * setInnerDiameter works the other way and recomputes the volume per millimetre. Optional minimum
 * and maximum volumes are checked against the syringe volume within PumpMath's relative tolerance.
 */
#include "device/pump/Syringe.h"

#include "device/pump/PumpExceptions.h"

#include <common/Exceptions.h>

#include <cmath>

namespace Vxl {

namespace {

const double PI = 3.14159265358979323846;

double volumeIn(double Volume_ml, const SiUnits::CUnit& Unit)
{
    // The denominator is per second on both sides, so only the prefix and numerator take part in
    // the conversion.
    return SiUnits::CValueWithUnit(Volume_ml, SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND)
        .convertTo(Unit.prefix(), Unit.numerator(), SiUnits::PER_SECOND);
}

// Logs and throws unless Value lies within [Min, Max] up to the relative
// tolerance; a value that is not finite is always outside.
void checkVolume(double Min, double Value, double Max, const std::string& Message)
{
    // The finiteness test is needed because a NaN makes both PumpMath comparisons false and would
    // otherwise pass.
    if (std::isfinite(Value) && !PumpMath::liesBelow(Value, Min) && !PumpMath::liesAbove(Value, Max)) {
        return;
    }
    logOutOfRangeThrown("COutOfRangeException", Value, Min, Max, Message);
    throw COutOfRangeException(Min, Value, Max, Message);
}

} // namespace

CSyringe::CSyringe() : CSyringe(0.1, 50.0)
{
}

CSyringe::CSyringe(double MillilitersPerMillimeter, double MaximumPistonStroke_mm)
    : m_MillilitersPerMillimeter(MillilitersPerMillimeter), m_InnerDiameter_mm(0.0),
      m_MaximumPistonStroke_mm(MaximumPistonStroke_mm)
{
    updateDiameter();
}

CSyringe CSyringe::fromInnerDiameter_mm(double InnerDiameter_mm, double MaximumPistonStroke_mm)
{
    // With 0 ml per mm the diameter is first 0, and setInnerDiameter then sets both values.
    CSyringe Syringe(0.0, MaximumPistonStroke_mm);
    Syringe.setInnerDiameter(InnerDiameter_mm);
    return Syringe;
}

CSyringe CSyringe::fromScaleLengthAnVolume(double ScaleLength_mm, double ScaleVolume_ml, double MaximumPistonStroke_mm)
{
    // A 50 mm scale reading 5 ml gives 0.1 ml per mm. A zero scale length gives a non-finite
    // value, which hasUsableGeometry rejects.
    return CSyringe(ScaleVolume_ml / ScaleLength_mm, MaximumPistonStroke_mm);
}

CSyringe CSyringe::fromMillilitersPerMillimeter(double MillilitersPerMillimeter, double MaximumPistonStroke_mm)
{
    return CSyringe(MillilitersPerMillimeter, MaximumPistonStroke_mm);
}

CSyringe CSyringe::fromMaximumVolume(double MillilitersPerMillimeter, double MaximumVolume_ml)
{
    // The stroke follows from the volume: 10 ml at 0.2 ml per mm is 50 mm. The maximum volume
    // stays unset, so it reads as the full syringe volume.
    return CSyringe(MillilitersPerMillimeter, MaximumVolume_ml / MillilitersPerMillimeter);
}

CSyringe CSyringe::invalid()
{
    return CSyringe(-1.0, -1.0);
}

double CSyringe::milliLitersPerPositionUnit() const
{
    return m_MillilitersPerMillimeter;
}

double CSyringe::maximumVolume_ml() const
{
    // The unset maximum starts at -1.
    return m_MaximumVolume_ml > 0.0 ? m_MaximumVolume_ml : syringeVolume_ml();
}

void CSyringe::setInnerDiameter(double InnerDiameter_mm)
{
    // The piston area πd²/4 in mm² over 1 mm is µl, and /1000 turns it into ml. For example, 10 mm
    // gives about 0.0785 ml per mm.
    m_MillilitersPerMillimeter = InnerDiameter_mm * InnerDiameter_mm * 0.25 * PI / 1000.0;
    updateDiameter();
}

double CSyringe::syringeVolume_ml() const
{
    return m_MaximumPistonStroke_mm * m_MillilitersPerMillimeter;
}

void CSyringe::setMaximumVolume(double Volume_ml)
{
    // The maximum is bounded below by the current minimum. The minimum is bounded only by 0 and
    // the syringe volume, not by the maximum.
    checkVolume(minimumVolume_ml(), Volume_ml, syringeVolume_ml(), "Cannot set maximum syringe volume.");
    m_MaximumVolume_ml = Volume_ml;
}

void CSyringe::setMinimumVolume(double Volume_ml)
{
    checkVolume(0.0, Volume_ml, syringeVolume_ml(), "Cannot set minimum syringe volume.");
    m_MinimumVolume_ml = Volume_ml;
}

double CSyringe::maximumDosableVolume(const CUnit& Unit) const
{
    return volumeIn(maximumVolume_ml(), Unit);
}

double CSyringe::minimumVolume(const CUnit& Unit) const
{
    return volumeIn(m_MinimumVolume_ml, Unit);
}

bool CSyringe::hasUsableGeometry() const
{
    // std::isnormal rejects zero, subnormals, infinities and NaN, and the sign test rejects
    // negatives. The default syringe passes with 0.1, about 11.28, 50 and 5.
    for (double Value : {m_MillilitersPerMillimeter, m_InnerDiameter_mm, m_MaximumPistonStroke_mm, syringeVolume_ml()}) {
        if (!std::isnormal(Value) || Value < 0.0) {
            return false;
        }
    }
    return true;
}

bool CSyringe::operator==(const CSyringe& Other) const
{
    // The diameter is left out because it follows from the millilitres per millimetre.
    return PumpMath::nearlyEqual(m_MillilitersPerMillimeter, Other.m_MillilitersPerMillimeter) &&
           PumpMath::nearlyEqual(m_MaximumPistonStroke_mm, Other.m_MaximumPistonStroke_mm) &&
           PumpMath::nearlyEqual(m_MinimumVolume_ml, Other.m_MinimumVolume_ml) &&
           PumpMath::nearlyEqual(m_MaximumVolume_ml, Other.m_MaximumVolume_ml) &&
           PumpMath::nearlyEqual(m_MaximumPressure_bar, Other.m_MaximumPressure_bar);
}

void CSyringe::updateDiameter()
{
    // This inverts setInnerDiameter, so 0.0785 ml per mm gives back about 10 mm.
    m_InnerDiameter_mm = 2.0 * std::sqrt(1000.0 * m_MillilitersPerMillimeter / PI);
}

} // namespace Vxl
