/*
 * Tests the homing of the stepper axis against the fake powerSTEP01 chip: each test scripts chip
 * registers and queued status words, calls findHome, waits until the state machine reaches ERROR
 * or FINISHED_HOMING, then checks the opcodes, decoded commands, registers, events and fault state
 * the run left. In most tests the homing thread's pauses advance the test clock instead of
 * waiting, so time limits pass fast; one test installs a pause that also sleeps a real
 * millisecond, and the real-time fixture installs none. connectAxis clears chip, trace and events
 * first, so only traffic of the run is seen.
 */
#include "StepperAxisFixture.h"

#include <common/Exceptions.h>

#include <kelvo/TestClock.h>

#include <testsupport/LogCapture.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;
using Vxl::ST_Axis::tHomingState;
using VxlLocalTest::STATUS_BUSY;
using VxlLocalTest::STATUS_IDLE;
using VxlLocalTest::STATUS_STEP_LOSS;
using VxlLocalTest::axisXml;

namespace {

// Polls Condition about once per real millisecond; Condition is checked before the deadline, so
// one that turns true just in time still counts, and false means Limit ran out, for ASSERT_TRUE to
// report.
bool waitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Limit = std::chrono::seconds(10))
{
    const auto End = std::chrono::steady_clock::now() + Limit;
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > End) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Keeps the switch speed, STALL_TH=3 and ACC=100 of the default homing attributes but drops its
// Direction, so Attributes must give Direction where a test needs one.
std::string homingXml(const std::string& Attributes)
{
    return axisXml("", "SwitchSpeed_steps_per_second=\"150\" STALL_TH=\"3\" ACC=\"100\" " + Attributes);
}

// The homing thread pauses on the test clock: each pause moves it on.
class StepperHoming : public VxlLocalTest::StepperAxis {
protected:
    // The sleep function must be set after connectAxis, as the homing interface only exists then,
    // and before findHome, which starts the thread that calls it.
    void connectHoming(const std::string& Attributes)
    {
        connectAxis(homingXml(Attributes));
        homing = axis->stHomingInterface();
        homing->stateMachine().setSleepFunction([this](unsigned Ms) {
            // A test that looks at the run while it lasts holds it at its
            // first pause until it has looked.
            while (holdRun.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            Kelvo::CTestClock::advanceInstalled(Ms);
            std::this_thread::yield();
        });
    }
    // Only ERROR and FINISHED_HOMING count as an end; true means the thread has reached one, false
    // the ten-second real limit of waitFor.
    bool waitForEnd()
    {
        return waitFor([this] {
            const tHomingState State = homing->state();
            return State == Vxl::ST_Axis::HOMING_STATE_ERROR || State == Vxl::ST_Axis::HOMING_STATE_FINISHED_HOMING;
        });
    }

    Kelvo::CTestClock clock;
    Vxl::CHomingInterfaceSTMicroStepping* homing = nullptr;
    // Atomic because the homing thread reads it in its pause while the test thread sets and clears
    // it.
    std::atomic<bool> holdRun{false};
};

// Method 35 finishes inside findHome, so state and counter are checked right after the call
// without waiting: register 1 goes from 12345 to 0 with a single write (opcode 0x01), no motion
// command is sent and event 6 is raised once.
TEST_F(StepperHoming, CurrentPositionRunsOnTheCallersThread)
{
    connectHoming("Direction=\"1\" HomingMethod=\"35\"");
    chip->setRegister(1, 12345);
    homing->findHome();
    EXPECT_EQ(Vxl::ST_Axis::HOMING_STATE_FINISHED_HOMING, homing->state());
    EXPECT_TRUE(homing->isHomingAttained());
    EXPECT_FALSE(homing->isHoming());
    EXPECT_EQ(0u, chip->reg(1));
    EXPECT_EQ(std::vector<int>{6}, events.events());
    EXPECT_TRUE(chip->commands().empty());
    EXPECT_EQ((Bytes{0x01}), opcodes());
}

TEST_F(StepperHoming, StallRunsWriteRestoreAndMoveBackByTheOffset)
{
    struct Case {
        const char* Attributes;
        uint32_t ChipStallThreshold;
        uint32_t ChipAcceleration;
        Bytes Opcodes;
        Strings Commands;
    };
    // Opcodes read per commandLength: 0x34, 0x25 and 0x27 read registers 0x14, 0x05 and 0x07;
    // 0x14, 0x05 and 0x01 write them; 0xD0 reads the status; 0x3B polls register 27; 0x50/0x51 RUN
    // and 0x40/0x41 MOVE carry the direction in bit 0, MOVE opposite to RUN; 0xB8 is HARD_STOP. In
    // the third case the chip already holds the configured 3 and 100, so neither write nor restore
    // appears, and without an offset there is no MOVE.
    const std::vector<Case> Cases = {
        {"Direction=\"1\" HomingOffset_steps=\"200\"", 2, 50,
         {0x34, 0x14, 0x25, 0x05, 0x27, 0xD0, 0x51, 0x3B, 0x3B, 0x3B, 0xB8, 0x3B, 0x40, 0x3B, 0x01, 0x14, 0x05},
         {"RUN 1 10066", "HARD_STOP", "MOVE 0 200"}},
        {"Direction=\"0\" HomingOffset_steps=\"200\"", 2, 50,
         {0x34, 0x14, 0x25, 0x05, 0x27, 0xD0, 0x50, 0x3B, 0x3B, 0x3B, 0xB8, 0x3B, 0x41, 0x3B, 0x01, 0x14, 0x05},
         {"RUN 0 10066", "HARD_STOP", "MOVE 1 200"}},
        {"Direction=\"1\"", 3, 100,
         {0x34, 0x25, 0x27, 0xD0, 0x51, 0x3B, 0x3B, 0x3B, 0xB8, 0x3B, 0x3B, 0x01},
         {"RUN 1 10066", "HARD_STOP"}},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Attributes);
        // Each case gets a fresh axis; connectAxis then clears the previous case's traffic and
        // events.
        axis.reset();
        connectHoming(C.Attributes);
        chip->setRegister(0x14, C.ChipStallThreshold);
        chip->setRegister(0x05, C.ChipAcceleration);
        chip->setRegister(0x07, 0x41);  // about 990 steps/s
        chip->setRegister(0x01, 777);
        // Cleared status, then two polls without and one with step loss.
        for (const uint16_t Word : {STATUS_BUSY, STATUS_BUSY, STATUS_BUSY, STATUS_STEP_LOSS}) {
            chip->queueStatus(Word);
        }
        // While holdRun is set the thread waits at its first pause, so isHoming is seen true
        // before the run can end; it must be cleared before waiting or the run never finishes.
        holdRun = true;
        homing->findHome();
        EXPECT_TRUE(homing->isHoming());
        holdRun = false;
        ASSERT_TRUE(waitForEnd());
        axis->disconnectFromDevice();  // joins the finished thread

        EXPECT_EQ(Vxl::ST_Axis::HOMING_STATE_FINISHED_HOMING, homing->state());
        EXPECT_EQ(C.Opcodes, opcodes());
        EXPECT_EQ(C.Commands, chip->commands());
        EXPECT_EQ(C.ChipStallThreshold, chip->reg(0x14));
        EXPECT_EQ(C.ChipAcceleration, chip->reg(0x05));
        EXPECT_EQ(0x41u, chip->reg(0x07));
        // The counter is zeroed after the offset move, whatever the 777 before.
        EXPECT_EQ(0u, chip->reg(0x01));
        EXPECT_EQ(std::vector<int>{6}, events.events());
        EXPECT_FALSE(axis->isInFaultState());
    }
}

// Register 0x07 holds 5, below the switch speed of 150, so unlike the stall test it is also
// written for the run (to 9) and restored.
TEST_F(StepperHoming, HomingParametersAreWrittenOnlyWhileTheRunLasts)
{
    connectHoming("Direction=\"1\" HomingOffset_steps=\"200\"");
    chip->setRegister(0x14, 2);
    chip->setRegister(0x05, 50);
    chip->setRegister(0x07, 5);  // below the switch speed
    // Only the cleared status and one poll: the first poll after RUN already reports step loss.
    for (const uint16_t Word : {STATUS_BUSY, STATUS_STEP_LOSS}) {
        chip->queueStatus(Word);
    }
    homing->findHome();
    ASSERT_TRUE(waitForEnd());
    axis->disconnectFromDevice();
    EXPECT_EQ(Vxl::ST_Axis::HOMING_STATE_FINISHED_HOMING, homing->state());
    // The homing values were in the chip during the search...
    EXPECT_EQ((Bytes{0x14, 0x03}), command(0x14));
    // Two value bytes, most significant first: 0x0064 is the ACC of 100; command returns the first
    // write of the opcode, so the later restore write is not seen here.
    EXPECT_EQ((Bytes{0x05, 0x00, 0x64}), command(0x05));
    EXPECT_EQ((Bytes{0x07, 0x00, 0x09}), command(0x07));
    // ...and the chip's own values are back.
    EXPECT_EQ(2u, chip->reg(0x14));
    EXPECT_EQ(50u, chip->reg(0x05));
    EXPECT_EQ(5u, chip->reg(0x07));
}

// Method -3 makes no stall search: a single MOVE of the fixed 500 steps in Direction 1, then the
// counter goes from 9 to 0.
TEST_F(StepperHoming, FixedDistanceMovesAndSetsTheCounter)
{
    connectHoming("Direction=\"1\" HomingMethod=\"-3\" FixedHomingDistance_steps=\"500\"");
    chip->setRegister(0x14, 3);
    chip->setRegister(0x05, 100);
    chip->setRegister(0x07, 0x41);
    chip->setRegister(0x01, 9);
    chip->queueStatus(STATUS_BUSY);  // cleared status
    chip->queueStatus(STATUS_BUSY);  // still moving
    homing->findHome();
    ASSERT_TRUE(waitForEnd());
    axis->disconnectFromDevice();
    EXPECT_EQ(Vxl::ST_Axis::HOMING_STATE_FINISHED_HOMING, homing->state());
    EXPECT_EQ((Strings{"MOVE 1 500"}), chip->commands());
    EXPECT_EQ(0u, chip->reg(0x01));
    EXPECT_EQ(std::vector<int>{6}, events.events());
}

TEST_F(StepperHoming, ARunWithoutStallTimesOut)
{
    connectHoming("Direction=\"1\" MaximumDuration_s=\"1\"");
    // A status that stays busy without step loss, so the search only ends by its time limit.
    chip->setRegister(27, STATUS_BUSY);
    const uint64_t Start = Kelvo::Clock::monotonicMs();
    VxlTest::LogCapture Log({"DiagLogger"});
    homing->findHome();
    // A second start while the run is active does nothing.
    homing->findHome();
    ASSERT_TRUE(waitForEnd());
    axis->disconnectFromDevice();
    const uint64_t Elapsed = Kelvo::Clock::monotonicMs() - Start;

    EXPECT_EQ(Vxl::ST_Axis::HOMING_STATE_ERROR, homing->state());
    EXPECT_GE(Elapsed, 2000u);
    EXPECT_LE(Elapsed, 2300u);
    const Strings Commands = chip->commands();
    ASSERT_FALSE(Commands.empty());
    // Exactly one RUN shows the second findHome sent nothing; the run ends with HARD_STOP, fault
    // state and no event.
    EXPECT_EQ(1, std::count(Commands.begin(), Commands.end(), "RUN 1 10066"));
    EXPECT_EQ("HARD_STOP", Commands.back());
    EXPECT_TRUE(events.events().empty());
    EXPECT_TRUE(axis->isInFaultState());
    EXPECT_FALSE(homing->isHomingAttained());

    // After a failed run a new one starts.
    chip->setRegister(27, STATUS_IDLE);
    // The queued words serve the cleared status and the first poll, which reports the stall, so
    // the new run finishes and the fault state is gone.
    chip->queueStatus(STATUS_BUSY);
    chip->queueStatus(STATUS_STEP_LOSS);
    homing->findHome();
    ASSERT_TRUE(waitForEnd());
    EXPECT_EQ(Vxl::ST_Axis::HOMING_STATE_FINISHED_HOMING, homing->state());
    EXPECT_FALSE(axis->isInFaultState());
}

TEST_F(StepperHoming, PositionRestoreIsRefusedWhileARunIsActive)
{
    connectHoming("Direction=\"1\" MaximumDuration_s=\"60000\"");
    // This pause ignores holdRun and also waits a real millisecond, so with a 60000 s limit the
    // run stays active through the calls below until disconnect.
    homing->stateMachine().setSleepFunction([](unsigned Ms) {
        Kelvo::CTestClock::advanceInstalled(Ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    // The motor stands (idle status) but never reports a stall.
    homing->findHome();
    ASSERT_TRUE(homing->isHoming());
    try {
        axis->restorePositionCounter(5);
        FAIL() << "no exception";
    } catch (const Vxl::CDeviceAccessException& Error) {
        // The refusal carries error code 517 and leaves the homing method at -1.
        EXPECT_EQ(517, Error.getErrorCode());
    }
    EXPECT_EQ(-1, homing->homingMethod());
    axis->disconnectFromDevice();
    // Disconnecting ends the active run in ERROR with a HARD_STOP and no event.
    EXPECT_EQ(Vxl::ST_Axis::HOMING_STATE_ERROR, homing->state());
    EXPECT_EQ("HARD_STOP", chip->commands().back());
    EXPECT_TRUE(events.events().empty());
}

TEST_F(StepperHoming, ChipFailuresEndTheRunWithTheErrorLine)
{
    connectHoming("Direction=\"1\"");
    chip->setRegister(0x14, 2);
    VxlTest::LogCapture Log({"DiagLogger"});
    // The STALL_TH write fails: nothing was changed, nothing is restored.
    chip->failByte(3, EIO);
    homing->findHome();
    ASSERT_TRUE(waitForEnd());
    axis->disconnectFromDevice();
    EXPECT_EQ(Vxl::ST_Axis::HOMING_STATE_ERROR, homing->state());
    // EIO, 5 on Linux, appears negated in the diagnostic line; the run ends in ERROR, register
    // 0x14 keeps its 2 and no event is raised.
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Error code  -5 0x0005 - "));
    EXPECT_EQ(2u, chip->reg(0x14));
    EXPECT_TRUE(events.events().empty());
}

TEST_F(StepperHoming, ConfigurationAndUnsupportedOperations)
{
    registerBus();
    for (const std::string Bad : {"Direction=\"2\"", "Direction=\"1\" SwitchSpeed_steps_per_second=\"-1\""}) {
        SCOPED_TRACE(Bad);
        // Only the direction case gets the valid switch speed added; the other brings its own
        // switch speed so the attribute is not given twice.
        const std::string Xml = axisXml("", "STALL_TH=\"3\" ACC=\"100\" " +
                                                (Bad.find("Switch") == std::string::npos
                                                     ? "SwitchSpeed_steps_per_second=\"150\" " + Bad
                                                     : Bad));
        EXPECT_THROW(createAxis(Xml), Vxl::CConfigurationException);
    }
    // STALL_TH has no default: leaving it out makes the property read fail with ptree_bad_path
    // rather than a configuration exception.
    EXPECT_THROW(createAxis(axisXml("", "SwitchSpeed_steps_per_second=\"150\" ACC=\"100\" Direction=\"1\"")),
                 boost::property_tree::ptree_bad_path);

    createAxis(homingXml("Direction=\"0\" MaximumDuration_s=\"x\""));
    Vxl::CHomingInterfaceSTMicroStepping* Homing = axis->stHomingInterface();
    EXPECT_EQ(-1, Homing->homingMethod());
    // A MaximumDuration_s that is not a number is not rejected; the configured duration is 20 s,
    // while an unconfigured machine has 30.
    EXPECT_EQ(20, Homing->stateMachine().MaximumHomingDuration_s);
    EXPECT_EQ(0, Homing->stateMachine().HomingDirection);
    EXPECT_EQ(Homing, axis->homingInterface());

    VxlTest::LogCapture Log({"ExceptionLogger"});
    auto expectRuntimeError = [](const std::function<void()>& Call, const std::string& Text) {
        try {
            Call();
            FAIL() << "no exception";
        } catch (const std::runtime_error& Error) {
            EXPECT_EQ(Text, Error.what());
        }
    };
    expectRuntimeError([&] { Homing->getHomingSwitchSpeed(); },
                       "CHomingInterfaceSTMicroStepping does not support getting homing swicht speed.");
    expectRuntimeError([&] { Homing->setHomingSwitchSpeed(1); },
                       "CHomingInterfaceSTMicroStepping does not support setting homing switch speed.");
    expectRuntimeError([&] { Homing->setHomingIndexSpeed(1); },
                       "CHomingInterfaceSTMicroStepping does not support setting homing index speed.");
    expectRuntimeError([&] { Homing->findHome(35); },
                       "CHomingInterfaceSTMicroStepping does not support choosig homing method.");
    expectRuntimeError([&] { Homing->setHomingMethod(-3); },
                       "CHomingInterfaceSTMicroStepping does not support homing method -3");
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::runtime_error thrown: CHomingInterfaceSTMicroStepping does not support "
                             "homing method -3"));
    // The rejected method -3 changed neither method nor direction.
    EXPECT_EQ(-1, Homing->homingMethod());
    EXPECT_EQ(0, Homing->stateMachine().HomingDirection);
    // -1 sets direction 1 and -2 direction 0; 35 is accepted and the direction stays 0.
    Homing->setHomingMethod(-1);
    EXPECT_EQ(1, Homing->stateMachine().HomingDirection);
    Homing->setHomingMethod(-2);
    EXPECT_EQ(0, Homing->stateMachine().HomingDirection);
    Homing->setHomingMethod(35);
    EXPECT_EQ(0, Homing->stateMachine().HomingDirection);

    // One device unit per revolution and a millimetre per revolution.
    Homing->setHomingOffset(siPosition(-1.7));
    // -1.7 is truncated toward zero to -1, which the unsigned 32-bit field holds as 0xFFFFFFFF;
    // 250.9 likewise becomes 250 and reads back as 250 device units.
    EXPECT_EQ(0xFFFFFFFFu, Homing->stateMachine().HomingOffset_steps);
    Homing->setHomingOffset(siPosition(250.9));
    EXPECT_EQ(250u, Homing->stateMachine().HomingOffset_steps);
    EXPECT_DOUBLE_EQ(siPosition(250), Homing->getHomingOffset());
    EXPECT_THROW(Homing->setHomingOffset(std::nan("")), Vxl::COutOfRangeException);
}

TEST(StepperHomingFresh, UnconfiguredValues)
{
    // A machine built with a null axis and no configuration: idle, 30 s limit, no offset, no
    // homing ACC, method -1 and a switch speed of 150 steps/s.
    Vxl::CHomingStateMachine Machine(nullptr);
    EXPECT_EQ(Vxl::ST_Axis::HOMING_STATE_IDLE, Machine.state());
    EXPECT_EQ(30, Machine.MaximumHomingDuration_s);
    EXPECT_EQ(0u, Machine.HomingOffset_steps);
    EXPECT_FALSE(Machine.HasHomingAccValue);
    EXPECT_EQ(-1, Machine.HomingMethod);
    EXPECT_EQ(150u, Machine.HomingSwitchSpeed_Steps_per_s);
}

// No sleep function is installed here, so the homing thread's pauses are not moved onto the test
// clock.
class StepperHomingRealTime : public VxlLocalTest::StepperAxis {};

TEST_F(StepperHomingRealTime, DestroyingTheAxisEndsARunQuickly)
{
    // A run left to itself would last two minutes.
    connectAxis(homingXml("Direction=\"1\" MaximumDuration_s=\"120\""));
    chip->setRegister(27, STATUS_BUSY);
    axis->stHomingInterface()->findHome();
    ASSERT_TRUE(waitFor([this] { return !chip->commands().empty(); }));
    // Destroying the axis runs on another thread so that wait_for can bound how long the test
    // waits; within 30 s the run must be stopped with HARD_STOP and no event raised.
    auto Destroyed = std::async(std::launch::async, [this] { axis.reset(); });
    ASSERT_EQ(std::future_status::ready, Destroyed.wait_for(std::chrono::seconds(30)));
    const Strings Commands = chip->commands();
    EXPECT_EQ("HARD_STOP", Commands.back());
    EXPECT_TRUE(events.events().empty());
}

} // namespace
