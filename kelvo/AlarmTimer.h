#pragma once
// Alarm timers: a timer manager runs the expiries of its timers on one
// thread of its own, against a monotonic clock.
#include <kelvo/Callback.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Kelvo {

class CAlarmTimer;
class CAlarmTimerManager;

namespace AlarmDetail {
struct ManagerState;
struct TimerCore;
} // namespace AlarmDetail

class IAlarmHandler {
public:
    virtual ~IAlarmHandler() = default;
    // Called at each expiry on the manager's thread; false ends the run.
    virtual bool processAlarm(CAlarmTimer* pTimer) = 0;
};

// A timer that, once started, expires every interval, CycleCount times
// (0: until stop()). A null Manager selects the default manager.
//
// stop() never blocks and may be called from anywhere, also under a lock
// that the callback takes and from inside the callback; no expiry begins
// after it returns. The destructor stops the timer and then waits for a
// callback that is running on another thread. Never destroy a timer inside
// its own callback or while holding a lock that its callback takes.
class CAlarmTimer {
public:
    static constexpr uint32_t INFINITE_CYCLES = 0;

    CAlarmTimer(uint32_t Interval_ms, uint32_t CycleCount, IAlarmHandler* Handler = nullptr,
                CAlarmTimerManager* Manager = nullptr);
    virtual ~CAlarmTimer();
    CAlarmTimer(const CAlarmTimer&) = delete;
    CAlarmTimer& operator=(const CAlarmTimer&) = delete;

    // Starts the timer; a running timer begins a new full interval.
    virtual void start();
    virtual void stop();
    // Called at each expiry on the manager's thread. The default hands the
    // expiry to the handler, else to the alarm callback; with neither it
    // returns true. An exception leaving it is logged and the timer runs on.
    virtual bool alarm();

    // Sets the interval; inside alarm() it sets the time to the next expiry.
    void setInterval(uint32_t Interval_ms);
    uint32_t getInterval() const;
    // Takes effect at the next start().
    void setCycleCount(uint32_t CycleCount);
    uint32_t getCycleCount() const;
    void setName(const std::string& Name);
    std::string getName() const;
    bool isStarted() const;
    void setAlarmCallback(const cb::Callback0<bool>& Callback);

    // A new manager with a thread of its own; the caller keeps it and must
    // let it outlive the timers that name it, or those timers are detached.
    static std::unique_ptr<CAlarmTimerManager> createTimerManager();
    // What createTimerManager() returns from now on: the factory's manager
    // (a test hands out manual managers); an empty factory restores the
    // managers with a thread of their own.
    typedef std::function<std::unique_ptr<CAlarmTimerManager>()> tTimerManagerFactory;
    static void setTimerManagerFactory(const tTimerManagerFactory& Factory);

protected:
    // Stops the timer and waits until an expiry that is already claimed or
    // running has returned (unless called from that expiry itself). A
    // subclass that overrides alarm() calls it first in its destructor, so
    // no expiry reaches a half-destroyed object.
    void stopAndWait();

private:
    std::shared_ptr<AlarmDetail::TimerCore> m_Core;
    IAlarmHandler* m_pHandler;
    cb::Callback0<bool> m_Callback;
};

// Runs timers on one thread against the steady clock. Destroying a manager
// detaches its timers: they stop, and a later start() logs an error.
class CAlarmTimerManager {
public:
    CAlarmTimerManager();
    virtual ~CAlarmTimerManager();
    CAlarmTimerManager(const CAlarmTimerManager&) = delete;
    CAlarmTimerManager& operator=(const CAlarmTimerManager&) = delete;

    // The manager that timers constructed with a null manager use: the one
    // set here (not owned; null restores the built-in one, which is created
    // on first use).
    static void setDefaultManager(CAlarmTimerManager* pManager);
    static CAlarmTimerManager* defaultManager();

    // The manager's clock in milliseconds: the steady clock, or for a
    // manual manager the time its owner has advanced it to.
    uint64_t clockMs() const;

protected:
    struct ManualTag {};
    // A manager without a thread; its owner fires the expiries.
    explicit CAlarmTimerManager(ManualTag);
    // Fires, on the calling thread, every expiry due up to Until_ms on the
    // manager's clock, in due order (ties in start order).
    void fireDueUntil(uint64_t Until_ms);

    std::shared_ptr<AlarmDetail::ManagerState> m_State;

private:
    friend class CAlarmTimer;

    struct ThreadHolder;
    std::unique_ptr<ThreadHolder> m_Thread;
};

// Test form of the manager: no thread, a clock that only advance() moves.
// When a test clock (kelvo/TestClock.h) is installed it moves along.
class CManualAlarmTimerManager : public CAlarmTimerManager {
public:
    CManualAlarmTimerManager();
    ~CManualAlarmTimerManager() override;

    // Moves the clock forward by Msecs, firing due expiries on the caller's
    // thread in due order.
    void advance(uint64_t Msecs);
    // Milliseconds advanced since construction.
    uint64_t now() const;
};

} // namespace Kelvo
