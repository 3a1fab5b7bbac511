#pragma once
#include <service/ActionSchedulerEntry.h>
#include <service/ActionSchedulerException.h>
#include <service/TimeTriggeredAction.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/DateTime.h>
#include <kelvo/Mutex.h>

#include <log4cplus/logger.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace Vxl {

class CActionTimeSchedule;

// Optional observer of a scheduler; told with the scheduler's lock held.
class IScheduleEventListener {
public:
    virtual ~IScheduleEventListener() = default;
    // The alarm timer has just been armed for this entry.
    virtual void newEntryScheduled(CActionSchedulerEntry* Entry) = 0;
    // The scheduler has nothing (more) to run.
    virtual void schedulerFinished() = 0;
    // The entry has used its last cycle and has left the schedule.
    virtual void entryFinished(CActionSchedulerEntry* Entry) = 0;
};

// Runs time-triggered actions at their planned times on one alarm timer,
// which is always armed for the earliest pending entry.
//
// The actions run on the thread of the scheduler's timer manager with the
// scheduler's lock held. Unless a manager is given, every scheduler has a
// manager and thread of its own, so a slow action of one scheduler delays
// no other scheduler. stop() and schedule changes never wait for an alarm; an alarm that
// comes after a stop or after a re-arming runs nothing of the old plan. The
// destructor waits for an alarm in progress.
class CActionScheduler : public Kelvo::IAlarmHandler {
public:
    // The longest single wait the timer is armed for; longer waits are made
    // of several.
    static constexpr uint32_t MAX_TIMER_INTERVAL_MS = 2147483648U;

    // Idle, with an empty schedule. The alarms run on Manager (not owned; it
    // must outlive the scheduler) or, when it is null, on a timer manager the
    // scheduler owns and stops with itself.
    explicit CActionScheduler(Kelvo::CAlarmTimerManager* Manager = nullptr);
    // Runs the due entries and re-arms for the next; never throws.
    bool processAlarm(Kelvo::CAlarmTimer* pTimer) override;
    ~CActionScheduler() override;
    CActionScheduler(const CActionScheduler&) = delete;
    CActionScheduler& operator=(const CActionScheduler&) = delete;

    void start();
    void stop();
    bool isRunning() const;
    // A running scheduler is stopped and started again from the current time.
    void update();

    // The schedule takes an accepted entry; a refused one stays the caller's.
    void addEntry(CActionSchedulerEntry* Entry);
    // Builds an entry and adds it. A refused entry is destroyed, but its
    // action stays the caller's.
    CActionSchedulerEntry* addEntry(ITimeTriggeredAction* Action, const Kelvo::CDateTime& StartTime, uint32_t Cycles,
                                    Kelvo::CPeriodOfTime Period, bool IsActionOwner);
    // Takes the entry out; it passes back to the caller.
    void removeEntry(CActionSchedulerEntry* Entry);
    // Takes the entry at Index out and returns it; std::invalid_argument
    // when Index >= size().
    CActionSchedulerEntry* removeEntryAt(std::size_t Index);
    void deleteEntryAt(std::size_t Index);
    // Destroys every entry.
    void clear();

    std::size_t size() const;
    // The entry at Index in array order (std::out_of_range when Index >= size()).
    CActionSchedulerEntry* entryAt(std::size_t Index) const;
    ITimeTriggeredAction* actionAt(std::size_t Index) const;
    CActionSchedulerEntry* findEntry(const Kelvo::CDateTime& StartTime) const;
    bool containsEntry(const CActionSchedulerEntry* Entry) const;
    // The time the timer was last armed for.
    Kelvo::CDateTime nextActionExcecutionTime() const;
    void setEventListener(IScheduleEventListener* Listener);

    // The scheduler's re-entrant lock, for callers that read entries and
    // must keep them from leaving meanwhile.
    Kelvo::CMutex* criticalSection() const { return m_CriticalSection; }

private:
    bool handleAlarm(uint64_t Arming);
    // Arms the timer for the wait from Base to Target, at most
    // MAX_TIMER_INTERVAL_MS (the timer is started only by start()).
    void armTimer(const Kelvo::CDateTime& Base, const Kelvo::CDateTime& Target);
    void runDueEntry(CActionSchedulerEntry* Entry);
    void finishRun();
    template <class Notify>
    void notifyListener(const char* What, Notify&& Call);

    // Set when the scheduler runs its own manager; outlives the timer.
    std::unique_ptr<Kelvo::CAlarmTimerManager> m_OwnTimerManager;
    Kelvo::CAlarmTimer* m_ActionExecTimer;
    bool m_Running;
    Kelvo::CDateTime m_NextExecTime;
    Kelvo::CMutex* m_CriticalSection;
    CActionTimeSchedule* m_TimeSchedule;
    IScheduleEventListener* m_EventListener;
    log4cplus::Logger m_Logger;
    // Wall time the timer is armed to expire at.
    Kelvo::CDateTime m_ArmedFor;
    // Changes with every start and stop of the timer; an alarm that finds
    // another value than at its beginning belongs to an earlier arming.
    std::atomic<uint64_t> m_Arming;
};

} // namespace Vxl
