// Shared types, prefixes and small numeric helpers of the units library.
#pragma once

#include <kelvo/Utf8String.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace dimora
{

using string_t = Kelvo::utf8_string;
using char_t = string_t::char_t;

class CUnit;
class CBaseUnit;
class CAlternateUnit;
class CProductUnit;
class CTransformedUnit;
class CConverter;

using CUnitPtr = std::shared_ptr<CUnit>;
using CBaseUnitPtr = std::shared_ptr<CBaseUnit>;
using CAlternateUnitPtr = std::shared_ptr<CAlternateUnit>;
using CTransformedUnitPtr = std::shared_ptr<CTransformedUnit>;
using CConverterPtr = std::shared_ptr<CConverter>;

// The twenty decimal prefixes, largest first.
enum ePrefix
{
    YOTTA,
    ZETTA,
    EXA,
    PETA,
    TERA,
    GIGA,
    MEGA,
    KILO,
    HECTO,
    DECA,
    DECI,
    CENTI,
    MILLI,
    MICRO,
    NANO,
    PICO,
    FEMTO,
    ATTO,
    ZEPTO,
    YOCTO
};

struct CPrefix
{
    string_t Symbol;
    double Factor;
};

// One entry per ePrefix, in enumerator order.
extern const std::vector<CPrefix> Prefixes;

const std::vector<CPrefix>& prefixes();
// The entry of p; throws std::out_of_range for a value outside the enumeration.
const CPrefix& prefix(ePrefix p);

// Polynomial hash over the code points (base 31, evaluated in double
// precision); every intermediate sum outside the int32 range, and NaN,
// saturates to INT32_MIN.
std::int32_t hashFromString(const string_t& text);

// IEEE 754 single-precision bit pattern; every NaN gives 0x7FC00000.
std::int32_t floatToIntBits(float x);

// The single-precision value of a double: values beyond the float range
// become the float that IEEE rounding gives (the largest float or infinity).
float toSinglePrecision(double x);

// Euclid's algorithm with the truncating remainder; the sign of the result
// follows the arguments. A divisor of -1 leaves remainder 0.
std::int32_t greatestCommonDivisor(std::int32_t m, std::int32_t n);

// The bytes of the UTF-8 text.
std::string toStdString(const string_t& text);

} // namespace dimora
