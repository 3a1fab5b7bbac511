#include "SdoTestUtil.h"
#include "SlaveTestUtil.h"

#include <PdoTestNode.h>
#include <SdoDecoder.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/slave/SlavePDO.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

typedef std::vector<std::string> Strings;

class ChangeRecordingDevice : public CLogicalDevice {
public:
    // On its node's list only while complete.
    ChangeRecordingDevice(CRemoteDevice* pNode, uint8_t Number) : CLogicalDevice(nullptr, Number) { (void)setCANopenNode(pNode); }
    ~ChangeRecordingDevice() override
    {
        if (CANopenNode() != nullptr)
            CANopenNode()->removeLogicalDevice(this);
    }
    void handleProcDataChange(uint16_t Index, uint8_t Sub) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Changes.push_back(CObjDicIndex(Index, Sub).data());
        Threads.push_back(currentThreadName());
    }
    std::vector<uint32_t> changes()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Changes;
    }
    std::mutex Mutex;
    std::vector<uint32_t> Changes;
    std::vector<std::string> Threads;
};

// Bus 0: the master with remote device 5 and logical device 0; bus 1: the
// PDO test node 5, pre-operational; bus 2 records the wire.
class PdoSlaveTest : public ::testing::Test {
protected:
    static constexpr uint32_t MARKER_ID = 0x7FE;

    void SetUp() override
    {
        Net.bus(1).setCANRxCallback(tCANMsgCallback(&NodeSide, &HookRecorder::onRx));
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Wire, &HookRecorder::onRx));
        Node.reset(new PdoTestNode(5));
        Net.bus(1).addListener(*Node);
        Net.bus(0).addListener(Dev);
        Dev.setSdoTransferTimeout(2000);
        Node->process();
        Node->process();
        Node->process();
        ASSERT_EQ(NMT_PREOPERATIONAL, Node->getNmtState());
        pdoFrames();
    }
    void TearDown() override
    {
        Node.reset();
        Net.bus(1).setCANRxCallback(tCANMsgCallback());
        Net.bus(2).setCANRxCallback(tCANMsgCallback());
    }

    // PDO frames (0x180-0x57F) on the wire since the last call; a marker
    // from the node's bus makes sure everything before it has arrived.
    std::vector<CCANMsg> pdoFrames()
    {
        const size_t Markers = ++m_Markers;
        (void)Net.bus(1).writeMsg(frame(MARKER_ID, {}));
        waitUntil([&] {
            size_t n = 0;
            for (const auto& m : Wire.rx())
                n += m.getID() == MARKER_ID ? 1 : 0;
            return n >= Markers;
        });
        std::vector<CCANMsg> All = Wire.rx(), Out;
        for (size_t i = m_Seen; i < All.size(); ++i)
            if (All[i].getID() >= 0x180 && All[i].getID() < 0x580)
                Out.push_back(All[i]);
        m_Seen = All.size();
        return Out;
    }
    Strings downloads()
    {
        pdoFrames();
        auto All = Wire.rx();
        Strings Out = sdoDownloads(std::vector<CCANMsg>(All.begin() + static_cast<long>(m_SdoSeen), All.end()));
        m_SdoSeen = All.size();
        return Out;
    }
    // A raw NMT command from the master's bus that changes the node's state,
    // applied by the node's next step. The recorder on the node's bus may see
    // the frame before the node's own listener has taken it, so the node steps
    // until the command has been applied.
    void nmt(uint8_t Command)
    {
        const size_t Before = NodeSide.rxCount();
        const auto StateBefore = Node->getNmtState();
        ASSERT_EQ(0, Net.bus(0).writeMsg(frame(0, {Command, 5})));
        ASSERT_TRUE(waitUntil([&] { return NodeSide.rxCount() > Before; }));
        ASSERT_TRUE(waitUntil([&] {
            Node->process();
            return Node->getNmtState() != StateBefore;
        }));
    }
    // A frame from the master's bus, after the node has handled it: the
    // node's bus calls its receive hook after the listener, and only this
    // frame counts (another frame of the master's may arrive meanwhile).
    void toNode(const CCANMsg& Msg)
    {
        const auto copies = [&] {
            size_t n = 0;
            for (const CCANMsg& m : NodeSide.rx())
                n += m.getID() == Msg.getID() && m.isRTR() == Msg.isRTR() && m.getDataLen() == Msg.getDataLen() &&
                             std::equal(m.readData().bytes, m.readData().bytes + m.getDataLen(), Msg.readData().bytes)
                         ? 1
                         : 0;
            return n;
        };
        const size_t Before = copies();
        ASSERT_EQ(0, Net.bus(0).writeMsg(Msg));
        ASSERT_TRUE(waitUntil([&] { return copies() > Before; }));
    }
    TErrCode write(uint16_t Index, uint8_t Sub, uint32_t Value, uint16_t Size = 4)
    {
        return Dev.writeObjDicEntry(&Value, Size, Index, Sub, true);
    }
    uint32_t read(uint16_t Index, uint8_t Sub, uint16_t Size = 4)
    {
        uint32_t Value = 0;
        EXPECT_EQ(0, Dev.readObjDicEntry(&Value, Size, Index, Sub, true));
        return Value;
    }
    static TErrCode aborted(uint32_t Code) { return -convAbortToErrCode(Code); }

    CTestClock Clock;
    CManualAlarmTimerManager Timers;
    DefaultTimerManager DefaultTimers{Timers};
    HookRecorder Wire;
    HookRecorder NodeSide;
    SimNetwork Net{3};
    CRemoteDevice Dev{5};
    ChangeRecordingDevice Ld{&Dev, 0};
    std::unique_ptr<PdoTestNode> Node;

private:
    size_t m_Seen = 0;
    size_t m_SdoSeen = 0;
    size_t m_Markers = 0;
};

TEST_F(PdoSlaveTest, DefaultsOfNodeFive)
{
    for (unsigned i = 0; i < 4; ++i) {
        EXPECT_EQ(0x205u + 0x100u * i, Node->RxPDO(i)->COBID().getValue());
        EXPECT_EQ(0x185u + 0x100u * i, Node->TxPDO(i)->COBID().getValue());
        EXPECT_EQ(0x205u + 0x100u * i, Node->RxPDO(i)->getCanId());
        EXPECT_EQ(254, Node->TxPDO(i)->transmissionType());
        EXPECT_TRUE(Node->TxPDO(i)->isMappingDisabled());
    }
    EXPECT_EQ(nullptr, Node->RxPDO(4));
    EXPECT_EQ(nullptr, Node->TxPDO(4));
    EXPECT_EQ(Node->RxPDO(0), Net.bus(1).listener(0x205));
    EXPECT_EQ(5u, read(0x1400, 0, 1));
    EXPECT_EQ(0x185u, read(0x1800, 1));
}

TEST_F(PdoSlaveTest, ParameterWritesAreChecked)
{
    struct Case {
        uint16_t Index;
        uint8_t Sub;
        uint32_t Value;
        uint32_t Abort;
    };
    const Case Cases[] = {
        {0x1800, 1, 0x00000186, 0x06090030}, // valid: another identifier
        {0x1800, 1, 0x00008185, 0x06090030}, // reserved bits
        {0x1A00, 1, 0x60410010, 0x06090030}, // mapping while valid
        {0x1800, 2, 200, 0x06090030},        // only type 254
        {0x1800, 1, 0x80000185, 0},          // same identifier, not valid
        {0x1A00, 1, 0x20990010, 0x06020000}, // no such object
        {0x1A00, 1, 0x60400010, 0x06040041}, // not mappable into a transmit PDO
        {0x1A00, 0, 9, 0x06090031},
        {0x1A00, 1, 0x60640020, 0},
        {0x1A00, 2, 0x60410010, 0},
        {0x1A00, 3, 0x60410018, 0},
        {0x1A00, 0, 3, 0x06040041}, // 32 + 16 + 24 bits
        {0x1A00, 3, 0x60410010, 0},
        {0x1A00, 0, 3, 0},          // 32 + 16 + 16 bits
        {0x1A00, 1, 0x60640020, 0x06040043},
        {0x1800, 2, 254, 0},
        {0x1400, 0, 6, 0x06010002},
    };
    for (const Case& c : Cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.Index << ":" << int(c.Sub) << "=" << c.Value);
        const bool OneByte =
            ((c.Index & 0xFF00) == 0x1A00 && c.Sub == 0) || (c.Index == 0x1800 && c.Sub == 2) || c.Index == 0x1400;
        EXPECT_EQ(c.Abort == 0 ? 0 : aborted(c.Abort), write(c.Index, c.Sub, c.Value, OneByte ? 1 : 4));
        if (c.Abort == 0x06040041 && c.Sub == 0) {
            EXPECT_EQ(0u, read(0x1A00, 0, 1)) << "a refused count leaves the mapping disabled";
        }
    }
    EXPECT_EQ(3u, read(0x1A00, 0, 1));
    EXPECT_EQ(8, Node->TxPDO(0)->frame().getDataLen());
    EXPECT_EQ(0x80000185u, read(0x1800, 1));

    // A 12-bit word is refused when the count is written.
    EXPECT_EQ(0, write(0x1A00, 0, 0, 1));
    EXPECT_EQ(0, write(0x1A00, 1, 0x6041000C));
    EXPECT_EQ(aborted(0x06040041), write(0x1A00, 0, 1, 1));

    // Nothing changes while the node is operational.
    nmt(NmtRequest::START);
    ASSERT_EQ(NMT_OPERATIONAL, Node->getNmtState());
    EXPECT_EQ(aborted(0x08000022), write(0x1800, 1, 0x40000185));
}

TEST_F(PdoSlaveTest, LocalMappingAndInitialisation)
{
    CSlaveTxPDO* Tx = Node->TxPDO(1);
    for (int i = 0; i < 8; ++i)
        ASSERT_EQ(0, Tx->mapProcessData(CObjDicIndex(0x6041, 0)));
    EXPECT_EQ(-105, Tx->mapProcessData(CObjDicIndex(0x6041, 0)));
    EXPECT_EQ(8, Tx->mappedObjCnt());

    char Text[10] = {};
    CLocalObjDicEntry* pLong =
        Node->addObjDicEntry(0x2100, 0, Text, sizeof(Text), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW, MAP_YES, nullptr);
    EXPECT_EQ(-22, Node->TxPDO(2)->mapObjDicEntry(pLong));
    EXPECT_EQ(-22, Node->TxPDO(2)->mapProcessData(CObjDicIndex(0x2999, 0)));
    EXPECT_EQ(0, Node->TxPDO(2)->mappedObjCnt());

    // 0x1000 cannot be mapped: the activation fails with its error number.
    ASSERT_EQ(0, Node->TxPDO(3)->mapProcessData(CObjDicIndex(0x1000, 0)));
    EXPECT_EQ(1037, Node->TxPDO(3)->init());
    EXPECT_TRUE(Node->TxPDO(3)->isMappingDisabled());
    EXPECT_EQ(0, Node->TxPDO(3)->mappedObjCnt());
}

// The node's PDOs mapped by the master over SDO, then process data both ways.
TEST_F(PdoSlaveTest, MasterConfiguresAndExchangesProcessData)
{
    auto* Rx = new CRemoteRxPDO(&Ld, 0);
    Ld.m_RemoteRxPDOList->addItem(Rx);
    Rx->mapProcessData(2, 0x6040, 0);
    Rx->mapProcessData(4, 0x607A, 0);
    auto* Tx = new CRemoteTxPDO(&Ld, 0);
    Ld.m_RemoteTxPDOList->addItem(Tx);
    Tx->mapProcessData(2, 0x6041, 0);
    Tx->mapProcessData(4, 0x6064, 0);
    Tx->setInhibitTime(100);
    ASSERT_EQ(0, Ld.registerListenerOnBus(Tx));

    bool Changed = false;
    ASSERT_EQ(0, Rx->writeCfgToDev(&Dev, Changed));
    EXPECT_TRUE(Changed);
    EXPECT_EQ((Strings{"1400:01=C0000205", "1600:01=60400010", "1600:02=607A0020", "1600:00=2",
                       "1400:01=40000205"}),
              downloads());
    Changed = false;
    ASSERT_EQ(0, Rx->writeCfgToDev(&Dev, Changed));
    EXPECT_EQ((Strings{"1400:01=C0000205", "1600:00=0", "1600:00=2", "1400:01=40000205"}), downloads());
    ASSERT_EQ(0, Tx->writeCfgToDev(&Dev, Changed));
    EXPECT_EQ((Strings{"1800:01=C0000185", "1800:03=64", "1A00:01=60410010", "1A00:02=60640020", "1A00:00=2",
                       "1800:01=40000185"}),
              downloads());
    EXPECT_EQ(2, Node->RxPDO(0)->activeObjCnt());
    EXPECT_EQ(6, Node->TxPDO(0)->frame().getDataLen());

    // Start: the node sends its event-driven PDO once; its zeros change nothing.
    nmt(NmtRequest::START);
    ASSERT_EQ(NMT_OPERATIONAL, Node->getNmtState());
    auto Frames = pdoFrames();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ(0x185u, Frames[0].getID());

    CProcessDataImage& Image = *Dev.processDataImage();
    uint16_t Control = 0x000F;
    int32_t Target = 1000;
    CRemoteObjDicEntry C(&Control, 2, 0x6040, 0);
    CRemoteObjDicEntry T(&Target, 4, 0x607A, 0);
    ASSERT_EQ(0, Image.writeProcData(C, CONSIDER_ENDIAN));
    ASSERT_EQ(0, Image.writeProcData(T, CONSIDER_ENDIAN));
    ASSERT_EQ(0, Ld.transmitPDOs());
    Frames = pdoFrames();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ(0x205u, Frames[0].getID());
    EXPECT_EQ((std::vector<uint8_t>{0x0F, 0, 0xE8, 0x03, 0, 0}), dataOf(Frames[0]));
    // The recorder's bus may see the frame before the node's bus has delivered it.
    ASSERT_TRUE(waitUntil([&] { return Node->changes(0x6040) > 0 && Node->changes(0x607A) > 0; }));
    EXPECT_EQ(0x000F, Node->controlWord());
    EXPECT_EQ(1000, Node->targetPosition());
    EXPECT_EQ(1, Node->changes(0x6040));
    EXPECT_EQ(1, Node->changes(0x607A));

    // A short frame is dropped by the node.
    toNode(frame(0x205, {0x01, 0x02, 0x03}));
    EXPECT_EQ(0x000F, Node->controlWord());
    EXPECT_EQ(1, Node->changes(0x6040));
    pdoFrames();

    // The node's status word goes out at the next step after the inhibit time.
    Node->setStatusWord(0x0237);
    Clock.advance(10);
    Node->process();
    Frames = pdoFrames();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ((std::vector<uint8_t>{0x37, 0x02, 0, 0, 0, 0}), dataOf(Frames[0]));
    ASSERT_TRUE(waitUntil([&] { return !Ld.changes().empty(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ((std::vector<uint32_t>{0x60410000}), Ld.changes());
    EXPECT_EQ("CAN Event", Ld.Threads.at(0));

    // A short frame from the node is dropped by the master.
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x185, {0x40, 0x06, 1, 0})));
    pdoFrames();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(1u, Ld.changes().size());
}

TEST_F(PdoSlaveTest, ReceptionOnlyWhenOperationalAndValid)
{
    CSlaveRxPDO* Rx = Node->RxPDO(0);
    ASSERT_EQ(0, Rx->mapProcessData(CObjDicIndex(0x6040, 0)));
    ASSERT_EQ(0, Rx->init());
    toNode(frame(0x205, {0x11, 0x22}));
    EXPECT_EQ(0, Node->controlWord()) << "pre-operational";

    nmt(NmtRequest::START);
    Rx->setValid(false);
    toNode(frame(0x205, {0x11, 0x22}));
    EXPECT_EQ(0, Node->controlWord()) << "not valid";

    Rx->setValid(true);
    toNode(frame(0x205, {0x11, 0x22, 0x33}));
    EXPECT_EQ(0x2211, Node->controlWord()) << "a longer frame is taken";
    EXPECT_EQ(1, Node->changes(0x6040));
    toNode(frame(0x205, {0x11, 0x22}));
    EXPECT_EQ(1, Node->changes(0x6040)) << "an equal value is no change";
}

// A remote frame carries no data. The bytes a remote frame holds here are
// what a receiver that ignores the frame kind would take: on a receive PDO,
// an EMCY, SDO or NMT identifier it changes nothing and is not answered,
// while the data frames around it are taken as ever.
TEST_F(PdoSlaveTest, RemoteFramesChangeNothing)
{
    const auto remote = [](uint32_t Id, std::vector<uint8_t> Bytes) {
        CCANMsg Msg = frame(Id, std::move(Bytes));
        Msg.setRTR(true);
        return Msg;
    };
    CSlaveRxPDO* NodeRx = Node->RxPDO(0);
    ASSERT_EQ(0, NodeRx->mapProcessData(CObjDicIndex(0x6040, 0)));
    ASSERT_EQ(0, NodeRx->init());
    auto* MasterTx = new CRemoteTxPDO(&Ld, 0);
    Ld.m_RemoteTxPDOList->addItem(MasterTx);
    MasterTx->mapProcessData(2, 0x6041, 0);
    ASSERT_EQ(0, Ld.registerListenerOnBus(MasterTx));
    Dev.registerListenersToBus();
    std::mutex EmcyMutex;
    std::vector<uint16_t> Emergencies;
    boost::signals2::scoped_connection Emcy = Dev.signalEmergency.connect([&](const CEmcyMsg& Msg) {
        std::lock_guard<std::mutex> Guard(EmcyMutex);
        Emergencies.push_back(Msg.emergencyErrorCode());
    });
    const auto emergencies = [&] {
        std::lock_guard<std::mutex> Guard(EmcyMutex);
        return Emergencies;
    };
    nmt(NmtRequest::START);
    ASSERT_EQ(NMT_OPERATIONAL, Node->getNmtState());
    pdoFrames();
    const auto sdoAnswers = [&] {
        pdoFrames(); // everything the node wrote so far is on the wire
        size_t n = 0;
        for (const CCANMsg& Msg : Wire.rx())
            n += Msg.getID() == 0x585 ? 1 : 0;
        return n;
    };
    const size_t SdoAnswers = sdoAnswers();

    // The node.
    toNode(frame(0x205, {0x11, 0x22}));
    toNode(remote(0x205, {0x33, 0x44}));
    EXPECT_EQ(0x2211, Node->controlWord());
    EXPECT_EQ(1, Node->changes(0x6040));
    toNode(remote(0x000, {NmtRequest::STOP, 5}));
    Node->process();
    EXPECT_EQ(NMT_OPERATIONAL, Node->getNmtState());
    toNode(remote(0x605, {0x40, 0x00, 0x10, 0x00}));
    EXPECT_EQ(SdoAnswers, sdoAnswers()) << "a remote frame is no SDO request";

    // The master: frames from the node's bus, in order; the last one shows
    // that all before it were handled.
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x185, {0x01, 0x00})));
    ASSERT_EQ(0, Net.bus(1).writeMsg(remote(0x185, {0x02, 0x00})));
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x185, {0x03, 0x00})));
    ASSERT_EQ(0, Net.bus(1).writeMsg(remote(0x85, {0x00, 0x00, 0x00})));
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x85, {0x00, 0x50, 0x01, 0, 0, 0, 0, 0})));
    ASSERT_TRUE(waitUntil([&] { return !emergencies().empty() && emergencies().back() == 0x5000; }));
    EXPECT_EQ(std::vector<uint16_t>{0x5000}, emergencies()) << "a remote frame is no error reset";
    EXPECT_EQ((std::vector<uint32_t>{0x60410000, 0x60410000}), Ld.changes());
    uint16_t Status = 0;
    CRemoteObjDicEntry Entry(&Status, 2, 0x6041, 0);
    ASSERT_EQ(0, Dev.processDataImage()->readProcData(Entry, CONSIDER_ENDIAN,
                                                      CProcessDataImage::LocalInputProcessData));
    EXPECT_EQ(3, Status);
}

// A master moves a receive PDO to another identifier the usual way (invalid,
// new identifier, valid again): the node takes frames on the new identifier
// and no longer on the old one, without an application reset.
TEST_F(PdoSlaveTest, ReceivePdoCobIdWrittenBySdoIsInForceAtOnce)
{
    ASSERT_EQ(0, write(0x1400, 1, 0x80000205));
    ASSERT_EQ(0, write(0x1600, 1, 0x60400010));
    ASSERT_EQ(0, write(0x1600, 0, 1, 1));
    ASSERT_EQ(0, write(0x1400, 1, 0x80000222));
    ASSERT_EQ(0, write(0x1400, 1, 0x00000222));
    EXPECT_EQ(0x222u, read(0x1400, 1));
    nmt(NmtRequest::START);

    toNode(frame(0x205, {0x11, 0x22}));
    EXPECT_EQ(0, Node->controlWord()) << "the old identifier";
    toNode(frame(0x222, {0x33, 0x44}));
    EXPECT_EQ(0x4433, Node->controlWord()) << "the new identifier";
    EXPECT_EQ(Node->RxPDO(0), Net.bus(1).listener(0x222));
    EXPECT_EQ(nullptr, Net.bus(1).listener(0x205));
}

// The application destroys the node from the change callback of the first
// of two objects one frame changes: the node goes at once, the change left
// is not signalled and nothing of the node is touched after the call.
TEST_F(PdoSlaveTest, NodeDestroyedFromAReceivedObjectsChangeCallback)
{
    struct Application {
        void destroyNode(CLocalObjDicEntry*, const void*)
        {
            ++First;
            Owner->reset();
        }
        void recordSecond(CLocalObjDicEntry*, const void*) { ++Second; }
        std::unique_ptr<PdoTestNode>* Owner;
        std::atomic<int> First{0};
        std::atomic<int> Second{0};
    } App;
    App.Owner = &Node;
    Node->findObjDicEntry(CObjDicIndex(0x6040, 0))
        ->setEntryChangeCallback(CLocalObjDicEntry::tChangeCallback(&App, &Application::destroyNode));
    Node->findObjDicEntry(CObjDicIndex(0x607A, 0))
        ->setEntryChangeCallback(CLocalObjDicEntry::tChangeCallback(&App, &Application::recordSecond));
    CSlaveRxPDO* Rx = Node->RxPDO(0);
    ASSERT_EQ(0, Rx->mapProcessData(CObjDicIndex(0x6040, 0)));
    ASSERT_EQ(0, Rx->mapProcessData(CObjDicIndex(0x607A, 0)));
    ASSERT_EQ(0, Rx->init());
    nmt(NmtRequest::START);

    toNode(frame(0x205, {0x11, 0x22, 0x01, 0x02, 0x03, 0x04}));
    EXPECT_EQ(nullptr, Node);
    EXPECT_EQ(1, App.First.load());
    EXPECT_EQ(0, App.Second.load()) << "a change signalled after the node had gone";
    EXPECT_EQ(nullptr, Net.bus(1).listener(0x205));
    EXPECT_EQ(nullptr, Net.bus(1).listener(0x605));
}

// A mapping word longer than its object leaves padding: the next object
// starts where the word ends, in received and in sent frames alike.
TEST_F(PdoSlaveTest, MappingWordsLongerThanTheirObjectsLeavePadding)
{
    ASSERT_EQ(0, write(0x1400, 1, 0x80000205));
    ASSERT_EQ(0, write(0x1600, 0, 0, 1));
    ASSERT_EQ(0, write(0x1600, 1, 0x60400020));
    ASSERT_EQ(0, write(0x1600, 2, 0x607A0020));
    ASSERT_EQ(0, write(0x1600, 0, 2, 1));
    ASSERT_EQ(0, write(0x1400, 1, 0x205));
    ASSERT_EQ(0, write(0x1800, 1, 0x80000185));
    ASSERT_EQ(0, write(0x1A00, 0, 0, 1));
    ASSERT_EQ(0, write(0x1A00, 1, 0x60410020));
    ASSERT_EQ(0, write(0x1A00, 2, 0x60640020));
    ASSERT_EQ(0, write(0x1A00, 0, 2, 1));
    ASSERT_EQ(0, write(0x1800, 1, 0x185));
    Node->setStatusWord(0x1234);
    Node->setActualPosition(0x0A0B0C0D);
    pdoFrames();

    nmt(NmtRequest::START);
    auto Frames = pdoFrames();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ(0x185u, Frames[0].getID());
    ASSERT_EQ(8, Frames[0].getDataLen());
    const uint8_t Sent[8] = {0x34, 0x12, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A};
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(Sent[i], Frames[0][i]) << "byte " << i;

    toNode(frame(0x205, {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(0x0201, Node->controlWord());
    EXPECT_EQ(0x08070605, Node->targetPosition()) << "the second object starts after the first word's 4 bytes";
    toNode(frame(0x205, {9, 9, 9, 9, 9, 9, 9}));
    EXPECT_EQ(0x0201, Node->controlWord()) << "7 bytes are short of the 8 mapped";
}

class Checker : public IPDOChecker {
public:
    eTPDOState needsTransfer(const CLocalObjDicEntry* const*, uint8_t Count) override
    {
        LastCount = Count;
        return Answer;
    }
    void processAfterTransfer(const CLocalObjDicEntry* const*, uint8_t) override { ++After; }
    eTPDOState Answer = TPDO_STATE_NO_TRANSFER;
    uint8_t LastCount = 0;
    int After = 0;
};

TEST_F(PdoSlaveTest, TransmitTiming)
{
    CSlaveTxPDO* Tx = Node->TxPDO(0);
    ASSERT_EQ(0, Tx->mapProcessData(CObjDicIndex(0x6041, 0)));
    ASSERT_EQ(0, Tx->init());
    Tx->setInhibitTime_100us(25);
    nmt(NmtRequest::START);
    ASSERT_EQ(1u, pdoFrames().size()) << "forced on entering Operational";

    // Inhibit 2.5 ms: the next frame 3 ms later.
    Node->setStatusWord(1);
    Node->process();
    Clock.advance(2);
    Node->process();
    EXPECT_TRUE(pdoFrames().empty());
    Clock.advance(1);
    Node->process();
    auto Frames = pdoFrames();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ(1, Frames[0][0]);

    // Event timer: an unchanged frame every 1000 ms.
    Tx->setEventTimer_ms(1000);
    Clock.advance(3);
    Node->process(); // never started, the event timer has elapsed
    ASSERT_EQ(1u, pdoFrames().size());
    Clock.advance(999);
    Node->process();
    EXPECT_TRUE(pdoFrames().empty());
    Clock.advance(1);
    Node->process();
    Frames = pdoFrames();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ(1, Frames[0][0]);
    // A change in between goes out at once and restarts the event timer.
    Clock.advance(500);
    Node->setStatusWord(3);
    Node->process();
    ASSERT_EQ(1u, pdoFrames().size());
    Clock.advance(999);
    Node->process();
    EXPECT_TRUE(pdoFrames().empty());
    Clock.advance(1);
    Node->process();
    EXPECT_EQ(1u, pdoFrames().size());

    // The checker decides; "cannot handle" falls back to the comparison.
    Tx->setEventTimer_ms(0);
    Checker Check;
    Tx->registerSendMappingEntryListener(&Check);
    Node->setStatusWord(4);
    Clock.advance(10);
    Node->process();
    EXPECT_TRUE(pdoFrames().empty());
    EXPECT_EQ(1, Check.LastCount);
    Check.Answer = TPDO_STATE_CANNOT_HANDLE;
    Node->process();
    EXPECT_EQ(1u, pdoFrames().size());
    EXPECT_EQ(1, Check.After);
    Clock.advance(10);
    Node->process();
    EXPECT_TRUE(pdoFrames().empty()) << "no change, no frame";
    Check.Answer = TPDO_STATE_TRANSFER;
    Node->process();
    EXPECT_EQ(1u, pdoFrames().size());
    Tx->registerSendMappingEntryListener(nullptr);
}

// The inhibit time (in units of 100 us) is a minimum gap between two frames:
// in the timer's whole milliseconds it is rounded up, never down.
TEST_F(PdoSlaveTest, InhibitTimeIsNeverShorterThanConfigured)
{
    CSlaveTxPDO* Tx = Node->TxPDO(0);
    ASSERT_EQ(0, Tx->mapProcessData(CObjDicIndex(0x6041, 0)));
    ASSERT_EQ(0, Tx->init());
    nmt(NmtRequest::START);
    pdoFrames();
    // Inhibit time, the gap in milliseconds.
    const std::pair<uint16_t, unsigned> Cases[] = {{1, 1}, {9, 1}, {10, 1}, {11, 2}, {15, 2}, {25, 3}};
    uint16_t Status = 0;
    for (const auto& c : Cases) {
        SCOPED_TRACE(c.first);
        Tx->setInhibitTime_100us(c.first);
        Clock.advance(10); // past the previous inhibit time
        Node->setStatusWord(++Status);
        Node->process();
        ASSERT_EQ(1u, pdoFrames().size()) << "the frame that starts the inhibit time";
        Node->setStatusWord(++Status);
        Clock.advance(c.second - 1);
        Node->process();
        EXPECT_TRUE(pdoFrames().empty()) << "within the inhibit time";
        Clock.advance(1);
        Node->process();
        EXPECT_EQ(1u, pdoFrames().size()) << "once it has passed";
    }
}

// A master disables receive PDOs with COB-IDs whose identifier bits are
// those of the NMT command and of the node's own SDO requests. A PDO that is
// not valid holds no identifier: the node still obeys NMT and answers SDO,
// and the PDO listens again once it is valid on its own identifier.
TEST_F(PdoSlaveTest, NodeObeysNmtAndAnswersSdoAfterReceivePdosAreDisabled)
{
    CCANListener* const NmtSlave = Node->NMTSlave();
    CCANListener* const SdoServer = Node.get();
    ASSERT_EQ(NmtSlave, Net.bus(1).listener(0x000));
    ASSERT_EQ(SdoServer, Net.bus(1).listener(0x605));
    ASSERT_EQ(0, write(0x1400, 1, 0x80000205));
    ASSERT_EQ(0, write(0x1600, 1, 0x60400010));
    ASSERT_EQ(0, write(0x1600, 0, 1, 1));
    ASSERT_EQ(0, write(0x1400, 1, 0x80000000));
    ASSERT_EQ(0, write(0x1401, 1, 0x80000305));
    ASSERT_EQ(0, write(0x1401, 1, 0x80000605));
    Node->process(); // the listeners follow their COB-IDs
    EXPECT_EQ(NmtSlave, Net.bus(1).listener(0x000));
    EXPECT_EQ(SdoServer, Net.bus(1).listener(0x605));
    for (uint32_t Id : {0x205u, 0x305u})
        EXPECT_EQ(nullptr, Net.bus(1).listener(Id)) << std::hex << Id;
    EXPECT_EQ(0x80000605u, read(0x1401, 1)) << "the node answers SDO";
    nmt(NmtRequest::START);
    EXPECT_EQ(NMT_OPERATIONAL, Node->getNmtState()) << "the node obeys NMT";

    nmt(NmtRequest::SET_PREOPERATIONAL);
    ASSERT_EQ(0, write(0x1400, 1, 0x00000205));
    nmt(NmtRequest::START);
    EXPECT_EQ(Node->RxPDO(0), Net.bus(1).listener(0x205));
    toNode(frame(0x205, {0x11, 0x22}));
    EXPECT_EQ(0x2211, Node->controlWord()) << "valid again, the PDO takes its frames";
    EXPECT_EQ(NmtSlave, Net.bus(1).listener(0x000));
}

// A COB-ID that would make a PDO valid on a restricted CAN-ID is refused
// with 0x06090030 and changes nothing: neither the stored COB-ID, nor the
// listener table, nor the transmit frame. The identifiers next to each
// restricted range are taken.
TEST_F(PdoSlaveTest, ValidCobIdOnRestrictedCanIdIsRefused)
{
    const std::pair<uint32_t, bool> Cases[] = {
        {0x000, true},  {0x001, true},  {0x07F, true},  {0x080, false}, {0x100, false}, {0x101, true},
        {0x180, true},  {0x181, false}, {0x580, false}, {0x581, true},  {0x5FF, true},  {0x600, false},
        {0x601, true},  {0x67F, true},  {0x680, false}, {0x6DF, false}, {0x6E0, true},  {0x6FF, true},
        {0x700, false}, {0x701, true},  {0x77F, true},  {0x780, true},  {0x7FF, true},
        {0x805, true}, // bits 11-14 pass the reserved mask: the frame would carry 0x005
    };
    for (const bool Receive : {true, false}) {
        const uint16_t Comm = Receive ? 0x1400 : 0x1800;
        uint32_t Own = Receive ? 0x205 : 0x185;
        ASSERT_EQ(0, write(Comm, 1, 0x80000000 | Own));
        Node->process();
        for (const auto& c : Cases) {
            SCOPED_TRACE(testing::Message() << (Receive ? "receive " : "transmit ") << std::hex << c.first);
            const uint32_t Id = c.first & 0x7FF;
            CCANListener* const Holder = Net.bus(1).listener(Id);
            const TErrCode Result = write(Comm, 1, c.first);
            Node->process();
            if (c.second) {
                EXPECT_EQ(aborted(0x06090030), Result);
                EXPECT_EQ(0x80000000 | Own, read(Comm, 1));
                EXPECT_EQ(Holder, Net.bus(1).listener(Id));
                EXPECT_EQ(nullptr, Net.bus(1).listener(Own & 0x7FF)) << "not valid, the PDO holds no identifier";
                if (!Receive) {
                    EXPECT_FALSE(Node->TxPDO(0)->isValid());
                    EXPECT_EQ(0x185u, Node->TxPDO(0)->frame().getID());
                }
                continue;
            }
            ASSERT_EQ(0, Result);
            if (Receive) {
                EXPECT_EQ(Node->RxPDO(0), Net.bus(1).listener(Id));
            } else {
                EXPECT_EQ(Id, Node->TxPDO(0)->frame().getID());
            }
            // Not valid again, where the next case starts from.
            ASSERT_EQ(0, write(Comm, 1, 0x80000000 | c.first));
            Own = c.first;
            if (!Receive) {
                ASSERT_EQ(0, write(Comm, 1, 0x80000185));
                Own = 0x185;
            }
            Node->process();
        }
    }
    EXPECT_EQ(Node->NMTSlave(), Net.bus(1).listener(0x000));
    EXPECT_EQ(static_cast<CCANListener*>(Node.get()), Net.bus(1).listener(0x605));
}

// The node's own configuration keeps the same rule: setCOBID and setValid
// refuse a restricted CAN-ID, a COB-ID restored into the dictionary that
// would be valid on one leaves its PDO not valid at init, and so does a
// default that falls on one (node id 0).
TEST_F(PdoSlaveTest, LocalConfigurationNeverMakesAPdoValidOnARestrictedCanId)
{
    CSlaveRxPDO* Rx = Node->RxPDO(0);
    CSlaveTxPDO* Tx = Node->TxPDO(0);
    EXPECT_EQ(-22, Rx->setCOBID(0x000));
    EXPECT_EQ(-22, Tx->setCOBID(0x605));
    EXPECT_EQ(0x205u, Rx->COBID().getValue());
    EXPECT_EQ(0x185u, Tx->COBID().getValue());
    EXPECT_EQ(0x185u, Tx->frame().getID());
    EXPECT_EQ(Rx, Net.bus(1).listener(0x205));

    ASSERT_EQ(0, Rx->setCOBID(0x80000000));
    EXPECT_EQ(nullptr, Net.bus(1).listener(0x205));
    EXPECT_EQ(Node->NMTSlave(), Net.bus(1).listener(0x000));
    EXPECT_EQ(-22, Rx->setValid(true));
    EXPECT_FALSE(Rx->isValid());
    ASSERT_EQ(0, Tx->setCOBID(0x80000701));
    EXPECT_EQ(-22, Tx->setValid(true));
    EXPECT_FALSE(Tx->isValid());
    // An extended identifier has no place among the 11-bit ones.
    ASSERT_EQ(0, Node->RxPDO(1)->setCOBID(0x20000000));
    EXPECT_EQ(Node->NMTSlave(), Net.bus(1).listener(0x000));
    EXPECT_EQ(nullptr, Net.bus(1).listener(0x305));

    // As a restore of stored parameters writes them.
    const uint32_t Restored[2] = {0x00000605, 0x00000000};
    {
        CObjDicAccessGuard Guard(Node->objectDictionary());
        Node->findObjDicEntry(0x1400, 1)->restoreData(&Restored[0]);
        Node->findObjDicEntry(0x1800, 1)->restoreData(&Restored[1]);
    }
    (void)Rx->init();
    (void)Tx->init();
    EXPECT_EQ(0x80000605u, Rx->COBID().getValue());
    EXPECT_EQ(0x80000000u, Tx->COBID().getValue());
    EXPECT_EQ(static_cast<CCANListener*>(Node.get()), Net.bus(1).listener(0x605));
    EXPECT_EQ(Node->NMTSlave(), Net.bus(1).listener(0x000));

    CSlaveDevice Zero(0);
    EXPECT_EQ(0x80000180u, Zero.TxPDO(0)->COBID().getValue());
    EXPECT_EQ(0x280u, Zero.TxPDO(1)->COBID().getValue());
    EXPECT_EQ(0x200u, Zero.RxPDO(0)->COBID().getValue());
}

// The master reads the COB-IDs of the node's PDOs as they are. A transmit
// PDO that is not valid takes no slot in the master's listener table,
// whatever its identifier bits: the node's SDO channel, NMT and the other
// PDOs keep theirs and the node still answers SDO. The PDO takes its slot
// once it is valid: through the master's own write of its COB-ID or a new
// read of it, and leaves it again the same ways. One on an identifier that
// NMT, SDO or error control use never takes it, and a PDO that the master
// sends goes nowhere while it is not valid.
TEST_F(PdoSlaveTest, RemotePdoReportedNotValidTakesNoSlotAndTheSdoClientKeepsAnswering)
{
    CCANopenBus& Master = Net.bus(0);
    CCANListener* const SdoClient = &Dev;
    ASSERT_EQ(SdoClient, Master.listener(0x585));
    const std::pair<uint16_t, uint32_t> Reported[] = {
        {0x1800, 0x80000585}, {0x1801, 0x80000000}, {0x1802, 0x80000000}, {0x1400, 0x80000000}};
    for (const auto& r : Reported) {
        ASSERT_EQ(0, write(r.first, 1, 0x80000000 | (read(r.first, 1) & 0x7FF)));
        ASSERT_EQ(0, write(r.first, 1, r.second));
    }
    for (uint8_t n = 0; n < 3; ++n)
        ASSERT_EQ(0, Ld.readTxPdoCommParam(n));
    ASSERT_EQ(0, Ld.readRxPdoCommParam(0));
    CPdoList& Tx = *Ld.pdoList(CLogicalDevice::REMOTE_TX_PDO);
    ASSERT_EQ(3u, Tx.size());
    const auto pdo = [&](uint8_t n) { return dynamic_cast<CRemoteTxPDO*>(Tx[n]); };

    EXPECT_EQ(SdoClient, Master.listener(0x585));
    EXPECT_EQ(nullptr, Master.listener(0x000));
    for (uint8_t n = 0; n < 3; ++n)
        EXPECT_FALSE(pdo(n)->isRegisteredOnBus()) << static_cast<int>(n);
    EXPECT_EQ(0x80000000u, read(0x1802, 1)) << "the node answers SDO";

    // The master makes the second PDO valid on its own identifier.
    pdo(1)->COBID().setCanId(0x285, false);
    ASSERT_EQ(0, pdo(1)->writePdoValid(true));
    EXPECT_EQ(0x285u, read(0x1801, 1));
    EXPECT_EQ(pdo(1), Master.listener(0x285));
    // A new read finds the third one valid.
    ASSERT_EQ(0, write(0x1802, 1, 0x385));
    ASSERT_EQ(0, Ld.readTxPdoCommParam(2));
    EXPECT_EQ(3u, Tx.size()) << "the read renews the PDO it has";
    EXPECT_EQ(pdo(2), Master.listener(0x385));
    // The node refuses a valid COB-ID on its SDO response identifier; the
    // master's copy of it takes no slot either.
    EXPECT_NE(0, pdo(0)->writePdoValid(true));
    EXPECT_EQ(SdoClient, Master.listener(0x585));
    EXPECT_FALSE(pdo(0)->isRegisteredOnBus());

    // Not valid again, the slots are free.
    ASSERT_EQ(0, pdo(1)->writePdoValid(false));
    EXPECT_EQ(nullptr, Master.listener(0x285));
    ASSERT_EQ(0, write(0x1802, 1, 0x80000385));
    ASSERT_EQ(0, Ld.readTxPdoCommParam(2));
    EXPECT_EQ(nullptr, Master.listener(0x385));
    EXPECT_EQ(SdoClient, Master.listener(0x585));

    // A PDO laid out by the application on a number beyond the predefined
    // set would default to the node's SDO response identifier.
    CRemoteTxPDO* Fifth = Ld.createRemoteTxPDO(4);
    ASSERT_NE(nullptr, Fifth);
    EXPECT_EQ(0x585u, Fifth->getCanId());
    EXPECT_FALSE(Fifth->isRegisteredOnBus());
    EXPECT_EQ(SdoClient, Master.listener(0x585));
    EXPECT_EQ(0x80000385u, read(0x1802, 1)) << "the node still answers SDO";

    // The receive PDO reported 0x80000000 sends nothing on the NMT identifier.
    const auto nmtFrames = [&] {
        pdoFrames();
        size_t n = 0;
        for (const CCANMsg& m : Wire.rx())
            n += m.getID() == 0 ? 1 : 0;
        return n;
    };
    const size_t NmtBefore = nmtFrames();
    auto* Rx = dynamic_cast<CRemoteRxPDO*>((*Ld.pdoList(CLogicalDevice::REMOTE_RX_PDO))[0]);
    ASSERT_NE(nullptr, Rx);
    EXPECT_EQ(-22, Rx->transmit());
    EXPECT_EQ(NmtBefore, nmtFrames());

    // Off the bus with the device: a slot another listener holds stays.
    Ld.removeListenersFromBus();
    EXPECT_EQ(SdoClient, Master.listener(0x585));
    EXPECT_EQ(0x80000385u, read(0x1802, 1));
}

// A transmission that the inhibit time deferred, and the inhibit time's end,
// belong to the PDO as it was: disabling it drops both, and so does a reset
// of the node or of its communication. Nothing asked for before goes out
// once the PDO is valid again, and a frame asked for then is not held back
// by an inhibit time that began before.
TEST_F(PdoSlaveTest, DisablingAPdoDropsItsDeferredSend)
{
    CSlaveTxPDO* Tx = Node->TxPDO(0);
    ASSERT_EQ(0, Tx->mapProcessData(CObjDicIndex(0x6041, 0)));
    ASSERT_EQ(0, Tx->init());
    Tx->setInhibitTime_100us(1000); // 100 ms
    const auto start = [&] {
        Node->NMTSlave()->processNmtRequest(NmtRequest::START);
        Node->process();
        ASSERT_EQ(NMT_OPERATIONAL, Node->getNmtState());
    };
    const auto reset = [&](uint8_t Command) {
        Node->NMTSlave()->processNmtRequest(static_cast<NmtRequest::eNmtCmdId>(Command));
        ASSERT_TRUE(waitUntil([&] {
            Node->process();
            return Node->getNmtState() == NMT_PREOPERATIONAL;
        }));
    };
    const std::pair<const char*, std::function<void(bool)>> Disablers[] = {
        {"setValid", [&](bool Valid) { ASSERT_EQ(0, Tx->setValid(Valid)); }},
        {"setCOBID", [&](bool Valid) { ASSERT_EQ(0, Tx->setCOBID(Valid ? 0x185 : 0x80000185)); }},
    };
    start();
    ASSERT_EQ(1u, pdoFrames().size()) << "forced on entering Operational";
    for (const auto& d : Disablers) {
        SCOPED_TRACE(d.first);
        Clock.advance(200);
        ASSERT_EQ(0, Tx->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE));
        ASSERT_EQ(1u, pdoFrames().size()) << "sent; the inhibit time begins";

        // Asked for within the inhibit time, then disabled.
        ASSERT_EQ(0, Tx->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE));
        Node->process();
        EXPECT_TRUE(pdoFrames().empty()) << "deferred";
        d.second(false);
        Clock.advance(200);
        Node->process();
        EXPECT_TRUE(pdoFrames().empty());
        d.second(true);
        Node->process();
        Node->process();
        EXPECT_TRUE(pdoFrames().empty()) << "the deferred transmission went with the disabling";

        // Sent, disabled and valid again at once: no inhibit time from
        // before holds the next frame back.
        ASSERT_EQ(0, Tx->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE));
        ASSERT_EQ(1u, pdoFrames().size());
        d.second(false);
        d.second(true);
        ASSERT_EQ(0, Tx->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE));
        EXPECT_EQ(1u, pdoFrames().size()) << "sent at once";
    }
    for (const uint8_t Command : {NmtRequest::RESET_NODE, NmtRequest::RESET_COMM}) {
        SCOPED_TRACE(static_cast<int>(Command));
        Clock.advance(200);
        ASSERT_EQ(0, Tx->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE));
        ASSERT_EQ(1u, pdoFrames().size());
        ASSERT_EQ(0, Tx->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE));
        EXPECT_TRUE(pdoFrames().empty()) << "deferred";
        reset(Command);
        start();
        EXPECT_EQ(1u, pdoFrames().size()) << "the entry into Operational sends at once";
        Clock.advance(200);
        Node->process();
        Node->process();
        EXPECT_TRUE(pdoFrames().empty()) << "nothing from before the reset";
    }
}

TEST_F(PdoSlaveTest, OperationalEntrySendsValidMappedPdosOnce)
{
    ASSERT_EQ(0, Node->TxPDO(0)->mapProcessData(CObjDicIndex(0x6041, 0)));
    ASSERT_EQ(0, Node->TxPDO(1)->mapProcessData(CObjDicIndex(0x6064, 0)));
    ASSERT_EQ(0, Node->TxPDO(0)->init());
    ASSERT_EQ(0, Node->TxPDO(1)->init());
    Node->TxPDO(1)->setValid(false);
    nmt(NmtRequest::START);
    auto Frames = pdoFrames();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ(0x185u, Frames[0].getID());
    EXPECT_EQ(2, Frames[0].getDataLen());

    // An object appended while operational stays out until the next init.
    ASSERT_EQ(0, Node->TxPDO(0)->mapProcessData(CObjDicIndex(0x6064, 0)));
    EXPECT_EQ(2, Node->TxPDO(0)->mappedObjCnt());
    Node->setStatusWord(7);
    Node->setActualPosition(0x01020304);
    Node->process();
    Frames = pdoFrames();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ((std::vector<uint8_t>{7, 0}), dataOf(Frames[0]));
    ASSERT_EQ(0, Node->TxPDO(0)->init());
    Node->TxPDO(0)->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE);
    Frames = pdoFrames();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ((std::vector<uint8_t>{7, 0, 4, 3, 2, 1}), dataOf(Frames[0]));
}

// Stamps the frames a bus hands to its controller on the monotonic clock.
// The bus's transmit hook runs inside the write, on the writing thread: a
// frame's stamp lies between the start and the end of its write.
class TxStamps {
public:
    void onTx(const CCANMsg& Msg)
    {
        const auto Now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Stamps.emplace_back(Msg.getID(), Now);
    }
    std::vector<std::chrono::steady_clock::time_point> of(uint32_t Id)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        std::vector<std::chrono::steady_clock::time_point> Out;
        for (const auto& s : m_Stamps)
            if (s.first == Id)
                Out.push_back(s.second);
        return Out;
    }
    size_t count(uint32_t Id) { return of(Id).size(); }

private:
    std::mutex m_Mutex;
    std::vector<std::pair<uint32_t, std::chrono::steady_clock::time_point>> m_Stamps;
};

// Node 5, operational, on a simulated bus with the real clock; its first
// transmit PDO maps the status word.
class PdoInhibitTimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net.bus(0).setCANTxCallback(tCANMsgCallback(&Stamps, &TxStamps::onTx));
        Node.reset(new PdoTestNode(5));
        Net.bus(0).addListener(*Node);
        Node->process();
        Node->process();
        Node->process();
        ASSERT_EQ(NMT_PREOPERATIONAL, Node->getNmtState());
        Tx = Node->TxPDO(0);
        ASSERT_EQ(0, Tx->mapProcessData(CObjDicIndex(0x6041, 0)));
        ASSERT_EQ(0, Tx->init());
        Node->NMTSlave()->processNmtRequest(NmtRequest::START);
        Node->process();
        ASSERT_EQ(NMT_OPERATIONAL, Node->getNmtState());
        ASSERT_EQ(1u, Stamps.count(0x185)) << "forced on entering Operational";
    }
    void TearDown() override
    {
        Node.reset();
        Net.bus(0).setCANTxCallback(tCANMsgCallback());
    }
    // Runs the cyclic check as fast as it goes until the PDO has sent Count
    // frames in all; false only after a generous time-out (a lost frame).
    bool sentUntil(size_t Count)
    {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Stamps.count(0x185) < Count) {
            if (std::chrono::steady_clock::now() > Deadline)
                return false;
            (void)Tx->process();
            std::this_thread::yield();
        }
        return true;
    }

    CManualAlarmTimerManager Timers;
    DefaultTimerManager DefaultTimers{Timers};
    TxStamps Stamps;
    SimNetwork Net{1};
    std::unique_ptr<PdoTestNode> Node;
    CSlaveTxPDO* Tx = nullptr;
};

// On the real clock no two frames of one PDO are closer than its inhibit
// time (1 and 1.5 ms here, below and between whole milliseconds). Each
// round starts at another point of the millisecond; changes follow each
// other as fast as the PDO allows, and of two forced transmissions back to
// back the second is sent once the inhibit time has passed.
TEST_F(PdoInhibitTimeTest, FramesOfOnePdoAreNeverCloserThanTheInhibitTime)
{
    uint16_t Status = 0;
    for (const uint16_t Inhibit : {10, 15}) {
        SCOPED_TRACE(Inhibit);
        Tx->setInhibitTime_100us(Inhibit);
        const size_t First = Stamps.count(0x185);
        for (int Round = 0; Round < 20; ++Round) {
            const auto Pause = std::chrono::microseconds(2000 + (370 * Round) % 1000);
            std::this_thread::sleep_for(Pause);
            const size_t Before = Stamps.count(0x185);
            for (size_t i = 1; i <= 3; ++i) {
                Node->setStatusWord(++Status);
                ASSERT_TRUE(sentUntil(Before + i)) << "change " << i;
            }
            std::this_thread::sleep_for(Pause);
            ASSERT_EQ(0, Tx->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE));
            ASSERT_EQ(0, Tx->sendEventDrivenPDO(CSlaveTxPDO::SEND_FORCE));
            ASSERT_TRUE(sentUntil(Before + 5)) << "the forced frame asked for too early is sent later";
        }
        const auto Stamped = Stamps.of(0x185);
        const auto Least = std::chrono::microseconds(100 * Inhibit);
        for (size_t i = First + 1; i < Stamped.size(); ++i) {
            const auto Gap = std::chrono::duration_cast<std::chrono::microseconds>(Stamped[i] - Stamped[i - 1]);
            EXPECT_GE(Gap, Least) << "frame " << i << " only " << Gap.count() << " us after the one before";
        }
    }
}

} // namespace
