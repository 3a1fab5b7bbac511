// Action scheduler: cost of one alarm (run, re-sort, re-arm) by schedule size
// on the stepped timer manager, and lateness of a real-timer run.
#include <service/ActionScheduler.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/DateTime.h>
#include <kelvo/TestClock.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Action that does nothing, so an iteration times only the scheduler's own alarm work.
struct NoOp : Vxl::ITimeTriggeredAction {
    void executeTimeTriggeredAction() override {}
};

// N endless entries one millisecond apart, each with period N ms: every
// millisecond exactly one entry is due.
void BM_ProcessAlarm(benchmark::State& State)
{
    // Schedule size from the Arg values: 10, 100 or 1000.
    const int count = static_cast<int>(State.range(0));
    Kelvo::CTestClock clock(1000000, 1700000000000LL);
    // Timer manager that moves only when advance is called, so each iteration decides exactly how
    // far time goes.
    Kelvo::CManualAlarmTimerManager manager;
    {
        NoOp action;
        Vxl::CActionScheduler scheduler(&manager);
        const Kelvo::CDateTime now = Kelvo::CDateTime::currentDateTime();
        for (int i = 0; i < count; ++i) {
            // Example for count 10: entries fall at +1 to +10 ms and each repeats every 10 ms, so
            // entry i is next due at +11+i ms and each millisecond still has exactly one due
            // entry.
            scheduler.addEntry(&action, now.addMSecs(1 + i), 0, Kelvo::CPeriodOfTime(0, 0, 0, 0, count), false);
        }
        scheduler.start();
        for (auto _ : State) {
            // Each one-millisecond step makes the one due entry fire.
            manager.advance(1);
        }
        scheduler.stop();
    }
    State.SetLabel("one alarm per iteration");
}
BENCHMARK(BM_ProcessAlarm)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One entry, period 10 ms, 100 cycles, on the scheduler's own timer thread:
// lateness of each run against its grid, in ms.
struct Recorder : Vxl::ITimeTriggeredAction {
    void executeTimeTriggeredAction() override
    {
        // The action runs off the benchmark thread, so each append is locked against the reader
        // below.
        std::lock_guard<std::mutex> lock(mutex);
        times.push_back(std::chrono::system_clock::now());
    }
    std::mutex mutex;
    std::vector<std::chrono::system_clock::time_point> times;
};

void BM_RealTimerLateness(benchmark::State& State)
{
    for (auto _ : State) {
        Recorder recorder;
        std::vector<double> lateness;
        {
            Vxl::CActionScheduler scheduler;
            // A whole second ahead, so the grid is known exactly.
            const long startSecs = static_cast<long>(Kelvo::CDateTime::currentDateTime().c_time()) + 2;
            // 100 runs 10 ms apart, so run k is planned at start + 10·k ms, which the loop below
            // uses as its grid.
            scheduler.addEntry(&recorder, Kelvo::CDateTime(startSecs), 100, Kelvo::CPeriodOfTime(0, 0, 0, 0, 10),
                               false);
            scheduler.start();
            // Polls every 20 ms until the scheduler stops by itself after its last cycle.
            while (scheduler.isRunning()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(startSecs));
            std::lock_guard<std::mutex> lock(recorder.mutex);
            for (std::size_t k = 0; k < recorder.times.size(); ++k) {
                const auto planned = start + std::chrono::milliseconds(10 * k);
                // Lateness is signed: a run before its grid point gives a negative value.
                lateness.push_back(std::chrono::duration<double, std::milli>(recorder.times[k] - planned).count());
            }
        }
        // Checked after the scheduler is gone; any count other than exactly 100 skips the result.
        if (lateness.size() != 100) {
            State.SkipWithError("not every cycle ran");
            return;
        }
        std::vector<double> sorted = lateness;
        std::sort(sorted.begin(), sorted.end());
        // Of 100 sorted values, index 49 stands for the median, 98 for the 99th percentile and 99
        // for the maximum.
        State.counters["p50_ms"] = sorted[49];
        State.counters["p99_ms"] = sorted[98];
        State.counters["max_ms"] = sorted[99];
        // Uses the unsorted values, so this is the last run's lateness minus the first run's, the
        // growth over the 990 ms between them.
        State.counters["drift_100th_ms"] = lateness[99] - lateness[0];
    }
}
// A single iteration, since each run waits real seconds for its grid.
BENCHMARK(BM_RealTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

// As above, while a second scheduler's action blocks for 50 ms every 100 ms
// (a slow device exchange): the lateness of the first one's runs.
struct Blocker : Vxl::ITimeTriggeredAction {
    void executeTimeTriggeredAction() override { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
};

void BM_RealTimerLatenessBesideBlockingScheduler(benchmark::State& State)
{
    for (auto _ : State) {
        Recorder recorder;
        Blocker blocker;
        std::vector<double> lateness;
        {
            Vxl::CActionScheduler blocking;
            Vxl::CActionScheduler scheduler;
            const long startSecs = static_cast<long>(Kelvo::CDateTime::currentDateTime().c_time()) + 2;
            // The blocker runs 10 times at start + 5, 105, … 905 ms; each 50 ms sleep spans five
            // of the recorder's grid points, for example 10 to 50 ms for the first.
            blocking.addEntry(&blocker, Kelvo::CDateTime(startSecs).addMSecs(5), 10,
                              Kelvo::CPeriodOfTime(0, 0, 0, 0, 100), false);
            scheduler.addEntry(&recorder, Kelvo::CDateTime(startSecs), 100, Kelvo::CPeriodOfTime(0, 0, 0, 0, 10),
                               false);
            blocking.start();
            scheduler.start();
            // Waits for both to stop, so neither scheduler is destroyed while the other is still
            // running its entries.
            while (scheduler.isRunning() || blocking.isRunning()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(startSecs));
            std::lock_guard<std::mutex> lock(recorder.mutex);
            for (std::size_t k = 0; k < recorder.times.size(); ++k) {
                const auto planned = start + std::chrono::milliseconds(10 * k);
                lateness.push_back(std::chrono::duration<double, std::milli>(recorder.times[k] - planned).count());
            }
        }
        if (lateness.size() != 100) {
            State.SkipWithError("not every cycle ran");
            return;
        }
        // Sorted in place here, since no drift figure needs the original order.
        std::sort(lateness.begin(), lateness.end());
        State.counters["p50_ms"] = lateness[49];
        State.counters["p99_ms"] = lateness[98];
        State.counters["max_ms"] = lateness[99];
    }
}
BENCHMARK(BM_RealTimerLatenessBesideBlockingScheduler)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
