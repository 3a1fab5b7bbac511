/*
 * Tests node-id bit sets, the scan result list and the bus's network, fast, object-dictionary and
 * boot-up scans against slave nodes on a simulated network. In the shared fixture, bus 0 carries
 * the scanning side, a remote-device client for node 3 and a recorder of the frames bus 0 sends.
 * Buses 1 to 3 each carry a slave that processes in its own thread. Besides results, the tests
 * check which SDO request ids went out, that a scan's temporary listeners are removed and
 * displaced ones put back, and that a client keeps working while scans run from another thread.
 * The last test drives a bus on a scripted controller to check the receive filters set for boot-up
 * detection.
 */
#include "SdoTestUtil.h"

#include <ScriptedCanController.h>
#include <SimNetwork.h>

#include <opalio/device/IdentityObject.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/master/NetworkScanList.h>
#include <opalio/master/NodeIdList.h>
#include <opalio/master/ObjDicScanList.h>
#include <opalio/slave/SlaveDevice.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Walks through the list's own cursor: getFirstId restarts it and getNextId advances it until a
// negative id marks the end, so two walks of one list cannot interleave.
std::vector<int> walk(INodeIdList& List)
{
    std::vector<int> Ids;
    for (int16_t Id = List.getFirstId(); Id >= 0; Id = List.getNextId())
        Ids.push_back(Id);
    return Ids;
}

TEST(NodeIdListTest, SetOperationsAndWalk)
{
    CNodeIdListBitfield List;
    // An empty list answers -1 to every lookup.
    EXPECT_EQ(-1, List.getFirstId());
    EXPECT_EQ(-1, List.getLowestNodeId());
    EXPECT_EQ(-1, List.getHighestNodeId());
    EXPECT_EQ(-1, List.getLowestNodeIdInRange(0, 255));
    EXPECT_TRUE(List.isEmpty());

    // 64 comes twice and 128 and 255 lie above 127; a size of 3 shows that duplicates collapse and
    // that ids over 127 are not stored.
    for (uint8_t Id : {127, 3, 64, 64, 128, 255})
        List.addId(Id);
    EXPECT_EQ(3, List.size());
    EXPECT_EQ((std::vector<int>{3, 64, 127}), walk(List));
    // Once a walk has ended, further getNextId calls keep returning -1.
    EXPECT_EQ(-1, List.getNextId());
    // Removing an absent id (5) or one never stored (128) leaves the size unchanged.
    List.removeId(5);
    List.removeId(128);
    EXPECT_EQ(3, List.size());
    EXPECT_FALSE(List.containsId(128));
    EXPECT_TRUE(List.containsId(64));

    // Each case checks one inclusive range against the ids 3, 64 and 127. For example, 4-126 holds
    // only 64, and a reversed range such as 10-5 holds nothing and gives -1.
    const struct {
        uint8_t Low, High;
        int Lowest, Highest, Count;
    } Cases[] = {{0, 127, 3, 127, 3}, {10, 5, -1, -1, 0}, {4, 126, 64, 64, 1},
                 {0, 255, 3, 127, 3}, {65, 126, -1, -1, 0}, {127, 255, 127, 127, 1}};
    for (const auto& C : Cases) {
        EXPECT_EQ(C.Lowest, List.getLowestNodeIdInRange(C.Low, C.High)) << int(C.Low) << "-" << int(C.High);
        EXPECT_EQ(C.Highest, List.getHighestNodeIdInRange(C.Low, C.High)) << int(C.Low) << "-" << int(C.High);
        EXPECT_EQ(C.Count, List.getNoOfNodesInRange(C.Low, C.High)) << int(C.Low) << "-" << int(C.High);
    }

    CNodeIdListBitfield Copy;
    // Copy is filled with List's ids, so clearing List afterwards still leaves Copy walking 3, 64,
    // 127.
    List.getNodeIdBitfield(Copy);
    List.clear();
    EXPECT_EQ(0, List.size());
    EXPECT_EQ((std::vector<int>{3, 64, 127}), walk(Copy));
    CNodeIdListBitfield Single;
    Single.addId(100);
    EXPECT_EQ(100, Single.getLowestNodeIdInRange(0, 255));
}

TEST(NetworkScanListTest, InsertionOrderAndRemoval)
{
    CNetworkScanList List;
    // addDevice takes the device type first and the node id second, as find(12) returning type
    // 0x193 shows.
    EXPECT_TRUE(List.addDevice(0x191, 4));
    EXPECT_TRUE(List.addDevice(0x192, 9));
    EXPECT_TRUE(List.addDevice(0x193, 12));
    // Removing node 9 closes the gap: a second removal finds nothing, and indices 0 and 1 then
    // hold nodes 4 and 12 in insertion order.
    EXPECT_TRUE(List.removeDevice(9));
    EXPECT_FALSE(List.removeDevice(9));
    ASSERT_EQ(2u, List.count());
    EXPECT_EQ(4, List[0].nodeId());
    EXPECT_EQ(12, List.at(1).nodeId());
    ASSERT_NE(nullptr, List.find(12));
    EXPECT_EQ(0x193u, List.find(12)->deviceType().data());
    EXPECT_EQ(nullptr, List.find(9));
    EXPECT_THROW(List.at(2), std::out_of_range);
    // The node-id list follows removals; the const_cast is there because walk moves the list's
    // cursor.
    EXPECT_EQ((std::vector<int>{4, 12}), walk(const_cast<CNodeIdListBitfield&>(List.getNodeIdList())));
    List.clear();
    EXPECT_EQ(0u, List.getNoOfDevices());
    EXPECT_TRUE(List.getNodeIdList().isEmpty());
}

class ScannedNodes : public INetworkScanEventHandler {
public:
    // Records every callback in call order, with the node id and whether the node answered.
    void handleNodeScanned(uint8_t NodeId, bool bFound) override { Calls.push_back({NodeId, bFound}); }
    std::vector<std::pair<int, bool>> Calls;
};

// A slave node reporting a CiA 402 device type.
class DriveNode : public CSlaveDevice {
public:
    // Sets the device type the scans read back; its low 16 bits, 0x0192, are 402, the profile
    // number RangeAndFastScans expects.
    explicit DriveNode(uint8_t NodeId) : CSlaveDevice(NodeId) { d_ptr->CommonObjDic.DeviceType = 0x00020192; }
    // Neither a frame nor a processing cycle reaches the node once its own
    // part starts to go.
    ~DriveNode() override
    {
        // Leaving the bus first stops new frames; the join then waits out the last processing
        // cycle before the base part is destroyed.
        leaveBus();
        deviceThread()->join();
    }
};

// Reads by index, so the result keeps the list's insertion order.
std::vector<int> idsOf(const CNetworkScanList& List)
{
    std::vector<int> Ids;
    for (uint32_t i = 0; i < List.count(); ++i)
        Ids.push_back(List.at(static_cast<uint8_t>(i)).nodeId());
    return Ids;
}

// Bus 0: the scanning side with remote device 3; buses 1-3: slave nodes 3,
// 5 (a drive) and 7 running their device threads.
class NetworkScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net.bus(1).addListener(N3);
        Net.bus(2).addListener(N5);
        Net.bus(3).addListener(N7);
        // The cast gives the initializer list one element type, since &N5 is a DriveNode pointer.
        for (CSlaveDevice* N : {&N3, static_cast<CSlaveDevice*>(&N5), &N7})
            N->startProcessing(PROCESS_IN_DEVICE_THREAD);
        // Dev3 listens for node 3's SDO answers on the scanning bus, so scans that probe node 3
        // must hand that id back.
        Net.bus(0).addListener(Dev3);
        Net.bus(0).setCANTxCallback(tCANMsgCallback(&Rec, &HookRecorder::onTx));
    }
    // Rec is destroyed before Net, so the bus must drop its callback first or it would keep
    // calling into a destroyed recorder.
    void TearDown() override { Net.bus(0).setCANTxCallback(tCANMsgCallback()); }
    // Keeps the sent ids from 0x600 to 0x6FF, the SDO request ids (0x600 plus the node id), in
    // send order with repeats.
    std::vector<uint32_t> sdoRequests()
    {
        std::vector<uint32_t> Ids;
        for (const CCANMsg& M : Rec.tx())
            if (M.getID() >= 0x600 && M.getID() < 0x700)
                Ids.push_back(M.getID());
        return Ids;
    }

    // Declared first so that the network outlives the nodes and the client, which are destroyed
    // before it.
    SimNetwork Net{4};
    HookRecorder Rec;
    CSlaveDevice N3{3};
    DriveNode N5{5};
    CSlaveDevice N7{7};
    CRemoteDevice Dev3{3};
};

TEST_F(NetworkScanTest, RangeAndFastScans)
{
    CNetworkScanList List;
    ScannedNodes Handler;
    // Answered probes get generous time-outs: a loaded machine can hold a
    // round trip for a while.
    EXPECT_EQ(0, Net.bus(0).scanNetwork(List, &Handler, 5, 5, 10000));
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{5, true}}), Handler.Calls);
    EXPECT_EQ((std::vector<uint32_t>{0x605}), sdoRequests());
    ASSERT_EQ(1u, List.count());
    EXPECT_EQ(402, List.at(0).deviceType().deviceProfileNo());
    // A reversed range probes nothing and still returns 0.
    EXPECT_EQ(0, Net.bus(0).scanNetwork(List, &Handler, 6, 5, 2000));
    EXPECT_EQ(1u, Handler.Calls.size());

    CNetworkScanList Fast;
    const auto Start = std::chrono::steady_clock::now();
    // The probes run side by side: one after the other they would take
    // four minutes.
    EXPECT_EQ(0, Net.bus(0).scanNetworkFast(Fast, nullptr, 1, 128, 2000));
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
    std::vector<int> Ids = idsOf(Fast);
    // Parallel answers arrive in any order, so the ids are sorted before comparing.
    std::sort(Ids.begin(), Ids.end());
    EXPECT_EQ((std::vector<int>{3, 5, 7}), Ids);
    ASSERT_NE(nullptr, Fast.find(3));
    EXPECT_EQ(0x12Du, Fast.find(3)->deviceType().data());

    CNetworkScanList None;
    // The fast scan's upper bound is exclusive: 5 to 5 probes nothing, while 5 to 6 finds node 5.
    EXPECT_EQ(0, Net.bus(0).scanNetworkFast(None, nullptr, 5, 5, 50));
    EXPECT_EQ(0u, None.count());
    EXPECT_EQ(0, Net.bus(0).scanNetworkFast(None, nullptr, 5, 6, 2000));
    EXPECT_EQ((std::vector<int>{5}), idsOf(None));

    // The scans took over 0x583, node 3's SDO answer id, from Dev3. They must give it back and
    // leave nothing on node 5's 0x585.
    EXPECT_EQ(&Dev3, Net.bus(0).listener(0x583)) << "the displaced listener is back";
    EXPECT_EQ(&Net.bus(0), Dev3.getBus());
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x585));
}

TEST_F(NetworkScanTest, ObjectDictionaryScan)
{
    CNodeIdListBitfield Ids;
    Ids.addId(3);
    Ids.addId(7);
    CRemoteObjDicEntryList Entries;
    Entries.add(new CRemoteObjDicEntry(4, 0x1018, 1));
    Entries.add(new CRemoteObjDicEntry(4, 0x1018, 2));
    CRemoteObjDicScanList Scan(&Entries, &Ids);
    // Node 5 is not in the scan's id list, so the entry is refused.
    EXPECT_FALSE(Scan.addEntryToScan(5, Entries.getItem(0)));
    // Generous: a loaded machine can hold a round trip past the default.
    EXPECT_EQ(0, Scan.scan(&Net.bus(0), 2000));
    for (uint8_t Node : {3, 7}) {
        CRemoteObjDicEntryList* Read = Scan.getScannedEntriesFromNode(Node);
        ASSERT_NE(nullptr, Read);
        ASSERT_NE(nullptr, Read->find(0x1018, 2));
        EXPECT_NE(0u, Read->find(0x1018, 2)->getDataSize());
    }
    EXPECT_EQ(nullptr, Scan.getScannedEntriesFromNode(5));
    // Values land in the scan's own copies; the entry passed in keeps 0.
    EXPECT_EQ(0u, Entries.find(0x1018, 1)->toUint32()) << "the given entries are copied";

    CRemoteObjDicEntry Missing(4, 0x1018, 9);
    // Reading subindex 9 from node 3 fails, and the whole scan returns -1036. The listeners are
    // still restored or removed.
    EXPECT_TRUE(Scan.addEntryToScan(3, &Missing));
    EXPECT_EQ(-1036, Scan.scan(&Net.bus(0), 2000));
    EXPECT_EQ(&Dev3, Net.bus(0).listener(0x583));
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x587));

    // A silent node is waited for as long as the scan was told.
    CNodeIdListBitfield Silent;
    Silent.addId(9);
    CRemoteObjDicScanList SilentScan(&Entries, &Silent);
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(-1027, SilentScan.scan(&Net.bus(0), 400));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(400));
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x589));
}

// Scans probe node ids 1 to 127 only, whatever range or list they are given.
TEST_F(NetworkScanTest, ScansProbeNodeIdsOneTo127Only)
{
    ScannedNodes Handler;
    CNetworkScanList List;
    // Node 0 and ids over 127 are skipped, so the two inclusive ranges probe only nodes 1 and 127,
    // and both are reported as not found.
    EXPECT_EQ(0, Net.bus(0).scanNetwork(List, &Handler, 0, 1, 50));
    EXPECT_EQ(0, Net.bus(0).scanNetwork(List, &Handler, 127, 255, 50));
    EXPECT_EQ((std::vector<std::pair<int, bool>>{{1, false}, {127, false}}), Handler.Calls);
    // With the exclusive bound, 0 to 2 probes node 1 only.
    EXPECT_EQ(0, Net.bus(0).scanNetworkFast(List, nullptr, 0, 2, 50));
    CNodeIdListBitfield Ids;
    Ids.addId(0);
    Ids.addId(1);
    EXPECT_EQ(0, Net.bus(0).scanNetwork(List, nullptr, &Ids, 50));
    // A probe that times out sends its request, then an abort.
    std::vector<uint32_t> Probed = sdoRequests();
    // unique merges each request with its abort and merges the back-to-back probes of node 1. The
    // last 0x601 covers both the fast scan and the list scan, giving 1, 127, 1.
    Probed.erase(std::unique(Probed.begin(), Probed.end()), Probed.end());
    EXPECT_EQ((std::vector<uint32_t>{0x601, 0x67F, 0x601}), Probed);
    EXPECT_EQ(0u, List.count());
}

// The node's own client (remote device 3) stays on the bus and works while
// another thread reads the node's identity and scans it in every way.
TEST_F(NetworkScanTest, NodeStaysUsableDuringIdentityReadsAndScans)
{
    Dev3.setSdoTransferTimeout(2000);
    CIdentityObject Expected;
    ASSERT_EQ(0, Expected.readFromSDOClient(Dev3));
    std::atomic<bool> Done{false};
    std::atomic<int> Reads{0};
    std::atomic<int> Failures{0};
    std::atomic<int> Unbound{0};
    std::thread User([&] {
        while (!Done) {
            uint32_t DeviceType = 0;
            // Each read of 0x1000 must succeed with node 3's type, and Dev3 must stay bound to bus
            // 0 throughout.
            if (Dev3.readObjDicEntry(&DeviceType, 4, 0x1000, 0, true) != 0 || DeviceType != 0x12D)
                ++Failures;
            if (Dev3.getBus() != &Net.bus(0))
                ++Unbound;
            ++Reads;
        }
    });
    // The scans start only after the user thread has completed a read.
    EXPECT_TRUE(waitUntil([&] { return Reads.load() > 0; }));

    CNodeIdListBitfield Ids;
    Ids.addId(3);
    CRemoteObjDicEntryList Entries;
    Entries.add(new CRemoteObjDicEntry(4, 0x1018, 1));
    for (int Round = 0; Round < 20; ++Round) {
        CIdentityObject Identity;
        EXPECT_EQ(0, Identity.readFromNode(3, &Net.bus(0), 2000));
        EXPECT_EQ(Expected.serialNumber(), Identity.serialNumber());
        EXPECT_EQ(Expected.productCode(), Identity.productCode());
        CNetworkScanList List;
        EXPECT_EQ(0, Net.bus(0).scanNetwork(List, nullptr, 3, 3, 2000));
        EXPECT_EQ(0, Net.bus(0).scanNetworkFast(List, nullptr, 3, 4, 2000));
        // Both scans append to the same list without dropping repeats; the fast range 3 to 4
        // covers node 3 only.
        EXPECT_EQ((std::vector<int>{3, 3}), idsOf(List));
        CRemoteObjDicScanList Scan(&Entries, &Ids);
        EXPECT_EQ(0, Scan.scan(&Net.bus(0), 2000));
        EXPECT_EQ(Expected.vendorId(), Scan.getScannedEntriesFromNode(3)->find(0x1018, 1)->toUint32());
    }
    Done = true;
    User.join();
    EXPECT_GT(Reads.load(), 0);
    EXPECT_EQ(0, Failures.load());
    EXPECT_EQ(0, Unbound.load());
    EXPECT_EQ(&Dev3, Net.bus(0).listener(0x583));
}

TEST_F(NetworkScanTest, BootupDetection)
{
    // Listens on 0x705, the id that node 5's boot-up frame uses.
    RecordingListener Node5Listener(0x705);
    Net.bus(0).addListener(Node5Listener);
    CNetworkScanList List;
    EXPECT_EQ(0, Net.bus(0).bootupAndDetectDevices(List, nullptr, nullptr, true, 500, 200));
    CNodeIdListBitfield Detected;
    Net.bus(0).getDetectedNodeIdList(Detected);
    EXPECT_EQ((std::vector<int>{3, 5, 7}), walk(Detected));
    EXPECT_EQ((std::vector<int>{3, 5, 7}), idsOf(List));
    // Detection passes frames on to a listener already on the id, and it leaves that listener
    // registered.
    EXPECT_GE(Node5Listener.count(), 1u) << "the boot-up frame reached the kept listener";
    EXPECT_EQ(&Node5Listener, Net.bus(0).listener(0x705));

    // Without reset: frames during detection are recorded and passed on.
    const size_t Before = Node5Listener.count();
    ASSERT_EQ(0, Net.bus(0).initDeviceDetection(false, false, nullptr));
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x705, {0x05})));
    // 0x77F is node 127's boot-up id, which detection does not take; only the 0x705 frame reaches
    // Node5Listener.
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x77F, {0x05})));
    ASSERT_TRUE(waitUntil([&] { return Node5Listener.count() == Before + 1; }));
    // The pause lets the 0x77F frame arrive before detection stops, so its absence from the list
    // is not a matter of timing.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Net.bus(0).removeBootupListener();
    Net.bus(0).getDetectedNodeIdList(Detected);
    // Restarting detection dropped nodes 3 and 7 found earlier.
    EXPECT_EQ((std::vector<int>{5}), walk(Detected));
    EXPECT_EQ(&Node5Listener, Net.bus(0).listener(0x705));
    Net.bus(0).removeListener(Node5Listener);
}

TEST(BootupListenerTest, FiltersAndListenersChangedDuringDetection)
{
    CCANopenBus Bus;
    ScriptedCanController Controller;
    Bus.setController(&Controller);
    Bus.enableCANRxFilterSupport(true);
    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
    RecordingListener Kept(0x705);
    auto* Destroyed = new RecordingListener(0x706);
    RecordingListener Removed(0x708);
    Bus.addListener(Kept);
    Bus.addListener(*Destroyed);
    Bus.addListener(Removed);
    (void)Controller.filterCalls();

    // Even with two set-up calls there are exactly 126 adds, ids 0x701 to 0x77E. So the second
    // call adds nothing, and node 127 is left out.
    Bus.setupBootupListener();
    Bus.setupBootupListener();
    const auto Calls = Controller.filterCalls();
    EXPECT_NE(Calls.end(), std::find(Calls.begin(), Calls.end(), "add 701"));
    EXPECT_NE(Calls.end(), std::find(Calls.begin(), Calls.end(), "add 77e"));
    EXPECT_EQ(Calls.end(), std::find(Calls.begin(), Calls.end(), "add 77f"));
    EXPECT_EQ(126, std::count_if(Calls.begin(), Calls.end(),
                                 [](const std::string& C) { return C.rfind("add ", 0) == 0; }));

    // While detection runs, one listener is added, one destroyed and one removed;
    // removeBootupListener must reflect all three.
    RecordingListener Added(0x704);
    Bus.addListener(Added);
    delete Destroyed;
    Bus.removeListener(Removed);
    EXPECT_EQ(nullptr, Removed.getBus());

    Bus.removeBootupListener();
    EXPECT_EQ(&Added, Bus.listener(0x704));
    EXPECT_EQ(&Kept, Bus.listener(0x705));
    EXPECT_EQ(nullptr, Bus.listener(0x706));
    EXPECT_EQ(nullptr, Bus.listener(0x708));
    const auto After = Controller.filterCalls();
    ASSERT_FALSE(After.empty());
    // The filters end up set to exactly the two ids that still have listeners.
    EXPECT_EQ("set 704 705", After.back());
    Bus.removeListener(Added);
    Bus.removeListener(Kept);
    Bus.close();
}

} // namespace
