/*
 * Keeps the timing of one action: a grid of runs at start + k * period, a count of remaining
 * cycles, and a finished flag. An endless entry keeps 1 remaining cycle. At start,
 * updateNextExecTime places the entry on the grid for the current time. After that, each run steps
 * one period on through executeAction or advanceCycle. A finished entry has its next time pushed a
 * year ahead, and earlierStartTime places finished entries before every pending one.
 */
#include <service/ActionSchedulerEntry.h>
#include <service/ActionSchedulerException.h>
#include <service/ThrowLogged.h>

#include <ostream>
#include <stdexcept>

namespace Vxl {

using SchedulerDetail::throwLogged;

namespace {
// A finished entry moves this far on at every start calculation, so it
// stays behind every pending entry.
constexpr int FinishedShiftDays = 365;
} // namespace

// An endless entry starts with 1 remaining cycle, and advanceCycle never lowers it.
CActionSchedulerEntry::CActionSchedulerEntry(ITimeTriggeredAction* Action, const Kelvo::CDateTime& StartTime,
                                             uint32_t Cycles, const Kelvo::CPeriodOfTime& Period,
                                             bool IsActionOwner)
    : m_Action(Action),
      m_StartTime(StartTime),
      m_Cycles(Cycles),
      m_Period(Period),
      m_Finished(false),
      m_NextExecTime(StartTime),
      m_RemainingCycles(Cycles == 0 ? 1 : Cycles),
      m_DeleteOnFinished(false),
      m_IsActionOwner(IsActionOwner),
      m_HasRun(false)
{
    // A constructor that throws runs no destructor, so the action is not deleted even when
    // IsActionOwner is set.
    if (m_Action == nullptr) {
        throwLogged<std::invalid_argument>(
            "std::invalid_argument", "ActionSchedulerEntry object created with invalid ITimeTriggeredAction 0 reference.");
    }
}

CActionSchedulerEntry::~CActionSchedulerEntry()
{
    if (m_IsActionOwner) {
        delete m_Action;
    }
}

void CActionSchedulerEntry::setStartTime(const Kelvo::CDateTime& StartTime)
{
    m_StartTime = StartTime;
    // The remaining cycles and m_HasRun keep their values.
    m_NextExecTime = StartTime;
}

void CActionSchedulerEntry::setPeriod(const Kelvo::CPeriodOfTime& Period)
{
    m_Period = Period;
}

void CActionSchedulerEntry::setCycles(uint32_t Cycles)
{
    m_Cycles = Cycles;
    m_RemainingCycles = Cycles == 0 ? 1 : Cycles;
}

void CActionSchedulerEntry::setDeleteOnFinished(bool DeleteOnFinished)
{
    m_DeleteOnFinished = DeleteOnFinished;
}

void CActionSchedulerEntry::setActionOwner(bool IsActionOwner)
{
    m_IsActionOwner = IsActionOwner;
}

void CActionSchedulerEntry::executeAction()
{
    if (!isInfiniteNumberOfCycles() && m_RemainingCycles == 0) {
        throwLogged<CActionSchedulerException>("CActionSchedulerException",
                                               "Could not execute action because there are no cycles left to execute");
    }
    // If the action throws, advanceCycle is skipped.
    m_Action->executeTimeTriggeredAction();
    advanceCycle();
}

void CActionSchedulerEntry::advanceCycle()
{
    m_HasRun = true;
    // Example: with 3 cycles the count goes 3→2 and then 2→1, each time adding one period. Then
    // 1→0 marks the entry finished and shifts it a year. An endless entry stays at 1.
    if (!isInfiniteNumberOfCycles() && m_RemainingCycles > 0) {
        --m_RemainingCycles;
    }
    if (m_RemainingCycles > 0) {
        m_NextExecTime = m_NextExecTime.addMSecs(static_cast<int64_t>(m_Period.getMsecs()));
        m_Finished = false;
    } else {
        m_NextExecTime = m_NextExecTime.addDays(FinishedShiftDays);
        m_Finished = true;
    }
}

void CActionSchedulerEntry::updateNextExecTime(const Kelvo::CDateTime& Now)
{
    m_Finished = false;
    // A start in the future, or an entry due at once, keeps the start time as the next run.
    if (isStartInFuture(Now) || isDueAtOnce(Now)) {
        prepareForStartInFuture();
        return;
    }
    prepareForNextStart(Now);
}

bool CActionSchedulerEntry::isStartInFuture(const Kelvo::CDateTime& Now) const
{
    return m_StartTime > Now;
}

void CActionSchedulerEntry::prepareForStartInFuture()
{
    m_NextExecTime = m_StartTime;
    m_RemainingCycles = isInfiniteNumberOfCycles() ? 1 : m_Cycles;
}

bool CActionSchedulerEntry::isDueAtOnce(const Kelvo::CDateTime& Now) const
{
    // Start times are often whole seconds taken from the clock, so a start
    // "now" already lies a fraction of a second in the past.
    return !m_HasRun && m_StartTime.getMsecsTo(Now) <= DUE_AT_ONCE_WINDOW_MS;
}

void CActionSchedulerEntry::prepareForNextStart(const Kelvo::CDateTime& Now)
{
    // Example: start 10:00:00, period 60000 ms, now 10:02:30. Then elapsed is 150000, which gives
    // 150000 / 60000 + 1 = 3, so the next run is 10:03:00. With 3 cycles, 3 is not below 3 and the
    // entry is finished.
    const uint64_t passed = cyclesPassedSinceStart(Now);
    if (passed < cyclesForStartCalculation()) {
        prepareNextExecution(passed);
    } else {
        setFinished();
    }
}

uint64_t CActionSchedulerEntry::cyclesPassedSinceStart(const Kelvo::CDateTime& Now) const
{
    const uint64_t periodMs = m_Period.getMsecs();
    // A zero period returns m_Cycles, so an entry of one cycle whose start is past counts as
    // finished.
    if (periodMs == 0) {
        return m_Cycles;
    }
    const int64_t elapsed = m_StartTime.getMsecsTo(Now);
    return static_cast<uint64_t>(elapsed < 0 ? 0 : elapsed) / periodMs + 1;
}

uint64_t CActionSchedulerEntry::cyclesForStartCalculation() const
{
    // An endless entry is finished only once its start lies this many periods in the past.
    return isInfiniteNumberOfCycles() ? ENDLESS_CYCLE_LIMIT : m_Cycles;
}

void CActionSchedulerEntry::prepareNextExecution(uint64_t CyclesPassed)
{
    int64_t offset = 0;
    // This is a GCC/Clang builtin. It reports true when CyclesPassed times the period does not fit
    // into int64_t.
    if (__builtin_mul_overflow(CyclesPassed, m_Period.getMsecs(), &offset)) {
        // The next execution lies beyond any representable time.
        setFinished();
        return;
    }
    m_NextExecTime = m_StartTime.addMSecs(offset);
    // CyclesPassed is below m_Cycles here, so at least one cycle remains.
    m_RemainingCycles = isInfiniteNumberOfCycles() ? 1 : static_cast<uint32_t>(m_Cycles - CyclesPassed);
}

void CActionSchedulerEntry::setFinished()
{
    // The shift starts from the current next time, so an entry finished again moves on again.
    m_NextExecTime = m_NextExecTime.addDays(FinishedShiftDays);
    m_RemainingCycles = 0;
    m_Finished = true;
}

bool CActionSchedulerEntry::earlierStartTime(const CActionSchedulerEntry* Entry1, const CActionSchedulerEntry* Entry2)
{
    // Example: A is pending at 10:00 and B at 09:00. earlierStartTime(A, B) is true, so A sorts
    // before B and B stays last.
    if (Entry1->isFinished() != Entry2->isFinished()) {
        return Entry1->isFinished();
    }
    return Entry1->nextExecutionTime() > Entry2->nextExecutionTime();
}

std::ostream& operator<<(std::ostream& Os, const CActionSchedulerEntry& Entry)
{
    Os << "ST: " << Entry.startTime() << " NT: " << Entry.nextExecutionTime() << " Cycl: " << Entry.cycles()
       << " RCycl: " << Entry.remainingCycles() << "Period: " << Entry.period() << std::endl;
    return Os;
}

} // namespace Vxl
