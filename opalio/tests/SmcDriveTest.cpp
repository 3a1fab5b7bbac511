// The SMC stepper drive proxy against the drive double as node 5 on the
// simulated bus; the node stays pre-operational, so every access is an SDO
// transfer unless a test starts the node.
#include "DriveProxyTestUtil.h"

#include <ScriptedDs402Drive.h>

#include <opalio/driver/ds402/SmcDrive.h>
#include <opalio/driver/ds402/SmcProfilePositionMode.h>
#include <opalio/driver/ds402/SmcVelocityMode.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds402/HomingMode.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <limits>
#include <string>

using namespace Kelvo;
using namespace Kelvo::Nanotec;
using namespace KelvoTest;

namespace {

typedef std::vector<std::string> Strings;
typedef std::vector<uint16_t> Words;

constexpr int32_t Int32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t Int32Max = std::numeric_limits<int32_t>::max();

// Each test gets a fresh wire, drive double and proxy. SetUp scripts the double first, then
// Wire.start joins it to Dev, and only then is the proxy built on Dev. No test's set-up calls
// initCommParam, so until a test does, the proxy holds only its defaults, as the first test
// checks.
class SmcDriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Drive.setStatusWord(0x0027);
        // One increment means no encoder: the encoder-resolution test shows 0 and 1 both leave
        // hasEncoder false.
        Drive.setEncoderIncrements(1);
        Drive.setSoftwareLimits(0, 10000);
        Wire.start(Drive, Dev);
        Smc.reset(new CSmcDrive(&Dev));
    }
    // Releases the proxy while Dev, the double and the wire still exist.
    void TearDown() override { Smc.reset(); }
    // The double's writes, control words included, as "IIII:S=value".
    Strings writes()
    {
        Strings Out;
        for (const auto& W : Drive.writes()) {
            char Buf[40];
            // Each entry is the index as four hex digits, the sub-index in decimal and the signed
            // value in decimal. For example, a control word of 271 to 0x6040 sub 0 prints as
            // "6040:0=271".
            std::snprintf(Buf, sizeof(Buf), "%04X:%d=%lld", W.Index, W.Sub, static_cast<long long>(W.Value));
            Out.push_back(Buf);
        }
        return Out;
    }
    // Uploads of an object since the mark.
    size_t uploadsOf(size_t From, uint16_t Index)
    {
        size_t Count = 0;
        for (const SdoAccess& A : Wire.accessesSince(From))
            Count += !A.Download && A.Index == Index;
        return Count;
    }
    // Set-up with the limits [0, 10000] and no encoder; the position demand
    // value reads 9000.
    void setUpAt9000()
    {
        // After set-up the proxy holds the limits [0, 10000]. The clearWrites call leaves only the
        // move's own writes in writes(). From 9000, a relative distance of 500 stays inside the
        // limits, while 2000 reaches 11000, which lies beyond them.
        ASSERT_EQ(0, Smc->initCommParam());
        Drive.setDemandPosition(9000);
        Drive.setActualPosition(9000);
        Drive.clearWrites();
    }
    // Yields null if the proxy's profile position mode is missing or of another type; the first
    // test asserts it is not.
    CSmcProfilePositionMode* pp() { return dynamic_cast<CSmcProfilePositionMode*>(Smc->profilePositionMode()); }

    DriveNetwork Wire;
    ScriptedDs402Drive Drive{5};
    CRemoteDevice Dev{5};
    std::unique_ptr<CSmcDrive> Smc;
};

} // namespace

// Before any set-up read, the proxy already owns all three mode objects, reports mode 3 as
// unsupported, spans the whole int32 range and has no encoder. A drive that reports no supported
// modes still leaves those objects in place, and set-up replaces the range with the double's
// limits.
TEST_F(SmcDriveTest, ModesExistBeforeTheSupportedModesAreRead)
{
    ASSERT_NE(nullptr, pp());
    EXPECT_NE(nullptr, dynamic_cast<CSmcVelocityMode*>(Smc->velocityMode()));
    EXPECT_NE(nullptr, Smc->homingMode());
    EXPECT_FALSE(Smc->isOperationModeSupported(3));
    EXPECT_EQ(Int32Min, Smc->softwarePositionLimitMin());
    EXPECT_EQ(Int32Max, Smc->softwarePositionLimitMax());
    EXPECT_FALSE(Smc->hasEncoder());

    Drive.setSupportedModes(0);
    ASSERT_EQ(0, Smc->initCommParam());
    EXPECT_NE(nullptr, pp()) << "a drive reporting no modes keeps the three";
    EXPECT_NE(nullptr, dynamic_cast<CSmcVelocityMode*>(Smc->velocityMode()));
    EXPECT_NE(nullptr, Smc->homingMode());
    EXPECT_EQ(0, Smc->softwarePositionLimitMin());
    EXPECT_EQ(10000, Smc->softwarePositionLimitMax());
}

TEST_F(SmcDriveTest, EncoderResolutionChoosesPositionAndVelocitySources)
{
    // Increments written to the double, the hasEncoder result expected from them, and the values
    // the two reads should return.
    struct Case {
        uint32_t Increments;
        bool Encoder;
        int32_t Position;
        int32_t Velocity;
    };
    Drive.setDemandPosition(111);
    Drive.setActualPosition(222);
    Drive.setVlVelocityDemand(-5);
    Drive.setVlActualVelocity(7);
    // With 0 or 1 increment the reads come from the demand objects, 0x6062 giving 111 and 0x6043
    // giving -5. With 2 or more, including 0xFFFFFFFF, they come from 0x6064 giving 222 and 0x6044
    // giving 7.
    for (const Case& C : {Case{0, false, 111, -5}, Case{1, false, 111, -5}, Case{2, true, 222, 7},
                          Case{0xFFFFFFFF, true, 222, 7}}) {
        SCOPED_TRACE(C.Increments);
        Drive.setEncoderIncrements(C.Increments);
        ASSERT_EQ(0, Smc->initCommParam());
        EXPECT_EQ(C.Encoder, Smc->hasEncoder());
        // The mark is taken after initCommParam, so the upload counts below cover only the two
        // reads.
        const size_t From = Wire.mark();
        int32_t Position = 0;
        ASSERT_EQ(0, Smc->readActualPosition(Position));
        EXPECT_EQ(C.Position, Position);
        int32_t Velocity = 0;
        ASSERT_EQ(0, Smc->velocityMode()->readActualVelocity(Velocity));
        EXPECT_EQ(C.Velocity, Velocity) << "sign-extended from 16 bits";
        Wire.settled();
        EXPECT_EQ(C.Encoder ? 0u : 1u, uploadsOf(From, 0x6062));
        EXPECT_EQ(C.Encoder ? 0u : 1u, uploadsOf(From, 0x6043));
        EXPECT_EQ(C.Encoder ? 1u : 0u, uploadsOf(From, 0x6064));
        EXPECT_EQ(C.Encoder ? 1u : 0u, uploadsOf(From, 0x6044));
    }
}

// If set-up cannot read 0x607D sub 1, it returns -1036 and logs that code's failure line at error
// level. The cached limits and the encoder flag keep their defaults.
TEST_F(SmcDriveTest, FailedLimitReadFailsSetUpAndKeepsTheCache)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    Drive.setEncoderIncrements(4000);
    Drive.refuseReads(0x607D, 1, 0x06020000);
    EXPECT_EQ(-1036, Smc->initCommParam());
    EXPECT_EQ(Int32Min, Smc->softwarePositionLimitMin());
    EXPECT_EQ(Int32Max, Smc->softwarePositionLimitMax());
    EXPECT_FALSE(Smc->hasEncoder()) << "the encoder flag is set only by a complete read";
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1036)));

    Drive.refuseReads(0x607D, 1, 0);
    // A refused read of 0x608F sub 1 fails set-up with the same code, and the cached values again
    // stay as they were.
    Drive.refuseReads(0x608F, 1, 0x06020000);
    EXPECT_EQ(-1036, Smc->initCommParam());
    EXPECT_EQ(Int32Min, Smc->softwarePositionLimitMin());
    EXPECT_FALSE(Smc->hasEncoder());
}

TEST_F(SmcDriveTest, RelativeMoveWithinTheLimitsBecomesAnAbsoluteOne)
{
    setUpAt9000();
    ASSERT_EQ(0, pp()->moveToPos(500, 100, true, true));
    // Starting at 9000, a distance of 500 gives 9500, which is inside [0, 10000], so the proxy
    // writes the sum as one absolute target with no homing.
    EXPECT_EQ((Strings{"6040:0=271", "6060:0=1", "607A:0=9500", "6081:0=100", "6040:0=63", "6040:0=47"}), writes());
}

// 9000 + 2000 = 11000 exceeds the upper limit of 10000. The proxy therefore zeroes the drive
// position with a homing run and then moves to 2000 as an absolute target.
TEST_F(SmcDriveTest, RelativeMoveBeyondTheLimitsRunsFromAZeroedPosition)
{
    setUpAt9000();
    const size_t From = Wire.mark();
    ASSERT_EQ(0, pp()->moveToPos(2000, 100, true, true));
    // Halt, homing on the current position, then the absolute move from 0;
    // the homing run left bit 12 set, so the move clears it first.
    EXPECT_EQ((Strings{"6040:0=271", "6040:0=271", "6060:0=6", "6098:0=35", "6040:0=15", "6040:0=31", "6040:0=271",
                       "6060:0=1", "6040:0=15", "607A:0=2000", "6081:0=100", "6040:0=63", "6040:0=47"}),
              writes());
    Wire.settled();
    // No zero delay is scripted, so the first poll after the homing start already reads 0.
    EXPECT_EQ(2u, uploadsOf(From, 0x6062)) << "the position before and one poll after the reset";
    EXPECT_EQ(0, Drive.demandPosition());
}

// The double holds the demand position away from zero for 60 ms after homing starts. At the
// ten-millisecond poll interval named by the test, that is about six polls; the bounds of 2 to 8
// allow for scheduler jitter. The subtraction of 1 removes the read taken before the move.
TEST_F(SmcDriveTest, PollsEveryTenMillisecondsUntilThePositionReadsZero)
{
    setUpAt9000();
    Drive.setHomingZeroDelay(60);
    const size_t From = Wire.mark();
    const auto Start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, pp()->moveToPos(2000, 100, true, true));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(60));
    Wire.settled();
    const size_t Polls = uploadsOf(From, 0x6062) - 1;
    EXPECT_GE(Polls, 2u);
    EXPECT_LE(Polls, 8u);
    // The target is the fourth write from the end, followed by the profile velocity and two
    // control words, as in the lists above.
    EXPECT_EQ("607A:0=2000", writes().at(writes().size() - 4));
}

// Here the position never reads zero. The proxy gives up after 100 polls, one upload more with the
// first read and at least 1000 ms in all, and returns -1608 without writing a target.
TEST_F(SmcDriveTest, PositionThatNeverReadsZeroEndsTheMove)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    setUpAt9000();
    Drive.setHomingZeroDelay(0, true);
    const size_t From = Wire.mark();
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1608, pp()->moveToPos(2000, 100, true, true));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(1000));
    Wire.settled();
    EXPECT_EQ(1u + 100u, uploadsOf(From, 0x6062));
    for (const std::string& W : writes())
        EXPECT_NE("607A", W.substr(0, 4)) << "no move after the failed reset";
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1608)));
    EXPECT_STREQ("Drive position not reset to zero in time", ErrorToString(-1608));
}

// The relative -5 and the absolute 10001 are each checked as given against [0, 10000], with no
// 9000 added. Both are refused with -513 before any frame goes on the bus.
TEST_F(SmcDriveTest, LimitsApplyToTheTargetArgument)
{
    setUpAt9000();
    Wire.settled();
    const size_t From = Wire.mark();
    EXPECT_EQ(-513, pp()->moveToPos(-5, 100, true, true)) << "a relative distance against the absolute limits";
    EXPECT_EQ(-513, pp()->moveToPos(10001, 100, false, false));
    Wire.settled();
    EXPECT_TRUE(Wire.framesSince(From).empty());
    EXPECT_TRUE(Drive.writes().empty());

    // Not immediate: the CiA 402 move as it is, also beyond the limits.
    ASSERT_EQ(0, pp()->moveToPos(2000, 100, true, false));
    // With the immediate flag false the move is not checked against the limits and uses other
    // control word values than the immediate move.
    EXPECT_EQ((Strings{"6040:0=271", "6060:0=1", "607A:0=2000", "6081:0=100", "6040:0=95", "6040:0=79"}), writes());
}

// With limits over the full int32 range, 0x7FFFFFF0 + 0x20 cannot be represented. The proxy still
// takes the homing path and then writes 0x20, that is 32, as the absolute target.
TEST_F(SmcDriveTest, SumBeyondThe32BitRangeTakesTheResetPath)
{
    Drive.setSoftwareLimits(Int32Min, Int32Max);
    ASSERT_EQ(0, Smc->initCommParam());
    Drive.setDemandPosition(0x7FFFFFF0);
    Drive.clearWrites();
    ASSERT_EQ(0, pp()->moveToPos(0x20, 100, true, true));
    const Strings W = writes();
    EXPECT_NE(W.end(), std::find(W.begin(), W.end(), "6098:0=35"));
    EXPECT_EQ("607A:0=32", W.at(W.size() - 4));
}

// The first velocity move switches the mode object to 2 and takes at least 20 ms. A second move
// while that mode is active writes only the velocity and one control word.
TEST_F(SmcDriveTest, VelocityMoveActivatesOnlyAnInactiveMode)
{
    ASSERT_EQ(0, Smc->initCommParam());
    Drive.clearWrites();
    const auto Start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, Smc->velocityMode()->moveWithVelocity(300));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(20));
    EXPECT_EQ((Strings{"6040:0=271", "6060:0=2", "6040:0=271", "6042:0=300", "6040:0=15"}), writes());

    Drive.clearWrites();
    ASSERT_EQ(0, Smc->velocityMode()->moveWithVelocity(-40));
    EXPECT_EQ((Strings{"6042:0=-40", "6040:0=15"}), writes());
}

// On the drive object itself, both reads return 0 with zero values and send no request, and each
// leaves a trace line. The expected log texts are matched character for character.
TEST_F(SmcDriveTest, ActualVelocityAndCurrentAreNotSupported)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    Drive.setVlActualVelocity(12);
    const size_t From = Wire.mark();
    int32_t Velocity = -1;
    int16_t Current = -1;
    EXPECT_EQ(0, Smc->readActualVelocity(Velocity));
    EXPECT_EQ(0, Smc->readActualCurrent(Current));
    EXPECT_EQ(0, Velocity);
    EXPECT_EQ(0, Current);
    Wire.settled();
    EXPECT_TRUE(Wire.requestsSince(From).empty());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL,
                             "Actual velocity requested for Node 5, logical device 0but register is not supported."));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL,
                             "Actual current requested for Node 5, logical device 0but register is not supported."));
}

// Each of the six stack rates maps to a code through the free function, with Ok set, and through
// the static member. Any other rate yields 9 with Ok cleared, and the free function also accepts a
// null Ok pointer.
TEST(SmcBitrateTest, StackRatesToSmcCodes)
{
    const std::pair<TBaudRate, uint16_t> Known[] = {{BAUD_KBIT_20, 130},  {BAUD_KBIT_50, 131},  {BAUD_KBIT_125, 132},
                                                    {BAUD_KBIT_250, 133}, {BAUD_KBIT_500, 134}, {BAUD_KBIT_1000, 135}};
    for (const auto& K : Known) {
        bool Ok = false;
        EXPECT_EQ(K.second, toSmcDriveCANBitrate(K.first, &Ok));
        EXPECT_TRUE(Ok);
        EXPECT_EQ(K.second, CSmcDrive::toSmcDriveCANBitrate(K.first));
    }
    for (TBaudRate Other : {BAUD_DEFAULT, BAUD_KBIT_10, BAUD_KBIT_100, BAUD_KBIT_800, BAUD_AUTO}) {
        bool Ok = true;
        EXPECT_EQ(9, toSmcDriveCANBitrate(Other, &Ok));
        EXPECT_FALSE(Ok);
        EXPECT_EQ(9, toSmcDriveCANBitrate(Other, nullptr));
    }
}

// ---------------------------------------------------------------------------
// Received process data

namespace {

// The double transmits on the peer bus. TxPDO 1 maps four bytes of 0x6062 and TxPDO 2 maps four
// bytes of 0x6064. The node is started and the fixture waits until the double reports NMT state 5,
// so positions arrive by PDO rather than by SDO.
class SmcDrivePdoTest : public SmcDriveTest {
protected:
    void SetUp() override
    {
        SmcDriveTest::SetUp();
        Drive.setBus(&Wire.peerBus());
        CRemoteTxPDO* pDemand = Smc->createRemoteTxPDO(1);
        ASSERT_NE(nullptr, pDemand);
        ASSERT_EQ(0, pDemand->mapProcessData(4, 0x6062, 0));
        CRemoteTxPDO* pActual = Smc->createRemoteTxPDO(2);
        ASSERT_NE(nullptr, pActual);
        ASSERT_EQ(0, pActual->mapProcessData(4, 0x6064, 0));
        Dev.setInitPdoMappingFromDev(false);
        ASSERT_EQ(0, Dev.initCommParam());
        ASSERT_EQ(0, Dev.start(true));
        ASSERT_TRUE(waitUntil([&] { return Drive.getNmtState() == 5; }));
        Wire.settled();
    }
};

} // namespace

// A change to either mapped object arrives by PDO and raises EVENT_ACTUAL_POSITION_CHANGED. With
// no encoder, readActualPosition returns the demand value from the image.
TEST_F(SmcDrivePdoTest, DemandAndActualPositionChangesRaiseThePositionEvent)
{
    DriveEventRecorder Events;
    Smc->setEventListener(&Events);
    Drive.setDemandPosition(4711);
    ASSERT_TRUE(waitUntil([&] { return Events.ids().size() == 1; }));
    int32_t Position = 0;
    EXPECT_EQ(0, Smc->readActualPosition(Position));
    EXPECT_EQ(4711, Position) << "from the image";
    Drive.setActualPosition(815);
    ASSERT_TRUE(waitUntil([&] { return Events.ids().size() == 2; }));
    Wire.settled();
    EXPECT_EQ((std::vector<int>{DS402::EVENT_ACTUAL_POSITION_CHANGED, DS402::EVENT_ACTUAL_POSITION_CHANGED}),
              Events.ids());
    Smc->setEventListener(nullptr);
}

// A relative move beyond the limits started from a position event, on the
// master bus's "CAN Event" thread that also brings the position PDO into the
// image: the poll for the zeroed position sees the drive's answer as it
// comes (60 ms after the homing start) and the move goes on at once; it used
// to poll an image that could not change until its 100 polls ran out with
// -1608. Of three tries, the fastest that succeeds is bounded: a drive
// starved on a loaded machine may let one run out.
TEST_F(SmcDrivePdoTest, ZeroedPositionPollInAnEventListenerSeesTheDriveAnswerAsItComes)
{
    Drive.setHomingZeroDelay(60);
    long Fastest = LONG_MAX;
    std::string Tries;
    for (int Try = 0; Try < 3; ++Try) {
        // The try starts from a known zero seen by the proxy, with the event thread drained, so
        // the later change to 9000 raises a fresh event and the move begins from 9000.
        Drive.setDemandPosition(0);
        ASSERT_TRUE(waitUntil([&] {
            int32_t Position = -1;
            return Smc->readActualPosition(Position) == 0 && Position == 0;
        }));
        ASSERT_TRUE(Wire.eventThreadCaughtUp());
        struct Outcome {
            TErrCode Result;
            long Ms;
            std::string Thread;
        };
        std::promise<Outcome> Acted;
        // Only the first position event starts a move; the events raised by the zeroing are
        // ignored. This also keeps set_value from being called a second time on the promise.
        std::atomic<bool> Once{false};
        struct Acting : IEventListener {
            std::function<void(int)> OnEvent;
            void deviceEvent(int EventId) override { OnEvent(EventId); }
        } Listener;
        // Runs on the thread that delivers the event; it times the move and records that thread's
        // name.
        Listener.OnEvent = [&](int Id) {
            if (Id != DS402::EVENT_ACTUAL_POSITION_CHANGED || Once.exchange(true))
                return;
            const auto Start = std::chrono::steady_clock::now();
            const TErrCode Result = pp()->moveToPos(2000, 100, true, true);
            const long Ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start)
                    .count());
            Acted.set_value({Result, Ms, currentThreadName()});
        };
        Smc->setEventListener(&Listener);
        Drive.clearWrites();
        Drive.setDemandPosition(9000);
        std::future<Outcome> Done = Acted.get_future();
        const bool Came = Done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Returns once the listener's call has ended.
        Smc->setEventListener(nullptr);
        ASSERT_TRUE(Came) << "the listener was not called";
        const Outcome Got = Done.get();
        EXPECT_EQ("CAN Event", Got.Thread);
        Tries += " " + std::to_string(Got.Result) + " in " + std::to_string(Got.Ms) + " ms;";
        // A failed try, such as -1608, is kept in Tries and does not count toward Fastest.
        if (Got.Result != 0)
            continue;
        // The last word, sent by PDO, reaches the drive with its next cycle.
        waitUntil([&] { return !writes().empty() && writes().back() == "6040:0=47"; }, 5000);
        const Strings Writes = writes();
        ASSERT_GE(Writes.size(), 4u);
        EXPECT_EQ("607A:0=2000", Writes.at(Writes.size() - 4)) << "the absolute move from the zeroed position";
        Fastest = std::min(Fastest, Got.Ms);
    }
    // Fastest covers only successful tries. If all three fail it stays at LONG_MAX, and the
    // message lists every result.
    EXPECT_LT(Fastest, 500) << "tries:" << Tries;
}
