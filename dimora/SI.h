// The SI units: seven base units, the coherent derived units, the gram, the
// degree Celsius and the twenty decimal prefixes. Each function returns the
// library's one shared object for its unit, made on the first call.
#pragma once

#include <dimora/Unit.h>

namespace dimora
{
namespace SI
{

CBaseUnitPtr Ampere();
CBaseUnitPtr Candela();
CBaseUnitPtr Kelvin();
CBaseUnitPtr Kilogram();
CBaseUnitPtr Meter();
CBaseUnitPtr Mole();
CBaseUnitPtr Second();

CUnitPtr Gram();
CUnitPtr Radian();
CUnitPtr Steradian();
CUnitPtr Bit();
CUnitPtr Hertz();
CUnitPtr Newton();
CUnitPtr Pascal();
CUnitPtr Joule();
CUnitPtr Watt();
CUnitPtr Coulomb();
CUnitPtr Volt();
CUnitPtr Farad();
CUnitPtr Ohm();
CUnitPtr Siemens();
CUnitPtr Weber();
CUnitPtr Tesla();
CUnitPtr Henry();
CUnitPtr Celsius();
CUnitPtr Lumen();
CUnitPtr Lux();
CUnitPtr Becquerel();
CUnitPtr Gray();
CUnitPtr Sievert();
CUnitPtr Katal();

// The unit scaled by a power of ten (no label is attached).
CUnitPtr Yotta(CUnitPtr unit);
CUnitPtr Zetta(CUnitPtr unit);
CUnitPtr Exa(CUnitPtr unit);
CUnitPtr Peta(CUnitPtr unit);
CUnitPtr Tera(CUnitPtr unit);
CUnitPtr Giga(CUnitPtr unit);
CUnitPtr Mega(CUnitPtr unit);
CUnitPtr Kilo(CUnitPtr unit);
CUnitPtr Hecto(CUnitPtr unit);
CUnitPtr Deka(CUnitPtr unit);
CUnitPtr Deci(CUnitPtr unit);
CUnitPtr Centi(CUnitPtr unit);
CUnitPtr Milli(CUnitPtr unit);
CUnitPtr Micro(CUnitPtr unit);
CUnitPtr Nano(CUnitPtr unit);
CUnitPtr Pico(CUnitPtr unit);
CUnitPtr Femto(CUnitPtr unit);
CUnitPtr Atto(CUnitPtr unit);
CUnitPtr Zepto(CUnitPtr unit);
CUnitPtr Yocto(CUnitPtr unit);

} // namespace SI
} // namespace dimora
