#pragma once
#include <service/TimeTriggeredAction.h>

#include <kelvo/DateTime.h>

#include <cstdint>
#include <iosfwd>

namespace Vxl {

// One scheduled action: runs at the start time and then after every period,
// for a number of cycles (0 = endless).
class CActionSchedulerEntry {
public:
    // Cycle limit that an endless entry is held to in the start calculation.
    static constexpr uint64_t ENDLESS_CYCLE_LIMIT = 4294967295ULL;
    // An entry that has not run yet and whose start lies at most this long
    // before the current time is due at once.
    static constexpr int64_t DUE_AT_ONCE_WINDOW_MS = 1000;

    // Throws std::invalid_argument for a null action.
    CActionSchedulerEntry(ITimeTriggeredAction* Action, const Kelvo::CDateTime& StartTime, uint32_t Cycles,
                          const Kelvo::CPeriodOfTime& Period, bool IsActionOwner);
    virtual ~CActionSchedulerEntry();
    CActionSchedulerEntry(const CActionSchedulerEntry&) = delete;
    CActionSchedulerEntry& operator=(const CActionSchedulerEntry&) = delete;

    const Kelvo::CDateTime& startTime() const { return m_StartTime; }
    const Kelvo::CDateTime& nextExecutionTime() const { return m_NextExecTime; }
    bool isFinished() const { return m_Finished; }
    uint32_t cycles() const { return m_Cycles; }
    uint32_t remainingCycles() const { return m_RemainingCycles; }
    const Kelvo::CPeriodOfTime& period() const { return m_Period; }
    bool deleteOnFinished() const { return m_DeleteOnFinished; }
    bool isActionOwner() const { return m_IsActionOwner; }
    // True once the action has run (or failed) at least once.
    bool hasRun() const { return m_HasRun; }

    // The action as the requested type; null when it is of another type.
    template <class T = ITimeTriggeredAction>
    T* action() const
    {
        return dynamic_cast<T*>(m_Action);
    }

    // Sets the start time and the next execution time.
    void setStartTime(const Kelvo::CDateTime& StartTime);
    void setPeriod(const Kelvo::CPeriodOfTime& Period);
    // Sets the cycles and the remaining cycles (1 for an endless entry).
    void setCycles(uint32_t Cycles);
    // When set, the scheduler destroys the entry once it has finished.
    void setDeleteOnFinished(bool DeleteOnFinished);
    // When cleared, the entry leaves its action to the caller.
    void setActionOwner(bool IsActionOwner);

    // Runs the action once and advances the entry. A finite entry without
    // cycles left is refused with CActionSchedulerException; an exception of
    // the action passes on and leaves the entry unchanged.
    void executeAction();
    // Advances the entry by one cycle as if its action had run.
    void advanceCycle();

    // Start calculation for the current time Now: the next execution on the
    // grid start + k * period that lies after Now, or finished.
    void updateNextExecTime(const Kelvo::CDateTime& Now);

    // Order of the schedule: true when Entry1 runs later than Entry2.
    // Finished entries count as latest, so the last element of a sorted
    // schedule is the earliest pending entry.
    static bool earlierStartTime(const CActionSchedulerEntry* Entry1, const CActionSchedulerEntry* Entry2);

protected:
    bool isStartInFuture(const Kelvo::CDateTime& Now) const;
    void prepareForStartInFuture();
    bool isDueAtOnce(const Kelvo::CDateTime& Now) const;
    void prepareForNextStart(const Kelvo::CDateTime& Now);
    uint64_t cyclesPassedSinceStart(const Kelvo::CDateTime& Now) const;
    uint64_t cyclesForStartCalculation() const;
    void prepareNextExecution(uint64_t CyclesPassed);
    void setFinished();
    bool isInfiniteNumberOfCycles() const { return m_Cycles == 0; }

private:
    ITimeTriggeredAction* m_Action;
    Kelvo::CDateTime m_StartTime;
    uint32_t m_Cycles;
    Kelvo::CPeriodOfTime m_Period;
    bool m_Finished;
    Kelvo::CDateTime m_NextExecTime;
    uint32_t m_RemainingCycles;
    bool m_DeleteOnFinished;
    bool m_IsActionOwner;
    bool m_HasRun;
};

// "ST: <start> NT: <next> Cycl: <n> RCycl: <n>Period: <period>" and a line end.
std::ostream& operator<<(std::ostream& Os, const CActionSchedulerEntry& Entry);

} // namespace Vxl
