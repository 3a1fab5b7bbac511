#include "BusTestUtil.h"
#include "SdoTestUtil.h"

#include <SimNetwork.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/TestClock.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/guard/HeartbeatConsumer.h>
#include <opalio/guard/NodeGuard.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/sdo/SDOServer.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// A remote node that records its guard events.
class EventNode : public CRemoteNode {
public:
    using CRemoteNode::CRemoteNode;
    void handleNodeEvent(eGuardEvent Event) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Events.push_back(Event);
    }
    std::vector<int> events()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Events;
    }
    std::mutex Mutex;
    std::vector<int> Events;
};

CCANMsg stateFrame(uint32_t Id, uint8_t Byte0)
{
    CCANMsg Msg(Id, 1);
    Msg[0] = Byte0;
    return Msg;
}

// The timers run on a stepped manager; bus 0 carries the guard, bus 1
// records the requests.
class NodeGuardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CAlarmTimerManager::setDefaultManager(&Timers);
        Net.bus(1).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
    }
    void TearDown() override
    {
        Net.bus(1).setCANRxCallback(tCANMsgCallback());
        CAlarmTimerManager::setDefaultManager(nullptr);
    }
    // Requests seen on the wire once the simulated bus has delivered them.
    size_t requests(size_t Expected)
    {
        waitUntil([&] { return Rec.rxCount() >= Expected; });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return Rec.rxCount();
    }

    CManualAlarmTimerManager Timers;
    SimNetwork Net{2};
    HookRecorder Rec;
    EventNode Node{5};
};

TEST_F(NodeGuardTest, RequestIsARemoteFrameEveryGuardTime)
{
    CNodeGuard Guard(&Node, 100, 3);
    Net.bus(0).addListener(Guard);
    EXPECT_EQ(0, Guard.start());
    ASSERT_EQ(1u, requests(1));
    const CCANMsg First = Rec.rx()[0];
    EXPECT_EQ(0x705u, First.getID());
    EXPECT_EQ(1, First.getDataLen());
    EXPECT_TRUE(First.isRTR());
    EXPECT_FALSE(First.isExtended());
    Timers.advance(99);
    EXPECT_EQ(1u, requests(1));
    Timers.advance(1);
    EXPECT_EQ(2u, requests(2));
    Timers.advance(200);
    EXPECT_EQ(4u, requests(4));

    // Leaving the bus stops the requests.
    Net.bus(0).removeListener(Guard);
    Timers.advance(500);
    EXPECT_EQ(4u, requests(4));
}

TEST_F(NodeGuardTest, LostAfterFactorPlusOneRequestsAndResolvedByTheNextAfterAFreshAnswer)
{
    CNodeGuard Guard(&Node, 100, 3);
    Net.bus(0).addListener(Guard);
    Guard.start(); // request 1
    Timers.advance(200); // requests 2, 3
    EXPECT_TRUE(Node.events().empty());
    Timers.advance(100); // request 4
    EXPECT_EQ((std::vector<int>{NODEGUARD_ERR_OCCURED}), Node.events());
    Timers.advance(500);
    EXPECT_EQ(1u, Node.events().size());

    // The node's first answer carries toggle 0 and counts as fresh.
    Guard.processRxMsg(stateFrame(0x705, 0x05));
    Timers.advance(100);
    EXPECT_EQ((std::vector<int>{NODEGUARD_ERR_OCCURED, NODEGUARD_ERR_RESOLVED}), Node.events());
    Timers.advance(200);
    EXPECT_EQ(2u, Node.events().size());

    // Answers that repeat the toggle bit are as good as silence: after the
    // fresh answer's count of 0 plus four more requests the node is lost.
    for (int i = 0; i < 2; ++i) {
        Guard.processRxMsg(stateFrame(0x705, 0x05));
        Timers.advance(100);
    }
    EXPECT_EQ((std::vector<int>{NODEGUARD_ERR_OCCURED, NODEGUARD_ERR_RESOLVED, NODEGUARD_ERR_OCCURED}),
              Node.events());
}

TEST_F(NodeGuardTest, StateAndToggleOfAnAnswer)
{
    CNodeGuard Guard(&Node, 100, 3);
    Guard.processRxMsg(stateFrame(0x705, 0x85));
    EXPECT_EQ(5, Guard.getNodeState());
    Guard.setDesiredNodeState(4);
    EXPECT_EQ(4, Guard.getNodeState());
    EXPECT_EQ(4, Guard.desiredNodeState());
    Guard.processRxMsg(stateFrame(0x705, 0x7F));
    EXPECT_EQ(127, Guard.getNodeState());

    // The plain listener reports the commanded state whatever the node says.
    CNodeStateListener Plain(&Node);
    Plain.setDesiredNodeState(4);
    Plain.processRxMsg(stateFrame(0x705, 0x05));
    EXPECT_EQ(4, Plain.getNodeState());
}

TEST_F(NodeGuardTest, FactorZeroSendsNothing)
{
    const uint32_t OldTrace = g_OpaloTraceLevel;
    g_OpaloTraceLevel = OPALO_TRACE_NMT;
    VxlTest::LogCapture Log({"DiagLogger"});
    CNodeGuard Guard(&Node, 100, 0);
    Net.bus(0).addListener(Guard);
    EXPECT_EQ(0, Guard.start());
    Timers.advance(1000);
    g_OpaloTraceLevel = OldTrace;
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, "m_nLifetimeFactor = 0"));
    EXPECT_EQ(0u, requests(0));
    EXPECT_TRUE(Node.events().empty());
}

// ---------------------------------------------------------------------------
// Heartbeat consumer

TEST_F(NodeGuardTest, HeartbeatLossIsReportedOnceAndResolvedByTheNextFrame)
{
    CTestClock TestClock(1000000);
    CHeartbeatConsumer Consumer(&Node, 3000);
    VxlTest::LogCapture Log({"HeartbeatLogger"});
    Timers.advance(10000);
    EXPECT_TRUE(Node.events().empty()); // supervision begins with the first frame

    Consumer.processRxMsg(stateFrame(0x705, 0x7F));
    EXPECT_EQ(127, Consumer.getNodeState());
    Timers.advance(2999);
    EXPECT_TRUE(Node.events().empty());
    Timers.advance(1);
    EXPECT_EQ((std::vector<int>{HEARTBEAT_ERR_OCCURED}), Node.events());
    EXPECT_TRUE(Log.contains("HeartbeatLogger", log4cplus::WARN_LOG_LEVEL,
                             "Heartbeat error occured: LastRxTime: 1010000  TimeNow: 1013000 "
                             "TimeSinceLastRx: 3000 ConsumerTime: 3000"));
    Timers.advance(10000);
    EXPECT_EQ(1u, Node.events().size());

    Consumer.processRxMsg(stateFrame(0x705, 0x05));
    EXPECT_EQ((std::vector<int>{HEARTBEAT_ERR_OCCURED, HEARTBEAT_ERR_RESOLVED}), Node.events());
    EXPECT_TRUE(Log.contains("HeartbeatLogger", log4cplus::INFO_LOG_LEVEL, "Heartbeat error resolved"));
    EXPECT_EQ(5, Consumer.getNodeState());
    Consumer.processRxMsg(stateFrame(0x705, 0x05));
    EXPECT_EQ(2u, Node.events().size());
}

// Records configuration writes and fails at one position.
class RecordingWriter : public ICfgWriter {
public:
    TErrCode writeCfgEntryToDevice(CRemoteObjDicEntry& Entry, bool&, bool) override
    {
        uint32_t Value = 0;
        Entry.readData(&Value, sizeof(Value));
        char Buf[32];
        snprintf(Buf, sizeof(Buf), "%04X=%u", Entry.index(), Value);
        Written.push_back(Buf);
        return static_cast<int>(Written.size()) == FailAt ? -1027 : 0;
    }
    std::vector<std::string> Written;
    int FailAt = 0;
};

TEST_F(NodeGuardTest, ConfigurationOfTheNode)
{
    CNodeGuard Guard(&Node, 100, 3);
    CNodeStateListener Plain(&Node);
    CHeartbeatConsumer Consumer(&Node, 3000);
    CHeartbeatConsumer Short(&Node, 1500);
    struct Case {
        CNodeStateListener* pListener;
        std::vector<std::string> Written;
    };
    const Case Cases[] = {
        {&Guard, {"1017=0", "100C=100", "100D=3"}},
        {&Plain, {"1017=0", "100C=0", "100D=0"}},
        {&Consumer, {"100C=0", "100D=0", "1017=1000"}},
        {&Short, {"100C=0", "100D=0", "1017=0"}},
    };
    for (const Case& C : Cases) {
        for (int FailAt = 0; FailAt <= 3; ++FailAt) {
            RecordingWriter Writer;
            Writer.FailAt = FailAt;
            bool Changed = false;
            const TErrCode Result = C.pListener->writeCfgToDev(&Writer, Changed);
            const size_t Expected = FailAt == 0 ? 3u : static_cast<size_t>(FailAt);
            EXPECT_EQ(FailAt == 0 ? 0 : -1027, Result);
            EXPECT_EQ(std::vector<std::string>(C.Written.begin(), C.Written.begin() + static_cast<long>(Expected)),
                      Writer.Written);
        }
    }
}

// ---------------------------------------------------------------------------
// Heartbeat set-up of a remote device against a bare SDO server on bus 1.

class InitGuardingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Server.SendToBus = true;
        Server.addObjDicEntry(0x1017, 0, &ProducerTime, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Net.bus(1).addListener(Server);
        Net.bus(0).addListener(Dev);
        Dev.registerListenersToBus();
        // Generous for the reads that are answered (a loaded machine can hold
        // a round trip for a while); a silent node is given a short one.
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 200);
    }

    SimNetwork Net{2};
    RecordingServer Server{5};
    uint16_t ProducerTime = 0;
    CRemoteDevice Dev{5};
};

TEST_F(InitGuardingTest, ConsumerTimeIsProducerTimePlusMarginSaturated)
{
    const std::pair<uint16_t, uint32_t> Cases[] = {{1000, 3000}, {63535, 65535}, {64000, 65535}};
    for (const auto& C : Cases) {
        ProducerTime = C.first;
        // The replaced listener's address may be reused by its successor:
        // the replacement shows in the kind and the interval, not the address.
        ASSERT_EQ(0, Dev.initGuarding());
        auto* pConsumer = dynamic_cast<CHeartbeatConsumer*>(Dev.nodeStateListener());
        ASSERT_NE(nullptr, pConsumer);
        EXPECT_EQ(C.second, pConsumer->timerInterval());
        EXPECT_EQ(pConsumer, Net.bus(0).listener(0x705));
        EXPECT_EQ(200u, Dev.getSdoTransferTimeout());
    }
}

TEST_F(InitGuardingTest, NodesWithoutHeartbeatKeepThePlainListener)
{
    CNodeStateListener* pPlain = Dev.nodeStateListener();
    ProducerTime = 0;
    EXPECT_EQ(0, Dev.initGuarding());
    EXPECT_EQ(pPlain, Dev.nodeStateListener());

    Server.RefuseRead = 0x06020000;
    VxlTest::LogCapture Log({"DiagLogger"});
    EXPECT_EQ(0, Dev.initGuarding());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL,
                             "OD_H1017_PRODUCER_HB_TIME does not exist - no heartbeat support"));
    EXPECT_EQ(pPlain, Dev.nodeStateListener());

    Net.bus(1).removeListener(Server);
    Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 150);
    EXPECT_EQ(-1027, Dev.initGuarding());
    EXPECT_EQ(pPlain, Dev.nodeStateListener());
    EXPECT_EQ(pPlain, Net.bus(0).listener(0x705));
    EXPECT_EQ(200u, Dev.getSdoTransferTimeout());
}

// The read of the producer time runs under the pre-operational SDO time-out;
// the operational one is back in force afterwards, whatever the answer.
TEST_F(InitGuardingTest, ProducerTimeIsReadUnderThePreOperationalTimeout)
{
    Net.bus(1).removeListener(Server);
    // The device's time-out is taken as each upload request is written, on
    // the writing thread; the peer answers upload requests only.
    struct RequestWatch {
        void onTx(const CCANMsg& M)
        {
            if (M.getID() != 0x605)
                return;
            std::lock_guard<std::mutex> Guard(Mutex);
            ++Sent;
            if (M[0] == 0x40)
                TimeoutsSeen.push_back(pDev->getSdoTransferTimeout());
        }
        CRemoteDevice* pDev;
        std::mutex Mutex;
        size_t Sent = 0;
        std::vector<uint32_t> TimeoutsSeen;
    } Watch{&Dev, {}, 0, {}};
    Net.bus(0).setCANTxCallback(tCANMsgCallback(&Watch, &RequestWatch::onTx));
    std::vector<Bytes> Reply;
    ScriptedPeer Peer(0x605, 0x585, [&](const CCANMsg& M, size_t) {
        std::lock_guard<std::mutex> Guard(Watch.Mutex);
        return M[0] == 0x40 ? answer(Reply) : answer({});
    });
    Net.bus(1).addListener(Peer);

    struct Case {
        std::vector<Bytes> Reply;
        uint32_t PreOperationalTimeout;
        TErrCode Result;
        bool Consumer;
    };
    const Case Cases[] = {
        {{}, 150, -1027, false},                                             // silent node
        {{{0x4B, 0x17, 0x10, 0x00, 0xE8, 0x03, 0x00, 0x00}}, 2000, 0, true}, // 1000 ms
    };
    for (const Case& C : Cases) {
        {
            std::lock_guard<std::mutex> Guard(Watch.Mutex);
            Reply = C.Reply;
            Watch.TimeoutsSeen.clear();
        }
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, C.PreOperationalTimeout);
        Dev.setSdoTransferTimeout(777);
        EXPECT_EQ(C.Result, Dev.initGuarding());
        EXPECT_EQ(C.Consumer, dynamic_cast<CHeartbeatConsumer*>(Dev.nodeStateListener()) != nullptr);
        {
            std::lock_guard<std::mutex> Guard(Watch.Mutex);
            EXPECT_EQ(std::vector<uint32_t>{C.PreOperationalTimeout}, Watch.TimeoutsSeen) << C.Result;
        }
        EXPECT_EQ(200u, Dev.getSdoTransferTimeout()) << C.Result;
        // The peer has taken every request of this case before the next.
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> Guard(Watch.Mutex);
            return Peer.received().size() == Watch.Sent;
        }, 5000));
    }
    Net.bus(0).setCANTxCallback(tCANMsgCallback());
}

// Every connect of a node with a heartbeat sets its guarding up again, while
// the process-data access and NMT commands of other threads go through the
// node's state: the listener being replaced stays until they are done.
TEST_F(InitGuardingTest, NodeStateStaysUsableWhileGuardingIsSetUpAgain)
{
    ProducerTime = 1000;
    std::atomic<int> OtherStates{0};
    RepeatingThread User([&] {
        Dev.setDesiredState(NMT_OPERATIONAL);
        // A new consumer starts from the boot-up state until told.
        const uint8_t State = Dev.getNodeState();
        if (State != NMT_OPERATIONAL && State != NMT_INITIALISATION)
            ++OtherStates;
    });
    ASSERT_TRUE(waitUntil([&] { return User.rounds() > 0; }));
    int Failed = 0;
    for (int i = 0; i < 200; ++i)
        Failed += Dev.initGuarding() != 0;
    User.stop();
    EXPECT_EQ(0, Failed);
    EXPECT_EQ(0, OtherStates.load());
    auto* pConsumer = dynamic_cast<CHeartbeatConsumer*>(Dev.nodeStateListener());
    ASSERT_NE(nullptr, pConsumer);
    EXPECT_EQ(pConsumer, Net.bus(0).listener(0x705));
    EXPECT_EQ(3000u, pConsumer->timerInterval());
}

// ---------------------------------------------------------------------------

TEST(NodeGuardLifetimeTest, DestroyedWhileFramesAndAlarmsRun)
{
    std::unique_ptr<CAlarmTimerManager> Manager = CAlarmTimer::createTimerManager();
    CAlarmTimerManager::setDefaultManager(Manager.get());
    SimNetwork Net{2};
    EventNode Node{5};
    std::atomic<bool> Stop{false};
    std::thread Sender([&] {
        while (!Stop) {
            Net.bus(1).writeMsg(stateFrame(0x705, 0x05));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int i = 0; i < 50; ++i) {
        {
            CNodeGuard Guard(&Node, 10, 1);
            Net.bus(0).addListener(Guard);
            Guard.start();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        {
            CHeartbeatConsumer Consumer(&Node, 10);
            Net.bus(0).addListener(Consumer);
            Consumer.start();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    }
    Stop = true;
    Sender.join();
    CAlarmTimerManager::setDefaultManager(nullptr);
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x705));
}

} // namespace
