/*
 * Tests of the drive-moved valve against a mock axis whose position is set directly. The fixture
 * configures the drive with empty properties first, then the valve with four drive positions and
 * the drive's name, through which the valve finds the drive. Homing during initialization runs on
 * a background watch. The tests give it a stepped clock, so simulated time moves 100 ms per
 * reading while the watch polls every real millisecond. They wait for or join the watch before
 * checking moves, positions and the drive lock.
 */
#include "axis_test_doubles.h"

#include <common/Exceptions.h>
#include <device/valve/MotorizedValve.h>

#include <testsupport/LogCapture.h>
#include <testsupport/Wait.h>

#include <boost/property_tree/exceptions.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace Vxl;
using ::testing::_;
using ::testing::DoubleEq;
using ::testing::Invoke;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::Throw;

namespace {

typedef boost::property_tree::ptree ptree;
using std::chrono::milliseconds;

// A drive whose actual position is set directly.
class PositionedAxis : public VxlTest::MockAxis {
public:
    using VxlTest::MockAxis::MockAxis;
    // Returns the atomic the tests set, instead of a mocked result.
    double actualPosition() override { return Position; }
    std::atomic<double> Position{0.0};
};

// A clock that moves 100 ms each time it is read.
class SteppedClock {
public:
    // The n-th reading, counting from zero, returns n times 100 ms after the clock's epoch. The
    // counter is atomic because the watch thread reads it while the test calls last; before any
    // reading, last gives -100 ms.
    std::chrono::steady_clock::time_point now()
    {
        return std::chrono::steady_clock::time_point(milliseconds(100 * m_Reads++));
    }
    // Time of the last reading.
    milliseconds last() const { return milliseconds(100 * (m_Reads - 1)); }

private:
    std::atomic<int64_t> m_Reads{0};
};

class MotorizedValve : public ::testing::Test {
protected:
    void SetUp() override
    {
        Drive.setProperties(ptree());
        Valve.setProperties(properties());
    }
    // Four drive positions at 0, 0.25, 0.5 and 0.75, with the input index 1 and the output index
    // 3.
    static ptree properties()
    {
        ptree Properties;
        Properties.put("DriveDevice", "Drive");
        for (const char* Position : {"0", "0.25", "0.5", "0.75"}) {
            Properties.add("Positions.Position", Position);
        }
        Properties.put("InputPositionIndex", "1");
        Properties.put("OutputPositionIndex", "3");
        return Properties;
    }
    void useSteppedClock()
    {
        // A PollPeriod of 1 ms keeps the real waiting short; GiveUpAfter keeps its default.
        stHomingWatchTiming Timing;
        Timing.Now = [this] { return Clock.now(); };
        Timing.PollPeriod = milliseconds(1);
        Valve.setHomingWatchTiming(Timing);
    }
    // Drive is declared before Valve, so it is built first and destroyed after the valve.
    NiceMock<PositionedAxis> Drive{"Drive"};
    CMotorizedValve Valve{"MV"};
    SteppedClock Clock;
};

TEST_F(MotorizedValve, ConfigurationSetsTheDriveUnits)
{
    // Configuring the valve sets the drive's position and velocity units.
    EXPECT_TRUE(Drive.siUnits()->positionUnit() == SiUnits::CUnit(0, 254, 1));
    EXPECT_TRUE(Drive.siUnits()->velocityUnit() == SiUnits::CUnit(0, 254, 60));
    EXPECT_EQ(4, Valve.numberOfValvePositions());
    EXPECT_EQ(1, Valve.inputPositionIndex());
    EXPECT_EQ(3, Valve.outputPositionIndex());
    // The configured indices read back as set, while the Out role still gives 0.
    EXPECT_EQ(0, Valve.namedPositionIndex(ValvePositionOut));
    EXPECT_EQ(&Drive, Valve.drive());

    CMotorizedValve Other("MV2");
    ptree Unknown = properties();
    Unknown.put("DriveDevice", "Nobody");
    // A drive name that is not registered is a configuration error. An index of 300 fails
    // conversion.
    EXPECT_THROW(Other.setProperties(Unknown), CConfigurationException);
    ptree BadIndex = properties();
    BadIndex.put("InputPositionIndex", "300");
    EXPECT_THROW(Other.setProperties(BadIndex), boost::property_tree::ptree_bad_data);
}

TEST_F(MotorizedValve, PositionFromTheReferencedDrive)
{
    struct Case {
        double Drive;
        int Position;
    };
    // With the drive unreferenced, every case is uninitialized. Once referenced, 0.2502 and 0.7495
    // lie close enough to 0.25 and 0.75 to match, while 0.26 matches no position and gives -1.
    for (const Case& c : {Case{0.2502, 1}, Case{0.26, -1}, Case{0.0, 0}, Case{0.7495, 3}}) {
        CMotorizedValve Probe("Probe");
        Probe.setProperties(properties());
        Drive.Position = c.Drive;
        Drive.setReferenced(false);
        EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Probe.actualValvePosition()) << c.Drive;
        Drive.setReferenced(true);
        EXPECT_EQ(c.Position, Probe.actualValvePosition()) << c.Drive;
    }
}

TEST_F(MotorizedValve, SwitchMovesTheDriveWithoutWaiting)
{
    // After connecting, moves use the drive's maximum velocity, since no SwitchingVelocity is
    // configured.
    Valve.connectToDevice();
    const double Velocity = Drive.maxVelocity();
    // The move is expected exactly once. switchToPosition does not wait for the drive and reports
    // the target at once, and the repeated switch to 2 does not move again.
    EXPECT_CALL(Drive, moveToPos(DoubleEq(0.5), DoubleEq(Velocity)));
    Valve.switchToPosition(2);
    EXPECT_EQ(2, Valve.actualValvePosition());
    Valve.switchToPosition(2);

    EXPECT_THROW(Valve.switchToPosition(4), COutOfRangeException);
    EXPECT_TRUE(Drive.Lock.balanced());
}

TEST_F(MotorizedValve, ConnectTakesTheSwitchingVelocityAndTheProfile)
{
    Valve.connectToDevice();
    // Connecting also sets the acceleration and deceleration to the drive's maximum.
    EXPECT_DOUBLE_EQ(Drive.maxAcceleration(), Drive.acceleration());
    EXPECT_DOUBLE_EQ(Drive.maxAcceleration(), Drive.deceleration());

    CMotorizedValve Configured("MV3");
    ptree Properties = properties();
    Properties.put("SwitchingVelocity", "42.5");
    Configured.setProperties(Properties);
    Configured.connectToDevice();
    // A configured SwitchingVelocity of 42.5 replaces the maximum velocity in the move.
    EXPECT_CALL(Drive, moveToPos(DoubleEq(0.25), DoubleEq(42.5)));
    Configured.switchToPosition(1);
}

TEST_F(MotorizedValve, HomingThenSwitchToTheInitialPosition)
{
    useSteppedClock();
    Valve.connectToDevice();
    std::atomic<int64_t> MovedAt{-1};
    EXPECT_CALL(Drive.Homing, findHome()).Times(1);
    // Homing counts as attained once the clock's last reading reaches 1200 ms. The move must come
    // at that reading or the next, which bounds it to 1200 to 1300 ms.
    ON_CALL(Drive.Homing, isHomingAttained()).WillByDefault(Invoke([&] { return Clock.last() >= milliseconds(1200); }));
    EXPECT_CALL(Drive, moveToPos(DoubleEq(0.5), _)).WillOnce(Invoke([&](double, double) {
        MovedAt = Clock.last().count();
    }));
    Valve.initializeHardware(2, IValve::INIT_VALVE_SWITCH_TO_INITIAL);
    ASSERT_TRUE(VxlTest::waitUntil([&] { return MovedAt >= 0; }));
    EXPECT_GE(MovedAt.load(), 1200);
    EXPECT_LE(MovedAt.load(), 1300);
    EXPECT_EQ(2, Valve.actualValvePosition());
}

TEST_F(MotorizedValve, HomingThatNeverEndsGivesUp)
{
    useSteppedClock();
    // With a default homing method set, findHome is called with that method rather than with no
    // arguments.
    Drive.Homing.setDefaultHomingMethod(35);
    EXPECT_CALL(Drive.Homing, findHome(35)).Times(1);
    EXPECT_CALL(Drive.Homing, findHome()).Times(0);
    ON_CALL(Drive.Homing, isHomingAttained()).WillByDefault(Return(false));
    EXPECT_CALL(Drive, moveToPos(_, _)).Times(0);
    Valve.initializeHardware(2, IValve::INIT_VALVE_SWITCH_TO_INITIAL);
    // The watch gives up at 5000 ms of clock time. After the join there is no reading past that
    // time, no move was made and the position stays uninitialized.
    ASSERT_TRUE(VxlTest::waitUntil([&] { return Clock.last() >= milliseconds(5000); }));
    Valve.disconnectFromDevice(); // joins the watch
    EXPECT_EQ(milliseconds(5000), Clock.last());
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Valve.actualValvePosition());
}

TEST_F(MotorizedValve, RestoreSetsTheCounterWithoutMoving)
{
    EXPECT_CALL(Drive, moveToPos(_, _)).Times(0);
    // Restoring to position 1 sets the counter to 512 and does not move the drive.
    EXPECT_CALL(Drive, restorePositionCounter(512));
    Valve.initializeHardware(1, IValve::INIT_VALVE_RESTORE_INITIAL);
    EXPECT_EQ(1, Valve.actualValvePosition());

    EXPECT_CALL(Drive, restorePositionCounter(_)).Times(0);
    // Index 9 throws std::out_of_range before any counter write, and the previous position 1
    // stays.
    EXPECT_THROW(Valve.initializeHardware(9, IValve::INIT_VALVE_RESTORE_INITIAL), std::out_of_range);
    EXPECT_EQ(1, Valve.actualValvePosition());

    CMotorizedValve Far("MV4");
    ptree Properties = properties();
    // A fifth position at 1e7 is accepted in configuration, but restoring to it throws
    // COutOfRangeException, and the lock is still released.
    Properties.add("Positions.Position", "1e7");
    Far.setProperties(Properties);
    EXPECT_THROW(Far.initializeHardware(4, IValve::INIT_VALVE_RESTORE_INITIAL), COutOfRangeException);
    EXPECT_TRUE(Drive.Lock.balanced());
}

TEST_F(MotorizedValve, UnsupportedMethod)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        // Method 2 is rejected with std::invalid_argument, and the same text is logged at error
        // level.
        Valve.initializeHardware(0, 2);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ("Valve initialization method 2 not supported.", e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: Valve initialization method 2 not supported."));
}

TEST_F(MotorizedValve, DestroyingTheValveStopsItsWatch)
{
    ON_CALL(Drive.Homing, isHomingAttained()).WillByDefault(Return(false));
    auto Watched = std::make_unique<CMotorizedValve>("MV5");
    Watched->setProperties(properties());
    // A watch left to itself would poll and give up only after two minutes.
    stHomingWatchTiming Timing;
    Timing.PollPeriod = std::chrono::minutes(2);
    Timing.GiveUpAfter = std::chrono::minutes(2);
    Watched->setHomingWatchTiming(Timing);
    Watched->initializeHardware(0, IValve::INIT_VALVE_SWITCH_TO_INITIAL);
    // The valve is reset on another thread, so a destructor that waits out the two-minute poll
    // fails the 30 s check.
    auto Destroyed = std::async(std::launch::async, [&Watched] { Watched.reset(); });
    EXPECT_EQ(std::future_status::ready, Destroyed.wait_for(std::chrono::seconds(30)));
}

TEST_F(MotorizedValve, DriveErrorOnTheWatchIsLogged)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    useSteppedClock();
    ON_CALL(Drive.Homing, isHomingAttained()).WillByDefault(Return(true));
    // A drive fault in the move after homing is logged on the device logger and not thrown from
    // initializeHardware. The position stays uninitialized and the lock is released.
    EXPECT_CALL(Drive, moveToPos(_, _)).WillOnce(Throw(CDeviceAccessException(std::string("drive fault"))));
    Valve.initializeHardware(1, IValve::INIT_VALVE_SWITCH_TO_INITIAL);
    EXPECT_TRUE(VxlTest::waitUntil([&] { return Log.containsFragment("VxlDeviceLogger", "drive fault"); }));
    Valve.disconnectFromDevice();
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Valve.actualValvePosition());
    EXPECT_TRUE(Drive.Lock.balanced());
}

TEST_F(MotorizedValve, DeviceSideIsTheDrive)
{
    // Error code 7 and the message text come from the mock drive. A valve with no drive throws on
    // getBus.
    EXPECT_EQ(7u, Valve.readLastDevErr());
    EXPECT_EQ("axis error 4", Valve.getDevErrMsg(4));
    EXPECT_EQ(nullptr, Valve.getObjectDictionaryInterface());
    EXPECT_EQ(Drive.getBus(), Valve.getBus());

    CMotorizedValveFactory Factory;
    EXPECT_EQ("Vxl::CMotorizedValve", Factory.getTypeName());
    CMotorizedValve Bare("MV6");
    EXPECT_THROW(Bare.getBus(), CNullPointerException);
}

} // namespace
