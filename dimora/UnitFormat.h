// The unit text format: labels and aliases, the parser and two writers.
#pragma once

#include <dimora/Unit.h>

#include <map>
#include <vector>

namespace dimora
{

class CUnitFormat;
using CUnitFormatPtr = std::shared_ptr<CUnitFormat>;

class CUnitFormat
{
public:
    // States of the parser.
    enum eState
    {
        DEFAULT = 0,
        SYSTEM_NAME = 1,
        NAME = 2,
        EXPONENT = 3,
        MARKUP = 4,
        ESCAPE = 5
    };

    CUnitFormat() = default;
    CUnitFormat(const CUnitFormat&) = delete;
    CUnitFormat& operator=(const CUnitFormat&) = delete;
    virtual ~CUnitFormat();

    // toAppendTo with the text of Unit appended.
    virtual string_t format(CUnitPtr Unit, string_t toAppendTo) const = 0;

    // Attaches a label (unique in both directions) and returns the unit.
    static CUnitPtr label(CUnitPtr unit, const string_t& label);
    // Enters an alias accepted on input; an alias already present stays.
    static CUnitPtr alias(CUnitPtr unit, const string_t& alias);
    // The unit's label, else its symbol.
    static string_t labelFor(CUnitPtr unit);
    // The unit named by a label, an alias or a symbol, in that order; empty when none.
    static CUnitPtr unitFor(const string_t& label);
    // Labels the unit scaled by each prefix with the prefix symbol followed by the unit's text.
    static void labelPrefixedUnit(const std::vector<ePrefix>& Prefixes, CUnitPtr unit);
    static bool isUnitIdentifierPart(char_t ch);
    // The unit a text denotes; the empty text is the dimensionless unit.
    static CUnitPtr parseUnit(const string_t& source);

private:
    using LabelUnit = std::map<string_t, CUnitPtr>;
    using UnitLabel = std::map<CUnitPtr, string_t>;
    using AliasUnit = std::map<string_t, CUnitPtr>;

    static LabelUnit& labelUnitMap();
    static UnitLabel& unitLabelMap();
    static AliasUnit& aliasUnitMap();

    static bool isExponent(char_t c);
    static int parseExponent(const string_t& chars);
};

// Writes products with the middle dot, superscript two and three, a slash
// and parentheses: kg·m²/s², 1/(m·s), m^1:2.
class CStandardUnitFormat : public CUnitFormat
{
public:
    string_t format(CUnitPtr Unit, string_t toAppendTo) const override;
    static CUnitFormatPtr instance();

private:
    static void append(string_t& str, const string_t& symbol, long long pow, long long root);
};

// Writes products as blank-separated factors with caret exponents: kg m^2 s^-2.
class CASCIIUnitFormat : public CUnitFormat
{
public:
    string_t format(CUnitPtr Unit, string_t toAppendTo) const override;
    static CUnitFormatPtr instance();
};

} // namespace dimora
