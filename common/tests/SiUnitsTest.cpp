/*
 * Tests for SI-unit values and units: conversions between prefixes and time denominators,
 * arithmetic and comparison across units, encoding to and decoding from CANopen unit words, errors
 * on unknown time units with their log line, text output and validity. The tests only use the
 * library's public calls, and the numbers they expect pin down its conversion and encoding rules.
 */
#include <common/SiUnits.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Vxl::SiUnits;
using VxlTest::LogCapture;

namespace {

// Prints the 32-bit word as four hex bytes, most significant first. The 11 characters and the NUL
// fit in the 16-byte buffer.
std::string bytesOf(const Kelvo::CCANopenSiUnit& Word)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", (Word.data() >> 24) & 0xFF,
                  (Word.data() >> 16) & 0xFF, (Word.data() >> 8) & 0xFF, Word.data() & 0xFF);
    return text;
}

} // namespace

TEST(ValueWithUnit, Conversions)
{
    struct Case {
        CValueWithUnit from;
        CUnit to;
        double expected;
    };
    const Case cases[] = {
        {CValueWithUnit(2, MILLI, LITRES, PER_SECOND), CUnit(MILLI, LITRES, PER_MINUTE), 120},
        {CValueWithUnit(120, MILLI, LITRES, PER_MINUTE), CUnit(UNIT, LITRES, PER_HOUR), 7.2},
        {CValueWithUnit(1, UNIT, LITRES, 1), CUnit(MILLI, LITRES, 1), 1000},
        {CValueWithUnit(1, UNIT, LITRES, 1), CUnit(MILLI, METERS, 1), 1000},
        {CValueWithUnit(5, KILO, METERS, 1), CUnit(UNIT, METERS, 1), 5000},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(c.expected, c.from.convertTo(c.to));
        // Each case is checked three ways: convertTo, convertToUnit and changeUnit. All three must
        // give the same value, and the last two must also carry the target unit.
        const CValueWithUnit converted = c.from.convertToUnit(c.to);
        EXPECT_DOUBLE_EQ(c.expected, converted.value());
        EXPECT_EQ(c.to, converted.unit());
        CValueWithUnit changed = c.from;
        changed.changeUnit(c.to.prefix(), c.to.numerator(), c.to.denominator());
        EXPECT_DOUBLE_EQ(c.expected, changed.value());
        EXPECT_EQ(c.to, changed.unit());
    }
}

TEST(ValueWithUnit, SetValueFromArithmeticAndComparisons)
{
    CValueWithUnit ml(0, MILLI, LITRES, 1);
    // setValueFrom keeps the object's own unit and converts the given value into it, so 1 l
    // becomes 1000 ml.
    ml.setValueFrom(1, UNIT, LITRES, 1);
    EXPECT_DOUBLE_EQ(1000, ml.value());
    EXPECT_EQ(CUnit(MILLI, LITRES, 1), ml.unit());

    const CValueWithUnit oneMl(1, MILLI, LITRES, 1);
    const CValueWithUnit thousandthL(0.001, UNIT, LITRES, 1);
    // The sum takes the left operand's unit: 1 ml + 0.001 l = 2 ml, and the difference is 0 ml.
    const CValueWithUnit sum = oneMl + thousandthL;
    EXPECT_DOUBLE_EQ(2, sum.value());
    EXPECT_EQ(oneMl.unit(), sum.unit());
    EXPECT_DOUBLE_EQ(0, (oneMl - thousandthL).value());

    // Equality is exact, inequality converts: both are false here.
    EXPECT_FALSE(oneMl == thousandthL);
    EXPECT_FALSE(oneMl != thousandthL);
    EXPECT_TRUE(oneMl == CValueWithUnit(1, MILLI, LITRES, 1));
    // The ordering operators convert before comparing, so both hold for equal amounts in different
    // units.
    EXPECT_TRUE(oneMl <= thousandthL);
    EXPECT_TRUE(oneMl >= thousandthL);
    EXPECT_TRUE(CValueWithUnit(2, MILLI, LITRES, 1) > thousandthL);
    EXPECT_TRUE(thousandthL < CValueWithUnit(2, MILLI, LITRES, 1));

    CValueWithUnit v(1, MILLI, LITRES, 1);
    // setUnit only relabels and does not convert: the value stays 1 while the unit becomes litres.
    v.setUnit(CUnit(UNIT, LITRES, 1));
    EXPECT_EQ(1, v.value());
    EXPECT_EQ(UNIT, v.unitPrefix());
    EXPECT_EQ(LITRES, v.unitNumerator());
    EXPECT_EQ(1, v.unitDenominator());
}

TEST(Unit, CANopenWordBothWays)
{
    // Each expectation pins the exact word produced for one unit and type, with the bytes read
    // most significant first.
    EXPECT_EQ("FD 44 47 00", bytesOf(CUnit(MILLI, LITRES, PER_MINUTE).toCANopenUnit(CUnit::DERIVED)));
    EXPECT_EQ("FA 44 03 00", bytesOf(CUnit(MICRO, LITRES, PER_SECOND).toCANopenUnit(CUnit::DERIVED)));
    EXPECT_EQ("FD 44 48 00", bytesOf(CUnit(MILLI, LITRES, PER_HOUR).toCANopenUnit(CUnit::DERIVED)));
    EXPECT_EQ("FD 44 01 00", bytesOf(CUnit(MILLI, LITRES, 1).toCANopenUnit(CUnit::BASE)));
    EXPECT_EQ("00 FE 01 00", bytesOf(CUnit(UNIT, REVOLUTIONS, 60).toCANopenUnit(CUnit::BASE)));

    struct Case {
        uint32_t word;
        CUnit::eUnitType type;
        CUnit expected;
    };
    // Two different words decode to CUnit(MILLI, LITRES, 1), so decoding does not invert encoding
    // word for word.
    const Case cases[] = {
        {0xFD445700, CUnit::DERIVED, CUnit(MILLI, LITRES, 1)},
        {0xFD444700, CUnit::DERIVED, CUnit(MILLI, LITRES, 60)},
        {0xFD444800, CUnit::DERIVED, CUnit(MILLI, LITRES, 3600)},
        {0xFD440300, CUnit::DERIVED, CUnit(MILLI, LITRES, 1)},
        {0x03014700, CUnit::BASE, CUnit(KILO, METERS, 1)},
        {0x00FE9900, CUnit::BASE, CUnit(UNIT, REVOLUTIONS, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, CUnit(Kelvo::CCANopenSiUnit(c.word), c.type)) << std::hex << c.word;
    }
}

TEST(Unit, UnknownTimeUnitsThrowAfterTheirLine)
{
    // Records the ERROR-level messages of ExceptionLogger. Each case clears the capture first, so
    // the check below sees only that case's line.
    LogCapture capture({"ExceptionLogger"}, log4cplus::ERROR_LOG_LEVEL);
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    const Case cases[] = {
        {[] { vxlToCANopenTimeUnit(30); }, "Unknown Vxl time unit 30"},
        {[] { vxlFromCANopenTimeUnit(9); }, "Unknown CANopen time unit 9"},
        {[] { CUnit(MILLI, LITRES, 30).toCANopenUnit(CUnit::DERIVED); }, "Unknown Vxl time unit 30"},
        {[] { CUnit(Kelvo::CCANopenSiUnit(0xFD440900), CUnit::DERIVED); },
         "Unknown CANopen time unit 9"},
    };
    for (const auto& c : cases) {
        capture.clear();
        try {
            c.call();
            // Reached only when the call returned without throwing.
            ADD_FAILURE() << "no exception for " << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(c.message, e.what());
        }
        // Each throw must leave exactly one log line, of the form "Exception std::invalid_argument
        // thrown: <message>".
        EXPECT_EQ(std::vector<std::string>{"Exception std::invalid_argument thrown: " + c.message},
                  capture.texts("ExceptionLogger"));
    }
    // After the failing cases, a mapped CANopen code still converts normally.
    EXPECT_EQ(1u, vxlFromCANopenTimeUnit(87));
}

TEST(Unit, Texts)
{
    struct Case {
        CUnit unit;
        CUnit::eUnitType type;
        std::string text;
    };
    // The DERIVED text shows both the base and the derived unit, while BASE shows only the base.
    // An unknown numerator such as 99 prints empty brackets.
    const Case cases[] = {
        {CUnit(MILLI, LITRES, 60), CUnit::DERIVED, "Base: [ml]  Derived: [ml/min]"},
        {CUnit(KILO, METERS, 1), CUnit::BASE, "[m]"},
        {CUnit(MICRO, LITRES, 3600), CUnit::DERIVED, "Base: [ul]  Derived: [ul/h]"},
        {CUnit(UNIT, DEVICE, 7), CUnit::DERIVED, "Base: [dev]  Derived: [dev/1]"},
        {CUnit(UNIT, 99, 1), CUnit::BASE, "[]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text, c.unit.toString(c.type));
    // The value is printed with six decimals, followed by a space and the unit's text.
    EXPECT_EQ("1.500000 Base: [ml]  Derived: [ml/min]",
              CValueWithUnit(1.5, MILLI, LITRES, 60).toString(CUnit::DERIVED));
    EXPECT_EQ("-0.250000 [rev]", CValueWithUnit(-0.25, UNIT, REVOLUTIONS, 1).toString(CUnit::BASE));
}

TEST(Unit, ValidityAndDerivedUnits)
{
    EXPECT_FALSE(CUnit::invalidUnit().isValid());
    // A zero denominator makes the unit invalid even with a known prefix and numerator.
    EXPECT_FALSE(CUnit(MILLI, LITRES, 0).isValid());
    EXPECT_TRUE(CUnit(MILLI, LITRES, 1).isValid());
    EXPECT_EQ(CUnit(MILLI, LITRES, 60), CUnit::derivedUnit(CUnit(MILLI, LITRES, 1), PER_MINUTE));
    // The prefix alone is enough to make two units unequal.
    EXPECT_NE(CUnit(MILLI, LITRES, 60), CUnit(MICRO, LITRES, 60));
}
