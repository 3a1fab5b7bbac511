// The CiA 402 axis and its homing interface over a drive proxy built
// directly on the drive double (node 5, pre-operational: every access is an
// SDO transfer).
#include "DriveAxisFixture.h"

#include <opalio/tests/DriveProxyTestUtil.h>

#include <ScriptedDs402Drive.h>

#include <common/Exceptions.h>
#include <device/axis/IHomingInterface.h>
#include <driver/canopen/Axis/AxisCANopenDS402.h>

#include <opalio/emcy/EmcyMsg.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>
#include <opalio/profiles/ds402/ProfilePositionMode.h>

#include <testsupport/LogCapture.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using AxisTest::config;
using AxisTest::EventLog;
using AxisTest::siAcceleration;
using AxisTest::siPosition;
using AxisTest::siVelocity;
using AxisTest::unitKeys;
using Vxl::CAxisCANopenDS402;
using Vxl::IAxisInterface;

namespace {

using AxisTest::Strings;

// A quiet NaN, passed wherever a velocity, target or parameter has to be refused.
const double NaN = std::numeric_limits<double>::quiet_NaN();

class AxisCANopenDS402Test : public AxisTest::DriveAxisFixture {};

} // namespace

TEST_F(AxisCANopenDS402Test, IsADeviceWithTheDriveEventsTwoToNine)
{
    CAxisCANopenDS402& X = axis();
    EXPECT_EQ(&X, X.device());
    EXPECT_EQ(&X, X.deviceInterface());
    EXPECT_EQ(Ds.get(), X.getCANopenDevice());
    EXPECT_EQ(Ds.get(), X.ds402CANopenDrive());
    EXPECT_EQ(&X, IAxisInterface::NameServer.getObject("X"));
    EXPECT_TRUE(X.supportsDeviceEvents());
    // Events 0 through 11 are probed; only 2 through 9 may be reported as supported.
    for (int Event = 0; Event <= 11; ++Event)
        EXPECT_EQ(Event >= 2 && Event <= 9, X.isEventSupported(Event)) << Event;
    ASSERT_NE(nullptr, X.homingInterface());
    Drive.setStatusWord(0x1427);
    // The status word comes back exactly as the drive double holds it.
    EXPECT_EQ(0x1427, X.readStatusWord().m_Data);
}

TEST_F(AxisCANopenDS402Test, PositionLimitsAreCheckedBeforeTheAxisModelTakesThem)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // A valid model is set up first, so that a refused configuration can be shown to leave it
    // unchanged.
    CAxisCANopenDS402& X = axis("<MinPosition>0</MinPosition><MaxPosition>100</MaxPosition>");
    const double Max = X.maxPosition();
    // The second case gives only MaxPosition -5 and still gets the min-above-max text.
    for (const char* Bad :
         {"<MinPosition>10</MinPosition><MaxPosition>5</MaxPosition>", "<MaxPosition>-5</MaxPosition>"}) {
        SCOPED_TRACE(Bad);
        EXPECT_EQ("X caused exception: MinPosition > MaxPosition",
                  errorOf<Vxl::CConfigurationException>([&] { X.setProperties(config(unitKeys() + Bad)); }));
        EXPECT_EQ(Max, X.maxPosition()) << "the axis model is unchanged";
    }
    EXPECT_TRUE(Log.contains(
        "ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
        "Exception CConfigurationException thrown: X caused exception: MinPosition > MaxPosition"));
    // Equal limits are accepted, so the check only refuses a minimum strictly above the maximum.
    X.setProperties(config(unitKeys() + "<MinPosition>7</MinPosition><MaxPosition>7</MaxPosition>"));
    EXPECT_DOUBLE_EQ(X.minPosition(), X.maxPosition());
}

TEST_F(AxisCANopenDS402Test, TargetsAndDistancesInDriveUnits)
{
    // With offset 100, an absolute target of 1100 reaches 0x607A as 1100 - 100 = 1000.
    CAxisCANopenDS402& X = axis("<PositionOffset>100</PositionOffset>");
    X.moveToPos(siPosition(X, 1100), siVelocity(X, 10));
    EXPECT_EQ("1000", last(0x607A)) << "absolute target: offset taken off";
    EXPECT_EQ("10", last(0x6081));
    const auto Words = Drive.controlWords();
    ASSERT_FALSE(Words.empty());
    // Control word bit 6 (0x40) is the CiA 402 relative flag; it must be clear for an absolute
    // move.
    EXPECT_EQ(0, Words.back() & 0x40) << "absolute";

    Drive.clearWrites();
    X.moveDistance(siPosition(X, 1100), siVelocity(X, 10));
    EXPECT_EQ("1100", last(0x607A)) << "a distance has no offset";
    bool Relative = false;
    for (uint16_t Word : Drive.controlWords())
        Relative = Relative || (Word & 0x50) == 0x50;
    EXPECT_TRUE(Relative);

    // Polarity -1 negates the signed targets: velocity 50 becomes -50 at 0x60FF and distance 20
    // becomes -20 at 0x607A. The unsigned profile velocity 0x6081 keeps 50.
    CAxisCANopenDS402& Y = axis("<PositionPolarity>-1</PositionPolarity>");
    Y.moveWithVelocity(siVelocity(Y, 50));
    EXPECT_EQ("-50", last(0x60FF)) << "polarity applies to the profile velocity";
    Drive.clearWrites();
    Y.moveDistance(siPosition(Y, 20), siVelocity(Y, 50));
    EXPECT_EQ("-20", last(0x607A));
    EXPECT_EQ("50", last(0x6081)) << "but not to the profile-position velocity";
}

TEST_F(AxisCANopenDS402Test, VelocitiesRoundHalfUpAndParametersToOneDecimal)
{
    CAxisCANopenDS402& X = axis();
    struct Case {
        double Units;
        const char* Sent;
    };
    // Move velocities round half up: 99.5 gives 100, and 99.49 gives 99.
    for (const Case& C : {Case{99.5, "100"}, Case{99.49, "99"}}) {
        SCOPED_TRACE(C.Units);
        X.moveToPos(0, siVelocity(X, C.Units));
        EXPECT_EQ(C.Sent, last(0x6081));
    }
    // A velocity parameter is first rounded to one decimal and then cut: 99.96 gives 100.0, hence
    // 100, while 99.94 gives 99.9, hence 99.
    for (const Case& C : {Case{99.96, "100"}, Case{99.94, "99"}}) {
        SCOPED_TRACE(C.Units);
        X.setMotionParameter(IAxisInterface::MotionVelocity, siVelocity(X, C.Units));
        EXPECT_EQ(C.Sent, last(0x6081));
    }
    Drive.clearWrites();
    // A parameter number outside the enumeration is ignored, and starting velocity mode afterwards
    // sends neither an SDO nor a control word.
    X.setMotionParameter(static_cast<IAxisInterface::eMotionParameter>(7), 5.0);
    X.startMotion(IAxisInterface::ModeVelocity);
    EXPECT_EQ(Strings(), writes());
    EXPECT_TRUE(Drive.controlWords().empty());

    // Accelerations are cut without that rounding: 12.9 gives 12 and 7.2 gives 7.
    X.setMotionParameter(IAxisInterface::MotionAcceleration, siAcceleration(X, 12.9));
    X.setMotionParameter(IAxisInterface::MotionDeceleration, siAcceleration(X, 7.2));
    EXPECT_EQ((Strings{"6083:0=12", "6084:0=7"}), writes());
    Drive.clearWrites();
    // setMotionProfile also cuts (30.99 gives 30), and the axis keeps the value that was sent, not
    // the one asked for.
    X.setMotionProfile(siAcceleration(X, 30.99), siAcceleration(X, 40));
    EXPECT_EQ((Strings{"6083:0=30", "6084:0=40"}), writes());
    EXPECT_DOUBLE_EQ(X.siUnits()->toAccelerationUnit(30), X.acceleration());

    Drive.clearWrites();
    // The target parameter is written at once, but the move starts only with startMotion.
    X.setMotionParameter(IAxisInterface::MotionTargetPosition, siPosition(X, 250));
    EXPECT_EQ((Strings{"607A:0=250"}), writes());
    X.startMotion(IAxisInterface::ModePosition);
    EXPECT_FALSE(Drive.controlWords().empty()) << "the move starts";
}

TEST_F(AxisCANopenDS402Test, OutOfRangeValuesAreRefusedBeforeAnyFrame)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    CAxisCANopenDS402& X = axis("<MaxVelocity>1000</MaxVelocity>");
    const std::string VelocityError = "Cannot move X due velocity out of range.";
    const std::string DeviceRange = "Value out of device range.";
    struct Case {
        const char* What;
        std::function<void()> Call;
        std::string MessageStart;
    };
    // 3e9 drive units lie beyond the int32 maximum 2147483647 of 0x607A.
    const double Huge = siPosition(X, 3e9);
    const std::vector<Case> Cases = {
        {"negative velocity", [&] { X.moveToPos(0, -1); }, VelocityError},
        {"NaN velocity", [&] { X.moveToPos(0, NaN); }, VelocityError},
        {"velocity beyond max", [&] { X.moveDistance(1, siVelocity(X, 1001)); }, VelocityError},
        {"velocity move beyond max", [&] { X.moveWithVelocity(-siVelocity(X, 1001)); }, VelocityError},
        {"target beyond int32", [&] { X.moveToPos(Huge, 1); }, DeviceRange},
        {"NaN target", [&] { X.moveToPos(NaN, 1); }, DeviceRange},
        {"infinite distance", [&] { X.moveDistance(std::numeric_limits<double>::infinity(), 1); }, DeviceRange},
        {"NaN parameter target", [&] { X.setMotionParameter(IAxisInterface::MotionTargetPosition, NaN); },
         DeviceRange},
        {"NaN acceleration", [&] { X.setMotionParameter(IAxisInterface::MotionAcceleration, NaN); }, DeviceRange},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        // Each call must throw COutOfRangeException whose text starts with the expected message
        // (find returns 0), and must send nothing.
        const std::string Error = errorOf<Vxl::COutOfRangeException>(C.Call);
        EXPECT_EQ(0u, Error.find(C.MessageStart)) << Error;
        EXPECT_EQ(Strings(), writes());
        EXPECT_TRUE(Drive.controlWords().empty());
    }
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Value out of device range."));
    // Huge accelerations saturate; velocity 0 is a valid move.
    X.setMotionParameter(IAxisInterface::MotionAcceleration, siAcceleration(X, 1e12));
    EXPECT_EQ("4294967295", last(0x6083));
    Drive.clearWrites();
    // Velocity 0 sends no target and halts instead.
    X.moveToPos(siPosition(X, 3), 0); // accepted: the drive halts
    EXPECT_EQ("none", last(0x607A));
    ASSERT_FALSE(Drive.controlWords().empty());
    // 0x010F is enable operation (bits 0 to 3) plus the CiA 402 halt bit 8.
    EXPECT_EQ(0x010F, Drive.controlWords().back());
}

// Each move's value check refuses what the move refuses for its values,
// with the same text, and sends nothing; what passes it the move runs.
TEST_F(AxisCANopenDS402Test, ValueChecksRefuseWhatTheMovesRefuse)
{
    // Each check must throw the very text of its move and send nothing; the three checks at the
    // end show the limits themselves pass.
    CAxisCANopenDS402& X = axis("<MaxVelocity>1000</MaxVelocity>");
    const double Huge = siPosition(X, 3e9);
    const double Fast = siVelocity(X, 1001);
    struct Case {
        const char* What;
        std::function<void()> Check;
        std::function<void()> Move;
    };
    const std::vector<Case> Cases = {
        {"position move with a negative velocity", [&] { X.checkMoveToPosValues(0, -1); }, [&] { X.moveToPos(0, -1); }},
        {"target beyond int32", [&] { X.checkMoveToPosValues(Huge, 1); }, [&] { X.moveToPos(Huge, 1); }},
        {"distance move beyond the velocity", [&] { X.checkMoveDistanceValues(1, Fast); },
         [&] { X.moveDistance(1, Fast); }},
        {"distance beyond int32", [&] { X.checkMoveDistanceValues(-Huge, 1); }, [&] { X.moveDistance(-Huge, 1); }},
        {"velocity move beyond the velocity", [&] { X.checkMoveWithVelocityValue(-Fast); },
         [&] { X.moveWithVelocity(-Fast); }},
        {"NaN velocity move", [&] { X.checkMoveWithVelocityValue(NaN); }, [&] { X.moveWithVelocity(NaN); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.What);
        const std::string Checked = errorOf<Vxl::COutOfRangeException>(C.Check);
        EXPECT_FALSE(Checked.empty());
        // The move is run after its check, so any write it made would show up in the assertions
        // below.
        EXPECT_EQ(Checked, errorOf<Vxl::COutOfRangeException>(C.Move));
        EXPECT_EQ(Strings(), writes());
        EXPECT_TRUE(Drive.controlWords().empty());
    }
    // Limits included: velocity 0, exactly maxVelocity, and -maxVelocity for a velocity move.
    EXPECT_NO_THROW(X.checkMoveToPosValues(siPosition(X, 3), 0));
    EXPECT_NO_THROW(X.checkMoveDistanceValues(siPosition(X, -3), X.maxVelocity()));
    EXPECT_NO_THROW(X.checkMoveWithVelocityValue(-X.maxVelocity()));
}

TEST_F(AxisCANopenDS402Test, QueriesReadTheDrive)
{
    CAxisCANopenDS402& X = axis();
    // The drive's -600 is converted with the axis's own unit conversion.
    Drive.setActualVelocity(-600);
    EXPECT_DOUBLE_EQ(X.toSiVelocity(-600), X.actualVelocity());
    Drive.setActualPosition(-1234);
    EXPECT_EQ(-1234, X.readDevicePositionCounter());
    // 0x0427 has bit 10 (target reached) set and 0x27 in the low bits, which is operation enabled.
    Drive.setStatusWord(0x0427);
    EXPECT_TRUE(X.isTargetPosReached());
    EXPECT_TRUE(X.isEnabled());
    EXPECT_FALSE(X.isInFaultState());
    // 0x0008 is the fault bit 3 alone: the drive is neither enabled nor at its target.
    Drive.setStatusWord(0x0008);
    EXPECT_FALSE(X.isTargetPosReached());
    EXPECT_FALSE(X.isEnabled());
    EXPECT_TRUE(X.isInFaultState());
}

TEST_F(AxisCANopenDS402Test, ConnectActivatesProfilePositionAndReadsTheProfile)
{
    CAxisCANopenDS402& X = axis();
    // Written straight through the proxy's profile mode, so that connect has values of its own to
    // read back.
    ASSERT_EQ(0, Ds->profilePositionMode()->writeAcceleration(500));
    ASSERT_EQ(0, Ds->profilePositionMode()->writeDeceleration(700));
    Drive.clearWrites();
    // connect must write 1 (profile position) to 0x6060 and take the drive's 500 and 700 as the
    // axis's profile.
    X.connectToDevice();
    EXPECT_EQ("1", last(0x6060));
    EXPECT_DOUBLE_EQ(X.siUnits()->toAccelerationUnit(500), X.acceleration());
    EXPECT_DOUBLE_EQ(X.siUnits()->toAccelerationUnit(700), X.deceleration());
    Drive.clearWrites();
    // A second connect finds the mode already active and writes nothing.
    X.connectToDevice();
    EXPECT_EQ("none", last(0x6060)) << "nothing to activate when active";
}

TEST_F(AxisCANopenDS402Test, MissingModesAreNamed)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    const std::string NoPp = "Profile position mode not available yet or not initialized.";
    const std::string NoPv = "Profile velocity mode not available yet or not initialized.";
    const std::string NoHoming = "Homing mode not available yet or not initialized.";
    // The second argument selects the drive's modes as the trailing comments name them.
    CAxisCANopenDS402& X = axis("", 0x20); // homing only
    using NPE = Vxl::CNullPointerException;
    // Each operation needing a missing mode throws CNullPointerException with that mode's name,
    // isTargetPosReached included, and writes nothing.
    EXPECT_EQ(NoPp, errorOf<NPE>([&] { X.moveToPos(1, 1); }));
    EXPECT_EQ(NoPp, errorOf<NPE>([&] { X.moveDistance(1, 1); }));
    EXPECT_EQ(NoPp, errorOf<NPE>([&] { X.connectToDevice(); }));
    EXPECT_EQ(NoPp, errorOf<NPE>([&] { X.isTargetPosReached(); }));
    EXPECT_EQ(NoPp, errorOf<NPE>([&] { X.setMotionProfile(1, 1); }));
    EXPECT_EQ(NoPv, errorOf<NPE>([&] { X.moveWithVelocity(1); }));
    EXPECT_EQ(Strings(), writes());
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception Vxl::CNullPointerException thrown: " + NoPp));

    // Without homing, both the axis's own homing use and the homing interface fail the same way.
    CAxisCANopenDS402& Y = axis("", 0x05); // no homing
    EXPECT_EQ(NoHoming, errorOf<NPE>([&] { Y.restorePositionCounter(5); }));
    EXPECT_EQ(NoHoming, errorOf<NPE>([&] { Y.homingInterface()->findHome(35); }));
    EXPECT_EQ(NoHoming, errorOf<NPE>([&] { Y.homingInterface()->getHomingOffset(); }));
    EXPECT_EQ(Strings(), writes());
}

TEST_F(AxisCANopenDS402Test, AFailedEnableLeavesTheLockFree)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    CAxisCANopenDS402& X = axis();
    // A drive in fault (0x0008) makes enable fail with error code 1604, which is 0x644.
    Drive.setStatusWord(0x0008);
    try {
        X.enable();
        FAIL() << "a drive in fault was enabled";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(1604, e.getErrorCode());
    }
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger",
                                     "Exception Vxl::CDeviceAccessException thrown: Error 0x644 (1604d)"));
    // Another thread gets the node's lock: its command reaches the drive.
    Drive.setStatusWord(0x0027);
    Drive.clearWrites();
    // If the failed enable had kept the node's lock, this disable would block and the 10 s wait
    // would fail.
    auto Disabled = std::async(std::launch::async, [&X] { X.disable(); });
    ASSERT_EQ(std::future_status::ready, Disabled.wait_for(std::chrono::seconds(10)));
    Disabled.get();
    EXPECT_FALSE(Drive.controlWords().empty());
}

TEST_F(AxisCANopenDS402Test, HomingConvertsWithoutPolarityOrOffset)
{
    CAxisCANopenDS402& X = axis("<PositionOffset>100</PositionOffset>");
    Vxl::IHomingInterface& H = *X.homingInterface();
    // Homing values ignore offset and polarity and are cut: 99.9 gives 99, 12.7 gives 12, and
    // offset 250 is sent as 250 despite PositionOffset 100.
    H.setHomingSwitchSpeed(siVelocity(X, 99.9));
    EXPECT_EQ("99", last(0x6099, 1));
    EXPECT_DOUBLE_EQ(X.siUnits()->toVelocityUnit(99), H.getHomingSwitchSpeed());
    H.setHomingIndexSpeed(siVelocity(X, 12.7));
    EXPECT_EQ("12", last(0x6099, 2));
    H.setHomingOffset(siPosition(X, 250));
    EXPECT_EQ("250", last(0x607C));
    EXPECT_DOUBLE_EQ(X.siUnits()->toPositionUnit(250), H.getHomingOffset());

    // Polarity -1 and offset -30 still give 250 at 0x607C.
    CAxisCANopenDS402& Y = axis("<PositionPolarity>-1</PositionPolarity><PositionOffset>-30</PositionOffset>");
    Y.homingInterface()->setHomingOffset(siPosition(Y, 250));
    EXPECT_EQ("250", last(0x607C)) << "the same drive value for either polarity";
    // Refused values throw before any write, so 0x607C keeps 250.
    EXPECT_THROW(Y.homingInterface()->setHomingSwitchSpeed(NaN), Vxl::COutOfRangeException);
    EXPECT_THROW(Y.homingInterface()->setHomingOffset(siPosition(Y, 3e9)), Vxl::COutOfRangeException);
    EXPECT_EQ("250", last(0x607C));
}

TEST_F(AxisCANopenDS402Test, HomingMethodsKeepTheirLowEightBits)
{
    CAxisCANopenDS402& X = axis();
    Vxl::IHomingInterface& H = *X.homingInterface();
    H.findHomeWithDefaultMethod();
    EXPECT_EQ(Strings(), writes()) << "no HomingMethod configured";
    EXPECT_TRUE(Drive.controlWords().empty());
    // findHome(35) writes the method to 0x6098. The default method above sends nothing because
    // none is configured.
    H.findHome(35);
    EXPECT_EQ("35", last(0x6098));
    Drive.clearWrites();
    // 291 is 0x123, whose low eight bits 0x23 are 35.
    H.findHome(291);
    EXPECT_EQ("35", last(0x6098));
    // 0x1FF keeps 0xFF, which the signed 8-bit 0x6098 shows as -1.
    H.setHomingMethod(-1 & 0x1FF);
    EXPECT_EQ("-1", last(0x6098));

    // A configured HomingMethod 17 is what findHomeWithDefaultMethod sends.
    CAxisCANopenDS402& Y = axis("<HomingMethod>17</HomingMethod>");
    Y.homingInterface()->findHomeWithDefaultMethod();
    EXPECT_EQ("17", last(0x6098));
    // 0x1027 sets bit 12, which the axis reports as homing attained.
    Drive.setStatusWord(0x1027);
    EXPECT_TRUE(Y.homingInterface()->isHomingAttained());
}

// Drive events reach the last listener set, and only while it is on the
// device's list.
TEST_F(AxisCANopenDS402Test, DriveEventsReachTheLastListenerWhileItIsListed)
{
    CAxisCANopenDS402& X = axis();
    EventLog A;
    std::unique_ptr<EventLog> B(new EventLog);
    // The second setEventListener replaces the first as the target of drive events, so A gets none
    // of 2, 3 and 4.
    X.setEventListener(&A);
    X.setEventListener(B.get());
    Ds->emitDeviceEvent(2);
    Ds->emitDeviceEvent(3);
    Ds->emitDeviceEvent(4);
    EXPECT_TRUE(A.ids().empty());
    EXPECT_EQ((std::vector<int>{2, 3, 4}), B->ids());
    // The axis's own event 64 still reaches A, which stays listed.
    X.emitDeviceEvent(64);
    EXPECT_EQ((std::vector<int>{64}), A.ids()) << "the device's own events reach every listener";

    // B is removed before it is destroyed; the next drive event must not reach freed memory.
    X.removeEventListener(B.get());
    B.reset();
    Ds->emitDeviceEvent(2); // B is gone: nobody may be called
    EXPECT_EQ((std::vector<int>{64}), A.ids());

    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    // A null listener is refused with a warning on "VxlDeviceLogger".
    X.setEventListener(nullptr);
    EXPECT_TRUE(Log.contains("VxlDeviceLogger", log4cplus::WARN_LOG_LEVEL,
                             "Passed in a null event listener for device X"));
    // A listener already on the list still becomes the target again.
    X.setEventListener(&A); // already listed: still becomes the target
    Ds->emitDeviceEvent(7);
    EXPECT_EQ((std::vector<int>{64, 7}), A.ids());
    // A second null makes drive events reach nobody, while A keeps what it got.
    X.setEventListener(nullptr);
    Ds->emitDeviceEvent(8);
    EXPECT_EQ((std::vector<int>{64, 7}), A.ids()) << "after a null listener drive events reach nobody";

    // Destroying the axis disconnects it from the proxy, so later events reach no listener.
    Axis.reset();
    Ds->emitDeviceEvent(2); // the axis has left the proxy
    EXPECT_EQ((std::vector<int>{64, 7}), A.ids());
}

TEST_F(AxisCANopenDS402Test, EmergenciesAreReEmittedByTheAxisUntilItGoes)
{
    CAxisCANopenDS402& X = axis();
    std::vector<std::pair<uint16_t, Vxl::IDeviceInterface*>> Seen;
    // The slot receives the axis itself as the device, not the proxy.
    auto Connection = X.emergencyOccurred().connect([&Seen](const Kelvo::CEmcyMsg& Msg, Vxl::IDeviceInterface* pDev) {
        Seen.emplace_back(Msg.emergencyErrorCode(), pDev);
    });
    Kelvo::CEmcyMsg Msg(0x85);
    Msg.setEmergencyErrorCode(0x7300);
    Ds->signalEmergency(Msg);
    ASSERT_EQ(1u, Seen.size());
    EXPECT_EQ(0x7300, Seen[0].first);
    EXPECT_EQ(&X, Seen[0].second);
    // After the disconnect and the axis's destruction, the proxy's emergency signal must have no
    // slot left.
    Connection.disconnect();
    Axis.reset();
    Ds->signalEmergency(Msg); // nobody left to call
    EXPECT_EQ(1u, Seen.size());
    EXPECT_EQ(0u, Ds->signalEmergency.num_slots());
}

// The proxy's own status-word handling (as on a received PDO; the node is not
// operational, so it reads the word by SDO) reaches the axis's listener.
TEST_F(AxisCANopenDS402Test, StatusWordChangesBecomeAxisEvents)
{
    CAxisCANopenDS402& X = axis();
    EventLog Log;
    X.setEventListener(&Log);
    // The first change sets the baseline: only the events of the three later status words are
    // compared.
    Ds->handleProcDataChange(0x6041, 0);
    const size_t Before = Log.ids().size();
    // 0x0427, 0x0027 and 0x002F must give events 2, 3 and 4 in that order.
    Drive.setStatusWord(0x0427);
    Ds->handleProcDataChange(0x6041, 0);
    Drive.setStatusWord(0x0027);
    Ds->handleProcDataChange(0x6041, 0);
    Drive.setStatusWord(0x002F);
    Ds->handleProcDataChange(0x6041, 0);
    const auto Ids = Log.ids();
    EXPECT_EQ((std::vector<int>{2, 3, 4}), std::vector<int>(Ids.begin() + static_cast<long>(Before), Ids.end()));
}

// An EMCY frame of node 5 on the wire reaches the axis's emergency signal on
// the stack's event thread, with the frame unchanged.
TEST_F(AxisCANopenDS402Test, EmergencyFramesReachTheAxisSignal)
{
    CAxisCANopenDS402& X = axis();
    std::mutex Mutex;
    std::vector<std::string> Seen;
    std::string Thread;
    boost::signals2::scoped_connection Connection =
        X.emergencyOccurred().connect([&](const Kelvo::CEmcyMsg& Msg, Vxl::IDeviceInterface* pDev) {
            std::lock_guard<std::mutex> Guard(Mutex);
            Seen.push_back(Msg.toString() + (pDev == &X ? " from X" : " from another"));
            Thread = KelvoTest::currentThreadName();
        });
    // COB-ID 0x85 is the CiA 301 EMCY identifier 0x80 + node 5; the first two bytes give error
    // code 0x7300, little-endian.
    const Kelvo::CCANMsg Frame = KelvoTest::frame(0x85, {0x00, 0x73, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55});
    // Sent from the peer side of the simulated bus, so the frame takes the stack's receive path.
    ASSERT_EQ(0, Wire.peerBus().writeMsg(Frame));
    ASSERT_TRUE(KelvoTest::waitUntil([&] {
        std::lock_guard<std::mutex> Guard(Mutex);
        return !Seen.empty();
    }, 10000));
    Kelvo::CEmcyMsg Expected;
    Expected = Frame;
    std::lock_guard<std::mutex> Guard(Mutex);
    EXPECT_EQ((std::vector<std::string>{Expected.toString() + " from X"}), Seen);
    // The slot runs on the stack's "CAN Event" thread, not the test's.
    EXPECT_EQ("CAN Event", Thread);
}

TEST_F(AxisCANopenDS402Test, NoEmergencyReachesADestroyedAxis)
{
    axis();
    Axis.reset();
    // This frame arrives after the axis is gone.
    ASSERT_EQ(0, Wire.peerBus().writeMsg(KelvoTest::frame(0x85, {0x00, 0x73, 0, 0, 0, 0, 0, 0})));
    // The node's own signal is the last one in the chain: once it fired, the
    // axis would have been called.
    std::atomic<bool> Fired{false};
    // Connected after the first frame and fired by the second; since frames are handled in order,
    // once it fires the first one has been dispatched too.
    boost::signals2::scoped_connection Connection =
        Dev.signalEmergency.connect([&](const Kelvo::CEmcyMsg&) { Fired = true; });
    ASSERT_EQ(0, Wire.peerBus().writeMsg(KelvoTest::frame(0x85, {0x10, 0x73, 0, 0, 0, 0, 0, 0})));
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Fired.load(); }, 10000));
    EXPECT_EQ(0u, Ds->signalEmergency.num_slots());
}

// A listener or an emergency subscriber may destroy the axis from its call.
TEST_F(AxisCANopenDS402Test, TheAxisMayGoFromInsideItsOwnCallbacks)
{
    // The listener destroys the axis by resetting the fixture's unique_ptr from inside its own
    // call.
    struct Destroyer : Kelvo::IEventListener {
        std::unique_ptr<CAxisCANopenDS402>* Owner = nullptr;
        int Calls = 0;
        void deviceEvent(int) override
        {
            ++Calls;
            Owner->reset();
        }
    } Listener;
    Listener.Owner = &Axis;
    axis().setEventListener(&Listener);
    // The first event destroys the axis; the second must reach nobody, so Calls stays 1.
    Ds->emitDeviceEvent(2);
    EXPECT_EQ(nullptr, Axis);
    Ds->emitDeviceEvent(3);
    EXPECT_EQ(1, Listener.Calls);

    CAxisCANopenDS402& X = axis();
    int Emergencies = 0;
    // An emergency subscriber destroying the axis must stop later emergencies from reaching it
    // too.
    X.emergencyOccurred().connect([this, &Emergencies](const Kelvo::CEmcyMsg&, Vxl::IDeviceInterface*) {
        ++Emergencies;
        Axis.reset();
    });
    Ds->signalEmergency(Kelvo::CEmcyMsg(0x85));
    EXPECT_EQ(nullptr, Axis);
    Ds->signalEmergency(Kelvo::CEmcyMsg(0x85));
    EXPECT_EQ(1, Emergencies);
}
