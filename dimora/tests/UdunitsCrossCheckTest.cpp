// Conversions checked against an independent units library (UDUNITS-2).
#include <dimora/Unit.h>
#include <dimora/UnitFormat.h>

#include <gtest/gtest.h>

#include <udunits2.h>

#include <algorithm>
#include <cmath>

using namespace dimora;

namespace
{
// One conversion case. from and to are parsed by this library; udunitsFrom and udunitsTo, when
// non-null, replace them for UDUNITS-2 only.
struct Row
{
    const char* from;
    const char* to;
    const char* udunitsFrom; // where the UDUNITS-2 text differs
    const char* udunitsTo;
};

// Each row is checked in the from-to direction at 0, 1 and 1000. Rows whose units are shifted and
// not only scaled rely on the value 0 to expose the offset.
const Row Rows[] = {
    {"km", "m", nullptr, nullptr},
    {"\xC2\xB5m", "m", nullptr, nullptr},
    {"Tm", "m", nullptr, nullptr},
    {"mm/min", "m/s", nullptr, nullptr},
    {"ml/min", "m\xC2\xB3/s", nullptr, nullptr},
    {"\xC2\xB5l/min", "m\xC2\xB3/s", nullptr, nullptr},
    {"l/h", "m\xC2\xB3/s", nullptr, nullptr},
    {"\xC2\xB5l", "m\xC2\xB3", nullptr, nullptr},
    {"nl", "m\xC2\xB3", nullptr, nullptr},
    {"pl", "m\xC2\xB3", nullptr, nullptr},
    {"cl", "m\xC2\xB3", nullptr, nullptr},
    {"dl", "m\xC2\xB3", nullptr, nullptr},
    {"mol/l", "mol/m\xC2\xB3", nullptr, nullptr},
    {"nkat", "mol/s", nullptr, nullptr},
    {"ykat", "mol/s", nullptr, nullptr},
    {"mmol", "mol", nullptr, nullptr},
    {"\xC2\xB5g", "kg", nullptr, nullptr},
    {"hg", "kg", nullptr, nullptr},
    {"Mg", "kg", nullptr, nullptr},
    {"g/l", "kg/m\xC2\xB3", nullptr, nullptr},
    {"mg/ml", "kg/m\xC2\xB3", nullptr, nullptr},
    {"kg\xC2\xB7m\xC2\xB2/s\xC2\xB2", "J", nullptr, nullptr},
    {"kg\xC2\xB7m/s\xC2\xB2", "N", nullptr, nullptr},
    {"kPa", "Pa", nullptr, nullptr},
    {"hPa", "Pa", nullptr, nullptr},
    {"bar", "Pa", nullptr, nullptr},
    {"atm", "Pa", nullptr, nullptr},
    {"mbar", "hPa", nullptr, nullptr},
    {"daN", "N", nullptr, nullptr},
    {"grav", "m/s\xC2\xB2", "standard_free_fall", nullptr},
    {"min", "s", nullptr, nullptr},
    {"h", "s", nullptr, nullptr},
    {"d", "s", nullptr, nullptr},
    {"week", "s", nullptr, nullptr},
    {"year_calendar", "s", "common_year", nullptr},
    {"day_sidereal", "s", "sidereal_day", nullptr},
    {"\xC2\xB0", "rad", nullptr, nullptr},
    {"\xE2\x80\xB2", "rad", nullptr, nullptr},
    {"\xE2\x80\xB3", "rad", nullptr, nullptr},
    {"grade", "rad", nullptr, nullptr},
    {"centiradian", "rad", nullptr, nullptr},
    {"rev/min", "rad/s", "revolution/min", nullptr},
    {"mA\xC2\xB7h", "C", nullptr, nullptr},
    {"kW\xC2\xB7h", "J", nullptr, nullptr},
    {"\xC2\xB5\xE2\x84\xA6", "\xE2\x84\xA6", nullptr, "ohm"},
    {"GHz", "Hz", nullptr, nullptr},
    {"ns", "s", nullptr, nullptr},
    {"YA", "A", nullptr, nullptr},
    {"T", "Wb/m\xC2\xB2", nullptr, nullptr},
    {"S", "A/V", nullptr, nullptr},
    {"lx", "lm/m\xC2\xB2", nullptr, nullptr},
    {"klm", "lm", nullptr, nullptr},
    {"byte", "bit", nullptr, nullptr},
    {"%", "1", nullptr, nullptr},
    {"1/(m\xC2\xB7s)", "m-1.s-1", nullptr, nullptr},
    {"\xC2\xB0" "C", "K", nullptr, nullptr},
    {"m\xC2\xB0" "C", "K", nullptr, nullptr},
    {"k\xC2\xB0" "C", "K", nullptr, nullptr},
    {"Y\xC2\xB0" "C", "K", nullptr, nullptr},
    {"y\xC2\xB0" "C", "K", nullptr, nullptr},
};

class UdunitsCrossCheck : public ::testing::Test
{
protected:
    // Reads the default UDUNITS-2 XML database once for the whole suite and silences its error
    // messages, so texts refused in udunitsConverter stay quiet.
    static void SetUpTestSuite()
    {
        ut_set_error_message_handler(ut_ignore);
        s_System = ut_read_xml(nullptr);
    }

    static void TearDownTestSuite()
    {
        ut_free_system(s_System);
        s_System = nullptr;
    }

    // Fails each test up front when the database could not be read, so no test parses against a
    // null system.
    void SetUp() override { ASSERT_NE(nullptr, s_System) << "UDUNITS-2 database not readable"; }

    // Both units parsed by UDUNITS-2; nullptr when it refuses a text.
    static cv_converter* udunitsConverter(const char* from, const char* to)
    {
        // The units are freed here. The caller owns the returned converter and releases it with
        // cv_free.
        ut_unit* fromUnit = ut_parse(s_System, from, UT_UTF8);
        ut_unit* toUnit = ut_parse(s_System, to, UT_UTF8);
        cv_converter* converter = (fromUnit && toUnit) ? ut_get_converter(fromUnit, toUnit) : nullptr;
        ut_free(fromUnit);
        ut_free(toUnit);
        return converter;
    }

    static ut_system* s_System;
};

ut_system* UdunitsCrossCheck::s_System = nullptr;
} // namespace

TEST_F(UdunitsCrossCheck, ConversionsAgree)
{
    for (const Row& row : Rows)
    {
        // Falls back to this library's text when the row gives no UDUNITS-2 override.
        const char* udFrom = row.udunitsFrom ? row.udunitsFrom : row.from;
        const char* udTo = row.udunitsTo ? row.udunitsTo : row.to;
        cv_converter* converter = udunitsConverter(udFrom, udTo);
        // Ends the test at the first pair UDUNITS-2 refuses, before a null converter reaches
        // cv_convert_double.
        ASSERT_NE(nullptr, converter) << udFrom << " -> " << udTo;
        const CUnitPtr from = CUnitFormat::parseUnit(row.from);
        const CUnitPtr to = CUnitFormat::parseUnit(row.to);
        for (const double value : {0.0, 1.0, 1000.0})
        {
            const double expected = cv_convert_double(converter, value);
            const double actual = from->convertValueToUnit(value, to);
            // Relative tolerance of 1e-12 times the larger magnitude. At value 0 for a pure
            // scaling both sides are 0 and the bound is 0, so the results must match exactly.
            EXPECT_LE(std::fabs(actual - expected), 1e-12 * std::max(std::fabs(actual), std::fabs(expected)))
                << row.from << " -> " << row.to << " of " << value << ": " << actual << " vs " << expected;
        }
        // Released once per row, after all three values have been converted.
        cv_free(converter);
    }
}

TEST_F(UdunitsCrossCheck, BothRefuseIncompatibleUnits)
{
    // These pairs differ in dimension. UDUNITS-2 must return no converter for them, and this
    // library must throw std::invalid_argument.
    const std::pair<const char*, const char*> pairs[] = {{"m", "s"}, {"\xC2\xB0" "C", "m"}, {"N", "J"}};
    for (const auto& [from, to] : pairs)
    {
        EXPECT_EQ(nullptr, udunitsConverter(from, to)) << from << " -> " << to;
        EXPECT_THROW(CUnitFormat::parseUnit(from)->getConverterTo(CUnitFormat::parseUnit(to)), std::invalid_argument)
            << from << " -> " << to;
    }
}
