/*
 * Checks how emergency (EMCY) frames reach a remote device: frames written on bus 1 of a
 * SimNetwork arrive at the device's listener on bus 0. That listener keeps the last code, logs it,
 * posts a stack event and signals both the device and a logical device on it. Further tests move
 * the listener with the node ID, take it off the bus, and destroy the device while emergencies are
 * queued. EmcyCobIdTest checks that CEmcyMsgConfig reads object 0x1014 over SDO and writes it back
 * for a new node ID. The last test feeds a short frame straight to a CEmcyListener.
 */
#include "SdoTestUtil.h"

#include <SdoDecoder.h>
#include <SimNetwork.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyListener.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/emcy/EmcyMsgConfig.h>
#include <opalio/sdo/SDOServer.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <testsupport/Wait.h>

#include <atomic>
#include <condition_variable>
#include <string>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

class StackRecorder : public IStackEventListener {
public:
    // Called on the bus's event thread, so it records under the mutex; each event keeps its type,
    // two data words and the frame bytes.
    void handleStackEvent(const CStackEventData& Event) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Events.push_back({Event.Event, Event.dwData1(), Event.dwData2()});
        Frames.push_back(bytesOf(Event.canMsg()));
    }
    size_t count()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Events.size();
    }
    std::mutex Mutex;
    std::vector<std::vector<uint32_t>> Events;
    std::vector<Bytes> Frames;
};

// Error code low byte first, then the error register, five zero bytes, and length 8. 0x85 is 0x80
// plus node 5, the default EMCY identifier in CiA 301.
CCANMsg emcyFrame(uint32_t Id, uint16_t Code, uint8_t Register = 1)
{
    CCANMsg Msg(Id);
    const uint8_t Data[8] = {static_cast<uint8_t>(Code & 0xFF), static_cast<uint8_t>(Code >> 8), Register, 0, 0, 0,
                             0, 0};
    Msg.setData(reinterpret_cast<const char*>(Data), 0, 8);
    Msg.setDataLen(8);
    return Msg;
}

// Bus 0: the master side with remote device 5 and logical device 0; bus 1
// sends the node's frames.
class EmcyListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net.bus(0).addListener(Dev);
        Dev.registerListenersToBus();
        Net.bus(0).setStackEventListener(&Stack);
        // Both signals fire on the event thread, so the codes are collected under Mutex and read
        // through copies.
        Dev.signalEmergency.connect([this](const CEmcyMsg& M) {
            std::lock_guard<std::mutex> Guard(Mutex);
            DevCodes.push_back(M.emergencyErrorCode());
        });
        Ld.signalEmergency.connect([this](const CEmcyMsg& M) {
            std::lock_guard<std::mutex> Guard(Mutex);
            LdCodes.push_back(M.emergencyErrorCode());
        });
    }
    // Each emergency handled is also a stack event: the recorder is taken away
    // only once it has seen them all, so no call into it is still running.
    void TearDown() override
    {
        waitUntil([&] { return Stack.count() >= devCodes().size(); });
        Net.bus(0).setStackEventListener(nullptr);
        // Taking Stack.Mutex waits for any handleStackEvent call that still holds it.
        std::lock_guard<std::mutex> Guard(Stack.Mutex);
    }
    std::vector<uint16_t> devCodes()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return DevCodes;
    }
    std::vector<uint16_t> ldCodes()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return LdCodes;
    }

    SimNetwork Net{2};
    StackRecorder Stack;
    CRemoteDevice Dev{5};
    CLogicalDevice Ld{&Dev, 0};
    std::mutex Mutex;
    std::vector<uint16_t> DevCodes;
    std::vector<uint16_t> LdCodes;
};

TEST_F(EmcyListenerTest, EmergencyIsStoredLoggedPostedAndSignalledOnce)
{
    uint16_t Code = 0xFFFF;
    // Before any emergency, the last error reads as code 0 with a result of 0.
    EXPECT_EQ(0, Dev.getLastDevError(Code));
    EXPECT_EQ(0, Code);

    VxlTest::LogCapture Log({"DiagLogger"});
    ASSERT_EQ(0, Net.bus(1).writeMsg(emcyFrame(0x85, 0x5000)));
    ASSERT_TRUE(waitUntil([&] { return Stack.count() == 1 && ldCodes().size() == 1; }));
    // The log line gives the code in hex without a prefix.
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Node 5 received emergency message 5000"));
    // The event's two data words are the node ID and the error code.
    EXPECT_EQ((std::vector<uint32_t>{CCANopenBus::STACK_EVENT_EMCY, 5, 0x5000}), Stack.Events[0]);
    EXPECT_EQ((Bytes{0x00, 0x50, 0x01, 0, 0, 0, 0, 0}), Stack.Frames[0]);
    EXPECT_EQ((std::vector<uint16_t>{0x5000}), devCodes());
    EXPECT_EQ((std::vector<uint16_t>{0x5000}), ldCodes());
    EXPECT_EQ(0, Dev.getLastDevError(Code));
    EXPECT_EQ(0x5000, Code);
    Code = 0;
    // The logical device reports the code of its remote device.
    EXPECT_EQ(0, Ld.getLastDevError(Code));
    EXPECT_EQ(0x5000, Code);
}

TEST_F(EmcyListenerTest, QuickSuccessionKeepsOrderAndTheLastCode)
{
    ASSERT_EQ(0, Net.bus(1).writeMsg(emcyFrame(0x85, 0x5000)));
    ASSERT_EQ(0, Net.bus(1).writeMsg(emcyFrame(0x85, 0x4200)));
    ASSERT_TRUE(waitUntil([&] { return ldCodes().size() == 2; }));
    // The stack listener gets both as well, in order (and is done with them
    // before the fixture takes it away).
    ASSERT_TRUE(waitUntil([&] { return Stack.count() == 2; }));
    {
        std::lock_guard<std::mutex> Guard(Stack.Mutex);
        EXPECT_EQ(0x5000u, Stack.Events.at(0).at(2));
        EXPECT_EQ(0x4200u, Stack.Events.at(1).at(2));
    }
    EXPECT_EQ((std::vector<uint16_t>{0x5000, 0x4200}), devCodes());
    EXPECT_EQ((std::vector<uint16_t>{0x5000, 0x4200}), ldCodes());
    uint16_t Code = 0;
    Dev.getLastDevError(Code);
    EXPECT_EQ(0x4200, Code);
}

TEST_F(EmcyListenerTest, NodeIdChangeMovesTheListener)
{
    // With the node ID moved to 9, the frame with identifier 0x85 is ignored and the one with 0x89
    // is received.
    Dev.setNodeId(9);
    ASSERT_EQ(0, Net.bus(1).writeMsg(emcyFrame(0x85, 0x5000)));
    ASSERT_EQ(0, Net.bus(1).writeMsg(emcyFrame(0x89, 0x4200)));
    ASSERT_TRUE(waitUntil([&] { return devCodes().size() == 1; }));
    // 50 ms give a stray 0x85 frame time to arrive before the codes are checked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ((std::vector<uint16_t>{0x4200}), devCodes());
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x85));
}

TEST_F(EmcyListenerTest, RemovedListenerReceivesNothing)
{
    // While its listeners are off the bus the device gets nothing, and registering them again
    // restores reception.
    Dev.removeListenersFromBus();
    ASSERT_EQ(0, Net.bus(1).writeMsg(emcyFrame(0x85, 0x5000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(devCodes().empty());
    Dev.registerListenersToBus();
    ASSERT_EQ(0, Net.bus(1).writeMsg(emcyFrame(0x85, 0x4200)));
    ASSERT_TRUE(waitUntil([&] { return devCodes().size() == 1; }));
    EXPECT_EQ(0x4200, devCodes()[0]);
}

// A device destroyed while its emergencies wait on the "CAN Event" thread
// handles none of them.
TEST(EmcyListenerLifetimeTest, QueuedEmergenciesDieWithTheDevice)
{
    SimNetwork Net{2};
    std::atomic<int> Handled{0};
    std::mutex GateMutex;
    std::condition_variable Gate;
    bool Open = false;
    std::atomic<bool> Entered{false};
    auto pDev = std::make_unique<CRemoteDevice>(5);
    Net.bus(0).addListener(*pDev);
    pDev->registerListenersToBus();
    // The handler blocks on the gate, so the first emergency holds the event thread while the
    // other ten wait in its queue.
    pDev->signalEmergency.connect([&](const CEmcyMsg&) {
        ++Handled;
        Entered = true;
        std::unique_lock<std::mutex> Lock(GateMutex);
        Gate.wait(Lock, [&] { return Open; });
    });
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(0, Net.bus(1).writeMsg(emcyFrame(0x85, static_cast<uint16_t>(0x1000 + i))));
    ASSERT_TRUE(waitUntil([&] { return Entered.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30)); // the rest are queued by now
    std::atomic<pid_t> DestroyerId{0};
    std::thread Destroyer([&] {
        DestroyerId = VxlTest::currentThreadId();
        pDev.reset();
    });
    // The gate opens once the destroyer has taken the device's listener off
    // the bus and sleeps: it waits for the emergency in progress.
    EXPECT_TRUE(waitUntil([&] {
        // The destroyer sleeps while the first emergency is still in the handler and the 0x85
        // listener is already gone, so the device is being destroyed with ten frames queued.
        return DestroyerId.load() != 0 && Net.bus(0).listener(0x85) == nullptr && VxlTest::threadSleeps(DestroyerId.load());
    }));
    {
        std::lock_guard<std::mutex> Lock(GateMutex);
        Open = true;
    }
    Gate.notify_all();
    Destroyer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Only the first handler call ran; the 30 ms after join give any leftover queued frame a
    // chance to be handled.
    EXPECT_EQ(1, Handled.load());
}

// ---------------------------------------------------------------------------
// EMCY COB-ID configuration against a bare SDO server (bus 1); bus 2 records
// the transfers on the wire.

class EmcyCobIdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SendToBus lets the server's answers reach the client on bus 0, and the recorder on bus 2
        // sees every frame on the wire.
        Server.SendToBus = true;
        Server.addObjDicEntry(0x1014, 0, &CobId, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Net.bus(1).addListener(Server);
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        // However late a loaded machine brings the server's answers.
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
    }
    void TearDown() override { Net.bus(2).setCANRxCallback(tCANMsgCallback()); }
    std::vector<std::string> downloads(size_t From = 0)
    {
        Rec.syncRx(Net.controller(2));
        const std::vector<CCANMsg> All = Rec.rx();
        // From skips frames recorded before the current case, so each case sees only its own
        // downloads.
        return sdoDownloads(std::vector<CCANMsg>(All.begin() + static_cast<long>(From), All.end()));
    }

    SimNetwork Net{3};
    HookRecorder Rec;
    RecordingServer Server{5};
    uint32_t CobId = 0;
    CEmcyMsgConfig Config{&Net.bus(0)};
};

TEST_F(EmcyCobIdTest, IdentifierFollowsTheFutureNodeIdAndKeepsTheValidBit)
{
    struct Case {
        uint32_t Read;
        std::vector<std::string> Written;
    };
    // In both cases 0x80000085 is written first, then the identifier for node 9 with bit 31, the
    // CiA 301 valid bit, as it was read: 0x80000089 or 0x89.
    const Case Cases[] = {
        {0x80000085, {"1014:00=80000085", "1014:00=80000089"}},
        {0x00000085, {"1014:00=80000085", "1014:00=89"}},
    };
    for (const Case& C : Cases) {
        const size_t From = Rec.rxCount();
        CobId = C.Read;
        // Node 5 is addressed, and 9 goes into the new identifier.
        Config.setNodeId(5, 9);
        EXPECT_EQ(0, Config.restoreDefaultCOBID());
        EXPECT_EQ(C.Written, downloads(From)) << std::hex << C.Read;
    }
}

TEST_F(EmcyCobIdTest, FailedReadWritesNothing)
{
    // With the read refused, nothing is downloaded and the log carries the negative return code.
    Server.RefuseRead = 0x06020000;
    Config.setNodeId(5, 9);
    VxlTest::LogCapture Log({"DiagLogger"});
    EXPECT_GT(0, Config.restoreDefaultCOBID());
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Return code  -"));
    EXPECT_TRUE(downloads().empty());
}

TEST_F(EmcyCobIdTest, RefusedFinalWriteIsReturned)
{
    Server.RefuseWrite = 0x06010002;
    Config.setNodeId(5, 9);
    // With the server refusing writes, the call fails and CobId keeps the value 0x85 it held.
    CobId = 0x85;
    const TErrCode Result = Config.restoreDefaultCOBID();
    EXPECT_GT(0, Result);
    EXPECT_EQ(0x85u, CobId);
}

TEST_F(EmcyCobIdTest, WithoutNodeIdsNodeZeroIsAddressed)
{
    // No node IDs are set, so node 0 is addressed, which no server answers; 300 ms shorten the
    // wait for that failure.
    Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 300); // nobody answers
    EXPECT_GT(0, Config.restoreDefaultCOBID());
    EXPECT_TRUE(downloads().empty());
    EXPECT_EQ(0x0u, CobId);
}

} // namespace

// Bytes past a short frame's length were not received: they count as 0 in
// what is stored and signalled.
TEST(EmcyListenerShortFrameTest, BytesPastTheLengthCountAsZero)
{
    CRemoteDevice Dev(5);
    CEmcyListener Listener(&Dev);
    std::vector<CEmcyMsg> Signalled;
    boost::signals2::scoped_connection Connection =
        Dev.signalEmergency.connect([&Signalled](const CEmcyMsg& M) { Signalled.push_back(M); });
    // The data bytes are 30 81 11 00; byte 3, the first byte of the maker's field, is set to 0x42;
    // a length of 1 leaves only 0x30 received.
    CCANMsg Msg = emcyFrame(0x85, 0x8130, 0x11);
    Msg[3] = 0x42;
    Msg.setDataLen(1);
    // The listener is called directly, without a bus.
    Listener.handleAsyncEvent(CStackEventData(0, uint64_t(0), Msg));
    // Only the code's low byte arrived, so the code is 0x0030 and the register and maker's field
    // are 0.
    EXPECT_EQ(0x0030, Listener.getLastErrCode());
    ASSERT_EQ(1u, Signalled.size());
    EXPECT_EQ(0x0030, Signalled[0].emergencyErrorCode());
    EXPECT_EQ(0, Signalled[0].errorRegister());
    EXPECT_EQ(0u, Signalled[0].manufacturerErrField());
    EXPECT_EQ(1, Signalled[0].getDataLen());

    Msg.setDataLen(8);
    // The same frame at full length gives 0x8130 and 0x42 in the maker's field.
    Listener.handleAsyncEvent(CStackEventData(0, uint64_t(0), Msg));
    EXPECT_EQ(0x8130, Listener.getLastErrCode()) << "a full frame is taken whole";
    EXPECT_EQ(0x42u, Signalled.back().manufacturerErrField());
}
