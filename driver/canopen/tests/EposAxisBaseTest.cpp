// The EPOS axis base: splitting of long, slow moves on the continuation
// timer, polarity from the homing method, referenced-to-home, position
// counter recovery and the handshake setting, over the EPOS double.
#include "EposAxisFixture.h"

#include <driver/canopen/Axis/EposAxisBase.h>
#include <driver/canopen/Axis/EposAxisBasePrivate.h>

#include <common/Exceptions.h>

#include <opalio/driver/ds402/EposDrive.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using AxisTest::config;

namespace {

// Expected drive writes in the form "index:sub=value", in hexadecimal index notation, as writes()
// returns them.
typedef std::vector<std::string> Strings;

// 1 mm = 1 revolution = 1 000 000 position units; 1000 velocity units per rpm.
const char* const Units = "<PositionUnitsPerRevolution>1000000</PositionUnitsPerRevolution>"
                          "<VelocityUnitsPerRPM>1000</VelocityUnitsPerRPM>"
                          "<RevolutionsPerMeter>1000</RevolutionsPerMeter>";
// The continuation timer's period as Timers.advance counts it: a tick fires after exactly this
// much time and not one unit earlier.
const uint32_t Interval = 209715200;
// A velocity slow enough that a 100 mm move is split; with the units below it is written to 0x6081
// as 6, since 1.0 gives 60000.
const double Slow = 1e-4;
// maxDistance(Slow) in millimetres, so one segment is 37748736 position units at 1000000 units per
// millimetre.
const double Segment = 37.748736;

// The axis base with its private part and its ticks' answers in view, and
// its absolute moves recorded.
class TestEposAxis : public Vxl::CEposAxisBase {
public:
    TestEposAxis(Kelvo::Epos::CEposDrive* pDrive, const std::string& Name) : CEposAxisBase(pDrive, Name) {}
    ~TestEposAxis() override { destroyContinueMoveTimer(); }
    using CEposAxisBase::d_func;
    Kelvo::CAlarmTimer* timer() { return d_func()->ContinueMoveTimer.get(); }

    // Records each absolute move before delegating, so moves that moveDistance turns into
    // moveToPos calls are also visible.
    void moveToPos(double Target, double Velocity) override
    {
        {
            std::lock_guard<std::mutex> Guard(Mutex);
            Moves.emplace_back(Target, Velocity);
        }
        CEposAxisBase::moveToPos(Target, Velocity);
    }
    // Records the base result: true while segments remain or when the timer is not this axis's
    // running timer, false when the tick ended the long move.
    bool processAlarm(Kelvo::CAlarmTimer* pTimer) override
    {
        const bool Result = CEposAxisBase::processAlarm(pTimer);
        std::lock_guard<std::mutex> Guard(Mutex);
        Ticks.push_back(Result);
        return Result;
    }
    // Returns a copy taken under the lock, because a tick may append at the same time.
    std::vector<bool> ticks()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Ticks;
    }

    std::mutex Mutex;
    std::vector<std::pair<double, double>> Moves;
    std::vector<bool> Ticks;
};

class EposAxisBaseTest : public AxisTest::EposAxisFixture<Kelvo::Epos::CEposDrive, KelvoTest::ScriptedEposDrive::Epos> {
protected:
    // Each call builds a fresh axis from the unit keys plus any extra configuration keys.
    TestEposAxis& axis(const std::string& Extra = "") { return make<TestEposAxis>(Units + Extra); }
    TestEposAxis& ax() { return static_cast<TestEposAxis&>(*Axis); }
    // Looks for a message logged at INFO level to VxlDeviceLogger.
    bool has(const VxlTest::LogCapture& Log, const std::string& Text)
    {
        return Log.contains("VxlDeviceLogger", log4cplus::INFO_LOG_LEVEL, Text);
    }
};

} // namespace

TEST_F(EposAxisBaseTest, SegmentLengthAndDuration)
{
    TestEposAxis& A = axis();
    // The segment length grows in proportion to the velocity: a thousand times the velocity gives
    // a thousand segments.
    EXPECT_NEAR(Segment, A.maxDistance(Slow), Segment * 1e-9);
    EXPECT_NEAR(1000 * Segment, A.maxDistance(1000 * Slow), 1000 * Segment * 1e-9);
    // 10 revolutions at 60 rpm.
    EXPECT_NEAR(10000.0, A.positioningDurationMsecs(-10.0, 1.0), 1e-6);
    // Both computations work from the configuration alone.
    EXPECT_TRUE(writes().empty()) << "no drive access";
}

TEST_F(EposAxisBaseTest, ALongMoveRunsSegmentBySegmentUntilTheTargetIsNear)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    TestEposAxis& A = axis();
    EXPECT_EQ("X_ContinueMoveTimer", A.timer()->getName());
    A.moveToPos(100.0, Slow);
    // From position 0 the first target is one segment, 37748736, and 6 is the Slow velocity in
    // drive units.
    EXPECT_EQ((Strings{"6060:0=1", "607A:0=37748736", "6081:0=6"}), writes());
    EXPECT_TRUE(Log.contains("VxlDeviceLogger", log4cplus::TRACE_LOG_LEVEL, "Starting ULF (ultra low flow) dosage"));
    EXPECT_TRUE(has(Log, "Starting ContinueMoveTimer"));
    EXPECT_TRUE(A.timer()->isStarted());
    EXPECT_EQ(Clock.monotonicMs(), A.d_func()->ContinueMoveTimerStartTime);

    Drive.clearWrites();
    Drive.setActualPosition(20000000);
    // One unit short of the interval, no tick has run yet.
    Timers.advance(Interval - 1);
    EXPECT_TRUE(A.ticks().empty());
    Timers.advance(1);
    EXPECT_EQ((std::vector<bool>{true}), A.ticks());
    // The next intermediate target is the actual position plus one segment: 20000000 + 37748736 =
    // 57748736.
    EXPECT_EQ((Strings{"607A:0=57748736", "6081:0=6"}), writes());
    EXPECT_TRUE(has(Log, "ULF Dosage: CEposAxisBase::processAlarm()"));
    EXPECT_TRUE(has(Log, "ULF Dosage: FinalTarget: 100000000  IntermediateTarget: 57748736 Actual: 20000000"));
    EXPECT_TRUE(has(Log, "ULF Dosage: CAlarmTimer::RUN_TIMER"));

    Drive.clearWrites();
    // From 70 mm only 30 mm remain, less than one segment, so the tick commands the final target
    // of 100000000 directly and returns false.
    Drive.setActualPosition(70000000);
    Timers.advance(Interval);
    EXPECT_EQ((std::vector<bool>{true, false}), A.ticks());
    EXPECT_EQ((Strings{"607A:0=100000000", "6081:0=6"}), writes());
    EXPECT_TRUE(has(Log, "ULF Dosage: AbsDistance < MaxDistance -> CAlarmTimer::STOP_TIMER"));
    EXPECT_FALSE(A.timer()->isStarted());
    // Further intervals bring no tick, because the timer stopped itself.
    Timers.advance(3ull * Interval);
    EXPECT_EQ(2u, A.ticks().size()) << "the timer ended with the last segment";
}

TEST_F(EposAxisBaseTest, SplittingDependsOnTheSegmentLengthAndDirection)
{
    TestEposAxis& A = axis();
    const double Exact = A.maxDistance(Slow);
    // A distance equal to maxDistance is still split, so splitting starts at one segment, not
    // above it.
    A.moveToPos(Exact, Slow);
    EXPECT_TRUE(A.timer()->isStarted()) << "a distance of exactly one segment is split";

    // Downwards from 10 mm: one segment below the actual position.
    A.stopMove();
    Drive.setActualPosition(10000000);
    Drive.clearWrites();
    A.moveToPos(-100.0, Slow);
    // 10000000 - 37748736 = -27748736: the segment is taken in the direction of the target.
    EXPECT_EQ((Strings{"607A:0=-27748736", "6081:0=6"}), writes());
    EXPECT_TRUE(A.timer()->isStarted());

    // A relative long move becomes an absolute one through moveToPos.
    A.stopMove();
    A.Moves.clear();
    Drive.clearWrites();
    A.moveDistance(60.0, Slow);
    ASSERT_EQ(1u, A.Moves.size());
    // 60 mm from the 10 mm position becomes moveToPos(70), whose first segment ends at 10 +
    // 37.748736 mm, which is 47748736.
    EXPECT_DOUBLE_EQ(70.0, A.Moves[0].first);
    EXPECT_EQ(Slow, A.Moves[0].second);
    EXPECT_EQ((Strings{"607A:0=47748736", "6081:0=6"}), writes());

    // A short relative move goes straight to the drive.
    A.Moves.clear();
    Drive.clearWrites();
    // At 1.0, maxDistance is ten thousand segments, so 5 mm stays a single drive move, and no
    // moveToPos is recorded.
    A.moveDistance(5.0, 1.0);
    EXPECT_TRUE(A.Moves.empty());
    EXPECT_EQ((Strings{"607A:0=5000000", "6081:0=60000"}), writes());
}

// The value check of a relative move follows the move's choice: within one
// segment it is the drive's own relative move, refused beyond the drive's
// 32-bit increments (2147.48 mm) for its value alone; beyond one segment it
// runs as a move to a position, whose range depends on where the axis
// stands.
TEST_F(EposAxisBaseTest, ADistanceWithinOneSegmentIsCheckedAsTheDrivesOwnRelativeMove)
{
    TestEposAxis& A = axis();
    const double Fast = 1000 * Slow;
    // At the fast velocity 3000 mm fits in one segment, so it is checked as the drive's relative
    // move and exceeds its 32-bit increments.
    ASSERT_GT(A.maxDistance(Fast), 3000.0);
    const std::string Checked =
        errorOf<Vxl::COutOfRangeException>([&] { A.checkMoveDistanceValues(3000.0, Fast); });
    EXPECT_EQ(0u, Checked.find("Value out of device range.")) << Checked;
    // moveDistance fails with the same message and neither writes to the drive nor calls
    // moveToPos.
    EXPECT_EQ(Checked, errorOf<Vxl::COutOfRangeException>([&] { A.moveDistance(3000.0, Fast); }));
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(A.Moves.empty());
    ASSERT_LT(A.maxDistance(Slow), 3000.0);
    // At Slow, 3000 mm exceeds one segment and is checked as a position, which is in range from
    // position 0.
    EXPECT_NO_THROW(A.checkMoveDistanceValues(3000.0, Slow));
    EXPECT_NO_THROW(A.checkMoveDistanceValues(-1.0, Fast));
    // A negative velocity is refused even though the distance alone would pass.
    EXPECT_THROW(A.checkMoveDistanceValues(3000.0, -Slow), Vxl::COutOfRangeException);
}

TEST_F(EposAxisBaseTest, ShortMovesVelocityMovesAndDisablingEndTheLongMove)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    TestEposAxis& A = axis();
    // Starts a fresh long move and clears the log, so each check below sees only the stop that the
    // next command causes.
    const auto longMove = [&] {
        A.moveToPos(100.0, Slow);
        ASSERT_TRUE(A.timer()->isStarted());
        Log.clear();
    };
    longMove();
    // A move short enough to go in one piece stops the timer by force, and later intervals bring
    // no tick and no write.
    A.moveToPos(1.0, 1.0);
    EXPECT_FALSE(A.timer()->isStarted());
    EXPECT_TRUE(has(Log, "Stopping ContinueMoveTimer (Force=1)"));
    Drive.clearWrites();
    Timers.advance(Interval);
    EXPECT_TRUE(A.ticks().empty());
    EXPECT_TRUE(writes().empty());

    longMove();
    A.moveWithVelocity(1.0);
    EXPECT_FALSE(A.timer()->isStarted());
    EXPECT_TRUE(has(Log, "Stopping ContinueMoveTimer (Force=1)"));

    longMove();
    A.disable();
    EXPECT_FALSE(A.timer()->isStarted());
    EXPECT_TRUE(has(Log, "Stopping ContinueMoveTimer (Force=1)"));
}

TEST_F(EposAxisBaseTest, ALongMoveSoonAfterTheStartKeepsTheTimer)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    TestEposAxis& A = axis();
    A.moveToPos(100.0, Slow);
    const uint64_t Started = A.d_func()->ContinueMoveTimerStartTime;
    // Only 10000 units after the start, a new long move reuses the running timer: the start time
    // stays, and nothing about the timer is logged.
    Timers.advance(10000);
    Log.clear();
    A.moveToPos(200.0, Slow);
    EXPECT_EQ(Started, A.d_func()->ContinueMoveTimerStartTime);
    EXPECT_FALSE(has(Log, "ULF Dosage: CEposAxisBase::processAlarm()"));
    EXPECT_FALSE(Log.containsFragment("VxlDeviceLogger", "ContinueMoveTimer"));
    // The running timer keeps its phase and pursues the new target.
    Timers.advance(Interval - 10001);
    EXPECT_TRUE(A.ticks().empty());
    Timers.advance(1);
    EXPECT_EQ(1u, A.ticks().size());
    EXPECT_TRUE(Log.containsFragment("VxlDeviceLogger", "FinalTarget: 200000000 "));
}

TEST_F(EposAxisBaseTest, ALongMoveLaterThan300sAfterTheStartRestartsTheTimer)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    TestEposAxis& A = axis();
    A.moveToPos(100.0, Slow);
    // At exactly 300000 after the start the timer is kept; one unit more and the next long move
    // stops it without force and starts it anew.
    Timers.advance(300000);
    Log.clear();
    A.moveToPos(300.0, Slow);
    EXPECT_FALSE(Log.containsFragment("VxlDeviceLogger", "ContinueMoveTimer")) << "300 000 ms is still soon";
    Timers.advance(1);
    A.moveToPos(300.0, Slow);
    EXPECT_TRUE(has(Log, "Stopping ContinueMoveTimer (Force=0)"));
    EXPECT_TRUE(has(Log, "Starting ContinueMoveTimer"));
    EXPECT_TRUE(A.timer()->isStarted());
    // The restart resets the start time to now, so the next tick comes a full interval later.
    EXPECT_EQ(Clock.monotonicMs(), A.d_func()->ContinueMoveTimerStartTime);
    Timers.advance(Interval - 1);
    EXPECT_TRUE(A.ticks().empty()) << "a new full interval";
    Timers.advance(1);
    EXPECT_EQ(1u, A.ticks().size());
}

TEST_F(EposAxisBaseTest, ForeignOrStoppedTimersAreLeftAlone)
{
    TestEposAxis& A = axis();
    // A timer that belongs to no axis, started so that processAlarm sees a running timer.
    Kelvo::CAlarmTimer Foreign(1000, 0, nullptr);
    Foreign.start();
    A.moveToPos(100.0, Slow);
    Drive.clearWrites();
    // A foreign timer, a null timer and the axis's own stopped timer each get true without any
    // drive access.
    EXPECT_TRUE(A.processAlarm(&Foreign));
    EXPECT_TRUE(A.processAlarm(nullptr));
    A.timer()->stop();
    EXPECT_TRUE(A.processAlarm(A.timer()));
    EXPECT_TRUE(writes().empty());
    Foreign.stop();
}

TEST_F(EposAxisBaseTest, ATickEndsWhenTheDriveStopped)
{
    TestEposAxis& A = axis();
    A.moveToPos(100.0, Slow);
    // With this status word set, the next tick neither writes nor continues, returns false and
    // stops the timer.
    Drive.setStatusWord(0x0427);
    Drive.clearWrites();
    Timers.advance(Interval);
    EXPECT_EQ((std::vector<bool>{false}), A.ticks());
    EXPECT_TRUE(writes().empty());
    EXPECT_FALSE(A.timer()->isStarted());
}

TEST_F(EposAxisBaseTest, AFailingTickIsLoggedEndsTheMoveAndReleasesTheLock)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    TestEposAxis& A = axis();
    A.moveToPos(100.0, Slow);
    // Refusing the actual position read makes the tick fail: it returns false, stops the timer,
    // writes nothing and logs the failure at ERROR level.
    Drive.refuseReads(0x6064, 0, 0x06020000);
    Drive.clearWrites();
    Timers.advance(Interval);
    EXPECT_EQ((std::vector<bool>{false}), A.ticks());
    EXPECT_FALSE(A.timer()->isStarted());
    EXPECT_TRUE(writes().empty());
    bool Failed = false;
    for (const auto& R : Log.records("VxlDeviceLogger"))
        Failed = Failed || (R.level == log4cplus::ERROR_LOG_LEVEL &&
                            R.text.find("ULF Dosage: continuing the long move failed") != std::string::npos);
    EXPECT_TRUE(Failed);
    // Another thread gets the device lock.
    std::async(std::launch::async, [&] {
        A.lockDeviceAccess();
        A.unlockDeviceAccess();
    }).get();
    Drive.refuseReads(0x6064, 0, 0);
}

// A tick that waited for the lock while the application stopped or
// replaced the long move does not command the drive.
TEST_F(EposAxisBaseTest, ACommandWhileATickWaitsForTheLockWins)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    TestEposAxis& A = axis();
    const std::vector<std::pair<std::function<void()>, bool>> Cases = {
        {[&] { A.stopMove(); }, false}, {[&] { A.moveToPos(1.0, 1.0); }, true}};
    for (const auto& Case : Cases) {
        A.moveToPos(100.0, Slow);
        A.Ticks.clear();
        Log.clear();
        // This thread holds the device lock, so the tick started on another thread by
        // Timers.advance blocks on it after logging its entry.
        A.lockDeviceAccess();
        auto Tick = std::async(std::launch::async, [&] { Timers.advance(Interval); });
        ASSERT_TRUE(KelvoTest::waitUntil(
            [&] { return Log.containsFragment("VxlDeviceLogger", "ULF Dosage: CEposAxisBase::processAlarm()"); },
            10000));
        // The tick waits for the lock held here; the command does not wait
        // for the tick.
        Case.first();
        // The command takes effect at once: the timer is stopped, and the blocked tick has
        // recorded nothing yet.
        EXPECT_FALSE(A.timer()->isStarted());
        EXPECT_TRUE(A.ticks().empty());
        // Clears the writes of the command itself, so the check after unlocking sees only what the
        // tick does.
        Drive.clearWrites();
        A.unlockDeviceAccess();
        // The tick finishes once the lock is released; the bounded wait turns a hang into a
        // failure.
        ASSERT_EQ(std::future_status::ready, Tick.wait_for(std::chrono::seconds(20)));
        Tick.get();
        EXPECT_EQ((std::vector<bool>{Case.second}), A.ticks());
        EXPECT_TRUE(writes().empty());
    }
}

TEST_F(EposAxisBaseTest, DestroyingTheAxisWaitsForARunningTick)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger"});
    TestEposAxis& A = axis();
    A.moveToPos(100.0, Slow);
    // Holding the proxy's device lock keeps the tick blocked inside processAlarm.
    Proxy->lockDeviceAccess();
    auto Tick = std::async(std::launch::async, [&] { Timers.advance(Interval); });
    ASSERT_TRUE(KelvoTest::waitUntil(
        [&] { return Log.containsFragment("VxlDeviceLogger", "ULF Dosage: CEposAxisBase::processAlarm()"); }, 10000));
    std::atomic<bool> Destroyed{false};
    auto Destroy = std::async(std::launch::async, [&] {
        Axis.reset();
        Destroyed = true;
    });
    // After 50 ms the destruction must still be waiting, because the axis does not go while its
    // tick runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Destroyed) << "the axis went while its tick ran";
    // Releasing the lock lets the tick finish, after which the destruction completes.
    Proxy->unlockDeviceAccess();
    ASSERT_EQ(std::future_status::ready, Destroy.wait_for(std::chrono::seconds(20)));
    ASSERT_EQ(std::future_status::ready, Tick.wait_for(std::chrono::seconds(20)));
    Destroy.get();
    Tick.get();
    EXPECT_TRUE(Destroyed);
}

TEST_F(EposAxisBaseTest, PolarityFromTheHomingMethod)
{
    TestEposAxis& A = axis();
    // Methods 2 and 18 give -1; every other value tried, including 0, a negative method and 35,
    // gives +1.
    const std::vector<std::pair<int, int>> Cases = {{2, -1}, {18, -1}, {1, 1}, {3, 1}, {0, 1}, {-4, 1}, {35, 1}};
    for (const auto& C : Cases)
        EXPECT_EQ(C.second, Vxl::CEposAxisBase::positionPolarityFromHomingMethod(static_cast<int8_t>(C.first)))
            << "method " << C.first;
    // The setter overrides the polarity directly: inverted gives -1, not inverted gives +1.
    A.setPositionPolarityInverted(true);
    EXPECT_EQ(-1, A.d_func()->PosPolarity);
    A.setPositionPolarityInverted(false);
    EXPECT_EQ(1, A.d_func()->PosPolarity);
}

TEST_F(EposAxisBaseTest, ReferencedToHome)
{
    // With an absolute encoder the axis counts as referenced without sending any frame.
    TestEposAxis& A = axis("<AxisFlags AbsoluteEncoder=\"1\"/>");
    const size_t Mark = Wire.mark();
    EXPECT_TRUE(A.isPositionReferencedToHome());
    EXPECT_TRUE(Wire.requestsSince(Mark).empty()) << "no frame with an absolute encoder";

    TestEposAxis& B = axis();
    // The two status words differ only in bit 0x8000: with it set the position is referenced,
    // without it it is not.
    Drive.setStatusWord(0x8027);
    EXPECT_TRUE(B.isPositionReferencedToHome());
    Drive.setStatusWord(0x0027);
    EXPECT_FALSE(B.isPositionReferencedToHome());
    // A refused status word read is reported as a device access exception rather than as false.
    Drive.refuseReads(0x6041, 0, 0x06020000);
    EXPECT_THROW(B.isPositionReferencedToHome(), Vxl::CDeviceAccessException);
    Drive.refuseReads(0x6041, 0, 0);
}

TEST_F(EposAxisBaseTest, RestoringThePositionCounterOfADriveInFaultFails)
{
    TestEposAxis& A = axis();
    // With this status word set, restoring the counter fails with error code 517 before any write.
    Drive.setStatusWord(0x0008);
    try {
        A.restorePositionCounter(5);
        ADD_FAILURE() << "no error";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(517, e.getErrorCode());
    }
    EXPECT_TRUE(writes().empty());
}

TEST_F(EposAxisBaseTest, SimplifiedHandshakeStaysWhenTheKeyIsAbsent)
{
    TestEposAxis& A = axis("<SimplifiedHandshake>1</SimplifiedHandshake>");
    EXPECT_TRUE(Proxy->isSimplifiedHandshakeEnabled());
    // A configuration without the key leaves the setting as it was; only an explicit false turns
    // it off.
    A.setProperties(config(Units));
    EXPECT_TRUE(Proxy->isSimplifiedHandshakeEnabled());
    A.setProperties(config(std::string(Units) + "<SimplifiedHandshake>false</SimplifiedHandshake>"));
    EXPECT_FALSE(Proxy->isSimplifiedHandshakeEnabled());
}
