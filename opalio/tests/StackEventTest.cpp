/*
 * Exercises how the bus delivers stack events: emergency frames decoded on the event thread and
 * passed to a stack event listener, the poll queue used when no listener is set, the order and the
 * full-queue behaviour of asynchronous events, cancelling a handler's pending events, and the
 * packing of event data. RecordingStackListener stores each event with the name of the thread that
 * delivered it. EmcyListener hands received frames to the bus's asynchronous queue and, on the
 * event thread, decodes them and raises an emergency stack event. OrderHandler can hold the event
 * thread so that later events stay queued. Delivery is asynchronous, so results are polled with
 * waitUntil.
 */
#include "BusTestUtil.h"

#include <ScriptedCanController.h>
#include <SimNetwork.h>

#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/emcy/EmcyMsg.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Events arrive on the bus's event thread while the test thread calls count(), so both sides take
// m_Mutex. Events[i] and Threads[i] always describe the same delivery.
class RecordingStackListener : public IStackEventListener {
public:
    void handleStackEvent(const CStackEventData& Event) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        Events.push_back(Event);
        // The thread name lets a test check which thread made the call, for example "CAN Event".
        Threads.push_back(currentThreadName());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return Events.size();
    }
    std::mutex m_Mutex;
    std::vector<CStackEventData> Events;
    std::vector<std::string> Threads;
};

// Listener of emergency frames of node 5: decodes them on the event thread.
class EmcyListener : public CCANListener, public IAsyncEventHandler {
public:
    // 0x85 is the emergency identifier 0x80 plus node id 5.
    EmcyListener() : CCANListener(0x85, LISTENER_EMCY) {}
    // Leaving the bus first stops processRxMsg from queuing more work for this object. Cancelling
    // the already queued events then keeps the event thread from calling handleAsyncEvent on a
    // destroyed listener.
    ~EmcyListener() override
    {
        leaveBus();
        if (getBus() != nullptr)
            getBus()->cancelAsyncEvents(this);
    }
    // Runs on the receive path and only queues the frame with this handler, so decoding happens
    // later on the event thread.
    void processRxMsg(const CCANMsg& rMsg) override { getBus()->processRxCANMsgAsynchronously(this, rMsg); }
    void handleAsyncEvent(const CStackEventData& Event) override
    {
        CEmcyMsg Emcy;
        // The error code is read little-endian from bytes 0 and 1, so bytes {0x10, 0x81} give
        // 0x8110.
        Emcy = Event.canMsg();
        Text = DS301::EmcyErrCode::toString(Emcy.emergencyErrorCode());
        // The event is re-raised as STACK_EVENT_EMCY with node 5 as Data1, the error code as Data2
        // and the decoded message attached, which is what the test reads back.
        getBus()->notifyStackEvent(CStackEventData(CCANopenBus::STACK_EVENT_EMCY, 5, Emcy.emergencyErrorCode(), Emcy));
    }
    std::string Text;
};

TEST(StackEventTest, EmergencyReachesTheListenerOnTheEventThread)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    SimNetwork Net(2);
    RecordingStackListener Listener;
    EmcyListener Emcy;
    Net.bus(0).setStackEventListener(&Listener);
    Net.bus(0).addListener(Emcy);
    // Sent from bus 1 so that it arrives on bus 0. Byte 2 (0x10) is the error register, checked
    // below through canMsg()[2].
    ASSERT_EQ(0, Net.bus(1).writeMsg(frame(0x085, {0x10, 0x81, 0x10, 0, 0, 0, 0, 0})));
    ASSERT_TRUE(waitUntil([&] { return Listener.count() == 1; }));
    const CStackEventData Ev = Listener.Events[0];
    EXPECT_EQ(CCANopenBus::STACK_EVENT_EMCY, Ev.Event);
    EXPECT_EQ(5u, Ev.dwData1());
    EXPECT_EQ(0x8110u, Ev.dwData2());
    EXPECT_EQ(0x85u, Ev.canMsg().getID());
    EXPECT_EQ(0x10, Ev.canMsg()[2]);
    // The listener is called from the event thread, not from the writer's thread.
    EXPECT_EQ("CAN Event", Listener.Threads[0]);
    EXPECT_EQ("CAN Overrun (Object lost)", Emcy.Text);
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL,
                             "notifyStackEvent() called - EventType: EMCY, NodeId: 5, EmcyErrCode: 8110"));
    // Data2 is logged in decimal: 0x8110 = 33040.
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL, "STACK_EVENT_EMCY Data1 5 Data2 33040"));
    // Locals are destroyed in reverse order, so Listener dies before Net. Clearing the pointer
    // here keeps bus 0 from holding a dangling listener.
    Net.bus(0).setStackEventListener(nullptr);
}

// Each test gets a bus on a scripted controller, connected at 500 kbit/s. The ASSERT in SetUp
// aborts the test if the connection fails.
class ScriptedStackTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bus.setController(&Ctrl);
        ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
    }
    ScriptedCanController Ctrl;
    CCANopenBus Bus;
};

TEST_F(ScriptedStackTest, PollQueueWithoutListener)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    // With no listener set, the error event goes to the poll queue as type 4. Data1 holds -5 as
    // two's complement 0xFFFFFFFB, which is logged in hex, and Data2 is 0.
    Bus.notifyErrEvent(-5);
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL,
                             "notifyStackEvent() called - EventType: ERR, ErrCode: fffffffb"));
    CStackEventData Ev;
    ASSERT_TRUE(Bus.readStackEventQueue(Ev));
    EXPECT_EQ(4, Ev.Event);
    EXPECT_EQ(0xFFFFFFFBu, Ev.dwData1());
    EXPECT_EQ(0u, Ev.dwData2());
    // One event was queued, so a second read finds the queue empty and returns false.
    EXPECT_FALSE(Bus.readStackEventQueue(Ev));

    // 1024 events fit without a "queue full" message; the 1025th (Data2 9999) is logged as lost.
    for (int i = 0; i < 1024; ++i)
        Bus.notifyStackEvent(CStackEventData(CCANopenBus::STACK_EVENT_GUARD, 3, i));
    EXPECT_FALSE(Log.containsFragment("DiagLogger", "Stack event queue full"));
    Bus.notifyStackEvent(CStackEventData(CCANopenBus::STACK_EVENT_GUARD, 3, 9999));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Stack event queue full - event lost"));
    // The first event read back still has Data2 0, so a full queue keeps its oldest events and
    // drops the new one.
    ASSERT_TRUE(Bus.readStackEventQueue(Ev));
    EXPECT_EQ(0u, Ev.dwData2());

    // The poll queue outlives a close; an unconnected bus queues nothing.
    ASSERT_EQ(0, Bus.close());
    ASSERT_TRUE(Bus.readStackEventQueue(Ev));
    // After close the queue still hands out the next event in order (Data2 1).
    EXPECT_EQ(1u, Ev.dwData2());
    while (Bus.readStackEventQueue(Ev)) {
    }
    Log.clear();
    // On the closed bus an error event is neither queued nor logged.
    Bus.notifyErrEvent(-7);
    EXPECT_FALSE(Bus.readStackEventQueue(Ev));
    EXPECT_TRUE(Log.records().empty());
}

// Records the order of its events; can block the event thread.
class OrderHandler : public IAsyncEventHandler {
public:
    // Both pointers are optional, but when pOrder is given pMutex must be given too, because it is
    // dereferenced whenever m_pOrder is set.
    explicit OrderHandler(std::vector<int>* pOrder = nullptr, std::mutex* pMutex = nullptr)
        : m_pOrder(pOrder), m_pMutex(pMutex)
    {
    }
    // Running is set before the wait so a test can tell that the event thread is inside this
    // handler. Calls is counted only after the wait and the recording, so Calls == n means n
    // events have fully finished.
    void handleAsyncEvent(const CStackEventData& Event) override
    {
        Running = true;
        {
            std::unique_lock<std::mutex> Lock(m_BlockMutex);
            // The predicate form copes with spurious wakeups and with release() being called
            // before the wait starts.
            m_Cond.wait(Lock, [this] { return !Blocked; });
        }
        if (m_pOrder != nullptr) {
            std::lock_guard<std::mutex> Guard(*m_pMutex);
            // Byte 0 of each frame serves as its sequence number.
            m_pOrder->push_back(Event.canMsg()[0]);
        }
        ++Calls;
        Running = false;
    }
    void block()
    {
        std::lock_guard<std::mutex> Lock(m_BlockMutex);
        Blocked = true;
    }
    // Blocked is cleared under the lock and the notify is sent afterwards; the waiter re-checks
    // the flag, so no wakeup is lost.
    void release()
    {
        {
            std::lock_guard<std::mutex> Lock(m_BlockMutex);
            Blocked = false;
        }
        m_Cond.notify_all();
    }
    // Atomic because the test thread reads these while the event thread writes them.
    std::atomic<int> Calls{0};
    std::atomic<bool> Running{false};

private:
    std::vector<int>* m_pOrder;
    std::mutex* m_pMutex;
    std::mutex m_BlockMutex;
    std::condition_variable m_Cond;
    // Guarded by m_BlockMutex.
    bool Blocked = false;
};

TEST_F(ScriptedStackTest, AsyncEventsRunInOrderWithoutListener)
{
    std::vector<int> Order;
    std::mutex OrderMutex;
    OrderHandler A(&Order, &OrderMutex);
    OrderHandler B(&Order, &OrderMutex);
    // Odd i goes to B and even i to A. Order coming back as 0..5 shows that one queue serves both
    // handlers in submission order, even with no stack listener set.
    for (uint8_t i = 0; i < 6; ++i)
        Bus.processRxCANMsgAsynchronously(i % 2 ? &B : &A, frame(0x181, {i}));
    ASSERT_TRUE(waitUntil([&] { return A.Calls + B.Calls == 6; }));
    std::lock_guard<std::mutex> Guard(OrderMutex);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5}), Order);
}

TEST_F(ScriptedStackTest, UnknownTypeAndFullThreadQueue)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    RecordingStackListener Listener;
    Bus.setStackEventListener(&Listener);
    // Type 7 has no known meaning, so it is only logged as an error.
    Bus.notifyStackEvent(CStackEventData(7, 1, 2));
    ASSERT_TRUE(waitUntil([&] { return Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Unknown stack event 7"); }));
    EXPECT_FALSE(Log.containsFragment("DiagLogger", "EventType: ASYNC"));

    // Blocker holds the event thread, so the 1024 error events that follow fill its queue, and
    // each of them is logged without an error.
    OrderHandler Blocker;
    Blocker.block();
    Bus.processRxCANMsgAsynchronously(&Blocker, frame(0x181, {}));
    ASSERT_TRUE(waitUntil([&] { return Blocker.Running.load(); }));
    for (int i = 0; i < 1024; ++i)
        Bus.notifyErrEvent(-1);
    EXPECT_FALSE(Log.containsFragment("DiagLogger", "Error writing stack event"));
    // Room is waited for 10 ms, not until the blocked handler ends: every
    // event that finds the queue full is lost after that wait at the
    // earliest, and the quickest of a few tries gives up soon after it.
    constexpr auto RoomWait = std::chrono::milliseconds(10);
    constexpr auto QuickestBound = 4 * RoomWait;
    auto Quickest = std::chrono::steady_clock::duration::max();
    // Up to 30 tries stop as soon as one attempt finishes under 40 ms. Every attempt must still
    // take at least the 10 ms room wait before the event is dropped.
    for (int Try = 0; Try < 30 && Quickest >= QuickestBound; ++Try) {
        auto Full = std::async(std::launch::async, [&] {
            const auto Start = std::chrono::steady_clock::now();
            Bus.notifyErrEvent(-1);
            return std::chrono::steady_clock::now() - Start;
        });
        // If notifyErrEvent blocks for as long as the queue stays full, the attempt never becomes
        // ready. The handler is then released so the test can finish.
        if (Full.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the event waits for room as long as the queue stays full";
            Blocker.release();
            break;
        }
        const auto Took = Full.get();
        EXPECT_GE(Took, RoomWait) << std::chrono::duration_cast<std::chrono::microseconds>(Took).count() << " us";
        Quickest = std::min(Quickest, Took);
    }
    EXPECT_LT(Quickest, QuickestBound) << "quickest: "
                                       << std::chrono::duration_cast<std::chrono::milliseconds>(Quickest).count()
                                       << " ms";
    EXPECT_TRUE(
        Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Error writing stack event into stack event queue"));
    Blocker.release();
    // Once released, the event thread drains the queue until the 1024 queued error events reach
    // the listener.
    ASSERT_TRUE(waitUntil([&] { return Listener.count() == 1024; }));
    Bus.setStackEventListener(nullptr);
}

// Key packs the index above the sub-index: 0x6000 and 1 give 0x60000001.
class DeviceListener : public IDeviceEventListener {
public:
    void handleProcDataChange(CRemoteDevice* pDevice, uint16_t Index, uint8_t Sub) override
    {
        Device = pDevice;
        Key = static_cast<uint32_t>(Index) << 16 | Sub;
        Thread = std::this_thread::get_id();
    }
    CRemoteDevice* Device = nullptr;
    uint32_t Key = 0;
    std::thread::id Thread;
};

TEST_F(ScriptedStackTest, ProcessDataChangeOnTheCallersThread)
{
    DeviceListener L;
    // With no device listener set the call has no visible effect.
    Bus.handleProcDataChange(nullptr, 0x6000, 1); // no listener: nothing
    Bus.setDeviceEventListener(&L);
    // The listener only stores this pointer and compares it, so an arbitrary address works as a
    // marker.
    CRemoteDevice* p = reinterpret_cast<CRemoteDevice*>(0x1000);
    Bus.handleProcDataChange(p, 0x6000, 1);
    EXPECT_EQ(p, L.Device);
    EXPECT_EQ(0x60000001u, L.Key);
    // Process data changes are passed to the listener on the calling thread, not on the event
    // thread.
    EXPECT_EQ(std::this_thread::get_id(), L.Thread);
}

// While Blocker holds the event thread, H's five events stay queued. They are cancelled and H is
// destroyed; the release then lets the queue move past them to Later's event.
TEST_F(ScriptedStackTest, CancelledHandlerEventsNeverRun)
{
    OrderHandler Blocker;
    Blocker.block();
    Bus.processRxCANMsgAsynchronously(&Blocker, frame(0x181, {}));
    ASSERT_TRUE(waitUntil([&] { return Blocker.Running.load(); }));

    auto H = std::make_unique<OrderHandler>();
    for (int i = 0; i < 5; ++i)
        Bus.processRxCANMsgAsynchronously(H.get(), frame(0x181, {}));
    Bus.cancelAsyncEvents(H.get());
    H.reset();
    OrderHandler Later;
    Bus.processRxCANMsgAsynchronously(&Later, frame(0x181, {}));
    Blocker.release();
    ASSERT_TRUE(waitUntil([&] { return Later.Calls == 1; }));
}

// cancelAsyncEvents on a handler that is running must not return until that handler has returned.
// The 30 ms sleep gives it time to return early if it did not wait.
TEST_F(ScriptedStackTest, CancellingARunningHandlerWaitsForIt)
{
    OrderHandler H;
    H.block();
    Bus.processRxCANMsgAsynchronously(&H, frame(0x181, {}));
    ASSERT_TRUE(waitUntil([&] { return H.Running.load(); }));
    std::atomic<bool> Returned{false};
    std::thread Canceller([&] {
        Bus.cancelAsyncEvents(&H);
        Returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(Returned.load());
    H.release();
    Canceller.join();
    EXPECT_TRUE(Returned.load());
    EXPECT_EQ(1, H.Calls.load());
}

// The two-word constructor puts Data1 in the low half and Data2 in the high half: (0x11, 0x22)
// gives 0x0000002200000011. The 64-bit constructor splits the value the same way, and a default
// event carries an empty message with identifier 0.
TEST(StackEventDataTest, Constructors)
{
    CStackEventData Words(2, 0x11, 0x22);
    EXPECT_EQ(0x0000002200000011ull, Words.qwData());
    CStackEventData Wide(0, 0x1122334455667788ull, frame(0x181, {9}));
    EXPECT_EQ(0x55667788u, Wide.dwData1());
    EXPECT_EQ(0x11223344u, Wide.dwData2());
    EXPECT_EQ(9, Wide.canMsg()[0]);
    EXPECT_TRUE(Wide.isEventType(0));
    CStackEventData Empty;
    EXPECT_EQ(0u, Empty.canMsg().getID());
}

} // namespace
