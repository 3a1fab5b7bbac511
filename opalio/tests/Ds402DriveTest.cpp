// The drive proxy and its modes against the drive double over the simulated
// bus, node pre-operational: every access is an SDO transfer.
#include "BusTestUtil.h"

#include <ScriptedDs402Drive.h>
#include <SdoDecoder.h>
#include <SimNetwork.h>

#include <kelvo/TestClock.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/CANopenIOEvents.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>
#include <opalio/profiles/ds402/DS402Emergency.h>
#include <opalio/profiles/ds402/HomingMode.h>
#include <opalio/profiles/ds402/ProfilePositionMode.h>
#include <opalio/profiles/ds402/ProfileVelocityMode.h>
#include <opalio/profiles/ds402/VelocityMode.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string>

using namespace Kelvo;
using namespace Kelvo::DS402;
using namespace KelvoTest;

namespace {

typedef std::vector<std::string> Strings;
typedef std::vector<uint16_t> Words;

class EventRecorder : public IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Ids.push_back(EventId);
    }
    std::vector<int> take()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        std::vector<int> Out;
        Out.swap(Ids);
        return Out;
    }
    std::mutex Mutex;
    std::vector<int> Ids;
};

// Runs OnEvent with each event.
class ActingListener : public IEventListener {
public:
    explicit ActingListener(std::function<void(int)> OnEvent) : m_OnEvent(std::move(OnEvent)) {}
    void deviceEvent(int EventId) override { m_OnEvent(EventId); }

private:
    std::function<void(int)> m_OnEvent;
};

std::string failureLine(TErrCode Code)
{
    char Buf[200];
    snprintf(Buf, sizeof(Buf), "%s %d 0x%04x - %s", "Return code ", Code, -Code, ErrorToString(Code));
    return Buf;
}

// Bus 0: the master side with remote device 5 and its drive proxy; bus 1: the
// drive double as node 5; bus 2 records the wire.
class Ds402DriveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net.bus(1).addListener(Drive);
        Net.bus(0).addListener(Dev);
        Dev.registerListenersToBus();
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        Dev.setSdoTransferTimeout(2000);
        Ds.reset(new CDriveDevice(&Dev));
    }
    void TearDown() override
    {
        Ds.reset();
        Net.bus(2).setCANRxCallback(tCANMsgCallback());
    }
    // Writes of the double from now on.
    void fresh() { Drive.clearWrites(); }
    Strings writes(bool WithControlWords = true)
    {
        Strings Out;
        for (const auto& W : Drive.writes()) {
            if (!WithControlWords && W.Index == 0x6040)
                continue;
            char Buf[40];
            snprintf(Buf, sizeof(Buf), "%04X:%d=%lld", W.Index, W.Sub, static_cast<long long>(W.Value));
            Out.push_back(Buf);
        }
        return Out;
    }
    std::vector<SdoAccess> accessesSince(size_t From)
    {
        auto All = Rec.rx();
        return decodeSdo(std::vector<CCANMsg>(All.begin() + static_cast<long>(From), All.end()));
    }
    // Waits until the recorder has seen the wire fall silent.
    void settled()
    {
        size_t Count = Rec.rxCount();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            const size_t Now = Rec.rxCount();
            if (Now == Count)
                return;
            Count = Now;
        }
    }
    void setUpModes()
    {
        ASSERT_EQ(0, Ds->setupOperationModes());
        fresh();
    }

    SimNetwork Net{3};
    HookRecorder Rec;
    ScriptedDs402Drive Drive{5};
    CRemoteDevice Dev{5};
    std::unique_ptr<CDriveDevice> Ds;
};

} // namespace

// ---------------------------------------------------------------------------
// Set-up and the mode map

TEST_F(Ds402DriveTest, SetUpWritesDefaultPdosThenCreatesTheReportedModes)
{
    Drive.setHomingMethod(24);
    Dev.setInitPdoMappingFromDev(false);
    const size_t From = Rec.rxCount();
    ASSERT_EQ(0, Dev.initCommParam());
    settled();
    Strings Writes;
    Strings Uploads;
    for (const SdoAccess& A : accessesSince(From)) {
        char Buf[40];
        snprintf(Buf, sizeof(Buf), "%04X:%02X=%X", A.Index, A.Sub, A.Value);
        if (A.Download)
            Writes.push_back(Buf);
        else if (A.Index >= 0x6000)
            Uploads.push_back(std::string(Buf).substr(0, 7));
    }
    EXPECT_EQ((Strings{"1400:01=C0000205", "1600:01=60400010", "1600:00=1", "1400:01=40000205", "1800:01=C0000185",
                       "1800:03=64", "1A00:01=60410010", "1A00:00=1", "1800:01=40000185"}),
              Writes);
    ASSERT_GE(Uploads.size(), 2u);
    EXPECT_EQ("6502:00", Uploads[0]);
    EXPECT_EQ("6098:00", Uploads[1]) << "homing reads its method at set-up";

    EXPECT_TRUE(Ds->isOperationModeSupported(1));
    EXPECT_TRUE(Ds->isOperationModeSupported(3));
    EXPECT_TRUE(Ds->isOperationModeSupported(6));
    EXPECT_FALSE(Ds->isOperationModeSupported(2));
    ASSERT_NE(nullptr, Ds->homingMode());
    EXPECT_EQ(24, Ds->homingMode()->defaultHomingMethod());
    EXPECT_NE(nullptr, Ds->profilePositionMode());
    EXPECT_NE(nullptr, Ds->profileVelocityMode());
    EXPECT_EQ(nullptr, Ds->velocityMode());
}

TEST_F(Ds402DriveTest, ModeMapWithoutSupportedModes)
{
    ScriptedDs402Drive Bare(6, false);
    Net.bus(1).addListener(Bare);
    CRemoteDevice Dev6(6);
    Net.bus(0).addListener(Dev6);
    Dev6.setSdoTransferTimeout(2000);
    CDriveDevice D(&Dev6);
    // Bound to its node once complete.
    EXPECT_EQ(&Dev6, D.CANopenNode());
    ASSERT_EQ(1, Dev6.numberOfLogicalDevices());
    EXPECT_EQ(&D, Dev6.logicalDeviceAt(0));
    EXPECT_LT(D.setupOperationModes(), 0);
    EXPECT_FALSE(D.isOperationModeSupported(1));
    Bare.setModeDisplay(1);
    EXPECT_EQ(COperationMode::NO_MODE, D.actualOperationMode()->typeId());
    EXPECT_EQ(nullptr, D.profilePositionMode());

    EXPECT_EQ(0, D.addOperationMode(int8_t(1)));
    EXPECT_EQ(-302, D.addOperationMode(int8_t(1)));
    EXPECT_EQ(-22, D.addOperationMode(int8_t(4)));
    EXPECT_FALSE(D.isOperationModeSupported(4)) << "no entry without an object";
    EXPECT_EQ(COperationMode::NO_MODE, D.operationMode(4)->typeId());
    EXPECT_NE(nullptr, D.profilePositionMode());
    EXPECT_EQ(1, D.actualOperationMode()->typeId());
    Net.bus(0).removeListener(Dev6);
}

TEST_F(Ds402DriveTest, FailedReadsReportNothing)
{
    // Node 7 does not answer.
    CRemoteDevice Silent(7);
    Net.bus(0).addListener(Silent);
    Silent.setSdoTransferTimeout(50);
    CDriveDevice D(&Silent);
    EventRecorder Events;
    D.setEventListener(&Events);
    bool Flag = true;
    EXPECT_LT(D.readFaultState(Flag), 0);
    EXPECT_FALSE(Flag);
    Flag = true;
    EXPECT_LT(D.readEnabledState(Flag), 0);
    EXPECT_FALSE(Flag);
    CHomingMode Homing(&D);
    Flag = true;
    EXPECT_LT(Homing.isHomingAttained(Flag), 0);
    EXPECT_FALSE(Flag);
    D.processDataChanged(0x6041, 0);
    EXPECT_EQ(std::vector<int>{}, Events.take()) << "no event from a failed read";
    // A failed mode read counts as profile position.
    ASSERT_EQ(0, D.addOperationMode(int8_t(1)));
    EXPECT_EQ(1, D.actualOperationMode()->typeId());
    D.setEventListener(nullptr);
    Net.bus(0).removeListener(Silent);
}

// ---------------------------------------------------------------------------
// Power state machine

TEST_F(Ds402DriveTest, EnableFromEachState)
{
    struct Case {
        uint16_t Start;
        bool Ignore;
        Words Commands;
        TErrCode Result;
    };
    const Case Cases[] = {
        {0x0040, false, {0x0006, 0x0007, 0x010F}, 0},
        {0x0007, false, {0x000F}, 0},
        {0x0008, false, {}, -1604},
        {0x000F, false, {}, -1604},
        {0x0027, false, {}, 0},
        {0x0021, true, Words(10, 0x0007), -1606},
        {0x0000, false, {}, -1606},
    };
    for (const Case& C : Cases) {
        Drive.setStatusWord(C.Start);
        Drive.setIgnoreCommands(C.Ignore);
        fresh();
        EXPECT_EQ(C.Result, Ds->writeEnableState()) << std::hex << C.Start;
        EXPECT_EQ(C.Commands, Drive.controlWords()) << std::hex << C.Start;
    }
}

TEST_F(Ds402DriveTest, EnableStepFramesAndTiming)
{
    Drive.setStatusWord(0x0040);
    const size_t From = Rec.rxCount();
    const auto Start = std::chrono::steady_clock::now();
    ASSERT_EQ(0, Ds->writeEnableState());
    const auto Ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    EXPECT_GE(Ms, 3 * 10 + 50);
    ASSERT_TRUE(waitUntil([&] { return accessesSince(From).size() >= 8; }));
    const auto Frames = Rec.rx();
    // The status word read by upload (no image outside operational), read
    // again by the step, control word 6 by expedited download, read back.
    std::vector<CCANMsg> Requests;
    for (size_t i = From; i < Frames.size(); ++i)
        if (Frames[i].getID() == 0x605)
            Requests.push_back(Frames[i]);
    ASSERT_GE(Requests.size(), 4u);
    const uint8_t Download[8] = {0x2B, 0x40, 0x60, 0x00, 0x06, 0x00, 0x00, 0x00};
    const uint8_t Upload[8] = {0x40, 0x41, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Upload[i], Requests[0][i]) << i;
        EXPECT_EQ(Upload[i], Requests[1][i]) << i;
        EXPECT_EQ(Download[i], Requests[2][i]) << i;
        EXPECT_EQ(Upload[i], Requests[3][i]) << i;
    }
}

TEST_F(Ds402DriveTest, Disable)
{
    Drive.setStatusWord(0x0040);
    fresh();
    EXPECT_EQ(0, Ds->writeDisableState());
    EXPECT_EQ(Words{}, Drive.controlWords());
    Drive.setStatusWord(0x0008);
    EXPECT_EQ(-1604, Ds->writeDisableState());
    EXPECT_EQ(Words{}, Drive.controlWords());
    Drive.setStatusWord(0x0027);
    EXPECT_EQ(0, Ds->writeDisableState());
    EXPECT_EQ(Words{0x0000}, Drive.controlWords());
    EXPECT_EQ(0x0040, Drive.statusWord() & 0x6F);
}

TEST_F(Ds402DriveTest, FaultResetMakesEveryCommandARisingEdge)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    Drive.setStatusWord(0x0040);
    fresh();
    EXPECT_EQ(0, Ds->writeFaultReset());
    EXPECT_EQ(Words{}, Drive.controlWords()) << "not in fault: nothing written";

    Drive.setStatusWord(0x0008);
    Drive.setFaultResetEdge(2);
    fresh();
    EXPECT_EQ(0, Ds->writeFaultReset());
    EXPECT_EQ((Words{0x0080, 0x0000, 0x0080}), Drive.controlWords());

    Drive.setStatusWord(0x0008);
    Drive.setFaultResetEdge(0);
    fresh();
    EXPECT_EQ(-1607, Ds->writeFaultReset());
    EXPECT_EQ((Words{0x0080, 0x0000, 0x0080, 0x0000, 0x0080}), Drive.controlWords());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1607)));
    EXPECT_NE(std::string(ErrorToString(-1607)), "Unknown error code");
}

TEST_F(Ds402DriveTest, FaultResetWaitsForTheFaultReaction)
{
    Drive.setFaultResetEdge(1);
    Drive.startFaultReaction(200);
    fresh();
    EXPECT_EQ(0, Ds->writeFaultReset());
    EXPECT_EQ(Words{0x0080}, Drive.controlWords());
    EXPECT_EQ(0x0040, Drive.statusWord() & 0x6F);

    VxlTest::LogCapture Log({"DiagLogger"});
    Drive.startFaultReaction(800);
    fresh();
    EXPECT_EQ(-1607, Ds->writeFaultReset()) << "a fault reaction still active is no success";
    EXPECT_EQ(Words{}, Drive.controlWords());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1607)));
}

// ---------------------------------------------------------------------------
// Events

TEST_F(Ds402DriveTest, StatusWordChangesRaiseEvents)
{
    setUpModes();
    EventRecorder Events;
    Ds->setEventListener(&Events);
    struct Case {
        uint16_t From, To;
        std::vector<int> Ids;
    };
    const Case Cases[] = {
        {0x0237, 0x0637, {2}},  {0x0637, 0x0237, {3}}, {0x0237, 0x0A37, {2}}, {0x0237, 0x0217, {10}},
        {0x0237, 0x023F, {4}},  {0x023F, 0x0237, {5}}, {0x0233, 0x0237, {7}}, {0x0237, 0x0233, {8}},
    };
    Drive.setModeDisplay(1);
    for (const Case& C : Cases) {
        Drive.setStatusWord(C.From);
        Ds->processDataChanged(0x6041, 0);
        Events.take();
        Drive.setStatusWord(C.To);
        Ds->processDataChanged(0x6041, 0);
        EXPECT_EQ(C.Ids, Events.take()) << std::hex << C.From << " -> " << C.To;
    }
    Ds->processDataChanged(0x6064, 0);
    EXPECT_EQ(std::vector<int>{EVENT_ACTUAL_POSITION_CHANGED}, Events.take());
    Ds->processDataChanged(0x60FD, 0);
    EXPECT_EQ(std::vector<int>{CANopenIO::EVENT_INPUT_CHANGED}, Events.take());
    Ds->processDataChanged(0x6078, 0);
    EXPECT_EQ(std::vector<int>{}, Events.take());

    // Homing active: a rising bit 12 raises event 6 once, a falling one nothing.
    Drive.setModeDisplay(6);
    Drive.setStatusWord(0x0237);
    Ds->processDataChanged(0x6041, 0);
    Events.take();
    Drive.setStatusWord(0x1237);
    Ds->processDataChanged(0x6041, 0);
    EXPECT_EQ(std::vector<int>{EVENT_HOMING_ATTAINED}, Events.take());
    Ds->processDataChanged(0x6041, 0);
    EXPECT_EQ(std::vector<int>{}, Events.take());
    Drive.setStatusWord(0x0237);
    Ds->processDataChanged(0x6041, 0);
    EXPECT_EQ(std::vector<int>{}, Events.take());

    Ds->setEventFlags(CLogicalDevice::tEventFlags(0));
    Drive.setStatusWord(0x0637);
    Ds->processDataChanged(0x6041, 0);
    EXPECT_EQ(std::vector<int>{}, Events.take());
    Ds->setEventListener(nullptr);
}

// The application deletes the drive from the listener of an event that a
// status-word change raises (a fault, say): the drive touches nothing of
// itself afterwards (the sanitizers see any use) and raises no more events.
TEST_F(Ds402DriveTest, DriveDeletedFromItsEventListener)
{
    setUpModes();
    struct Case {
        const char* Name;
        int8_t Mode;
        uint16_t From, To;
        int Deleting;
    };
    const Case Cases[] = {
        {"target reached, first of two", 1, 0x0233, 0x0637, EVENT_TARGET_REACHED},
        {"fault, before enabled", 1, 0x0233, 0x023F, EVENT_FAULT},
        {"quick stop, last event", 1, 0x0237, 0x0217, EVENT_QUICK_STOP_ACTIVE},
        {"homing attained, raised by the mode", 6, 0x0237, 0x1237, EVENT_HOMING_ATTAINED},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (Ds == nullptr) {
            Ds.reset(new CDriveDevice(&Dev));
            setUpModes();
        }
        Drive.setModeDisplay(C.Mode);
        Drive.setStatusWord(C.From);
        Ds->processDataChanged(0x6041, 0);
        std::vector<int> Ids;
        ActingListener Listener([&](int Id) {
            Ids.push_back(Id);
            if (Id == C.Deleting)
                Ds.reset();
        });
        Ds->setEventListener(&Listener);
        Drive.setStatusWord(C.To);
        Ds->processDataChanged(0x6041, 0);
        EXPECT_EQ(nullptr, Ds);
        ASSERT_FALSE(Ids.empty());
        EXPECT_EQ(C.Deleting, Ids.back()) << "no event after the one whose listener deleted the drive";
    }
}

TEST_F(Ds402DriveTest, FirstChangeReportsEverySetBit)
{
    EventRecorder Events;
    Ds->setEventListener(&Events);
    Drive.setStatusWord(0x0C2F);
    Ds->processDataChanged(0x6041, 0);
    // Bit 10 set, bit 3 set, bit 2 set (not operation enabled).
    EXPECT_EQ((std::vector<int>{2, 4, 8}), Events.take());
    Ds->setEventListener(nullptr);
}

// ---------------------------------------------------------------------------
// Mode base

TEST_F(Ds402DriveTest, ActivationOfTheActiveModeWritesNothing)
{
    setUpModes();
    VxlTest::LogCapture Log({"DiagLogger"});
    Drive.setModeDisplay(1);
    EXPECT_EQ(0, Ds->profilePositionMode()->writeActivateMode());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL, "Mode active: 1"));
    EXPECT_TRUE(
        Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL, "Write mode not necessary, mode already active: 1."));
    EXPECT_EQ(Strings{}, writes());
}

// The activation's deadline is measured on the monotonic clock, here a test
// clock: the drive is still polled once 999 ms have passed, and the wait
// ends at 1000 ms.
TEST_F(Ds402DriveTest, ActivationTimesOutWhenTheDriveIgnoresTheMode)
{
    setUpModes();
    Drive.setStatusWord(0x0027);
    Drive.setModeDisplay(1);
    Drive.setModeDisplayDelay(0, true);
    VxlTest::LogCapture Log({"DiagLogger"});
    // Each read of the mode display logs one line.
    auto Polls = [&] {
        size_t n = 0;
        for (const std::string& Text : Log.texts("DiagLogger"))
            n += Text.find("Mode active:") != std::string::npos;
        return n;
    };
    CTestClock TestClock(Clock::monotonicMs(), Clock::wallMs());
    auto Activation = std::async(std::launch::async, [&] { return Ds->homingMode()->writeActivateMode(); });
    auto Done = [&] { return Activation.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // The read before the mode is written and one of the wait: its deadline
    // is set.
    expectPolledWaitEndsAtItsDeadline(TestClock, 1000, 2, Polls, Done, [&] { Drive.setModeDisplay(6); });
    EXPECT_EQ(-1601, Activation.get());
    EXPECT_EQ((Strings{"6040:0=271", "6060:0=6"}), writes());
}

TEST_F(Ds402DriveTest, StatusWordWaitsAndQuickStop)
{
    setUpModes();
    COperationMode* Mode = Ds->profilePositionMode();
    Drive.setStatusWord(0x0027);
    // Already cleared: no wait for the minute's time-out.
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Mode->waitForStatusWordBitsCleared(0x1400, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
    EXPECT_EQ(-1602, Mode->waitForStatusWordBitsSet(0x1000, 100));

    Drive.setIgnoreCommands(true);
    fresh();
    const auto QsStart = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Mode->stopQuickly());
    EXPECT_GE(std::chrono::steady_clock::now() - QsStart, std::chrono::milliseconds(990));
    EXPECT_EQ((Words{0x0002, 0x000F}), Drive.controlWords());

    Drive.setIgnoreCommands(false);
    fresh();
    EXPECT_EQ(0, Mode->stopQuickly()) << "quick stop reached at once";
    EXPECT_EQ((Words{0x0002, 0x000F}), Drive.controlWords());
    EXPECT_EQ(0x0027, Drive.statusWord() & 0x6F);
}

TEST_F(Ds402DriveTest, MovingTest)
{
    setUpModes();
    COperationMode* Mode = Ds->profilePositionMode();
    const std::pair<uint16_t, bool> Cases[] = {{0x0427, false}, {0x0827, false}, {0x0027, true}, {0x0023, false}};
    for (const auto& C : Cases) {
        Drive.setStatusWord(C.first);
        bool Moving = !C.second;
        EXPECT_EQ(0, Mode->isMoving(Moving));
        EXPECT_EQ(C.second, Moving) << std::hex << C.first;
    }
}

// ---------------------------------------------------------------------------
// Profile position

TEST_F(Ds402DriveTest, ProfilePositionMoves)
{
    setUpModes();
    CProfilePositionMode* Pp = Ds->profilePositionMode();
    ASSERT_NE(nullptr, Pp);
    Drive.setModeDisplay(1);
    Drive.setStatusWord(0x0027);
    fresh();
    EXPECT_EQ(0, Pp->moveToPos(1000, 500, false, false));
    EXPECT_EQ((Strings{"607A:0=1000", "6081:0=500", "6040:0=31", "6040:0=15"}), writes());
    EXPECT_EQ(0, Drive.statusWord() & 0x1000) << "bit 4 cleared, acknowledge dropped";
    Drive.completeMove();
    EXPECT_EQ(1000, Drive.actualPosition());
    EXPECT_EQ(1, Pp->readTargetReachedFlag());

    fresh();
    EXPECT_EQ(0, Pp->moveToPos(-20, 500, true, true));
    EXPECT_EQ((Words{0x007F, 0x006F}), Drive.controlWords());

    // The drive still acknowledges an earlier set-point.
    Drive.setStatusWord(0x1027);
    fresh();
    EXPECT_EQ(0, Pp->moveToPos(7, 9, false, true));
    EXPECT_EQ((Strings{"6040:0=15", "607A:0=7", "6081:0=9", "6040:0=63", "6040:0=47"}), writes());

    fresh();
    EXPECT_EQ(0, Pp->moveToPos(7, 0, false, false));
    EXPECT_EQ(Words{0x010F}, Drive.controlWords());
    EXPECT_EQ(Strings{"6040:0=271"}, writes());
}

TEST_F(Ds402DriveTest, ProfilePositionWithoutAcknowledge)
{
    setUpModes();
    VxlTest::LogCapture Log({"DiagLogger"});
    Drive.setModeDisplay(1);
    Drive.setStatusWord(0x0027);
    Drive.setNeverAcknowledge(true);
    fresh();
    EXPECT_EQ(-1602, Ds->profilePositionMode()->moveToPos(1000, 500, false, false));
    EXPECT_EQ((Words{0x001F}), Drive.controlWords());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::WARN_LOG_LEVEL,
                             "2nd wait for status word bit set failed. Bitmask: 0x1000, status word: 0x27"));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1602)));
}

// ---------------------------------------------------------------------------
// Velocity modes

TEST_F(Ds402DriveTest, ProfileVelocityMoves)
{
    setUpModes();
    CProfileVelocityMode* Pv = Ds->profileVelocityMode();
    ASSERT_NE(nullptr, Pv);
    Drive.setStatusWord(0x0027);
    Drive.setModeDisplay(3);
    fresh();
    EXPECT_EQ(0, Pv->moveWithVelocity(-300));
    EXPECT_EQ((Strings{"60FF:0=-300", "6040:0=15"}), writes());

    Drive.setModeDisplay(1);
    fresh();
    EXPECT_EQ(0, Pv->moveWithVelocity(300));
    EXPECT_EQ((Strings{"6040:0=271", "6060:0=3", "60FF:0=300", "6040:0=15"}), writes());

    bool Moving = false;
    Drive.setStatusWord(0x1237);
    EXPECT_EQ(0, Pv->isMoving(Moving));
    EXPECT_FALSE(Moving);
    Drive.setStatusWord(0x0237);
    EXPECT_EQ(0, Pv->isMoving(Moving));
    EXPECT_TRUE(Moving);
}

TEST_F(Ds402DriveTest, VelocityMode)
{
    Drive.setSupportedModes(0x02);
    setUpModes();
    CVelocityMode* Vl = Ds->velocityMode();
    ASSERT_NE(nullptr, Vl);
    Drive.setModeDisplay(2);
    Drive.setStatusWord(0x0027);
    Drive.setVlActualVelocity(-5);
    int32_t Velocity = 0;
    EXPECT_EQ(0, Vl->readActualVelocity(Velocity));
    EXPECT_EQ(-5, Velocity);
    EXPECT_EQ(0, Ds->readActualVelocity(Velocity)) << "the drive asks the active mode";
    EXPECT_EQ(-5, Velocity);
    bool Moving = false;
    EXPECT_EQ(0, Vl->isMoving(Moving));
    EXPECT_TRUE(Moving);
    fresh();
    EXPECT_EQ(0, Vl->moveWithVelocity(0));
    EXPECT_EQ((Strings{"6040:0=271", "6042:0=0", "6040:0=15"}), writes());
}

// ---------------------------------------------------------------------------
// Homing

TEST_F(Ds402DriveTest, HomingRuns)
{
    Drive.setHomingMethod(24);
    setUpModes();
    CHomingMode* Hm = Ds->homingMode();
    ASSERT_NE(nullptr, Hm);
    Drive.setModeDisplay(6);
    Drive.setStatusWord(0x0027);
    EXPECT_EQ(0, Hm->findHomeWithMethod(17));
    EXPECT_EQ((Strings{"6098:0=17", "6040:0=15", "6040:0=31"}), writes());
    EXPECT_EQ(24, Hm->defaultHomingMethod()) << "the default method stays";
    fresh();
    EXPECT_EQ(0, Hm->findHomeWithDefaultMethod());
    EXPECT_EQ((Strings{"6098:0=24", "6040:0=15", "6040:0=31"}), writes());
}

TEST_F(Ds402DriveTest, PositionRestore)
{
    setUpModes();
    CHomingMode* Hm = Ds->homingMode();
    ASSERT_NE(nullptr, Hm);
    Drive.setModeDisplay(6);
    Drive.setStatusWord(0x0027);
    Drive.setHomingMethod(17);
    Drive.setHomeOffset(5);
    fresh();
    EXPECT_EQ(0, Hm->restoreActualPosition(1000));
    EXPECT_EQ((Strings{"6098:0=35", "607C:0=-1000", "6040:0=15", "6040:0=31", "6098:0=17", "607C:0=5"}), writes());
    EXPECT_EQ(1000, Drive.actualPosition());
    bool Attained = false;
    EXPECT_EQ(0, Hm->isHomingAttained(Attained));
    EXPECT_TRUE(Attained);

    Drive.setStatusWord(0x0008);
    fresh();
    EXPECT_EQ(-517, Hm->restoreActualPosition(1000));
    EXPECT_EQ(Strings{}, writes());

    // A refused start word is reported once method and offset are back.
    Drive.setStatusWord(0x0027);
    Drive.refuseNextWrite(0x6040, 0, 0x08000022);
    fresh();
    const TErrCode Result = Hm->restoreActualPosition(1000);
    EXPECT_LT(Result, 0);
    EXPECT_EQ((Strings{"6098:0=35", "607C:0=-1000", "6098:0=17", "607C:0=5"}), writes());
    EXPECT_EQ(17, Drive.homingMethod());
    EXPECT_EQ(5, Drive.homeOffset());
}

// ---------------------------------------------------------------------------
// I/O, limits, texts

TEST_F(Ds402DriveTest, InputsOutputsAndLimits)
{
    bool On = false;
    const size_t From = Rec.rxCount();
    EXPECT_EQ(-22, Ds->readInput(32, On));
    EXPECT_EQ(-22, Ds->writeOutput(40, true));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(From, Rec.rxCount()) << "no frame for a bad channel";

    Drive.setDigitalInputs(0x00000002);
    EXPECT_EQ(0, Ds->readInput(1, On));
    EXPECT_TRUE(On);
    EXPECT_EQ(0, Ds->readInput(0, On));
    EXPECT_FALSE(On);

    fresh();
    EXPECT_EQ(0, Ds->writeOutput(3, true));
    EXPECT_EQ(0, Ds->writeOutput(3, false));
    EXPECT_EQ((Strings{"60FE:2=8", "60FE:1=8", "60FE:2=8", "60FE:1=0"}), writes());

    fresh();
    EXPECT_EQ(0, Ds->writeSoftwarePositionLimit(SW_POS_LIMIT_MIN, -100));
    EXPECT_EQ(0, Ds->writeSoftwarePositionLimit(SW_POS_LIMIT_MAX, 100));
    int32_t Limit = 0;
    EXPECT_EQ(0, Ds->readSoftwarePositionLimit(SW_POS_LIMIT_MIN, Limit));
    EXPECT_EQ(-100, Limit);
    EXPECT_EQ((Strings{"607D:1=-100", "607D:2=100"}), writes());
    for (const auto& W : Drive.writes())
        EXPECT_FALSE(W.Pdo);

    EXPECT_STREQ("Short circuit phase U-V", Ds->getEmcyErrMsg(0x2341));
    EXPECT_STREQ(DS301::EmcyErrCode::toString(0x1000), Ds->getEmcyErrMsg(0x1000));
}

// ---------------------------------------------------------------------------
// Process-data path: node operational, control word and status word in the
// drive's default PDOs.

namespace {

std::string threadName()
{
    char Name[32] = {0};
    pthread_getname_np(pthread_self(), Name, sizeof(Name));
    return Name;
}

class ThreadEventRecorder : public IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Ids.push_back(EventId);
        Threads.push_back(threadName());
    }
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Ids;
    }
    std::vector<std::string> threads()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Threads;
    }
    std::mutex Mutex;
    std::vector<int> Ids;
    std::vector<std::string> Threads;
};

} // namespace

class Ds402DrivePdoTest : public Ds402DriveTest {
protected:
    void SetUp() override
    {
        Ds402DriveTest::SetUp();
        Drive.setBus(&Net.bus(1));
        Dev.setInitPdoMappingFromDev(false);
        mapPdos();
        ASSERT_EQ(0, Dev.initCommParam());
        ASSERT_EQ(0, Dev.start(true));
        ASSERT_TRUE(waitUntil([&] { return Drive.getNmtState() == 5; }));
    }
    // The PDOs to configure; none: the drive's defaults.
    virtual void mapPdos() {}
    // Waits until the image holds the drive's status word.
    bool imageShows(uint16_t Word)
    {
        return waitUntil([&] {
            CStatusWord W;
            return Ds->readStatusWord(W, PDO_TRANSFER) == 0 && W.data() == Word;
        });
    }
    // Waits until the "CAN Event" thread has finished what was queued on the
    // master's bus so far (the image shows a word before the drive's events
    // of that word have been worked out).
    bool eventThreadCaughtUp()
    {
        struct Sentinel : IAsyncEventHandler {
            std::atomic<bool> Done{false};
            void handleAsyncEvent(const CStackEventData&) override { Done = true; }
        } Marker;
        Net.bus(0).processRxCANMsgAsynchronously(&Marker, CCANMsg(0x7FD));
        const bool Done = waitUntil([&] { return Marker.Done.load(); });
        Net.bus(0).cancelAsyncEvents(&Marker);
        return Done;
    }
};

TEST_F(Ds402DrivePdoTest, EnableByProcessData)
{
    Drive.setStatusWord(0x0040);
    ASSERT_TRUE(imageShows(0x0040));
    fresh();
    const size_t From = Rec.rxCount();
    ASSERT_EQ(0, Ds->writeEnableState());
    EXPECT_EQ((Words{0x0006, 0x0007, 0x010F}), Drive.controlWords());
    for (const auto& W : Drive.writes())
        EXPECT_TRUE(W.Pdo) << W.Index;
    settled();
    const auto Frames = Rec.rx();
    std::vector<std::vector<uint8_t>> Rpdos;
    for (size_t i = From; i < Frames.size(); ++i)
        if (Frames[i].getID() == 0x205)
            Rpdos.push_back({Frames[i][0], Frames[i][1], static_cast<uint8_t>(Frames[i].getDataLen())});
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{{0x06, 0x00, 2}, {0x07, 0x00, 2}, {0x0F, 0x01, 2}}), Rpdos);
}

TEST_F(Ds402DrivePdoTest, StepsAcceptedButNeverEnabledInTheImage)
{
    Drive.setStatusWord(0x0040);
    ASSERT_TRUE(imageShows(0x0040));
    Drive.setSilent(true);
    fresh();
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1603, Ds->writeEnableState());
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(3 * 10 + 11 * 50 - 10));
    EXPECT_EQ((Words{0x0006, 0x0007, 0x010F}), Drive.controlWords());
    EXPECT_EQ(0x0027, Drive.statusWord() & 0x6F) << "the drive itself is enabled";
}

TEST_F(Ds402DrivePdoTest, FinalSdoReadDecidesAWait)
{
    Ds->setupOperationModes();
    Drive.setStatusWord(0x0027);
    ASSERT_TRUE(imageShows(0x0027));
    Drive.setSilent(true);
    Drive.setStatusWord(0x1027);
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Ds->profilePositionMode()->waitForStatusWordBitsSet(0x1000, 300));
    // The deadline is kept on a millisecond clock.
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(290));
    CStatusWord InImage;
    EXPECT_EQ(0, Ds->readStatusWord(InImage, PDO_TRANSFER));
    EXPECT_EQ(0x0027, InImage.data()) << "the image never showed bit 12";
}

// A wait for the drive's status, called from a listener, looks at the image
// once; a word that does not hold yet is not waited for on the dispatch
// thread, which would have to bring the next one: -16 at once with a log
// line, and the frames for other listeners still come.
TEST_F(Ds402DrivePdoTest, StatusWaitOnTheDispatchThreadFailsAtOnce)
{
    ASSERT_EQ(0, Ds->setupOperationModes());
    Drive.setStatusWord(0x0027);
    ASSERT_TRUE(imageShows(0x0027));
    Dev.setSdoTransferTimeout(10000);
    DispatchThreadCaller Caller(0x234);
    RecordingListener Other(0x235);
    Net.bus(0).addListener(Caller);
    Net.bus(0).addListener(Other);
    struct Case {
        const char* Name;
        std::function<TErrCode()> Action;
    };
    const Case Cases[] = {
        {"bits set", [&] { return Ds->profilePositionMode()->waitForStatusWordBitsSet(0x1000, 10000); }},
        {"bits cleared", [&] { return Ds->profilePositionMode()->waitForStatusWordBitsCleared(0x0020, 10000); }},
        {"quick stop", [&] { return Ds->profilePositionMode()->waitForQuickStopActive(10000); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        VxlTest::LogCapture Log({"DiagLogger"});
        Caller.setAction(C.Action);
        const size_t Tries = expectRefusedAtOnceOnTheDispatchThread(Net.bus(1), Caller, Other);
        Caller.setAction(nullptr);
        size_t Lines = 0;
        for (const auto& R : Log.records("DiagLogger"))
            Lines += R.level == log4cplus::ERROR_LOG_LEVEL && R.text == refusedOnDispatchLine("Drive status wait");
        EXPECT_EQ(Tries, Lines);
    }
    // A word that holds is no wait.
    Caller.setAction([&] { return Ds->profilePositionMode()->waitForStatusWordBitsSet(0x0027, 10000); });
    const size_t Calls = Caller.calls().size();
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x234, {1})));
    ASSERT_TRUE(waitUntil([&] { return Caller.calls().size() > Calls; }));
    EXPECT_EQ(0, Caller.calls().back().Result);
    Net.bus(0).removeListener(Caller);
}

TEST_F(Ds402DrivePdoTest, EventsOnTheEventThread)
{
    ThreadEventRecorder Events;
    Drive.setStatusWord(0x0237);
    ASSERT_TRUE(imageShows(0x0237));
    ASSERT_TRUE(eventThreadCaughtUp());
    Ds->setEventListener(&Events);
    Drive.setStatusWord(0x0637);
    ASSERT_TRUE(waitUntil([&] { return !Events.ids().empty(); }));
    settled();
    EXPECT_EQ(std::vector<int>{EVENT_TARGET_REACHED}, Events.ids());
    EXPECT_EQ(std::vector<std::string>{"CAN Event"}, Events.threads());
    EXPECT_EQ("EVENT_TARGET_REACHED", eventIdStringMap().toString(Events.ids().at(0)));
    Ds->setEventListener(nullptr);
}

// ---------------------------------------------------------------------------
// Waits made in a device-event listener: the drive's status word and mode
// display come in its transmit PDO, which the master bus's "CAN Event" thread
// brings into the image, the same thread that runs the listener.

class Ds402DriveEventThreadTest : public Ds402DrivePdoTest {
protected:
    void mapPdos() override
    {
        CRemoteTxPDO* Tx = Ds->createRemoteTxPDO(0);
        ASSERT_NE(nullptr, Tx);
        Tx->setInhibitTime(100);
        ASSERT_EQ(0, Tx->mapProcessData(2, 0x6041, 0));
        ASSERT_EQ(0, Tx->mapProcessData(1, 0x6061, 0));
        CRemoteRxPDO* Rx = Ds->createRemoteRxPDO(0);
        ASSERT_NE(nullptr, Rx);
        ASSERT_EQ(0, Rx->mapProcessData(2, 0x6040, 0));
    }

    struct Outcome {
        TErrCode Result;
        long Ms;
        std::string Thread;
    };
    // The drive shows From in profile position; once the image shows it,
    // the drive changes to To, and Action runs in the listener of the first
    // EventId that the change raises. Returns what Action answered, how long
    // it took and where it ran.
    Outcome actInListener(uint16_t From, uint16_t To, int EventId, const std::function<TErrCode()>& Action)
    {
        Drive.setModeDisplay(1);
        Drive.setStatusWord(From);
        EXPECT_TRUE(waitUntil([&] {
            CStatusWord W;
            int8_t Mode = 0;
            return Ds->readStatusWord(W, PDO_TRANSFER) == 0 && W.data() == From && Ds->readOperationMode(Mode) == 0 &&
                   Mode == 1;
        }));
        EXPECT_TRUE(eventThreadCaughtUp());
        std::promise<Outcome> Acted;
        std::atomic<bool> Once{false};
        ActingListener Listener([&](int Id) {
            if (Id != EventId || Once.exchange(true))
                return;
            const auto Start = std::chrono::steady_clock::now();
            const TErrCode Result = Action();
            const long Ms = static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start)
                    .count());
            Acted.set_value({Result, Ms, threadName()});
        });
        Ds->setEventListener(&Listener);
        fresh();
        Drive.setStatusWord(To);
        std::future<Outcome> Done = Acted.get_future();
        const bool Came = Done.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        // Returns once the listener's call has ended.
        Ds->setEventListener(nullptr);
        EXPECT_TRUE(Came) << "the listener was not called";
        return Came ? Done.get() : Outcome{1, LONG_MAX, ""};
    }
};

// Chaining the next move, stopping or re-enabling from a drive event: the
// wait inside sees the drive's answer as it comes and returns as soon as its
// condition holds, well before its time-out (it used to run to its time-out
// against an image that could not change meanwhile, and every device event
// of the bus stood still). Of three tries, the fastest that succeeds is
// bounded: a drive starved on a loaded machine may let one run out.
TEST_F(Ds402DriveEventThreadTest, StatusWaitInAnEventListenerSeesTheDriveAnswerAsItComes)
{
    ASSERT_EQ(0, Ds->setupOperationModes());
    CProfilePositionMode* Pp = Ds->profilePositionMode();
    ASSERT_NE(nullptr, Pp);
    struct Case {
        const char* Name;
        uint16_t From, To;
        int Event;
        std::function<void()> Prepare;
        std::function<TErrCode()> Action;
        Words ControlWords;
        long TimeoutMs;
    };
    const Case Cases[] = {
        {"next move of a chain: set-point acknowledged 50 ms after the trigger", 0x0027, 0x0427,
         EVENT_TARGET_REACHED, [&] { Drive.setAcknowledgeDelay(50); },
         [&] { return Pp->moveToPos(2000, 500, false, true); }, {0x003F, 0x002F}, 1000},
        {"stop: quick-stop wait", 0x0027, 0x0427, EVENT_TARGET_REACHED, nullptr,
         [&] {
             const TErrCode Result = Ds->writeCtrlWord(CControlWord(CControlWord::QUICK_STOP), TRANSMIT_NOW);
             return Result != 0 ? Result : Pp->waitForQuickStopActive(1000);
         },
         {0x0002}, 1000},
        {"mode change: mode display follows 50 ms after the write", 0x0027, 0x0427, EVENT_TARGET_REACHED,
         [&] { Drive.setModeDisplayDelay(50); }, [&] { return Ds->homingMode()->writeActivateMode(); }, {0x010F},
         1000},
        {"enable again when disabled: poll for operation enabled", 0x0027, 0x0040, EVENT_DISABLED, nullptr,
         [&] { return Ds->writeEnableState(); }, {0x0006, 0x0007, 0x010F}, 11 * 50},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        long Fastest = LONG_MAX;
        std::string Tries;
        for (int Try = 0; Try < 3; ++Try) {
            // Each try starts with the new-set-point bit low in the drive,
            // also after a try that a starved drive made run out.
            const uint16_t Word = CControlWord::ENABLE_OPERATION;
            ASSERT_EQ(0, Ds->writeObjDicEntry(&Word, sizeof(Word), 0x6040, 0, CONSIDER_ENDIAN));
            if (C.Prepare)
                C.Prepare();
            const Outcome Done = actInListener(C.From, C.To, C.Event, C.Action);
            Drive.setAcknowledgeDelay(0);
            Drive.setModeDisplayDelay(0);
            Tries += " " + std::to_string(Done.Result) + " in " + std::to_string(Done.Ms) + " ms;";
            EXPECT_EQ("CAN Event", Done.Thread);
            if (Done.Result != 0)
                continue;
            // Words sent by PDO reach the drive with its next cycle.
            waitUntil([&] { return Drive.controlWords() == C.ControlWords; }, 5000);
            EXPECT_EQ(C.ControlWords, Drive.controlWords());
            Fastest = std::min(Fastest, Done.Ms);
        }
        EXPECT_LT(Fastest, C.TimeoutMs / 2) << "tries:" << Tries;
    }
}

// A drive that does not serve its status word by SDO: the wait in the
// listener asks once, then looks at the image for the rest of its time, as
// it did before, and ends with its own time-out code, not the SDO error.
TEST_F(Ds402DriveEventThreadTest, StatusWaitInAnEventListenerKeepsToTheImageForAWordNotServedBySdo)
{
    ASSERT_EQ(0, Ds->setupOperationModes());
    Drive.refuseReads(0x6041, 0, 0x06010001);
    // What earlier steps read is on the wire before the mark.
    ASSERT_TRUE(eventThreadCaughtUp());
    const size_t From = Rec.syncRx(Net.controller(2));
    const Outcome Done = actInListener(0x0027, 0x0427, EVENT_TARGET_REACHED, [&] {
        return Ds->profilePositionMode()->waitForStatusWordBitsSet(0x1000, 200);
    });
    EXPECT_EQ(-1602, Done.Result);
    EXPECT_GE(Done.Ms, 190);
    Rec.syncRx(Net.controller(2));
    size_t Uploads = 0;
    for (const SdoAccess& A : accessesSince(From))
        Uploads += !A.Download && A.Index == 0x6041;
    EXPECT_GE(Uploads, 1u);
    EXPECT_LE(Uploads, 2u) << "one look by SDO and the final read, not one per poll";
    Drive.refuseReads(0x6041, 0, 0);
}

// Waits in a listener that run out their time-out: the drive never shows
// what they wait for. Each look at the drive goes by SDO, at most one every
// 10 ms (they used to ask about every 1.5 ms, the pause meant for looks at
// the image); the first look goes at once and the set-point wait's final
// read comes on top. Load only lowers the count; the lower bound shows that
// the wait still asks the drive.
TEST_F(Ds402DriveEventThreadTest, StatusWaitInAnEventListenerAsksTheDriveAtMostEvery10Ms)
{
    ASSERT_EQ(0, Ds->setupOperationModes());
    CProfilePositionMode* Pp = Ds->profilePositionMode();
    ASSERT_NE(nullptr, Pp);
    const uint32_t WaitMs = 500;
    struct Case {
        const char* Name;
        uint16_t Index;
        TErrCode Expected;
        std::function<TErrCode()> Action;
    };
    const Case Cases[] = {
        {"quick-stop wait", 0x6041, -1602, [&] { return Pp->waitForQuickStopActive(WaitMs); }},
        {"set-point acknowledge that does not come", 0x6041, -1602,
         [&] { return Pp->waitForStatusWordBitsSet(CProfilePositionMode::BIT_SETPOINT_ACKNOWLEDGE, WaitMs); }},
        {"mode display that does not follow", 0x6061, -1601,
         [&] { return Ds->homingMode()->waitForOperationModeActivated(WaitMs); }},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // What earlier steps read is on the wire before the mark.
        ASSERT_TRUE(eventThreadCaughtUp());
        const size_t From = Rec.syncRx(Net.controller(2));
        const Outcome Done = actInListener(0x0027, 0x0427, EVENT_TARGET_REACHED, C.Action);
        EXPECT_EQ("CAN Event", Done.Thread);
        EXPECT_EQ(C.Expected, Done.Result);
        EXPECT_GE(Done.Ms, static_cast<long>(WaitMs) - 2) << "the wait ran out its time-out";
        Rec.syncRx(Net.controller(2));
        size_t Uploads = 0;
        for (const SdoAccess& A : accessesSince(From))
            Uploads += !A.Download && A.Index == C.Index;
        EXPECT_GE(Uploads, 3u) << "the wait asks the drive";
        EXPECT_LE(Uploads, WaitMs / 10 + 2) << "in " << Done.Ms << " ms";
    }
}

// One answer of the drive comes after the SDO time-out: the wait in the
// listener asks again and returns once the drive's word holds, well before
// its own time-out (it used to stay on the frozen image after the first lost
// answer and run out).
TEST_F(Ds402DriveEventThreadTest, StatusWaitInAnEventListenerAsksAgainAfterALateAnswer)
{
    ASSERT_EQ(0, Ds->setupOperationModes());
    Dev.setSdoTransferTimeout(100);
    const uint32_t WaitMs = 3000;
    const Outcome Done = actInListener(0x0027, 0x0427, EVENT_TARGET_REACHED, [&] {
        Drive.delayNextRead(0x6041, 0, 300);
        Drive.setStatusWord(0x1427);
        return Ds->profilePositionMode()->waitForStatusWordBitsSet(0x1000, WaitMs);
    });
    Dev.setSdoTransferTimeout(2000);
    EXPECT_EQ(0, Done.Result);
    EXPECT_LT(Done.Ms, static_cast<long>(WaitMs / 2));
}

// The drive sends its status word by PDO, its mode display by none.
class Ds402DriveStatusOnlyPdoTest : public Ds402DrivePdoTest {
protected:
    void mapPdos() override
    {
        CRemoteTxPDO* Tx = Ds->createRemoteTxPDO(0);
        ASSERT_NE(nullptr, Tx);
        ASSERT_EQ(0, Tx->mapProcessData(2, 0x6041, 0));
        CRemoteRxPDO* Rx = Ds->createRemoteRxPDO(0);
        ASSERT_NE(nullptr, Rx);
        ASSERT_EQ(0, Rx->mapProcessData(2, 0x6040, 0));
    }
};

// A wait for a value the image does not hold asks the drive by SDO on any
// thread: a mode display that does not follow is asked at most once every
// 10 ms (it used to be asked about every 1.5 ms, the pause meant for looks
// at the image). Load only lowers the count; the lower bound shows that the
// wait still asks the drive.
TEST_F(Ds402DriveStatusOnlyPdoTest, WaitForAValueInNoPdoAsksTheDriveAtMostEvery10Ms)
{
    ASSERT_EQ(0, Ds->setupOperationModes());
    Drive.setModeDisplay(1);
    settled();
    const size_t From = Rec.syncRx(Net.controller(2));
    const auto Start = std::chrono::steady_clock::now();
    const uint32_t WaitMs = 500;
    EXPECT_EQ(-1601, Ds->homingMode()->waitForOperationModeActivated(WaitMs));
    const long Ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count());
    EXPECT_GE(Ms, static_cast<long>(WaitMs) - 2) << "the wait ran out its time-out";
    Rec.syncRx(Net.controller(2));
    size_t Uploads = 0;
    for (const SdoAccess& A : accessesSince(From))
        Uploads += !A.Download && A.Index == 0x6061;
    EXPECT_GE(Uploads, 3u) << "the wait asks the drive";
    EXPECT_LE(Uploads, WaitMs / 10 + 2) << "in " << Ms << " ms";
}
