// Attaches the standard label vocabulary (prefixed SI units, grams, degrees
// Celsius, non-SI units, litre sizes) to the unit text format. One object of
// this class, private to the library, does so when the library is loaded;
// constructing another repeats the registration.
#pragma once

namespace dimora
{

class CUnitRegistry
{
public:
    // Never throws: a failing step is reported on standard error (SI units
    // only) and on the logger "StdCoutLogger".
    CUnitRegistry();
};

} // namespace dimora
