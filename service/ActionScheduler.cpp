/*
 * Runs the entries of a CActionTimeSchedule from one alarm timer. start() works out every entry's
 * next time from the current time, sorts the schedule and arms the timer for the earliest pending
 * entry. processAlarm then runs on the timer manager's thread: it runs every entry due at the
 * planned time and arms the timer again for the next. Schedule changes and queries take the
 * re-entrant m_CriticalSection and go through update(), which stops a running scheduler and starts
 * it again. m_Arming goes up at every start and stop, so an alarm that waited for the lock while
 * the plan changed runs nothing. Waits longer than MAX_TIMER_INTERVAL_MS are split into legs that
 * run no entry.
 */
#include <service/ActionScheduler.h>
#include <service/ActionTimeSchedule.h>
#include <service/ThrowLogged.h>

#include <log4cplus/loggingmacros.h>

#include <sstream>
#include <stdexcept>
#include <string>

namespace Vxl {

using Kelvo::CDateTime;
using SchedulerDetail::throwLogged;

// With no Manager given, a manager of its own is created first. The timer is built in the body so
// that it can take whichever manager is in use.
CActionScheduler::CActionScheduler(Kelvo::CAlarmTimerManager* Manager)
    : m_OwnTimerManager(Manager != nullptr ? nullptr : Kelvo::CAlarmTimer::createTimerManager()),
      m_ActionExecTimer(nullptr),
      m_Running(false),
      m_CriticalSection(new Kelvo::CMutex()),
      m_TimeSchedule(new CActionTimeSchedule()),
      m_EventListener(nullptr),
      m_Logger(log4cplus::Logger::getInstance("ActionSchedulerLogger")),
      m_Arming(0)
{
    // The timer calls back processAlarm on this object. It is not started here: only start()
    // starts it.
    m_ActionExecTimer =
        new Kelvo::CAlarmTimer(0, 0, this, Manager != nullptr ? Manager : m_OwnTimerManager.get());
    m_ActionExecTimer->setName("ActionScheduler");
}

CActionScheduler::~CActionScheduler()
{
    {
        // The stop and the m_Arming step happen under the lock, so an alarm queued behind it finds
        // itself void.
        Kelvo::CGuard guard(m_CriticalSection);
        m_Running = false;
        ++m_Arming;
        m_ActionExecTimer->stop();
    }
    // Waits for an alarm in progress; it finds the scheduler stopped.
    delete m_ActionExecTimer;
    // The schedule's destructor destroys the entries it still holds, and with them any actions
    // they own.
    delete m_TimeSchedule;
    delete m_CriticalSection;
    // An own manager goes last: its thread is joined after the timer has gone.
    m_OwnTimerManager.reset();
}

template <class Notify>
void CActionScheduler::notifyListener(const char* What, Notify&& Call)
{
    // With no listener set, every notification is skipped.
    if (m_EventListener == nullptr) {
        return;
    }
    // A throwing listener is logged and ignored, so its exception never unwinds through start() or
    // the alarm path while the lock is held.
    try {
        Call(*m_EventListener);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_Logger, "Schedule event listener failed in " << What << ": " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(m_Logger, "Schedule event listener failed in " << What << ": unknown exception");
    }
}

void CActionScheduler::armTimer(const CDateTime& Base, const CDateTime& Target)
{
    // Example: a target 5000 ms ahead gives interval 5000. A target already past gives a negative
    // wait and interval 0, which fires at once. A wait above the maximum is cut to the maximum,
    // and handleAlarm later finds the entry not yet due and arms the next leg.
    const int64_t wait = Base.getMsecsTo(Target);
    uint32_t interval = 0;
    if (wait > static_cast<int64_t>(MAX_TIMER_INTERVAL_MS)) {
        interval = MAX_TIMER_INTERVAL_MS;
    } else if (wait > 0) {
        interval = static_cast<uint32_t>(wait);
    }
    // handleAlarm measures the next wait from this planned expiry, not from the moment the alarm
    // arrives.
    m_ArmedFor = Base.addMSecs(interval);
    m_ActionExecTimer->setInterval(interval);
}

void CActionScheduler::start()
{
    Kelvo::CGuard guard(m_CriticalSection);
    // An empty schedule reports finished and leaves m_Running unchanged. After clear(), update()
    // ends here.
    if (m_TimeSchedule->isEmpty()) {
        notifyListener("schedulerFinished", [](IScheduleEventListener& l) { l.schedulerFinished(); });
        return;
    }
    // A running scheduler is not re-planned here; update() stops it first.
    if (m_Running) {
        return;
    }
    const CDateTime now = CDateTime::currentDateTime();
    // After the sort, the last element is the earliest pending entry. It is not null, because the
    // schedule is not empty.
    m_TimeSchedule->updateNextExecTimes(now);
    CActionSchedulerEntry* entry = m_TimeSchedule->nextScheduledEntry();
    // Finished entries sort as latest, so a finished last element means every entry is finished.
    if (entry->isFinished()) {
        LOG4CPLUS_WARN(m_Logger, "All entries finished - action scheduler not started");
        notifyListener("schedulerFinished", [](IScheduleEventListener& l) { l.schedulerFinished(); });
        return;
    }
    m_Running = true;
    m_NextExecTime = entry->nextExecutionTime();
    armTimer(now, m_NextExecTime);
    // Stepping m_Arming before the timer starts voids any alarm from the previous arming.
    ++m_Arming;
    m_ActionExecTimer->start();
    notifyListener("newEntryScheduled", [entry](IScheduleEventListener& l) { l.newEntryScheduled(entry); });
    LOG4CPLUS_INFO(m_Logger, "Action scheduler started");
}

void CActionScheduler::stop()
{
    Kelvo::CGuard guard(m_CriticalSection);
    // The lock is held, but stop() does not wait for an alarm already running. Such an alarm sees
    // the new m_Arming and gives up.
    m_ActionExecTimer->stop();
    m_Running = false;
    ++m_Arming;
}

bool CActionScheduler::isRunning() const
{
    Kelvo::CGuard guard(m_CriticalSection);
    return m_Running;
}

void CActionScheduler::update()
{
    Kelvo::CGuard guard(m_CriticalSection);
    if (m_Running) {
        // The running scheduler is stopped and then started, which re-plans every entry from the
        // current time. An idle scheduler is left alone.
        stop();
        start();
    }
}

void CActionScheduler::addEntry(CActionSchedulerEntry* Entry)
{
    Kelvo::CGuard guard(m_CriticalSection);
    // The entry is appended unsorted. A running scheduler sorts it through update(); an idle one
    // sorts at the next start().
    m_TimeSchedule->addEntry(Entry);
    update();
}

CActionSchedulerEntry* CActionScheduler::addEntry(ITimeTriggeredAction* Action, const CDateTime& StartTime,
                                                  uint32_t Cycles, Kelvo::CPeriodOfTime Period, bool IsActionOwner)
{
    Kelvo::CGuard guard(m_CriticalSection);
    // If the constructor throws for a null action, nothing has been added and the action stays the
    // caller's.
    auto* entry = new CActionSchedulerEntry(Action, StartTime, Cycles, Period, IsActionOwner);
    try {
        m_TimeSchedule->addEntry(entry);
    } catch (...) {
        // The caller gave the action and keeps it.
        entry->setActionOwner(false);
        // Ownership is cleared first, so deleting the entry leaves the caller's action alive.
        delete entry;
        throw;
    }
    update();
    return entry;
}

void CActionScheduler::removeEntry(CActionSchedulerEntry* Entry)
{
    Kelvo::CGuard guard(m_CriticalSection);
    // The entry is not destroyed; after this it belongs to the caller.
    m_TimeSchedule->removeEntry(Entry);
    update();
}

CActionSchedulerEntry* CActionScheduler::removeEntryAt(std::size_t Index)
{
    Kelvo::CGuard guard(m_CriticalSection);
    const std::size_t size = m_TimeSchedule->size();
    // This check gives invalid_argument where the schedule's vector::at would throw out_of_range.
    if (Index >= size) {
        std::ostringstream text;
        text << "Action scheduler entry index " << Index << " is >= scheduler size " << size;
        throwLogged<std::invalid_argument>("std::invalid_argument", text.str());
    }
    CActionSchedulerEntry* entry = m_TimeSchedule->removeEntryAt(Index);
    update();
    return entry;
}

void CActionScheduler::deleteEntryAt(std::size_t Index)
{
    // A bad Index throws inside removeEntryAt, so nothing is deleted.
    delete removeEntryAt(Index);
}

void CActionScheduler::clear()
{
    Kelvo::CGuard guard(m_CriticalSection);
    // Every entry is destroyed. update() then finds the schedule empty, reports finished and
    // leaves the scheduler stopped.
    m_TimeSchedule->clear();
    update();
}

std::size_t CActionScheduler::size() const
{
    Kelvo::CGuard guard(m_CriticalSection);
    return m_TimeSchedule->size();
}

CActionSchedulerEntry* CActionScheduler::entryAt(std::size_t Index) const
{
    Kelvo::CGuard guard(m_CriticalSection);
    return m_TimeSchedule->at(Index);
}

ITimeTriggeredAction* CActionScheduler::actionAt(std::size_t Index) const
{
    // entryAt throws out_of_range before any null entry could be used.
    return entryAt(Index)->action();
}

CActionSchedulerEntry* CActionScheduler::findEntry(const CDateTime& StartTime) const
{
    Kelvo::CGuard guard(m_CriticalSection);
    return m_TimeSchedule->find(StartTime);
}

bool CActionScheduler::containsEntry(const CActionSchedulerEntry* Entry) const
{
    Kelvo::CGuard guard(m_CriticalSection);
    return Entry != nullptr && m_TimeSchedule->contains(Entry);
}

CDateTime CActionScheduler::nextActionExcecutionTime() const
{
    Kelvo::CGuard guard(m_CriticalSection);
    // Set only at start() and when the timer is armed after running entries. The legs of a long
    // wait leave it unchanged.
    return m_NextExecTime;
}

void CActionScheduler::setEventListener(IScheduleEventListener* Listener)
{
    Kelvo::CGuard guard(m_CriticalSection);
    m_EventListener = Listener;
}

bool CActionScheduler::processAlarm(Kelvo::CAlarmTimer* /*pTimer*/)
{
    // Read before the lock: a stop or re-arming while this alarm waits for
    // the lock changes it.
    const uint64_t arming = m_Arming.load();
    try {
        return handleAlarm(arming);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(m_Logger, "Action scheduler alarm failed, scheduler stopped: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(m_Logger, "Action scheduler alarm failed, scheduler stopped: unknown exception");
    }
    // After a failure the run stops, unless a stop or start has already changed m_Arming. The lock
    // itself may throw, and that is ignored so processAlarm never throws.
    try {
        Kelvo::CGuard guard(m_CriticalSection);
        if (arming == m_Arming.load()) {
            m_Running = false;
            ++m_Arming;
        }
    } catch (...) {
    }
    return false;
}

bool CActionScheduler::handleAlarm(uint64_t Arming)
{
    Kelvo::CGuard guard(m_CriticalSection);
    if (!m_Running || Arming != m_Arming.load()) {
        return false; // stopped or re-armed meanwhile: this alarm is void
    }
    const CDateTime now = CDateTime::currentDateTime();
    CActionSchedulerEntry* entry = m_TimeSchedule->nextScheduledEntry();
    // The entry is null when the schedule has been emptied.
    if (entry == nullptr || entry->isFinished()) {
        finishRun();
        return false;
    }
    if (entry->nextExecutionTime() > now) {
        // Not due yet: one leg of a long wait.
        armTimer(now, entry->nextExecutionTime());
        return true;
    }

    // The wait to the next entry counts from the time this alarm was planned
    // for, so the entries stay on their grids.
    const CDateTime base = m_ArmedFor > now ? now : m_ArmedFor;
    const CDateTime planned = entry->nextExecutionTime();
    // Entries due at the same time all run now; each at most once.
    std::size_t budget = m_TimeSchedule->size();
    for (;;) {
        // runDueEntry re-sorts the schedule and may destroy the entry, so the entry is read anew
        // below.
        runDueEntry(entry);
        // The action runs on this thread, and the lock is re-entrant, so it may have called stop()
        // or update().
        if (!m_Running || Arming != m_Arming.load()) {
            return false; // the action stopped or changed this scheduler
        }
        entry = m_TimeSchedule->nextScheduledEntry();
        if (entry == nullptr || entry->isFinished()) {
            finishRun();
            return false;
        }
        // Entries due at exactly the planned time run in this alarm. Later ones wait for the next
        // alarm.
        if (--budget == 0 || entry->nextExecutionTime() > planned) {
            break;
        }
    }

    notifyListener("newEntryScheduled", [entry](IScheduleEventListener& l) { l.newEntryScheduled(entry); });
    // The listener may also have stopped the scheduler or changed the plan.
    if (!m_Running || Arming != m_Arming.load()) {
        return false;
    }
    LOG4CPLUS_TRACE(m_Logger, "Next exec: " << *entry);
    m_NextExecTime = entry->nextExecutionTime();
    armTimer(base, m_NextExecTime);
    return true;
}

void CActionScheduler::runDueEntry(CActionSchedulerEntry* Entry)
{
    LOG4CPLUS_TRACE(m_Logger, "Timed exec: " << *Entry);
    bool failed = false;
    std::string failure;
    try {
        // On success, executeAction has already advanced the entry. If it throws, the entry is
        // left as it was.
        Entry->executeAction();
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unknown exception";
    }
    if (failed) {
        // A failed run counts as a run: the entry moves on.
        LOG4CPLUS_ERROR(m_Logger, "Timed action failed: " << failure << " - entry " << *Entry);
        Entry->advanceCycle();
    }
    if (Entry->isFinished()) {
        // The finished entry leaves the schedule before the listener hears of it. Unless
        // deleteOnFinished is set, it stays alive and no longer belongs to the schedule.
        m_TimeSchedule->removeEntry(Entry);
        notifyListener("entryFinished", [Entry](IScheduleEventListener& l) { l.entryFinished(Entry); });
        if (Entry->deleteOnFinished()) {
            delete Entry;
        }
        m_TimeSchedule->sort();
    } else if (m_TimeSchedule->nextScheduledEntry() == Entry) {
        // Only the entry that ran has moved.
        m_TimeSchedule->sortLastChanged();
    } else {
        // The entry that ran is no longer last, so the array changed during the run and the whole
        // order is rebuilt.
        m_TimeSchedule->sort();
    }
}

void CActionScheduler::finishRun()
{
    LOG4CPLUS_INFO(m_Logger, "All entries finished - stopping batch now");
    // The timer is not stopped here. The alarm path returns false right after this.
    m_Running = false;
    notifyListener("schedulerFinished", [](IScheduleEventListener& l) { l.schedulerFinished(); });
}

} // namespace Vxl
