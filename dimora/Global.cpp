/*
 * Holds the prefix table and the numeric helpers shared across the library: a saturating string
 * hash, float bit patterns, double-to-float rounding, a gcd and UTF-8 byte access. prefix()
 * indexes the table by enumerator value, so the table must stay in ePrefix order.
 */
#include <dimora/Global.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace dimora
{

const std::vector<CPrefix> Prefixes = {
    {"Y", 1e24},   {"Z", 1e21},  {"E", 1e18},  {"P", 1e15},  {"T", 1e12},        {"G", 1e9},  {"M", 1e6},
    {"k", 1e3},    {"h", 100.0}, {"da", 10.0}, {"d", 0.1},   {"c", 0.01},        {"m", 0.001}, {"\xC2\xB5", 1e-6},
    {"n", 1e-9},   {"p", 1e-12}, {"f", 1e-15}, {"a", 1e-18}, {"z", 1e-21},       {"y", 1e-24},
};

const std::vector<CPrefix>& prefixes()
{
    return Prefixes;
}

const CPrefix& prefix(ePrefix p)
{
    // at() bounds the index, so a value cast into ePrefix beyond the twenty entries throws.
    return Prefixes.at(static_cast<std::size_t>(p));
}

namespace
{
std::int32_t saturateToInt32(double sum)
{
    // NaN fails both comparisons and saturates as well.
    if (!(sum >= -2147483648.0 && sum < 2147483648.0))
        return std::numeric_limits<std::int32_t>::min();
    // Inside the range the cast truncates toward zero.
    return static_cast<std::int32_t>(sum);
}
} // namespace

std::int32_t hashFromString(const string_t& text)
{
    const std::size_t n = text.length();
    std::int32_t h = 0;
    const char* bytes = text.data();
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        char_t c = 0;
        pos += string_t::decode(bytes + pos, text.size() - pos, c);
        // The weight of the i-th character is 31 raised to the number of characters after it: "ab"
        // gives 97*31 + 98 = 3105.
        const double power = std::pow(31.0, static_cast<double>(n - 1 - i));
        h = saturateToInt32(static_cast<double>(h) + power * static_cast<double>(c));
    }
    return h;
}

std::int32_t floatToIntBits(float x)
{
    if (std::isnan(x))
        return 0x7FC00000;
    std::uint32_t bits = 0;
    // memcpy copies the bits without breaking the aliasing rules.
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<std::int32_t>(bits);
}

float toSinglePrecision(double x)
{
    if (std::isnan(x))
        return std::numeric_limits<float>::quiet_NaN();
    const double magnitude = std::fabs(x);
    if (magnitude <= static_cast<double>(FLT_MAX))
        return static_cast<float>(x);
    // Round to nearest: up to half a unit above the largest float rounds
    // down to it, the halfway point and beyond to infinity.
    const double halfway = static_cast<double>(FLT_MAX) + std::ldexp(1.0, 103);
    // Floats near the top of the range are 2^104 apart, so halfway is FLT_MAX plus 2^103.
    const float rounded = magnitude < halfway ? FLT_MAX : std::numeric_limits<float>::infinity();
    return std::signbit(x) ? -rounded : rounded;
}

std::int32_t greatestCommonDivisor(std::int32_t m, std::int32_t n)
{
    while (n != 0)
    {
        // m % -1 is skipped because it overflows when m is INT32_MIN; the remainder is 0 in every
        // case anyway.
        const std::int32_t remainder = (n == -1) ? 0 : m % n;
        m = n;
        n = remainder;
    }
    // Example: (12, 18) steps to (18, 12), then (12, 6), then (6, 0), and returns 6.
    return m;
}

std::string toStdString(const string_t& text)
{
    return text.bytes();
}

} // namespace dimora
