/*
 * Tests that unit text is read into the same interned units the algebra builds, and that each unit
 * is written back in a standard form and an ASCII form. The reading cases compare pointers, so
 * they pass only when the parser and the multiply, pow and root calls hand back one shared
 * instance per unit. Fixed tables cover separators, exponents, roots, markup and malformed UTF-8.
 * An exhaustive product sweep checks round trips, and a seeded random sweep checks that every
 * parse ends in a unit or an exception. The fixture fetches the meter, second, kilogram and
 * dimensionless units for each test.
 */
#include "UnitTestHelpers.h"

#include <dimora/SI.h>
#include <dimora/UnitFormat.h>
#include <dimora/ValueWithUnit.h>

#include <random>

using namespace dimora;
using dimora_test::Element;
using dimora_test::elementsOf;

namespace
{
// Runs f and returns the message of the std::exception it throws, or "no exception" when it
// returns normally, so the tables can hold the expected message text; an exception of any other
// type propagates.
std::string failureText(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
    return "no exception";
}

// Builds from the pointer and byte count rather than from a C string, so embedded NUL bytes, such
// as the one in the "m\0s" case, stay in the text.
string_t text(const std::string& bytes)
{
    return string_t(bytes.data(), bytes.size());
}

class UnitText : public ::testing::Test
{
protected:
    CUnitPtr m = SI::Meter();
    CUnitPtr s = SI::Second();
    CUnitPtr kg = SI::Kilogram();
    CUnitPtr one = CProductUnit::one();
};
} // namespace

TEST_F(UnitText, Reading)
{
    struct Case
    {
        std::vector<std::string> texts;
        std::vector<Element> expected;
    };
    // Every text in a case must parse to the product of that case's (unit, power, root) elements.
    // The table fixes the reader's rules: a digit run after "/" or a space is that unit's exponent
    // ("m/2" is m squared, "m/2 s" adds s to the minus one), a trailing minus negates ("m2-" gives
    // -2, "m1-2" gives -12), two multi-byte exponent characters join digit by digit into 23, and
    // texts with no recognizable unit, "" included, give the dimensionless unit.
    const std::vector<Case> cases = {
        {{"m/s", "m s^-1", "m\xC2\xB7s-1"}, {{m, 1, 1}, {s, -1, 1}}},
        {{"kg\xC2\xB7m\xC2\xB2/s\xC2\xB2", "kg m^2 s^-2", "kg*m2/s2"}, {{kg, 1, 1}, {m, 2, 1}, {s, -2, 1}}},
        {{"1/(m\xC2\xB7s)"}, {{m, -1, 1}, {s, -1, 1}}},
        {{"m/s/kg"}, {{m, 1, 1}, {s, -1, 1}, {kg, 1, 1}}},
        {{"kg/m3"}, {{kg, 1, 1}, {m, -3, 1}}},
        {{"m^1:2"}, {{m, 1, 2}}},
        {{"m2/3", "m2 3"}, {{m, 2, 3}}},
        {{"m2:3:4"}, {{m, 2, 4}}}, // reduced to (m, 1, 2) when multiplied in
        {{"m<sup>2</sup>"}, {{m, 2, 1}}},
        {{"m&middot;s", std::string("m\0s", 3)}, {{m, 1, 1}, {s, 1, 1}}},
        {{"", "/", "[m", "2", "<m>", "&m;"}, {}},
        {{"m/", "m", " m "}, {{m, 1, 1}}},
        {{"m/2", "m 2"}, {{m, 2, 1}}},
        {{"m/2 s"}, {{m, 2, 1}, {s, -1, 1}}},
        {{"m-2", "m2-", "m+2-"}, {{m, -2, 1}}},
        {{"m\xC2\xB2\xC2\xB3"}, {{m, 23, 1}}},
        {{"m1-2"}, {{m, -12, 1}}},
        {{"m\xC2\xB9"}, {{m, 1, 1}}},
    };
    for (const auto& c : cases)
    {
        // The factors multiplied in, in order.
        CUnitPtr expected = one;
        // Starting from one and multiplying in order mirrors how the reader combines factors, so a
        // case such as "m2:3:4" is reduced the same way on both sides before the pointers are
        // compared.
        for (const auto& [unit, pow, root] : c.expected)
            expected = expected->multiply(unit->pow(pow)->root(root));
        for (const auto& source : c.texts)
            EXPECT_EQ(expected, CUnitFormat::parseUnit(text(source))) << source;
    }
    // elementsOf shows the stored form: the last root in "m2:3:4" wins and 2:4 is kept reduced as
    // 1:2, while 2:3 from "m2/3" has nothing to reduce.
    EXPECT_EQ((std::vector<Element>{{m, 1, 2}}), elementsOf(CUnitFormat::parseUnit("m2:3:4")));
    EXPECT_EQ((std::vector<Element>{{m, 2, 3}}), elementsOf(CUnitFormat::parseUnit("m2/3")));
    EXPECT_EQ(one, CUnitFormat::parseUnit(""));
    // CUnit::fromString reads the same syntax as parseUnit and must return the interned m/s
    // instance.
    EXPECT_EQ(m->divide(s), CUnit::fromString("m/s"));
}

TEST_F(UnitText, ReadingFailures)
{
    // Each failing text maps to its exact exception message. An unknown label is quoted whole, or
    // only the offending token is quoted when the other tokens parse ("m/xyz s" reports xyz). A
    // zero root order and exponents beyond the 32-bit signed range are refused, and malformed
    // UTF-8 stays part of a label and is reported rather than decoded into the character it
    // imitates.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"xyz", "Label: xyz not recognized"},
        {"[xyz]", "Label: [xyz] not recognized"},
        {"m/xyz s", "Label: xyz not recognized"},
        {"[[m]x]", "Label: [[m]x] not recognized"},
        {"m2:0", "Root's order of zero"},
        {"m99999999999", "Exponent out of range"},
        {"m2147483648", "Exponent out of range"},
        {"\xCE\xA9", "Label: \xCE\xA9 not recognized"},
        // Invalid UTF-8 never reads as the text it imitates.
        {"m\xC0\xAFs", "Label: m\xC0\xAFs not recognized"},             // overlong "/": not m/s
        {"m\xE0\x80\xAFs", "Label: m\xE0\x80\xAFs not recognized"},    // the same in three bytes
        {"\xC1\xAD", "Label: \xC1\xAD not recognized"},                 // overlong "m"
        {"\xE0\x82\xB5s", "Label: \xE0\x82\xB5s not recognized"},       // overlong micro sign
        {"m\xED\xA0\x80", "Label: m\xED\xA0\x80 not recognized"},      // surrogate
        {"m\xF4\x90\x80\x80", "Label: m\xF4\x90\x80\x80 not recognized"}, // beyond U+10FFFF
    };
    for (const auto& [source, message] : cases)
        EXPECT_EQ(message, failureText([&] { CUnitFormat::parseUnit(text(source)); })) << source;
    // 2147483647 is the largest exponent accepted, one below the 2147483648 refused above.
    EXPECT_EQ((std::vector<Element>{{m, 2147483647, 1}}), elementsOf(CUnitFormat::parseUnit("m2147483647")));
    // Valid multi-byte texts read as before.
    for (const char* label : {"\xC2\xB5s", "\xC2\xB0" "C", "\xE2\x84\xA6"})
    {
        // Stops when the label is not registered, since comparing two null results would pass
        // without reading anything.
        ASSERT_TRUE(CUnitFormat::unitFor(label)) << label;
        EXPECT_EQ(CUnitFormat::unitFor(label), CUnitFormat::parseUnit(label)) << label;
    }
    EXPECT_EQ(m->pow(2), CUnitFormat::parseUnit("m\xC2\xB2"));
}

TEST_F(UnitText, Writing)
{
    struct Case
    {
        CUnitPtr unit;
        std::string standard;
        std::string ascii;
    };
    const CUnitPtr half = m->root(2);
    // Units of their own: the catalogues already made kg·m²/s² in another order.
    const CUnitPtr wa = dimora_test::base("wa");
    const CUnitPtr wb = dimora_test::base("wb");
    const CUnitPtr wc = dimora_test::base("wc");
    // The standard form writes positive factors first, joined by the middle dot, and puts negative
    // ones after "/", in parentheses when there are several, or behind "1/" when none is positive;
    // powers 2 and 3 use superscript characters, other powers use "^n" and fractional ones "^p:q".
    // The ASCII form keeps element order, separates factors with spaces and writes every power as
    // "^n" or "^p:q", as the "wb^-1 wc^-1 wa" case shows.
    const std::vector<Case> cases = {
        {wa->multiply(wb->pow(2))->divide(wc->pow(2)), "wa\xC2\xB7wb\xC2\xB2/wc\xC2\xB2", "wa wb^2 wc^-2"},
        {wb->pow(-1)->divide(wc)->multiply(wa), "wa/(wb\xC2\xB7wc)", "wb^-1 wc^-1 wa"},
        {m->divide(s), "m/s", "m s^-1"},
        {s->pow(-1), "1/s", "s^-1"},
        {m->pow(-1)->divide(s), "1/(m\xC2\xB7s)", "m^-1 s^-1"},
        {half, "m^1:2", "m^1:2"},
        {m->pow(4), "m^4", "m^4"},
        {m->pow(3), "m\xC2\xB3", "m^3"},
        {m->root(-2), "1/m^1:2", "m^-1:2"},
        {m->pow(-3)->root(2), "1/m^3:2", "m^-3:2"},
        {m, "m", "m"},
        {SI::Newton(), "N", "N"},
        {SI::Kilo(m), "km", "km"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(text(c.standard), CStandardUnitFormat::instance()->format(c.unit, string_t())) << c.standard;
        EXPECT_EQ(text(c.ascii), CASCIIUnitFormat::instance()->format(c.unit, string_t())) << c.ascii;
        // toString must give the standard form as string_t, and toStdString the same bytes as
        // std::string.
        EXPECT_EQ(text(c.standard), c.unit->toString());
        EXPECT_EQ(c.standard, c.unit->toStdString());
    }
    // The second argument is text that the formatted unit is appended to, not replaced by.
    EXPECT_EQ(string_t("xm/s"), CStandardUnitFormat::instance()->format(m->divide(s), "x"));
    EXPECT_EQ(string_t("xm s^-1"), CASCIIUnitFormat::instance()->format(m->divide(s), "x"));
    EXPECT_EQ(string_t("xm/s"), m->divide(s)->appendTo("x"));
    EXPECT_EQ(CStandardUnitFormat::instance(), CStandardUnitFormat::instance());

    // A unit scaled by 7.5 has no symbol of its own, so both formats refuse it; an empty pointer
    // is refused with a message of its own.
    const CUnitPtr unlabelled = m->multiply(7.5);
    for (const auto& format : {CStandardUnitFormat::instance(), CASCIIUnitFormat::instance()})
    {
        EXPECT_EQ("Cannot format given Object as a Unit", failureText([&] { format->format(unlabelled, ""); }));
        EXPECT_EQ("Empty unit", failureText([&] { format->format(CUnitPtr(), ""); }));
    }
}

TEST_F(UnitText, EveryWrittenProductReadsBack)
{
    // Each unit gets 6 nonzero powers from -3 to 3 times 3 roots, so factors holds 18 consecutive
    // entries per unit, 90 in all, and perUnit is 18.
    const std::vector<CUnitPtr> units = {m, s, kg, SI::Ampere(), SI::Mole()};
    std::vector<CUnitPtr> factors;
    for (const auto& unit : units)
        for (int pow = -3; pow <= 3; ++pow)
            for (int root = 1; root <= 3; ++root)
                if (pow != 0)
                    factors.push_back(unit->pow(pow)->root(root));
    const std::size_t perUnit = factors.size() / units.size();
    std::size_t checked = 0;
    auto check = [&](const CUnitPtr& product) {
        for (const auto& format : {CStandardUnitFormat::instance(), CASCIIUnitFormat::instance()})
        {
            const string_t written = format->format(product, string_t());
            // A failed ASSERT returns from the lambda before ++checked, so the count asserted at
            // the end fails as well.
            ASSERT_EQ(product, CUnitFormat::parseUnit(written)) << written;
        }
        ++checked;
    };
    // Products combine factors of distinct units only (b > a, c > b), so no two factors merge.
    // That gives 90 single factors, 10 unit pairs with 18·18 combinations each and 10 unit triples
    // with 18·18·18 each, which is the sum asserted below.
    for (std::size_t a = 0; a < units.size(); ++a)
        for (std::size_t fa = 0; fa < perUnit; ++fa)
        {
            const CUnitPtr first = factors[a * perUnit + fa];
            check(first);
            for (std::size_t b = a + 1; b < units.size(); ++b)
                for (std::size_t fb = 0; fb < perUnit; ++fb)
                {
                    const CUnitPtr second = first->multiply(factors[b * perUnit + fb]);
                    check(second);
                    for (std::size_t c = b + 1; c < units.size(); ++c)
                        for (std::size_t fc = 0; fc < perUnit; ++fc)
                            check(second->multiply(factors[c * perUnit + fc]));
                }
        }
    EXPECT_EQ(90u + 10u * 18 * 18 + 10u * 18 * 18 * 18, checked);
}

TEST_F(UnitText, RandomTextsGiveAUnitOrAnException)
{
    const std::vector<std::string> pieces = {
        "m", "s", "kg", "km", "\xC2\xB5", "\xC2\xB5s", "\xC2\xB0" "C", "\xE2\x84\xA6", "[", "]", "<", ">", "&",
        ";", "/", "-", "+", "^", ":", " ", "0", "1", "2", "9", "\xC2\xB2", "\xC2\xB3", "\xC2\xB9", "\xC2\xB7",
        "(", ")", "*", "x", "\x80", "\xC3", "\xE2\x84", "\xFF", std::string(1, '\0'), "99999", "[m]", "mol",
    };
    // A fixed seed makes the 100000 texts identical on every run. The pieces mix valid tokens,
    // separators, truncated or stray UTF-8 bytes, a NUL byte and large numbers.
    std::mt19937 random(20240611);
    int units = 0;
    int failures = 0;
    for (int i = 0; i < 100000; ++i)
    {
        std::string source;
        // Each text has 0 to 7 pieces, so the empty text is among them.
        const int count = static_cast<int>(random() % 8);
        for (int k = 0; k < count; ++k)
            source += pieces[random() % pieces.size()];
        try
        {
            if (CUnitFormat::parseUnit(text(source)))
                ++units;
        }
        catch (const std::exception&)
        {
            ++failures;
        }
    }
    // The counts add up to 100000 only if every parse returned a non-null unit or threw; a null
    // result would be counted in neither.
    EXPECT_EQ(100000, units + failures);
    // Both outcomes must occur, so the pieces reach both the success path and the error path.
    EXPECT_GT(units, 0);
    EXPECT_GT(failures, 0);
}

TEST_F(UnitText, CharacterClasses)
{
    // Letters, most ASCII punctuation (brackets, backslash and tilde included), DEL and code
    // points from 0x80 up to 0x10FFFF count as identifier parts. The rejected set below holds NUL,
    // space, the quote, digits, the characters the reader uses as operators or markup, and the
    // four code points 0xB2, 0xB3, 0xB7 and 0xB9 that also act as exponents or separators in the
    // reading tests.
    for (char_t c : {U'#', U'%', U'@', U'A', U'[', U'\\', U']', U'_', U'`', U'z', U'~', char_t(0x7F), char_t(0x80),
                     char_t(0xB0), char_t(0xB1), char_t(0xB4), char_t(0xB5), char_t(0xB6), char_t(0xB8),
                     char_t(0xBA), char_t(0x2126), char_t(0x10FFFF)})
        EXPECT_TRUE(CUnitFormat::isUnitIdentifierPart(c)) << static_cast<unsigned>(c);
    for (char_t c : {char_t(0), U' ', U'"', U'&', U'*', U'/', U'0', U'9', U'?', U'^', char_t(0xB2), char_t(0xB3),
                     char_t(0xB7), char_t(0xB9)})
        EXPECT_FALSE(CUnitFormat::isUnitIdentifierPart(c)) << static_cast<unsigned>(c);
}

TEST_F(UnitText, DimensionlessUnitTextReadsBack)
{
    const CUnitPtr one = CProductUnit::one();
    // "m/m" cancels to the dimensionless unit, and the text each unit writes must read back to it.
    // The written symbol "One" is understood by the reader ("One*m" is the meter), even though
    // searchSymbol does not find it.
    for (const CUnitPtr& unit : {one, CUnit::fromString(""), CUnit::fromString("m/m")})
    {
        EXPECT_EQ(one, unit);
        EXPECT_EQ(one, CUnit::fromString(unit->toString())) << unit->toStdString();
    }
    EXPECT_EQ(SI::Meter(), CUnit::fromString("One*m"));
    // CValueWithUnit goes through the same path: the cancelled unit's text inside the value's text
    // reads back to one.
    const CValueWithUnit value = CValueWithUnit::fromString("2.5 m/m");
    EXPECT_EQ(one, CValueWithUnit::fromString(value.toString()).unit()) << value.toString();
}
