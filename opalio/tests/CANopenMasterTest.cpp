#include "SdoTestUtil.h"

#include <SimNetwork.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/guard/HeartbeatConsumer.h>
#include <opalio/guard/NodeStateListener.h>
#include <opalio/master/CANopenMaster.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

int threadsNamed(const std::string& Name)
{
    int Count = 0;
    DIR* Dir = opendir("/proc/self/task");
    if (Dir == nullptr)
        return -1;
    while (dirent* E = readdir(Dir)) {
        if (E->d_name[0] == '.')
            continue;
        std::ifstream Comm(std::string("/proc/self/task/") + E->d_name + "/comm");
        std::string Line;
        std::getline(Comm, Line);
        Count += Line == Name;
    }
    closedir(Dir);
    return Count;
}

class ScannedNodes : public INetworkScanEventHandler {
public:
    void handleNodeScanned(uint8_t NodeId, bool bFound) override
    {
        ++Calls;
        if (bFound)
            Found.push_back(NodeId);
    }
    int Calls = 0;
    std::vector<int> Found;
};

// Bus 0 records the wire; buses 1-3: slave nodes 3, 5 and 7 with their
// device threads; the master has its own bus and controller.
class CANopenMasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net.bus(1).addListener(N3);
        Net.bus(2).addListener(N5);
        Net.bus(3).addListener(N7);
        for (CSlaveDevice* N : {&N3, &N5, &N7})
            N->startProcessing(PROCESS_IN_DEVICE_THREAD);
        Net.bus(0).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        // Generous SDO time-outs: a loaded machine can hold a round trip for a while.
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 2000);
    }
    void TearDown() override { Net.bus(0).setCANRxCallback(tCANMsgCallback()); }
    size_t count(uint32_t Id)
    {
        size_t n = 0;
        for (const CCANMsg& M : Rec.rx())
            n += M.getID() == Id;
        return n;
    }
    // Number of frames written to the wire so far, once the recorder has
    // them all.
    size_t settled() { return Rec.syncRx(Net.controller(0)); }

    SimNetwork Net{4};
    HookRecorder Rec;
    CSlaveDevice N3{3};
    CSlaveDevice N5{5};
    CSlaveDevice N7{7};
    CSimCANopenMaster Master{&Net.simBus()};
};

TEST_F(CANopenMasterTest, ConnectBroadcastAndDevices)
{
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, true));
    ASSERT_TRUE(waitUntil([&] { return count(0) == 1; }));
    const auto Nmt = Rec.rx();
    for (const CCANMsg& M : Nmt) {
        if (M.getID() == 0) {
            EXPECT_EQ(0x80, M[0]);
            EXPECT_EQ(0x00, M[1]);
        }
    }
    uint16_t Rate = 0;
    EXPECT_EQ(0, Net.bus(0).readObjDicEntry(127, 1000u, &Rate, 2, 0x2001, 0, true));
    EXPECT_EQ(500, Rate);
    EXPECT_TRUE(waitUntil([] { return threadsNamed("Device Thread") >= 1; }));
    settled();
    EXPECT_EQ(-16, Master.connect(BAUD_KBIT_500, true));
    settled();
    EXPECT_EQ(1u, count(0));

    CRemoteDevice D3(3), D7(7), D200(200);
    D3.setSdoTransferTimeout(2000);
    D7.setSdoTransferTimeout(2000);
    EXPECT_EQ(0, Master.addDevice(D3, false));
    EXPECT_EQ(0, Master.addDevice(D7, false));
    EXPECT_EQ(-22, Master.addDevice(D200, false));
    EXPECT_EQ(nullptr, D200.getBus());
    EXPECT_EQ(2, Master.registeredNodes().size());
    EXPECT_EQ(&D3, Master.getDevice(3));
    EXPECT_EQ(nullptr, Master.getDevice(127));
    EXPECT_EQ(nullptr, Master.getDevice(200));
    EXPECT_EQ(&D3, Master.Bus()->listener(0x583));
    EXPECT_EQ(D3.nodeStateListener(), Master.Bus()->listener(0x703));

    VxlTest::LogCapture NmtLog({"DiagLogger"});
    // The master's own node has passed its boot-up steps.
    ASSERT_TRUE(waitUntil([&] { return Master.getNmtState() == NMT_PREOPERATIONAL; }));
    ASSERT_EQ(0, Master.broadcastNMTRequest(NmtRequest::START));
    EXPECT_EQ(NMT_OPERATIONAL, D3.getNodeState());
    EXPECT_EQ(NMT_OPERATIONAL, D7.getNodeState());
    // The master's own node follows on its next processing step.
    EXPECT_TRUE(waitUntil([&] { return Master.getNmtState() == NMT_OPERATIONAL; }));
    // Every node, the master's own included, is handed the command.
    EXPECT_TRUE(waitUntil([&] {
        size_t Handed = 0;
        for (const std::string& T : NmtLog.texts("DiagLogger"))
            Handed += T == "Processing NMT request: 1";
        return Handed >= 4;
    }));

    // A device of another bus is not removed.
    CRemoteDevice Other(3);
    Net.bus(0).addListener(Other);
    Master.removeDevice(Other);
    EXPECT_EQ(&D3, Master.getDevice(3));
    Net.bus(0).removeListener(Other);

    Master.removeDevice(D7);
    EXPECT_EQ(nullptr, Master.getDevice(7));
    EXPECT_EQ(nullptr, Master.Bus()->listener(0x587));
    EXPECT_EQ(nullptr, Master.Bus()->listener(0x707));
    EXPECT_EQ(0, Master.initCommParamFromNetwork());
    EXPECT_TRUE(D3.isInitialized());
    EXPECT_FALSE(D7.isInitialized());
    {
        VxlTest::LogCapture Log({"DiagLogger"});
        EXPECT_EQ(-19, Master.initCommParamFromNetwork(9));
        EXPECT_FALSE(Log.containsFragment("DiagLogger", "Return code"));
    }
    EXPECT_EQ(0, Master.removeAllDevices());
    EXPECT_EQ(nullptr, Master.getDevice(3));
    EXPECT_EQ(0, Master.initCommParamFromNetwork());
}

TEST_F(CANopenMasterTest, SyncIsReplacedAndStopped)
{
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    // From before the first producer: every frame counted was sent after it.
    const auto Start = std::chrono::steady_clock::now();
    Master.enableSync(10);
    Master.enableSync(10);
    ASSERT_TRUE(waitUntil([&] { return count(0x80) >= 20; }));
    Master.disableSync();
    const auto Elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start).count();
    settled();
    const size_t Frames = count(0x80);
    // One producer sends at most one frame per period (and the first one
    // may have sent one before it was replaced); two would send twice as many.
    EXPECT_LE(Frames, static_cast<size_t>(Elapsed_ms / 10) * 3 / 2 + 3)
        << "one producer, not two: " << Frames << " frames in " << Elapsed_ms << " ms";
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    settled();
    EXPECT_EQ(Frames, count(0x80)) << "no frame after the stop";
}

TEST_F(CANopenMasterTest, FullScanListsTheNodesAndTheMaster)
{
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    ScannedNodes Handler;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_EQ(0, Master.scanNetwork(&Handler));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(2000));
    // Node ids 1-127: 0 is no node id.
    EXPECT_EQ(127, Handler.Calls);
    settled();
    EXPECT_EQ(0u, count(0x600));
    EXPECT_NE(0u, count(0x601));
    EXPECT_EQ((std::vector<int>{3, 5, 7, 127}), Handler.Found);
    const CNetworkScanList& List = Master.getRemoteDevList();
    ASSERT_EQ(4u, List.count());
    EXPECT_EQ(0x12Du, List.find(3)->deviceType().data());
}

TEST(CANopenMasterLifecycleTest, DisconnectAndReconnect)
{
    CSimCanBus SimBus;
    {
        CSimCANopenMaster Master(&SimBus);
        const auto Start = std::chrono::steady_clock::now();
        EXPECT_EQ(0, Master.disconnect());
        EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(190));
        ASSERT_EQ(0, Master.connect(BAUD_DEFAULT, false));
        EXPECT_TRUE(waitUntil([] { return threadsNamed("Device Thread") == 1; }));
        EXPECT_TRUE(waitUntil([] { return threadsNamed("CAN Dispatch") == 1; }));
        EXPECT_EQ(0, Master.disconnect());
        EXPECT_EQ(0, threadsNamed("Device Thread"));
        EXPECT_EQ(0, threadsNamed("CAN Dispatch"));
        EXPECT_EQ(0, threadsNamed("CAN Event"));
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_250, false));
        EXPECT_TRUE(waitUntil([] { return threadsNamed("Device Thread") == 1; }));
    }
    EXPECT_EQ(0, threadsNamed("Device Thread"));
    EXPECT_EQ(0, threadsNamed("CAN Dispatch"));
}

} // namespace

namespace {

// A node that produces a heartbeat is supervised by a consumer once the
// master has set up its communication parameters.
TEST_F(CANopenMasterTest, SetUpEndsWithHeartbeatSupervision)
{
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    N5.setHeartbeatTimeMsecs(1000);
    CRemoteDevice D5(5);
    D5.setSdoTransferTimeout(2000);
    CNodeStateListener* pPlain = D5.nodeStateListener();
    EXPECT_EQ(0, Master.addDevice(D5, true));
    auto* pConsumer = dynamic_cast<CHeartbeatConsumer*>(D5.nodeStateListener());
    ASSERT_NE(nullptr, pConsumer);
    EXPECT_NE(pPlain, pConsumer);
    EXPECT_EQ(3000u, pConsumer->timerInterval());
    EXPECT_EQ(pConsumer, Master.Bus()->listener(0x705));

    EXPECT_EQ(0, Master.initCommParamFromNetwork(5));
    auto* pSecond = dynamic_cast<CHeartbeatConsumer*>(D5.nodeStateListener());
    ASSERT_NE(nullptr, pSecond);
    EXPECT_EQ(pSecond, Master.Bus()->listener(0x705));
    EXPECT_EQ(3000u, pSecond->timerInterval());
    Master.removeDevice(D5);
    EXPECT_EQ(nullptr, Master.Bus()->listener(0x705));
    EXPECT_EQ(nullptr, Master.Bus()->listener(0x85));
}

// A device that notices a broadcast telling it after its removal has
// returned; telling it takes a moment.
class WatchedDevice : public CRemoteDevice {
public:
    WatchedDevice(uint8_t NodeId, std::atomic<int>* pLate) : CRemoteDevice(NodeId), m_pLate(pLate) {}
    void notifyNMTRequestTransmission(NmtRequest::eNmtCmdId Id) override
    {
        ++Told;
        CRemoteDevice::notifyNMTRequestTransmission(Id);
        for (int i = 0; i < 20; ++i)
            std::this_thread::yield();
        if (Removed)
            ++*m_pLate;
    }
    std::atomic<int> Told{0};
    std::atomic<bool> Removed{false};

private:
    std::atomic<int>* m_pLate;
};

// Devices come and go while another thread broadcasts NMT commands: a
// broadcast tells only devices in the table, and removing a device returns
// once a broadcast is done with it, so its owner may delete it then.
TEST(CANopenMasterTableTest, RemovedDevicesAreNotToldAnyMore)
{
    CSimCanBus SimBus;
    CSimCANopenMaster Master(&SimBus);
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    std::atomic<int> Failed{0};
    std::atomic<int> Late{0};
    RepeatingThread Broadcaster([&] {
        if (Master.broadcastNMTRequest(NmtRequest::START) != 0)
            ++Failed;
    });
    for (int Round = 0; Round < 300; ++Round) {
        std::unique_ptr<WatchedDevice> Dev(new WatchedDevice(5, &Late));
        ASSERT_EQ(0, Master.addDevice(*Dev, false));
        const bool Told = waitUntil([&] { return Dev->Told.load() > 0; });
        Master.removeDevice(*Dev);
        Dev->Removed = true;
        EXPECT_EQ(nullptr, Master.getDevice(5));
        Dev.reset();
        ASSERT_TRUE(Told);
    }
    Broadcaster.stop();
    EXPECT_EQ(0, Late.load());
    EXPECT_EQ(0, Failed.load());
    EXPECT_TRUE(Master.registeredNodes().isEmpty());
}

// A device whose broadcast notice lasts until it is let go, at most a
// second. OnEntry and OnLeave, if set, run first and last in the notice,
// on the broadcasting thread.
class HeldDevice : public CRemoteDevice {
public:
    explicit HeldDevice(uint8_t NodeId) : CRemoteDevice(NodeId) {}
    void notifyNMTRequestTransmission(NmtRequest::eNmtCmdId Id) override
    {
        if (OnEntry)
            OnEntry();
        Inside = true;
        {
            std::unique_lock<std::mutex> Lock(m_Mutex);
            m_LetGo.wait_for(Lock, std::chrono::seconds(1), [this] { return m_Go; });
        }
        CRemoteDevice::notifyNMTRequestTransmission(Id);
        Inside = false;
        if (OnLeave)
            OnLeave();
    }
    void letGo()
    {
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            m_Go = true;
        }
        m_LetGo.notify_all();
    }
    std::atomic<bool> Inside{false};
    std::function<void()> OnEntry;
    std::function<void()> OnLeave;

private:
    std::mutex m_Mutex;
    std::condition_variable m_LetGo;
    bool m_Go = false;
};

// Adding a device under a node id that holds another one removes the other:
// addDevice returns once a broadcast is done with it and its listeners are
// off the bus, so that its owner may delete it then. The new device keeps
// every slot it took.
TEST(CANopenMasterTableTest, DisplacedDeviceIsDoneWithWhenAddDeviceReturns)
{
    CSimCanBus SimBus;
    CSimCANopenMaster Master(&SimBus);
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    std::unique_ptr<HeldDevice> Old(new HeldDevice(5));
    ASSERT_EQ(0, Master.addDevice(*Old, false));
    auto Broadcast = std::async(std::launch::async, [&] { return Master.broadcastNMTRequest(NmtRequest::START); });
    ASSERT_TRUE(waitUntil([&] { return Old->Inside.load(); }));

    CRemoteDevice New(5);
    EXPECT_EQ(0, Master.addDevice(New, false));
    EXPECT_FALSE(Old->Inside.load()) << "the broadcast still tells the displaced device";
    Old->letGo();
    EXPECT_EQ(0, Broadcast.get());

    EXPECT_EQ(&New, Master.getDevice(5));
    EXPECT_EQ(nullptr, Old->getBus());
    Master.removeDevice(*Old);
    Old.reset();
    EXPECT_EQ(&New, Master.getDevice(5));
    EXPECT_EQ(&New, Master.Bus()->listener(0x585));
    EXPECT_EQ(New.nodeStateListener(), Master.Bus()->listener(0x705));
    EXPECT_TRUE(Master.registeredNodes().containsId(5));
    EXPECT_EQ(1, Master.registeredNodes().size());
}


// A device that is being removed from the table on another thread (displaced
// by addDevice while a broadcast is inside it), or whose removal ran on the
// thread that is still inside it: removeDevice by its owner returns only
// when that removal is over and no call is inside the device, so that the
// owner may delete it then. The broadcast is held inside the device until
// the device's hold runs out; nothing lets it go earlier.
TEST(CANopenMasterTableTest, RemoveDeviceOfADeviceBeingRetiredReturnsWhenTheRetireIsOver)
{
    enum class RetiredBy { AnotherThread, TheCallInsideIt };
    for (RetiredBy Case : {RetiredBy::AnotherThread, RetiredBy::TheCallInsideIt}) {
        SCOPED_TRACE(Case == RetiredBy::AnotherThread ? "retired on another thread" : "retired by the call inside it");
        CSimCanBus SimBus;
        CSimCANopenMaster Master(&SimBus);
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        CRemoteDevice New(5);
        std::unique_ptr<HeldDevice> Old(new HeldDevice(5));
        std::atomic<TErrCode> AddedFromInside{1};
        if (Case == RetiredBy::TheCallInsideIt)
            Old->OnEntry = [&] { AddedFromInside = Master.addDevice(New, false); };
        ASSERT_EQ(0, Master.addDevice(*Old, false));
        auto Broadcast = std::async(std::launch::async, [&] { return Master.broadcastNMTRequest(NmtRequest::START); });
        ASSERT_TRUE(waitUntil([&] { return Old->Inside.load(); }));
        std::future<TErrCode> Added;
        if (Case == RetiredBy::AnotherThread)
            Added = std::async(std::launch::async, [&] { return Master.addDevice(New, false); });
        ASSERT_TRUE(waitUntil([&] { return Master.getDevice(5) == &New; }));

        Master.removeDevice(*Old);
        const bool CallInside = Old->Inside.load();
        const bool StillOnBus = Old->getBus() != nullptr;
        EXPECT_FALSE(CallInside) << "removeDevice returned while the broadcast was inside the device";
        EXPECT_FALSE(StillOnBus) << "removeDevice returned before the device's listeners left the bus";
        // Whatever happened, nothing uses the device once these are done.
        EXPECT_EQ(0, Broadcast.get());
        if (Added.valid()) {
            EXPECT_EQ(0, Added.get());
        } else {
            EXPECT_EQ(0, AddedFromInside.load());
        }
        Old.reset();

        EXPECT_EQ(&New, Master.getDevice(5));
        EXPECT_EQ(&New, Master.Bus()->listener(0x585));
        EXPECT_EQ(0, Master.broadcastNMTRequest(NmtRequest::STOP));
        Master.removeDevice(New);
        EXPECT_TRUE(Master.registeredNodes().isEmpty());
    }
}

// A broadcast on one thread is inside a device that addDevice on another
// thread displaces; that removal waits for the broadcast's call. Inside it
// the device is removed too: that removal cannot wait for the other one, so
// it answers -16 at once with its error line, never 0, which would let the
// owner delete the device under the other removal. A later removeDevice by
// the owner, made while the call is still inside the device, answers 0 only
// once the other removal is over. The call stays inside the device until
// that later removal has returned, at most a second.
TEST(CANopenMasterTableTest, RemoveDeviceFromInsideACallThatAnotherThreadsRetireWaitsForIsRefused)
{
    CSimCanBus SimBus;
    CSimCANopenMaster Master(&SimBus);
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    VxlTest::LogCapture Log({"DiagLogger"});
    CRemoteDevice New(5);
    std::unique_ptr<HeldDevice> Old(new HeldDevice(5));
    std::mutex Mutex;
    std::condition_variable Changed;
    TErrCode RemovedInside = 1;
    bool Answered = false;
    bool LaterRemovalReturned = false;
    bool CallEnding = false;
    Old->OnLeave = [&] {
        // The device's hold may run out first on a loaded machine.
        waitUntil([&] { return Master.getDevice(5) == &New; });
        const TErrCode Result = Master.removeDevice(*Old);
        std::unique_lock<std::mutex> Lock(Mutex);
        RemovedInside = Result;
        Answered = true;
        Changed.notify_all();
        Changed.wait_for(Lock, std::chrono::seconds(1), [&] { return LaterRemovalReturned; });
        CallEnding = true;
        Changed.notify_all();
    };
    const auto LetTheCallEnd = [&] {
        {
            std::lock_guard<std::mutex> Guard(Mutex);
            LaterRemovalReturned = true;
        }
        Changed.notify_all();
    };
    ASSERT_EQ(0, Master.addDevice(*Old, false));
    auto Broadcast = std::async(std::launch::async, [&] { return Master.broadcastNMTRequest(NmtRequest::START); });
    ASSERT_TRUE(waitUntil([&] { return Old->Inside.load(); }));
    auto Added = std::async(std::launch::async, [&] { return Master.addDevice(New, false); });
    ASSERT_TRUE(waitUntil([&] { return Master.getDevice(5) == &New; }));
    Old->letGo();
    bool WasAnswered = false;
    {
        std::unique_lock<std::mutex> Lock(Mutex);
        WasAnswered = Changed.wait_for(Lock, std::chrono::seconds(30), [&] { return Answered; });
    }
    if (!WasAnswered)
        LetTheCallEnd();
    ASSERT_TRUE(WasAnswered) << "the removal inside the call did not answer";

    EXPECT_EQ(-16, RemovedInside) << "removed from inside the call while another thread's removal waits for it";
    if (RemovedInside == 0) {
        // What the owner may do after 0: the device goes as soon as the call
        // is done with it, while the other removal is still to read it.
        LetTheCallEnd();
        {
            std::unique_lock<std::mutex> Lock(Mutex);
            Changed.wait(Lock, [&] { return CallEnding; });
        }
        Old.reset();
        EXPECT_EQ(0, Broadcast.get());
        EXPECT_EQ(0, Added.get());
        return;
    }
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL,
                             std::string("Removing a device being removed inside a call that its removal waits for "
                                         "returned error  -16 0x0010 - ")
                                 + ErrorToString(-16)));
    EXPECT_EQ(0, Master.removeDevice(*Old));
    bool CallEnded = false;
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        CallEnded = CallEnding;
    }
    const bool StillOnBus = Old->getBus() != nullptr;
    LetTheCallEnd();
    EXPECT_TRUE(CallEnded) << "the later removal answered while the call was inside the device";
    EXPECT_FALSE(StillOnBus) << "the later removal answered before the device's listeners left the bus";
    EXPECT_EQ(0, Broadcast.get());
    EXPECT_EQ(0, Added.get());
    Old.reset();

    EXPECT_EQ(&New, Master.getDevice(5));
    EXPECT_EQ(&New, Master.Bus()->listener(0x585));
    EXPECT_EQ(New.nodeStateListener(), Master.Bus()->listener(0x705));
    EXPECT_EQ(0, Master.broadcastNMTRequest(NmtRequest::STOP));
    EXPECT_EQ(0, Master.removeDevice(New));
    EXPECT_TRUE(Master.registeredNodes().isEmpty());
}

// With no other removal under way, a device removes itself from inside a
// broadcast's call on it: the removal does not wait for that call and takes
// the device out of the table and its listeners off the bus at once.
TEST(CANopenMasterTableTest, RemoveDeviceFromInsideACallWithNoOtherRemovalTakesTheDeviceOut)
{
    CSimCanBus SimBus;
    CSimCANopenMaster Master(&SimBus);
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    std::unique_ptr<HeldDevice> Dev(new HeldDevice(5));
    std::atomic<TErrCode> RemovedInside{1};
    std::atomic<bool> OutOfTable{false};
    std::atomic<bool> OffTheBus{false};
    Dev->OnEntry = [&] {
        RemovedInside = Master.removeDevice(*Dev);
        OutOfTable = Master.getDevice(5) == nullptr;
        OffTheBus = Dev->getBus() == nullptr && Master.Bus()->listener(0x585) == nullptr;
        Dev->letGo();
    };
    ASSERT_EQ(0, Master.addDevice(*Dev, false));
    EXPECT_EQ(0, Master.broadcastNMTRequest(NmtRequest::START));
    EXPECT_EQ(0, RemovedInside.load());
    EXPECT_TRUE(OutOfTable.load());
    EXPECT_TRUE(OffTheBus.load());
    EXPECT_EQ(0, Master.removeDevice(*Dev));
    Dev.reset();
    EXPECT_TRUE(Master.registeredNodes().isEmpty());
    EXPECT_EQ(0, Master.broadcastNMTRequest(NmtRequest::STOP));
}

// A device is added again while addDevice on another thread is still
// removing it (displaced, a broadcast inside it): by its owner, the device
// is added once that removal is over; by the broadcast's call inside it,
// which that removal waits for, at once. Either way it keeps its listeners
// on the bus.
TEST(CANopenMasterTableTest, DeviceAddedAgainWhileBeingRetiredKeepsItsListeners)
{
    enum class AddedBy { TheOwner, TheCallInsideIt };
    for (AddedBy Case : {AddedBy::TheOwner, AddedBy::TheCallInsideIt}) {
        SCOPED_TRACE(Case == AddedBy::TheOwner ? "added by the owner" : "added by the call inside it");
        CSimCanBus SimBus;
        CSimCANopenMaster Master(&SimBus);
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        CRemoteDevice New(5);
        HeldDevice Old(5);
        std::atomic<TErrCode> AddedFromInside{1};
        ASSERT_EQ(0, Master.addDevice(Old, false));
        auto Broadcast =
            std::async(std::launch::async, [&] { return Master.broadcastNMTRequest(NmtRequest::START); });
        ASSERT_TRUE(waitUntil([&] { return Old.Inside.load(); }));
        auto Added = std::async(std::launch::async, [&] { return Master.addDevice(New, false); });
        ASSERT_TRUE(waitUntil([&] { return Master.getDevice(5) == &New; }));

        if (Case == AddedBy::TheOwner) {
            EXPECT_EQ(0, Master.addDevice(Old, false));
            EXPECT_FALSE(Old.Inside.load()) << "added again before the broadcast left the device";
        } else {
            Old.OnLeave = [&] { AddedFromInside = Master.addDevice(Old, false); };
        }
        Old.letGo();
        EXPECT_EQ(0, Broadcast.get());
        EXPECT_EQ(0, Added.get());
        if (Case == AddedBy::TheCallInsideIt) {
            EXPECT_EQ(0, AddedFromInside.load());
        }

        EXPECT_EQ(&Old, Master.getDevice(5));
        EXPECT_EQ(Master.Bus(), Old.getBus());
        EXPECT_EQ(&Old, Master.Bus()->listener(0x585));
        EXPECT_EQ(Old.nodeStateListener(), Master.Bus()->listener(0x705));
        EXPECT_EQ(nullptr, New.getBus());
        Master.removeDevice(Old);
        EXPECT_TRUE(Master.registeredNodes().isEmpty());
    }
}

// A held device that runs a hook, if set, before its listeners leave the
// bus. The hook lives outside the device.
class HeldAndRetiredDevice : public HeldDevice {
public:
    explicit HeldAndRetiredDevice(uint8_t NodeId) : HeldDevice(NodeId) {}
    void removeListenersFromBus() override
    {
        if (BeforeLeaving != nullptr)
            (*BeforeLeaving)();
        CRemoteDevice::removeListenersFromBus();
    }
    const std::function<void()>* BeforeLeaving = nullptr;
};

// A broadcast is inside a device that addDevice on another thread displaces;
// from inside its call the broadcast adds the device again, and while the
// call is still inside it a third thread displaces it once more. That
// addDevice returns only once the first removal of the device is over too,
// so that the owner may delete the device then. The first removal is held
// before the device's listeners leave the bus until the owner is done with
// the device, at most a second.
TEST(CANopenMasterTableTest, DisplacingADeviceStillBeingRemovedElsewhereReturnsWhenThatRemovalIsOver)
{
    CSimCanBus SimBus;
    CSimCANopenMaster Master(&SimBus);
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    CRemoteDevice New(5);
    CRemoteDevice Newer(5);
    std::unique_ptr<HeldAndRetiredDevice> Old(new HeldAndRetiredDevice(5));
    std::mutex Mutex;
    std::condition_variable Changed;
    bool CallMayEnd = false;
    std::thread::id FirstRemover;
    bool FirstRemovalHeld = false;
    bool OwnerDone = false;
    const std::function<void()> BeforeLeaving = [&] {
        std::unique_lock<std::mutex> Lock(Mutex);
        if (std::this_thread::get_id() == FirstRemover) {
            FirstRemovalHeld = true;
            Changed.notify_all();
            Changed.wait_for(Lock, std::chrono::seconds(1), [&] { return OwnerDone; });
        } else {
            // The later removal takes the listeners off only once the first
            // one is held.
            Changed.wait_for(Lock, std::chrono::seconds(5), [&] { return FirstRemovalHeld; });
        }
    };
    Old->BeforeLeaving = &BeforeLeaving;
    std::atomic<TErrCode> AddedInside{1};
    Old->OnLeave = [&] {
        // The device's hold may run out first on a loaded machine.
        waitUntil([&] { return Master.getDevice(5) == &New; });
        AddedInside = Master.addDevice(*Old, false);
        std::unique_lock<std::mutex> Lock(Mutex);
        Changed.wait_for(Lock, std::chrono::seconds(30), [&] { return CallMayEnd; });
    };
    const auto LetTheCallEnd = [&] {
        {
            std::lock_guard<std::mutex> Guard(Mutex);
            CallMayEnd = true;
        }
        Changed.notify_all();
    };
    ASSERT_EQ(0, Master.addDevice(*Old, false));
    auto Broadcast = std::async(std::launch::async, [&] { return Master.broadcastNMTRequest(NmtRequest::START); });
    ASSERT_TRUE(waitUntil([&] { return Old->Inside.load(); }));
    auto Added = std::async(std::launch::async, [&] {
        {
            std::lock_guard<std::mutex> Guard(Mutex);
            FirstRemover = std::this_thread::get_id();
        }
        return Master.addDevice(New, false);
    });
    ASSERT_TRUE(waitUntil([&] { return Master.getDevice(5) == &New; }));
    Old->letGo();
    const bool BackInTable = waitUntil([&] { return Master.getDevice(5) == Old.get(); });
    if (!BackInTable)
        LetTheCallEnd();
    ASSERT_TRUE(BackInTable);
    auto Displaced = std::async(std::launch::async, [&] { return Master.addDevice(Newer, false); });
    const bool Displacing = waitUntil([&] { return Master.getDevice(5) == &Newer; });
    LetTheCallEnd();
    ASSERT_TRUE(Displacing);

    EXPECT_EQ(0, Displaced.get());
    // As its owner may now; the sanitizer reports a removal that still
    // reads the device.
    Old.reset();
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        OwnerDone = true;
    }
    Changed.notify_all();
    EXPECT_EQ(0, Broadcast.get());
    EXPECT_EQ(0, Added.get());
    EXPECT_EQ(0, AddedInside.load());
    EXPECT_EQ(&Newer, Master.getDevice(5));
    EXPECT_EQ(&Newer, Master.Bus()->listener(0x585));
    EXPECT_EQ(Newer.nodeStateListener(), Master.Bus()->listener(0x705));
    EXPECT_EQ(0, Master.removeDevice(Newer));
    EXPECT_EQ(0, Master.removeDevice(New));
    EXPECT_TRUE(Master.registeredNodes().isEmpty());
}

// A device stands in one entry of the table only: added again under a new
// node id, it leaves the entry of its old one, and once removed no entry
// holds it, so that a broadcast after its deletion does not reach it.
TEST(CANopenMasterTableTest, DeviceReaddedUnderANewNodeIdLeavesItsOldEntry)
{
    CSimCanBus SimBus;
    CSimCANopenMaster Master(&SimBus);
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    std::unique_ptr<CRemoteDevice> Dev(new CRemoteDevice(5));
    ASSERT_EQ(0, Master.addDevice(*Dev, false));
    Dev->setNodeId(6);
    ASSERT_EQ(0, Master.addDevice(*Dev, false));

    ASSERT_EQ(nullptr, Master.getDevice(5));
    EXPECT_EQ(Dev.get(), Master.getDevice(6));
    EXPECT_FALSE(Master.registeredNodes().containsId(5));
    EXPECT_EQ(1, Master.registeredNodes().size());
    EXPECT_EQ(Dev.get(), Master.Bus()->listener(0x586));
    EXPECT_EQ(nullptr, Master.Bus()->listener(0x585));
    EXPECT_EQ(Master.Bus(), Dev->getBus());

    Master.removeDevice(*Dev);
    ASSERT_EQ(nullptr, Master.getDevice(6));
    Dev.reset();
    EXPECT_EQ(0, Master.broadcastNMTRequest(NmtRequest::START));
    EXPECT_TRUE(Master.registeredNodes().isEmpty());
}

// removeDevice finds the device by its address: a device whose node id
// changed since it was added, or that another master's bus took meanwhile,
// still leaves this table, so that a broadcast after its deletion does not
// reach it. A device on the other bus keeps its listeners there.
TEST(CANopenMasterTableTest, RemovedDeviceLeavesTheTableWhateverItsNodeIdOrBusIsNow)
{
    enum class Change { NodeId, Bus };
    for (Change Case : {Change::NodeId, Change::Bus}) {
        SCOPED_TRACE(Case == Change::NodeId ? "node id changed" : "added to another master");
        CSimCanBus SimBus;
        CSimCANopenMaster Master(&SimBus);
        CSimCANopenMaster Other(&SimBus);
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        std::unique_ptr<CRemoteDevice> Dev(new CRemoteDevice(5));
        ASSERT_EQ(0, Master.addDevice(*Dev, false));
        if (Case == Change::NodeId)
            Dev->setNodeId(6);
        else
            ASSERT_EQ(0, Other.addDevice(*Dev, false));

        Master.removeDevice(*Dev);
        ASSERT_EQ(nullptr, Master.getDevice(5));
        EXPECT_TRUE(Master.registeredNodes().isEmpty());
        for (uint32_t Id : {0x585u, 0x586u, 0x705u, 0x706u, 0x85u, 0x86u})
            EXPECT_EQ(nullptr, Master.Bus()->listener(Id)) << std::hex << Id;
        if (Case == Change::Bus) {
            EXPECT_EQ(Other.Bus(), Dev->getBus());
            EXPECT_EQ(Dev.get(), Other.Bus()->listener(0x585));
            Other.removeDevice(*Dev);
        }
        Dev.reset();
        EXPECT_EQ(0, Master.broadcastNMTRequest(NmtRequest::START));
    }
}

// A device whose listeners leave the bus only once it is let go, at most a
// second after its removal began.
class SlowlyRetiredDevice : public CRemoteDevice {
public:
    explicit SlowlyRetiredDevice(uint8_t NodeId) : CRemoteDevice(NodeId) {}
    void removeListenersFromBus() override
    {
        Leaving = true;
        {
            std::unique_lock<std::mutex> Lock(m_Mutex);
            m_LetGo.wait_for(Lock, std::chrono::seconds(1), [this] { return m_Go; });
        }
        CRemoteDevice::removeListenersFromBus();
        Leaving = false;
    }
    void letGo()
    {
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            m_Go = true;
        }
        m_LetGo.notify_all();
    }
    std::atomic<bool> Leaving{false};

private:
    std::mutex m_Mutex;
    std::condition_variable m_LetGo;
    bool m_Go = false;
};

// The owner removes a device while removeAllDevices on another thread is
// removing it: removeDevice returns once that removal is over and the device
// is off the bus, so that the owner may delete it then. Nothing lets the
// removal go before the device's hold runs out.
TEST(CANopenMasterTableTest, RemoveDeviceDuringRemoveAllDevicesReturnsWhenTheRemovalIsOver)
{
    CSimCanBus SimBus;
    CSimCANopenMaster Master(&SimBus);
    ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
    std::unique_ptr<SlowlyRetiredDevice> Dev(new SlowlyRetiredDevice(5));
    ASSERT_EQ(0, Master.addDevice(*Dev, false));
    auto Cleared = std::async(std::launch::async, [&] { return Master.removeAllDevices(); });
    ASSERT_TRUE(waitUntil([&] { return Dev->Leaving.load(); }));

    Master.removeDevice(*Dev);
    const bool StillLeaving = Dev->Leaving.load();
    const bool StillOnBus = Dev->getBus() != nullptr;
    EXPECT_FALSE(StillLeaving) << "removeDevice returned while removeAllDevices was still removing the device";
    EXPECT_FALSE(StillOnBus);
    Dev->letGo();
    EXPECT_EQ(0, Cleared.get());
    Dev.reset();
    EXPECT_EQ(nullptr, Master.getDevice(5));
    EXPECT_EQ(nullptr, Master.Bus()->listener(0x585));
    EXPECT_TRUE(Master.registeredNodes().isEmpty());
}

} // namespace

namespace {
// A device whose listeners leave the bus only after it has said so.
class NoisilyRetiredDevice : public CRemoteDevice {
public:
    explicit NoisilyRetiredDevice(uint8_t NodeId) : CRemoteDevice(NodeId) {}
    void removeListenersFromBus() override
    {
        Leaving = true;
        CRemoteDevice::removeListenersFromBus();
    }
    std::atomic<bool> Leaving{false};
};
} // namespace

// A listener on the master's dispatch thread removes, or adds again, a device
// that removeAllDevices on another thread is removing: that removal's
// listeners cannot leave the bus while the dispatch thread is inside a
// listener, so both calls there answer -16 at once, and the removal ends once
// the listener has returned. The child ends with 1 when the dispatch thread
// stands still.
TEST(CANopenMasterDeathTest, RemovingOnTheDispatchThreadADeviceBeingRemovedElsewhereIsRefusedAtOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SimNetwork Net{1};
            CSimCANopenMaster Master(&Net.simBus());
            if (Master.connect(BAUD_KBIT_500, false) != 0)
                std::_Exit(2);
            NoisilyRetiredDevice Dev(5);
            Master.addDevice(Dev, false);
            std::atomic<bool> Inside{false};
            std::atomic<bool> Returned{false};
            std::atomic<TErrCode> Removed{1};
            std::atomic<TErrCode> Added{1};
            DispatchThreadCaller Caller(0x234);
            Caller.setAction([&] {
                Inside = true;
                waitUntil([&] { return Dev.Leaving.load(); }, 5000);
                Removed = Master.removeDevice(Dev);
                Added = Master.addDevice(Dev, false);
                Returned = true;
                return 0;
            });
            Master.Bus()->addListener(Caller);
            if (Net.bus(0).writeMsg(frame(0x234, {1})) != 0)
                std::_Exit(4);
            if (!waitUntil([&] { return Inside.load(); }, 5000))
                std::_Exit(3);
            auto Cleared = std::async(std::launch::async, [&] { return Master.removeAllDevices(); });
            if (!waitUntil([&] { return Returned.load(); }, 5000))
                std::_Exit(1);
            Cleared.get();
            if (Removed != -16 || Added != -16)
                std::_Exit(5);
            // The removal is over: the device holds no entry and no slot.
            if (Master.getDevice(5) != nullptr || Master.Bus()->listener(0x585) != nullptr)
                std::_Exit(6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

namespace {
// A logical device that runs an action when a change is routed to it.
class ActingLogicalDevice : public CLogicalDevice {
public:
    ActingLogicalDevice(CRemoteDevice* pNode, std::function<void()> Action)
        : CLogicalDevice(pNode, 0), m_Action(std::move(Action))
    {
    }
    void handleProcDataChange(uint16_t, uint8_t) override { m_Action(); }

private:
    std::function<void()> m_Action;
};
} // namespace

// While a change is routed to one of its logical devices, another thread
// removes the node; the logical device, told of the change, removes the node
// too and so waits for that removal. The removal reads the node's logical
// devices to take their listeners off the bus: it must not wait for the
// change in progress. The child ends with 1 when both stand still.
TEST(CANopenMasterDeathTest, RemovalReadsTheLogicalDevicesWhileAChangeIsRoutedToOne)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SimNetwork Net{1};
            CSimCANopenMaster Master(&Net.simBus());
            if (Master.connect(BAUD_KBIT_500, false) != 0)
                std::_Exit(2);
            NoisilyRetiredDevice Dev(5);
            std::atomic<bool> Inside{false};
            std::atomic<TErrCode> RemovedInside{1};
            ActingLogicalDevice Logical(&Dev, [&] {
                Inside = true;
                // The other removal is under way: this one waits for it.
                waitUntil([&] { return Dev.Leaving.load(); }, 5000);
                RemovedInside = Master.removeDevice(Dev);
            });
            Master.addDevice(Dev, false);
            auto Routed = std::async(std::launch::async, [&] { Dev.handleProcDataChange(0x6000, 1); });
            if (!waitUntil([&] { return Inside.load(); }, 5000))
                std::_Exit(3);
            auto Removed = std::async(std::launch::async, [&] { return Master.removeDevice(Dev); });
            if (Routed.wait_for(std::chrono::seconds(5)) != std::future_status::ready
                || Removed.wait_for(std::chrono::seconds(5)) != std::future_status::ready)
                std::_Exit(1);
            if (Removed.get() != 0 || RemovedInside != 0)
                std::_Exit(5);
            if (Master.getDevice(5) != nullptr)
                std::_Exit(6);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
