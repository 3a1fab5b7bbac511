/*
 * Tests axis behaviour through MockAxis: position polarity and offset, half-up rounding into
 * device units, the position counter carried past a 32-bit wrap, limit moves and velocity checks,
 * saturating conversions, configuration keys with their fallbacks, and name registration. Each
 * fixture test starts from an axis Ax1 configured from an empty tree, and the Lock counters check
 * that every device-access lock taken is released.
 */
#include "axis_test_doubles.h"

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vxl;
using SiUnits::CUnit;
using ::testing::_;
using ::testing::DoubleEq;
using ::testing::InSequence;
using ::testing::Invoke;
using VxlTest::MockAxis;

namespace {

typedef boost::property_tree::ptree ptree;

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double Inf = std::numeric_limits<double>::infinity();

class Axis : public ::testing::Test {
protected:
    void SetUp() override { Ax.setProperties(ptree()); }

    MockAxis Ax{"Ax1"};
};

TEST(AxisPolarity, NegativePolarityMirrorsTheDevicePosition)
{
    MockAxis Plain("Plain");
    Plain.setProperties(ptree());
    MockAxis Mirrored("Mirrored");
    ptree Properties;
    Properties.put("PositionPolarity", -1);
    Mirrored.setProperties(Properties);
    for (double p : {0.0, 1.0, -2.5, 1234.5678}) {
        const double Device = Mirrored.toDevicePosition(p);
        EXPECT_DOUBLE_EQ(-Plain.toDevicePosition(p), Device) << p;
        // With the default 2048 device units per millimetre, the round trip must land within half
        // a device step.
        EXPECT_NEAR(p, Mirrored.toSiPosition(Device), 0.5 / 2048) << p;
    }
}

TEST_F(Axis, RoundingIsHalfUp)
{
    Ax.siUnits()->setPositionUnit(CUnit(0, 0, 1));
    Ax.siUnits()->setVelocityUnit(CUnit(0, 0, 1));
    const double TwoTo53 = 9007199254740992.0;
    struct Case {
        double In;
        double Out;
    };
    // Ties go up, so -2.5 gives -2; 0.49999999999999994 must give 0, where adding 0.5 in doubles
    // would round up to 1; 2^53 and 2^52 + 1 must come back unchanged.
    const Case Cases[] = {{2.5, 3.0},   {-2.5, -2.0}, {2.4999, 2.0}, {0.49999999999999994, 0.0},
                          {TwoTo53, TwoTo53}, {4503599627370497.0, 4503599627370497.0}};
    for (const Case& c : Cases) {
        EXPECT_EQ(c.Out, Ax.toDevicePosition(c.In)) << c.In;
        EXPECT_EQ(c.Out, Ax.toDeviceVelocity(c.In)) << c.In;
    }
    Ax.siUnits()->setAccelerationUnit(CUnit(0, 0, 1));
    EXPECT_EQ(3.0, Ax.adjustSiAcceleration(2.5));
    EXPECT_EQ(2.0, Ax.adjustSiVelocity(2.4));
}

TEST_F(Axis, PositionCounterFollowsAWrapOfTheDriveCounter)
{
    Ax.RawCounter = 2147483647;
    EXPECT_EQ(2147483647, Ax.readPositionCounter());
    Ax.RawCounter = std::numeric_limits<int32_t>::min();
    // After INT32_MAX, a read of INT32_MIN is carried on as 2^31 rather than a jump to a negative
    // count.
    EXPECT_EQ(2147483648LL, Ax.readPositionCounter());
    Ax.RawCounter = 5;
    EXPECT_EQ(5, Ax.readPositionCounter());
    EXPECT_TRUE(Ax.Lock.balanced());
    // Three reads took and released the lock three times.
    EXPECT_EQ(3, Ax.Lock.Locks.load());

    // The actual position converts the extended counter.
    Ax.RawCounter = 2147483647;
    Ax.readPositionCounter();
    Ax.RawCounter = std::numeric_limits<int32_t>::min();
    // 2^31 device units at 2048 per millimetre.
    EXPECT_DOUBLE_EQ(2147483648.0 / 2048.0, Ax.actualPosition());

    Ax.ThrowOnRead = true;
    // A failed read still releases the lock.
    EXPECT_THROW(Ax.readPositionCounter(), CDeviceAccessException);
    EXPECT_TRUE(Ax.Lock.balanced());
}

TEST_F(Axis, MoveToLimitChoosesTheLimitBySign)
{
    const double Min = Ax.minPosition();
    const double Max = Ax.maxPosition();
    {
        InSequence Order;
        // Zero and negative velocities go to the minimum, positive ones to the maximum, with the
        // magnitude as speed.
        EXPECT_CALL(Ax, moveToPos(DoubleEq(Min), DoubleEq(0.0)));
        EXPECT_CALL(Ax, moveToPos(DoubleEq(Min), DoubleEq(3.0)));
        EXPECT_CALL(Ax, moveToPos(DoubleEq(Max), DoubleEq(3.0)));
    }
    Ax.moveToLimit(0.0);
    Ax.moveToLimit(-3.0);
    Ax.moveToLimit(3.0);
    EXPECT_TRUE(Ax.Lock.balanced());
}

TEST_F(Axis, MoveToLimitRefusesVelocitiesOutOfRangeBeforeMoving)
{
    EXPECT_CALL(Ax, moveToPos(_, _)).Times(0);
    const double Max = Ax.maxVelocity();
    // NaN, infinities and 1 % beyond the maximum in either direction are refused before any move.
    for (double v : {NaN, Inf, -Inf, Max * 1.01, -Max * 1.01}) {
        EXPECT_THROW(Ax.moveToLimit(v), COutOfRangeException) << v;
    }
    EXPECT_TRUE(Ax.Lock.balanced());
}

TEST_F(Axis, VelocityRangeCheck)
{
    // A small excess such as 0.0009 over the maximum passes, while 0.01 is refused.
    EXPECT_NO_THROW(Ax.throwIfVelocityOutOfRange(100.0009, 0, 100));

    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Ax.throwIfVelocityOutOfRange(100.01, 0, 100);
        FAIL() << "no exception";
    } catch (const COutOfRangeException& e) {
        EXPECT_EQ(0.0, e.minimum());
        EXPECT_EQ(100.01, e.value());
        EXPECT_EQ(100.0, e.maximum());
        EXPECT_STREQ("Cannot move Ax1 due velocity out of range. Value 100.01 - range [0...100]", e.what());
    }
    const auto Lines = Log.texts("ExceptionLogger");
    ASSERT_FALSE(Lines.empty());
    EXPECT_EQ("Exception COutOfRangeExceptionthrown - value 100.01 out of range [0 - 100] - Cannot move Ax1 due "
              "velocity out of range.",
              Lines.front());

    for (double v : {NaN, Inf, -Inf}) {
        try {
            Ax.throwIfVelocityOutOfRange(v, -100, 100);
            FAIL() << "no exception for " << v;
        } catch (const COutOfRangeException& e) {
            EXPECT_EQ(-100.0, e.minimum());
            EXPECT_EQ(100.0, e.maximum());
            EXPECT_NE(std::string::npos, std::string(e.what()).find("Cannot move Ax1 due velocity out of range."));
        }
    }
}

TEST_F(Axis, StopQuicklyLeavesTheMaximumProfile)
{
    const double Max = Ax.maxAcceleration();
    Ax.setMotionProfile(1.0, 2.0);
    // The ramps are already at the maximum when stopMove runs, and stay there.
    EXPECT_CALL(Ax, stopMove()).WillOnce(Invoke([&] {
        EXPECT_DOUBLE_EQ(Max, Ax.acceleration());
        EXPECT_DOUBLE_EQ(Max, Ax.deceleration());
    }));
    Ax.stopQuickly();
    EXPECT_DOUBLE_EQ(Max, Ax.acceleration());
    EXPECT_DOUBLE_EQ(Max, Ax.deceleration());
}

TEST_F(Axis, ConversionsToIntegersRefuseNaNAndSaturate)
{
    Ax.setMotionProfile(3.0, 4.0);
    // A NaN in either ramp throws and leaves the earlier profile.
    EXPECT_THROW(Ax.setMotionProfile(NaN, 1.0), COutOfRangeException);
    EXPECT_THROW(Ax.setMotionProfile(1.0, NaN), COutOfRangeException);
    EXPECT_DOUBLE_EQ(3.0, Ax.acceleration());
    EXPECT_DOUBLE_EQ(4.0, Ax.deceleration());
    Ax.setMotionProfile(1e30, -5.0);
    // An oversized acceleration saturates at 4294967295 device units; a negative deceleration
    // becomes 0; 2.9 is truncated to 2.
    EXPECT_DOUBLE_EQ(4294967295.0, Ax.siUnits()->toDeviceAccelerationUnit(Ax.acceleration()));
    EXPECT_DOUBLE_EQ(0.0, Ax.deceleration());
    Ax.setMotionProfile(2.9, 2.9);
    EXPECT_DOUBLE_EQ(2.0, Ax.acceleration()); // truncated

    Ax.setTravelRange(1.0, 2.0);
    EXPECT_DOUBLE_EQ(1.0, Ax.minPosition());
    EXPECT_DOUBLE_EQ(2.0, Ax.maxPosition());
    EXPECT_DOUBLE_EQ(1.0, Ax.travelRange());
    EXPECT_THROW(Ax.setTravelRange(NaN, 3.0), COutOfRangeException);
    EXPECT_THROW(Ax.setTravelRange(0.0, NaN), COutOfRangeException);
    EXPECT_DOUBLE_EQ(1.0, Ax.minPosition());
    EXPECT_DOUBLE_EQ(2.0, Ax.maxPosition());
    // Huge travel limits saturate at the 32-bit signed bounds in device units.
    Ax.setTravelRange(-1e300, 1e300);
    EXPECT_DOUBLE_EQ(-2147483648.0, Ax.toDevicePosition(Ax.minPosition()));
    EXPECT_DOUBLE_EQ(2147483647.0, Ax.toDevicePosition(Ax.maxPosition()));
}

TEST_F(Axis, RestoringTheCounterIsNotSupportedByDefault)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        // The base implementation refuses and logs the refusal.
        Ax.callBaseRestorePositionCounter(12);
        FAIL() << "no exception";
    } catch (const CUnsupportedOperation& e) {
        EXPECT_STREQ("Ax1 does not support position counter recovery", e.what());
    }
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger",
                                     "Exception CUnsupportedOperation thrown: Ax1 does not support position counter recovery"));
}

TEST_F(Axis, AbsoluteEncoderFlag)
{
    struct Case {
        const char* Text;
        bool Set;
    };
    // Only "1" and "true" set the flag; "yes" and an absent key clear it.
    const Case Cases[] = {{"1", true}, {"true", true}, {"0", false}, {"false", false}, {"yes", false}, {nullptr, false}};
    for (const Case& c : Cases) {
        // Starts from the opposite referenced state, showing the flag alone decides it.
        Ax.setReferenced(!c.Set);
        ptree Properties;
        if (c.Text) {
            Properties.put("AxisFlags.<xmlattr>.AbsoluteEncoder", c.Text);
        }
        Ax.setProperties(Properties);
        EXPECT_EQ(c.Set, Ax.axisFlags().isBitNoSet(CAxisFlags::ABSOLUTE_ENCODER)) << (c.Text ? c.Text : "absent");
        EXPECT_EQ(c.Set, Ax.isPositionReferencedToHome()) << (c.Text ? c.Text : "absent");
    }
    // ADDITIONAL_ENCODER is bit 2, giving 0x4.
    EXPECT_EQ(0x4u, CAxisFlags(0).m_Data | (1u << CAxisFlags::ADDITIONAL_ENCODER));
}

TEST_F(Axis, HomingKeysGoToTheHomingInterface)
{
    Ax.Homing.setHomingPriority(4);
    Ax.Homing.setDefaultHomingMethod(17);
    // An empty tree keeps the homing values already set; given keys replace them.
    Ax.setProperties(ptree());
    EXPECT_EQ(4, Ax.Homing.homingPriority());
    EXPECT_EQ(17, Ax.Homing.defaultHomingMethod());

    ptree Properties;
    Properties.put("HomingPriority", 2);
    Properties.put("HomingMethod", 35);
    Ax.setProperties(Properties);
    EXPECT_EQ(2, Ax.Homing.homingPriority());
    EXPECT_EQ(35, Ax.Homing.defaultHomingMethod());
}

TEST(AxisConfiguration, MissingHomingInterfaceNamesTheAxis)
{
    MockAxis Bare("Bare", false);
    try {
        // setProperties on this axis throws CNullPointerException whose message contains the axis
        // name.
        Bare.setProperties(ptree());
        FAIL() << "no exception";
    } catch (const CNullPointerException& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("Bare"));
    }
}

TEST_F(Axis, VelocityUnitKeys)
{
    struct Case {
        std::vector<std::pair<const char*, const char*>> Keys;
        double UnitsPerRpm;
    };
    // VelocityUnitsPerRPM wins when positive; otherwise units per revolution divided by time units
    // per minute, 500 / 2 = 250; a zero time factor or negative units fall back to the default
    // 1000.
    const Case Cases[] = {
        {{{"VelocityUnitsPerRPM", "10"}, {"VelocityUnitsPerRevolution", "500"}, {"TimeUnitsPerMinute", "2"}}, 10.0},
        {{{"VelocityUnitsPerRevolution", "500"}, {"TimeUnitsPerMinute", "2"}}, 250.0},
        {{{"TimeUnitsPerMinute", "0"}}, 1000.0},
        {{{"VelocityUnitsPerRPM", "0"}, {"VelocityUnitsPerRevolution", "600"}}, 600.0},
        {{{"VelocityUnitsPerRevolution", "-5"}}, 1000.0},
    };
    for (const Case& c : Cases) {
        ptree Properties;
        for (const auto& Key : c.Keys) {
            Properties.put(Key.first, Key.second);
        }
        Ax.setProperties(Properties);
        EXPECT_DOUBLE_EQ(c.UnitsPerRpm, Ax.siUnits()->devVelocityUnitsPerRPM()) << c.Keys.front().first;
    }
}

TEST_F(Axis, InvalidFactorsFallBackToTheirDefaults)
{
    ptree Properties;
    Properties.put("PositionUnitsPerRevolution", "0");
    Properties.put("AccelerationUnitsPerRPSperS", "-2");
    Properties.put("RevolutionsPerMeter", "abc");
    Properties.put("MaxVelocity", "-1");
    // Zero, negative and non-numeric factors fall back to 2048, 1 and 1000, and a negative maximum
    // velocity to 2147483647 device units.
    Ax.setProperties(Properties);
    EXPECT_DOUBLE_EQ(2048.0, Ax.siUnits()->devPosUnitsPerRevolution());
    EXPECT_DOUBLE_EQ(1.0, Ax.siUnits()->devAccelUnitsPerRevPerSquareSecond());
    EXPECT_DOUBLE_EQ(1000.0, Ax.revolutionsPerMeter());
    EXPECT_DOUBLE_EQ(2147483647.0, Ax.siUnits()->toDeviceVelocityUnit(Ax.maxVelocity()));
}

TEST_F(Axis, LimitsWithPolarityAndOffset)
{
    ptree Properties;
    Properties.put("PositionPolarity", -1);
    Properties.put("PositionOffset", 100);
    Properties.put("MinPosition", 0);
    Properties.put("MaxPosition", 1000);
    Ax.setProperties(Properties);
    // Limits 0 and 1000 with polarity -1 and offset 100 come out as 200 and 1200 device units.
    EXPECT_DOUBLE_EQ(200.0 / 2048.0, Ax.minPosition());
    EXPECT_DOUBLE_EQ(1200.0 / 2048.0, Ax.maxPosition());

    ptree Wide;
    Wide.put("PositionOffset", -1);
    Ax.setProperties(Wide);
    // An offset of -1 on the default limits yields PosMax 2147483647 and PosMin 1.
    EXPECT_EQ(2147483647, Ax.privateData()->PosMax);
    EXPECT_EQ(1, Ax.privateData()->PosMin);
}

TEST(AxisNames, DuplicateNameFailsAndTheNameIsFreedOnDestruction)
{
    {
        MockAxis First("Dup");
        // A second axis with the same name throws CConfigurationException, and the first keeps the
        // name.
        EXPECT_THROW(MockAxis("Dup"), CConfigurationException);
        EXPECT_EQ(&First, IAxisInterface::NameServer.getObject("Dup"));
    }
    // Destroying the axis frees its name for reuse.
    EXPECT_FALSE(IAxisInterface::NameServer.isNameRegistered("Dup"));
    MockAxis Again("Dup");
    EXPECT_TRUE(IAxisInterface::NameServer.isNameRegistered("Dup"));
}

} // namespace
