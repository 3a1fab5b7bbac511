// Units outside the SI: each is a scaled SI (or non-SI) unit with a label of
// the unit text format, made on the first call of its function.
#pragma once

#include <dimora/Unit.h>

namespace dimora
{
namespace NonSI
{

// Standard acceleration of gravity in m/s².
constexpr double STANDARD_GRAVITY = 9.80665;

CUnitPtr Liter();
CUnitPtr Percent();
CUnitPtr None();
CUnitPtr G();
CUnitPtr Revolution();
CUnitPtr DegreeAngle();
CUnitPtr MinuteAngle();
CUnitPtr SecondAngle();
CUnitPtr CentiRadian();
CUnitPtr Grade();
CUnitPtr Byte();
CUnitPtr Octet();
CUnitPtr Minute();
CUnitPtr Hour();
CUnitPtr Day();
CUnitPtr Week();
CUnitPtr Year();
CUnitPtr Month();
CUnitPtr DaySidereal();
CUnitPtr YearSidereal();
CUnitPtr YearCalendar();
CUnitPtr Aeon();
CUnitPtr Atmosphere();
CUnitPtr Bar();
CUnitPtr Psi();
CUnitPtr MilliBar();
CUnitPtr MillimeterOfMercury();
CUnitPtr InchOfMercury();

} // namespace NonSI
} // namespace dimora
