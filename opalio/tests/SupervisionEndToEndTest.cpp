#include "SlaveTestUtil.h"

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/emcy/EmcyMsgConfig.h>
#include <opalio/guard/NodeGuard.h>
#include <opalio/guard/HeartbeatConsumer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Records the stack events the bus hands to its listener.
class RecordingStackListener : public IStackEventListener {
public:
    void handleStackEvent(const CStackEventData& Event) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Events.push_back(Event);
    }
    std::vector<CStackEventData> events()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Events;
    }

private:
    std::mutex m_Mutex;
    std::vector<CStackEventData> m_Events;
};

// Our slave node 5 on bus 0 (stepped timers and clock); the master's remote
// device 5 with logical device 0 on bus 2.
class SupervisionEndToEndTest : public ::testing::Test, public SlaveNodeFixture {
protected:
    static constexpr uint32_t PreopSdoTimeout_ms = 10000;
    static constexpr uint32_t OperationalSdoTimeout_ms = 8000;

    void SetUp() override
    {
        Net.bus(2).addListener(Dev);
        Dev.registerListenersToBus();
        // Generous: a transfer that timed out on a slow machine would leave
        // its late answer to the next transfer on the same identifier.
        Net.bus(2).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, PreopSdoTimeout_ms);
        Net.bus(2).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, OperationalSdoTimeout_ms);
        boot();
    }
    size_t countText(const std::string& Text)
    {
        size_t n = 0;
        for (const std::string& T : Log.texts("DiagLogger"))
            n += T == Text;
        return n;
    }
    // Steps the timers and lets the frames they cause arrive.
    void advanceAndSettle(uint64_t Ms)
    {
        advance(Ms);
        newFrames();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    CRemoteDevice Dev{5};
    CLogicalDevice Ld{&Dev, 0};
};

TEST_F(SupervisionEndToEndTest, EmergencyOfTheSlaveReachesDeviceAndLogicalDevice)
{
    sendNmt(1, 5);
    step();
    std::atomic<int> DevSignals{0};
    std::atomic<int> LdSignals{0};
    Dev.signalEmergency.connect([&](const CEmcyMsg&) { ++DevSignals; });
    Ld.signalEmergency.connect([&](const CEmcyMsg&) { ++LdSignals; });
    RecordingStackListener Stack;
    Net.bus(2).setStackEventListener(&Stack);
    struct Unset {
        CCANopenBus& Bus;
        ~Unset() { Bus.setStackEventListener(nullptr); }
    } UnsetStack{Net.bus(2)};
    newFrames();
    Node->reportErrorOccurred(0x5000, ERR_REG_GENERIC_ERR, 0);
    step();
    ASSERT_TRUE(waitUntil([&] { return LdSignals.load() == 1; }));
    bool Seen = false;
    for (const CCANMsg& M : newFrames()) {
        if (M.getID() == 0x85) {
            Seen = true;
            EXPECT_EQ((std::vector<uint8_t>{0x00, 0x50, 0x01, 0, 0, 0, 0, 0}), dataOf(M));
        }
    }
    EXPECT_TRUE(Seen);
    EXPECT_EQ(1, DevSignals.load());
    EXPECT_EQ(1u, countText("Node 5 received emergency message 5000"));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Node 5 received emergency message 5000"));
    // The bus reports the emergency as a stack event: node and error code.
    ASSERT_TRUE(waitUntil([&] { return !Stack.events().empty(); }));
    {
        const auto Events = Stack.events();
        ASSERT_EQ(1u, Events.size());
        EXPECT_EQ(CCANopenBus::STACK_EVENT_EMCY, Events[0].Event);
        EXPECT_EQ(5u, Events[0].dwData1());
        EXPECT_EQ(0x5000u, Events[0].dwData2());
        EXPECT_EQ(0x85u, Events[0].canMsg().getID());
        EXPECT_EQ((std::vector<uint8_t>{0x00, 0x50, 0x01, 0, 0, 0, 0, 0}), dataOf(Events[0].canMsg()));
    }
    const std::string StackLine = "STACK_EVENT_EMCY Data1 5 Data2 20480";
    ASSERT_TRUE(waitUntil([&] { return countText(StackLine) >= 1; }));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL, StackLine));
    advanceAndSettle(100);
    EXPECT_EQ(1u, countText(StackLine));
    uint16_t Code = 0;
    EXPECT_EQ(0, Ld.getLastDevError(Code));
    EXPECT_EQ(0x5000, Code);
}

TEST_F(SupervisionEndToEndTest, HeartbeatOfTheSlaveIsSupervised)
{
    TraceBits Trace(OPALO_TRACE_NMT);
    uint16_t Time = 1000;
    ASSERT_EQ(0, Client.writeObjDicEntry(&Time, 2, 0x1017, 0, true));
    // The node's answer reaches the remote device's bus too: let it arrive
    // before that device starts a transfer of its own on the same identifier.
    newFrames();
    ASSERT_EQ(0, Dev.initGuarding());
    auto* pConsumer = dynamic_cast<CHeartbeatConsumer*>(Dev.nodeStateListener());
    ASSERT_NE(nullptr, pConsumer);
    EXPECT_EQ(3000u, pConsumer->timerInterval());
    EXPECT_EQ(OperationalSdoTimeout_ms, Dev.getSdoTransferTimeout());

    for (int i = 0; i < 5; ++i)
        advanceAndSettle(1000);
    EXPECT_EQ(0u, countText("HEARTBEAT_ERR_OCCURED on node 5"));
    EXPECT_EQ(127, Dev.getNodeState());

    Time = 0;
    ASSERT_EQ(0, Client.writeObjDicEntry(&Time, 2, 0x1017, 0, true));
    for (int i = 0; i < 13; ++i)
        advanceAndSettle(1000);
    EXPECT_EQ(1u, countText("HEARTBEAT_ERR_OCCURED on node 5"));

    Time = 1000;
    ASSERT_EQ(0, Client.writeObjDicEntry(&Time, 2, 0x1017, 0, true));
    advanceAndSettle(0);
    ASSERT_TRUE(waitUntil([&] { return countText("HEARTBEAT_ERR_RESOLVED on node 5") == 1; }));
    sendNmt(1, 5);
    step();
    advanceAndSettle(1000);
    EXPECT_TRUE(waitUntil([&] { return Dev.getNodeState() == 5; }));
    EXPECT_EQ(1u, countText("HEARTBEAT_ERR_RESOLVED on node 5"));
}

// Our slave node keeps its EMCY COB-ID constant: the final write is refused
// and its error returned.
TEST_F(SupervisionEndToEndTest, EmcyCobIdOfTheSlaveCannotBeMoved)
{
    CEmcyMsgConfig Config(&Net.bus(2));
    Config.setNodeId(5, 9);
    EXPECT_GT(0, Config.restoreDefaultCOBID());
    // The node's answers to those transfers reach the client's bus as well:
    // let them arrive before the client starts a transfer of its own.
    newFrames();
    uint32_t CobId = 0;
    ASSERT_EQ(0, Client.readObjDicEntry(&CobId, 4, 0x1014, 0, true));
    EXPECT_EQ(0x85u, CobId & 0x7FF);
}

// A responder that answers a guarding request for node 5 with one byte: the
// state with the toggle bit alternating from 0.
class GuardingResponder : public CCANListener {
public:
    GuardingResponder() : CCANListener(0x705, LISTENER_GUARD) {}
    ~GuardingResponder() override { leaveBus(); }
    void processRxMsg(const CCANMsg& rMsg) override
    {
        if (!rMsg.isRTR() || !Answering)
            return;
        CCANMsg Answer(0x705, 1);
        Answer[0] = static_cast<uint8_t>(State | Toggle);
        Toggle ^= 0x80;
        ++Answers;
        getBus()->writeMsg(Answer);
    }
    std::atomic<bool> Answering{true};
    std::atomic<int> Answers{0};
    uint8_t State = 0x05;
    uint8_t Toggle = 0;
};

// Node guarding over the bus against a responder (bus 1): an answering node
// stays, a silent one is lost once and found again once.
TEST_F(SupervisionEndToEndTest, NodeGuardingAgainstAResponder)
{
    TraceBits Trace(OPALO_TRACE_NMT);
    Net.bus(1).removeListener(Client);
    GuardingResponder Responder;
    Net.bus(1).addListener(Responder);
    CRemoteNode Remote(5);
    CNodeGuard Guard(&Remote, 100, 3);
    Net.bus(2).removeListener(*Dev.nodeStateListener());
    Net.bus(2).addListener(Guard);
    ASSERT_EQ(0, Guard.start());
    for (int i = 0; i < 10; ++i) {
        const int Before = Responder.Answers.load();
        advance(100);
        ASSERT_TRUE(waitUntil([&] { return Responder.Answers.load() > Before; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(5, Guard.getNodeState());
    EXPECT_EQ(0u, countText("NODEGUARD_ERR_OCCURED on node 5"));

    Responder.Answering = false;
    for (int i = 0; i < 6; ++i)
        advanceAndSettle(100);
    EXPECT_EQ(1u, countText("NODEGUARD_ERR_OCCURED on node 5"));

    Responder.Answering = true;
    advanceAndSettle(100); // answered
    advanceAndSettle(100); // the next request finds it fresh
    EXPECT_TRUE(waitUntil([&] { return countText("NODEGUARD_ERR_RESOLVED on node 5") == 1; }));
    Net.bus(2).removeListener(Guard);
    Net.bus(1).removeListener(Responder);
}

} // namespace
