#pragma once
// Actions, listeners and a stepped-time fixture for the scheduler tests.
#include <service/ActionScheduler.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/DateTime.h>
#include <kelvo/TestClock.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace SchedulerTest {

// Wall times (ms since the epoch) at which actions ran.
class RunLog {
public:
    void add()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Times.push_back(Kelvo::Clock::wallMs());
    }
    std::vector<int64_t> since(int64_t Origin) const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::vector<int64_t> offsets;
        for (int64_t t : m_Times) {
            offsets.push_back(t - Origin);
        }
        return offsets;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Times.size();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<int64_t> m_Times;
};

// Records each run; the hook, if set, runs after (and may throw).
class RecordingAction : public Vxl::ITimeTriggeredAction {
public:
    explicit RecordingAction(RunLog& Log) : m_Log(Log) {}
    void executeTimeTriggeredAction() override
    {
        m_Log.add();
        ++m_Runs;
        if (hook) {
            hook(m_Runs);
        }
    }
    std::function<void(int)> hook;

private:
    RunLog& m_Log;
    int m_Runs = 0;
};

struct RecordingListener : Vxl::IScheduleEventListener {
    void newEntryScheduled(Vxl::CActionSchedulerEntry* Entry) override { scheduled.push_back(Entry); }
    void schedulerFinished() override { ++finished; }
    void entryFinished(Vxl::CActionSchedulerEntry* Entry) override
    {
        // Reading the entry shows that it still exists when told.
        finishedCycles.push_back(Entry->cycles());
        if (onEntryFinished) {
            onEntryFinished(Entry);
        }
    }
    std::vector<Vxl::CActionSchedulerEntry*> scheduled;
    std::vector<uint32_t> finishedCycles;
    std::function<void(Vxl::CActionSchedulerEntry*)> onEntryFinished;
    int finished = 0;
};

inline Kelvo::CPeriodOfTime msecs(int Ms)
{
    return Kelvo::CPeriodOfTime(0, 0, 0, 0, Ms);
}

// Stepped time: the test clock and the manual timer manager move together;
// the scheduler runs on that manager.
class SteppedTime : public ::testing::Test {
protected:
    static int64_t startWallMs() { return static_cast<int64_t>(Kelvo::CDateTime(2024, 3, 1, 10, 0, 0).c_time()) * 1000; }

    Kelvo::CDateTime now() const { return Kelvo::CDateTime::currentDateTime(); }
    Kelvo::CDateTime at(int64_t OffsetMs) const { return origin.addMSecs(OffsetMs); }

    Kelvo::CTestClock clock{1000000, startWallMs()};
    Kelvo::CManualAlarmTimerManager manager;
    const int64_t originMs = startWallMs();
    const Kelvo::CDateTime origin = Kelvo::CDateTime::currentDateTime();
    RunLog runs;
    RecordingListener listener;
    std::unique_ptr<Vxl::CActionScheduler> scheduler = std::make_unique<Vxl::CActionScheduler>(&manager);
};

} // namespace SchedulerTest
