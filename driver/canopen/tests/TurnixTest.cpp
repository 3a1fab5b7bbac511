// The Turnix and Turnix 360 systems and the 360 control over test axes; the
// homing state machines stepped on manual timer managers.
#include "AxisTestUtil.h"
#include "SystemTestAxis.h"

#include <common/Exceptions.h>
#include <common/SiUnits.h>
#include <device/axis/AxisSiUnits.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalInInterface.h>
#include <driver/canopen/AxisSystem/Turnix.h>
#include <driver/canopen/AxisSystem/Turnix360.h>
#include <driver/canopen/AxisSystem/Turnix360Control.h>

#include <kelvo/AlarmTimer.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using AxisSystemTest::SystemTestAxis;
using Vxl::CPoint;
using Vxl::CPolarPoint;
using Vxl::CTurnix;
using Vxl::CTurnix360;
using Vxl::CTurnix360Control;

namespace {

typedef std::vector<std::string> Strings;
const double Pi = 3.14159265358979323846;

// One input: the lift's upper limit.
class UpperLimitInput : public Vxl::IDigitalInInterface {
public:
    UpperLimitInput() : Vxl::IDigitalInInterface("TurnixTestInputs") {}
    uint16_t getNoOfChannels() const override { return 1; }
    Vxl::IDeviceInterface* device() override { return nullptr; }
    bool isOn(uint8_t) const override { return On; }
    uint32_t getInputs() const override { return On ? 1u : 0u; }
    // The test flips this flag. isOn ignores the channel number, and getInputs reports the flag as
    // bit 0.
    std::atomic<bool> On{false};
};

class TurnixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Timers without a manager of their own run on DefaultManager. The factory builds a fresh
        // manual manager for each timer that asks for one, and Own keeps only the last one made.
        Kelvo::CAlarmTimerManager::setDefaultManager(&DefaultManager);
        Kelvo::CAlarmTimer::setTimerManagerFactory([this]() {
            auto Made = std::make_unique<Kelvo::CManualAlarmTimerManager>();
            Own = Made.get();
            return std::unique_ptr<Kelvo::CAlarmTimerManager>(std::move(Made));
        });
        // The axes exist before any system is built, because the system configuration from keys()
        // names them Rot, Rad and Lift.
        Rotation.reset(new SystemTestAxis("Rot", Log));
        Radius.reset(new SystemTestAxis("Rad", Log));
        Lift.reset(new SystemTestAxis("Lift", Log));
        // Radius home position 300, which the 360 homing test later expects the radius to be
        // driven to.
        Radius->setProperties(AxisTest::config("<HomePosition>300</HomePosition>"));
    }
    void TearDown() override
    {
        // The system and channel go first, while the axes and managers they use still exist. The
        // timer factory and default manager are then cleared so the next test starts without them.
        System.reset();
        Channel.reset();
        Kelvo::CAlarmTimer::setTimerManagerFactory(Kelvo::CAlarmTimer::tTimerManagerFactory());
        Kelvo::CAlarmTimerManager::setDefaultManager(nullptr);
    }
    std::string keys(double Jib, const std::string& Extra = "")
    {
        return "<RotationAxis>Rot</RotationAxis><RadiusAxis>Rad</RadiusAxis><LiftAxis>Lift</LiftAxis><JibLength>" +
               AxisSystemTest::number(Jib) + "</JibLength>" + Extra;
    }
    template <class TSystem = CTurnix>
    TSystem& make(const std::string& Name, double Jib, const std::string& Extra = "")
    {
        // The old system is destroyed before the new one is built, so only one system exists at a
        // time. Its commands are emptied from the log after setup, so each test sees only what it
        // commands itself.
        System.reset();
        TSystem* p = new TSystem(Name);
        System.reset(p);
        p->setProperties(AxisTest::config(keys(Jib, Extra)));
        Log.take();
        return *p;
    }
    void addUpperLimit(const std::string& Name)
    {
        // Input 0 of Input under the name <system>_UpperLimit. connectToDevice looks the channel
        // up by that name and fails while it does not exist.
        Channel.reset(new Vxl::CDigitalInChannel(Name, &Input, 0, false));
    }
    // Advances, by 200, the manager made for the most recently created timer. DefaultManager is
    // not touched.
    void tick() { Own->advance(200); }

    AxisSystemTest::CommandLog Log;
    Kelvo::CManualAlarmTimerManager DefaultManager;
    Kelvo::CManualAlarmTimerManager* Own = nullptr;
    std::unique_ptr<SystemTestAxis> Rotation;
    std::unique_ptr<SystemTestAxis> Radius;
    std::unique_ptr<SystemTestAxis> Lift;
    UpperLimitInput Input;
    std::unique_ptr<Vxl::CDigitalInChannel> Channel;
    std::unique_ptr<CTurnix> System;
};

} // namespace

TEST_F(TurnixTest, JibGeometry)
{
    // Each case gives the jib, the Cartesian target, and the expected azimuth and radius. For jib
    // 30 at (40,0), the radius is sqrt(40²−30²) = sqrt(700) ≈ 26.458 and the azimuth is
    // −asin(30/40). For jib 30 at (0,50), the radius is sqrt(2500−900) = 40 and the azimuth is π/2
    // − asin(30/50). Jib 0 is plain polar.
    const struct {
        double Jib, X, Y, Azimuth, Radius;
    } Cases[] = {{30, 40, 0, -std::asin(0.75), std::sqrt(700.0)},
                 {0, 0, 100, Pi / 2, 100},
                 {30, 0, 50, Pi / 2 - std::asin(0.6), 40}};
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Jib);
        CTurnix& T = make("T", C.Jib);
        const CPolarPoint P = T.toPolarPoint(CPoint(C.X, C.Y));
        EXPECT_NEAR(C.Azimuth, P.azimuth(), 1e-9);
        EXPECT_NEAR(C.Radius, P.radius(), 1e-9);
        // Converting back must reproduce the target, so the two conversions are each other's
        // inverse within 1e-9.
        const CPoint Back = T.toCartesianPoint(P);
        EXPECT_NEAR(C.X, Back.x(), 1e-9);
        EXPECT_NEAR(C.Y, Back.y(), 1e-9);
    }
    // The first case again as plain numbers; these are the values the move test finds in the
    // command log.
    EXPECT_NEAR(26.457513110645905, make("T", 30).toPolarPoint(CPoint(40, 0)).radius(), 1e-9);
    EXPECT_NEAR(-0.848062078981481, make("T", 30).toPolarPoint(CPoint(40, 0)).azimuth(), 1e-9);
}

TEST_F(TurnixTest, MovesCommandRadiusThenRotationAndRefuseBadInput)
{
    CTurnix& T = make("T", 30);
    EXPECT_EQ(Vxl::SiUnits::CUnit(0, Vxl::SiUnits::RADIAN, 1), Rotation->siUnits()->positionUnit());
    EXPECT_EQ(Vxl::SiUnits::CUnit(0, Vxl::SiUnits::REVOLUTIONS, Vxl::SiUnits::PER_MINUTE),
              Rotation->siUnits()->velocityUnit());
    EXPECT_EQ(Vxl::SiUnits::CUnit(-3, Vxl::SiUnits::METERS, 1), Radius->siUnits()->positionUnit());
    EXPECT_EQ(Vxl::SiUnits::CUnit(-3, Vxl::SiUnits::METERS, 1), Lift->siUnits()->positionUnit());
    // Speed is a fraction of each axis's MaxVel: 0.5 gives radius 50 and rotation 5. The radius is
    // commanded before the rotation.
    Radius->MaxVel = 100;
    Rotation->MaxVel = 10;
    T.moveToPositionXY(CPoint(40, 0), 0.5);
    EXPECT_EQ((Strings{"Rad.moveToPos(26.45751311,50)", "Rot.moveToPos(-0.848062079,5)"}), Log.take());
    // 1.0005 is accepted and capped to full speed (100 and 10), while 1.0011 below is refused, so
    // only a small margin above 1 is tolerated.
    T.moveToPositionXY(CPoint(40, 0), 1.0005);
    EXPECT_EQ((Strings{"Rad.moveToPos(26.45751311,100)", "Rot.moveToPos(-0.848062079,10)"}), Log.take());

    VxlTest::LogCapture Capture({"ExceptionLogger"});
    // A zero speed, a speed past that margin and NaN each throw device-access error 22 before any
    // axis is commanded.
    for (double Speed : {0.0, 1.0011, std::nan("")}) {
        try {
            T.moveToPositionXY(CPoint(40, 0), Speed);
            ADD_FAILURE() << "moved at " << Speed;
        } catch (const Vxl::CDeviceAccessException& e) {
            EXPECT_EQ(22, e.getErrorCode());
        }
    }
    // Targets inside the 30 jib (x = 10), at the origin, or non-finite all fail the same range
    // check with the jib-length message.
    for (const CPoint& P : {CPoint(10, 0), CPoint(std::nan(""), 0), CPoint(0, 0),
                            CPoint(std::numeric_limits<double>::infinity(), 0)}) {
        try {
            T.moveToPositionXY(P, 0.5);
            ADD_FAILURE() << "moved to " << P.x();
        } catch (const Vxl::COutOfRangeException& e) {
            EXPECT_NE(std::string::npos, std::string(e.what()).find("XY target lies within the jib length."));
        }
    }
    EXPECT_EQ(Strings(), Log.take()) << "nothing commanded";
    EXPECT_TRUE(Capture.containsFragment("ExceptionLogger", "Exception CDeviceAccessException thrown: "));

    // Three axes indexed from 0, so index 3 throws out_of_range, and AXIS_LIFT selects the lift.
    EXPECT_EQ(3, T.axisNumber());
    EXPECT_THROW(T.axisAt(3), std::out_of_range);
    EXPECT_EQ(Lift.get(), T.axisAt(CTurnix::AXIS_LIFT));
}

TEST_F(TurnixTest, SafeRotationNeedsTheLiftAtItsUpperLimit)
{
    CTurnix& T = make("T", 0);
    // Safe rotation is on, but no upper-limit channel exists yet, so the move still reaches both
    // axes.
    T.setDeviceProperty(CTurnix::PropertySafeRotation, 1);
    T.moveToPositionXY(CPoint(0, 100), 0.5);
    EXPECT_EQ(2u, Log.take().size()) << "without the input the interlock does not apply";

    // Connecting looks up the upper-limit channel, so it throws a configuration error until
    // addUpperLimit has created it.
    EXPECT_THROW(T.connectToDevice(), Vxl::CConfigurationException);
    addUpperLimit("T_UpperLimit");
    T.connectToDevice();
    try {
        T.moveToPositionXY(CPoint(0, 100), 0.5);
        ADD_FAILURE() << "moved with the lift down";
    } catch (const Vxl::CDeviceAccessException& e) {
        // With the interlock active and the lift below its limit, the move is refused with error
        // 1, and no axis is commanded.
        EXPECT_EQ(1, e.getErrorCode());
    }
    EXPECT_EQ(Strings(), Log.take());
    EXPECT_EQ(0.0, T.deviceProperty(CTurnix::PropertyUpperLimitSensorState));
    // The sensor-state property follows the live input, read at the time of each query.
    Input.On = true;
    EXPECT_EQ(1.0, T.deviceProperty(CTurnix::PropertyUpperLimitSensorState));
    T.moveToPositionXY(CPoint(0, 100), 0.5);
    EXPECT_EQ(2u, Log.take().size());
    // With safe rotation off, moves go through even with the lift down.
    T.setDeviceProperty(CTurnix::PropertySafeRotation, 0);
    Input.On = false;
    T.moveToPositionXY(CPoint(0, 100), 0.5);
    EXPECT_EQ(2u, Log.take().size());
}

TEST_F(TurnixTest, DeviceProperties)
{
    CTurnix& T = make("T", 0);
    // Property 0 stores any nonzero value as 1.
    T.setDeviceProperty(0, 2);
    EXPECT_EQ(1.0, T.deviceProperty(0));
    T.setDeviceProperty(0, 0);
    EXPECT_EQ(0.0, T.deviceProperty(0));
    // Each unsupported call throws a property exception whose exact text is compared. Reading
    // property 1 gives a different wording from reading 2 or writing 1.
    const struct {
        std::function<void()> Call;
        std::string Message;
    } Cases[] = {{[&] { T.deviceProperty(1); }, "Device property 1 not supported by simulated device T."},
                 {[&] { T.deviceProperty(2); }, "Device property 2 not supported by the device T."},
                 {[&] { T.setDeviceProperty(1, 1); }, "Device property 1 not supported by the device T."}};
    for (const auto& C : Cases) {
        try {
            C.Call();
            ADD_FAILURE() << C.Message;
        } catch (const Vxl::CPropertyException& e) {
            EXPECT_EQ(C.Message, e.what());
        }
    }
    try {
        T.connectToDevice();
        ADD_FAILURE() << "connected without the input";
    } catch (const Vxl::CConfigurationException& e) {
        // Only the start of the message is compared, since the text after 0x varies.
        EXPECT_EQ(0, std::string(e.what()).find("Object T_UpperLimit is not registered on this name server 0x"));
    }
}

TEST_F(TurnixTest, LastDeviceErrorAndConfiguration)
{
    CTurnix& T = make("T", 0);
    // Lift error 3 alone is reported. With radius 0x10002 set, the result is 2. Once rotation has
    // 9, that is reported. So rotation outranks radius, and radius outranks lift.
    Lift->LastDevErr = 3;
    EXPECT_EQ(3u, T.readLastDevErr());
    Radius->LastDevErr = 0x10002;
    EXPECT_EQ(2u, T.readLastDevErr());
    Rotation->LastDevErr = 9;
    EXPECT_EQ(9u, T.readLastDevErr());
    // Messages come from the rotation axis for code 4.
    EXPECT_EQ("Rot error 4", T.getDevErrMsg(4));

    System.reset();
    System.reset(new CTurnix("T"));
    // A configuration with only the rotation axis lacks required keys and throws the property
    // tree's bad-path error.
    EXPECT_THROW(System->setProperties(AxisTest::config("<RotationAxis>Rot</RotationAxis>")),
                 boost::property_tree::ptree_bad_path);
}

TEST_F(TurnixTest, HomingSequence)
{
    CTurnix& T = make("T", 0);
    // The radius's final homing move goes to its MaxPos at its MaxVel, as moveToPos(250,40) shows.
    Radius->MaxPos = 250;
    Radius->MaxVel = 40;
    VxlTest::LogCapture Capture({"VxlDeviceLogger"});
    T.findHome();
    // findHome stops rotation and radius and starts radius and lift homing at once. Each further
    // step waits for a timer tick.
    EXPECT_EQ((Strings{"Rot.stopMove", "Rad.stopMove", "Rad.findHome", "Lift.findHome"}), Log.take());
    // The first tick enters lift homing. Nothing new is commanded while the lift is not attained.
    tick();
    EXPECT_TRUE(Capture.contains("VxlDeviceLogger", log4cplus::INFO_LOG_LEVEL, "STATE_LIFT_HOMING"));
    EXPECT_EQ(Strings(), Log.take());
    // With the lift attained, the next tick starts rotation homing. With the rotation attained,
    // the tick after that drives the radius to its maximum.
    Lift->Attained = true;
    tick();
    EXPECT_EQ((Strings{"Rot.findHome"}), Log.take());
    Rotation->Attained = true;
    tick();
    EXPECT_EQ((Strings{"Rad.moveToPos(250,40)"}), Log.take());
    // Homing counts as attained only once the radius reports its target reached.
    Radius->TargetReached = false;
    tick();
    EXPECT_FALSE(T.isHomingAttained());
    Radius->TargetReached = true;
    tick();
    EXPECT_TRUE(T.isHomingAttained());
    EXPECT_TRUE(Capture.contains("VxlDeviceLogger", log4cplus::INFO_LOG_LEVEL, "STATE_RADIUS_HOMING"));
    // After success the state machine stops its timer, so a further tick adds no log lines.
    const size_t Lines = Capture.texts("VxlDeviceLogger").size();
    tick();
    EXPECT_EQ(Lines, Capture.texts("VxlDeviceLogger").size()) << "the timer has stopped";

    // A new findHome clears the previous attained flag at once.
    T.findHome();
    EXPECT_FALSE(T.isHomingAttained()) << "no stale flag once homing starts";
    Log.take();
    // stopMovement stops rotation and radius only. The later tick commands nothing, so the homing
    // sequence does not resume.
    T.stopMovement();
    EXPECT_EQ((Strings{"Rot.stopMove", "Rad.stopMove"}), Log.take()) << "the lift moves on";
    tick();
    EXPECT_EQ(Strings(), Log.take());
}

TEST_F(TurnixTest, NoTickReachesTheAxesAfterDisconnectOrDestruction)
{
    CTurnix& T = make("T", 0);
    // The lift is already attained, so any tick still reaching the state machine after findHome
    // would command rotation homing.
    Lift->Attained = true;
    T.findHome();
    // Disconnecting must end the homing timer.
    T.disconnectFromDevice();
    Log.take();
    tick();
    EXPECT_EQ(Strings(), Log.take());
    T.findHome();
    Kelvo::CManualAlarmTimerManager* Manager = Own;
    // Destroying the system during homing destroys its timer manager with it, so Manager is not
    // touched afterwards.
    System.reset();
    Log.take();
    (void)Manager; // destroyed with the system
    EXPECT_EQ(Strings(), Log.take());
}

// ---------------------------------------------------------------------------
// 360 control

class Turnix360ControlTest : public TurnixTest {
protected:
    void SetUp() override
    {
        TurnixTest::SetUp();
        // Rotation positions in degrees, so the angles below are whole degrees. Control drives the
        // two axes directly, without a system.
        Rotation->siUnits()->setPositionUnit(Vxl::SiUnits::CUnit(0, Vxl::SiUnits::DEGREE, 1));
        Control.assignAxes(Rotation.get(), Radius.get());
    }
    CTurnix360Control Control;
};

TEST_F(Turnix360ControlTest, AnglesAndTurningRules)
{
    // normalizedAngle maps into one turn from 0: −90 becomes 270, and 720 becomes 0. The radian
    // form behaves the same with 2π.
    EXPECT_DOUBLE_EQ(270.0, CTurnix360Control::normalizedAngle(-90, Vxl::SiUnits::DEGREE));
    EXPECT_DOUBLE_EQ(0.0, CTurnix360Control::normalizedAngle(720, Vxl::SiUnits::DEGREE));
    EXPECT_NEAR(3 * Pi / 2, CTurnix360Control::normalizedAngle(-Pi / 2, Vxl::SiUnits::RADIAN), 1e-12);
    try {
        // A non-angle unit throws invalid_argument, whose message gives the unit as a number.
        Control.currentAngle(Vxl::SiUnits::METERS);
        ADD_FAILURE() << "metres as an angle";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string("Invalid angle SI unit given 1"), e.what());
    }

    // Single-turn mode with reversal angle R. In these cases, a target above R is commanded 360
    // lower: R 0, target 90 gives −270, and R 180, target 190 gives −170. A target equal to R is
    // kept.
    const struct {
        double Reversal, Target, Command;
    } Single[] = {{0, 90, -270}, {0, 0, 0}, {180, 190, -170}, {180, 180, 180}};
    for (const auto& C : Single) {
        Control.setRotationReversalAngle(C.Reversal);
        EXPECT_NEAR(C.Command, Control.fixupTargetAngleValue(C.Target), 1e-9) << C.Reversal << " " << C.Target;
    }
    // In wrap-around mode the command is the nearest equivalent to the current position. From 350,
    // target 10 is +20, giving 370. From 725 (5 within the turn), target 350 is −15, giving 710.
    // From 0, 180 stays +180 but 181 becomes −179.
    Control.setWrapAroundMode(CTurnix360Control::MODE_WRAP_AROUND);
    const struct {
        double At, Target, Command;
    } Wrap[] = {{350, 10, 370}, {725, 350, 710}, {0, 180, 180}, {0, 181, -179}};
    for (const auto& C : Wrap) {
        Rotation->Position = C.At;
        EXPECT_NEAR(C.Command, Control.fixupTargetAngleValue(C.Target), 1e-9) << C.At << " " << C.Target;
    }

    // The reversal angle is stored normalized (370 becomes 10, −90 becomes 270).
    Control.setRotationReversalAngle(370);
    EXPECT_DOUBLE_EQ(10.0, Control.rotationReversalAngle());
    Control.setRotationReversalAngle(-90);
    EXPECT_DOUBLE_EQ(270.0, Control.rotationReversalAngle());
    // A NaN angle is refused, and the stored 270 stays.
    EXPECT_THROW(Control.setRotationReversalAngle(std::nan("")), Vxl::COutOfRangeException);
    EXPECT_DOUBLE_EQ(270.0, Control.rotationReversalAngle());
}

TEST_F(Turnix360ControlTest, CouplingCorrectsTheRadiusCommand)
{
    // The radius unit's conversion of degrees: k millimetres per degree.
    const double K = Radius->siUnits()->siUnitToPositionUnit(1.0, Vxl::SiUnits::CUnit(0, Vxl::SiUnits::DEGREE, 1));
    ASSERT_TRUE(std::isfinite(K));
    Radius->MinPos = -1e9;
    Radius->MaxPos = 1e9;
    // Reversal 180 with target 90 turns the arm +90 from 0.
    Control.setRotationReversalAngle(180);
    CPolarPoint Target(90, 500);
    // A return of 0 means no radius delay. The target is rewritten in place with the commands to
    // send.
    EXPECT_EQ(0, Control.calculateMotionParameters(Target, 10, 10));
    EXPECT_NEAR(90, Target.azimuth(), 1e-9);
    // The radius command is corrected by the rotation travel times K: 500 − 90·K.
    EXPECT_NEAR(500 - 90 * K, Target.radius(), 1e-9);
    Rotation->Position = 90;
    Radius->Position = Target.radius();
    // At that rotation and radius, the polar reading adds the 90·K back and gives the requested
    // 500.
    EXPECT_NEAR(500, Control.actualPositionPolar().radius(), 1e-9);

    Rotation->Position = 0;
    // With reversal 0, the same target turns −270, so the correction changes sign: 500 + 270·K.
    Control.setRotationReversalAngle(0);
    CPolarPoint Target2(90, 500);
    Control.calculateMotionParameters(Target2, 10, 10);
    EXPECT_NEAR(-270, Target2.azimuth(), 1e-9);
    EXPECT_NEAR(500 + 270 * K, Target2.radius(), 1e-9);
}

TEST_F(Turnix360ControlTest, TheRadiusStartsLaterOnlyWhenItWouldLeaveItsRange)
{
    const Vxl::SiUnits::CUnit Degree(0, Vxl::SiUnits::DEGREE, 1);
    const double K = Radius->siUnits()->siUnitToPositionUnit(1.0, Degree);
    Rotation->setMotionProfile(1000, 1000);
    Radius->setMotionProfile(1000, 1000);
    Control.setRotationReversalAngle(180);
    // Target 90 degrees from the rotation at 0: the radius command is
    // 50 - 90k, the intermediate radius 50 - 90k too (reference 0).
    Radius->Position = 50 - 90 * K - 0.5;
    // Profile times for the rotation's 90 degrees at speed 1 and for the radius's 0.5 of travel at
    // speed 100. The delay under test is their difference.
    const double RotationMs = Vxl::AxisMath::calculateTrapezoidalProfileMsecs(
        Rotation.get(), Vxl::SiUnits::CValueWithUnit(90, Degree),
        Vxl::SiUnits::CValueWithUnit(1, Rotation->siUnits()->velocityUnit()));
    const double RadiusMs = Vxl::AxisMath::calculateTrapezoidalProfileMsecs(
        Radius.get(), Vxl::SiUnits::CValueWithUnit(0.5, Radius->siUnits()->positionUnit()),
        Vxl::SiUnits::CValueWithUnit(100, Radius->siUnits()->velocityUnit()));
    ASSERT_GT(RotationMs - RadiusMs, 1.0) << "the rotation is the longer move";

    // MinPos sits just above the intermediate radius 50 − 90·K, which puts it out of range. The
    // radius start is then delayed.
    Radius->MinPos = 50 - 90 * K + 1;
    Radius->MaxPos = 1000;
    CPolarPoint Target(90, 50);
    EXPECT_EQ(static_cast<int>(std::trunc(RotationMs - RadiusMs)), Control.calculateMotionParameters(Target, 1, 100))
        << "outside the range: the difference, cut to whole ms";
    // MinPos 0 keeps the intermediate radius in range, so there is no delay.
    Radius->MinPos = 0;
    CPolarPoint Inside(90, 50);
    EXPECT_EQ(0, Control.calculateMotionParameters(Inside, 1, 100)) << "inside the range";
    // A radius speed of 1e-6 makes the radius move the longer one, so there is no delay even
    // though the intermediate radius is out of range.
    Radius->MinPos = 50 - 90 * K + 1;
    CPolarPoint Faster(90, 50);
    EXPECT_EQ(0, Control.calculateMotionParameters(Faster, 1, 1e-6)) << "the radius move is the longer one";
}

TEST_F(Turnix360ControlTest, PositionCountersAreResetAfterManyTurns)
{
    VxlTest::LogCapture Capture({"TurnixControl"});
    Control.setLogger(log4cplus::Logger::getInstance("TurnixControl"));
    // Counters at ±1073741823 are left alone, and 1073741824 is left alone too while the rotation
    // moves. So none of these three calls commands or logs anything.
    Rotation->RawCounter = 1073741823;
    Control.checkAndResetPositionCounters();
    Rotation->RawCounter = -1073741823;
    Control.checkAndResetPositionCounters();
    Rotation->RawCounter = 1073741824;
    Rotation->Stopped = false;
    Control.checkAndResetPositionCounters();
    EXPECT_EQ(Strings(), Log.take());
    EXPECT_TRUE(Capture.texts("TurnixControl").empty());

    // Once stopped, a rotation at 370 is restored to 10, one turn less. The radius counter is
    // restored too, and three lines are logged.
    Rotation->Stopped = true;
    Rotation->Position = 370;
    Radius->Position = 20;
    Control.checkAndResetPositionCounters();
    const Strings Commands = Log.take();
    ASSERT_EQ(2u, Commands.size());
    EXPECT_EQ("Rot.restorePositionCounter(10)", Commands[0]);
    EXPECT_EQ(0u, Commands[1].find("Rad.restorePositionCounter("));
    const Strings Texts = Capture.texts("TurnixControl");
    ASSERT_EQ(3u, Texts.size());
    EXPECT_EQ("Position counter reset", Texts[0]);
    EXPECT_EQ(0u, Texts[1].find("Current reference position: (r: "));
    EXPECT_EQ(0u, Texts[2].find("New reference position: "));
    EXPECT_DOUBLE_EQ(10.0, Control.referencePosition().azimuth());

    Rotation->RawCounter = 1073741824;
    Radius->ThrowOnRestore = true;
    // The failing radius restore throws, and the reference azimuth keeps its previous 10.
    EXPECT_THROW(Control.checkAndResetPositionCounters(), Vxl::CDeviceAccessException);
    EXPECT_DOUBLE_EQ(10.0, Control.referencePosition().azimuth()) << "the reference stays as it was";
}

// ---------------------------------------------------------------------------
// Turnix 360

TEST_F(TurnixTest, Turnix360PropertiesAndMoves)
{
    // The configured reversal angle 370 reads back through property 2 normalized to 10. Writing
    // −90 to it gives 270.
    CTurnix360& T = make<CTurnix360>("T360", 0, "<RotationReversalAngleDegree>370</RotationReversalAngleDegree>");
    EXPECT_DOUBLE_EQ(10.0, T.deviceProperty(2));
    T.setDeviceProperty(2, -90);
    EXPECT_DOUBLE_EQ(270.0, T.deviceProperty(2));
    // On the 360 system, property 0 is refused with device-access error 95 for both reading and
    // writing.
    for (int Direction = 0; Direction < 2; ++Direction) {
        try {
            if (Direction == 0)
                T.deviceProperty(0);
            else
                T.setDeviceProperty(0, 1);
            ADD_FAILURE() << "property 0";
        } catch (const Vxl::CDeviceAccessException& e) {
            EXPECT_EQ(95, e.getErrorCode());
        }
    }
    EXPECT_THROW(T.deviceProperty(1), Vxl::CPropertyException);
    EXPECT_NO_THROW(T.connectToDevice()) << "no upper-limit input";

    // The counter is past the reset threshold, yet the refused moves below command no restore, so
    // input checks come before the counter reset.
    Rotation->RawCounter = 1073741824;
    try {
        T.moveToPositionXY(CPoint(0, 100), 0);
        ADD_FAILURE() << "moved at speed 0";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(22, e.getErrorCode());
    }
    EXPECT_THROW(T.moveToPositionXY(CPoint(std::nan(""), 100), 0.5), Vxl::COutOfRangeException);
    EXPECT_EQ(Strings(), Log.take()) << "counters untouched, nothing moved";
}

TEST_F(TurnixTest, Turnix360DefersTheRadiusMoveAndDropsAStaleOne)
{
    CTurnix360& T = make<CTurnix360>("T360", 0);
    VxlTest::LogCapture Capture({"VxlDeviceLogger"});
    // Target (0, 100) turns the arm to -270 degrees (reversal angle 0). The
    // radius axis stands at its command 100 + 270k: no travel, while the slow
    // rotation takes minutes, and the intermediate radius 100 + 270k lies
    // beyond the range's end at 100.
    const double K = Radius->siUnits()->siUnitToPositionUnit(1.0, Vxl::SiUnits::CUnit(0, Vxl::SiUnits::DEGREE, 1));
    ASSERT_GT(K, 0.0);
    Radius->MinPos = 0;
    Radius->MaxPos = 100;
    Radius->Position = 100 + 270 * K;
    // Rotation at 0.1 of its MaxVel makes its profile far longer than the radius's zero travel, so
    // the radius move is put on a timer.
    Rotation->MaxVel = 0.1;
    Rotation->setMotionProfile(1000, 1000);
    Radius->setMotionProfile(1000, 1000);
    T.moveToPositionXY(CPoint(0, 100), 1.0);
    Strings Commands = Log.take();
    ASSERT_EQ(1u, Commands.size()) << "the rotation only";
    EXPECT_EQ(0u, Commands[0].find("Rot.moveToPos("));
    EXPECT_TRUE(Capture.containsFragment("VxlDeviceLogger", "T360: deferred radius move"))
        << ::testing::PrintToString(Capture.texts("VxlDeviceLogger"));
    // The deferred radius move runs on DefaultManager, not on Own. Advancing that far fires it.
    DefaultManager.advance(100000000);
    Commands = Log.take();
    ASSERT_EQ(1u, Commands.size());
    EXPECT_EQ(0u, Commands[0].find("Rad.moveToPos(")) << "at the timer's expiry";

    T.moveToPositionXY(CPoint(0, 100), 1.0);
    Log.take();
    // stopMovement cancels the pending radius move along with stopping both axes.
    T.stopMovement();
    DefaultManager.advance(100000000);
    EXPECT_EQ((Strings{"Rot.stopMove", "Rad.stopMove"}), Log.take()) << "the deferred move never comes";

    // This move leaves a radius move pending. The next move, once in range, commands the radius at
    // once and drops the pending one.
    T.moveToPositionXY(CPoint(0, 100), 1.0);
    Log.take();
    Radius->MaxPos = 1e9; // the intermediate radius now lies in the range: no delay
    T.moveToPositionXY(CPoint(0, 100), 1.0);
    Commands = Log.take();
    ASSERT_EQ(2u, Commands.size()) << "rotation and an immediate radius move";
    DefaultManager.advance(100000000);
    EXPECT_EQ(Strings(), Log.take()) << "the pending one never fires";
}

TEST_F(TurnixTest, Turnix360HomingEndsAtTheReference)
{
    CTurnix360& T = make<CTurnix360>("T360", 30);
    Lift->MaxPos = 80;
    Lift->MaxVel = 5;
    Radius->MaxVel = 40;
    T.findHome();
    Log.take();
    Lift->Attained = true;
    tick();
    // For the 360 system, a finished lift homing drives the lift to its MaxPos at MaxVel, in the
    // same tick that starts rotation homing.
    EXPECT_EQ((Strings{"Lift.moveToPos(80,5)", "Rot.findHome"}), Log.take());
    Rotation->Attained = true;
    tick();
    // The radius home 300 from SetUp, converted to the radius's position unit.
    const double Home = Radius->siUnits()->toPositionUnit(300.0);
    EXPECT_EQ((Strings{"Rad.moveToPos(" + AxisSystemTest::number(Home) + ",40)"}), Log.take());
    // Homing ends at these positions. actualPositionXY must then equal converting the polar point
    // (0.5, 60).
    Rotation->Position = 0.5;
    Radius->Position = 60;
    tick();
    EXPECT_TRUE(T.isHomingAttained());
    const CPoint P = T.actualPositionXY();
    const CPoint Expected = T.toCartesianPoint(CPolarPoint(0.5, 60));
    EXPECT_NEAR(Expected.x(), P.x(), 1e-9);
    EXPECT_NEAR(Expected.y(), P.y(), 1e-9);

    // The radius is reconfigured without its HomePosition. Setting up a new 360 system afterwards
    // throws bad-path.
    Radius->setProperties(AxisTest::config("<Other>1</Other>"));
    System.reset();
    System.reset(new CTurnix360("T360"));
    EXPECT_THROW(System->setProperties(AxisTest::config(keys(0))), boost::property_tree::ptree_bad_path);
}

TEST_F(TurnixTest, Turnix360TimersEndBeforeTheSystem)
{
    CTurnix360& T = make<CTurnix360>("T360", 0);
    const double K = Radius->siUnits()->siUnitToPositionUnit(1.0, Vxl::SiUnits::CUnit(0, Vxl::SiUnits::DEGREE, 1));
    Radius->MinPos = 0;
    Radius->MaxPos = 100;
    Radius->Position = 100 + 270 * K;
    Rotation->MaxVel = 0.1;
    Rotation->setMotionProfile(1000, 1000);
    Radius->setMotionProfile(1000, 1000);
    // A deferred radius move, then homing, then another deferred move. Destroying the system must
    // end each pending timer, so advancing DefaultManager afterwards commands nothing.
    T.moveToPositionXY(CPoint(0, 100), 1.0);
    T.findHome();
    T.moveToPositionXY(CPoint(0, 100), 1.0);
    System.reset();
    Log.take();
    DefaultManager.advance(100000000);
    EXPECT_EQ(Strings(), Log.take()) << "no deferred move after the system went";
}

TEST_F(TurnixTest, FactoriesAreNamedAfterTheirClasses)
{
    Vxl::CTurnixFactory F;
    Vxl::CTurnix360Factory F360;
    EXPECT_EQ("Vxl::CTurnix", F.getTypeName());
    EXPECT_EQ("Vxl::CTurnix360", F360.getTypeName());
    // createObjectImpl takes the device name from DeviceName, as B's name shows.
    std::unique_ptr<Vxl::IDeviceInterface> A(F.createObjectImpl(AxisTest::config("<DeviceName>TA</DeviceName>")));
    std::unique_ptr<Vxl::IDeviceInterface> B(F360.createObjectImpl(AxisTest::config("<DeviceName>TB</DeviceName>")));
    EXPECT_NE(nullptr, dynamic_cast<CTurnix*>(A.get()));
    EXPECT_NE(nullptr, dynamic_cast<CTurnix360*>(B.get()));
    EXPECT_EQ("TB", B->getName());
}
