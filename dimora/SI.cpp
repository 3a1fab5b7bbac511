/*
 * Defines the SI units as functions that build their unit on the first call and return the same
 * object afterwards. The seven base units come from CBaseUnit::getInstance by symbol. The rest are
 * products, quotients and powers of earlier units given a new symbol with alternate(), plus the
 * labelled scaled gram and the labelled offset Celsius. Each function calls the ones it is built
 * from, so a first call may build a whole tree: Volt builds Watt, Joule, Newton and the base units
 * beneath them. The prefix functions multiply any unit by a power of ten.
 */
#include <dimora/SI.h>

#include <dimora/ProductUnit.h>
#include <dimora/UnitFormat.h>

namespace dimora
{
namespace SI
{

namespace
{
CUnitPtr one()
{
    // Shorthand for the shared dimensionless unit, the starting point of radian, steradian, bit,
    // hertz and becquerel.
    return CProductUnit::one();
}
} // namespace

// Each unit is kept in a function-local static: made once (a failed first
// call leaves it unmade, and the next call tries again), released at exit.

CBaseUnitPtr Ampere()
{
    static const CBaseUnitPtr unit = CBaseUnit::getInstance("A");
    return unit;
}

CBaseUnitPtr Candela()
{
    static const CBaseUnitPtr unit = CBaseUnit::getInstance("cd");
    return unit;
}

CBaseUnitPtr Kelvin()
{
    static const CBaseUnitPtr unit = CBaseUnit::getInstance("K");
    return unit;
}

CBaseUnitPtr Kilogram()
{
    static const CBaseUnitPtr unit = CBaseUnit::getInstance("kg");
    return unit;
}

CBaseUnitPtr Meter()
{
    static const CBaseUnitPtr unit = CBaseUnit::getInstance("m");
    return unit;
}

CBaseUnitPtr Mole()
{
    static const CBaseUnitPtr unit = CBaseUnit::getInstance("mol");
    return unit;
}

CBaseUnitPtr Second()
{
    static const CBaseUnitPtr unit = CBaseUnit::getInstance("s");
    return unit;
}

CUnitPtr Gram()
{
    // Gram is 0.001 of the base kilogram, not a base unit itself.
    static const CUnitPtr unit = CUnitFormat::label(Kilogram()->multiply(0.001), "g");
    return unit;
}

CUnitPtr Radian()
{
    // Radian, steradian and bit all rest on one() but carry their own symbols.
    static const CUnitPtr unit = one()->alternate("rad");
    return unit;
}

CUnitPtr Steradian()
{
    static const CUnitPtr unit = one()->alternate("sr");
    return unit;
}

CUnitPtr Bit()
{
    static const CUnitPtr unit = one()->alternate("bit");
    return unit;
}

CUnitPtr Hertz()
{
    // one() divided by second; Becquerel below is built from the same expression under another
    // symbol.
    static const CUnitPtr unit = one()->divide(Second())->alternate("Hz");
    return unit;
}

CUnitPtr Newton()
{
    // Meter times kilogram, divided by second squared.
    static const CUnitPtr unit = Meter()->multiply(Kilogram())->divide(Second()->pow(2))->alternate("N");
    return unit;
}

CUnitPtr Pascal()
{
    // Newton over square meter; the NonSI pressure units scale this unit.
    static const CUnitPtr unit = Newton()->divide(Meter()->pow(2))->alternate("Pa");
    return unit;
}

CUnitPtr Joule()
{
    static const CUnitPtr unit = Newton()->multiply(Meter())->alternate("J");
    return unit;
}

CUnitPtr Watt()
{
    static const CUnitPtr unit = Joule()->divide(Second())->alternate("W");
    return unit;
}

CUnitPtr Coulomb()
{
    static const CUnitPtr unit = Second()->multiply(Ampere())->alternate("C");
    return unit;
}

CUnitPtr Volt()
{
    // Watt per ampere; Ohm, Siemens and Farad build on Volt, so the first call of any of them
    // builds it first.
    static const CUnitPtr unit = Watt()->divide(Ampere())->alternate("V");
    return unit;
}

CUnitPtr Farad()
{
    static const CUnitPtr unit = Coulomb()->divide(Volt())->alternate("F");
    return unit;
}

CUnitPtr Ohm()
{
    // U+2126 OHM SIGN
    static const CUnitPtr unit = Volt()->divide(Ampere())->alternate("\xE2\x84\xA6");
    return unit;
}

CUnitPtr Siemens()
{
    // Ampere over volt, the reverse of the Ohm quotient.
    static const CUnitPtr unit = Ampere()->divide(Volt())->alternate("S");
    return unit;
}

CUnitPtr Weber()
{
    static const CUnitPtr unit = Volt()->multiply(Second())->alternate("Wb");
    return unit;
}

CUnitPtr Tesla()
{
    static const CUnitPtr unit = Weber()->divide(Meter()->pow(2))->alternate("T");
    return unit;
}

CUnitPtr Henry()
{
    static const CUnitPtr unit = Weber()->divide(Ampere())->alternate("H");
    return unit;
}

// Shifts kelvin with add() and is labelled rather than given an alternate symbol.
CUnitPtr Celsius()
{
    // U+00B0 DEGREE SIGN, then C
    static const CUnitPtr unit = CUnitFormat::label(Kelvin()->add(273.15), "\xC2\xB0" "C");
    return unit;
}

CUnitPtr Lumen()
{
    static const CUnitPtr unit = Candela()->multiply(Steradian())->alternate("lm");
    return unit;
}

CUnitPtr Lux()
{
    static const CUnitPtr unit = Lumen()->divide(Meter()->pow(2))->alternate("lx");
    return unit;
}

CUnitPtr Becquerel()
{
    static const CUnitPtr unit = one()->divide(Second())->alternate("Bq");
    return unit;
}

CUnitPtr Gray()
{
    static const CUnitPtr unit = Joule()->divide(Kilogram())->alternate("Gy");
    return unit;
}

CUnitPtr Sievert()
{
    // Gray and Sievert share the joule-per-kilogram expression and differ only in symbol.
    static const CUnitPtr unit = Joule()->divide(Kilogram())->alternate("Sv");
    return unit;
}

CUnitPtr Katal()
{
    static const CUnitPtr unit = Mole()->divide(Second())->alternate("kat");
    return unit;
}

// The prefix functions hold no static of their own and return unit * factor on every call, so
// Kilo(Meter()) scales meter by 1e3.
CUnitPtr Yotta(CUnitPtr unit) { return unit * 1e24; }
CUnitPtr Zetta(CUnitPtr unit) { return unit * 1e21; }
CUnitPtr Exa(CUnitPtr unit) { return unit * 1e18; }
CUnitPtr Peta(CUnitPtr unit) { return unit * 1e15; }
CUnitPtr Tera(CUnitPtr unit) { return unit * 1e12; }
CUnitPtr Giga(CUnitPtr unit) { return unit * 1e9; }
CUnitPtr Mega(CUnitPtr unit) { return unit * 1e6; }
CUnitPtr Kilo(CUnitPtr unit) { return unit * 1e3; }
CUnitPtr Hecto(CUnitPtr unit) { return unit * 1e2; }
CUnitPtr Deka(CUnitPtr unit) { return unit * 1e1; }
CUnitPtr Deci(CUnitPtr unit) { return unit * 1e-1; }
CUnitPtr Centi(CUnitPtr unit) { return unit * 1e-2; }
CUnitPtr Milli(CUnitPtr unit) { return unit * 1e-3; }
CUnitPtr Micro(CUnitPtr unit) { return unit * 1e-6; }
CUnitPtr Nano(CUnitPtr unit) { return unit * 1e-9; }
CUnitPtr Pico(CUnitPtr unit) { return unit * 1e-12; }
CUnitPtr Femto(CUnitPtr unit) { return unit * 1e-15; }
CUnitPtr Atto(CUnitPtr unit) { return unit * 1e-18; }
CUnitPtr Zepto(CUnitPtr unit) { return unit * 1e-21; }
CUnitPtr Yocto(CUnitPtr unit) { return unit * 1e-24; }

} // namespace SI
} // namespace dimora
