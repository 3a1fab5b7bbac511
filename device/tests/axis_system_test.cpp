/*
 * Tests of the shared axis-system logic, run over two strict-mock axes and a mock system that
 * counts how often its lock is taken and released. XY moves scale each axis's maximum velocity by
 * a speed factor. Bad factors and systems with too few axes raise numbered errors. Target checks
 * stop at the first axis that is not there, and enabling clears every fault before any axis is
 * enabled. Most tests end by checking that the system lock is balanced, including after an axis
 * throws. Separate tests cover a system that is not a device, duplicate names and the homing
 * interface's default method.
 */
#include "axis_test_doubles.h"

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vxl;
using ::testing::_;
using ::testing::DoubleEq;
using ::testing::InSequence;
using ::testing::Return;
using ::testing::StrictMock;
using VxlTest::MockAxis;
using VxlTest::MockAxisSystem;

namespace {

typedef boost::property_tree::ptree ptree;

// Two axes whose maximum velocity is 10 mm/s.
class AxisSystem : public ::testing::Test {
protected:
    // Both axes get MaxVelocity 10 with velocity unit CUnit(0, 0, 1), which passes values through
    // unchanged, so the velocity handed to moveToPos is the speed factor times 10.
    void SetUp() override
    {
        // Velocities in device units, with a maximum of 10.
        ptree Properties;
        Properties.put("MaxVelocity", 10);
        for (MockAxis* Axis : {&X, &Y}) {
            Axis->setProperties(Properties);
            Axis->siUnits()->setVelocityUnit(SiUnits::CUnit(0, 0, 1));
        }
    }

    // Strict mocks fail any call without an expectation, so each test also proves which axis calls
    // are not made.
    StrictMock<MockAxis> X{"SysX"};
    StrictMock<MockAxis> Y{"SysY"};
    MockAxisSystem System{"XY", {&X, &Y}};
};

TEST_F(AxisSystem, MoveToPositionXYScalesEachMaximum)
{
    {
        InSequence Order;
        // A factor of 1.001 is accepted and gives exactly the maximum of 10, while 0.5 gives 0.5 ×
        // 10 = 5.
        EXPECT_CALL(X, moveToPos(DoubleEq(1.0), DoubleEq(10.0)));
        EXPECT_CALL(Y, moveToPos(DoubleEq(2.0), DoubleEq(10.0)));
        EXPECT_CALL(X, moveToPos(DoubleEq(3.0), DoubleEq(5.0)));
        EXPECT_CALL(Y, moveToPos(DoubleEq(4.0), DoubleEq(5.0)));
    }
    System.moveToPositionXY(CPoint(1, 2), 1.001);
    System.moveToPositionXY(CPoint(3, 4), 0.5);
    EXPECT_TRUE(System.Lock.balanced());
    // Two moves took the system lock twice, so each XY move locks it once.
    EXPECT_EQ(2, System.Lock.Locks.load());
}

TEST_F(AxisSystem, MoveToPositionXYRefusesBadSpeeds)
{
    // 1.0011 lies just past the accepted 1.001, and zero, negative, NaN and infinite factors are
    // refused too. Each is rejected with code 22 before any axis is called.
    for (double Speed : {1.0011, 0.0, -0.5, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity()}) {
        try {
            System.moveToPositionXY(CPoint(1, 2), Speed);
            FAIL() << "no exception for " << Speed;
        } catch (const CDeviceAccessException& e) {
            EXPECT_EQ(22, e.getErrorCode()) << Speed;
        }
    }
    EXPECT_TRUE(System.Lock.balanced());
}

TEST_F(AxisSystem, OneAxisIsNotEnoughForAnXYMove)
{
    MockAxisSystem Single("Single", {&X});
    try {
        // Speed 0.0 would also be refused, yet the code is 95, so the axis count is checked before
        // the speed.
        Single.moveToPositionXY(CPoint(1, 2), 0.0);
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_EQ(95, e.getErrorCode());
    }
    EXPECT_TRUE(Single.Lock.balanced());
}

TEST_F(AxisSystem, TargetReachedStopsAtTheFirstAxisNotThere)
{
    // X answers false on the first query, and Y is expected only once, so the first check must
    // stop at X without asking Y.
    EXPECT_CALL(X, isTargetPosReached()).WillOnce(Return(false)).WillOnce(Return(true));
    EXPECT_CALL(Y, isTargetPosReached()).WillOnce(Return(true));
    EXPECT_FALSE(System.isTargetReached());
    EXPECT_TRUE(System.isTargetReached());

    MockAxisSystem Empty("Empty", {});
    // A system with no axes counts as having reached its target.
    EXPECT_TRUE(Empty.isTargetReached());
    EXPECT_TRUE(System.Lock.balanced());
}

TEST_F(AxisSystem, EnableDrivesClearsAllFaultsFirst)
{
    {
        InSequence Order;
        // InSequence requires both clearFault calls before either enable.
        EXPECT_CALL(X, clearFault());
        EXPECT_CALL(Y, clearFault());
        EXPECT_CALL(X, enable());
        EXPECT_CALL(Y, enable());
        EXPECT_CALL(X, disable());
        EXPECT_CALL(Y, disable());
    }
    System.enableDrives();
    System.disableDrives();
    EXPECT_TRUE(System.Lock.balanced());
}

TEST_F(AxisSystem, AxisErrorsReleaseTheLock)
{
    // Y has no clearFault expectation, so enableDrives must stop at X's exception; the same holds
    // for Y's move after X's move throws.
    EXPECT_CALL(X, clearFault()).WillOnce(::testing::Throw(CDeviceAccessException(std::string("fault"))));
    EXPECT_THROW(System.enableDrives(), CDeviceAccessException);
    EXPECT_CALL(X, moveToPos(_, _)).WillOnce(::testing::Throw(CDeviceAccessException(std::string("move"))));
    EXPECT_THROW(System.moveToPositionXY(CPoint(1, 2), 0.5), CDeviceAccessException);
    EXPECT_TRUE(System.Lock.balanced());
}

TEST_F(AxisSystem, ActualPositionIsNotSupportedByDefault)
{
    try {
        System.actualPositionXY();
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_EQ(95, e.getErrorCode());
    }
    // device() returns the system itself because the system is also an IDeviceInterface.
    EXPECT_EQ(static_cast<IDeviceInterface*>(&System), System.device());
}

TEST(AxisSystemDevice, ASystemThatIsNoDeviceCannotLock)
{
    VxlTest::PlainAxisSystem Plain("NoDevice");
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Plain.device();
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Cannot cast IAxisSystem interface  to a valid IDeviceInterface", e.what());
    }
    // isTargetReached also fails here, since it needs the device to lock. The thrown error is also
    // written to the ExceptionLogger log.
    EXPECT_THROW(Plain.isTargetReached(), std::runtime_error);
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Exception std::runtime_error thrown: Cannot cast IAxisSystem"));
}

TEST(AxisSystemNames, DuplicateNameFails)
{
    {
        VxlTest::PlainAxisSystem First("SysDup");
        // The second registration of the name throws and leaves the first object registered.
        // Leaving the scope then frees the name.
        EXPECT_THROW(VxlTest::PlainAxisSystem("SysDup"), CConfigurationException);
        EXPECT_EQ(&First, IAxisSystem::NameServer.getObject("SysDup"));
    }
    EXPECT_FALSE(IAxisSystem::NameServer.isNameRegistered("SysDup"));
}

TEST(HomingInterface, DefaultMethod)
{
    StrictMock<VxlTest::MockHoming> Homing;
    EXPECT_EQ(0, Homing.homingPriority());
    // The default method starts out as INVALID_HOMING_METHOD, -32768.
    EXPECT_EQ(-32768, Homing.defaultHomingMethod());
    EXPECT_EQ(IHomingInterface::INVALID_HOMING_METHOD, Homing.defaultHomingMethod());
    // While the method is invalid, findHomeWithDefaultMethod calls nothing.
    Homing.findHomeWithDefaultMethod(); // nothing: a strict mock fails on any call

    Homing.setDefaultHomingMethod(35);
    EXPECT_CALL(Homing, findHome(35));
    Homing.findHomeWithDefaultMethod();
}

} // namespace
