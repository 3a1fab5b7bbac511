/*
 * Drives CCANopenBus through three set-ups. One uses a ScriptedCanController whose reads, writes,
 * open and close results and filter calls the test scripts and records. Another uses a two-bus
 * SimNetwork, where a frame written on one bus reaches the other's dispatch thread. The third uses
 * controllers made by a provider. Receive checks poll with waitUntil and often send a later frame
 * as a sentinel, since its arrival shows that the frames before it were dispatched. Error
 * reporting is read back from the stack event queue and from the "DiagLogger" records a LogCapture
 * collects.
 */
#include "BusTestUtil.h"

#include <ScriptedCanController.h>
#include <SimNetwork.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/sdo/SDOServer.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// A record counts only when both its level and its whole text match; a record that merely contains
// Text is not counted.
size_t countTexts(const VxlTest::LogCapture& Log, log4cplus::LogLevel Level, const std::string& Text)
{
    size_t n = 0;
    for (const auto& r : Log.records("DiagLogger"))
        if (r.level == Level && r.text == Text)
            ++n;
    return n;
}

std::vector<CStackEventData> drainPollQueue(CCANopenBus& Bus)
{
    // Takes events in the order readStackEventQueue hands them out and empties the queue, so a
    // later call sees only events posted since.
    std::vector<CStackEventData> Events;
    CStackEventData Ev;
    while (Bus.readStackEventQueue(Ev))
        Events.push_back(Ev);
    return Events;
}

// A bus over a scripted controller that the test owns.
class ScriptedBusTest : public ::testing::Test {
protected:
    void connect()
    {
        // Binding the test-owned controller first makes connectToNetwork open it rather than ask a
        // provider. An ASSERT failure here returns only from this helper, so the caller keeps
        // running.
        Bus.setController(&Ctrl);
        ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
    }
    // Waits until the script was read and the dispatch thread has handled
    // its last entry (it reads again).
    void drainScript()
    {
        ASSERT_TRUE(waitUntil([&] { return Ctrl.scriptEmpty(); }));
        // The count is taken after the script is empty, so only reads made after that point count.
        const uint64_t Idle = Ctrl.idleReads();
        ASSERT_TRUE(waitUntil([&] { return Ctrl.idleReads() > Idle; }));
    }

    // Declared before Bus, so Bus is destroyed first and does not outlive the controller it was
    // given.
    ScriptedCanController Ctrl;
    CCANopenBus Bus;
};

TEST(CANopenBusDispatchTest, ListenerThenHookOnTheDispatchThread)
{
    SimNetwork Net(2);
    std::vector<std::string> Order;
    std::mutex OrderMutex;
    RecordingListener L(0x123, &Order, &OrderMutex);
    HookRecorder Hook(&Order, &OrderMutex);
    Net.bus(0).addListener(L);
    Net.bus(0).setCANRxCallback(tCANMsgCallback(&Hook, &HookRecorder::onRx));

    // Frame 0x123 reaches the listener first and the receive hook second, both on the thread named
    // "CAN Dispatch".
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x123, {1, 2})));
    ASSERT_TRUE(waitUntil([&] { return Hook.rxCount() == 1; }));
    ASSERT_EQ(1u, L.count());
    EXPECT_EQ(2, L.frames()[0][1]);
    EXPECT_EQ("CAN Dispatch", L.thread());
    {
        std::lock_guard<std::mutex> Guard(OrderMutex);
        EXPECT_EQ((std::vector<std::string>{"listener", "hook"}), Order);
    }

    // With tx/rx disabled the hook still sees the frame, but the listener does not.
    Net.bus(0).setMsgTxRxEnable(false);
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x123, {3})));
    ASSERT_TRUE(waitUntil([&] { return Hook.rxCount() == 2; }));
    EXPECT_EQ(1u, L.count());

    Net.bus(0).setMsgTxRxEnable(true);
    // An extended frame with the same number, and 0x800, which does not fit in 11 bits, both reach
    // the hook but not the listener registered for standard 0x123.
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x123, {4}, EXTENDED_ID)));
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x800, {5})));
    ASSERT_TRUE(waitUntil([&] { return Hook.rxCount() == 4; }));
    // The hook has already counted 4, so this pause gives a misrouted listener call time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1u, L.count());
    // Hook is destroyed before Net, so the callback is cleared while the bus still exists.
    Net.bus(0).setCANRxCallback(tCANMsgCallback());
}

TEST_F(ScriptedBusTest, RepeatedReadErrorsPostOneEvent)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    connect();
    // Three equal read errors post a single STACK_EVENT_DLL event, whose first word is the error
    // as unsigned (-5 gives 0xFFFFFFFB). Each read is still logged.
    Ctrl.scriptRead(-5);
    Ctrl.scriptRead(-5);
    Ctrl.scriptRead(-5);
    drainScript();
    auto Events = drainPollQueue(Bus);
    ASSERT_EQ(1u, Events.size());
    EXPECT_EQ(CCANopenBus::STACK_EVENT_DLL, Events[0].Event);
    EXPECT_EQ(0xFFFFFFFBu, Events[0].dwData1());
    EXPECT_EQ(0u, Events[0].dwData2());
    EXPECT_EQ(3u, countTexts(Log, log4cplus::ERROR_LOG_LEVEL, "m_pBus->notifyDllEvent(-5) called"));

    // This batch posts two events, one for the first -5 and one for the -5 after -790. The -790
    // breaks the run of -5s without posting, and the run from the earlier batch does not carry
    // over.
    Ctrl.scriptRead(-5);
    Ctrl.scriptRead(-790);
    Ctrl.scriptRead(-5);
    drainScript();
    EXPECT_EQ(2u, drainPollQueue(Bus).size());

    // A -790 read on its own posts no event.
    Ctrl.scriptRead(-790);
    drainScript();
    EXPECT_TRUE(drainPollQueue(Bus).empty());
}

TEST_F(ScriptedBusTest, ThousandthReadErrorIsReportedOnce)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    connect();
    // Across 2000 alternating errors the counter passes 1000 once. The 1000th read is i = 999,
    // which is odd, hence -6 in the expected line, and no other count produces a line.
    for (int i = 0; i < 2000; ++i)
        Ctrl.scriptRead(i % 2 == 0 ? -5 : -6);
    drainScript();
    EXPECT_EQ(1u, countTexts(Log, log4cplus::ERROR_LOG_LEVEL, "THREAD Dispatch m_ErrCnt 1000, Result -6, DevErrData 0"));
    size_t Lines = 0;
    for (const auto& r : Log.records("DiagLogger"))
        if (r.text.find("THREAD Dispatch m_ErrCnt") != std::string::npos)
            ++Lines;
    EXPECT_EQ(1u, Lines);
}

TEST_F(ScriptedBusTest, WritePath)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    HookRecorder Hook;
    Bus.setCANTxCallback(tCANMsgCallback(&Hook, &HookRecorder::onTx));
    Bus.setController(&Ctrl);
    // Without a connection, writeMsg returns -819 before touching the controller, the transmit
    // hook or the log.
    EXPECT_EQ(-819, Bus.writeMsg(frame(0x181, {1})));
    EXPECT_EQ(0u, Hook.txCount());
    EXPECT_TRUE(Log.records().empty());
    EXPECT_TRUE(Ctrl.written().empty());

    connect();
    // Both failing writes return the controller's code. Only the first posts an event and an ERROR
    // line, both get a TRACE line, and neither frame reaches the transmit hook.
    Ctrl.scriptWrites({-5, -5});
    EXPECT_EQ(-5, Bus.writeMsg(frame(0x181, {1})));
    EXPECT_EQ(-5, Bus.writeMsg(frame(0x181, {1})));
    EXPECT_EQ(1u, drainPollQueue(Bus).size());
    EXPECT_EQ(1u, countTexts(Log, log4cplus::ERROR_LOG_LEVEL, "m_pCANController->writeMsg(rMsg) returned -5"));
    EXPECT_EQ(2u, countTexts(Log, log4cplus::TRACE_LOG_LEVEL, "m_pCANController->writeMsg(rMsg) returned -5"));
    EXPECT_EQ(-5, Bus.lastTxError());
    EXPECT_EQ(0u, Hook.txCount());

    Ctrl.scriptWrites({-5, 0, -5});
    Bus.writeMsg(frame(0x181, {1}));
    Bus.writeMsg(frame(0x181, {1}));
    Bus.writeMsg(frame(0x181, {1}));
    EXPECT_EQ(1u, drainPollQueue(Bus).size()); // -5 repeats the last error, 0 resets, -5 posts
    // Only the successful middle write reached the hook.
    EXPECT_EQ(1u, Hook.txCount());

    EXPECT_EQ(0, Bus.writeMsg(frame(0x182, {2})));
    EXPECT_EQ(2u, Hook.txCount());
    Bus.setCANTxCallback(tCANMsgCallback());
}

TEST_F(ScriptedBusTest, ConnectAndCloseWithAnAssignedController)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    int Connected = 0;
    bool SawConnected = false;
    Bus.signalConnected.connect([&] { ++Connected; });
    Bus.signalDisconnecting.connect([&] { SawConnected = Bus.isConnected(); });

    // close before any connect has nothing to do and succeeds.
    EXPECT_EQ(0, Bus.close());
    Bus.setController(&Ctrl);
    // setController binds the controller back to this bus.
    EXPECT_EQ(static_cast<ICANBus*>(&Bus), Ctrl.bus());

    // Open failures are returned unchanged and logged, -16 by name and other codes in hex (-788 is
    // fffffcec). Neither marks the bus connected or raises signalConnected.
    Ctrl.OpenResult = -16;
    EXPECT_EQ(-16, Bus.connectToNetwork(BAUD_KBIT_500));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "m_pCANController->open() returned -ERR_BUSY"));
    Ctrl.OpenResult = -788;
    EXPECT_EQ(-788, Bus.connectToNetwork(BAUD_KBIT_500));
    EXPECT_TRUE(
        Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "m_pCANController->open() returned error fffffcec"));
    EXPECT_FALSE(Bus.isConnected());
    EXPECT_EQ(0, Connected);

    Ctrl.OpenResult = 0;
    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
    // A second connect while connected is refused with -16 and raises no second signalConnected.
    EXPECT_EQ(-16, Bus.connectToNetwork(BAUD_KBIT_500));
    EXPECT_EQ(1, Connected);
    EXPECT_NE(nullptr, Bus.getStackEventThread());

    // A failing controller close is returned and logged, yet the bus still disconnects and drops
    // its stack event thread. signalDisconnecting fires while isConnected is still true.
    Ctrl.CloseResult = -5;
    EXPECT_EQ(-5, Bus.close());
    EXPECT_TRUE(
        Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "m_pCANController->close() returned error fffffffb"));
    EXPECT_TRUE(SawConnected);
    EXPECT_FALSE(Bus.isConnected());
    EXPECT_EQ(nullptr, Bus.getStackEventThread());
    EXPECT_EQ(&Ctrl, Bus.CANController()); // assigned: kept

    Ctrl.CloseResult = 0;
    // The same assigned controller reopens on the next connect.
    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
    EXPECT_EQ(2, Connected);
    EXPECT_EQ(0, Bus.close());
}

TEST(CANopenBusConnectTest, ProviderKindsAreTriedInOrder)
{
    std::atomic<int> Destroyed{0};
    std::vector<ScriptedCanController*> Created;
    CCANopenBus Bus;
    CANControllerProvider Provider;
    // Kinds are tried in the listed order. "none" yields no controller; "failing" is created,
    // fails to open and is destroyed; "opening" is kept and bound to the bus.
    Provider.kinds = [](tStringVector& Names) { Names = {"none", "failing", "opening"}; };
    Provider.create = [&](const std::string& Name) -> ICANController* {
        if (Name == "none")
            return nullptr;
        auto* c = new ScriptedCanController(&Destroyed);
        c->OpenResult = Name == "failing" ? -5 : 0;
        Created.push_back(c);
        return c;
    };
    Bus.setControllerProvider(Provider);
    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_250));
    ASSERT_EQ(2u, Created.size());
    EXPECT_EQ(1, Destroyed.load());
    EXPECT_EQ(Created[1], Bus.CANController());
    EXPECT_EQ(static_cast<ICANBus*>(&Bus), Created[1]->bus());
    // Unlike an assigned controller, a provider-made one is destroyed and forgotten on close.
    EXPECT_EQ(0, Bus.close());
    EXPECT_EQ(2, Destroyed.load());
    EXPECT_EQ(nullptr, Bus.CANController());

    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_250)); // a new one
    // Reconnecting asks the provider again, so "failing" and "opening" are created anew, four in
    // all.
    EXPECT_EQ(4u, Created.size());
    EXPECT_EQ(Created[3], Bus.CANController());
}

TEST(CANopenBusConnectTest, NoControllerIsAnError)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    CCANopenBus Bus;
    CANControllerProvider Empty;
    Empty.kinds = [](tStringVector& Names) { Names.clear(); };
    Empty.create = [](const std::string&) -> ICANController* { return nullptr; };
    Bus.setControllerProvider(Empty);
    // With no kinds and nothing created, connect fails with -19, stays disconnected and logs at
    // least one error.
    EXPECT_EQ(-19, Bus.connectToNetwork(BAUD_KBIT_500));
    EXPECT_FALSE(Bus.isConnected());
    bool Error = false;
    for (const auto& r : Log.records("DiagLogger"))
        Error = Error || r.level == log4cplus::ERROR_LOG_LEVEL;
    EXPECT_TRUE(Error);
}

TEST_F(ScriptedBusTest, SettingsSurviveAClose)
{
    HookRecorder Hook;
    RecordingListener L(0x181);
    Bus.addListener(L);
    Bus.setCANRxCallback(tCANMsgCallback(&Hook, &HookRecorder::onRx));
    // Defaults are 200 for operational and 100 for pre-operational. An unknown id such as 7 reads
    // the pre-operational value, and setting unknown id 9 writes it, which is why pre-operational
    // reads 150 after the reconnect.
    EXPECT_EQ(200u, Bus.sdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL));
    EXPECT_EQ(100u, Bus.sdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL));
    EXPECT_EQ(100u, Bus.sdoTransferTimeout(static_cast<eSdoTransferTimoutId>(7)));
    Bus.setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 300);
    Bus.setSdoTransferTimeout(static_cast<eSdoTransferTimoutId>(9), 150);
    // Listener, hook, tx/rx switch and filter support are all set while unconnected and must
    // survive a connect, a close and a second connect.
    Bus.setMsgTxRxEnable(false);
    Bus.enableCANRxFilterSupport(true);
    connect();
    ASSERT_EQ(0, Bus.close());
    connect();
    EXPECT_EQ(300u, Bus.sdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL));
    EXPECT_EQ(150u, Bus.sdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL));
    EXPECT_FALSE(Bus.isMsgTxRxEnabled());
    EXPECT_TRUE(Bus.listenerArchive().isCANRxFilterSupportEnabled());
    EXPECT_EQ(&L, Bus.listener(0x181));
    Bus.setMsgTxRxEnable(true);
    // A scripted frame after re-enabling shows that the kept listener and hook are still wired.
    Ctrl.scriptFrame(frame(0x181, {7}));
    ASSERT_TRUE(waitUntil([&] { return Hook.rxCount() == 1; }));
    EXPECT_EQ(1u, L.count());
    // Closing and clearing the hook before Hook's scope ends keeps the dispatch thread away from
    // it.
    Bus.close();
    Bus.setCANRxCallback(tCANMsgCallback());
}

TEST_F(ScriptedBusTest, ThreadTraceLines)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    // The test needs this bit of g_OpaloTraceLevel set. It then checks that one connect and close
    // logged the start and end of both bus threads.
    ASSERT_TRUE(g_OpaloTraceLevel & 0x2000);
    connect();
    ASSERT_EQ(0, Bus.close());
    for (const char* Line : {"THREAD Dispatch running", "THREAD Dispatch finishing", "THREAD StackEvent running",
                             "THREAD StackEvent finishing"})
        EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, Line)) << Line;
}

// Handler that sleeps on the event thread.
class SleepyHandler : public IAsyncEventHandler {
public:
    void handleAsyncEvent(const CStackEventData&) override
    {
        // Started rises before the 50 ms sleep and Done after it, so a test can tell a handler
        // still running from one that has finished.
        ++Started;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ++Done;
    }
    std::atomic<int> Started{0};
    std::atomic<int> Done{0};
};

std::vector<std::string> busThreadNames()
{
    std::vector<std::string> Names;
    // Reads the comm file of each entry under /proc/self/task and keeps the names "CAN Dispatch"
    // and "CAN Event". Entries starting with '.' are the directory's own links. If /proc cannot be
    // opened, the list is empty.
    DIR* Dir = opendir("/proc/self/task");
    if (Dir == nullptr)
        return Names;
    while (dirent* Entry = readdir(Dir)) {
        if (Entry->d_name[0] == '.')
            continue;
        std::ifstream Comm(std::string("/proc/self/task/") + Entry->d_name + "/comm");
        std::string Name;
        std::getline(Comm, Name);
        if (Name == "CAN Dispatch" || Name == "CAN Event")
            Names.push_back(Name);
    }
    closedir(Dir);
    return Names;
}

TEST(CANopenBusShutdownTest, ConnectCloseCyclesWhileTrafficFlows)
{
    {
        SimNetwork Net(2);
        CCANopenBus& A = Net.bus(0);
        CCANopenBus& B = Net.bus(1);
        std::atomic<bool> Stop{false};
        std::atomic<int> BadWrites{0};
        SleepyHandler Handler;
        // While A cycles, B keeps sending to it, A writes on its own, and a third thread posts and
        // reads stack events, all racing the connects and closes.
        std::thread Sender([&] {
            while (!Stop) {
                B.writeMsg(frame(0x181, {1}));
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::thread Writer([&] {
            while (!Stop) {
                // 0, not connected, or the simulated wire congested (-770)
                // when the machine is slow: nothing else.
                const TErrCode r = A.writeMsg(frame(0x182, {2}));
                if (r != 0 && r != -819 && r != -770)
                    ++BadWrites;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        std::thread Poster([&] {
            while (!Stop) {
                A.notifyErrEvent(-5);
                CStackEventData Ev;
                A.readStackEventQueue(Ev);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
        // Each of 50 cycles connects A if needed, hands the sleeping handler an event, waits until
        // the handler has begun, and closes A while it is still sleeping.
        for (int Cycle = 0; Cycle < 50; ++Cycle) {
            if (!A.isConnected()) {
                ASSERT_EQ(0, A.connectToNetwork(BAUD_KBIT_500));
            }
            const int Before = Handler.Done;
            A.processRxCANMsgAsynchronously(&Handler, frame(0x85, {}));
            ASSERT_TRUE(waitUntil([&] { return Handler.Started > Before; }));
            ASSERT_EQ(0, A.close());
            EXPECT_EQ(Before + 1, Handler.Done.load()); // close waited for it
        }
        Stop = true;
        Sender.join();
        Writer.join();
        Poster.join();
        EXPECT_EQ(0, BadWrites.load());
    }
    // Once the block has destroyed the network and its buses, no thread with a bus thread name may
    // remain.
    EXPECT_TRUE(busThreadNames().empty());
}

TEST(CANopenBusListenerTest, SetCanIdMovesARegisteredListener)
{
    SimNetwork Net(2);
    RecordingListener L(0x181);
    L.setCanId(0x185); // no bus: only stored
    EXPECT_EQ(0x185u, L.getCanId());
    EXPECT_FALSE(L.isRegisteredOnBus());
    L.setCanId(0x181);

    // Once registered, setting the same id keeps the slot. A new id moves the listener, so the old
    // slot empties and the archive holds only 0x182.
    Net.bus(0).addListener(L);
    EXPECT_TRUE(L.isRegisteredOnBus());
    L.setCanId(0x181);
    EXPECT_EQ(&L, Net.bus(0).listener(0x181));
    L.setCanId(0x182);
    EXPECT_EQ(nullptr, Net.bus(0).listener(0x181));
    EXPECT_EQ(&L, Net.bus(0).listener(0x182));
    EXPECT_EQ(tListenerSet{0x182}, Net.bus(0).listenerArchive().listenerSet());
    // Only the frame on the new id reaches the listener; the pause afterwards lets a stray
    // delivery of 0x181 show.
    Net.bus(1).writeMsg(frame(0x181, {1}));
    Net.bus(1).writeMsg(frame(0x182, {2}));
    ASSERT_TRUE(waitUntil([&] { return L.count() == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(1u, L.count());
    EXPECT_EQ(0x182u, L.frames()[0].getID());
}

TEST(CANopenBusListenerTest, TableRules)
{
    CCANopenBus Bus;
    auto First = std::make_unique<RecordingListener>(0x181);
    RecordingListener Second(0x181);
    // addListener returns what it displaced: nullptr for a free slot, First when Second takes
    // 0x181.
    EXPECT_EQ(nullptr, Bus.addListener(*First));
    EXPECT_EQ(First.get(), Bus.addListener(Second));
    EXPECT_EQ(&Bus, First->getBus()); // displaced, still bound
    EXPECT_EQ(&Second, Bus.listener(0x181));
    First.reset(); // a displaced listener leaves the newcomer in place
    EXPECT_EQ(&Second, Bus.listener(0x181));

    RecordingListener Holder(0x200);
    RecordingListener Other(0x200);
    Bus.addListener(Holder);
    // A listener that does not hold the slot leaves the holder in place when removed, and is
    // itself unbound.
    Bus.removeListener(Other); // only the holder empties its slot
    EXPECT_EQ(&Holder, Bus.listener(0x200));
    EXPECT_EQ(nullptr, Other.getBus());
    EXPECT_TRUE(Bus.isListenerRegistered(&Holder));
    EXPECT_FALSE(Bus.isListenerRegistered(&Other));
    Bus.removeListener(Holder);
    EXPECT_EQ(nullptr, Bus.listener(0x200));

    {
        // A registered listener that goes out of scope empties its slot.
        RecordingListener Gone(0x300);
        Bus.addListener(Gone);
        EXPECT_TRUE(Bus.isListenerRegistered(&Gone));
    }
    EXPECT_EQ(nullptr, Bus.listener(0x300));

    // Ids that do not fit in 11 bits are refused. 0x800 and the 29-bit 0x1FFFFFFF are not
    // registered, and the archive still holds only 0x181.
    RecordingListener Big(0x800);
    RecordingListener Ext(0x1FFFFFFF);
    EXPECT_EQ(nullptr, Bus.addListener(Big));
    EXPECT_EQ(nullptr, Bus.addListener(Ext));
    EXPECT_FALSE(Bus.isListenerRegistered(&Big));
    EXPECT_EQ(nullptr, Bus.listener(0x800));
    EXPECT_EQ(tListenerSet{0x181}, Bus.listenerArchive().listenerSet());
    EXPECT_FALSE(Bus.isListenerRegistered(nullptr));
}

// After B displaced A from their identifier's slot, A is not registered:
// removing A or moving A to another identifier leaves B in place and takes
// no slot, also while boot-up detection keeps the slot's listener.
TEST(CANopenBusListenerTest, DisplacedListenerNeitherRemovesNorMovesTheHolder)
{
    // Boot-up detection is set up before the three adds and removed before the final lookups, so
    // Holder must end in the slot either way.
    for (const bool Detecting : {false, true}) {
        SCOPED_TRACE(Detecting ? "slot kept by boot-up detection" : "plain slot");
        CCANopenBus Bus;
        const uint32_t Id = 0x705;
        const uint32_t Elsewhere = 0x706;
        RecordingListener Removed(Id);
        RecordingListener Moved(Id);
        RecordingListener Holder(Id);
        if (Detecting)
            Bus.setupBootupListener();
        Bus.addListener(Removed);
        Bus.addListener(Moved);
        // Each add displaces the one before it: Moved displaced Removed, and Holder displaces
        // Moved.
        EXPECT_EQ(&Moved, Bus.addListener(Holder));
        EXPECT_FALSE(Bus.isListenerRegistered(&Removed));
        EXPECT_FALSE(Moved.isRegisteredOnBus());

        Bus.removeListener(Removed);
        Moved.setCanId(Elsewhere);
        EXPECT_EQ(Elsewhere, Moved.getCanId());
        EXPECT_TRUE(Bus.isListenerRegistered(&Holder));
        EXPECT_FALSE(Bus.isListenerRegistered(&Moved));
        EXPECT_EQ(tListenerSet{Id}, Bus.listenerArchive().listenerSet());
        if (Detecting)
            Bus.removeBootupListener();
        EXPECT_EQ(&Holder, Bus.listener(Id));
        EXPECT_EQ(nullptr, Bus.listener(Elsewhere));
    }
}

TEST(CANopenBusListenerTest, BusDestroyedBeforeItsListeners)
{
    RecordingListener L(0x181);
    RecordingListener Displaced(0x181);
    {
        CCANopenBus Bus;
        Bus.addListener(Displaced);
        // L displaces Displaced from 0x181; the bus going out of scope then unbinds L.
        Bus.addListener(L);
    }
    EXPECT_EQ(nullptr, L.getBus());
    EXPECT_FALSE(L.isRegisteredOnBus());
}

TEST_F(ScriptedBusTest, ReceiveFilters)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    RecordingListener A(0x181);
    RecordingListener B(0x585);
    Bus.addListener(A);
    Bus.addListener(B);
    connect();
    // With filter support off, updateRxFilters succeeds without calling the controller. Turning
    // support on calls nothing until the next update, which sends one list of all registered ids.
    EXPECT_EQ(0, Bus.updateRxFilters());
    EXPECT_TRUE(Ctrl.filterCalls().empty());

    Bus.enableCANRxFilterSupport(true);
    EXPECT_TRUE(Ctrl.filterCalls().empty());
    EXPECT_EQ(0, Bus.updateRxFilters());
    EXPECT_EQ(std::vector<std::string>{"set 181 585"}, Ctrl.filterCalls());
    // Moving a listener changes the list the next update sends.
    A.setCanId(0x182);
    EXPECT_EQ(0, Bus.updateRxFilters());
    EXPECT_EQ("set 182 585", Ctrl.filterCalls().back());

    RecordingListener Old(0x705);
    RecordingListener Boot(0x705);
    Bus.addListener(Old);
    const tListenerSet Before = Bus.listenerArchive().listenerSet();
    // replaceListener puts Boot in Old's place and returns Old. It removes the controller filter
    // for 0x705, yet the archive's id set is unchanged.
    EXPECT_EQ(&Old, Bus.replaceListener(&Boot, 0x705));
    EXPECT_EQ("remove 705", Ctrl.filterCalls().back());
    EXPECT_EQ(Before, Bus.listenerArchive().listenerSet());
    EXPECT_EQ(&Boot, Bus.listener(0x705));

    // A failing filter call returns the controller's code and logs it as number, hex and text.
    Ctrl.AddFilterResult = -5;
    EXPECT_EQ(-5, Bus.listenerArchive().addCANRxFilter(0x300));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Setting CAN controller RX filter returned error  -5 0x0005 - Input/output error"));
    // Empties 0x705 before Boot and Old go out of scope.
    Bus.replaceListener(nullptr, 0x705);
}

TEST(CANopenBusHookTest, DispatcherEmitsPerFrameAndLeavesNoHook)
{
    SimNetwork Net(2);
    std::atomic<int> Rx{0};
    std::atomic<int> Tx{0};
    {
        // The dispatcher re-emits each frame the bus sends and receives. The transmit signal fires
        // inside writeMsg, so Tx is 1 at once.
        CMsgEventDispatcher Dispatcher(&Net.bus(0));
        Dispatcher.canMsgReceived.connect([&](const CCANMsg&) { ++Rx; });
        Dispatcher.canMsgTransmitted.connect([&](const CCANMsg&) { ++Tx; });
        ASSERT_EQ(0, Net.bus(0).writeMsg(frame(0x181, {1})));
        EXPECT_EQ(1, Tx.load());
        ASSERT_TRUE(waitUntil([&] { return Rx == 1; })); // its own frame comes back
        ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x182, {1})));
        ASSERT_TRUE(waitUntil([&] { return Rx == 2; }));
    }
    // A frame after the dispatcher is gone, then a sentinel that a listener
    // sees only after the frame before it has been dispatched.
    RecordingListener Sentinel(0x184);
    Net.bus(0).addListener(Sentinel);
    // Bus 0 sends 0x183 itself, and it comes back like the first frame did, yet neither count may
    // change.
    ASSERT_EQ(0, Net.bus(0).writeMsg(frame(0x183, {1})));
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x184, {1})));
    ASSERT_TRUE(waitUntil([&] { return Sentinel.count() == 1; }));
    EXPECT_EQ(1, Tx.load());
    EXPECT_EQ(2, Rx.load());
}

TEST(CANopenBusHookTest, HookClearedWhileFramesFlow)
{
    // Counts calls, and calls that came after the hook was cleared.
    struct ClearedHook {
        // Late counts the calls that begin once Cleared is set.
        std::atomic<bool> Cleared{false};
        std::atomic<int> Calls{0};
        std::atomic<int> Late{0};
        void onRx(const CCANMsg&)
        {
            ++Calls;
            if (Cleared)
                ++Late;
        }
    };
    SimNetwork Net(2);
    RecordingListener Sentinel(0x185);
    Net.bus(0).addListener(Sentinel);
    std::atomic<bool> Stop{false};
    std::thread Sender([&] {
        while (!Stop) {
            Net.bus(1).writeMsg(frame(0x181, {1}));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int i = 0; i < 20; ++i) {
        auto Hook = std::make_unique<ClearedHook>();
        Net.bus(0).setCANRxCallback(tCANMsgCallback(Hook.get(), &ClearedHook::onRx));
        // Waits for at least one hook call, so the clearing races a live stream of frames.
        ASSERT_TRUE(waitUntil([&] { return Hook->Calls > 0; }));
        std::thread Clearer([&] {
            Net.bus(0).setCANRxCallback(tCANMsgCallback());
            Hook->Cleared = true;
        });
        Clearer.join();
        // Every frame sent before the sentinel has been dispatched once the
        // sentinel's listener has it.
        // (A full receive queue would drop it: it is sent again then.)
        const size_t Seen = Sentinel.count();
        bool Arrived = false;
        for (int Try = 0; Try < 300 && !Arrived; ++Try) {
            ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x185, {1})));
            Arrived = waitUntil([&] { return Sentinel.count() > Seen; }, 100);
        }
        ASSERT_TRUE(Arrived);
        // No hook call may begin after the clearing call has returned and Cleared was set.
        EXPECT_EQ(0, Hook->Late.load()) << "iteration " << i;
        // Freed only after the sentinel check, so a late call still finds a live object and is
        // counted.
        Hook.reset();
    }
    Stop = true;
    Sender.join();
}

} // namespace

namespace {

// Reads node 5 by node id from within its processRxMsg, that is on the bus's
// "CAN Dispatch" thread with the bus lock held.
class ReadingListener : public CCANListener {
public:
    // Keeps a reference to the bus it reads through, so the bus must outlive the listener.
    ReadingListener(uint32_t CanId, CCANopenBus& Bus) : CCANListener(CanId, LISTENER_PDO), m_Bus(Bus) {}
    // leaveBus runs in the derived destructor, before m_Mutex and m_Results are destroyed.
    ~ReadingListener() override { leaveBus(); }
    void processRxMsg(const CCANMsg&) override
    {
        uint32_t Value = 0;
        // Long enough that waiting for the answer, which this very thread
        // would have to deliver, shows as a time-out.
        const TErrCode Result = m_Bus.readObjDicEntry(5, 300u, &Value, 4, 0x2000, 1, false);
        // Appended under the mutex because the test thread reads results while dispatch may be
        // writing them.
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Results.push_back(Result);
    }
    std::vector<TErrCode> results()
    {
        // Returns a copy, so callers can look at it without holding the lock.
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Results;
    }

private:
    CCANopenBus& m_Bus;
    std::mutex m_Mutex;
    std::vector<TErrCode> m_Results;
};

// A listener reads node 5 by node id on the dispatch thread while another
// thread keeps reading the same node by id, once through a client that each
// read makes for itself and once through the node's own registered client.
// The dispatch thread can never receive its answer: its read fails at once
// with the busy code and a log line, and neither thread blocks the other.
TEST(CANopenBusSdoByIdTest, ReadByIdOnTheDispatchThreadFailsAtOnceAndBlocksNoOtherRead)
{
    // Runs once with no client for node 5 on bus 0 and once with CSDOClient 5 registered there.
    // The server that answers index 0x2000 sub 1 is on bus 1.
    for (const bool OwnClient : {false, true}) {
        SCOPED_TRACE(OwnClient ? "node's own client registered" : "no client registered");
        VxlTest::LogCapture Log({"DiagLogger"});
        SimNetwork Net{2};
        uint32_t Stored = 0x12345678;
        CSDOServer Server{5};
        Server.addObjDicEntry(0x2000, 1, &Stored, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        Net.bus(1).addListener(Server);
        CSDOClient Client{5, 2000};
        if (OwnClient)
            Net.bus(0).addListener(Client);
        ReadingListener Reader(0x234, Net.bus(0));
        Net.bus(0).addListener(Reader);

        std::atomic<int> Failed{0};
        // Generous time-out: a loaded machine can hold a round trip for a while.
        RepeatingThread Other([&] {
            uint32_t Value = 0;
            // Any failed read or wrong value from the other thread is counted.
            if (Net.bus(0).readObjDicEntry(5, 5000u, &Value, 4, 0x2000, 1, false) != 0 || Value != Stored)
                ++Failed;
        });
        const size_t Triggers = 20;
        // Each trigger on 0x234 runs one read on bus 0's dispatch thread. The next trigger is sent
        // only after that read has stored its result.
        for (size_t i = 0; i < Triggers; ++i) {
            ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x234, {static_cast<uint8_t>(i)})));
            if (!waitUntil([&] { return Reader.results().size() > i; })) {
                // Neither thread gets away: nothing could end the test.
                ADD_FAILURE() << "the dispatch thread and the other reader block each other";
                std::abort();
            }
        }
        // The other thread completes reads after the last trigger too.
        const int Rounds = Other.rounds();
        EXPECT_TRUE(waitUntil([&] { return Other.rounds() > Rounds; }));
        Other.stop();
        EXPECT_EQ(0, Failed.load());
        // Every dispatch-thread read fails with -16, and each one is logged once with that code
        // and its text.
        EXPECT_EQ(std::vector<TErrCode>(Triggers, -16), Reader.results());
        const std::string Line =
            std::string("SDO transfer by node id on the CAN Dispatch thread returned error  -16 0x0010 - ")
            + ErrorToString(-16);
        EXPECT_EQ(Triggers, countTexts(Log, log4cplus::ERROR_LOG_LEVEL, Line));
        // The dispatch thread's attempts left the slot as they found it.
        EXPECT_EQ(OwnClient ? static_cast<CCANListener*>(&Client) : nullptr, Net.bus(0).listener(0x585));
        // Removed before Reader goes out of scope.
        Net.bus(0).removeListener(Reader);
    }
}

} // namespace
