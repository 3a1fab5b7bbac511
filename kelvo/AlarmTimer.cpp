/*
 * Implements alarm timers on a ManagerState shared by a manager, its thread and the TimerCore that
 * each CAlarmTimer owns. start() puts a core into a schedule ordered by due microseconds and then
 * by a scheduling sequence number. A threaded manager's loop sleeps until the earliest due time,
 * then fireDue takes due entries and fire() calls alarm() with the mutex released, rescheduling
 * afterwards unless the timer was stopped, restarted or destroyed meanwhile, which it detects
 * through a generation counter. A manual manager has no thread: advance() and fireDueUntil() run
 * the same fireDue on the caller's thread and move the manual clock and any installed test clock.
 */
#include <kelvo/AlarmTimer.h>
#include <kelvo/Diag.h>
#include <kelvo/TestClock.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace Kelvo {

namespace AlarmDetail {

// Times inside a manager are microseconds on its clock.
constexpr uint64_t UsPerMs = 1000;

// Position in a manager's schedule: due time, then start order.
using Key = std::pair<uint64_t, uint64_t>;

// Held by shared_ptr so that fire() can keep the core alive while the mutex is released during
// alarm().
struct TimerCore : std::enable_shared_from_this<TimerCore> {
    // Everything below is guarded by the manager state's mutex.
    std::shared_ptr<ManagerState> state;
    CAlarmTimer* owner = nullptr; // null once the timer is being destroyed
    std::string name;
    uint32_t interval = 0;
    uint32_t cycleCount = 0;   // as set; copied into runCycles by start()
    uint32_t runCycles = 0;    // cycles of the current run, 0 endless
    uint32_t cyclesDone = 0;
    bool started = false;
    // fire() compares this before and after alarm(); a change means stop(), start() or destruction
    // happened meanwhile.
    uint64_t generation = 0;   // changes with every start() and stop()
    bool scheduled = false;
    // Meaningful only while scheduled is true; it is the core's entry in the schedule map.
    Key key{};
    bool running = false;      // alarm() claimed or running
    // Lets the destructor and stopAndWait() skip waiting when they run inside this timer's own
    // alarm(), where waiting for running to clear would never end.
    std::thread::id runningThread;
};

// Shared by pointer, so it outlives a destroyed manager; alive then turns false and start()
// refuses.
struct ManagerState {
    std::mutex mutex;
    std::condition_variable wake;         // schedule changed or quit
    std::condition_variable callbackDone; // a running alarm() returned
    bool alive = true;                    // false once the manager is gone
    bool quit = false;
    bool manual = false;
    uint64_t manualNow = 0; // manual managers only
    // Incremented on every scheduling, so keys stay unique in the map and equal due times fire in
    // the order they were scheduled.
    uint64_t sequence = 0;
    std::map<Key, TimerCore*> schedule;
    std::set<TimerCore*> timers;

    // The threaded clock is steady_clock in microseconds since its epoch, the same count
    // runManager turns back into a wait_until time point; manualNow must be read under the mutex.
    uint64_t now() const
    {
        if (manual) {
            return manualNow;
        }
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
    }

    void unschedule(TimerCore& Core)
    {
        if (Core.scheduled) {
            schedule.erase(Core.key);
            Core.scheduled = false;
        }
    }

    // Rescheduling replaces any pending entry. The thread is woken only when Core becomes the
    // earliest entry, since only that shortens its wait; a manual manager has no thread to wake.
    void scheduleAt(TimerCore& Core, uint64_t Due)
    {
        unschedule(Core);
        Core.key = Key(Due, sequence++);
        Core.scheduled = true;
        schedule.emplace(Core.key, &Core);
        if (!manual && schedule.begin()->second == &Core) {
            wake.notify_one();
        }
    }

    // Runs the expiry of Core, which was just taken from the schedule, with
    // Lock held on entry and exit; the mutex is released during alarm().
    void fire(std::unique_lock<std::mutex>& Lock, TimerCore& Core, uint64_t Due)
    {
        std::shared_ptr<TimerCore> keepAlive = Core.shared_from_this();
        Core.scheduled = false;
        // Generation and owner are read under the lock before it is released, so the check after
        // alarm() compares against the state at claim time.
        const uint64_t generation = Core.generation;
        CAlarmTimer* owner = Core.owner;
        Core.running = true;
        Core.runningThread = std::this_thread::get_id();
        Lock.unlock();

        bool keepRunning = true;
        try {
            // If alarm() throws, keepRunning stays true and the timer runs on.
            keepRunning = owner->alarm();
        } catch (const std::exception& e) {
            logFailure(Core, e.what());
        } catch (...) {
            logFailure(Core, "unknown exception");
        }

        Lock.lock();
        Core.running = false;
        // notify_all because the destructor and stopAndWait() may both be waiting.
        callbackDone.notify_all();
        // After a restart, start() has already scheduled a fresh run, so rescheduling here would
        // create a second one.
        if (Core.owner == nullptr || !Core.started || Core.generation != generation) {
            return; // stopped, restarted or destroyed meanwhile
        }
        // With runCycles 3, the third expiry raises cyclesDone to 3 and the run ends; runCycles 0
        // never ends it.
        if (keepRunning && Core.runCycles != 0 && ++Core.cyclesDone >= Core.runCycles) {
            keepRunning = false;
        }
        if (!keepRunning || !alive) {
            Core.started = false;
            return;
        }
        // The next expiry is measured from the previous due time, so callback duration causes no
        // drift; interval 0 counts as 1 ms, and the interval is read after alarm(), so
        // setInterval() inside it takes effect. Interval 100 ms, due 1000 ms, return at 1350 ms:
        // next is 1100, so it fires once at 1350 instead of in a burst.
        uint64_t next = Due + std::max<uint64_t>(Core.interval, 1) * UsPerMs;
        scheduleAt(Core, std::max(next, now()));
    }

    // Called while fire() has released the mutex, so it takes the mutex only to copy the name and
    // logs outside it.
    void logFailure(TimerCore& Core, const char* What)
    {
        std::string name;
        {
            std::lock_guard<std::mutex> lock(mutex);
            name = Core.name;
        }
        LOG4CPLUS_ERROR(Diag::diagLogger(), "Alarm timer " << name << ": exception in alarm(): " << What);
    }

    // Fires every expiry due up to Until, in due order.
    void fireDue(std::unique_lock<std::mutex>& Lock, uint64_t Until)
    {
        // An entry that fire() reschedules at or before Until is taken again by this loop: with
        // interval 100 ms, advancing a manual manager from 0 to 350 ms fires at 100, 200 and 300.
        while (!schedule.empty() && schedule.begin()->first.first <= Until) {
            auto it = schedule.begin();
            uint64_t due = it->first.first;
            TimerCore* core = it->second;
            schedule.erase(it);
            // The manual clock steps to each due time before its expiry fires, so the callback
            // sees its own due time as the current time.
            if (manual && due > manualNow) {
                CTestClock::advanceInstalled((due - manualNow) / UsPerMs);
                manualNow = due;
            }
            fire(Lock, *core, due);
        }
    }
};

namespace {

// The thread holds its own copy of State, so it can finish even after a manager destroyed from
// this thread has detached it.
void runManager(std::shared_ptr<ManagerState> State)
{
    ::pthread_setname_np(::pthread_self(), "AlarmTimers");
    std::unique_lock<std::mutex> lock(State->mutex);
    while (!State->quit) {
        if (State->schedule.empty()) {
            // With nothing scheduled it waits without a limit; scheduleAt() or the destructor
            // wakes it, and every wake re-reads the schedule.
            State->wake.wait(lock);
            continue;
        }
        uint64_t due = State->schedule.begin()->first.first;
        uint64_t now = State->now();
        if (due > now) {
            // A notification for an earlier timer or for quit ends the wait early, and the loop
            // then re-reads the front entry.
            State->wake.wait_until(lock, std::chrono::steady_clock::time_point(std::chrono::microseconds(due)));
            continue;
        }
        try {
            State->fireDue(lock, now);
        } catch (const std::exception& e) {
            // Only bookkeeping can throw here (alarm() failures are caught
            // per timer); the thread must go on serving the other timers.
            if (!lock.owns_lock()) {
                // The lock may have been released inside fire(), and the loop needs it held before
                // it reads the state or waits again.
                lock.lock();
            }
            LOG4CPLUS_ERROR(Diag::diagLogger(), "Alarm timer manager: " << e.what());
        }
    }
}

// Set by setDefaultManager(), and cleared by a manager's destructor only while that manager is the
// one stored.
std::atomic<CAlarmTimerManager*> g_DefaultManager{nullptr};

CAlarmTimerManager* builtinDefaultManager()
{
    // Created on the first call with thread-safe initialisation of a function-local static, and
    // destroyed at program exit.
    static std::unique_ptr<CAlarmTimerManager> manager(new CAlarmTimerManager());
    return manager.get();
}

} // namespace
} // namespace AlarmDetail

using AlarmDetail::ManagerState;
using AlarmDetail::TimerCore;

// ---------------------------------------------------------------- manager

struct CAlarmTimerManager::ThreadHolder {
    std::thread thread;
};

CAlarmTimerManager::CAlarmTimerManager() : m_State(std::make_shared<ManagerState>())
{
    m_Thread = std::make_unique<ThreadHolder>();
    m_Thread->thread = std::thread(AlarmDetail::runManager, m_State);
}

CAlarmTimerManager::CAlarmTimerManager(ManualTag) : m_State(std::make_shared<ManagerState>())
{
    // No thread is started, so m_Thread stays null and the destructor has nothing to join.
    m_State->manual = true;
}

CAlarmTimerManager::~CAlarmTimerManager()
{
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        m_State->alive = false;
        m_State->quit = true;
        // Each timer is detached: removed from the schedule, marked stopped and given a new
        // generation, so an expiry in progress returns without rescheduling.
        for (TimerCore* core : m_State->timers) {
            m_State->unschedule(*core);
            core->started = false;
            ++core->generation;
        }
        m_State->timers.clear();
        m_State->wake.notify_all();
    }
    // A test manager that stood in as the default one hands the role back.
    CAlarmTimerManager* self = this;
    // Clears the default only if it still points here; another stored manager is left alone.
    AlarmDetail::g_DefaultManager.compare_exchange_strong(self, nullptr);
    if (m_Thread && m_Thread->thread.joinable()) {
        if (m_Thread->thread.get_id() == std::this_thread::get_id()) {
            // Destroyed from one of its own timers' callbacks: the thread
            // holds its own reference to the state and ends after it.
            LOG4CPLUS_ERROR(Diag::diagLogger(), "Alarm timer manager destroyed from its own thread");
            // A thread cannot join itself; after detaching, it sees quit once the current callback
            // returns and ends.
            m_Thread->thread.detach();
        } else {
            // Joined only after the block above released the mutex, which the thread needs in
            // order to see quit.
            m_Thread->thread.join();
        }
    }
}

void CAlarmTimerManager::setDefaultManager(CAlarmTimerManager* pManager)
{
    AlarmDetail::g_DefaultManager.store(pManager);
}

CAlarmTimerManager* CAlarmTimerManager::defaultManager()
{
    CAlarmTimerManager* manager = AlarmDetail::g_DefaultManager.load();
    return manager ? manager : AlarmDetail::builtinDefaultManager();
}

uint64_t CAlarmTimerManager::clockMs() const
{
    // The steady clock needs no lock; only manualNow is guarded by the mutex.
    if (!m_State->manual) {
        return m_State->now() / AlarmDetail::UsPerMs;
    }
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->now() / AlarmDetail::UsPerMs;
}

void CAlarmTimerManager::fireDueUntil(uint64_t Until_ms)
{
    // Clamping keeps the conversion to microseconds from overflowing.
    const uint64_t limit = UINT64_MAX / AlarmDetail::UsPerMs;
    const uint64_t until = std::min(Until_ms, limit) * AlarmDetail::UsPerMs;
    std::unique_lock<std::mutex> lock(m_State->mutex);
    m_State->fireDue(lock, until);
    // Even when nothing is due, the clock moves to until: advancing 250 ms with a 100 ms timer
    // fires at 100 and 200 and then moves the test clock the last 50 ms.
    if (m_State->manual && until > m_State->manualNow) {
        CTestClock::advanceInstalled((until - m_State->manualNow) / AlarmDetail::UsPerMs);
        m_State->manualNow = until;
    }
}

CManualAlarmTimerManager::CManualAlarmTimerManager() : CAlarmTimerManager(ManualTag{}) {}

CManualAlarmTimerManager::~CManualAlarmTimerManager() = default;

void CManualAlarmTimerManager::advance(uint64_t Msecs)
{
    uint64_t until;
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        uint64_t now = m_State->manualNow / AlarmDetail::UsPerMs;
        // Saturating addition: a huge Msecs gives UINT64_MAX, which fireDueUntil() then clamps.
        until = Msecs > UINT64_MAX - now ? UINT64_MAX : now + Msecs;
    }
    // Called after the lock is released, because fireDueUntil() takes the same non-recursive
    // mutex.
    fireDueUntil(until);
}

uint64_t CManualAlarmTimerManager::now() const
{
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->manualNow / AlarmDetail::UsPerMs;
}

// ------------------------------------------------------------------ timer

CAlarmTimer::CAlarmTimer(uint32_t Interval_ms, uint32_t CycleCount, IAlarmHandler* Handler,
                         CAlarmTimerManager* Manager)
    : m_Core(std::make_shared<TimerCore>()), m_pHandler(Handler)
{
    // The manager is used only to reach its state; the timer keeps no pointer to the manager
    // itself.
    CAlarmTimerManager* manager = Manager ? Manager : CAlarmTimerManager::defaultManager();
    m_Core->state = manager->m_State;
    m_Core->owner = this;
    m_Core->interval = Interval_ms;
    m_Core->cycleCount = CycleCount;
    std::lock_guard<std::mutex> lock(m_Core->state->mutex);
    // A timer built on a dead manager is not registered, and its start() only logs an error.
    if (m_Core->state->alive) {
        m_Core->state->timers.insert(m_Core.get());
    }
}

CAlarmTimer::~CAlarmTimer()
{
    ManagerState& state = *m_Core->state;
    std::unique_lock<std::mutex> lock(state.mutex);
    // Unscheduling and the new generation come first, so an expiry running elsewhere returns
    // without rescheduling and no new one can be claimed.
    state.unschedule(*m_Core);
    m_Core->started = false;
    ++m_Core->generation;
    state.timers.erase(m_Core.get());
    // Within the timer's own callback it does not wait; fire() then finds owner null after
    // relocking and returns.
    if (m_Core->running && m_Core->runningThread != std::this_thread::get_id()) {
        state.callbackDone.wait(lock, [this] { return !m_Core->running; });
    }
    m_Core->owner = nullptr;
}

// Same as the destructor's first steps, but the core stays registered and owned, so start() can be
// called again.
void CAlarmTimer::stopAndWait()
{
    ManagerState& state = *m_Core->state;
    std::unique_lock<std::mutex> lock(state.mutex);
    state.unschedule(*m_Core);
    m_Core->started = false;
    ++m_Core->generation;
    if (m_Core->running && m_Core->runningThread != std::this_thread::get_id()) {
        state.callbackDone.wait(lock, [this] { return !m_Core->running; });
    }
}

void CAlarmTimer::start()
{
    ManagerState& state = *m_Core->state;
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!state.alive) {
        std::string name = m_Core->name;
        lock.unlock();
        LOG4CPLUS_ERROR(Diag::diagLogger(), "Alarm timer " << name << " cannot start: its timer manager no longer exists");
        return;
    }
    m_Core->started = true;
    // The new generation makes an expiry in progress drop its rescheduling, since the run starts
    // afresh here.
    ++m_Core->generation;
    m_Core->runCycles = m_Core->cycleCount;
    m_Core->cyclesDone = 0;
    // The first expiry comes one full interval from now; with interval 0 it is due at once.
    state.scheduleAt(*m_Core, state.now() + static_cast<uint64_t>(m_Core->interval) * AlarmDetail::UsPerMs);
}

// Does not wait for a running alarm(); the new generation only keeps that expiry from scheduling
// another.
void CAlarmTimer::stop()
{
    ManagerState& state = *m_Core->state;
    std::lock_guard<std::mutex> lock(state.mutex);
    state.unschedule(*m_Core);
    m_Core->started = false;
    ++m_Core->generation;
}

// Handler and callback are copied under the mutex and called without it, since they may call timer
// methods that take it; a handler takes precedence over the callback.
bool CAlarmTimer::alarm()
{
    IAlarmHandler* handler;
    cb::Callback0<bool> callback;
    {
        std::lock_guard<std::mutex> lock(m_Core->state->mutex);
        handler = m_pHandler;
        callback = m_Callback;
    }
    if (handler) {
        return handler->processAlarm(this);
    }
    if (callback) {
        return callback();
    }
    return true;
}

// Does not move a pending expiry; fire() reads the new value when it schedules the next one.
void CAlarmTimer::setInterval(uint32_t Interval_ms)
{
    std::lock_guard<std::mutex> lock(m_Core->state->mutex);
    m_Core->interval = Interval_ms;
}

uint32_t CAlarmTimer::getInterval() const
{
    std::lock_guard<std::mutex> lock(m_Core->state->mutex);
    return m_Core->interval;
}

// start() copies this into runCycles, so a run in progress keeps its old count.
void CAlarmTimer::setCycleCount(uint32_t CycleCount)
{
    std::lock_guard<std::mutex> lock(m_Core->state->mutex);
    m_Core->cycleCount = CycleCount;
}

uint32_t CAlarmTimer::getCycleCount() const
{
    std::lock_guard<std::mutex> lock(m_Core->state->mutex);
    return m_Core->cycleCount;
}

void CAlarmTimer::setName(const std::string& Name)
{
    std::lock_guard<std::mutex> lock(m_Core->state->mutex);
    m_Core->name = Name;
}

std::string CAlarmTimer::getName() const
{
    std::lock_guard<std::mutex> lock(m_Core->state->mutex);
    return m_Core->name;
}

bool CAlarmTimer::isStarted() const
{
    std::lock_guard<std::mutex> lock(m_Core->state->mutex);
    return m_Core->started;
}

void CAlarmTimer::setAlarmCallback(const cb::Callback0<bool>& Callback)
{
    std::lock_guard<std::mutex> lock(m_Core->state->mutex);
    m_Callback = Callback;
}

namespace {

std::mutex g_ManagerFactoryMutex;
CAlarmTimer::tTimerManagerFactory g_ManagerFactory;

} // namespace

std::unique_ptr<CAlarmTimerManager> CAlarmTimer::createTimerManager()
{
    tTimerManagerFactory Factory;
    {
        std::lock_guard<std::mutex> Guard(g_ManagerFactoryMutex);
        // The factory is copied and called outside the lock, so it may itself call
        // setTimerManagerFactory() without deadlock.
        Factory = g_ManagerFactory;
    }
    if (Factory) {
        std::unique_ptr<CAlarmTimerManager> Manager = Factory();
        // A factory that returns null falls back to a manager with a thread of its own.
        if (Manager)
            return Manager;
    }
    return std::make_unique<CAlarmTimerManager>();
}

void CAlarmTimer::setTimerManagerFactory(const tTimerManagerFactory& Factory)
{
    std::lock_guard<std::mutex> Guard(g_ManagerFactoryMutex);
    g_ManagerFactory = Factory;
}

} // namespace Kelvo
