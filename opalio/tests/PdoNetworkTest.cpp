/*
 * Master-side tests on a simulated three-bus network. A CRemoteDevice for node 5 and its logical
 * devices on bus 0 talk SDO and PDO to a plain CSDOServer on bus 1, whose dictionary is
 * PdoRecords, while bus 2 records every frame so a test can decode the SDO transfers a call
 * caused. The tests cover the order of writes when an RX or TX PDO is configured, PDO traffic both
 * ways through the process data image, reading a mapping back, and SDO transfers addressed by node
 * id (with a temporary client, from two threads, and while a client is added or removed). They
 * also cover routing of changes to logical devices by object index and logical devices deleted
 * while frames arrive.
 */
#include "SdoTestUtil.h"

#include <SdoDecoder.h>
#include <SimNetwork.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/pdo/PDOConfig.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/sdo/SDOServer.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

typedef std::vector<std::string> Strings;

// A logical device that records the changes routed to it.
class RecordingLogicalDevice : public CLogicalDevice {
public:
    // On its node's list only while complete.
    RecordingLogicalDevice(CRemoteDevice* pNode, uint8_t Number) : CLogicalDevice(nullptr, Number) { (void)setCANopenNode(pNode); }
    // Takes itself off the node it joined in the constructor; the null check covers a node that
    // was never set.
    ~RecordingLogicalDevice() override
    {
        if (CANopenNode() != nullptr)
            CANopenNode()->removeLogicalDevice(this);
    }
    // Called from bus threads (the thread name recorded here is "CAN Event"), hence the lock
    // around both vectors.
    void handleProcDataChange(uint16_t Index, uint8_t Sub) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Changes.push_back(CObjDicIndex(Index, Sub).data());
        Threads.push_back(currentThreadName());
    }
    // Returns a copy taken under the lock so the test can compare it while a bus thread appends.
    std::vector<uint32_t> changes()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Changes;
    }
    std::mutex Mutex;
    std::vector<uint32_t> Changes;
    Strings Threads;
};

// The node's PDO records and a few profile objects in a plain SDO server.
struct PdoRecords {
    // Registers the node's first RPDO and TPDO in the CANopen layout: communication records 0x1400
    // and 0x1800 (COB-ID at sub 1, type at sub 2, TPDO inhibit time at sub 3 and event timer at
    // sub 5), and mapping records 0x1600 and 0x1A00 (count at sub 0, eight words at subs 1-8). No
    // 0x1401 exists, which the failure test relies on.
    explicit PdoRecords(CSDOServer& S)
    {
        S.addObjDicEntry(0x1400, 1, &RxCobId, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1400, 2, &RxType, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1600, 0, &RxCount, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1800, 1, &TxCobId, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1800, 2, &TxType, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1800, 3, &Inhibit, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1800, 5, &EventTimer, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1A00, 0, &TxCount, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        for (uint8_t i = 0; i < 8; ++i) {
            S.addObjDicEntry(0x1600, static_cast<uint8_t>(i + 1), &RxMap[i], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW,
                             MAP_NO, nullptr);
            S.addObjDicEntry(0x1A00, static_cast<uint8_t>(i + 1), &TxMap[i], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW,
                             MAP_NO, nullptr);
        }
        // Read back by the image and configuration tests: 0x1234 arrives as bytes 34 12.
        S.addObjDicEntry(0x2000, 1, &Value1, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        // The status word of logical device 2, which LogicalDevicesOfANode reaches by asking for
        // 0x6041.
        S.addObjDicEntry(0x7041, 0, &Status2, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    }
    // 0x200 + node 5 with bit 30 set and bit 31 clear; the configuration sets bit 31 (0xC0000205)
    // to switch the PDO off while its mapping changes.
    uint32_t RxCobId = 0x40000205;
    uint8_t RxType = 254;
    uint8_t RxCount = 0;
    uint32_t RxMap[8] = {};
    uint32_t TxCobId = 0x40000185;
    uint8_t TxType = 254;
    uint16_t Inhibit = 0;
    uint16_t EventTimer = 0;
    uint8_t TxCount = 0;
    uint32_t TxMap[8] = {};
    uint16_t Value1 = 0x1234;
    uint16_t Status2 = 0x0640;
};

// Bus 0: the master with remote device 5 and logical device 0; bus 1: node
// 5 as an SDO server; bus 2 records every frame on the wire.
class PdoNetworkTest : public ::testing::Test {
protected:
    // Node 5's SDO server listens on bus 1 and the master's remote device on bus 0; bus 2 hands
    // every frame to the recorder.
    void SetUp() override
    {
        Net.bus(1).addListener(Server);
        Net.bus(0).addListener(Dev);
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        // Generous time-outs: a loaded machine must not turn into failed transfers.
        Dev.setSdoTransferTimeout(2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
    }
    // Rec is declared after Net and is therefore destroyed before it, so the callback must be
    // cleared or bus 2 could call into a destroyed recorder.
    void TearDown() override { Net.bus(2).setCANRxCallback(tCANMsgCallback()); }

    // Every frame written to the wire so far, once the recorder has it.
    std::vector<CCANMsg> wire()
    {
        settled();
        return Rec.rx();
    }
    // Number of frames written to the wire so far, once the recorder has
    // them all.
    size_t settled() { return Rec.syncRx(Net.controller(2)); }
    // Decodes only the frames from index From on into downloads shaped like "1400:01=C0000205"
    // (hex index:sub=value).
    Strings downloadsSince(size_t From)
    {
        settled();
        auto All = Rec.rx();
        return sdoDownloads(std::vector<CCANMsg>(All.begin() + static_cast<long>(From), All.end()));
    }

    // Declaration order matters: Od registers into Server and Ld joins Dev, so both come later and
    // are destroyed first.
    SimNetwork Net{3};
    HookRecorder Rec;
    CSDOServer Server{5};
    PdoRecords Od{Server};
    CRemoteDevice Dev{5};
    RecordingLogicalDevice Ld{&Dev, 0};
};

TEST_F(PdoNetworkTest, RxPdoConfigurationSequence)
{
    auto* Rx = new CRemoteRxPDO(&Ld, 0);
    Ld.m_RemoteRxPDOList->addItem(Rx);
    ASSERT_EQ(0, Rx->mapProcessData(2, 0x6040, 0));
    ASSERT_EQ(0, Rx->mapProcessData(4, 0x607A, 0));

    bool Changed = false;
    ASSERT_EQ(0, Rx->writeCfgToDev(&Dev, Changed));
    EXPECT_TRUE(Changed);
    // Switch the PDO off, write each mapping word (index << 16 | sub << 8 | bit length: 2 bytes
    // give 0x10, 4 bytes give 0x20), set the count to 2, then switch it back on with the original
    // 0x40000205.
    EXPECT_EQ((Strings{"1400:01=C0000205", "1600:01=60400010", "1600:02=607A0020", "1600:00=2",
                       "1400:01=40000205"}),
              downloadsSince(0));
    EXPECT_EQ(2, Od.RxCount);
    EXPECT_EQ(0x40000205u, Od.RxCobId);

    // On the second pass the mapping words already match and are not written again, but the count
    // still goes to 0 and back to 2.
    const size_t Mark = settled();
    Changed = false;
    ASSERT_EQ(0, Rx->writeCfgToDev(&Dev, Changed));
    EXPECT_TRUE(Changed) << "the count goes back from 0";
    EXPECT_EQ((Strings{"1400:01=C0000205", "1600:00=0", "1600:00=2", "1400:01=40000205"}), downloadsSince(Mark));
}

TEST_F(PdoNetworkTest, TxPdoConfigurationSequence)
{
    auto* Tx = new CRemoteTxPDO(&Ld, 0);
    Ld.m_RemoteTxPDOList->addItem(Tx);
    ASSERT_EQ(0, Tx->mapProcessData(2, 0x6041, 0));
    ASSERT_EQ(0, Tx->mapProcessData(4, 0x6064, 0));
    bool Changed = false;
    ASSERT_EQ(0, Tx->writeCfgToDev(&Dev, Changed));
    Strings Got = downloadsSince(0);
    EXPECT_EQ((Strings{"1800:01=C0000185", "1A00:01=60410010", "1A00:02=60640020", "1A00:00=2",
                       "1800:01=40000185"}),
              Got)
        << "an inhibit time never set is not written";

    const size_t Mark = settled();
    Tx->setInhibitTime(100);
    ASSERT_EQ(0, Tx->writeCfgToDev(&Dev, Changed));
    // After setInhibitTime(100), 0x64 goes to 0x1800/3 while the PDO is off and before the count
    // is touched.
    EXPECT_EQ((Strings{"1800:01=C0000185", "1800:03=64", "1A00:00=0", "1A00:00=2", "1800:01=40000185"}),
              downloadsSince(Mark));
    EXPECT_EQ(100, Od.Inhibit);
}

TEST_F(PdoNetworkTest, ConfigurationStopsAtTheFirstFailure)
{
    CRemoteRxPDO Rx(&Ld, 1); // node 5 has no 0x1401
    bool Changed = false;
    // The first download fails, so the call stops with -1036 after one transfer and reports no
    // change.
    EXPECT_EQ(-1036, Rx.writeCfgToDev(&Dev, Changed));
    EXPECT_EQ(1u, decodeSdo(wire()).size());
    EXPECT_FALSE(Changed);
}

TEST_F(PdoNetworkTest, TransmitAndReceiveProcessData)
{
    auto* Rx = new CRemoteRxPDO(&Ld, 0);
    Ld.m_RemoteRxPDOList->addItem(Rx);
    Rx->mapProcessData(2, 0x6040, 0);
    Rx->mapProcessData(4, 0x607A, 0);
    auto* Tx = new CRemoteTxPDO(&Ld, 0);
    Ld.m_RemoteTxPDOList->addItem(Tx);
    Tx->mapProcessData(2, 0x6041, 0);
    Tx->mapProcessData(4, 0x6064, 0);
    // Registering the TPDO makes it the bus 0 listener for the node's 0x185 frames.
    ASSERT_EQ(0, Ld.registerListenerOnBus(Tx));
    EXPECT_EQ(Tx, Net.bus(0).listener(0x185));

    std::vector<uint32_t> Keys;
    std::mutex KeysMutex;
    Dev.setProcDataChangeCallback([&](const CObjDicIndex& Key) {
        std::lock_guard<std::mutex> Guard(KeysMutex);
        Keys.push_back(Key.data());
    });

    CProcessDataImage& Image = *Dev.processDataImage();
    uint16_t Control = 0x000F;
    int32_t Target = 1000;
    CRemoteObjDicEntry C(&Control, 2, 0x6040, 0);
    CRemoteObjDicEntry T(&Target, 4, 0x607A, 0);
    ASSERT_EQ(0, Image.writeProcData(C, CONSIDER_ENDIAN));
    ASSERT_EQ(0, Image.writeProcData(T, CONSIDER_ENDIAN));
    ASSERT_EQ(0, Ld.transmitPDOs());
    auto Frames = wire();
    ASSERT_EQ(1u, Frames.size());
    EXPECT_EQ(0x205u, Frames[0].getID());
    EXPECT_EQ(6, Frames[0].getDataLen());
    // 0x000F then 1000 = 0x3E8, both little-endian: 2 + 4 mapped bytes give a 6-byte frame on
    // 0x205.
    EXPECT_EQ("0F 00 E8 03 00 00 00 00", hex(bytesOf(Frames[0])));

    // The node sends its status word; the actual position stays 0.
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x185, {0x37, 0x02, 0, 0, 0, 0})));
    ASSERT_TRUE(waitUntil([&] { return Ld.changes().size() == 1; }));
    // The extra wait gives a wrongly reported second change time to show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Only the status word changed; the position stays 0, so only 0x6041 is reported.
    EXPECT_EQ((std::vector<uint32_t>{0x60410000}), Ld.changes());
    EXPECT_EQ("CAN Event", Ld.Threads.at(0));
    {
        std::lock_guard<std::mutex> Guard(KeysMutex);
        EXPECT_EQ((std::vector<uint32_t>{0x60410000}), Keys);
    }
    uint16_t Status = 0;
    CRemoteObjDicEntry S(&Status, 2, 0x6041, 0);
    ASSERT_EQ(0, Image.readProcData(S, CONSIDER_ENDIAN, CProcessDataImage::LocalInputProcessData));
    EXPECT_EQ(0x0237, Status);

    // A frame shorter than the mapping is dropped; a longer one is taken.
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x185, {0x40, 0x06, 1, 0})));
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x185, {0x37, 0x02, 5, 0, 0, 0, 0xFF, 0xFF})));
    ASSERT_TRUE(waitUntil([&] { return Ld.changes().size() == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // The 8-byte frame carries the same status 0x0237 and position 05 00 00 00, so only 0x6064 is
    // added.
    EXPECT_EQ((std::vector<uint32_t>{0x60410000, 0x60640000}), Ld.changes());
    ASSERT_EQ(0, Image.readProcData(S, CONSIDER_ENDIAN, CProcessDataImage::LocalInputProcessData));
    EXPECT_EQ(0x0237, Status);
}

TEST_F(PdoNetworkTest, ImageInitialisationFromTheNode)
{
    CProcessDataImage& Image = *Dev.processDataImage();
    Image.addOutputProcessData(2, 0x2000, 1);
    EXPECT_EQ(0, Image.initInputDataFromDev());
    // An image with only output entries reads nothing from the node.
    EXPECT_EQ(0u, settled()) << "no inputs, no SDO";

    CProcessDataEntry* First = Image.addInputProcessData(2, 0x2000, 1);
    CProcessDataEntry* Second = Image.addInputProcessData(2, 0x2000, 2);
    const uint8_t Old[2] = {0x55, 0x66};
    Second->writeReceivedProcessData(Old);
    VxlTest::LogCapture Log({"DiagLogger"});
    // 0x2000/2 is missing on the node: the call fails, 0x2000/1 still gets 0x1234, and Second
    // keeps its earlier 0x55.
    EXPECT_EQ(-1036, Image.initInputDataFromDev());
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Return code  -1036 0x040c - "));
    EXPECT_EQ(0x34, First->data()[0]);
    EXPECT_EQ(0x12, First->data()[1]);
    EXPECT_EQ(0x55, Second->data()[0]);
}

TEST_F(PdoNetworkTest, ReadingTheMappingFromTheNode)
{
    Od.TxCount = 2;
    Od.TxMap[0] = 0x60410010;
    Od.TxMap[1] = 0x60640020;
    CRemoteTxPDO Tx(&Ld, 0, Od.TxCobId);
    ASSERT_EQ(0, Tx.readMappingFromDev());
    EXPECT_EQ(2, Tx.mappedObjCnt());
    EXPECT_EQ(6, Tx.mappingEntryStart());
    EXPECT_TRUE(Tx.isMapped(CObjDicIndex(0x6064, 0)));

    CRemoteTxPDO Empty(&Ld, 0, Od.TxCobId);
    Od.TxCount = 0;
    EXPECT_EQ(0, Empty.readMappingFromDev());
    EXPECT_EQ(0, Empty.mappedObjCnt());

    // A count the PDO cannot hold is refused before any word is read.
    Od.TxCount = 9;
    const size_t Mark = settled();
    VxlTest::LogCapture Log({"DiagLogger"});
    CRemoteTxPDO Big(&Ld, 0, Od.TxCobId);
    EXPECT_EQ(-22, Big.readMappingFromDev());
    EXPECT_EQ(0, Big.mappedObjCnt());
    auto Frames = wire();
    EXPECT_EQ(1u, decodeSdo(std::vector<CCANMsg>(Frames.begin() + static_cast<long>(Mark), Frames.end())).size());
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Return code  -22"));
}

class CountingClient : public CSDOClient {
public:
    using CSDOClient::CSDOClient;
    // Records how often the transfer runs on this client and the timeout in effect during it; the
    // test expects the per-call 1500 here and the client's own 200 afterwards.
    TErrCode readObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian) override
    {
        ++Uses;
        TimeoutSeen = getSdoTransferTimeout();
        return CSDOClient::readObjDicEntry(Entry, ConsiderEndian);
    }
    using CSDOClient::readObjDicEntry;
    int Uses = 0;
    uint32_t TimeoutSeen = 0;
};

TEST(SdoByNodeIdTest, RegisteredClientOrTemporaryOne)
{
    SimNetwork Net(2);
    CSDOServer Server(5);
    uint32_t Value = 0x11223344;
    Server.addObjDicEntry(0x2000, 0, &Value, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    Net.bus(1).addListener(Server);

    uint32_t Read = 0;
    // No client listens on 0x585 (0x580 + 5), so a temporary one carries the transfer and is
    // removed afterwards.
    EXPECT_EQ(0, Net.bus(0).readObjDicEntry(5, 2000u, &Read, 4, 0x2000, 0, true));
    EXPECT_EQ(Value, Read);
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x585)) << "the temporary client is gone";
    const uint32_t New = 0x55667788;
    Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
    EXPECT_EQ(0, Net.bus(0).writeObjDicEntry(5, SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, &New, 4, 0x2000, 0, true));
    EXPECT_EQ(New, Value);

    CountingClient Client(5, 200);
    Net.bus(0).addListener(Client);
    Read = 0;
    EXPECT_EQ(0, Net.bus(0).readObjDicEntry(5, 1500u, &Read, 4, 0x2000, 0, true));
    EXPECT_EQ(New, Read);
    EXPECT_EQ(1, Client.Uses);
    EXPECT_EQ(1500u, Client.TimeoutSeen);
    EXPECT_EQ(200u, Client.getSdoTransferTimeout());
    EXPECT_EQ(&Client, Net.bus(0).listener(0x585));

    // Another kind of listener on the response identifier is not an SDO client.
    Net.bus(0).removeListener(Client);
    RecordingListener Other(0x585);
    Net.bus(0).addListener(Other);
    // A listener on 0x585 that is not an SDO client gives -16 and is left in its slot.
    EXPECT_EQ(-16, Net.bus(0).readObjDicEntry(5, 50u, &Read, 4, 0x2000, 0, true));
    EXPECT_EQ(&Other, Net.bus(0).listener(0x585));
}

// Two threads use node 5 by its id at the same time, neither with a client
// of its own: each transfer gets its own answer and no temporary client
// stays behind.
TEST(SdoByNodeIdTest, TransfersFromTwoThreadsEachGetTheirAnswer)
{
    SimNetwork Net(2);
    CSDOServer Server(5);
    uint32_t Mine = 0x11223344;
    uint32_t Theirs = 0x55667788;
    Server.addObjDicEntry(0x2000, 1, &Mine, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    Server.addObjDicEntry(0x2000, 2, &Theirs, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
    Net.bus(1).addListener(Server);

    const uint32_t TheirValue = Theirs;
    std::atomic<int> TheirFailures{0};
    RepeatingThread Other([&] {
        uint32_t Read = 0;
        if (Net.bus(0).writeObjDicEntry(5, 2000u, &TheirValue, 4, 0x2000, 2, true) != 0
            || Net.bus(0).readObjDicEntry(5, 2000u, &Read, 4, 0x2000, 2, true) != 0 || Read != TheirValue)
            ++TheirFailures;
    });
    // Waiting for one full round makes the other thread's transfers overlap the loop below.
    ASSERT_TRUE(waitUntil([&] { return Other.rounds() > 0; }));
    int MyFailures = 0;
    for (int i = 0; i < 300; ++i) {
        uint32_t Read = 0;
        // The bool adds 1 for each failed or wrong read.
        MyFailures += Net.bus(0).readObjDicEntry(5, 2000u, &Read, 4, 0x2000, 1, true) != 0 || Read != 0x11223344;
    }
    Other.stop();
    EXPECT_EQ(0, MyFailures);
    EXPECT_EQ(0, TheirFailures.load());
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x585));
}

// The application registers a client of node 5 while a transfer by id runs
// on a temporary client: the transfer's end leaves the application's client
// in its slot.
TEST(SdoByNodeIdTest, ClientRegisteredDuringATransferKeepsItsSlot)
{
    SimNetwork Net(2);
    RecordingListener Requests(0x605); // a node that never answers
    Net.bus(1).addListener(Requests);
    std::atomic<TErrCode> Result{1};
    std::thread Reader([&] {
        uint32_t Read = 0;
        Result = Net.bus(0).readObjDicEntry(5, 500u, &Read, 4, 0x2000, 0, true);
    });
    // The request must be on the wire before Own is registered, so the registration falls inside
    // the transfer.
    const bool Requested = waitUntil([&] { return Requests.count() >= 1; });
    CSDOClient Own(5, 200);
    Net.bus(0).addListener(Own);
    Reader.join();
    ASSERT_TRUE(Requested);
    // The node never answers, so the read ends with -1027 after its 500 ms.
    EXPECT_EQ(-1027, Result.load());
    EXPECT_EQ(&Own, Net.bus(0).listener(0x585));
    EXPECT_TRUE(Net.bus(0).isListenerRegistered(&Own));
}

// A client that records when a transfer on it has ended.
class EndRecordingClient : public CSDOClient {
public:
    EndRecordingClient(uint8_t NodeId, std::atomic<bool>* pEnded) : CSDOClient(NodeId, 200), m_pEnded(pEnded) {}
    // Leaving the bus in the destructor is what the test waits on when the client is deleted.
    ~EndRecordingClient() override { leaveBus(); }
    TErrCode readObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian) override
    {
        // The flag is set only after the base read has returned, so a true value means the
        // transfer is over.
        const TErrCode Result = CSDOClient::readObjDicEntry(Entry, ConsiderEndian);
        *m_pEnded = true;
        return Result;
    }
    using CSDOClient::readObjDicEntry;

private:
    std::atomic<bool>* m_pEnded;
};

// A transfer by id runs on the node's registered client when its owner
// deletes the client: the client leaves the bus only after the transfer is
// done with it.
TEST(SdoByNodeIdTest, ClientLeavingTheBusWaitsForTheTransferOnIt)
{
    SimNetwork Net(2);
    RecordingListener Requests(0x605); // a node that never answers
    Net.bus(1).addListener(Requests);
    std::atomic<bool> Ended{false};
    std::unique_ptr<EndRecordingClient> Client(new EndRecordingClient(5, &Ended));
    Net.bus(0).addListener(*Client);
    std::atomic<TErrCode> Result{1};
    std::thread Reader([&] {
        uint32_t Read = 0;
        Result = Net.bus(0).readObjDicEntry(5, 500u, &Read, 4, 0x2000, 0, true);
    });
    const bool Requested = waitUntil([&] { return Requests.count() >= 1; });
    Client.reset();
    // Read immediately after reset: true means deletion waited for the transfer.
    const bool EndedBeforeDeletion = Ended;
    Reader.join();
    ASSERT_TRUE(Requested);
    EXPECT_TRUE(EndedBeforeDeletion);
    EXPECT_EQ(-1027, Result.load());
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x585));
}

TEST_F(PdoNetworkTest, PdoConfigByNodeId)
{
    Net.bus(0).removeListener(Dev); // the configuration uses a temporary client
    CPDOConfig Cfg(&Net.bus(0), IPDO::PDO_TYPE_REMOTE_RX, 0);
    Cfg.setNodeId(5, 9);
    Od.RxCobId = 0x00000205;
    ASSERT_EQ(0, Cfg.restoreDefaultCOBID());
    // The COB-ID is switched off, then set to 0x200 + 9 = 0x209 with bit 31 as it was before, so
    // 0x205 becomes 0x209 and 0x80000205 becomes 0x80000209.
    EXPECT_EQ((Strings{"1400:01=80000205", "1400:01=209"}), downloadsSince(0));
    EXPECT_EQ(0x00000209u, Od.RxCobId);

    size_t Mark = settled();
    Od.RxCobId = 0x80000205;
    ASSERT_EQ(0, Cfg.restoreDefaultCOBID());
    EXPECT_EQ((Strings{"1400:01=80000205", "1400:01=80000209"}), downloadsSince(Mark));

    Mark = settled();
    Od.RxCobId = 0x40000205;
    Od.RxCount = 3;
    Cfg.setNodeId(5, 5);
    ASSERT_EQ(0, Cfg.mapIntoPDO(CObjDicIndex(0x6040, 0), 2, 0));
    // Mapping at position 0 switches the PDO off keeping bit 30, clears the count, writes word 1
    // and restores the earlier count of 3.
    EXPECT_EQ((Strings{"1400:01=C0000205", "1600:00=0", "1600:01=60400010", "1600:00=3", "1400:01=40000205"}),
              downloadsSince(Mark));

    Mark = settled();
    Od.RxCount = 0;
    int8_t Pos = 5;
    // With a count of 0 the position is -1, and the mapping words are not read.
    ASSERT_EQ(0, Cfg.entryMappingPosition(CObjDicIndex(0x6040, 0), Pos));
    EXPECT_EQ(-1, Pos);
    auto Frames = wire();
    EXPECT_EQ(1u, decodeSdo(std::vector<CCANMsg>(Frames.begin() + static_cast<long>(Mark), Frames.end())).size())
        << "only the count is read";

    Od.RxCount = 2;
    Od.RxMap[0] = 0x60400010;
    Od.RxMap[1] = 0x607A0020;
    ASSERT_EQ(0, Cfg.entryMappingPosition(CObjDicIndex(0x607A, 0), Pos));
    // Positions are zero-based: 0x607A is the second word.
    EXPECT_EQ(1, Pos);
    CPdoMappingEntries Entries;
    ASSERT_EQ(0, Cfg.readMapping(Entries));
    EXPECT_EQ(2, Entries.size());
    EXPECT_EQ(0x607A0020u, Entries.mappingEntry(1).data());
}

// No bus threads here: the trace mask is changed while nothing reads it.
TEST(LogicalDeviceRoutingTest, ChangesAreRoutedByLogicalDevice)
{
    CRemoteDevice Dev(5);
    RecordingLogicalDevice Ld(&Dev, 0);
    Dev.handleProcDataChange(0x2000, 0);
    // With a single logical device, every index, even 0x2000, goes to it.
    EXPECT_EQ((std::vector<uint32_t>{0x20000000}), Ld.changes()) << "one logical device gets every change";

    RecordingLogicalDevice Ld1(&Dev, 1);
    const uint32_t OldTrace = g_OpaloTraceLevel;
    g_OpaloTraceLevel |= OPALO_TRACE_OBJDIC;
    VxlTest::LogCapture Log({"DiagLogger"});
    Dev.handleProcDataChange(0x6800, 1);
    Dev.handleProcDataChange(0x2000, 0);
    Dev.handleProcDataChange(0x7000, 0);
    g_OpaloTraceLevel = OldTrace;
    EXPECT_EQ((std::vector<uint32_t>{0x68000001}), Ld1.changes());
    EXPECT_EQ(1u, Ld.changes().size());
    // With two logical devices, 0x6800 goes to device 1, 0x2000 (8192) belongs to none, and 0x7000
    // would be device 2, which is out of range.
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Invalid logical device index from object dict. index 8192"));
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Logical device index 2 out of bounds 2"));
}

TEST_F(PdoNetworkTest, LogicalDevicesOfANode)
{
    // Ld is already on the node, so adding it again gives -22.
    EXPECT_EQ(-22, Dev.addLogicalDevice(&Ld));
    std::vector<std::unique_ptr<CLogicalDevice>> More;
    for (uint8_t i = 1; i < 8; ++i)
        More.emplace_back(new CLogicalDevice(&Dev, i));
    EXPECT_EQ(8, Dev.numberOfLogicalDevices());
    CLogicalDevice Ninth(nullptr, 0);
    // The node holds 8 logical devices at most; a ninth gives -28 and the count is unchanged.
    EXPECT_EQ(-28, Dev.addLogicalDevice(&Ninth));
    EXPECT_EQ(8, Dev.numberOfLogicalDevices());
    More.clear();
    EXPECT_EQ(1, Dev.numberOfLogicalDevices()) << "a destroyed logical device leaves its node";

    CLogicalDevice Ld2(&Dev, 2);
    // Device 2 moves 0x6041 by 0x1000 to 0x7041; 0x9FFF still maps to device 7, while 0xA000 is
    // outside every device.
    EXPECT_EQ(0x7041, Ld2.logicalDeviceObjDictIdx(0x6041));
    EXPECT_EQ(0x6800, Ld2.logicalDeviceObjDictIdx(0x6800));
    EXPECT_EQ(0x6041, Ld2.baseObjdDicIndex(0x7041));
    EXPECT_EQ(7, CLogicalDevice::logicalDeviceIndexFromObjDicIndex(0x9FFF));
    EXPECT_EQ(-22, CLogicalDevice::logicalDeviceIndexFromObjDicIndex(0xA000));
    uint16_t Status = 0;
    ASSERT_EQ(0, Ld2.readObjDicEntry(&Status, 2, 0x6041, 0, CONSIDER_ENDIAN));
    EXPECT_EQ(0x0640, Status);
    auto Access = decodeSdo(wire());
    ASSERT_EQ(1u, Access.size());
    // The read names the base index 0x6041, but the transfer goes to 0x7041, where Status2 holds
    // 0x0640.
    EXPECT_EQ(0x7041, Access[0].Index);
}

TEST_F(PdoNetworkTest, ConfigurationEntryIsWrittenOnlyWhereItDiffers)
{
    uint16_t Same = 0x1234;
    CRemoteObjDicEntry Entry(&Same, 2, 0x2000, 1);
    bool Changed = false;
    ASSERT_EQ(0, Dev.writeCfgEntryToDevice(Entry, Changed, true));
    EXPECT_FALSE(Changed);
    auto Access = decodeSdo(wire());
    ASSERT_EQ(1u, Access.size());
    // The entry already holds 0x1234, so only an upload happens and Changed stays false.
    EXPECT_FALSE(Access[0].Download);

    uint16_t Other = 0x4321;
    CRemoteObjDicEntry Entry2(&Other, 2, 0x2000, 1);
    ASSERT_EQ(0, Dev.writeCfgEntryToDevice(Entry2, Changed, true));
    EXPECT_TRUE(Changed);
    EXPECT_EQ(0x4321, Od.Value1);

    Changed = false;
    CRemoteObjDicEntry Missing(&Other, 2, 0x2999, 0);
    // An entry missing on the node fails with -1036 and leaves Changed false.
    EXPECT_EQ(-1036, Dev.writeCfgEntryToDevice(Missing, Changed, true));
    EXPECT_FALSE(Changed);
}

TEST_F(PdoNetworkTest, LogicalDeviceGoesAwayWhileFramesFlow)
{
    std::atomic<bool> Stop{false};
    // Sends a 0x185 frame about every 100 µs, so frames keep reaching the TPDO listener while
    // devices are deleted.
    std::thread Sender([&] {
        uint8_t n = 0;
        while (!Stop) {
            Net.bus(1).writeMsg(frame(0x185, {n, static_cast<uint8_t>(n + 1), 0, 0, 0, 0}));
            ++n;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    for (int i = 0; i < 50; ++i) {
        auto* Victim = new RecordingLogicalDevice(&Dev, 1);
        auto* Tx = new CRemoteTxPDO(Victim, 0, 0x185);
        Victim->m_RemoteTxPDOList->addItem(Tx);
        Tx->mapProcessData(2, 0x6041, 0);
        Tx->mapProcessData(4, 0x6064, 0);
        Victim->registerListenerOnBus(Tx);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        delete Victim;
        // Deleting the device must also free the 0x185 slot before the next round registers a new
        // TPDO.
        EXPECT_EQ(nullptr, Net.bus(0).listener(0x185));
    }
    Stop = true;
    Sender.join();
    EXPECT_EQ(1, Dev.numberOfLogicalDevices());
}

} // namespace
