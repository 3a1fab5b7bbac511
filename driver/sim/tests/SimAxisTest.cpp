/*
 * Tests the simulated axis against a test clock that drives its motion. Position, distance,
 * velocity and limit moves advance the 32-bit device counter linearly, and invalid input throws
 * COutOfRangeException while leaving a running move alone. Each check method refuses the same
 * values, with the same text, as its move. Further tests cover counter wrap-around, fault handling
 * with one emergency event, the bus check, configuration errors, and the I/O objects each axis
 * registers under its name plus a suffix. SimAxisTest connects the bus in SetUp; SimAxisIoTest
 * leaves creation and connection to each test.
 */
#include "SimTestSupport.h"

#include <driver/sim/Axis/SimAxis.h>
#include <driver/sim/Axis/SimAxisIo.h>

#include <device/EmergencyEvent.h>
#include <device/axis/IHomingInterface.h>

#include <common/Exceptions.h>
#include <kelvo/TestClock.h>
#include <testsupport/LogCapture.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

// 1 mm = 1000 counts; 1 mm/s = 60 device velocity units.
const char* const AXIS_UNITS = "<RevolutionsPerMeter>1000</RevolutionsPerMeter>"
                               "<PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution>"
                               "<VelocityUnitsPerRPM>1</VelocityUnitsPerRPM>";

class SimAxisTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_Axis = create<CSimAxis>(m_Factory, deviceTree("X", AXIS_UNITS));
        bus().connect();
    }
    void TearDown() override
    {
        m_Axis.reset();
        SimFixture::TearDown();
    }

    // Motion progresses only as far as the clock has been advanced here, so each call stands for
    // travel time.
    void elapse(uint64_t Msecs) { m_Clock.advance(Msecs); }
    // Raw 32-bit device counter; with the units above, 1 mm of travel is 1000 counts.
    int32_t counter() { return m_Axis->readDevicePositionCounter(); }

    Kelvo::CTestClock m_Clock;
    CSimAxisFactory m_Factory;
    std::unique_ptr<CSimAxis> m_Axis;
};

TEST_F(SimAxisTest, PositionMoveRunsLinearlyAndEndsExactlyAtItsTarget)
{
    m_Axis->moveToPos(1.0, 1.0);
    elapse(500);
    // At 1 mm/s, 500 ms cover 0.5 mm, so the counter is exactly halfway with no ramp.
    EXPECT_EQ(500, counter());
    EXPECT_FALSE(m_Axis->isTargetPosReached());
    EXPECT_DOUBLE_EQ(1.0, m_Axis->actualVelocity());
    elapse(500);
    EXPECT_EQ(1000, counter());
    EXPECT_FALSE(m_Axis->isStopped()) << "reached only once more than the travel time has passed";
    elapse(1);
    // 1001 ms now exceed the 1000 ms travel time, so the move is reached and the velocity drops to
    // 0.
    EXPECT_TRUE(m_Axis->isTargetPosReached());
    EXPECT_EQ(0.0, m_Axis->actualVelocity());
    elapse(5000);
    // Later time does not carry the counter past the target.
    EXPECT_EQ(1000, counter());
    EXPECT_DOUBLE_EQ(1.0, m_Axis->actualPosition());
}

TEST_F(SimAxisTest, DownwardMoveCountsDownAndStopsAtTheTarget)
{
    m_Axis->moveToPos(1.0, 1.0);
    elapse(1500);
    m_Axis->moveToPos(0.0, 1.0);
    elapse(250);
    // The return starts from 1000 and moves 250 counts down in 250 ms.
    EXPECT_EQ(750, counter());
    EXPECT_LT(m_Axis->actualVelocity(), 0.0);
    elapse(1000);
    // 1250 ms after the return started, past its 1000 ms travel time, the counter sits exactly at
    // 0.
    EXPECT_EQ(0, counter());
    EXPECT_TRUE(m_Axis->isStopped());
    EXPECT_EQ(0.0, m_Axis->actualVelocity());
}

TEST_F(SimAxisTest, VelocityMoveRunsUntilStopped)
{
    m_Axis->moveWithVelocity(-1.0);
    elapse(2000);
    // -1 mm/s for 2000 ms gives -2000 counts; a velocity move has no target and runs on until
    // stopped.
    EXPECT_EQ(-2000, counter());
    EXPECT_FALSE(m_Axis->isStopped());
    EXPECT_DOUBLE_EQ(-1.0, m_Axis->actualVelocity());
    m_Axis->stopMove();
    elapse(1000);
    EXPECT_EQ(-2000, counter());
    EXPECT_TRUE(m_Axis->isStopped());

    m_Axis->moveWithVelocity(2.0);
    elapse(500);
    // The new move starts from -2000, where stopMove left it: 2 mm/s for 500 ms adds 1000 counts.
    EXPECT_EQ(-1000, counter());
    EXPECT_DOUBLE_EQ(2.0, m_Axis->actualVelocity());

    m_Axis->moveWithVelocity(0.0);
    elapse(1000);
    EXPECT_EQ(-1000, counter());
    // A velocity move at zero keeps the counter in place but does not count as stopped.
    EXPECT_FALSE(m_Axis->isStopped());
}

TEST_F(SimAxisTest, InvalidVelocityOrPositionChangesNothing)
{
    m_Axis->moveToPos(1.0, 1.0);
    // 300 ms into a 1000 ms move; each refused call below must leave it running.
    elapse(300);
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    EXPECT_THROW(m_Axis->moveToPos(0.5, -1.0), COutOfRangeException);
    EXPECT_THROW(m_Axis->moveToPos(0.5, NaN), COutOfRangeException);
    EXPECT_THROW(m_Axis->moveToPos(NaN, 1.0), COutOfRangeException);
    EXPECT_THROW(m_Axis->moveToPos(-Inf, 1.0), COutOfRangeException);
    EXPECT_THROW(m_Axis->moveDistance(Inf, 1.0), COutOfRangeException);
    EXPECT_THROW(m_Axis->moveDistance(0.1, Inf), COutOfRangeException);
    EXPECT_THROW(m_Axis->moveWithVelocity(NaN), COutOfRangeException);
    EXPECT_THROW(m_Axis->moveToLimit(-Inf), COutOfRangeException);
    elapse(200);
    EXPECT_EQ(500, counter()) << "the first move runs on unchanged";
    elapse(600);
    // 300 + 200 + 600 = 1100 ms exceed the 1000 ms travel time.
    EXPECT_TRUE(m_Axis->isTargetPosReached());
    EXPECT_EQ(1000, counter());
}

TEST_F(SimAxisTest, MoveToLimitGoesToTheLowerLimitForNegativeVelocity)
{
    m_Axis->restorePositionCounter(500);
    m_Axis->moveToLimit(-1.0);
    elapse(250);
    // From counter 500, moveToLimit(-1.0) heads for the lower limit 0 at 1 mm/s: 250 counts down
    // after 250 ms.
    EXPECT_EQ(250, counter());
    EXPECT_DOUBLE_EQ(-1.0, m_Axis->actualVelocity());
    elapse(300);
    EXPECT_EQ(0, counter());
    // 550 ms would reach -50, but the move ends at the minimum position 0.
    EXPECT_TRUE(m_Axis->isStopped());

    m_Axis->moveToLimit(1.0);
    elapse(1000);
    EXPECT_EQ(1000, counter());
    // The upper limit is far away, so after 1000 ms the move still runs.
    EXPECT_FALSE(m_Axis->isStopped());
}

TEST_F(SimAxisTest, MoveDistanceIsRelativeToTheCounter)
{
    m_Axis->restorePositionCounter(300);
    m_Axis->moveDistance(0.2, 1.0);
    elapse(1000);
    // 300 + 0.2 mm (200 counts) = 500; the travel time is 200 ms, so the axis has stopped.
    EXPECT_EQ(500, counter());
    EXPECT_TRUE(m_Axis->isStopped());
}

// The distance check refuses exactly the distances a relative move refuses
// for their value, with the same text, and moves nothing.
TEST_F(SimAxisTest, DistanceCheckRefusesWhatARelativeMoveRefuses)
{
    // Returns the text of a COutOfRangeException thrown by Call, or an empty string if Call
    // returns; other exceptions pass through.
    const auto refusal = [](const std::function<void()>& Call) -> std::string {
        try {
            Call();
        } catch (const COutOfRangeException& e) {
            return e.what();
        }
        return "";
    };
    const double Inf = std::numeric_limits<double>::infinity();
    // 1e306 m is finite, its device counts are not.
    for (double Distance : {0.2, -0.2, 1e306, -1e306, Inf, -Inf, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(Distance);
        // The 1.0 bound only splits the listed values: ±0.2 are accepted, ±1e306 overflow the
        // device counts, and infinities and NaN are not finite.
        const bool Refused = !std::isfinite(Distance) || std::fabs(Distance) > 1.0;
        const std::string Checked = refusal([&] { m_Axis->checkMoveDistanceValues(Distance, 1.0); });
        EXPECT_EQ(Refused, !Checked.empty()) << Checked;
        // No time elapses in the loop, so even an accepted move has not changed the counter.
        EXPECT_EQ(0, counter()) << "a check moves nothing";
        // The move gives the same outcome as its check: the same refusal text, or an empty string
        // for both.
        EXPECT_EQ(Checked, refusal([&] { m_Axis->moveDistance(Distance, 1.0); }));
        // Undoes an accepted move so the next value starts from counter 0.
        m_Axis->stopMove();
        m_Axis->restorePositionCounter(0);
    }
}

// The velocity and position checks of the moves refuse what the moves
// refuse for these values, with the same text, and move nothing.
TEST_F(SimAxisTest, VelocityAndPositionChecksRefuseWhatTheMovesRefuse)
{
    const auto refusal = [](const std::function<void()>& Call) -> std::string {
        try {
            Call();
        } catch (const COutOfRangeException& e) {
            return e.what();
        }
        return "";
    };
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* What;
        std::function<void()> Check;
        std::function<void()> Move;
    } Cases[] = {
        {"position move backwards", [&] { m_Axis->checkMoveToPosValues(0.2, -1.0); },
         [&] { m_Axis->moveToPos(0.2, -1.0); }},
        {"position beyond the device counts", [&] { m_Axis->checkMoveToPosValues(1e306, 1.0); },
         [&] { m_Axis->moveToPos(1e306, 1.0); }},
        {"distance move backwards", [&] { m_Axis->checkMoveDistanceValues(0.2, -1.0); },
         [&] { m_Axis->moveDistance(0.2, -1.0); }},
        {"run at no velocity", [&] { m_Axis->checkMoveWithVelocityValue(NaN); },
         [&] { m_Axis->moveWithVelocity(NaN); }},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.What);
        const std::string Checked = refusal(C.Check);
        // Every case here must be refused, so an empty text means the check let it through.
        EXPECT_FALSE(Checked.empty());
        EXPECT_EQ(Checked, refusal(C.Move));
        EXPECT_TRUE(m_Axis->isStopped());
        EXPECT_EQ(0, counter());
    }
    // Zero velocity passes the position check, and a negative velocity is allowed for a plain
    // velocity move.
    EXPECT_NO_THROW(m_Axis->checkMoveToPosValues(0.2, 0.0));
    EXPECT_NO_THROW(m_Axis->checkMoveWithVelocityValue(-1.0));
}

TEST_F(SimAxisTest, DeviceCounterTruncatesTowardZero)
{
    // 0.001 mm/s is one count per second.
    m_Axis->moveToPos(0.01, 0.001);
    elapse(2900);
    // 2.9 s at one count per second is 2.9 counts, which the counter shows as 2.
    EXPECT_EQ(2, counter());
    m_Axis->restorePositionCounter(0);
    m_Axis->moveToPos(-0.01, 0.001);
    elapse(2900);
    // Truncation toward zero gives -2, not -3.
    EXPECT_EQ(-2, counter());
}

TEST_F(SimAxisTest, DeviceCounterWrapsLikeHardwareAndTheExtendedCounterFollows)
{
    m_Axis->restorePositionCounter(2147483647);
    // readPositionCounter is the extended counter, which can go past the 32-bit range.
    EXPECT_EQ(2147483647, m_Axis->readPositionCounter());
    m_Axis->moveDistance(0.006, 1.0);
    elapse(1000);
    // 0.006 mm is 6 counts: 2147483647 + 6 = 2147483653, which the 32-bit counter shows as
    // 2147483653 - 4294967296 = -2147483643.
    EXPECT_EQ(-2147483643, counter());
    EXPECT_EQ(2147483653LL, m_Axis->readPositionCounter());
}

TEST_F(SimAxisTest, SettingTheWallClockBackDoesNotMoveTheAxis)
{
    m_Clock.setWallTime(10LL * 3600 * 1000);
    m_Axis->moveToPos(1.0, 1.0);
    elapse(400);
    m_Clock.setWallTime(9LL * 3600 * 1000);
    elapse(100);
    // Wall time goes back an hour, yet 400 + 100 ms of elapse give 500 counts, so the move follows
    // only the advanced time.
    EXPECT_EQ(500, counter());
}

TEST_F(SimAxisTest, FaultStopsInPlaceAndSignalsOneEmergency)
{
    m_Axis->enable();
    EXPECT_TRUE(m_Axis->isEnabled());
    m_Axis->moveToPos(1.0, 1.0);
    elapse(400);
    std::shared_ptr<CEvent> Drained;
    // Empties the queue so that only events raised by the fault are checked below.
    while (env()->readEventQueue(Drained)) {
    }

    m_Axis->setToFaultState();
    elapse(400);
    // The counter stays at 400, where the fault struck, though the 1000 ms move was unfinished.
    EXPECT_EQ(400, counter());
    EXPECT_TRUE(m_Axis->isStopped());
    EXPECT_TRUE(m_Axis->isInFaultState());
    EXPECT_EQ(1u, m_Axis->readLastDevErr());
    EXPECT_EQ("Simulated Drive Error", m_Axis->getDevErrMsg(7));

    std::shared_ptr<CEvent> Event;
    ASSERT_TRUE(env()->readEventQueue(Event));
    EXPECT_EQ(CEvent::DEVICE_EMERGENCY, Event->getType());
    EXPECT_EQ(1u, Event->getData1());
    EXPECT_EQ("Device emergency event emitted from X with emergency error code 0x1 (1d) - Simulated Drive Error",
              Event->toString());
    // The fault raises exactly one event.
    EXPECT_FALSE(env()->readEventQueue(Event));

    LogCapture Log({"SimLogger"});
    m_Axis->enable();
    // Enabling while faulted only logs a warning; the axis stays disabled and faulted.
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::WARN_LOG_LEVEL, "Cannot enable X, because it's in fault state"));
    m_Axis->disable();
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::WARN_LOG_LEVEL, "Axis X, in fault state."));
    EXPECT_TRUE(m_Axis->isInFaultState());
    m_Axis->clearFault();
    EXPECT_FALSE(m_Axis->isInFaultState());
    // Clearing the fault resets the last error to 0 but leaves the axis disabled until it is
    // enabled again.
    EXPECT_FALSE(m_Axis->isEnabled());
    EXPECT_EQ(0u, m_Axis->readLastDevErr());
    m_Axis->enable();
    EXPECT_TRUE(m_Axis->isEnabled());
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL, "X enable()"));
}

TEST_F(SimAxisTest, BusDownFailsAxisOperationsButMotionParameterIsKept)
{
    bus().disconnect();
    EXPECT_THROW(m_Axis->moveToPos(1.0, 1.0), CDeviceAccessException);
    EXPECT_THROW(m_Axis->enable(), CDeviceAccessException);
    EXPECT_THROW(m_Axis->readDevicePositionCounter(), CDeviceAccessException);
    EXPECT_THROW(m_Axis->connectToDevice(), CDeviceAccessException);
    // Both calls throw, yet velocity 2.0 and target 5.0 are kept and used after reconnecting.
    EXPECT_THROW(m_Axis->setMotionParameter(IAxisInterface::MotionVelocity, 2.0), CDeviceAccessException);
    EXPECT_THROW(m_Axis->setMotionParameter(IAxisInterface::MotionTargetPosition, 5.0), CDeviceAccessException);

    bus().connect();
    m_Axis->startMotion(IAxisInterface::ModeVelocity);
    elapse(500);
    // Velocity mode runs at the kept 2 mm/s: 500 ms give 1000 counts.
    EXPECT_EQ(1000, counter());
    m_Axis->startMotion(IAxisInterface::ModePosition);
    elapse(2000);
    // The position move covers 4000 counts to the kept target at 2 mm/s in 2000 ms and stops only
    // once that time is exceeded.
    EXPECT_EQ(5000, counter());
    EXPECT_FALSE(m_Axis->isStopped());
    elapse(1);
    EXPECT_TRUE(m_Axis->isStopped());
}

TEST_F(SimAxisTest, DeviceFacesOfTheAxis)
{
    EXPECT_EQ(static_cast<IDeviceInterface*>(m_Axis.get()), m_Axis->device());
    // Unlike the simple simulated devices, the axis offers no object dictionary interface.
    EXPECT_EQ(nullptr, m_Axis->getObjectDictionaryInterface());
    EXPECT_EQ(&bus(), m_Axis->simBus());
    EXPECT_DOUBLE_EQ(1000.0, m_Axis->revolutionsPerMeter());
    EXPECT_NE(nullptr, m_Axis->homingInterface());
    EXPECT_EQ(m_Axis.get(), IAxisInterface::NameServer.getObject("X"));
    EXPECT_DOUBLE_EQ(0.0, m_Axis->minPosition());
    // The maximum is the largest 32-bit counter value in SI units; the minimum is 0.
    EXPECT_DOUBLE_EQ(m_Axis->toSiPosition(2147483647.0), m_Axis->maxPosition());
}

TEST_F(SimAxisTest, MinimumAboveMaximumIsAConfigurationError)
{
    LogCapture Log({"ExceptionLogger", "CfgLogger"});
    try {
        m_Factory.createObject(deviceTree("Y", "<MinPosition>10</MinPosition><MaxPosition>5</MaxPosition>"));
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        // The factory puts the device name in front of the reason.
        EXPECT_STREQ("Y caused exception: MinPosition > MaxPosition", e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: Y caused exception: MinPosition > MaxPosition"));
    // The failed device is neither announced nor left registered under its own name or its I/O
    // names.
    EXPECT_FALSE(Log.containsFragment("CfgLogger", "Device Y added"));
    EXPECT_FALSE(IAxisInterface::NameServer.isNameRegistered("Y"));
    EXPECT_FALSE(IDigitalInInterface::NameServer.isNameRegistered("YDigitalIn"));
}

TEST_F(SimAxisTest, MotionProfileIsStoredAndTraced)
{
    LogCapture Log({"SimLogger"});
    m_Axis->setMotionProfile(2.0, 3.0);
    EXPECT_TRUE(Log.containsFragment("SimLogger", "X::setMotionProfile(fAcceleration: 2 fDeceleration: 3)"));
    m_Axis->setMotionParameter(IAxisInterface::MotionAcceleration, 4.0);
    // Setting only the acceleration leaves the profile's deceleration in place.
    EXPECT_NEAR(4.0, m_Axis->acceleration(), 0.01);
    EXPECT_NEAR(3.0, m_Axis->deceleration(), 0.01);
}

// No SetUp: each test builds its own axis, and the bus stays disconnected until a test connects
// it.
class SimAxisIoTest : public SimFixture {
protected:
    CSimAxisFactory m_Factory;
};

TEST_F(SimAxisIoTest, AxisOwnsNamedInputsAndOutputs)
{
    auto Axis = create<CSimAxis>(m_Factory, deviceTree("X", "<DigitalInStates>0x3</DigitalInStates>"
                                                             "<AnalogInValues><Channel2>1.5</Channel2></AnalogInValues>"));
    // Each I/O object is registered as the axis name with a suffix and reports the axis as its
    // device.
    EXPECT_EQ(Axis->digitalIn(), IDigitalInInterface::NameServer.getObject("XDigitalIn"));
    EXPECT_EQ(Axis->digitalOut(), IDigitalOutInterface::NameServer.getObject("XDigitalOut"));
    EXPECT_EQ(Axis->analogIn(), IAnalogInInterface::NameServer.getObject("XAnalogIn"));
    IAnalogOutInterface* AnalogOut = IAnalogOutInterface::NameServer.getObject("XAnalogOut");
    ASSERT_NE(nullptr, AnalogOut);
    EXPECT_EQ(static_cast<IDeviceInterface*>(Axis.get()), AnalogOut->device());
    EXPECT_EQ(static_cast<IDeviceInterface*>(Axis.get()), Axis->digitalIn()->device());

    try {
        Axis->digitalIn()->isOn(0);
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_STREQ("Data link layer error - bus SimulatedBus not connected", e.what());
    }
    bus().connect();
    Axis->connectToDevice();
    // DigitalInStates 0x3 sets bits 0 and 1, so inputs 0 and 1 are on and 2 is off.
    EXPECT_TRUE(Axis->digitalIn()->isOn(0));
    EXPECT_TRUE(Axis->digitalIn()->isOn(1));
    EXPECT_FALSE(Axis->digitalIn()->isOn(2));
    const double Reading = Axis->analogIn()->readInput(2);
    // The reading is not compared exactly; it must lie in this range around the configured 1.5,
    // with 1e-9 slack.
    EXPECT_GE(Reading, -3.5 - 1e-9);
    EXPECT_LE(Reading, 6.4 + 1e-9);
    Axis->digitalOut()->writeOutput(4, true);
    // Output 4 is bit 4 of the output word, 0x10.
    EXPECT_EQ(0x10u, Axis->digitalOut()->readOutputs());
    AnalogOut->writeOutput(1, 2.5);
    EXPECT_EQ(2.5, AnalogOut->readOutput(1));

    Axis.reset();
    // Destroying the axis frees the names of its I/O objects too.
    EXPECT_FALSE(IDigitalInInterface::NameServer.isNameRegistered("XDigitalIn"));
    EXPECT_FALSE(IAnalogOutInterface::NameServer.isNameRegistered("XAnalogOut"));
}

TEST_F(SimAxisIoTest, TakenIoNameFailsTheAxisAndFreesEveryName)
{
    CSimDigitalOutDevice Squatter("XDigitalOut");
    // The clash on XDigitalOut fails the whole axis, and the names it had already taken are
    // released.
    EXPECT_THROW(CSimAxis("X"), CConfigurationException);
    EXPECT_FALSE(IAxisInterface::NameServer.isNameRegistered("X"));
    EXPECT_FALSE(IDigitalInInterface::NameServer.isNameRegistered("XDigitalIn"));
    EXPECT_FALSE(IAnalogInInterface::NameServer.isNameRegistered("XAnalogIn"));
    // The earlier owner keeps the contested name, and an axis with other names registers normally.
    EXPECT_EQ(&Squatter, IDigitalOutInterface::NameServer.getObject("XDigitalOut"));
    CSimAxis Later("X2");
    EXPECT_TRUE(IAxisInterface::NameServer.isNameRegistered("X2"));
}

TEST_F(SimAxisIoTest, AxisAnalogInputTicksStopWithTheAxis)
{
    auto Axis = create<CSimAxis>(m_Factory, deviceTree("X"));
    ChannelRecorder Recorder;
    Axis->analogIn()->setChannelEventListener(0, Recorder.listener(0));
    bus().connect();
    Axis->analogIn()->readInput(0);
    m_Timers.advance(200);
    EXPECT_EQ(std::vector<int>{0}, Recorder.channels());
    Axis.reset();
    m_Timers.advance(1000);
    // After the axis is gone, 1000 more ms bring no further calls, so its timers end with it.
    EXPECT_EQ(std::vector<int>{0}, Recorder.channels());
}

} // namespace VxlSimTest
