/*
 * Tests the unit catalogue as the library leaves it after loading. Named SI and non-SI units must
 * be single shared objects with the expected symbols and conversion factors. Prefix functions must
 * scale by the listed powers of ten, and the labels registered at load time must resolve to the
 * right units and read back through parseUnit(). The helpers query the format tables directly, and
 * isLabel tells real labels apart from symbols. No test registers labels, so the results depend on
 * the registry having run.
 */
#include "UnitTestHelpers.h"

#include <dimora/NonSI.h>
#include <dimora/SI.h>
#include <dimora/TransformedUnit.h>
#include <dimora/UnitFormat.h>

#include <cmath>
#include <set>

using namespace dimora;

namespace
{
// Returns what() of a thrown std::exception, or 'no exception'. Anything else that is thrown
// escapes the test.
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

CUnitPtr labelled(const char* text)
{
    return CUnitFormat::unitFor(text);
}

bool isLabel(const std::string& text)
{
    const string_t label(text.data(), text.size());
    const CUnitPtr unit = CUnitFormat::unitFor(label);
    // A text counts as a label only if it finds a unit, that unit's label is this very text, and
    // the text is not the unit's symbol. So 'kg' fails, and so does a text known only as an alias.
    return unit && CUnitFormat::labelFor(unit) == label && CUnit::searchSymbol(label) != unit;
}

// Kept in the same order as the registry's prefix table.
const std::vector<std::string> SiPrefixes = {"Y", "Z", "E", "P", "T", "G", "M", "k", "h", "da",
                                             "d", "c", "m", "\xC2\xB5", "n", "p", "f", "a", "z", "y"};
} // namespace

TEST(SiUnits, OneObjectPerUnit)
{
    EXPECT_EQ(SI::Meter(), SI::Meter());
    EXPECT_EQ(SI::Kilo(SI::Meter()), SI::Kilo(SI::Meter()));
    EXPECT_NE(SI::Hertz(), SI::Becquerel());
    // Hertz and becquerel are distinct objects with the same base units, so object identity, not
    // dimension, tells them apart.
    EXPECT_EQ(SI::Hertz()->baseUnits(), SI::Becquerel()->baseUnits());
    EXPECT_NE(SI::Gray(), SI::Sievert());
    const std::set<CUnitPtr> dimensionless = {SI::Radian(), SI::Steradian(), SI::Bit()};
    EXPECT_EQ(3u, dimensionless.size());
    EXPECT_EQ(CProductUnit::one(), SI::Radian()->baseUnits());

    const std::vector<std::pair<CUnitPtr, std::string>> symbols = {
        {SI::Ampere(), "A"},  {SI::Candela(), "cd"},  {SI::Kelvin(), "K"},      {SI::Kilogram(), "kg"},
        {SI::Meter(), "m"},   {SI::Mole(), "mol"},    {SI::Second(), "s"},      {SI::Radian(), "rad"},
        {SI::Steradian(), "sr"}, {SI::Bit(), "bit"},  {SI::Hertz(), "Hz"},      {SI::Newton(), "N"},
        {SI::Pascal(), "Pa"}, {SI::Joule(), "J"},     {SI::Watt(), "W"},        {SI::Coulomb(), "C"},
        {SI::Volt(), "V"},    {SI::Farad(), "F"},     {SI::Ohm(), "\xE2\x84\xA6"}, {SI::Siemens(), "S"},
        {SI::Weber(), "Wb"},  {SI::Tesla(), "T"},     {SI::Henry(), "H"},       {SI::Lumen(), "lm"},
        {SI::Lux(), "lx"},    {SI::Becquerel(), "Bq"}, {SI::Gray(), "Gy"},      {SI::Sievert(), "Sv"},
        {SI::Katal(), "kat"},
    };
    for (const auto& [unit, symbol] : symbols)
    {
        EXPECT_EQ(symbol, toStdString(unit->getSymbol()));
        EXPECT_EQ(unit, CUnit::searchSymbol(string_t(symbol.data(), symbol.size()))) << symbol;
    }
    // size() counts bytes and length() counts code points, so the ohm symbol is three bytes
    // forming one character.
    EXPECT_EQ(3u, SI::Ohm()->getSymbol().size());
    EXPECT_EQ(1u, SI::Ohm()->getSymbol().length());
    // Symbol lookup matches exact bytes, so this other two-byte text finds nothing.
    EXPECT_FALSE(CUnit::searchSymbol("\xCE\xA9"));
    EXPECT_EQ(SI::Newton()->baseUnits(), SI::Meter()->multiply(SI::Kilogram())->divide(SI::Second()->pow(2)));
}

TEST(SiUnits, GramAndCelsius)
{
    EXPECT_EQ(string_t(), SI::Gram()->getSymbol());
    EXPECT_EQ(string_t("g"), CUnitFormat::labelFor(SI::Gram()));
    // The gram has no symbol but does have a label, and 1 g converts to 0.001 kg.
    EXPECT_DOUBLE_EQ(0.001, SI::Gram()->convertValueToUnit(1.0, SI::Kilogram()));
    EXPECT_EQ(string_t(), SI::Celsius()->getSymbol());
    // The literal is split in two so the hex escape cannot swallow the 'C', which is itself a hex
    // digit.
    EXPECT_EQ(string_t("\xC2\xB0" "C"), CUnitFormat::labelFor(SI::Celsius()));
    // Celsius is offset rather than scaled: 0 maps to 273.15 K.
    EXPECT_DOUBLE_EQ(273.15, SI::Celsius()->convertValueToUnit(0.0, SI::Kelvin()));
}

TEST(SiUnits, Prefixes)
{
    const CUnitPtr m = SI::Meter();
    EXPECT_EQ(1e24, SI::Yotta(m)->convertValueToUnit(1.0, m));
    EXPECT_EQ(1e-24, SI::Yocto(m)->convertValueToUnit(1.0, m));
    EXPECT_EQ(10.0, SI::Deka(m)->convertValueToUnit(1.0, m));
    EXPECT_EQ(100.0, SI::Hecto(m)->convertValueToUnit(1.0, m));
    const std::vector<std::pair<CUnitPtr (*)(CUnitPtr), double>> functions = {
        {SI::Yotta, 1e24}, {SI::Zetta, 1e21}, {SI::Exa, 1e18},   {SI::Peta, 1e15},   {SI::Tera, 1e12},
        {SI::Giga, 1e9},   {SI::Mega, 1e6},   {SI::Kilo, 1e3},   {SI::Hecto, 1e2},   {SI::Deka, 1e1},
        {SI::Deci, 1e-1},  {SI::Centi, 1e-2}, {SI::Milli, 1e-3}, {SI::Micro, 1e-6},  {SI::Nano, 1e-9},
        {SI::Pico, 1e-12}, {SI::Femto, 1e-15}, {SI::Atto, 1e-18}, {SI::Zepto, 1e-21}, {SI::Yocto, 1e-24},
    };
    for (const auto& [function, factor] : functions)
    {
        const auto scaled = std::dynamic_pointer_cast<CTransformedUnit>(function(m));
        ASSERT_TRUE(scaled);
        // derivative(0.0) of the converter to the system unit is its scale factor, and it must
        // match the listed power of ten exactly.
        EXPECT_EQ(factor, scaled->toSystem()->derivative(0.0));
    }
    // A kilo-hour is 1000 × 3600 s.
    EXPECT_DOUBLE_EQ(3600000.0, SI::Kilo(NonSI::Hour())->convertValueToUnit(1.0, SI::Second()));
    EXPECT_EQ("Empty unit", failureText([] { SI::Kilo(CUnitPtr()); }));
}

TEST(NonSiUnits, Definitions)
{
    const CUnitPtr s = SI::Second();
    EXPECT_EQ(NonSI::Byte(), NonSI::Octet());
    EXPECT_EQ(string_t("byte"), CUnitFormat::labelFor(NonSI::Octet()));
    EXPECT_DOUBLE_EQ(8.0, NonSI::Byte()->convertValueToUnit(1.0, SI::Bit()));
    EXPECT_DOUBLE_EQ(3600.0, NonSI::Hour()->convertValueToUnit(1.0, s));
    // 2629746 s is one twelfth of 365.2425 days of 86400 s, that is, of 31556952 s. The aeon below
    // is 1e9 times that year.
    EXPECT_DOUBLE_EQ(2629746.0, NonSI::Month()->convertValueToUnit(1.0, s));
    EXPECT_DOUBLE_EQ(604800.0, NonSI::Week()->convertValueToUnit(1.0, s));
    EXPECT_DOUBLE_EQ(31536000.0, NonSI::YearCalendar()->convertValueToUnit(1.0, s));
    EXPECT_DOUBLE_EQ(6.283185307179586, NonSI::DegreeAngle()->convertValueToUnit(360.0, SI::Radian()));
    EXPECT_DOUBLE_EQ(6.283185307179586, NonSI::Grade()->convertValueToUnit(400.0, SI::Radian()));
    EXPECT_NEAR(1.0, NonSI::SecondAngle()->convertValueToUnit(3600.0, NonSI::DegreeAngle()), 1e-15);
    EXPECT_EQ(SI::Centi(SI::Radian()), NonSI::CentiRadian());
    EXPECT_EQ(string_t("centiradian"), CUnitFormat::labelFor(NonSI::CentiRadian()));
    EXPECT_DOUBLE_EQ(9.80665, NonSI::G()->convertValueToUnit(1.0, SI::Meter()->divide(s->pow(2))));
    EXPECT_DOUBLE_EQ(0.001, NonSI::Liter()->convertValueToUnit(1.0, SI::Meter()->pow(3)));
    EXPECT_DOUBLE_EQ(100.0, NonSI::MilliBar()->convertValueToUnit(1.0, SI::Pascal()));
    EXPECT_DOUBLE_EQ(0.01, NonSI::Percent()->convertValueToUnit(1.0, CProductUnit::one()));

    // The aeon has neither label nor symbol and is not a product, so writing it throws, while
    // converting it still works.
    EXPECT_EQ("Cannot format given Object as a Unit", failureText([] { NonSI::Aeon()->toString(); }));
    EXPECT_DOUBLE_EQ(3.1556952e16, NonSI::Aeon()->convertValueToUnit(1.0, s));
    EXPECT_EQ(string_t("year"), NonSI::Year()->toString());
}

TEST(LoadedLabels, PrefixedUnits)
{
    EXPECT_EQ(SI::Kilo(SI::Meter()), labelled("km"));
    EXPECT_EQ(SI::Micro(SI::Second()), labelled("\xC2\xB5s"));
    EXPECT_EQ(SI::Deka(SI::Newton()), labelled("daN"));
    EXPECT_EQ(SI::Micro(SI::Ohm()), labelled("\xC2\xB5\xE2\x84\xA6"));
    // 'kg' resolves, but only as the kilogram's symbol.
    EXPECT_FALSE(isLabel("kg"));
    EXPECT_EQ(CUnitPtr(SI::Kilogram()), labelled("kg"));
    EXPECT_EQ(SI::Gram()->multiply(1e6), labelled("Mg"));
    EXPECT_EQ(SI::Gram()->multiply(100.0), labelled("hg"));
    // 'crad' finds nothing because the same unit now carries 'centiradian', and each unit holds
    // one label.
    EXPECT_FALSE(labelled("crad"));
    EXPECT_EQ(SI::Radian()->multiply(0.01), labelled("centiradian"));
    EXPECT_EQ(SI::Lumen()->multiply(1000.0), labelled("klm"));
    // Neither 'kbit' nor 'psi' resolves, because the bit is not among the prefixed units.
    EXPECT_FALSE(labelled("kbit"));
    EXPECT_FALSE(labelled("psi"));
    // Milli-Celsius is not milli-kelvin: the prefix scales the Celsius value, so 1 m°C is 0.001 +
    // 273.15 = 273.151 K.
    EXPECT_NE(SI::Kelvin()->multiply(0.001), labelled("m\xC2\xB0" "C"));
    EXPECT_NEAR(273.151, labelled("m\xC2\xB0" "C")->convertValueToUnit(1.0, SI::Kelvin()), 1e-9);
    EXPECT_EQ(SI::Kelvin()->multiply(0.001), labelled("mK"));
    ASSERT_TRUE(labelled("mbar"));
    // mbar and hPa are different objects of equal size.
    EXPECT_NE(labelled("mbar"), labelled("hPa"));
    EXPECT_DOUBLE_EQ(1.0, labelled("mbar")->convertValueToUnit(1.0, labelled("hPa")));
    EXPECT_FALSE(CUnitFormat::unitFor(""));
    // prefixes() also has twenty entries.
    EXPECT_EQ(20u, prefixes().size());

    // Only the six smaller litre sizes are labelled, and only with lower-case 'l'.
    for (const char* litre : {"l", "pl", "nl", "\xC2\xB5l", "ml", "cl", "dl"})
        EXPECT_TRUE(isLabel(litre)) << litre;
    for (const char* missing : {"kl", "\xC2\xB5L", "Ml", "hl", "L"})
        EXPECT_FALSE(labelled(missing)) << missing;
}

TEST(LoadedLabels, EveryLabelReadsBack)
{
    std::vector<std::string> labels;
    const std::vector<std::string> symbols = {"A",  "cd", "K", "m", "mol", "s",  "rad", "sr", "Hz",
                                              "N",  "Pa", "J", "W", "C",   "V",  "F",   "\xE2\x84\xA6", "S",
                                              "Wb", "T",  "H", "lm", "lx", "Bq", "Gy",  "Sv", "kat"};
    for (const auto& symbol : symbols)
        for (const auto& prefix : SiPrefixes)
            if (prefix + symbol != "crad")
                labels.push_back(prefix + symbol);
    labels.push_back("g");
    for (const auto& prefix : SiPrefixes)
        if (prefix != "k")
            labels.push_back(prefix + "g");
    labels.push_back("\xC2\xB0" "C");
    for (const auto& prefix : SiPrefixes)
        labels.push_back(prefix + "\xC2\xB0" "C");
    for (const char* nonSi : {"%", "grav", "rev", "grade", "byte", "min", "h", "d", "week", "year", "month",
                              "day_sidereal", "year_sidereal", "year_calendar", "mm_Hg", "in_Hg", "l", "pl", "nl",
                              "\xC2\xB5l", "ml", "cl", "dl", "atm", "bar", "mbar", "\xC2\xB0", "\xE2\x80\xB2",
                              "\xE2\x80\xB3", "centiradian"})
        labels.push_back(nonSi);
    // 27 symbols × 20 prefixes minus 'crad' gives 539. Adding 20 gram labels ('g' plus every
    // prefix but 'k'), 21 Celsius labels and 30 non-SI labels gives 610.
    EXPECT_EQ(610u, labels.size());

    std::set<CUnitPtr> units;
    for (const auto& label : labels)
    {
        EXPECT_TRUE(isLabel(label)) << label;
        units.insert(labelled(label.c_str()));
        // Each label parses as a single factor because every code point in it continues a name:
        // '%', '_', Latin-1 and higher code points are identifier parts.
        const CUnitPtr parsed = CUnitFormat::parseUnit(string_t(label.data(), label.size()));
        EXPECT_EQ(labelled(label.c_str()), parsed) << label;
    }
    // The same count as the labels, so no two labels name the same unit.
    EXPECT_EQ(610u, units.size());
}
