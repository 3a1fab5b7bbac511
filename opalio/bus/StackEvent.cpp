/*
 * Runs the bus's "CAN Event" thread, which drains a bounded queue of 1024 stack events that other
 * threads fill through queueStackEvent. Each popped event goes either to an asynchronous handler,
 * whose pointer travels in the event's 64-bit data, or to the owning bus's handleStackEvent. Under
 * m_AsyncMutex, m_Pending counts the queued events of each handler and m_Skip counts how many of
 * them to drop. Together these let cancelAsyncEvents discard a handler's queued events and wait
 * for its running call. While running, the thread publishes its id and bus so callers can tell
 * they are on it.
 */
#include <opalio/bus/StackEvent.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>

#include <chrono>
#include <exception>
#include <thread>

namespace Kelvo {

namespace {
constexpr uint32_t EventQueueSize = 1024;
// With 50 µs sleeps, a producer facing a full queue retries for up to 10 ms, about 200 tries,
// before dropping the event.
constexpr uint32_t QueueWrite_ms = 10;
constexpr int TimeCriticalPriority = 6;

// The bus whose "CAN Event" thread runs on this thread, if any.
thread_local const CCANopenBus* t_pEventBus = nullptr;
} // namespace

// Delegates with an empty frame, so the event carries no CAN message.
CStackEventData::CStackEventData(uint8_t Event_, uint32_t Data1, uint32_t Data2)
    : CStackEventData(Event_, Data1, Data2, CCANMsg())
{
}

CStackEventData::CStackEventData(uint8_t Event_, uint32_t Data1, uint32_t Data2, const CCANMsg& Msg)
    : Data(), CANMsg(Msg), Event(Event_)
{
    Data.DWord1 = Data1;
    Data.DWord2 = Data2;
}

CStackEventData::CStackEventData(uint8_t Event_, uint64_t Value) : CStackEventData(Event_, Value, CCANMsg())
{
}

CStackEventData::CStackEventData(uint8_t Event_, uint64_t Value, const CCANMsg& Msg)
    : Data(), CANMsg(Msg), Event(Event_)
{
    Data.QWord = Value;
}

CStackEventThread::CStackEventThread(CCANopenBus* pOwnerBus)
    : CThread("CAN Event", TimeCriticalPriority),
      m_pStackEventQueue(new CBoundedRing<CStackEventData>(EventQueueSize)),
      m_pOwnerBus(pOwnerBus),
      m_ThreadId()
{
}

CStackEventThread::~CStackEventThread()
{
    // stopSoon wakes a pop that waits forever; without it, stopAndJoin could hang on an empty
    // queue.
    stopSoon();
    stopAndJoin();
}

void CStackEventThread::stopSoon()
{
    requestStop();
    m_pStackEventQueue->wake();
}

bool CStackEventThread::isCurrentThread() const
{
    return m_ThreadId.load() == std::this_thread::get_id();
}

const CCANopenBus* CStackEventThread::busOfCurrentThread()
{
    return t_pEventBus;
}

bool CStackEventThread::queueStackEvent(const CStackEventData& Event)
{
    IAsyncEventHandler* pHandler = nullptr;
    // The handler is counted before the push because the event thread may pop the event at once
    // and must find its entry.
    if (Event.Event == CCANopenBus::STACK_EVENT_ASYNC) {
        pHandler = reinterpret_cast<IAsyncEventHandler*>(static_cast<uintptr_t>(Event.qwData()));
        std::lock_guard<std::mutex> Guard(m_AsyncMutex);
        ++m_Pending[pHandler];
    }
    if (m_pStackEventQueue->tryPush(Event))
        return true;
    // A full queue: room is waited for in short sleeps.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(QueueWrite_ms);
    while (std::chrono::steady_clock::now() < Deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        if (m_pStackEventQueue->tryPush(Event))
            return true;
    }
    // On a failed push the count is handed back; when it reaches zero, the skip entry goes too, so
    // a stale skip cannot drop a later event.
    if (pHandler != nullptr) {
        std::lock_guard<std::mutex> Guard(m_AsyncMutex);
        auto It = m_Pending.find(pHandler);
        if (It != m_Pending.end() && --It->second == 0) {
            m_Pending.erase(It);
            m_Skip.erase(pHandler);
        }
    }
    opaloLog(log4cplus::ERROR_LOG_LEVEL, "Error writing stack event into stack event queue");
    return false;
}

void CStackEventThread::cancelAsyncEvents(IAsyncEventHandler* pHandler)
{
    std::unique_lock<std::mutex> Lock(m_AsyncMutex);
    auto It = m_Pending.find(pHandler);
    // Skip count equals the queued count: with 3 queued, the next 3 events of this handler, the
    // oldest in FIFO order, return without a call.
    if (It != m_Pending.end())
        m_Skip[pHandler] = It->second;
    // On the event thread itself, possibly inside the handler, waiting for m_pRunning to change
    // would never end.
    if (isCurrentThread())
        return;
    m_AsyncDone.wait(Lock, [this, pHandler] { return m_pRunning != pHandler; });
}

void CStackEventThread::runAsync(const CStackEventData& Event)
{
    IAsyncEventHandler* pHandler = reinterpret_cast<IAsyncEventHandler*>(static_cast<uintptr_t>(Event.qwData()));
    {
        std::lock_guard<std::mutex> Guard(m_AsyncMutex);
        auto It = m_Pending.find(pHandler);
        bool Skip = false;
        if (It != m_Pending.end()) {
            auto SkipIt = m_Skip.find(pHandler);
            // A skipped event still lowers its pending count below, so both counters stay in step.
            if (SkipIt != m_Skip.end() && SkipIt->second > 0) {
                Skip = true;
                if (--SkipIt->second == 0)
                    m_Skip.erase(SkipIt);
            }
            if (--It->second == 0) {
                m_Pending.erase(It);
                m_Skip.erase(pHandler);
            }
        }
        // A null handler is dropped only after its bookkeeping.
        if (Skip || pHandler == nullptr)
            return;
        // Set under the mutex, so a concurrent cancelAsyncEvents either dropped this event or now
        // waits for it.
        m_pRunning = pHandler;
    }
    try {
        pHandler->handleAsyncEvent(Event);
    } catch (const std::exception& e) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Exception in asynchronous stack event handler: %s", e.what());
    } catch (...) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Exception in asynchronous stack event handler");
    }
    {
        std::lock_guard<std::mutex> Guard(m_AsyncMutex);
        m_pRunning = nullptr;
    }
    // Wakes cancellers blocked until m_pRunning leaves their handler.
    m_AsyncDone.notify_all();
}

void CStackEventThread::handleEvent(const CStackEventData& Event)
{
    static const char* const Lines[] = {
        nullptr,
        "STACK_EVENT_NMT Data1 %d Data2 %d",
        "STACK_EVENT_DLL Data1 %d Data2 %d",
        "STACK_EVENT_CAL Data1 %d Data2 %d",
        "STACK_EVENT_ERR Data1 %d Data2 %d",
        "STACK_EVENT_EMCY Data1 %d Data2 %d",
        "STACK_EVENT_GUARD Data1 %d Data2 %d",
    };
    if (Event.Event == CCANopenBus::STACK_EVENT_ASYNC) {
        runAsync(Event);
        return;
    }
    // Codes above STACK_EVENT_GUARD would index past Lines; code 0 never reaches it because
    // asynchronous events returned above.
    if (Event.Event > CCANopenBus::STACK_EVENT_GUARD) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Unknown stack event %d", static_cast<int>(Event.Event));
        return;
    }
    opaloLog(log4cplus::INFO_LOG_LEVEL, Lines[Event.Event], static_cast<int>(Event.dwData1()),
             static_cast<int>(Event.dwData2()));
    // Exceptions are logged and swallowed so the thread keeps draining the queue.
    try {
        m_pOwnerBus->handleStackEvent(Event);
    } catch (const std::exception& e) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Exception in stack event listener: %s", e.what());
    } catch (...) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Exception in stack event listener");
    }
}

void CStackEventThread::run()
{
    m_ThreadId = std::this_thread::get_id();
    t_pEventBus = m_pOwnerBus;
    OPALO_TRACE(OPALO_TRACE_BUS_THREADS, "THREAD StackEvent running");
    CStackEventData Event;
    while (isActive()) {
        // pop fails when stopSoon wakes it; the loop then re-checks isActive.
        if (!m_pStackEventQueue->pop(Event, CBoundedRing<CStackEventData>::WaitForever))
            continue;
        handleEvent(Event);
    }
    OPALO_TRACE(OPALO_TRACE_BUS_THREADS, "THREAD StackEvent finishing");
    // Cleared so isCurrentThread and busOfCurrentThread no longer match once the thread ends.
    t_pEventBus = nullptr;
    m_ThreadId = std::thread::id();
}

} // namespace Kelvo
