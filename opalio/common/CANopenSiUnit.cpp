/*
 * Builds the process-wide code-to-text tables of SI units and prefixes once, and uses them to
 * render a unit word as bracketed text.
 */
#include <opalio/common/CANopenSiUnit.h>

#include <kelvo/EnumStringMap.h>

namespace Kelvo {

namespace CANopenSiUnit {

const CEnumStringMap& SiUnitStringMap()
{
    // Function-local static: built once, thread-safe, destroyed at exit.
    static const CEnumStringMap Map = [] {
        // All inserts run inside the lambda, before the static becomes visible to any caller.
        CEnumStringMap m;
        m.insert(0x00, "");
        m.insert(0x01, "m");
        m.insert(0x02, "kg");
        m.insert(0x03, "s");
        m.insert(0x04, "A");
        m.insert(0x05, "K");
        m.insert(0x06, "mol");
        m.insert(0x07, "cd");
        m.insert(0x10, "rad");
        m.insert(0x26, "V");
        m.insert(0x2D, "\xC2\xB0"
                       "C");
        m.insert(0x41, "deg");
        m.insert(0x44, "l");
        m.insert(0x47, "min");
        m.insert(0x48, "h");
        m.insert(0x4E, "bar");
        m.insert(0xFE, "rev");
        return m;
    }();
    return Map;
}

const CEnumStringMap& SiPrefixStringMap()
{
    static const CEnumStringMap Map = [] {
        CEnumStringMap m;
        m.insert(0x00, "");
        m.insert(0xFF, "d");
        m.insert(0xFE, "c");
        m.insert(0xFD, "m");
        m.insert(0xFA, "u");
        m.insert(0xF7, "n");
        m.insert(0xF4, "p");
        return m;
    }();
    return Map;
}

} // namespace CANopenSiUnit

std::string CCANopenSiUnit::toString(eUnitType UnitType) const
{
    // Unknown codes give empty text for the prefix and the numerator and "1" for the denominator.
    const std::string Prefix = CANopenSiUnit::SiPrefixStringMap().toString(get(PREFIX), "");
    const std::string Numerator = CANopenSiUnit::SiUnitStringMap().toString(get(SI_NUMERATOR), "");
    const std::string Denominator = CANopenSiUnit::SiUnitStringMap().toString(get(SI_DENOMINATOR), "1");
    // Only BASE with denominator code 1 drops the denominator part; DERIVED always shows it.
    if (UnitType == BASE && get(SI_DENOMINATOR) == 1)
        return "[" + Prefix + Numerator + "]";
    // Example: DERIVED with prefix 0xFD, numerator 0x01 and denominator 0x03 gives "[mm/s]"; the
    // same prefix and numerator with denominator 0x01 and BASE give "[mm]".
    return "[" + Prefix + Numerator + "/" + Denominator + "]";
}

} // namespace Kelvo
