/*
 * Exercises CValueWithUnit with Google Test: arithmetic and comparison across units, unit changes,
 * how an empty unit is rejected, and conversion to and from text. The fixture takes metre, second
 * and kilometre from the SI catalogue. Each test builds values from these units and checks results
 * or thrown errors. failureText turns an expected throw into its message so a test can pin the
 * exact wording. The tests show that mixed-unit results take the left operand's unit, that a
 * failed operation leaves the value untouched, and that text output keeps six decimals.
 */
#include "UnitTestHelpers.h"

#include <dimora/SI.h>
#include <dimora/ValueWithUnit.h>

#include <cmath>
#include <limits>

using namespace dimora;
using dimora_test::Element;
using dimora_test::elementsOf;

namespace
{
// Returns the what() text of a std::exception thrown by f, or "no exception" when f returns
// normally. One EXPECT_EQ can then check both that a call fails and what it says. Exceptions not
// derived from std::exception are not caught.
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

class Values : public ::testing::Test
{
protected:
    CUnitPtr m = SI::Meter();
    CUnitPtr s = SI::Second();
    CUnitPtr km = SI::Kilo(SI::Meter());
};
} // namespace

TEST_F(Values, ArithmeticKeepsTheLeftUnit)
{
    // The right operand is converted into the left unit before adding: 500 m becomes 0.5 km, so
    // the sum is 1.5 km. Swapped, 1 km becomes 1000 m and the sum is 1500 m.
    const CValueWithUnit sum = CValueWithUnit(1.0, km) + CValueWithUnit(500.0, m);
    EXPECT_DOUBLE_EQ(1.5, sum.value());
    EXPECT_EQ(km, sum.unit());
    const CValueWithUnit other = CValueWithUnit(500.0, m) + CValueWithUnit(1.0, km);
    EXPECT_DOUBLE_EQ(1500.0, other.value());
    EXPECT_EQ(m, other.unit());
    EXPECT_DOUBLE_EQ(0.5, (CValueWithUnit(1.0, km) - CValueWithUnit(500.0, m)).value());

    CValueWithUnit value(3.0, s);
    // Incompatible units throw std::invalid_argument. The checks after this show the compound
    // assignment left the value at 3 s.
    EXPECT_EQ("m is not compatible with s in current context", failureText([&] { value += CValueWithUnit(1.0, m); }));
    EXPECT_THROW(value -= CValueWithUnit(1.0, m), std::invalid_argument);
    EXPECT_EQ(3.0, value.value());
    EXPECT_EQ(s, value.unit());
}

TEST_F(Values, Comparisons)
{
    EXPECT_TRUE(CValueWithUnit(1.0, km) == CValueWithUnit(1000.0, m));
    EXPECT_TRUE(CValueWithUnit(1.0, km) > CValueWithUnit(999.0, m));
    EXPECT_TRUE(CValueWithUnit(999.0, m) < CValueWithUnit(1.0, km));
    EXPECT_FALSE(CValueWithUnit(1.0, km) < CValueWithUnit(999.0, m));
    // Equality has a tolerance: a difference of 1e-13 on 1.0 is equal, 1e-11 is not.
    EXPECT_TRUE(CValueWithUnit(1.0, m) == CValueWithUnit(1.0 + 1e-13, m));
    EXPECT_TRUE(CValueWithUnit(1.0, m) != CValueWithUnit(1.0 + 1e-11, m));
    EXPECT_TRUE(CValueWithUnit(0.0, m) == CValueWithUnit(0.0, m));
    // Zero and 1e-300 differ, so the tolerance does not absorb tiny absolute differences near
    // zero.
    EXPECT_TRUE(CValueWithUnit(0.0, m) != CValueWithUnit(1e-300, m));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(CValueWithUnit(nan, m) != CValueWithUnit(nan, m));
    EXPECT_FALSE(CValueWithUnit(nan, m) == CValueWithUnit(1.0, m));
    EXPECT_THROW((void)(CValueWithUnit(1.0, m) == CValueWithUnit(1.0, s)), std::invalid_argument);
}

TEST_F(Values, ChangingUnits)
{
    CValueWithUnit value(1500.0, m);
    // setUnit only relabels the value, so 1500 stays 1500 with km. changeUnit converts the number
    // as well.
    value.setUnit(km);
    EXPECT_EQ(1500.0, value.value());
    value.setUnit(m);
    value.changeUnit(km);
    EXPECT_DOUBLE_EQ(1.5, value.value());
    EXPECT_EQ(km, value.unit());
    EXPECT_DOUBLE_EQ(1500.0, value.valueAs(m));
    // convertTo returns a converted copy and leaves value in km.
    const CValueWithUnit converted = value.convertTo(m);
    EXPECT_DOUBLE_EQ(1500.0, converted.value());
    EXPECT_DOUBLE_EQ(1.5, value.value());
    value.setValue(2.0);
    EXPECT_EQ(2.0, value.value());
    EXPECT_THROW(value.changeUnit(s), std::invalid_argument);
    EXPECT_EQ(km, value.unit());

    // Offsets move with the whole value.
    EXPECT_DOUBLE_EQ(273.15, CValueWithUnit(0.0, SI::Celsius()).valueAs(SI::Kelvin()));
}

TEST_F(Values, EmptyUnitIsRejected)
{
    // An empty unit is accepted at construction. Each operation below that needs a unit, on either
    // side, fails with "Empty unit".
    CValueWithUnit empty(1.0, CUnitPtr());
    const CValueWithUnit metre(1.0, m);
    for (const auto& f : std::vector<std::function<void()>>{
             [&] { empty.valueAs(m); },
             [&] { metre.valueAs(CUnitPtr()); },
             [&] { empty.changeUnit(m); },
             [&] { empty.convertTo(m); },
             [&] { empty += metre; },
             [&] { empty -= metre; },
             [&] { (void)(empty + metre); },
             [&] { (void)(metre + empty); },
             [&] { (void)(empty == metre); },
             [&] { (void)(metre < empty); },
             [&] { (void)(empty > metre); },
             [&] { empty.toString(); },
         })
        EXPECT_EQ("Empty unit", failureText(f));
}

TEST_F(Values, Text)
{
    EXPECT_EQ("1.500000 m", CValueWithUnit(1.5, m).toString());
    // The value rounds to zero at six decimals but keeps its minus sign.
    EXPECT_EQ("-0.000000 m", CValueWithUnit(-0.0000001, m).toString());
    EXPECT_EQ("2.000000 m/s", CValueWithUnit(2.0, m->divide(s)).toString());
    EXPECT_EQ("1.000000 km", CValueWithUnit(1.0, km).toString());

    const std::string large = CValueWithUnit(1e100, m).toString();
    // 1e100 is written in full: 101 digits, a point and six decimals, then a space and "m", 110
    // characters. The leading digits are the exact double, so reading the text back gives exactly
    // 1e100.
    EXPECT_EQ(101u + 7u + 2u, large.size());
    EXPECT_EQ("10000000000000000159", large.substr(0, 20));
    EXPECT_EQ(1e100, CValueWithUnit::fromString(large).value());
    EXPECT_EQ(1e308, CValueWithUnit::fromString(CValueWithUnit(1e308, m).toString()).value());

    const CValueWithUnit speed = CValueWithUnit::fromString("2.5 m/s");
    EXPECT_EQ(2.5, speed.value());
    EXPECT_EQ((std::vector<Element>{{m, 1, 1}, {s, -1, 1}}), elementsOf(speed.unit()));
    // The unit text ends at the next space, so only "m" is read.
    const CValueWithUnit ignored = CValueWithUnit::fromString("2.5 m / s");
    EXPECT_EQ(2.5, ignored.value());
    EXPECT_EQ(m, ignored.unit());
    // Two spaces leave an empty unit text, which reads as the dimensionless unit.
    const CValueWithUnit dimensionless = CValueWithUnit::fromString("2.5  m");
    EXPECT_EQ(2.5, dimensionless.value());
    EXPECT_EQ(CProductUnit::one(), dimensionless.unit());
    // Characters after the number are ignored, as with stod.
    EXPECT_EQ(-3.0, CValueWithUnit::fromString("-3xyz km").value());
    EXPECT_EQ(km, CValueWithUnit::fromString("1 km").unit());

    EXPECT_EQ("stod", failureText([] { CValueWithUnit::fromString("abc m"); }));
    EXPECT_THROW(CValueWithUnit::fromString("abc m"), std::invalid_argument);
    // With both parts invalid, the unknown label is reported rather than the stod failure.
    EXPECT_EQ("Label: xyz not recognized", failureText([] { CValueWithUnit::fromString("abc xyz"); }));
    EXPECT_EQ("Label: xyz not recognized", failureText([] { CValueWithUnit::fromString("1 xyz"); }));
    EXPECT_EQ("stod", failureText([] { CValueWithUnit::fromString("1e999 m"); }));
    EXPECT_THROW(CValueWithUnit::fromString("1e999 m"), std::out_of_range);
    EXPECT_EQ("Value text without unit: 2.5", failureText([] { CValueWithUnit::fromString("2.5"); }));
    // A leading space leaves an empty number text, which stod rejects.
    EXPECT_EQ("stod", failureText([] { CValueWithUnit::fromString(" m"); }));
}
