/*
 * Keeps the shared tables that tie text to units, and turns unit text into units and back. label()
 * keeps a one-to-one pair of maps between labels and units, alias() adds names used only on input,
 * and unitFor() looks a text up in labels, then aliases, then symbols. Each of these holds
 * CUnit::mutex() while it touches the tables. parseUnit() cuts the text into code points and runs
 * a state machine that collects a name, a power and a root for each factor, resolves the name
 * through unitFor() and multiplies the result into a product that starts at the dimensionless
 * unit. The two writers print a unit's label or symbol when it has one, and otherwise spell out
 * the factors of a product unit, naming each through labelFor().
 */
#include <dimora/UnitFormat.h>

#include <dimora/ProductUnit.h>

#include <climits>
#include <stdexcept>
#include <string>

namespace dimora
{

namespace
{
using Lock = std::lock_guard<CUnit::UnitsMutex>;

const string_t MiddleDot("\xC2\xB7");
const string_t SuperscriptTwo("\xC2\xB2");
const string_t SuperscriptThree("\xC2\xB3");

// These are code points as DecodedText yields them, and isExponent counts them as digits.
constexpr char_t SuperscriptOneCode = 0xB9;
constexpr char_t SuperscriptTwoCode = 0xB2;
constexpr char_t SuperscriptThreeCode = 0xB3;

void requireUnit(const CUnitPtr& unit)
{
    if (!unit)
        throw std::invalid_argument("Empty unit");
}

void appendNumber(string_t& text, long long number)
{
    text.append(std::to_string(number).c_str());
}

// A text cut into code points, with the byte offset of each (and of the end).
struct DecodedText
{
    std::vector<char_t> codePoints;
    // offsets has one more entry than codePoints: the byte position after the last code point, so
    // cut() can take a slice that ends at the text's end.
    std::vector<std::size_t> offsets;

    explicit DecodedText(const string_t& text)
    {
        codePoints.reserve(text.size());
        offsets.reserve(text.size() + 1);
        std::size_t pos = 0;
        while (pos < text.size())
        {
            char_t c = 0;
            offsets.push_back(pos);
            // The returned byte count moves pos to the start of the next code point.
            pos += string_t::decode(text.data() + pos, text.size() - pos, c);
            codePoints.push_back(c);
        }
        offsets.push_back(pos);
    }

    // Code points first .. last, both included.
    string_t cut(const string_t& text, std::size_t first, std::size_t last) const
    {
        // Example: if code points 0, 1 and 2 take 1, 2 and 1 bytes, offsets are 0, 1, 3, 4, and
        // cut(1, 2) takes 4 - 1 = 3 bytes from byte 1.
        return text.raw_substr(offsets[first], offsets[last + 1] - offsets[first]);
    }
};
} // namespace

CUnitFormat::~CUnitFormat() = default;

// ---------------------------------------------------------------- tables

CUnitFormat::LabelUnit& CUnitFormat::labelUnitMap()
{
    // A function-local static is built on its first call, so the tables exist even when another
    // file's static initialiser labels units before this file's statics are ready.
    static LabelUnit table;
    return table;
}

CUnitFormat::UnitLabel& CUnitFormat::unitLabelMap()
{
    static UnitLabel table;
    return table;
}

CUnitFormat::AliasUnit& CUnitFormat::aliasUnitMap()
{
    static AliasUnit table;
    return table;
}

CUnitPtr CUnitFormat::label(CUnitPtr unit, const string_t& label)
{
    requireUnit(unit);
    Lock lock(CUnit::mutex());
    LabelUnit& labels = labelUnitMap();
    UnitLabel& unitLabels = unitLabelMap();
    // Both rules are checked before anything changes. Labelling a unit again with its own label
    // passes, because the owner found is the same unit.
    if (!label.empty())
    {
        if (CUnit::searchSymbol(label))
            throw std::invalid_argument("Label: " + toStdString(label) + " is a known symbol");
        const auto owner = labels.find(label);
        if (owner != labels.end() && owner->second != unit)
            throw std::invalid_argument("Label: " + toStdString(label) +
                                        " is attached to a different unit (must be detached first)");
    }
    // A unit keeps at most one label, so its old label leaves both maps before the new one is
    // entered.
    const auto previous = unitLabels.find(unit);
    if (previous != unitLabels.end())
    {
        labels.erase(previous->second);
        unitLabels.erase(previous);
    }
    // Only the empty label may still be held by another unit here.
    const auto holder = labels.find(label);
    // The previous holder loses its reverse entry too, so the two maps stay mirror images of each
    // other.
    if (holder != labels.end())
    {
        unitLabels.erase(holder->second);
        labels.erase(holder);
    }
    labels.emplace(label, unit);
    unitLabels.emplace(unit, label);
    return unit;
}

CUnitPtr CUnitFormat::alias(CUnitPtr unit, const string_t& alias)
{
    requireUnit(unit);
    Lock lock(CUnit::mutex());
    // emplace leaves an existing alias untouched. Because unitFor tries labels first, an alias
    // with the same text as a label is never reached.
    aliasUnitMap().emplace(alias, unit);
    return unit;
}

string_t CUnitFormat::labelFor(CUnitPtr unit)
{
    requireUnit(unit);
    Lock lock(CUnit::mutex());
    const UnitLabel& unitLabels = unitLabelMap();
    const auto it = unitLabels.find(unit);
    if (it != unitLabels.end())
        return it->second;
    // Without a label, the symbol is returned, and it may be empty. The writers take an empty
    // result to mean the unit must be written out as a product.
    return unit->getSymbol();
}

CUnitPtr CUnitFormat::unitFor(const string_t& label)
{
    Lock lock(CUnit::mutex());
    const LabelUnit& labels = labelUnitMap();
    const auto labelled = labels.find(label);
    if (labelled != labels.end())
        return labelled->second;
    const AliasUnit& aliases = aliasUnitMap();
    const auto aliased = aliases.find(label);
    if (aliased != aliases.end())
        return aliased->second;
    if (const CUnitPtr unit = CUnit::searchSymbol(label))
        return unit;
    // The dimensionless unit is written as its symbol, which no table holds.
    const CUnitPtr one = CProductUnit::one();
    if (label == one->getSymbol())
        return one;
    // No match yields an empty pointer, which parseUnit turns into an invalid_argument.
    return nullptr;
}

void CUnitFormat::labelPrefixedUnit(const std::vector<ePrefix>& Prefixes, CUnitPtr unit)
{
    requireUnit(unit);
    // The text is taken once from the unprefixed unit, so every prefixed label is built from the
    // same text.
    const string_t unitLabel = unit->toString();
    for (const ePrefix prefixId : Prefixes)
    {
        const CPrefix& entry = prefix(prefixId);
        string_t text = entry.Symbol;
        text.append(unitLabel);
        // label() throws if the composed text is a known symbol or another unit's label; the
        // prefixes handled before it stay labelled.
        label(unit->multiply(entry.Factor), text);
    }
}

// ---------------------------------------------------------------- reading

bool CUnitFormat::isUnitIdentifierPart(char_t ch)
{
    // These are the code points that may continue a name: '#' to '%', '@' to ']' (upper-case
    // letters and brackets), '_' up to 0xB1, a few more Latin-1 points, and everything from 0xBA
    // up. Digits, '-', blank, '&', '(', ')', '*', '/', ':', '<', '^' and the three superscript
    // codes fall outside, so each of them ends a name.
    return (ch >= 0x23 && ch <= 0x25) || (ch >= 0x40 && ch <= 0x5D) || (ch >= 0x5F && ch <= 0xB1) ||
           (ch >= 0xB4 && ch <= 0xB6) || ch == 0xB8 || ch >= 0xBA;
}

bool CUnitFormat::isExponent(char_t c)
{
    // A run of these characters forms one exponent.
    return (c >= '0' && c <= '9') || c == '-' || c == SuperscriptTwoCode || c == SuperscriptThreeCode ||
           c == SuperscriptOneCode;
}

int CUnitFormat::parseExponent(const string_t& chars)
{
    // An absent exponent means 1, so a bare name is raised to the first power and its root order
    // is 1.
    if (chars.empty())
        return 1;
    bool negative = false;
    std::int32_t value = 0;
    const DecodedText text(chars);
    // A '-' anywhere negates the whole value, and any code that is not a digit, a superscript or a
    // sign is skipped. Example: '-12' gives 0*10+1 = 1, then 1*10+2 = 12, and returns -12.
    for (const char_t c : text.codePoints)
    {
        int digit = 0;
        if (c == '-')
        {
            negative = true;
            continue;
        }
        if (c == '+')
            continue;
        if (c == SuperscriptOneCode)
            digit = 1;
        else if (c == SuperscriptTwoCode)
            digit = 2;
        else if (c == SuperscriptThreeCode)
            digit = 3;
        else if (c >= '0' && c <= '9')
            digit = static_cast<int>(c - '0');
        else
            continue;
        // The checked builtins make any magnitude beyond the int32 range throw instead of
        // wrapping.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value))
            throw std::invalid_argument("Exponent out of range");
    }
    return negative ? -value : value;
}

CUnitPtr CUnitFormat::parseUnit(const string_t& source)
{
    const DecodedText text(source);
    const std::size_t n = text.codePoints.size();

    eState state = DEFAULT;
    string_t name;
    string_t power;
    string_t root;
    // isInverse is the side of the slash that the next factor goes to. It flips at each flush that
    // follows a slash, so 'm/s/kg' gives m·kg·s^-1.
    bool isInverse = false;
    bool isSlash = false;
    // start is the code-point index where the current name or exponent began.
    std::size_t start = 0;
    int bracketLevel = 0;
    CUnitPtr result = CProductUnit::one();

    // The element read so far enters the result when the next one begins.
    auto flush = [&] {
        if (!name.empty())
        {
            const CUnitPtr unit = unitFor(name);
            if (!unit)
                throw std::invalid_argument("Label: " + toStdString(name) + " not recognized");
            const int pow = parseExponent(power);
            const int rootOrder = parseExponent(root);
            // Power and root are read separately: 'm^2:3' leaves power '2' and root '3', so m is
            // raised to 2 and then root(3) is applied.
            result = result->multiply(unit->pow(isInverse ? -pow : pow)->root(rootOrder));
        }
        // A slash read since the last flush applies from the element that is starting now onward;
        // the element just added used the old sign.
        if (isSlash)
            isInverse = !isInverse;
        name = string_t();
        power = string_t();
        root = string_t();
        isSlash = false;
    };

    // The loop runs one step past the end with a blank, which closes any open name or exponent and
    // makes the last step flush.
    for (std::size_t i = 0; i <= n; ++i)
    {
        const char_t c = i < n ? text.codePoints[i] : char_t(' ');
        bool requestFlush = false;
        switch (state)
        {
        case DEFAULT:
            // A name or '[' starts a new element, so the element read so far is flushed. A bare
            // exponent does not flush, because it belongs to the element before it.
            if (c == '[')
            {
                start = i;
                state = SYSTEM_NAME;
                requestFlush = true;
            }
            else if (isUnitIdentifierPart(c))
            {
                start = i;
                state = NAME;
                requestFlush = true;
            }
            else if (isExponent(c))
            {
                start = i;
                state = EXPONENT;
            }
            else if (c == '<')
                state = MARKUP;
            else if (c == '&')
                state = ESCAPE;
            else if (c == '/')
                isSlash = true;
            break;
        case SYSTEM_NAME:
            // A bracketed name counts nested brackets and keeps its own brackets, so '[a[b]]' is
            // looked up as that whole text.
            if (c == '[')
                ++bracketLevel;
            else if (c == ']' && bracketLevel == 0)
            {
                name = text.cut(source, start, i);
                state = DEFAULT;
            }
            else if (c == ']')
                --bracketLevel;
            break;
        case NAME:
            if (isUnitIdentifierPart(c))
                break;
            // i - 1 is the name's last code point. At i == n the sentinel blank ends up here, and
            // offsets[n] closes the slice.
            name = text.cut(source, start, i - 1);
            if (isExponent(c))
            {
                start = i;
                state = EXPONENT;
            }
            else if (c == '<')
                state = MARKUP;
            else if (c == '&')
                state = ESCAPE;
            else
            {
                state = DEFAULT;
                if (c == '/')
                    isSlash = true;
            }
            break;
        case EXPONENT:
            if (isExponent(c))
                break;
            if (power.empty())
                power = text.cut(source, start, i - 1);
            else
            {
                root = text.cut(source, start, i - 1);
                // A slash between power and root, as in 'm2/3', separates the two and does not
                // invert, so the pending slash is dropped: 'm2/3' is m to the power 2 with root 3.
                isSlash = false;
            }
            if (c == '[')
            {
                start = i;
                state = SYSTEM_NAME;
                requestFlush = true;
            }
            else if (isUnitIdentifierPart(c))
            {
                start = i;
                state = NAME;
                requestFlush = true;
            }
            else if (c == '<')
                state = MARKUP;
            else if (c == '&')
                state = ESCAPE;
            else
            {
                state = DEFAULT;
                if (c == '/')
                    isSlash = true;
            }
            break;
        case MARKUP:
            // Everything up to '>' is skipped, so 'm<sup>2</sup>' keeps only the name and the
            // exponent and parses as m^2.
            if (c == '>')
                state = DEFAULT;
            break;
        case ESCAPE:
            // An entity is skipped whole, from '&' to ';'.
            if (c == ';')
                state = DEFAULT;
            break;
        default:
            throw std::runtime_error("State " + std::to_string(static_cast<int>(state)) + "unknown");
        }
        if (requestFlush || i == n)
            flush();
    }
    return result;
}

// ---------------------------------------------------------------- writing

namespace
{
// The label or symbol of Unit; a unit without one must be a product.
std::shared_ptr<CProductUnit> productToWrite(const CUnitPtr& unit, string_t& labelText)
{
    requireUnit(unit);
    labelText = CUnitFormat::labelFor(unit);
    // A non-empty label or symbol is written as it stands; only an empty one falls through to the
    // factor list.
    if (!labelText.empty())
        return nullptr;
    auto product = std::dynamic_pointer_cast<CProductUnit>(unit);
    // A unit with neither text nor product structure cannot be written. The aeon in the tests
    // takes this path.
    if (!product)
        throw std::invalid_argument("Cannot format given Object as a Unit");
    return product;
}
} // namespace

string_t CStandardUnitFormat::format(CUnitPtr Unit, string_t toAppendTo) const
{
    string_t labelText;
    const auto product = productToWrite(Unit, labelText);
    if (!product)
        return toAppendTo.append(labelText);

    // Zero and positive powers go before the slash in element order, and negative ones after it in
    // the same order. Example: kg^1, m^2, s^-2 becomes kg·m²/s².
    const std::vector<CUnitRationalPower> elements = product->elements();
    const std::size_t startIndex = toAppendTo.size();
    int invNbr = 0;
    for (const auto& element : elements)
    {
        if (element.getPow() < 0)
        {
            ++invNbr;
            continue;
        }
        // The size is compared with the size at entry, so a separator goes only between factors,
        // even when toAppendTo already held text.
        if (toAppendTo.size() != startIndex)
            toAppendTo.append(MiddleDot);
        append(toAppendTo, labelFor(element.getUnit()), element.getPow(), element.getRoot());
    }
    if (invNbr > 0)
    {
        // When no factor is above the slash, the numerator is written as '1', as in 1/(m·s).
        if (toAppendTo.size() == startIndex)
            toAppendTo.append("1");
        toAppendTo.append("/");
        if (invNbr != 1)
            toAppendTo.append("(");
        const std::size_t denominatorStart = toAppendTo.size();
        for (const auto& element : elements)
        {
            if (element.getPow() >= 0)
                continue;
            if (toAppendTo.size() != denominatorStart)
                toAppendTo.append(MiddleDot);
            // The power is widened before it is negated, so even the lowest int32 power becomes
            // positive without overflow.
            append(toAppendTo, labelFor(element.getUnit()), -static_cast<long long>(element.getPow()),
                   element.getRoot());
        }
        if (invNbr != 1)
            toAppendTo.append(")");
    }
    return toAppendTo;
}

void CStandardUnitFormat::append(string_t& str, const string_t& symbol, long long pow, long long root)
{
    str.append(symbol);
    // Superscripts stand only for whole powers 2 and 3. Any root, or any other power, uses '^pow'
    // with ':root' added: power 1 with root 2 gives 'm^1:2', and power 5 gives 'm^5'.
    if (pow == 1 && root == 1)
        return;
    if (pow == 2 && root == 1)
    {
        str.append(SuperscriptTwo);
        return;
    }
    if (pow == 3 && root == 1)
    {
        str.append(SuperscriptThree);
        return;
    }
    str.append("^");
    appendNumber(str, pow);
    if (root != 1)
    {
        str.append(":");
        appendNumber(str, root);
    }
}

CUnitFormatPtr CStandardUnitFormat::instance()
{
    // The instance is built on the first call and shared by every caller after that.
    static const CUnitFormatPtr Instance = std::make_shared<CStandardUnitFormat>();
    return Instance;
}

string_t CASCIIUnitFormat::format(CUnitPtr Unit, string_t toAppendTo) const
{
    string_t labelText;
    const auto product = productToWrite(Unit, labelText);
    if (!product)
        return toAppendTo.append(labelText);

    const std::size_t startIndex = toAppendTo.size();
    // Negative powers stay inline with their sign, so kg^1, m^2, s^-2 becomes 'kg m^2 s^-2'.
    for (const auto& element : product->elements())
    {
        if (toAppendTo.size() != startIndex)
            toAppendTo.append(" ");
        toAppendTo.append(labelFor(element.getUnit()));
        if (element.getPow() != 1 || element.getRoot() != 1)
        {
            toAppendTo.append("^");
            appendNumber(toAppendTo, element.getPow());
            if (element.getRoot() != 1)
            {
                toAppendTo.append(":");
                appendNumber(toAppendTo, element.getRoot());
            }
        }
    }
    return toAppendTo;
}

CUnitFormatPtr CASCIIUnitFormat::instance()
{
    static const CUnitFormatPtr Instance = std::make_shared<CASCIIUnitFormat>();
    return Instance;
}

// ---------------------------------------------------------------- unit texts

CUnitPtr CUnit::fromString(const string_t& text)
{
    return CUnitFormat::parseUnit(text);
}

string_t CUnit::appendTo(string_t buffer)
{
    // shared_from_this() needs the unit to be owned by a shared_ptr already.
    return CStandardUnitFormat::instance()->format(shared_from_this(), std::move(buffer));
}

string_t CUnit::toString()
{
    return appendTo(string_t());
}

std::string CUnit::toStdString()
{
    return dimora::toStdString(toString());
}

CConverterPtr CUnit::getConverterTo(const string_t& text)
{
    // The text is parsed first, so an unknown name throws before any converter is looked for.
    return getConverterTo(fromString(text));
}

} // namespace dimora
