/*
 * Builds each non-SI unit once, on the first call of its function, as a parent unit scaled by a
 * factor and given a text label. Parents are SI units or other units of this file, so a first call
 * builds the whole chain beneath it: Day calls Hour, which calls Minute, which calls SI::Second.
 * Octet hands back the very object that Byte holds, and Aeon is scaled without a label.
 */
#include <dimora/NonSI.h>

#include <dimora/ProductUnit.h>
#include <dimora/SI.h>
#include <dimora/UnitFormat.h>

namespace dimora
{
namespace NonSI
{

namespace
{
// The parent scaled by factor, labelled.
CUnitPtr labelled(const CUnitPtr& parent, double factor, const char* label)
{
    // Scaling comes first, and the label goes on the scaled unit, not on the parent.
    return CUnitFormat::label(parent->multiply(factor), label);
}
} // namespace

CUnitPtr Liter()
{
    // Built on meter cubed, so one liter is 0.001 of a cubic meter.
    static const CUnitPtr unit = labelled(SI::Meter()->pow(3), 0.001, "l");
    return unit;
}

CUnitPtr Percent()
{
    // Percent and None both scale the dimensionless unit; None carries an empty label.
    static const CUnitPtr unit = labelled(CProductUnit::one(), 0.01, "%");
    return unit;
}

CUnitPtr None()
{
    static const CUnitPtr unit = labelled(CProductUnit::one(), 1.0, "");
    return unit;
}

CUnitPtr G()
{
    // The parent is meter per second squared, scaled by the standard gravity constant.
    static const CUnitPtr unit = labelled(SI::Meter()->divide(SI::Second()->pow(2)), STANDARD_GRAVITY, "grav");
    return unit;
}

CUnitPtr Revolution()
{
    static const CUnitPtr unit = labelled(SI::Radian(), 6.283185307179586, "rev");
    return unit;
}

CUnitPtr DegreeAngle()
{
    // U+00B0 DEGREE SIGN
    static const CUnitPtr unit = labelled(Revolution(), 0.002777777777777778, "\xC2\xB0");
    // Scales Revolution, which is itself a scaled radian, so degrees reach radians through both
    // factors.
    return unit;
}

CUnitPtr MinuteAngle()
{
    // U+2032 PRIME
    static const CUnitPtr unit = labelled(DegreeAngle(), 0.016666666666666666, "\xE2\x80\xB2");
    return unit;
}

CUnitPtr SecondAngle()
{
    // U+2033 DOUBLE PRIME
    static const CUnitPtr unit = labelled(MinuteAngle(), 0.016666666666666666, "\xE2\x80\xB3");
    return unit;
}

CUnitPtr CentiRadian()
{
    static const CUnitPtr unit = labelled(SI::Radian(), 0.01, "centiradian");
    return unit;
}

CUnitPtr Grade()
{
    static const CUnitPtr unit = labelled(Revolution(), 0.0025, "grade");
    return unit;
}

CUnitPtr Byte()
{
    static const CUnitPtr unit = labelled(SI::Bit(), 8.0, "byte");
    return unit;
}

CUnitPtr Octet()
{
    // Shares Byte's object, so both names refer to one unit labelled byte.
    static const CUnitPtr unit = Byte();
    return unit;
}

CUnitPtr Minute()
{
    static const CUnitPtr unit = labelled(SI::Second(), 60.0, "min");
    return unit;
}

CUnitPtr Hour()
{
    static const CUnitPtr unit = labelled(Minute(), 60.0, "h");
    return unit;
}

CUnitPtr Day()
{
    static const CUnitPtr unit = labelled(Hour(), 24.0, "d");
    return unit;
}

CUnitPtr Week()
{
    static const CUnitPtr unit = labelled(Day(), 7.0, "week");
    return unit;
}

CUnitPtr Year()
{
    // Scales the second directly rather than going through Day; Month scales Year, so it follows
    // this factor.
    static const CUnitPtr unit = labelled(SI::Second(), 31556952.0, "year");
    return unit;
}

CUnitPtr Month()
{
    static const CUnitPtr unit = labelled(Year(), 0.08333333333333333, "month");
    return unit;
}

CUnitPtr DaySidereal()
{
    static const CUnitPtr unit = labelled(SI::Second(), 86164.09, "day_sidereal");
    return unit;
}

CUnitPtr YearSidereal()
{
    static const CUnitPtr unit = labelled(SI::Second(), 31558149.54, "year_sidereal");
    return unit;
}

CUnitPtr YearCalendar()
{
    // Builds on Day instead, so its factor to seconds is 365 times the 24, 60 and 60 of the Day
    // chain.
    static const CUnitPtr unit = labelled(Day(), 365.0, "year_calendar");
    return unit;
}

CUnitPtr Aeon()
{
    // Has no label, so it shows through its scaled form.
    static const CUnitPtr unit = Year()->multiply(1e9);
    return unit;
}

CUnitPtr Atmosphere()
{
    static const CUnitPtr unit = labelled(SI::Pascal(), 101325.0, "atm");
    return unit;
}

CUnitPtr Bar()
{
    static const CUnitPtr unit = labelled(SI::Pascal(), 100000.0, "bar");
    return unit;
}

CUnitPtr Psi()
{
    static const CUnitPtr unit = labelled(SI::Pascal(), 6894.76, "psi");
    return unit;
}

CUnitPtr MilliBar()
{
    static const CUnitPtr unit = labelled(Bar(), 0.001, "mbar");
    // Scales Bar, so its factor to pascals is the product of both factors.
    return unit;
}

CUnitPtr MillimeterOfMercury()
{
    static const CUnitPtr unit = labelled(SI::Pascal(), 133.322, "mm_Hg");
    return unit;
}

CUnitPtr InchOfMercury()
{
    static const CUnitPtr unit = labelled(SI::Pascal(), 3386.388, "in_Hg");
    return unit;
}

} // namespace NonSI
} // namespace dimora
