// The CiA 434 vocabulary, the syringe-pump proxies of both firmware
// generations and the pump I/O against a recording pump node; the node stays
// pre-operational, so every access is an SDO transfer.
#include "BusTestUtil.h"
#include "Ds434TestPeer.h"

#include <SimNetwork.h>

#include <kelvo/TestClock.h>
#include <opalio/common/DeviceProfile.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/master/CANopenMaster.h>
#include <opalio/profiles/ds434/DS434PumpIoInterface.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>
#include <opalio/profiles/ds434/DS434SyringePumpDeviceV0.h>
#include <opalio/profiles/ds434/DS434_common.h>
#include <opalio/profiles/ds434/DS434_pump_common.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;
using Kelvo::DS434Pump::CIoInterface;
using Kelvo::DS434Pump::CSyringePumpDevice;
using Kelvo::DS434Pump::CSyringePumpDeviceV0;

namespace {

typedef std::vector<std::string> Strings;
typedef std::chrono::steady_clock SteadyClock;

// Collects event ids from the pump and hands them to the test; the mutex lets deviceEvent run on
// another thread while the test calls take.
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
        // Swapping with an empty vector returns the ids gathered so far and empties the recorder
        // in one step under the lock, so each take sees only the events since the previous one.
        Out.swap(Ids);
        return Out;
    }
    std::mutex Mutex;
    std::vector<int> Ids;
};

// Builds the exact DiagLogger error text expected for a failed call: the code, its negation in hex
// and its text. For -1054 the middle reads "-1054 0x041e", and there are two spaces after "Return
// code" because the format adds one to the trailing space of the literal.
std::string failureLine(TErrCode Code)
{
    char Buf[200];
    snprintf(Buf, sizeof(Buf), "%s %d 0x%04x - %s", "Return code ", Code, -Code, ErrorToString(Code));
    return Buf;
}

long msSince(SteadyClock::time_point Start)
{
    // Runs on the real steady clock and is used only for loose bounds on waits that are not driven
    // by a test clock.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - Start).count());
}

// These are the SDO abort codes the peer answers a refused transfer with; the tests expect the
// master to turn them into the negative return codes noted beside them.
constexpr uint32_t ABORT_DEVICE_STATE = 0x08000022; // -1054
constexpr uint32_t ABORT_NO_OBJECT = 0x06020000;    // -1036

// The pump node 5 on bus 0; the master on its own controller of the
// simulated bus with remote device 5.
class Ds434PumpFixture : public ::testing::Test {
protected:
    // The peer listens on bus 0 before the master connects, and Dev is added only once the
    // master's node is pre-operational and the time-outs have been raised.
    void SetUp() override
    {
        Net.bus(0).addListener(Peer);
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        // The master's own node logs its boot-up steps on its device thread:
        // they are over before a test captures the log.
        ASSERT_TRUE(waitUntil([&] { return Master.getNmtState() == NMT_PREOPERATIONAL; }));
        // Generous SDO time-outs: a loaded machine can hold a round trip for a while.
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
        // Both NMT states get the same 2000 ms, although these tests only use the pre-operational
        // one.
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 2000);
        // The remote device has its own SDO time-out, which is set to the same value.
        Dev.setSdoTransferTimeout(2000);
        ASSERT_EQ(0, Master.addDevice(Dev, false));
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: Dev is removed, the device thread is joined, and then the peer
        // is detached.
        Master.removeDevice(Dev);
        // The master's processing ends before its destructor runs.
        if (Master.deviceThread() != nullptr)
            Master.deviceThread()->join();
        Net.bus(0).removeListener(Peer);
    }
    // The downloads since the last clear as "IIII:s=value".
    Strings downloads()
    {
        // Each download is formatted as a four-digit hex index, a decimal sub and a signed decimal
        // value. For example, index 0x6001, sub 0 and value 0x81 give "6001:0=129".
        Strings Out;
        for (const auto& A : Peer.downloads()) {
            char Buf[48];
            snprintf(Buf, sizeof(Buf), "%04X:%d=%lld", A.Index, A.Sub, static_cast<long long>(A.Value));
            Out.push_back(Buf);
        }
        return Out;
    }

    // Members are built in the order they are declared, so Net exists before Master takes its
    // simulated bus.
    SimNetwork Net{1};
    Ds434TestPeer Peer{5};
    CSimCANopenMaster Master{&Net.simBus()};
    // The node id matches the peer's id of 5, so every SDO to Dev is answered by Peer.
    CRemoteDevice Dev{5};
};

class Ds434PumpTest : public Ds434PumpFixture {
protected:
    void SetUp() override
    {
        Ds434PumpFixture::SetUp();
        // The proxy is created only after the fixture has added Dev to the master.
        Pump.reset(new CSyringePumpDevice(&Dev));
        Pump->setEventListener(&Events);
    }
    void TearDown() override
    {
        // The proxy is destroyed before the base TearDown removes Dev.
        Pump.reset();
        Ds434PumpFixture::TearDown();
    }
    // The peer sets the pumping bit when a dosing command arrives and clears
    // it on stop.
    void pumpReacts()
    {
        // The reaction sees every download, and only those to 0x6010 matter. The low byte is the
        // command without the toggle bit 0x4000; for example, 16449 = 0x4041 gives 0x41. Commands
        // 0x40, 0x41 and 0x4F set bit 0x02 of 0x2082 sub 1, and 0x42 clears it, keeping the other
        // bits.
        Peer.setReaction([](Ds434TestPeer& P, uint16_t Index, uint8_t, int64_t Value) {
            if (Index != 0x6010)
                return;
            const int Cmd = static_cast<int>(Value & 0xFF);
            if (Cmd == 0x40 || Cmd == 0x41 || Cmd == 0x4F)
                P.set(0x2082, 1, P.get(0x2082, 1) | 0x02);
            else if (Cmd == 0x42)
                P.set(0x2082, 1, P.get(0x2082, 1) & ~0x02);
        });
    }

    EventRecorder Events;
    std::unique_ptr<CSyringePumpDevice> Pump;
};

class Ds434PumpV0Test : public Ds434PumpFixture {
protected:
    void SetUp() override
    {
        Ds434PumpFixture::SetUp();
        Pump.reset(new CSyringePumpDeviceV0(&Dev));
        Pump->setEventListener(&Events);
    }
    void TearDown() override
    {
        Pump.reset();
        Ds434PumpFixture::TearDown();
    }
    // Pump status (sub 0) change as the event thread would report it.
    void pumpStatus(uint8_t Status)
    {
        // The older proxy reads its status byte from 0x2082 sub 0, not sub 1, so the value is
        // stored there before the change is reported.
        Peer.set(0x2082, 0, Status);
        Pump->handleProcDataChange(0x2082, 0);
    }

    EventRecorder Events;
    std::unique_ptr<CSyringePumpDeviceV0> Pump;
};

} // namespace

// ---------------------------------------------------------------------------
// Vocabulary

TEST(Ds434VocabularyTest, StatusNamesComeFromOneMap)
{
    // Eight threads fetch the map at the same time, and every one must get the same pointer as the
    // first.
    std::vector<CEnumStringMap*> Maps(8, nullptr);
    std::vector<std::thread> Threads;
    for (size_t i = 0; i < Maps.size(); ++i)
        Threads.emplace_back([&Maps, i] { Maps[i] = DS434::fsaStatusStringMap(); });
    for (std::thread& T : Threads)
        T.join();
    for (CEnumStringMap* M : Maps)
        EXPECT_EQ(Maps[0], M);
    // Statuses 15, 8 and 0 have names. Status 9 has none, so the given default "" comes back.
    EXPECT_EQ("Invalid", DS434::fsaStatusStringMap()->toString(15, ""));
    EXPECT_EQ("Direct execution", DS434::fsaStatusStringMap()->toString(8, ""));
    EXPECT_EQ("Reserved", DS434::fsaStatusStringMap()->toString(0, ""));
    EXPECT_EQ("", DS434::fsaStatusStringMap()->toString(9, "")) << "9-14 have no name";
}

TEST(Ds434VocabularyTest, WordTextsAndBits)
{
    // 0x85 splits into toggle bit 7 (128) and command 5 in bits 0-4, with the RSS and CS bits
    // clear.
    EXPECT_EQ("0x85 [T:128 RSS:0 CS:0 CMD:5]", DS434::CControlWord(0x85).toString());
    const std::string Full = DS434::CControlWord(0xFF).toString();
    // With every bit set, the text stops at 31 characters, before the closing ']'.
    EXPECT_EQ(31u, Full.size());
    EXPECT_EQ("0xff [T:128 RSS:64 CS:32 CMD:31", Full) << "cut before the closing bracket";
    EXPECT_EQ("0x4041 [BM:0 T:16384 CMD:65]", DS434::COperationCommand(0x4041).toString());

    // 0xE3 keeps bits 5-7 (0xE0), and 0x26 contributes only its low five bits (6), so the result
    // is 0xE0 | 6 = 0xE6.
    DS434::CControlWord Ctrl(0xE3);
    Ctrl.setFSACommand(0x26);
    EXPECT_EQ(0xE6, Ctrl.m_Data) << "bits 5-7 kept, only bits 0-4 of the command";
    EXPECT_EQ(6, Ctrl.FSACommand());
    // 0xF7 keeps its upper nibble 0xF0, and 0x18 contributes its low nibble 8, so the result is
    // 0xF8. Status 8 is the direct-execution status named above.
    DS434::CStatusWord Status(0xF7);
    Status.setFSAStatus(0x18);
    EXPECT_EQ(0xF8, Status.m_Data) << "bits 4-7 kept";
    EXPECT_TRUE(Status.isCurrentState(DS434::FSA_STATUS_DIRECT_EXEC));
    // The high byte 0xC0 stays and the low byte becomes 0x33, so the result is 0xC033.
    DS434::COperationCommand Cmd(0xC0FF);
    Cmd.setCommand(0x33);
    EXPECT_EQ(0xC033, Cmd.m_Data);
    DS434::COperationCommandResult Res;
    Res.setResult1CmdExit(DS434::COperationCommandResult::NORMAL_EXIT);
    // result2 keeps only six bits, so 0xFF is stored as 0x3F. The normal exit supplies the
    // remaining 0x80 of 0xBF.
    Res.setResult2Manuf(0xFF);
    EXPECT_EQ(0xBF, Res.m_Data);
    EXPECT_EQ(0x3F, Res.result2());
    EXPECT_DOUBLE_EQ(0.25, DS434::CConversionFactor(1, 4).value());
    EXPECT_EQ(434, DeviceProfile::DS434_LABORATORY_AUTOMATION);
    EXPECT_STRNE("Unknown error code", ErrorToString(DS434::ERR_STATUS_WAIT_TIMEOUT));
}

TEST(Ds434VocabularyTest, EmergencyTextsChainPumpLabAutomationCiA301)
{
    // The pump table answers its own codes. Codes it does not know, such as 0xF005 and 0x8130,
    // give the same text as the CiA 301 table, and so does the lab-automation table.
    EXPECT_STREQ("Accumulated volume value overflow", DS434Pump::EmcyErrCode::toString(0xF051));
    EXPECT_STREQ("Actuator error (either motor- or electrical error", DS434Pump::EmcyErrCode::toString(0xF054));
    EXPECT_STREQ("Motor error: return ", DS434Pump::EmcyErrCode::toString(0xF055));
    EXPECT_STREQ("Invalid operation command; command unknown", DS434Pump::EmcyErrCode::toString(0xF011));
    EXPECT_STREQ(DS301::EmcyErrCode::toString(0xF005), DS434Pump::EmcyErrCode::toString(0xF005));
    EXPECT_STREQ(DS301::EmcyErrCode::toString(0x8130), DS434Pump::EmcyErrCode::toString(0x8130));
    EXPECT_STREQ(DS301::EmcyErrCode::toString(0x8130), DS434::EmcyErrCode::toString(0x8130));
    EXPECT_STRNE("", DS301::EmcyErrCode::toString(0x8130));
}

// ---------------------------------------------------------------------------
// Handshakes

TEST_F(Ds434PumpTest, FsaCommandsFlipTheToggleBitOfTheDevicesControlWord)
{
    // Only the first command reads the device's control word, to learn the toggle bit; each
    // command then flips it. With the peer's word at 0, the first write is 0x81 = 129 (toggle set,
    // command 1) and the second is 1.
    EXPECT_EQ(0, Pump->executeFSACommand(1));
    EXPECT_EQ(0, Pump->executeFSACommand(1));
    EXPECT_EQ((Strings{"6001:0=129", "6001:0=1"}), downloads());
    EXPECT_EQ(1u, Peer.uploadsOf(0x6001, 0)) << "the device's word is read before the first command only";

    // Another pump whose control word holds the RSS and CS flags.
    Ds434TestPeer Peer6(6);
    Net.bus(0).addListener(Peer6);
    CRemoteDevice Dev6(6);
    ASSERT_EQ(0, Master.addDevice(Dev6, false));
    {
        // Pump6 lives in an inner scope so it is gone before Dev6 is removed from the master.
        CSyringePumpDevice Pump6(&Dev6);
        // 0x60 is RSS 64 plus CS 32. Command 6 keeps them and sets the toggle bit: 0x60 | 0x80 | 6
        // = 0xE6.
        Peer6.set(0x6001, 0, 0x60);
        EXPECT_EQ(0, Pump6.executeFSACommand(6));
        EXPECT_EQ(0xE6, Peer6.get(0x6001, 0));
    }
    Master.removeDevice(Dev6);
    Net.bus(0).removeListener(Peer6);
}

TEST_F(Ds434PumpTest, RefusedControlWordMakesTheNextCommandReadTheDeviceAgain)
{
    // The device holds 0x81 and the write is refused, giving -1054. The next command reads the
    // word again (the second upload) and writes the toggle opposite to the 0x81 it read, which is
    // 0x01.
    Peer.set(0x6001, 0, 0x81);
    Peer.refuseWrite(0x6001, 0, ABORT_DEVICE_STATE);
    EXPECT_EQ(-1054, Pump->executeFSACommand(1));
    Peer.refuseWrite(0x6001, 0, 0);
    EXPECT_EQ(0, Pump->executeFSACommand(1));
    EXPECT_EQ(2u, Peer.uploadsOf(0x6001, 0));
    EXPECT_EQ(0x01, Peer.get(0x6001, 0)) << "toggle bit differs from the one the device holds";
}

TEST_F(Ds434PumpTest, DirectCommandsFlipTheToggleBit)
{
    // Direct commands on 0x6010 use the toggle bit 0x4000: 16435 = 0x4033, then 51 = 0x33, with a
    // single read before the first.
    EXPECT_EQ(0, Pump->initPump());
    EXPECT_EQ(0, Pump->initPump());
    EXPECT_EQ((Strings{"6010:0=16435", "6010:0=51"}), downloads());
    EXPECT_EQ(1u, Peer.uploadsOf(0x6010, 0));
}

TEST_F(Ds434PumpTest, FailedFirstReadOfTheDirectCommandWritesNothing)
{
    // The refused read is logged as an error and leads to no write. Once reads work, the device
    // holds 0x4042, so the next command is written with the toggle clear, as 51.
    VxlTest::LogCapture Log({"DiagLogger"});
    Peer.refuseRead(0x6010, 0, ABORT_NO_OBJECT);
    EXPECT_EQ(-1036, Pump->initPump());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1036)));
    EXPECT_TRUE(downloads().empty());
    Peer.refuseRead(0x6010, 0, 0);
    Peer.set(0x6010, 0, 0x4042);
    EXPECT_EQ(0, Pump->initPump());
    EXPECT_EQ(2u, Peer.uploadsOf(0x6010, 0));
    EXPECT_EQ((Strings{"6010:0=51"}), downloads());
}

TEST_F(Ds434PumpTest, RefusedDirectCommandIsNotLostOnTheNextCommand)
{
    // The refused write of 0x33 makes the next command read 0x6010 again (two uploads in all). The
    // device still holds 0x4033, so 0x33 is written again.
    EXPECT_EQ(0, Pump->initPump());
    Peer.refuseWrite(0x6010, 0, ABORT_DEVICE_STATE);
    EXPECT_EQ(-1054, Pump->initPump());
    Peer.refuseWrite(0x6010, 0, 0);
    EXPECT_EQ(0, Pump->initPump());
    EXPECT_EQ(2u, Peer.uploadsOf(0x6010, 0));
    EXPECT_EQ((Strings{"6010:0=16435", "6010:0=51", "6010:0=51"}), downloads());
    EXPECT_EQ(0x0033, Peer.get(0x6010, 0));
}

// ---------------------------------------------------------------------------
// Commands

TEST_F(Ds434PumpTest, DosingWritesVolumeFlowAndCommandThenWaitsForPumping)
{
    // Dosing writes the volume (0x6050), then the flow (0x6052), then the command, and returns
    // once the reaction sets the pumping bit. The toggle alternates across commands: 0x4041, 0x4F
    // = 79, 0x4042 = 16450, 0x40 = 64.
    pumpReacts();
    EXPECT_EQ(0, Pump->doseAbsolute(1000, 50));
    EXPECT_EQ((Strings{"6050:0=1000", "6052:0=50", "6010:0=16449"}), downloads());

    Peer.clear();
    EXPECT_EQ(0, Pump->continueDosingChangeFlow(70));
    EXPECT_EQ((Strings{"6052:0=70", "6010:0=79"}), downloads());

    Peer.clear();
    EXPECT_EQ(0, Pump->stopDosage());
    EXPECT_EQ((Strings{"6010:0=16450"}), downloads());
    EXPECT_EQ(0, Peer.get(0x2082, 1));

    Peer.clear();
    EXPECT_EQ(0, Pump->doseRelative(-20, 5));
    EXPECT_EQ((Strings{"6050:0=-20", "6052:0=5", "6010:0=64"}), downloads());
}

// The device reads the dosing flow (0x6052) as unsigned: a negative flow is
// refused before anything of the dosing is written.
TEST_F(Ds434PumpTest, NegativeFlowsAreRefusedWithNothingWritten)
{
    // Every negative flow, down to INT32_MIN, returns -513 and writes nothing, and so uses up no
    // toggle bit. A flow of 0 is accepted, and its command is 0x4040 = 16448.
    pumpReacts();
    VxlTest::LogCapture Log({"DiagLogger"});
    EXPECT_EQ(-513, Pump->doseRelative(100, -2500));
    EXPECT_EQ(-513, Pump->doseAbsolute(100, -1));
    EXPECT_EQ(-513, Pump->continueDosingChangeFlow(std::numeric_limits<int32_t>::min()));
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(0, Peer.get(0x6052, 0));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-513)));
    EXPECT_EQ(0, Pump->doseRelative(100, 0));
    EXPECT_EQ((Strings{"6050:0=100", "6052:0=0", "6010:0=16448"}), downloads());
}

TEST_F(Ds434PumpV0Test, NegativeFlowsAreRefusedWithNothingWritten)
{
    // The third argument is the channel. A refusal sends no request at all, not even a read.
    EXPECT_EQ(-513, Pump->doseRelative(100, -2500, 0));
    EXPECT_EQ(-513, Pump->doseAbsolute(100, -1, 0));
    EXPECT_EQ(-513, Pump->continueDosingChangeFlow(-1));
    EXPECT_EQ(0u, Peer.requestCount());
}

// The wait for the pumping bit has its deadline on the monotonic clock, here
// a test clock: the status is still polled once 999 ms have passed, and the
// wait ends at 1000 ms, with its code and no log line.
TEST_F(Ds434PumpTest, DosingThatNeverStartsTimesOutUnlogged)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    auto Polls = [&] { return Peer.uploadsOf(0x2082, 1); };
    CTestClock TestClock(Kelvo::Clock::monotonicMs(), Kelvo::Clock::wallMs());
    // Dosing runs on its own thread so this one can move the test clock while the dosing waits for
    // the pumping bit.
    auto Dosing = std::async(std::launch::async, [&] { return Pump->doseAbsolute(1000, 50); });
    auto Done = [&] { return Dosing.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    // The first read of the status: the wait's deadline is set. Pumping ends
    // a wait that overruns it.
    expectPolledWaitEndsAtItsDeadline(TestClock, 1000, 1, Polls, Done, [&] { Peer.set(0x2082, 1, 2); });
    // -1633 is the same code the status waits return when their time runs out.
    EXPECT_EQ(-1633, Dosing.get());
    EXPECT_EQ((Strings{"6050:0=1000", "6052:0=50", "6010:0=16449"}), downloads());
    EXPECT_FALSE(Log.containsFragment("DiagLogger", "Return code"));
}

TEST_F(Ds434PumpTest, StopOfAnIdlePumpEndsAfterOneStatusRead)
{
    // The pumping bit is already clear, so one status read ends the stop.
    EXPECT_EQ(0, Pump->stopDosage());
    EXPECT_EQ(1u, Peer.uploadsOf(0x2082, 1));
}

TEST_F(Ds434PumpTest, ValveCommands)
{
    // initValve writes 0x6060 sub 1, then 0x2085, then command 0x4032 = 16434. The next command,
    // 0x50 = 80, has the toggle clear.
    EXPECT_EQ(0, Pump->initValve(2, 1));
    EXPECT_EQ((Strings{"6060:1=2", "2085:0=1", "6010:0=16434"}), downloads());
    Peer.clear();
    EXPECT_EQ(0, Pump->switchValveToPosition(3));
    EXPECT_EQ((Strings{"6064:0=3", "6010:0=80"}), downloads());
    Peer.set(0x6062, 1, 3);
    uint8_t Position = 0;
    // The actual position is read from 0x6062 sub 1.
    EXPECT_EQ(0, Pump->readActualValvePosition(Position));
    EXPECT_EQ(3, Position);
}

TEST_F(Ds434PumpTest, SyringeParametersWriteBothFactorsThenTheVolume)
{
    // Factor 0.5 becomes 500000000 over 1000000000, written to 0x6023 and then 0x6022, followed by
    // the volume. For 4.0, the numerator 4000000000 still fits in 32 unsigned bits.
    EXPECT_EQ(0, Pump->writeSyringeParameters(0.5, 10000));
    EXPECT_EQ((Strings{"6023:1=500000000", "6023:2=1000000000", "6022:1=500000000", "6022:2=1000000000",
                       "6028:0=10000"}),
              downloads());

    Peer.clear();
    EXPECT_EQ(0, Pump->writeSyringeParameters(4.0, 1));
    EXPECT_EQ(4000000000, Peer.get(0x6023, 1));
    EXPECT_EQ(4000000000, Peer.get(0x6022, 1));

    VxlTest::LogCapture Log({"DiagLogger"});
    Peer.clear();
    // The first write is refused, so neither the second factor nor the volume is sent.
    Peer.refuseWrite(0x6023, 1, ABORT_DEVICE_STATE);
    EXPECT_EQ(-1054, Pump->writeSyringeParameters(0.5, 10000));
    EXPECT_EQ((Strings{"6023:1=500000000"}), downloads()) << "nothing after the refused write";
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1054)));
}

TEST_F(Ds434PumpTest, SyringeFactorsThatDoNotFitAreRefused)
{
    // As a numerator over 1000000000, 4.3 would need 4300000000, which is above the 32-bit maximum
    // of 4294967295. NaN, negatives and infinities are refused too, each with -513 and no write.
    // 0.0 writes numerator 0.
    for (double Factor : {std::numeric_limits<double>::quiet_NaN(), -0.5, 4.3,
                          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(-513, Pump->writeSyringeParameters(Factor, 10000)) << Factor;
    }
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(0, Pump->writeSyringeParameters(0.0, 5));
    EXPECT_EQ(0, Peer.get(0x6023, 1));
}

TEST_F(Ds434PumpTest, FsaStatusWait)
{
    // 0x18 holds status 8 in its low four bits, so the first read matches and the wait ends
    // without waiting out its time.
    Peer.set(0x6002, 0, 0x18);
    // Already there: no wait for the minute's time-out.
    auto Start = SteadyClock::now();
    EXPECT_EQ(0, Pump->waitForFSAStatus(8, 60000));
    EXPECT_LT(msSince(Start), 30000);
    EXPECT_EQ(1u, Peer.uploadsOf(0x6002, 0));

    Peer.clear();
    Peer.set(0x6002, 0, 1);
    // A time-out of 0 still reads the status once before failing.
    EXPECT_EQ(-1633, Pump->waitForFSAStatus(3, 0));
    EXPECT_EQ(1u, Peer.uploadsOf(0x6002, 0));

    Peer.set(0x6002, 0, 0x0F);
    Start = SteadyClock::now();
    // A status is four bits (at most 0x0F), so 0x1F is never met and the wait runs its full 50 ms.
    // The bound of 45 allows for clock slack.
    EXPECT_EQ(-1633, Pump->waitForFSAStatus(0x1F, 50)) << "a value above 15 never matches";
    EXPECT_GE(msSince(Start), 45);
}

// The pump's status waits, called from a listener on the master's bus, fail
// at once with -16 instead of holding the bus for their time-out.
TEST_F(Ds434PumpTest, StatusWaitOnTheDispatchThreadFailsAtOnce)
{
    Peer.set(0x6002, 0, 1);
    Peer.set(0x2082, 1, 0);
    // The long device time-out shows that the quick failure comes from the dispatch thread, not
    // from a time-out.
    Dev.setSdoTransferTimeout(10000);
    DispatchThreadCaller Caller(0x234);
    RecordingListener Other(0x235);
    Master.Bus()->addListener(Caller);
    Master.Bus()->addListener(Other);
    // The dosing also waits: the pumping bit is 0 and no reaction sets it.
    const std::function<TErrCode()> Waits[] = {
        [&] { return Pump->waitForFSAStatus(3, 10000); },
        [&] { return Pump->doseRelative(1000, 100); },
    };
    for (const auto& Wait : Waits) {
        Caller.setAction(Wait);
        expectRefusedAtOnceOnTheDispatchThread(Net.bus(0), Caller, Other);
    }
    // The action is cleared before the caller leaves the bus.
    Caller.setAction(nullptr);
    Master.Bus()->removeListener(Caller);
}

TEST_F(Ds434PumpTest, PlainReadsAndWrites)
{
    Peer.set(0x6042, 1, -7);
    Peer.set(0x6040, 1, 12);
    Peer.set(0x2083, 1, -300000);
    Peer.set(0x2041, 0, 41);
    Peer.set(0x2042, 0, 42);
    Peer.set(0x6029, 0, 29);
    Peer.set(0x2043, 0, 43);
    Peer.set(0x602A, 0, 0x2A);
    Peer.set(0x6026, 0, 26);
    int32_t i = 0;
    uint32_t u = 0;
    EXPECT_EQ(0, Pump->readAccumulatedVolume(i));
    EXPECT_EQ(-7, i);
    EXPECT_EQ(0, Pump->readCurrentFlow(i));
    EXPECT_EQ(12, i);
    EXPECT_EQ(0, Pump->readActuatorPositionCounter(i));
    EXPECT_EQ(-300000, i);
    typedef CSyringePumpDevice P;
    // Each member-function pointer is paired with the value the peer holds for its object, so one
    // loop checks all six unsigned reads.
    const std::pair<TErrCode (P::*)(uint32_t&), uint32_t> Reads[] = {
        {&P::readMaximumFlowAcceleration, 41u}, {&P::readMinimumFlowAcceleration, 42u},
        {&P::readMaximumFlow, 29u},             {&P::readMinimumFlow, 43u},
        {&P::readMaximumVolume, 0x2Au},         {&P::readMaximumActuatorPosition, 26u}};
    for (const auto& R : Reads) {
        EXPECT_EQ(0, (Pump.get()->*R.first)(u));
        EXPECT_EQ(R.second, u);
    }
    EXPECT_EQ(0, Pump->writeActuatorPositionCounter(-5));
    EXPECT_EQ(0, Pump->writeFlowAcceleration(100));
    EXPECT_EQ(0, Pump->writeFlowDeceleration(200));
    // Writes go to 0x2083 sub 1, 0x6032 and 0x6034, in call order.
    EXPECT_EQ((Strings{"2083:1=-5", "6032:0=100", "6034:0=200"}), downloads());
    // Texts come from the pump's emergency table.
    EXPECT_STREQ("Valve blocked", Pump->getEmcyErrMsg(0xF053));
}

// ---------------------------------------------------------------------------
// Events

TEST_F(Ds434PumpTest, FsaStatusChangesRaiseEvents)
{
    // By default the flags value is 2047, with the low eleven bits set.
    EXPECT_EQ(2047u, Pump->eventFlags().m_Data);
    // Each case reports Previous first and discards its events, so only the events of the step
    // from Previous to Now are compared. In 1 to 0x81 the low four bits stay 1, and nothing is
    // raised.
    const struct {
        uint8_t Previous;
        uint8_t Now;
        std::vector<int> Ids;
    } Cases[] = {
        {7, 1, {5, 8}}, {8, 7, {4}}, {1, 2, {}}, {0, 8, {7}}, {2, 1, {8}}, {1, 0x81, {}},
    };
    for (const auto& C : Cases) {
        Peer.set(0x6002, 0, C.Previous);
        Pump->handleProcDataChange(0x6002, 0);
        Events.take();
        Peer.set(0x6002, 0, C.Now);
        Pump->handleProcDataChange(0x6002, 0);
        EXPECT_EQ(C.Ids, Events.take()) << int(C.Previous) << " -> " << int(C.Now);
    }
    // Idle to Config raises nothing but is remembered: Config to Idle is not
    // a fault reset.
    Peer.set(0x6002, 0, 1);
    Pump->handleProcDataChange(0x6002, 0);
    Peer.set(0x6002, 0, 2);
    Pump->handleProcDataChange(0x6002, 0);
    Events.take();
    Peer.set(0x6002, 0, 1);
    Pump->handleProcDataChange(0x6002, 0);
    EXPECT_EQ((std::vector<int>{8}), Events.take());
}

TEST_F(Ds434PumpTest, PumpStatusChangesRaiseEvents)
{
    // Each case compares only the events of the step between two values of 0x2082 sub 1.
    const struct {
        uint8_t Previous;
        uint8_t Now;
        std::vector<int> Ids;
    } Cases[] = {
        {0x00, 0x03, {6, 3}}, {0x03, 0x01, {2}}, {0x01, 0x05, {}}, {0x03, 0x00, {6, 2}},
    };
    for (const auto& C : Cases) {
        Peer.set(0x2082, 1, C.Previous);
        Pump->handleProcDataChange(0x2082, 1);
        Events.take();
        Peer.set(0x2082, 1, C.Now);
        Pump->handleProcDataChange(0x2082, 1);
        EXPECT_EQ(C.Ids, Events.take()) << int(C.Previous) << " -> " << int(C.Now);
    }
    // An accumulated-volume change (0x6042 sub 1) raises event 9; a current-flow change (0x6040
    // sub 1) raises none.
    Pump->handleProcDataChange(0x6042, 1);
    EXPECT_EQ((std::vector<int>{9}), Events.take());
    Pump->handleProcDataChange(0x6040, 1);
    EXPECT_TRUE(Events.take().empty());
}

TEST_F(Ds434PumpTest, InputChangesReachTheIoListeners)
{
    EventRecorder Digital;
    EventRecorder Analog;
    // With no I/O listeners set, input changes are dropped and raise no device event either.
    Pump->handleProcDataChange(0x2044, 0);
    Pump->handleProcDataChange(0x2046, 2);
    EXPECT_TRUE(Events.take().empty()) << "no listener: dropped";

    Pump->ioInterface()->setDigitalInEventListener(&Digital);
    Pump->ioInterface()->setAnalogInEventListener(&Analog);
    // 0x2044 reaches the digital listener as 1. 0x2046 subs 2 and 1 reach the analog listener as
    // 0x101 and 1.
    Pump->handleProcDataChange(0x2044, 0);
    Pump->handleProcDataChange(0x2046, 2);
    Pump->handleProcDataChange(0x2046, 1);
    EXPECT_EQ((std::vector<int>{1}), Digital.take());
    EXPECT_EQ((std::vector<int>{0x101, 1}), Analog.take());
    EXPECT_TRUE(Events.take().empty()) << "input changes are not device events";
    Pump->ioInterface()->setDigitalInEventListener(nullptr);
    Pump->handleProcDataChange(0x2044, 0);
    EXPECT_TRUE(Digital.take().empty());
}

TEST_F(Ds434PumpTest, FailedStatusReadKeepsTheLastStatus)
{
    // Stores the previous statuses, FSA 7 and pump 0x02, so the failed and the later reads have
    // something to compare with.
    Peer.set(0x6002, 0, 7);
    Pump->handleProcDataChange(0x6002, 0);
    Peer.set(0x2082, 1, 0x02);
    Pump->handleProcDataChange(0x2082, 1);
    Events.take();

    Peer.refuseRead(0x6002, 0, ABORT_NO_OBJECT);
    Peer.refuseRead(0x2082, 1, ABORT_NO_OBJECT);
    Peer.set(0x6002, 0, 1);
    Peer.set(0x2082, 1, 0x00);
    VxlTest::LogCapture Log({"DiagLogger"});
    testing::internal::CaptureStderr();
    // Each failed read writes one error line to DiagLogger and also prints the error text to
    // stderr; neither read raises an event.
    Pump->handleProcDataChange(0x6002, 0);
    Pump->handleProcDataChange(0x2082, 1);
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, Err.find(ErrorToString(-1036)));
    EXPECT_EQ(2u, Log.texts("DiagLogger").size()) << testing::PrintToString(Log.texts("DiagLogger"));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1036)));
    EXPECT_TRUE(Events.take().empty());

    Peer.refuseRead(0x6002, 0, 0);
    Peer.refuseRead(0x2082, 1, 0);
    Pump->handleProcDataChange(0x6002, 0);
    Pump->handleProcDataChange(0x2082, 1);
    // 7 to 1 gives 5 and 8, as in the FSA case table, and 0x02 to 0x00 gives 2.
    EXPECT_EQ((std::vector<int>{5, 8, 2}), Events.take()) << "compared with the statuses before the failure";
}

// ---------------------------------------------------------------------------
// Pump I/O

TEST_F(Ds434PumpTest, AnalogAndDigitalInputs)
{
    CIoInterface* Io = Pump->ioInterface();
    int16_t Value = 0;
    // Channel 2 is refused with -513 before any frame is sent. Channel n is read from sub n+1, so
    // channel 1 reads sub 2 and channel 0 reads sub 1.
    EXPECT_EQ(-513, Io->readAnalogIn(2, Value));
    EXPECT_EQ(0u, Peer.requestCount()) << "no frame for a channel above 1";
    Peer.set(0x2046, 2, -300);
    Peer.set(0x2046, 1, 17);
    EXPECT_EQ(0, Io->readAnalogIn(1, Value));
    EXPECT_EQ(-300, Value);
    EXPECT_EQ(1u, Peer.uploadsOf(0x2046, 2));
    EXPECT_EQ(0, Io->readAnalogIn(0, Value));
    EXPECT_EQ(17, Value);
    Peer.set(0x2044, 0, 0x80000001);
    uint32_t Inputs = 0;
    // The full 32-bit value comes back, top bit included.
    EXPECT_EQ(0, Io->readDigInputs(Inputs));
    EXPECT_EQ(0x80000001u, Inputs);
}

TEST_F(Ds434PumpTest, DigitalOutputsAreServedFromTheCopy)
{
    CIoInterface* Io = Pump->ioInterface();
    Peer.set(0x2045, 0, 0x30);
    uint32_t Outputs = 0;
    // The first read fills a copy of 0x2045 from the device. Later reads answer from the copy with
    // no request, and a write updates the copy only when it succeeds.
    EXPECT_EQ(0, Io->readDigOutputs(Outputs));
    EXPECT_EQ(0x30u, Outputs);
    Peer.set(0x2045, 0, 0x77);
    EXPECT_EQ(0, Io->readDigOutputs(Outputs));
    EXPECT_EQ(0x30u, Outputs) << "the copy, not the pump";
    EXPECT_EQ(1u, Peer.uploadsOf(0x2045, 0));

    EXPECT_EQ(0, Io->writeDigOutputs(0x5));
    EXPECT_EQ(0x5, Peer.get(0x2045, 0));
    const size_t Requests = Peer.requestCount();
    EXPECT_EQ(0, Io->readDigOutputs(Outputs));
    EXPECT_EQ(0x5u, Outputs);
    EXPECT_EQ(Requests, Peer.requestCount());

    VxlTest::LogCapture Log({"DiagLogger"});
    Peer.refuseWrite(0x2045, 0, ABORT_DEVICE_STATE);
    EXPECT_EQ(-1054, Io->writeDigOutputs(0x6));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1054)));
    EXPECT_EQ(0, Io->readDigOutputs(Outputs));
    EXPECT_EQ(0x5u, Outputs) << "copy unchanged by a failed write";
}

TEST_F(Ds434PumpTest, FailedFirstFillOfTheOutputCopyIsRetried)
{
    CIoInterface* Io = Pump->ioInterface();
    Peer.refuseRead(0x2045, 0, ABORT_NO_OBJECT);
    uint32_t Outputs = 0xDEAD;
    // The failed fill leaves the copy unfilled, so the next read goes to the device again (two
    // uploads).
    EXPECT_EQ(-1036, Io->readDigOutputs(Outputs));
    Peer.refuseRead(0x2045, 0, 0);
    Peer.set(0x2045, 0, 0x9);
    EXPECT_EQ(0, Io->readDigOutputs(Outputs));
    EXPECT_EQ(0x9u, Outputs);
    EXPECT_EQ(2u, Peer.uploadsOf(0x2045, 0));
}

// ---------------------------------------------------------------------------
// Older firmware

TEST_F(Ds434PumpV0Test, PumpingStateIsTheWatchedChannelsBit)
{
    bool Pumping = false;
    Peer.set(0x2082, 0, 0x01);
    // Pumping is bit 0x01 of 0x2082 sub 0, so 0x02 means not pumping. Sub 1 is never read.
    EXPECT_EQ(0, Pump->readPumpingState(Pumping));
    EXPECT_TRUE(Pumping);
    Peer.set(0x2082, 0, 0x02);
    EXPECT_EQ(0, Pump->readPumpingState(Pumping));
    EXPECT_FALSE(Pumping);
    EXPECT_EQ(2u, Peer.uploadsOf(0x2082, 0));
    EXPECT_EQ(0u, Peer.uploadsOf(0x2082, 1));

    Peer.refuseRead(0x2082, 0, ABORT_NO_OBJECT);
    Pumping = true;
    // On a failed read the proxy returns -1036 and sets Pumping to false.
    EXPECT_EQ(-1036, Pump->readPumpingState(Pumping));
    EXPECT_FALSE(Pumping);
}

TEST_F(Ds434PumpV0Test, DosingWaitsForTheChannelBit)
{
    // Command 0x41 sets the channel 0 bit, so doseAbsolute on channel 0 returns 0.
    Peer.setReaction([](Ds434TestPeer& P, uint16_t Index, uint8_t, int64_t Value) {
        if (Index == 0x6010 && (Value & 0xFF) == 0x41)
            P.set(0x2082, 0, 0x01);
    });
    EXPECT_EQ(0, Pump->doseAbsolute(1000, 50, 0));
    EXPECT_EQ((Strings{"6050:0=1000", "6052:0=50", "6010:0=16449"}), downloads());

    Peer.set(0x2082, 0, 0x00);
    // Command 0x40 sets only bit 0x02, which belongs to another channel, so the wait for channel 0
    // times out with -1633.
    Peer.setReaction([](Ds434TestPeer& P, uint16_t Index, uint8_t, int64_t Value) {
        if (Index == 0x6010 && (Value & 0xFF) == 0x40)
            P.set(0x2082, 0, 0x02);
    });
    EXPECT_EQ(-1633, Pump->doseRelative(1, 2, 0)) << "another channel's bit does not end the wait";
}

TEST_F(Ds434PumpV0Test, ChannelsOutsideTheStatusByteAreRefused)
{
    // The status byte has bits 0-7, so channel 8 is refused with -22 and no request.
    EXPECT_EQ(-22, Pump->doseAbsolute(1, 1, 8));
    EXPECT_EQ(-22, Pump->doseRelative(1, 1, CSyringePumpDeviceV0::PumpChannelsNotSupported));
    EXPECT_EQ(0u, Peer.requestCount());
}

TEST_F(Ds434PumpV0Test, CalibrationEndsAtTheNextFallingPumpingBit)
{
    EXPECT_FALSE(Pump->isPumpInitialized());
    // The pumping bit is raised before initPump so that the next falling bit ends the calibration.
    // With FSA status 8, that falling bit raises event 2 and marks the pump initialized.
    pumpStatus(0x01);
    EXPECT_EQ(0, Pump->initPump());
    Events.take();
    Peer.set(0x6002, 0, 8);
    pumpStatus(0x00);
    EXPECT_EQ((std::vector<int>{2}), Events.take());
    EXPECT_TRUE(Pump->isPumpInitialized());

    // A falling bit while finished changes nothing.
    pumpStatus(0x01);
    Peer.set(0x6002, 0, 7);
    pumpStatus(0x00);
    EXPECT_TRUE(Pump->isPumpInitialized());

    // A calibration that ends in the Error state is invalid.
    pumpStatus(0x01);
    // After this calibration, the falling bit comes while FSA status is still 7, so the pump is
    // marked not initialized even though event 2 is raised.
    EXPECT_EQ(0, Pump->initPump());
    Events.take();
    pumpStatus(0x00);
    EXPECT_EQ((std::vector<int>{2}), Events.take());
    EXPECT_FALSE(Pump->isPumpInitialized());

    // A falling bit while invalid changes nothing.
    Peer.set(0x6002, 0, 8);
    pumpStatus(0x01);
    pumpStatus(0x00);
    EXPECT_FALSE(Pump->isPumpInitialized());
}

TEST_F(Ds434PumpV0Test, OnlyStatusAndVolumeChangesRaiseEvents)
{
    // The channel 0 bit rising raises 3. Setting the channel 1 bit as well (0x03) raises nothing.
    pumpStatus(0x01);
    EXPECT_EQ((std::vector<int>{3}), Events.take());
    pumpStatus(0x03);
    EXPECT_TRUE(Events.take().empty()) << "other channels raise nothing";
    // Input changes are ignored without a read, unlike in the newer proxy.
    Pump->handleProcDataChange(0x2044, 0);
    Pump->handleProcDataChange(0x2046, 1);
    EXPECT_TRUE(Events.take().empty());
    EXPECT_EQ(0u, Peer.uploadsOf(0x2044, 0));
    Pump->handleProcDataChange(0x6042, 1);
    EXPECT_EQ((std::vector<int>{9}), Events.take());
    Peer.set(0x6002, 0, 7);
    Pump->handleProcDataChange(0x6002, 0);
    EXPECT_EQ((std::vector<int>{4}), Events.take());
    EXPECT_EQ(2047u, Pump->eventFlags().m_Data);
}

TEST_F(Ds434PumpV0Test, ConcurrentCommandsKeepTheToggleBitsStrictlyAlternating)
{
    // Two threads each send 200 initPump commands while an observer flips the status bit and polls
    // isPumpInitialized. All 400 writes to 0x6010 must alternate 0x4033 and 0x0033, starting with
    // the toggle set, so no two commands' read-flip-write steps may interleave.
    constexpr int Rounds = 200;
    std::atomic<bool> Done{false};
    std::atomic<int> Failures{0};
    auto Commands = [&] {
        for (int i = 0; i < Rounds; ++i)
            Failures += Pump->initPump() != 0;
    };
    std::thread Observer([&] {
        uint8_t Status = 0;
        while (!Done) {
            Status ^= 0x01;
            Peer.set(0x2082, 0, Status);
            Pump->handleProcDataChange(0x2082, 0);
            (void)Pump->isPumpInitialized();
        }
    });
    std::thread A(Commands);
    std::thread B(Commands);
    A.join();
    B.join();
    Done = true;
    Observer.join();
    EXPECT_EQ(0, Failures.load());
    std::vector<int64_t> Written;
    for (const auto& D : Peer.downloads())
        if (D.Index == 0x6010)
            Written.push_back(D.Value);
    ASSERT_EQ(static_cast<size_t>(2 * Rounds), Written.size());
    for (size_t i = 0; i < Written.size(); ++i)
        EXPECT_EQ(i % 2 == 0 ? 0x4033 : 0x0033, Written[i]) << i;
}
