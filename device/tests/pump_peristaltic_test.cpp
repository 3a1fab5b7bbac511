/*
 * Tests the peristaltic pump, which turns volumes and flows into moves of a revolution-based drive
 * axis, using a recording test axis and a manually stepped alarm-timer manager.
 * Position-controlled dosing becomes relative or absolute moves scaled by the tube's millilitres
 * per revolution. Time-controlled dosing runs the axis at a velocity and stops it when the pump's
 * volume timer expires, and continuous flow is a plain velocity run. Many cases check that
 * anything the axis would refuse is refused before the target volume, flow or timer change.
 */
#include "pump_test_doubles.h"

#include <common/Exceptions.h>
#include <device/axis/AxisSiUnits.h>
#include <device/pump/PeristalticPump.h>
#include <device/pump/PeristalticPumpPrivate.h>
#include <device/pump/PumpExceptions.h>

#include <kelvo/AlarmTimer.h>
#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace Vxl;
using PumpTest::AxisCommand;
using SiUnits::CUnit;

namespace {

// Lets the tests select time-controlled dosing and see the volume timer.
class TestPeristalticPump : public CPeristalticPump {
public:
    using CPeristalticPump::CPeristalticPump;
    using CPeristalticPump::setVolumeMode;
    // Exposes the private volume timer so tests can check whether it is running and what it is
    // called.
    Kelvo::CAlarmTimer& volumeTimer() { return pumpPrivate()->VolumeTimer; }
};

AxisCommand command(const std::string& Name, double First = 0.0, double Second = 0.0)
{
    return AxisCommand{Name, First, Second};
}

// Drive D1 from -1000 to 1000 revolutions at up to 1000 rpm; default tube of
// 1 ml per revolution; flows in ml/min. The volume timer runs on a manager
// that the test steps.
class PeristalticPump : public ::testing::Test {
protected:
    PeristalticPump() : Axis("D1", -1000.0, 1000.0)
    {
        // The default manager is set before the pump is made, so its volume timer runs on Timers.
        // It is cleared only after the pump is destroyed.
        Kelvo::CAlarmTimerManager::setDefaultManager(&Timers);
        Pump = std::make_unique<TestPeristalticPump>(&Axis, "P1");
    }
    ~PeristalticPump() override
    {
        Pump.reset();
        Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
    }

    Kelvo::CManualAlarmTimerManager Timers;
    PumpTest::TestAxis Axis;
    std::unique_ptr<TestPeristalticPump> Pump;
};

} // namespace

TEST_F(PeristalticPump, ConstructionSetsRevolutionUnitsAndLeavesTheAccelerationUnit)
{
    // The pump puts the axis position in revolutions and the velocity in revolutions with scale
    // 60, but leaves acceleration in millimetres.
    EXPECT_EQ(CUnit(SiUnits::UNIT, SiUnits::REVOLUTIONS, 1), Axis.siUnits()->positionUnit());
    EXPECT_EQ(CUnit(SiUnits::UNIT, SiUnits::REVOLUTIONS, 60), Axis.siUnits()->velocityUnit());
    EXPECT_EQ(CUnit(SiUnits::MILLI, SiUnits::METERS, 1), Axis.siUnits()->accelerationUnit());

    EXPECT_EQ(&Axis, Pump->device());
    EXPECT_EQ("D1", Pump->device()->getName());
    // Reading the tube takes the axis lock exactly once and releases it.
    const int Before = Axis.Lock.Locks;
    (void)Pump->tube();
    EXPECT_EQ(Before + 1, Axis.Lock.Locks);
    EXPECT_TRUE(Axis.Lock.balanced());
}

TEST_F(PeristalticPump, VolumesAreRelativeMovesOfTheHead)
{
    Pump->pumpVolume(2.5, 10.0);
    Pump->pumpVolume(-2.5, 10.0);
    // With 1 ml per revolution, ml and ml/min map one to one onto revolutions and rpm. The sign of
    // the volume sets the sign of the target flow.
    EXPECT_EQ((std::vector<AxisCommand>{command("moveDistance", 2.5, 10.0), command("moveDistance", -2.5, 10.0)}),
              Axis.motions());
    EXPECT_DOUBLE_EQ(-2.5, Pump->targetVolume());
    EXPECT_DOUBLE_EQ(-10.0, Pump->targetFlow());

    Pump->setTube(CPeristalticPumpTube(0.5));
    EXPECT_EQ(0.5, Pump->tube().milliLitersPerRevolution());
    Axis.clearCommands();
    Pump->pumpVolume(2.5, 10.0);
    // With 0.5 ml per revolution the same dose needs twice the turns and speed: 2.5 / 0.5 = 5
    // revolutions at 10 / 0.5 = 20 rpm.
    EXPECT_EQ(std::vector<AxisCommand>{command("moveDistance", 5.0, 20.0)}, Axis.motions());

    // A changed flow runs to the same target.
    Axis.clearCommands();
    Axis.Position = 1.0;
    Pump->changeFlow(20.0);
    // With the head at revolution 1, the changed flow becomes an absolute move to the unchanged
    // target 5 at 20 / 0.5 = 40 rpm. The 1 revolution already turned counts as 0.5 ml dosed.
    EXPECT_EQ(std::vector<AxisCommand>{command("moveToPos", 5.0, 40.0)}, Axis.motions());
    EXPECT_DOUBLE_EQ(0.5, Pump->accumulatedVolume());
    EXPECT_TRUE(Axis.Lock.balanced());
}

TEST_F(PeristalticPump, FlowErrorsNameTheDrive)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Pump->pumpVolume(1.0, -10.0);
        FAIL() << "negative flow accepted";
    } catch (const CFlowOutOfRangeException& e) {
        EXPECT_EQ(0, std::string(e.what()).find("Flow of pump D1 out of range.")) << e.what();
        // For a dose the flow range starts at 0, since the direction comes from the volume's sign.
        EXPECT_EQ(0.0, e.minimum());
        EXPECT_DOUBLE_EQ(1000.0, e.maximum());
    }
    // The refusal is logged to ExceptionLogger with the refused value, and no motion is sent.
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Exception CFlowOutOfRangeExceptionthrown - value -10"));
    EXPECT_TRUE(Axis.motions().empty());
}

TEST_F(PeristalticPump, NonFiniteVolumesAndFlowsAreRefusedFiniteOnesPassUnchecked)
{
    const double Inf = std::numeric_limits<double>::infinity();
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    for (double Flow : {NaN, Inf, -Inf}) {
        try {
            Pump->generateFlow(Flow);
            ADD_FAILURE() << "flow " << Flow << " accepted";
        } catch (const CFlowOutOfRangeException& e) {
            EXPECT_EQ(0, std::string(e.what()).find("Flow of pump D1 out of range.")) << e.what();
            // For continuous flow the range is symmetric, -1000 to 1000, since a negative flow is
            // a reverse run.
            EXPECT_DOUBLE_EQ(-1000.0, e.minimum());
            EXPECT_DOUBLE_EQ(1000.0, e.maximum());
        }
    }
    for (double Volume : {NaN, Inf}) {
        try {
            Pump->pumpVolume(Volume, 10.0);
            ADD_FAILURE() << "volume " << Volume << " accepted";
        } catch (const COutOfRangeException& e) {
            EXPECT_EQ(0, std::string(e.what()).find("Volume of pump D1 out of range.")) << e.what();
            EXPECT_DOUBLE_EQ(-1000.0, e.minimum());
            EXPECT_DOUBLE_EQ(1000.0, e.maximum());
        }
    }
    // A NaN flow in a dose is reported as a flow error, not a volume error.
    EXPECT_THROW(Pump->pumpVolume(1.0, NaN), CFlowOutOfRangeException);
    EXPECT_TRUE(Axis.motions().empty());

    // Finite values beyond the limits, here -5000 and 5000, reach the axis without a check by the
    // pump.
    Pump->generateFlow(-5000.0);
    Pump->pumpVolume(5000.0, 10.0);
    EXPECT_EQ((std::vector<AxisCommand>{command("moveWithVelocity", -5000.0), command("moveDistance", 5000.0, 10.0)}),
              Axis.motions());
}

// A distance the drive refuses for its value is refused by the pump's rule,
// with the drive's text, before the dosing changes anything.
TEST_F(PeristalticPump, ADistanceTheDriveRefusesIsRefusedBeforeTheDosingChanges)
{
    // The test axis refuses distances beyond 10 revolutions, and 20 ml needs 20 revolutions.
    Axis.MaxDistance = 10.0;
    Pump->pumpVolume(4.0, 60.0);
    Axis.clearCommands();
    const double Target = Pump->targetVolume();
    const double Flow = Pump->targetFlow();
    for (double Volume : {20.0, -20.0}) {
        SCOPED_TRACE(Volume);
        std::string Checked;
        try {
            Pump->checkVolumeDosage(Volume, 30.0);
        } catch (const COutOfRangeException& e) {
            Checked = e.what();
        }
        // The rule's text starts with the drive's own message.
        EXPECT_EQ(0u, Checked.rfind("Distance out of drive range.", 0)) << Checked;
        try {
            Pump->pumpVolume(Volume, 30.0);
            ADD_FAILURE() << "the drive's refusal was not passed on";
        } catch (const COutOfRangeException& e) {
            EXPECT_EQ(Checked, e.what());
        }
        // The dose set up before, 4 ml at 60 ml/min, is left as it was, and nothing moves.
        EXPECT_EQ(Target, Pump->targetVolume());
        EXPECT_EQ(Flow, Pump->targetFlow());
        EXPECT_TRUE(Axis.motions().empty());
    }
    // Time-controlled dosing moves no distance.
    Pump->setVolumeMode(VOLUME_TIME_CONTROLLED);
    // In time-controlled mode the volume is never turned into a distance, so the drive's distance
    // limit does not apply.
    EXPECT_NO_THROW(Pump->checkVolumeDosage(20.0, 30.0));
}

// On a drive with a minimum speed of 16 rpm (16 ml/min with the default
// tube) a flow below it passes the pump's own flow check; the rule asks the
// drive, and both it and the dosing refuse with the drive's text before the
// target and flow change.
TEST_F(PeristalticPump, AFlowBelowTheDrivesMinimumSpeedIsRefusedByTheRuleBeforeTheDosingChanges)
{
    // With 1 ml per revolution, 8 ml/min is 8 rpm, which is below the 16 rpm minimum.
    Axis.MinVelocity = 16.0;
    Pump->pumpVolume(0.5, 32.0);
    Axis.clearCommands();
    std::string Checked;
    try {
        Pump->checkVolumeDosage(0.25, 8.0);
    } catch (const COutOfRangeException& e) {
        Checked = e.what();
    }
    EXPECT_EQ(0u, Checked.rfind("Cannot move D1 due velocity out of range.", 0)) << Checked;
    try {
        Pump->pumpVolume(0.25, 8.0);
        ADD_FAILURE() << "the drive's refusal was not passed on";
    } catch (const COutOfRangeException& e) {
        EXPECT_EQ(Checked, e.what());
    }
    EXPECT_DOUBLE_EQ(0.5, Pump->targetVolume());
    EXPECT_DOUBLE_EQ(32.0, Pump->targetFlow());
    EXPECT_TRUE(Axis.motions().empty());
    // The minimum itself runs.
    EXPECT_NO_THROW(Pump->checkVolumeDosage(0.25, 16.0));
    Pump->pumpVolume(0.25, 16.0);
    EXPECT_EQ(std::vector<AxisCommand>{command("moveDistance", 0.25, 16.0)}, Axis.motions());
}

// Every dosing call checks what the drive refuses for its values before it
// changes the dosing or the volume timer: the running time-controlled dosing
// goes on as it was and ends when its timer expires.
TEST_F(PeristalticPump, DosingCallsTheDriveRefusesLeaveTheDosingAndItsTimer)
{
    Axis.MinVelocity = 16.0;
    Axis.MaxRunVelocity = 100.0;
    Pump->setVolumeMode(VOLUME_TIME_CONTROLLED);
    // 1 ml at 60 ml/min starts a 1000 ms volume timer.
    Pump->pumpVolume(1.0, 60.0);
    Axis.clearCommands();
    // Each call breaks one drive limit. The first two go above the 100 rpm run velocity, as a
    // reverse flow and as a timed run. The last two go below the 16 rpm minimum, as a changed flow
    // and as a relative move.
    const struct {
        const char* Call;
        std::function<void()> Run;
    } Refused[] = {
        {"flow beyond the drive's run velocity", [&] { Pump->generateFlow(-200.0); }},
        {"time-controlled run beyond it", [&] { Pump->pumpVolume(1.0, 200.0); }},
        {"changed flow below the minimum", [&] { Pump->changeFlow(8.0); }},
        {"relative move below the minimum",
         [&] {
             Pump->setVolumeMode(VOLUME_POSITION_CONTROLLED);
             Pump->pumpVolume(1.0, 8.0);
         }},
    };
    for (const auto& C : Refused) {
        SCOPED_TRACE(C.Call);
        EXPECT_THROW(C.Run(), COutOfRangeException);
        // The last case switches to position-controlled mode, so the mode is restored before
        // checking that the timed dose is unchanged.
        Pump->setVolumeMode(VOLUME_TIME_CONTROLLED);
        EXPECT_DOUBLE_EQ(1.0, Pump->targetVolume());
        EXPECT_DOUBLE_EQ(60.0, Pump->targetFlow());
        EXPECT_TRUE(Pump->volumeTimer().isStarted());
        EXPECT_TRUE(Axis.motions().empty());
    }
    // The untouched timer still expires after the original 1000 ms and stops the axis once.
    Timers.advance(1000);
    EXPECT_EQ(std::vector<AxisCommand>{command("stopMove")}, Axis.motions());
    EXPECT_TRUE(Pump->isFlowMode());
}

TEST_F(PeristalticPump, ContinuousFlowIsAVelocityRunInFlowMode)
{
    Axis.Position = 3.0;
    Pump->generateFlow(-10.0);
    // A flow with no volume is an endless velocity run with a target volume of 0, and the cached
    // actual flow equals the commanded -10.
    EXPECT_EQ(std::vector<AxisCommand>{command("moveWithVelocity", -10.0)}, Axis.motions());
    EXPECT_DOUBLE_EQ(-10.0, Pump->targetFlow());
    EXPECT_EQ(0.0, Pump->targetVolume());
    EXPECT_TRUE(Pump->isFlowMode());
    EXPECT_TRUE(Pump->isPumping());
    EXPECT_DOUBLE_EQ(-10.0, Pump->actualFlow(ACTUAL_FLOW_CACHED));

    // In flow mode a changed flow is a new flow.
    Pump->changeFlow(4.0);
    // In flow mode, changeFlow issues a new velocity run rather than a move to a target. The quick
    // stop then sets the target flow to 0.
    Pump->stopPumpingQuickly();
    EXPECT_EQ((std::vector<AxisCommand>{command("moveWithVelocity", -10.0), command("moveWithVelocity", 4.0),
                                         command("stopQuickly")}),
              Axis.motions());
    EXPECT_EQ(0.0, Pump->targetFlow());
}

TEST_F(PeristalticPump, LimitsAndDosageDuration)
{
    // Both limits come from the 1000-revolution drive range and 1000 rpm, at 1 ml per revolution.
    EXPECT_DOUBLE_EQ(1000.0, Pump->maximumVolume());
    EXPECT_DOUBLE_EQ(1000.0, Pump->maximumFlow());
    // 1 ml at 60 ml/min takes 1000 ms, and the volume's sign does not change the duration.
    EXPECT_DOUBLE_EQ(1000.0, Pump->calcDosageDurationMsecs(1.0, 60.0));
    EXPECT_DOUBLE_EQ(1000.0, Pump->calcDosageDurationMsecs(-1.0, 60.0));

    Pump->pumpVolume(2.0, 10.0);
    EXPECT_FALSE(Pump->isFlowMode());
    // Stopping a dose returns to flow mode and stops the volume timer.
    Pump->stopPumping();
    EXPECT_TRUE(Pump->isFlowMode());
    EXPECT_FALSE(Pump->volumeTimer().isStarted());
}

TEST_F(PeristalticPump, ConfigurationNamesTheVolumeTimer)
{
    PumpTest::RecordingValve Valve("V1");
    boost::property_tree::ptree Properties;
    Properties.put("Valve", "V1");
    Pump->setProperties(Properties);
    // Setting properties names the volume timer after the pump, with the suffix _VolumeTimer.
    EXPECT_EQ("P1_VolumeTimer", Pump->volumeTimer().getName());
    EXPECT_EQ(&Valve, Pump->valve());
}

TEST_F(PeristalticPump, TimeControlledDosingRunsUntilTheVolumeTimerExpires)
{
    Pump->setVolumeMode(VOLUME_TIME_CONTROLLED);
    Pump->pumpVolume(1.0, 60.0);
    // A timed dose runs with the flow as velocity, and the target volume is still recorded.
    EXPECT_EQ(std::vector<AxisCommand>{command("moveWithVelocity", 60.0)}, Axis.motions());
    EXPECT_DOUBLE_EQ(1.0, Pump->targetVolume());
    Timers.advance(999);
    EXPECT_TRUE(Pump->isPumping());
    // The timer is due at exactly 1000 ms, not at 999.
    Timers.advance(1);
    EXPECT_FALSE(Pump->isPumping());
    EXPECT_TRUE(Pump->isFlowMode());

    Axis.clearCommands();
    Pump->pumpVolume(-0.5, 60.0);
    // A negative volume reverses the velocity, and 0.5 ml at 60 ml/min expires after 500 ms.
    EXPECT_EQ(std::vector<AxisCommand>{command("moveWithVelocity", -60.0)}, Axis.motions());
    Timers.advance(500);
    EXPECT_EQ((std::vector<AxisCommand>{command("moveWithVelocity", -60.0), command("stopMove")}), Axis.motions());

    // A volume of 0 doses nothing.
    Axis.clearCommands();
    // A zero volume sends no command, and any lock taken is released.
    Pump->pumpVolume(0.0, 60.0);
    EXPECT_TRUE(Axis.motions().empty());
    EXPECT_TRUE(Axis.Lock.balanced());
}

TEST_F(PeristalticPump, TimeControlledDosingChecksFlowAndDuration)
{
    Pump->setVolumeMode(VOLUME_TIME_CONTROLLED);
    // 1000 ml/min over 2^31 - 1 ms.
    EXPECT_DOUBLE_EQ(1000.0 / 60.0 * 2147483.647, Pump->maximumVolume());
    EXPECT_THROW(Pump->pumpVolume(1.0, -60.0), CFlowOutOfRangeException);

    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        // 1 ml at 1e-6 ml/min would take 1e6 min, that is 6e10 ms, which is beyond 2^31 - 1 ms.
        Pump->pumpVolume(1.0, 1e-6);
        FAIL() << "duration beyond 2^31 - 1 ms accepted";
    } catch (const COutOfRangeException& e) {
        EXPECT_EQ(0, std::string(e.what()).find("Dosage duration of pump D1 out of range.")) << e.what();
        EXPECT_EQ(0.0, e.minimum());
        EXPECT_EQ(2147483647.0, e.maximum());
    }
    EXPECT_TRUE(Axis.motions().empty());
    // The duration check runs before the run starts, so neither the motion nor the timer begins.
    EXPECT_FALSE(Pump->volumeTimer().isStarted());
}

TEST_F(PeristalticPump, AFailingStopAtExpiryIsLoggedAndTheTimerEnds)
{
    Pump->setVolumeMode(VOLUME_TIME_CONTROLLED);
    Pump->pumpVolume(1.0, 60.0);
    Axis.ThrowOnStop = true;
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    // The stop at expiry throws. The error is logged to VxlDeviceLogger instead of escaping
    // advance, and the timer still ends.
    Timers.advance(1000);
    EXPECT_TRUE(Log.containsFragment("VxlDeviceLogger", "drive refuses to stop"));
    EXPECT_FALSE(Pump->volumeTimer().isStarted());
    Axis.ThrowOnStop = false;
}

TEST_F(PeristalticPump, DestroyedOrDisconnectedWithTheExpiryDueNothingRuns)
{
    Pump->setVolumeMode(VOLUME_TIME_CONTROLLED);
    Pump->pumpVolume(1.0, 60.0);
    Pump->disconnectFromDevice();
    // After disconnecting, the expiry sends no stop to the axis.
    Timers.advance(2000);
    EXPECT_EQ(std::vector<AxisCommand>{command("moveWithVelocity", 60.0)}, Axis.motions());

    Pump->pumpVolume(1.0, 60.0);
    Pump.reset();
    // The second dose adds its velocity command. With the pump destroyed before expiry no stop
    // follows, so two commands remain.
    Timers.advance(2000);
    EXPECT_EQ(2u, Axis.motions().size());
}

TEST(PeristalticPumpFactory, CreatesAPumpOnTheNamedDrive)
{
    PumpTest::TestAxis Axis("D1", -10.0, 10.0);
    CPeristalticPumpFactory Factory;
    // The factory's type name is the fully qualified class name.
    EXPECT_EQ("Vxl::CPeristalticPump", Factory.getTypeName());
    boost::property_tree::ptree Properties;
    Properties.put("DeviceName", "P1");
    // Without DriveDevice the property lookup itself throws.
    EXPECT_THROW(Factory.createObject(Properties), boost::property_tree::ptree_bad_path);
    Properties.put("DriveDevice", "D2");
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // A drive name that is not registered is a configuration error.
    EXPECT_THROW(Factory.createObject(Properties), CConfigurationException);
    Properties.put("DriveDevice", "D1");
    std::unique_ptr<IDeviceInterface> Device(Factory.createObject(Properties));
    auto* Pump = dynamic_cast<CPeristalticPump*>(Device.get());
    ASSERT_NE(nullptr, Pump);
    // The pump takes its name from DeviceName and drives the named axis.
    EXPECT_EQ("P1", Pump->getName());
    EXPECT_EQ(&Axis, Pump->device());
}
