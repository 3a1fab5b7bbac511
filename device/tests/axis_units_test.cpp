/*
 * Tests of the SI unit conversions of an axis, run on a MockAxis configured through property
 * trees. Position, velocity and acceleration values move between named units, revolutions and
 * device units. The defaults apply without any configuration: millimetres, 1000 revolutions per
 * metre, 2048 counts per revolution and 1000 velocity units per RPM. Further tests derive
 * trapezoidal move durations from the axis's motion profile, check the out-of-range velocity
 * message, and run conversions while another thread changes the position unit.
 */
#include "axis_test_doubles.h"

#include <device/axis/AxisSiUnits.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace Vxl;
using SiUnits::CUnit;
using SiUnits::CValueWithUnit;
using VxlTest::MockAxis;

namespace {

// MM is the default position, velocity and acceleration unit, as DefaultsWithoutKeys checks.
const CUnit MM(-3, 1, 1);
const CUnit REV(0, 254, 1);
const CUnit DEG(0, 65, 1);

class AxisUnits : public ::testing::Test {
protected:
    // An empty tree applies all the defaults.
    void configure(const boost::property_tree::ptree& Properties = boost::property_tree::ptree())
    {
        Axis.setProperties(Properties);
    }
    CAxisSiUnits& units() { return *Axis.siUnits(); }

    MockAxis Axis{"UnitsAxis"};
};

TEST_F(AxisUnits, DefaultsWithoutKeys)
{
    configure();
    // 1 mm is 1/1000 m, which at 1000 revolutions per metre is one revolution, or 2048 device
    // units.
    EXPECT_DOUBLE_EQ(2048.0, units().toDevicePositionUnit(1.0));
    EXPECT_DOUBLE_EQ(1.0 / 2048.0, units().toPositionUnit(1.0));
    EXPECT_DOUBLE_EQ(2048.0, units().devPosUnitsPerRevolution());
    EXPECT_DOUBLE_EQ(1000.0, units().devVelocityUnitsPerRPM());
    EXPECT_DOUBLE_EQ(1.0, units().devAccelUnitsPerRevPerSquareSecond());
    EXPECT_DOUBLE_EQ(1000.0, Axis.revolutionsPerMeter());
    EXPECT_TRUE(units().positionUnit() == MM);
    EXPECT_TRUE(units().velocityUnit() == MM);
    EXPECT_TRUE(units().accelerationUnit() == MM);

    EXPECT_DOUBLE_EQ(0.0, Axis.toDevicePosition(Axis.minPosition()));
    // The maximum position, velocity and acceleration map to 2147483647, the largest int32 value,
    // and the minimum position maps to 0.
    EXPECT_DOUBLE_EQ(2147483647.0, Axis.toDevicePosition(Axis.maxPosition()));
    EXPECT_DOUBLE_EQ(2147483647.0, units().toDeviceVelocityUnit(Axis.maxVelocity()));
    EXPECT_DOUBLE_EQ(2147483647.0, units().toDeviceAccelerationUnit(Axis.maxAcceleration()));

    EXPECT_DOUBLE_EQ(2147483647.0, Axis.quickStopDeceleration());
    units().setAccelerationUnit(REV);
    // Switching the acceleration unit to REV leaves the quick-stop deceleration unchanged.
    EXPECT_DOUBLE_EQ(2147483647.0, Axis.quickStopDeceleration());
}

TEST_F(AxisUnits, ConversionsWithoutConfigurationUseTheDefaults)
{
    // Before setProperties the axis already converts with 2048 units per millimetre.
    EXPECT_DOUBLE_EQ(2048.0, Axis.toDevicePosition(1.0));
    EXPECT_DOUBLE_EQ(1.0, Axis.toSiPosition(2048.0));
}

TEST_F(AxisUnits, RevolutionsOfUnits)
{
    configure();
    struct Case {
        double Value;
        CUnit Unit;
        double Revolutions;
    };
    // Each value in its unit is checked both ways: toRevolutions, then toSiDistance back. For
    // example, 2 of CUnit(3, 254, 1) gives 2000 revolutions, while 1 of REV is one revolution, so
    // the first argument scales by powers of ten.
    const Case Cases[] = {
        {5.0, MM, 5.0},
        {90.0, DEG, 0.25},
        {2.0, CUnit(3, 254, 1), 2000.0},
        {1.0, CUnit(0, 16, 1), 1.0 / (2.0 * M_PI)},
        {1.0, CUnit(0, 1, 1), 1000.0},
        {1.0, CUnit(-3, 68, 1), 1.0}, // unknown codes convert like metres
    };
    for (const Case& c : Cases) {
        EXPECT_NEAR(c.Revolutions, units().toRevolutions(c.Value, c.Unit), 1e-12) << c.Unit.numerator();
        EXPECT_NEAR(c.Value, units().toSiDistance(c.Revolutions, c.Unit), 1e-9) << c.Unit.numerator();
    }
}

TEST_F(AxisUnits, DegreesDoNotDependOnRevolutionsPerMetre)
{
    // At 1000 and at 500 revolutions per metre alike, 360 degrees give 2048 units, so degrees
    // convert through revolutions alone.
    for (const char* RevolutionsPerMeter : {"1000", "500"}) {
        boost::property_tree::ptree Properties;
        Properties.put("RevolutionsPerMeter", RevolutionsPerMeter);
        configure(Properties);
        EXPECT_DOUBLE_EQ(2048.0, units().toDevicePositionUnit(360.0, DEG)) << RevolutionsPerMeter;
        EXPECT_DOUBLE_EQ(360.0, units().toPositionUnit(2048.0, DEG)) << RevolutionsPerMeter;
    }
}

TEST_F(AxisUnits, VelocitiesAndAccelerations)
{
    configure();
    const CUnit Device(0, 0, 1);
    // CUnit(0, 0, 1) leaves values unchanged in every conversion.
    EXPECT_DOUBLE_EQ(12.5, units().toDeviceVelocityUnit(12.5, Device));
    EXPECT_DOUBLE_EQ(12.5, units().toVelocityUnit(12.5, Device));
    EXPECT_DOUBLE_EQ(12.5, units().toDeviceAccelerationUnit(12.5, Device));
    EXPECT_DOUBLE_EQ(12.5, units().toPositionUnit(12.5, Device));

    // 1 of CUnit(0, 254, 1) becomes 60 × 1000 = 60000 device units, while a third argument of 60
    // gives one sixtieth of that, 1000.
    EXPECT_DOUBLE_EQ(60000.0, units().toDeviceVelocityUnit(1.0, CUnit(0, 254, 1)));
    EXPECT_DOUBLE_EQ(1000.0, units().toDeviceVelocityUnit(1.0, CUnit(0, 254, 60)));
    EXPECT_DOUBLE_EQ(1.0, units().toVelocityUnit(60000.0, CUnit(0, 254, 1)));
    EXPECT_DOUBLE_EQ(1.0, units().toVelocityUnit(1000.0, CUnit(0, 254, 60)));

    // One REV acceleration is one device unit, and the per-60 form is again a sixtieth: 3 / 60.
    EXPECT_DOUBLE_EQ(3.0, units().toDeviceAccelerationUnit(3.0, REV));
    EXPECT_DOUBLE_EQ(3.0 / 60.0, units().toDeviceAccelerationUnit(3.0, CUnit(0, 254, 60)));
    EXPECT_DOUBLE_EQ(3.0, units().toAccelerationUnit(3.0, REV));
}

TEST_F(AxisUnits, BetweenTheStoredUnitAndAnother)
{
    configure();
    // The stored unit is MM, and 1 mm is one revolution by default, so 5 stays 5 in REV. 5 mm in
    // CUnit(0, 1, 1) is 0.005.
    EXPECT_DOUBLE_EQ(5.0, units().positionUnitToSiUnit(5.0, REV));
    EXPECT_DOUBLE_EQ(5.0, units().siUnitToPositionUnit(5.0, REV));
    EXPECT_DOUBLE_EQ(0.005, units().positionUnitToSiUnit(5.0, CUnit(0, 1, 1)));
    EXPECT_DOUBLE_EQ(60.0, units().velocityUnitToSiUnit(1.0, CUnit(0, 254, 60)));
    EXPECT_DOUBLE_EQ(1.0, units().siUnitToVelocityUnit(60.0, CUnit(0, 254, 60)));
    EXPECT_DOUBLE_EQ(2.0, units().accelerationUnitToSiUnit(2.0, REV));
    EXPECT_DOUBLE_EQ(2.0, units().siUnitToAccelerationUnit(2.0, REV));
}

TEST(AxisMath, TrapezoidalDuration)
{
    // The result fits 10 / 2 + 2 / (2 × 1) + 2 / (2 × 4) = 5 + 1 + 0.25 = 6.25.
    EXPECT_DOUBLE_EQ(6.25, AxisMath::calculateTrapezodialProfileDuration(10, 2, 1, 4));
}

TEST_F(AxisUnits, TrapezoidalMillisecondsUseTheCurrentProfile)
{
    configure();
    // With the defaults 1 mm is one revolution and 1 mm/s^2 one device unit.
    Axis.setMotionProfile(1.0, 4.0);
    // With 1 mm as one revolution and the profile set to (1, 4), the same numbers give 6.25 s,
    // which is 6250 ms.
    EXPECT_DOUBLE_EQ(6250.0, AxisMath::calculateTrapezoidalProfileMsecs(&Axis, CValueWithUnit(10.0, MM),
                                                                        CValueWithUnit(2.0, MM)));
    // 0.01 of CUnit(0, 1, 1) is 10 mm and 120 of CUnit(-3, 1, 60) is 2 mm/s, so the duration is
    // again 6250 ms.
    EXPECT_DOUBLE_EQ(6250.0, AxisMath::calculateTrapezoidalProfileMsecs(&Axis, CValueWithUnit(0.01, CUnit(0, 1, 1)),
                                                                        CValueWithUnit(120.0, CUnit(-3, 1, 60))));
    // Polarity and offset play no part; a negative distance shortens.
    boost::property_tree::ptree Properties;
    Properties.put("PositionPolarity", -1);
    Properties.put("PositionOffset", 500);
    configure(Properties);
    Axis.setMotionProfile(1.0, 4.0);
    // -10 / 2 + 1 + 0.25 = -3.75 s: the sign of the distance carries through the first term only.
    EXPECT_DOUBLE_EQ(-3750.0, AxisMath::calculateTrapezoidalProfileMsecs(&Axis, CValueWithUnit(-10.0, MM),
                                                                         CValueWithUnit(2.0, MM)));
}

TEST(VelocityOutOfRange, EmptyMessageIsReplaced)
{
    // The text is built as message, value and range; an empty message is replaced by "Velocity out
    // of range".
    const CVelocityOutOfRangeException Empty(0, 12, 10, "");
    EXPECT_STREQ("Velocity out of range Value 12 - range [0...10]", Empty.what());
    const CVelocityOutOfRangeException Given(0, 12, 10, "Too fast");
    EXPECT_STREQ("Too fast Value 12 - range [0...10]", Given.what());
    EXPECT_DOUBLE_EQ(12.0, Given.value());
}

// One thread flips the position unit while another converts: every result
// belongs to one of the two units.
TEST_F(AxisUnits, ConcurrentUnitChangesGiveOneUnitOrTheOther)
{
    configure();
    std::atomic<bool> Stop{false};
    std::thread Flipper([&] {
        bool Degrees = false;
        while (!Stop) {
            // Flips the unit as fast as it can until the main thread sets Stop.
            units().setPositionUnit(Degrees ? DEG : MM);
            Degrees = !Degrees;
        }
    });
    // 90 mm are 184320 units, 90 degrees 512.
    int Mismatches = 0;
    for (int i = 0; i < 100000; ++i) {
        const double Device = units().toDevicePositionUnit(90.0);
        // Any other result would come from a conversion that mixed the two units.
        if (Device != 184320.0 && Device != 512.0) {
            ++Mismatches;
        }
    }
    // Stop is set and the flipper joined before the count is checked, so the thread never outlives
    // the fixture's axis.
    Stop = true;
    Flipper.join();
    EXPECT_EQ(0, Mismatches);
}

} // namespace
