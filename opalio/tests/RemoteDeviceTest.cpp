#include "SdoTestUtil.h"

#include <ScriptedCanController.h>
#include <SdoDecoder.h>
#include <SimNetwork.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/guard/NodeStateListener.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/sdo/SDOServer.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

typedef std::vector<std::string> Strings;

// A logical device that counts what reaches it. As a derived device it is
// on its node's list only while complete: it binds itself at the end of its
// constructor and leaves the list first in its destructor. Building and
// tearing down its own part take BuildTime each; a call that reaches it
// meanwhile is counted in *pUntimely.
class CountingLogicalDevice : public CLogicalDevice {
public:
    CountingLogicalDevice(CRemoteDevice* pNode, uint8_t Number,
                          std::chrono::microseconds BuildTime = std::chrono::microseconds(0),
                          std::atomic<int>* pUntimely = nullptr)
        : CLogicalDevice(nullptr, Number), BuildTime(BuildTime), pUntimely(pUntimely)
    {
        std::this_thread::sleep_for(BuildTime);
        Complete = true;
        (void)setCANopenNode(pNode);
    }
    ~CountingLogicalDevice() override
    {
        if (CANopenNode() != nullptr)
            CANopenNode()->removeLogicalDevice(this);
        Complete = false;
        std::this_thread::sleep_for(BuildTime);
    }
    void handleProcDataChange(uint16_t, uint8_t) override
    {
        countUntimely();
        ++Changes;
    }
    void handleEmcy(const CEmcyMsg& Msg) override
    {
        countUntimely();
        ++Emergencies;
        CLogicalDevice::handleEmcy(Msg);
    }
    std::atomic<int> Changes{0};
    std::atomic<int> Emergencies{0};

private:
    void countUntimely()
    {
        if (!Complete.load() && pUntimely != nullptr)
            ++*pUntimely;
    }
    const std::chrono::microseconds BuildTime;
    std::atomic<int>* const pUntimely;
    std::atomic<bool> Complete{false};
};

class RecordingStackListener : public IStackEventListener {
public:
    void handleStackEvent(const CStackEventData& Event) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Events.push_back({Event.Event, Event.dwData1(), Event.dwData2()});
    }
    std::vector<std::vector<uint32_t>> events()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Events;
    }
    std::mutex Mutex;
    std::vector<std::vector<uint32_t>> Events;
};

class CountingEventListener : public IEventListener {
public:
    void deviceEvent(int EventId) override { Ids.push_back(EventId); }
    std::vector<int> Ids;
};

// Node 5's dictionary: device types, identity (sub-indices 1 and 2 only at
// first), error control, four receive and four transmit PDOs of which the
// first of each is valid and maps one object, and profile objects.
struct NodeRecords {
    explicit NodeRecords(CSDOServer& S)
    {
        S.addObjDicEntry(0x1000, 0, &DeviceType, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
        S.addObjDicEntry(0x1018, 1, &Identity[0], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
        S.addObjDicEntry(0x1018, 2, &Identity[1], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
        S.addObjDicEntry(0x1017, 0, &HeartbeatTime, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x100C, 0, &GuardTime, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x100D, 0, &LifeTimeFactor, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        for (uint8_t n = 0; n < 4; ++n) {
            S.addObjDicEntry(static_cast<uint16_t>(0x1400 + n), 1, &RxCobId[n], 4, CO_UNSIGNED32, IGNORE_ENDIAN,
                             OD_RW, MAP_NO, nullptr);
            S.addObjDicEntry(static_cast<uint16_t>(0x1800 + n), 1, &TxCobId[n], 4, CO_UNSIGNED32, IGNORE_ENDIAN,
                             OD_RW, MAP_NO, nullptr);
        }
        S.addObjDicEntry(0x1400, 2, &RxType, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1600, 0, &RxCount, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1600, 1, &RxMap, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1A00, 0, &TxCount, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1A00, 1, &TxMap, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x6040, 0, &Control, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x6041, 0, &Status, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x6060, 0, &Mode, 1, CO_INTEGER8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x7041, 0, &Status2, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x7FFF, 0, &DeviceType3, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
    }
    uint32_t DeviceType = 0x00020192;
    uint32_t DeviceType3 = 0x00000191;
    uint32_t Identity[4] = {0x12D, 0x4711, 3, 4};
    uint16_t HeartbeatTime = 0;
    uint16_t GuardTime = 0;
    uint8_t LifeTimeFactor = 0;
    uint32_t RxCobId[4] = {0x205, 0x80000305, 0x80000405, 0x80000505};
    uint32_t TxCobId[4] = {0x185, 0x80000285, 0x80000385, 0x80000485};
    uint8_t RxType = 255;
    uint8_t RxCount = 1;
    uint32_t RxMap = 0x60400010;
    uint8_t TxCount = 1;
    uint32_t TxMap = 0x60410010;
    uint16_t Control = 0x0006;
    uint16_t Status = 0x0250;
    int8_t Mode = 1;
    uint16_t Status2 = 0x0640;
};

// Bus 0: the master side with remote device 5; bus 1: node 5 as an SDO
// server; bus 2 records every frame on the wire.
class RemoteDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net.bus(1).addListener(Server);
        Net.bus(0).addListener(Dev);
        Dev.registerListenersToBus();
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        Net.bus(0).setCANTxCallback(tCANMsgCallback(&Tx, &HookRecorder::onTx));
        Dev.setSdoTransferTimeout(2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 2000);
    }
    void TearDown() override
    {
        Net.bus(2).setCANRxCallback(tCANMsgCallback());
        Net.bus(0).setCANTxCallback(tCANMsgCallback());
        Net.bus(0).setStackEventListener(nullptr);
    }
    // Number of frames written to the wire so far, once the recorder has
    // them all.
    size_t settled() { return Rec.syncRx(Net.controller(2)); }
    // SDO accesses on the wire from frame From on, as "U:IIII:SS" / "D:IIII:SS=V".
    Strings accessesSince(size_t From)
    {
        settled();
        auto All = Rec.rx();
        Strings Out;
        for (const SdoAccess& A : decodeSdo(std::vector<CCANMsg>(All.begin() + static_cast<long>(From), All.end()))) {
            char Buf[40];
            if (A.Download)
                snprintf(Buf, sizeof(Buf), "D:%04X:%02X=%X", A.Index, A.Sub, A.Value);
            else
                snprintf(Buf, sizeof(Buf), "U:%04X:%02X", A.Index, A.Sub);
            Out.push_back(Buf);
        }
        return Out;
    }

    SimNetwork Net{3};
    HookRecorder Rec;
    HookRecorder Tx;
    CSDOServer Server{5};
    NodeRecords Od{Server};
    CRemoteDevice Dev{5};
};

// ---------------------------------------------------------------------------
// Remote node

TEST_F(RemoteDeviceTest, NmtFramesAreByteExact)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    ASSERT_EQ(0, Dev.sendNMTRequest(1));
    ASSERT_EQ(0, CRemoteNode::broadcastNMTRequest(NmtRequest::SET_PREOPERATIONAL, &Net.bus(0)));
    ASSERT_TRUE(waitUntil([&] { return Tx.txCount() == 2; }));
    const auto Frames = Tx.tx();
    EXPECT_EQ(0u, Frames[0].getID());
    EXPECT_EQ(2, Frames[0].getDataLen());
    EXPECT_EQ(0x01, Frames[0][0]);
    EXPECT_EQ(0x05, Frames[0][1]);
    EXPECT_FALSE(Frames[0].isSelfReceptionFlagSet());
    EXPECT_EQ(0u, Frames[1].getID());
    EXPECT_EQ(0x80, Frames[1][0]);
    EXPECT_EQ(0x00, Frames[1][1]);
    EXPECT_TRUE(Frames[1].isSelfReceptionFlagSet());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, "Send NMT request 1 to node 5"));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, "Broadcast NMT request: 128"));
    // The command sent to the node is its desired state; the broadcast is not.
    EXPECT_EQ(NMT_OPERATIONAL, Dev.getNodeState());
}

TEST_F(RemoteDeviceTest, StateOperationsRecordTheDesiredState)
{
    EXPECT_EQ(0, Dev.start(false));
    EXPECT_EQ(5, Dev.getNodeState());
    const struct {
        TErrCode (CRemoteNode::*Op)(bool);
        uint8_t State;
    } Cases[] = {{&CRemoteNode::stop, 4},           {&CRemoteNode::setPreOperational, 127},
                 {&CRemoteNode::start, 5},          {&CRemoteNode::reset, 127},
                 {&CRemoteNode::start, 5},          {&CRemoteNode::resetComm, 127}};
    for (const auto& C : Cases) {
        EXPECT_EQ(0, (Dev.*C.Op)(false));
        EXPECT_EQ(C.State, Dev.getNodeState());
    }
    EXPECT_EQ(0u, Tx.txCount());
    Dev.notifyNMTRequestTransmission(NmtRequest::START);
    EXPECT_EQ(5, Dev.getNodeState());
    Dev.notifyNMTRequestTransmission(static_cast<NmtRequest::eNmtCmdId>(3));
    EXPECT_EQ(5, Dev.getNodeState());
}

TEST(RemoteNodeNmtTest, FailedWriteLeavesTheDesiredState)
{
    CCANopenBus Bus;
    ScriptedCanController Controller;
    Bus.setController(&Controller);
    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
    CRemoteNode Node(5);
    Bus.addListener(Node);
    ASSERT_EQ(0, Node.stop(false));
    Controller.scriptWrites({-5});
    VxlTest::LogCapture Log({"DiagLogger"});
    EXPECT_EQ(-5, Node.start(true));
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Return code  -5 0x0005 - "));
    EXPECT_EQ(NMT_STOPPED, Node.getNodeState());
    Bus.removeListener(Node);
    Bus.close();
}

TEST_F(RemoteDeviceTest, GuardEventsAreTracedAndPosted)
{
    RecordingStackListener Events;
    Net.bus(0).setStackEventListener(&Events);
    ASSERT_EQ(0, Dev.start(false));
    VxlTest::LogCapture Log({"DiagLogger"});
    Dev.handleNodeEvent(HEARTBEAT_ERR_OCCURED);
    Dev.handleNodeEvent(NODESTATE_ERR);
    Dev.handleNodeEvent(static_cast<eGuardEvent>(6));
    ASSERT_TRUE(waitUntil([&] { return Events.events().size() == 3; }));
    EXPECT_EQ((std::vector<std::vector<uint32_t>>{{6, 5, 2}, {6, 5, 4}, {6, 5, 6}}), Events.events());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, "HEARTBEAT_ERR_OCCURED on node 5"));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL,
                             "NODESTATE_ERR on node 5  Desired State: 5  State: 5   "));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL,
                             "notifyStackEvent() called - EventType: GUARD, NodeId: 5, GuardEventId: 2"));
    size_t TraceLines = 0;
    for (const auto& R : Log.records("DiagLogger"))
        TraceLines += R.level == log4cplus::TRACE_LOG_LEVEL && R.text.find("on node 5") != std::string::npos;
    EXPECT_EQ(2u, TraceLines) << "event 6 has no line";
}

TEST_F(RemoteDeviceTest, PresenceNodeIdAndNodeState)
{
    EXPECT_TRUE(Dev.isPresentInNetwork());
    CRemoteNode Absent(9);
    Net.bus(0).addListener(Absent);
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Absent.isPresentInNetwork());
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(150));
    Net.bus(0).removeListener(Absent);

    // The reported state is recorded; the commanded one is answered.
    ASSERT_EQ(0, Dev.setPreOperational(false));
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x705, {0x85})));
    ASSERT_TRUE(waitUntil([&] { return Dev.nodeStateListener()->reportedNodeState() == 5; }));
    EXPECT_EQ(NMT_PREOPERATIONAL, Dev.getNodeState());

    Dev.setNodeId(9);
    EXPECT_EQ(9, Dev.getNodeId());
    EXPECT_EQ(0x589u, Dev.getCanId());
    EXPECT_EQ(0x609u, Dev.cobidClient());
    EXPECT_EQ(&Dev, Net.bus(0).listener(0x589));
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x585));
    EXPECT_EQ(Dev.nodeStateListener(), Net.bus(0).listener(0x709));
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x705));
}

// ---------------------------------------------------------------------------
// Remote device

TEST_F(RemoteDeviceTest, LogicalDeviceList)
{
    std::vector<std::unique_ptr<CLogicalDevice>> Lds;
    for (uint8_t i = 0; i < 8; ++i)
        Lds.emplace_back(new CLogicalDevice(&Dev, i));
    EXPECT_EQ(8, Dev.numberOfLogicalDevices());
    CLogicalDevice Ninth(nullptr, 0);
    EXPECT_EQ(-28, Dev.addLogicalDevice(&Ninth));
    Lds.pop_back();
    EXPECT_EQ(-22, Dev.addLogicalDevice(Lds[0].get()));
    EXPECT_EQ(Lds[6].get(), Dev.logicalDeviceAt(6));
    EXPECT_THROW(Dev.logicalDeviceAt(7), std::out_of_range);
    EXPECT_EQ(-1, Lds[0]->setCANopenNode(&Dev));
    EXPECT_EQ(0, Ninth.setCANopenNode(&Dev));
    EXPECT_EQ(&Ninth, Dev.logicalDeviceAt(7));
}

TEST_F(RemoteDeviceTest, CommunicationSetUpReadsThePdosOnce)
{
    CLogicalDevice Ld(&Dev, 0);
    const size_t From = settled();
    ASSERT_EQ(0, Dev.initCommParam());
    EXPECT_TRUE(Dev.isInitialized());
    EXPECT_EQ((Strings{"U:1400:01", "U:1401:01", "U:1402:01", "U:1403:01", "U:1404:01", "U:1600:00", "U:1600:01",
                       "U:1800:01", "U:1801:01", "U:1802:01", "U:1803:01", "U:1804:01", "U:1A00:00", "U:1A00:01",
                       "U:6040:00", "U:6041:00"}),
              accessesSince(From));
    EXPECT_EQ(4, Ld.pdoList(CLogicalDevice::REMOTE_RX_PDO)->size());
    EXPECT_EQ(4, Ld.pdoList(CLogicalDevice::REMOTE_TX_PDO)->size());
    EXPECT_EQ(0, (*Ld.m_RemoteRxPDOList)[1]->mappedObjCnt()) << "an invalid PDO keeps an empty mapping";
    EXPECT_NE(nullptr, Net.bus(0).listener(0x185));

    const size_t Again = settled();
    EXPECT_EQ(0, Dev.initCommParam());
    EXPECT_EQ(Again, settled());
}

TEST_F(RemoteDeviceTest, ConfiguredPdosAreWrittenToTheNode)
{
    CLogicalDevice Ld(&Dev, 0);
    CRemoteRxPDO* Rx = Ld.createRemoteRxPDO(0);
    ASSERT_NE(nullptr, Rx);
    ASSERT_EQ(0, Rx->mapProcessData(2, 0x6040, 0));
    Od.RxCount = 0;
    Od.RxMap = 0;
    Dev.setInitPdoMappingFromDev(false);
    const size_t From = settled();
    ASSERT_EQ(0, Dev.initPDOConfig());
    const Strings Accesses = accessesSince(From);
    EXPECT_NE(Accesses.end(), std::find(Accesses.begin(), Accesses.end(), "D:1600:01=60400010"));
    EXPECT_EQ(1, Od.RxCount);
    EXPECT_EQ(0x205u, Od.RxCobId[0] & 0xBFFFFFFF);
    EXPECT_EQ(254, Od.RxType);
}

TEST_F(RemoteDeviceTest, ConfigurationIsWrittenOnlyWhereItDiffers)
{
    uint16_t Value = 0;
    CRemoteObjDicEntry Equal(&Value, 2, 0x100C, 0);
    bool Changed = false;
    size_t From = settled();
    EXPECT_EQ(0, Dev.writeCfgEntryToDevice(Equal, Changed, true));
    EXPECT_FALSE(Changed);
    EXPECT_EQ((Strings{"U:100C:00"}), accessesSince(From));

    CLogicalDevice Ld(&Dev, 0);
    Od.HeartbeatTime = 500;
    From = settled();
    Changed = false;
    EXPECT_EQ(0, Dev.writeCfgToDevice(Changed));
    EXPECT_EQ((Strings{"U:1017:00", "D:1017:00=0", "U:100C:00", "U:100D:00"}), accessesSince(From));
    EXPECT_EQ(0, Od.HeartbeatTime);
    EXPECT_FALSE(Changed) << "the logical device's hook clears the flag";
}

TEST_F(RemoteDeviceTest, EmergencyIsLoggedPostedSignalledAndRouted)
{
    RecordingStackListener Events;
    Net.bus(0).setStackEventListener(&Events);
    std::atomic<int> Signalled{0};
    Dev.signalEmergency.connect([&](const CEmcyMsg&) { ++Signalled; });
    CEmcyMsg Msg(0x85);
    const uint8_t Bytes[8] = {0x10, 0x81, 0x11, 0, 0, 0, 0, 0};
    Msg.setData(reinterpret_cast<const char*>(Bytes), 0, 8);
    Msg.setDataLen(8);

    VxlTest::LogCapture Log({"DiagLogger"});
    Dev.handleEmcy(Msg);
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Node 5 received emergency message 8110"));
    EXPECT_EQ(1, Signalled.load());

    CountingLogicalDevice Ld0(&Dev, 0);
    CountingLogicalDevice Ld1(&Dev, 1);
    std::atomic<int> LdSignalled{0};
    Ld0.signalEmergency.connect([&](const CEmcyMsg&) { ++LdSignalled; });
    Dev.handleEmcy(Msg);
    EXPECT_EQ(2, Signalled.load());
    EXPECT_EQ(1, Ld0.Emergencies.load());
    EXPECT_EQ(1, LdSignalled.load());
    EXPECT_EQ(0, Ld1.Emergencies.load());
    ASSERT_TRUE(waitUntil([&] { return Events.events().size() == 2; }));
    EXPECT_EQ((std::vector<uint32_t>{5, 5, 0x8110}), Events.events()[0]);
    EXPECT_EQ(std::string(Dev.getEmcyErrMsg(0x8110)), Ld0.getEmcyErrMsgEx(Msg));
}

TEST_F(RemoteDeviceTest, IdentityIsCachedOnlyWhenComplete)
{
    CIdentityObject Identity;
    size_t From = settled();
    EXPECT_EQ(-1036, Dev.readIdentity(Identity));
    EXPECT_TRUE(Identity.isValid());
    EXPECT_EQ(0u, Identity.revisionNumber());
    EXPECT_EQ(3u, accessesSince(From).size());

    From = settled();
    EXPECT_EQ(-1036, Dev.readIdentity(Identity)) << "a partial read is read again";
    EXPECT_EQ(3u, accessesSince(From).size());

    Server.addObjDicEntry(0x1018, 3, &Od.Identity[2], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
    Server.addObjDicEntry(0x1018, 4, &Od.Identity[3], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
    EXPECT_EQ(0, Dev.readIdentity(Identity));
    From = settled();
    CIdentityObject Again;
    EXPECT_EQ(0, Dev.readIdentity(Again));
    EXPECT_EQ(From, settled());
    std::ostringstream Text;
    Text << Again;
    EXPECT_EQ("301-18193-3-4", Text.str());
}

TEST_F(RemoteDeviceTest, IdentityByNodeIdRestoresTheSlot)
{
    Server.addObjDicEntry(0x1018, 3, &Od.Identity[2], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
    Server.addObjDicEntry(0x1018, 4, &Od.Identity[3], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RO, MAP_NO, nullptr);
    CIdentityObject Identity;
    // Generous: a loaded machine can hold a round trip past the default.
    EXPECT_EQ(0, Identity.readFromNode(5, &Net.bus(0), 2000));
    EXPECT_EQ(0x4711u, Identity.productCode());
    EXPECT_EQ(&Dev, Net.bus(0).listener(0x585));
    EXPECT_EQ(&Net.bus(0), Dev.getBus());

    Net.bus(0).removeListener(Dev);
    EXPECT_EQ(0, Identity.readFromNode(5, &Net.bus(0), 2000));
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x585));

    // A silent node is waited for as long as the caller said.
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1027, CIdentityObject().readFromNode(9, &Net.bus(0), 400));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(400));
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x589));

    std::ostringstream Text;
    Text << CIdentityObject(1, 2, 3, 4);
    EXPECT_EQ("1-2-3-4", Text.str());
    EXPECT_FALSE(CIdentityObject(1, 0, 3, 4).isValid());
    EXPECT_FALSE(CIdentityObject(0, 2, 3, 4).isValid());
}

// ---------------------------------------------------------------------------
// Logical device

// A process-data read by SDO into the caller's variable: an answer longer
// than the variable (an expedited answer without a size counts 4 bytes)
// fills the variable with what fits; only a longer answer with a size says
// -1043.
TEST_F(RemoteDeviceTest, ProcessDataReadBySdoFillsTheCallersVariable)
{
    std::atomic<uint8_t> Command{0};
    ScriptedPeer Peer(0x609, 0x589, [&](const CCANMsg& Req, size_t) {
        if (Req[0] != 0x40)
            return answer({});
        return answer({{Command.load(), Req[1], Req[2], Req[3], 0x37, 0x06, 0x00, 0x00}});
    });
    Net.bus(1).addListener(Peer);
    CRemoteDevice Node9{9};
    Net.bus(0).addListener(Node9);
    Node9.setSdoTransferTimeout(2000);
    CLogicalDevice Ld(&Node9, 0);
    struct Case {
        const char* Name;
        uint8_t Command;
        TErrCode Result;
    };
    const Case Cases[] = {
        {"expedited, no size", 0x42, 0},
        {"expedited, 2 bytes", 0x4B, 0},
        {"expedited, 4 bytes", 0x43, -1043},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        Command = C.Command;
        uint8_t Word[3] = {0, 0, 0xEE};
        EXPECT_EQ(C.Result, Ld.readProcData(Word, 2, 0x6041, 0, CONSIDER_ENDIAN, SDO_TRANSFER));
        EXPECT_EQ((std::vector<uint8_t>{0x37, 0x06, 0xEE}), std::vector<uint8_t>(Word, Word + 3));
        uint8_t Byte[2] = {0, 0xEE};
        if (C.Command != 0x4B) {
            EXPECT_EQ(C.Result, Ld.readProcData(Byte, 1, 0x6061, 0, CONSIDER_ENDIAN, SDO_TRANSFER));
            EXPECT_EQ((std::vector<uint8_t>{0x37, 0xEE}), std::vector<uint8_t>(Byte, Byte + 2));
        }
    }
    Net.bus(0).removeListener(Node9);
    Net.bus(1).removeListener(Peer);
}

TEST_F(RemoteDeviceTest, LogicalDeviceIndexRules)
{
    CLogicalDevice Ld2(&Dev, 2);
    uint16_t Value = 0;
    size_t From = settled();
    EXPECT_EQ(0, Ld2.readObjDicEntry(&Value, 2, 0x6041, 0, CONSIDER_ENDIAN));
    EXPECT_EQ(0x0640, Value);
    EXPECT_EQ(0, Ld2.readObjDicEntry(&Value, 2, 0x1017, 0, CONSIDER_ENDIAN));
    EXPECT_EQ(-1036, Ld2.readObjDicEntry(&Value, 2, 0x6800, 0, CONSIDER_ENDIAN));
    EXPECT_EQ((Strings{"U:7041:00", "U:1017:00", "U:6800:00"}), accessesSince(From));

    EXPECT_EQ(0x6041, Ld2.baseObjdDicIndex(0x7041));
    CLogicalDevice Ld0(nullptr, 0);
    EXPECT_EQ(0x7041, Ld0.baseObjdDicIndex(0x7041));
    EXPECT_EQ(7, CLogicalDevice::logicalDeviceIndexFromObjDicIndex(0x9FFF));
    EXPECT_EQ(-22, CLogicalDevice::logicalDeviceIndexFromObjDicIndex(0xA000));
    EXPECT_EQ(-22, CLogicalDevice::logicalDeviceIndexFromObjDicIndex(0x5FFF));

    CLogicalDevice Ld3(&Dev, 3);
    CLogicalDevice First(&Dev, 0);
    CDeviceTypeObject Type;
    From = settled();
    EXPECT_EQ(0, First.readDeviceType(Type));
    EXPECT_EQ(0x00020192u, Type.data());
    EXPECT_EQ(402, Type.deviceProfileNo());
    EXPECT_EQ(2, Type.additionalInformation());
    EXPECT_EQ(0, Ld3.readDeviceType(Type));
    EXPECT_EQ(0x191u, Type.data());
    EXPECT_EQ((Strings{"U:1000:00", "U:7FFF:00"}), accessesSince(From));
}

TEST_F(RemoteDeviceTest, ProcessDataAccessRule)
{
    CountingLogicalDevice Ld(&Dev, 0);
    CRemoteTxPDO* TxPdo = Ld.createRemoteTxPDO(0);
    ASSERT_NE(nullptr, TxPdo);
    ASSERT_EQ(0, TxPdo->mapProcessData(2, 0x6041, 0));
    CRemoteRxPDO* RxPdo = Ld.createRemoteRxPDO(0);
    ASSERT_EQ(0, RxPdo->mapProcessData(2, 0x6040, 0));
    ASSERT_EQ(TxPdo, Net.bus(0).listener(0x185));
    ASSERT_EQ(0, Dev.start(true));
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x185, {0x37, 0x02})));
    ASSERT_TRUE(waitUntil([&] { return Ld.Changes.load() == 1; }));

    VxlTest::LogCapture Log({"DiagLogger"});
    uint16_t Value = 0;
    size_t From = settled();
    EXPECT_EQ(0, Ld.readProcData(&Value, 2, 0x6041, 0, CONSIDER_ENDIAN, PDO_TRANSFER));
    EXPECT_EQ(0x0237, Value);
    EXPECT_EQ(From, settled()) << "served from the image";
    EXPECT_EQ(0, Ld.readProcData(&Value, 2, 0x6041, 0, CONSIDER_ENDIAN, SDO_TRANSFER));
    EXPECT_EQ(0x0250, Value);
    EXPECT_EQ((Strings{"U:6041:00"}), accessesSince(From));

    int8_t Mode = 0;
    From = settled();
    EXPECT_EQ(0, Ld.readProcData(&Mode, 1, 0x6060, 0, CONSIDER_ENDIAN, PDO_TRANSFER));
    EXPECT_EQ(1, Mode);
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL,
                             "Node 5 - No process data entry Idx: 00006060, Sub: 00000000"));
    EXPECT_EQ((Strings{"U:6060:00"}), accessesSince(From));

    const uint16_t Control = 0x000F;
    From = settled();
    EXPECT_EQ(0, Ld.writeProcData(&Control, 2, 0x6040, 0, TRANSMIT_LATER, CONSIDER_ENDIAN));
    EXPECT_EQ(From, settled()) << "only the image changes";
    EXPECT_EQ(0, Ld.transmitPDOs());
    settled();
    auto Frames = Rec.rx();
    ASSERT_EQ(From + 1, Frames.size());
    EXPECT_EQ(0x205u, Frames.back().getID());
    EXPECT_EQ(0x0F, Frames.back()[0]);

    ASSERT_EQ(0, Dev.setPreOperational(false));
    const uint16_t Other = 0x0007;
    From = settled();
    EXPECT_EQ(0, Ld.writeProcData(&Other, 2, 0x6040, 0, TRANSMIT_NOW, CONSIDER_ENDIAN));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, "Node 5 nodestate != OPERATIONAL"));
    EXPECT_EQ((Strings{"D:6040:00=7"}), accessesSince(From));
    uint16_t InImage = 0;
    ASSERT_EQ(0, Ld.readOutputProcData(*std::unique_ptr<CRemoteObjDicEntry>(
                                           new CRemoteObjDicEntry(&InImage, 2, 0x6040, 0)),
                                       CONSIDER_ENDIAN, SDO_TRANSFER));
    EXPECT_EQ(7, InImage) << "by SDO from the node";
    ASSERT_EQ(0, Dev.start(false));
    CRemoteObjDicEntry FromImage(&InImage, 2, 0x6040, 0);
    ASSERT_EQ(0, Ld.readOutputProcData(FromImage, CONSIDER_ENDIAN, PDO_TRANSFER));
    EXPECT_EQ(0x000F, InImage) << "the image kept its value";
}

TEST(LogicalDeviceEventTest, EventsNeedListenerAndFlag)
{
    CLogicalDevice Ld(nullptr, 0);
    CountingEventListener Listener;
    Ld.emitDeviceEvent(3);
    Ld.setEventListener(&Listener);
    Ld.emitDeviceEvent(3);
    EXPECT_TRUE(Listener.Ids.empty());
    Ld.setEventFlags(CLogicalDevice::tEventFlags(1u << 3));
    Ld.emitDeviceEvent(3);
    Ld.emitDeviceEvent(4);
    Ld.emitDeviceEvent(-1);
    Ld.emitDeviceEvent(40);
    EXPECT_EQ((std::vector<int>{3}), Listener.Ids);
    EXPECT_EQ(8u, Ld.eventFlags().m_Data);
}

namespace {

// A receiver of events or process-data changes. Its first call lasts until
// the owner clears it: until the owner's thread (OwnerId), once it has set
// *pClearing, sleeps (its clear waits for the call to end), or until the
// owner has cleared it (*pCleared). A call that is still running once its
// owner has cleared it counts in *pLate. The owner deletes the receiver right
// after clearing it, so the call touches nothing of it after the wait.
class HeldReceiver : public IEventListener {
public:
    HeldReceiver(std::atomic<int>* pLate, const std::atomic<bool>* pClearing, const std::atomic<bool>* pCleared,
                 pid_t OwnerId)
        : m_pLate(pLate), m_pClearing(pClearing), m_pCleared(pCleared), m_OwnerId(OwnerId)
    {
    }
    void deviceEvent(int) override { call(); }
    void call()
    {
        const int Call = ++Calls;
        if (OnCall)
            OnCall();
        if (Call != 1 || m_OwnerId == 0)
            return;
        std::atomic<int>* const pLate = m_pLate;
        const std::atomic<bool>* const pClearing = m_pClearing;
        const std::atomic<bool>* const pCleared = m_pCleared;
        const pid_t OwnerId = m_OwnerId;
        Entered = true;
        waitUntil([&] { return pCleared->load() || (pClearing->load() && VxlTest::threadSleeps(OwnerId)); });
        if (pCleared->load())
            ++*pLate;
    }
    std::atomic<int> Calls{0};
    std::atomic<bool> Entered{false};
    std::function<void()> OnCall;

private:
    std::atomic<int>* m_pLate;
    const std::atomic<bool>* m_pClearing;
    const std::atomic<bool>* m_pCleared;
    pid_t m_OwnerId;
};

// The event listener and the process-data callbacks of a logical and a
// remote device: how to set one to a receiver, clear it and call it.
struct DeliveryCase {
    const char* Name;
    std::function<void(HeldReceiver*)> Set;
    std::function<void()> Clear;
    std::function<void()> Emit;
};

std::vector<DeliveryCase> deliveryCases(CRemoteDevice& Dev, CLogicalDevice& Ld)
{
    auto callback = [](HeldReceiver* pReceiver) {
        return [pReceiver](const CObjDicIndex&) { pReceiver->call(); };
    };
    return {
        {"logical device event listener", [&Ld](HeldReceiver* p) { Ld.setEventListener(p); },
         [&Ld] { Ld.setEventListener(nullptr); }, [&Ld] { Ld.emitDeviceEvent(3); }},
        {"logical device process-data callback",
         [&Ld, callback](HeldReceiver* p) { Ld.setProcDataChangeCallback(callback(p)); },
         [&Ld] { Ld.setProcDataChangeCallback(tProcDataChangeCallback()); },
         [&Ld] { Ld.processDataChanged(0x6000, 1); }},
        {"remote device process-data callback",
         [&Dev, callback](HeldReceiver* p) { Dev.setProcDataChangeCallback(callback(p)); },
         [&Dev] { Dev.setProcDataChangeCallback(tProcDataChangeCallback()); },
         [&Dev] { Dev.handleProcDataChange(0x6000, 1); }},
    };
}

} // namespace

// The owner of a listener or callback clears it and deletes the receiver at
// once, while another thread (the "CAN Event" thread) is inside a call of
// it: clearing returns only after the call in progress has ended, and the
// cleared receiver is not called any more. A receiver may clear itself in
// its call.
TEST(LogicalDeviceLifetimeTest, ClearedListenersAndCallbacksAreNotCalledAnyMore)
{
    CRemoteDevice Dev(5);
    CLogicalDevice Ld(nullptr, 0);
    Ld.setEventFlags(CLogicalDevice::tEventFlags(1u << 3));
    for (const DeliveryCase& C : deliveryCases(Dev, Ld)) {
        SCOPED_TRACE(C.Name);
        std::atomic<int> Late{0};
        std::atomic<bool> Clearing{false};
        std::atomic<bool> Cleared{false};
        std::unique_ptr<HeldReceiver> Receiver(
            new HeldReceiver(&Late, &Clearing, &Cleared, VxlTest::currentThreadId()));
        C.Set(Receiver.get());
        std::thread Events(C.Emit);
        const bool Entered = waitUntil([&] { return Receiver->Entered.load(); });
        Clearing = true;
        C.Clear();
        Cleared = true;
        C.Emit();
        const int Calls = Receiver->Calls.load();
        Receiver.reset();
        Events.join();
        ASSERT_TRUE(Entered);
        EXPECT_EQ(0, Late.load()) << "the clear returned while the call was still running";
        EXPECT_EQ(1, Calls);

        HeldReceiver Self(&Late, &Clearing, &Cleared, 0);
        Self.OnCall = C.Clear;
        C.Set(&Self);
        C.Emit();
        C.Emit();
        EXPECT_EQ(1, Self.Calls.load());
    }
}

namespace {

// A logical device that emits event 3 for every process-data change, as the
// profiles emit theirs, and says when it is destroyed.
class EmittingLogicalDevice : public CLogicalDevice {
public:
    explicit EmittingLogicalDevice(bool* pDestroyed) : CLogicalDevice(nullptr, 0), m_pDestroyed(pDestroyed)
    {
        setEventFlags(tEventFlags(1u << 3));
    }
    ~EmittingLogicalDevice() override { *m_pDestroyed = true; }
    void handleProcDataChange(uint16_t, uint8_t) override { emitDeviceEvent(3); }

private:
    bool* m_pDestroyed;
};

// An event listener that records the events and runs OnEvent in each.
class ActingEventListener : public IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        Ids.push_back(EventId);
        OnEvent();
    }
    std::vector<int> Ids;
    std::function<void()> OnEvent;
};

} // namespace

// The application destroys a device from inside the device's own event
// listener or process-data callback (on the "CAN Event" thread, as a driver
// closed from its event handler does): the device's calls touch nothing of
// the freed device afterwards (the sanitizers see any use), and a callback
// whose turn comes after the device is gone is not called.
TEST(LogicalDeviceLifetimeTest, DeviceDestroyedFromInsideItsOwnListenerOrCallback)
{
    struct Case {
        const char* Name;
        bool ListenerDestroys; // else the process-data callback destroys
        bool ByChange;         // a process-data change, else emitDeviceEvent
        int CallbackCalls;
    };
    const Case Cases[] = {
        {"event listener, event emitted directly", true, false, 0},
        {"event listener, event emitted for a process-data change", true, true, 0},
        {"process-data callback", false, true, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        bool Destroyed = false;
        EmittingLogicalDevice* pLd = new EmittingLogicalDevice(&Destroyed);
        int CallbackCalls = 0;
        ActingEventListener Listener;
        Listener.OnEvent = [&] {
            if (C.ListenerDestroys)
                delete pLd;
        };
        pLd->setEventListener(&Listener);
        pLd->setProcDataChangeCallback([&](const CObjDicIndex&) {
            ++CallbackCalls;
            if (!C.ListenerDestroys)
                delete pLd;
        });
        if (C.ByChange)
            pLd->processDataChanged(0x6000, 1);
        else
            pLd->emitDeviceEvent(3);
        ASSERT_TRUE(Destroyed);
        EXPECT_EQ((std::vector<int>{3}), Listener.Ids);
        EXPECT_EQ(C.CallbackCalls, CallbackCalls);
    }

    // A remote device's callback destroys the node: routing the change to
    // the node's logical devices does not follow.
    CRemoteDevice* pDev = new CRemoteDevice(5);
    int NodeCallbackCalls = 0;
    pDev->setProcDataChangeCallback([&](const CObjDicIndex&) {
        ++NodeCallbackCalls;
        delete pDev;
    });
    pDev->handleProcDataChange(0x6000, 1);
    EXPECT_EQ(1, NodeCallbackCalls);
}

// A frame of a transmit PDO changes two mapped objects, and the code told of
// the first change destroys the PDO's logical device, and the node with it
// or not: the PDO touches nothing of itself afterwards (the sanitizers see
// any use), and the second change still reaches a node that lives.
TEST(LogicalDeviceLifetimeTest, PdoDestroyedByTheFirstOfTwoChangesOfAFrame)
{
    struct Case {
        const char* Name;
        bool NodeToo;
        int NodeCallbackCalls;
    };
    const Case Cases[] = {
        {"logical device destroyed", false, 2},
        {"logical device and node destroyed", true, 1},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CRemoteDevice* pDev = new CRemoteDevice(5);
        CLogicalDevice* pLd = new CLogicalDevice(pDev, 0);
        CRemoteTxPDO* pPdo = pLd->createRemoteTxPDO(0);
        ASSERT_NE(nullptr, pPdo);
        ASSERT_EQ(0, pPdo->mapProcessData(2, 0x6041, 0));
        ASSERT_EQ(0, pPdo->mapProcessData(4, 0x6064, 0));
        int LdCallbackCalls = 0;
        int NodeCallbackCalls = 0;
        pDev->setProcDataChangeCallback([&](const CObjDicIndex&) { ++NodeCallbackCalls; });
        pLd->setProcDataChangeCallback([&](const CObjDicIndex&) {
            ++LdCallbackCalls;
            delete pLd;
            if (C.NodeToo)
                delete pDev;
        });
        tCANMsgData Data = {};
        for (uint8_t i = 0; i < 6; ++i)
            Data.bytes[i] = static_cast<uint8_t>(i + 1);
        EXPECT_EQ(0, pPdo->copyRxDataToProcessImage(Data));
        EXPECT_EQ(1, LdCallbackCalls);
        EXPECT_EQ(C.NodeCallbackCalls, NodeCallbackCalls);
        if (!C.NodeToo) {
            EXPECT_EQ(0, pDev->numberOfLogicalDevices());
            delete pDev;
        }
    }
}

// The code a node routes a change or an emergency to destroys the logical
// device and then the node: the node holds no lock of its own across the
// call (the sanitizers see an unlock of the freed node), and routes nothing
// after a slot of its emergency signal destroyed it.
TEST(LogicalDeviceLifetimeTest, NodeDestroyedFromInsideItsRouting)
{
    VxlTest::LogCapture Quiet({"DiagLogger"}, log4cplus::OFF_LOG_LEVEL);
    enum Way { LogicalDeviceCallback, LogicalDeviceEmergencySlot, NodeEmergencySlot };
    struct Case {
        const char* Name;
        Way How;
        int LdEmergencies;
    };
    const Case Cases[] = {
        {"process-data callback of the logical device", LogicalDeviceCallback, 0},
        {"emergency slot of the logical device", LogicalDeviceEmergencySlot, 1},
        {"emergency slot of the node", NodeEmergencySlot, 0},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        CRemoteDevice* pDev = new CRemoteDevice(5);
        CountingLogicalDevice* pLd = new CountingLogicalDevice(pDev, 0);
        int Destroyed = 0;
        int LdEmergencies = 0;
        auto destroyBoth = [&] {
            ++Destroyed;
            delete pLd;
            delete pDev;
        };
        switch (C.How) {
        case LogicalDeviceCallback:
            pLd->setProcDataChangeCallback([&](const CObjDicIndex&) { destroyBoth(); });
            pDev->handleProcDataChange(0x6041, 0);
            break;
        case LogicalDeviceEmergencySlot:
            pLd->signalEmergency.connect([&](const CEmcyMsg&) {
                LdEmergencies = pLd->Emergencies.load();
                destroyBoth();
            });
            pDev->handleEmcy(CEmcyMsg(0x85));
            break;
        case NodeEmergencySlot:
            pDev->signalEmergency.connect([&](const CEmcyMsg&) { destroyBoth(); });
            pDev->handleEmcy(CEmcyMsg(0x85));
            break;
        }
        EXPECT_EQ(1, Destroyed);
        EXPECT_EQ(C.LdEmergencies, LdEmergencies);
    }
}

// Logical devices built and destroyed while their node routes changes and
// emergencies: routing reaches each only between its construction and its
// destruction, and reaches it then: a routing pass that began once the
// device was on the node's list delivers to it.
TEST(LogicalDeviceLifetimeTest, BuiltAndDestroyedWhileRouting)
{
    // The emergency line of every routed message stays out of the output.
    VxlTest::LogCapture Quiet({"DiagLogger"}, log4cplus::OFF_LOG_LEVEL);
    CRemoteDevice Dev(5);
    CLogicalDevice Keep(&Dev, 0);
    std::atomic<bool> Stop{false};
    std::atomic<int> Untimely{0};
    std::atomic<int> Passes{0};
    CEmcyMsg Msg(0x85);
    std::thread Router([&] {
        while (!Stop.load()) {
            Dev.handleProcDataChange(0x6800, 0);
            Dev.handleEmcy(Msg);
            ++Passes;
        }
    });
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        auto* Ld = new CountingLogicalDevice(&Dev, 1, std::chrono::microseconds(100), &Untimely);
        // The second pass to end from here began after the device had joined.
        const int From = Passes.load();
        const bool Routed = waitUntil([&] { return Passes.load() >= From + 2; });
        EXPECT_TRUE(Routed) << "the routing thread made no progress";
        EXPECT_GT(Ld->Changes.load(), 0);
        delete Ld;
        if (!Routed)
            break;
    }
    Stop = true;
    Router.join();
    EXPECT_EQ(0, Untimely.load());
    EXPECT_EQ(1, Dev.numberOfLogicalDevices());
}

} // namespace
