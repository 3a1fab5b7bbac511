// Benchmarks of the utility layer: message queue, ring queue, mutex and
// alarm timers.
#include <kelvo/AlarmTimer.h>
#include <kelvo/BoundedRing.h>
#include <kelvo/MsgQueue.h>
#include <kelvo/Mutex.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <vector>

namespace {

void BM_MsgQueueWriteReadPair(benchmark::State& state)
{
    Kelvo::CMsgQueue<int> queue(1024);
    int item = 0;
    for (auto _ : state) {
        // Each iteration writes one item and reads it back, both with time-out 0, so the timed
        // cost is one uncontended pair.
        queue.write(item, 0);
        queue.read(item, 0);
        benchmark::DoNotOptimize(item);
    }
}
BENCHMARK(BM_MsgQueueWriteReadPair);

// One producer (the benchmark thread) and one consumer polling with time-out 0.
void BM_MsgQueueProducerPollingConsumer(benchmark::State& state)
{
    Kelvo::CMsgQueue<int> queue(1024);
    std::atomic<bool> done{false};
    std::atomic<int64_t> consumed{0};
    std::thread consumer([&] {
        int item = 0;
        int64_t n = 0;
        // The consumer empties the queue, then rechecks done; once done is seen, a last drain
        // counts the items still queued.
        while (!done.load(std::memory_order_relaxed)) {
            while (queue.read(item, 0)) {
                ++n;
            }
        }
        while (queue.read(item, 0)) {
            ++n;
        }
        consumed = n;
    });
    int value = 0;
    for (auto _ : state) {
        // Retries with time-out 1000 until the write succeeds, so each iteration enqueues exactly
        // one value.
        while (!queue.write(value, 1000)) {
        }
        ++value;
    }
    done = true;
    consumer.join();
    // Items are what the consumer read, not the iteration count.
    state.SetItemsProcessed(consumed.load());
}
BENCHMARK(BM_MsgQueueProducerPollingConsumer)->UseRealTime();

// Round trips over two ring queues between the benchmark thread and an echo
// thread, as a transport built on the ring hands over requests and answers.
// Arg 1: both threads (and the rings, built after the pinning) on the first
// CPU the process may use; arg 0: on every CPU it may use. On one CPU the
// ring parks at once instead of spinning first.
void BM_BoundedRingRoundTrip(benchmark::State& state)
{
    cpu_set_t before;
    CPU_ZERO(&before);
    if (::pthread_getaffinity_np(::pthread_self(), sizeof(before), &before) != 0) {
        state.SkipWithError("affinity not readable");
        return;
    }
    // For arg 1 the thread is pinned to the lowest-numbered CPU in its current mask; the echo
    // thread created later inherits that mask.
    if (state.range(0) == 1) {
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &one);
                break;
            }
        }
        if (::pthread_setaffinity_np(::pthread_self(), sizeof(one), &one) != 0) {
            state.SkipWithError("cannot pin to one CPU");
            return;
        }
    }
    {
        // Built after any pinning and inside the block, so both rings and the echo thread are gone
        // before the old mask is restored.
        Kelvo::CBoundedRing<int> there(64);
        Kelvo::CBoundedRing<int> back(64);
        std::thread echo([&] {
            int item = 0;
            // Waits without limit for each item and pushes it back; any negative item ends the
            // thread, hence the -1 pushed after the loop.
            while (there.pop(item, Kelvo::CBoundedRing<int>::WaitForever) && item >= 0) {
                back.tryPush(item);
            }
        });
        int sent = 0;
        for (auto _ : state) {
            // One item out and one answer awaited per iteration, with a limit of 10000 on pop; a
            // missing answer ends the run with an error.
            there.tryPush(sent++);
            int item = -1;
            if (!back.pop(item, 10000)) {
                state.SkipWithError("no answer");
                break;
            }
        }
        there.tryPush(-1);
        echo.join();
        // cpus is 1 when pinned, otherwise the number of CPUs in the original mask.
        state.counters["cpus"] = state.range(0) == 1 ? 1.0 : static_cast<double>(CPU_COUNT(&before));
        state.counters["spins"] = there.spinsBeforeParking() ? 1.0 : 0.0;
        state.counters["round_trips/s"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    }
    (void)::pthread_setaffinity_np(::pthread_self(), sizeof(before), &before);
}
BENCHMARK(BM_BoundedRingRoundTrip)->Arg(1)->Arg(0)->UseRealTime()->MinTime(1.0);

void BM_MutexNestedLockUnlock(benchmark::State& state)
{
    Kelvo::CMutex mutex;
    for (auto _ : state) {
        // Locked twice before unlocking twice, so this needs a mutex that the owning thread may
        // relock.
        mutex.lock();
        mutex.lock();
        mutex.unlock();
        mutex.unlock();
    }
}
BENCHMARK(BM_MutexNestedLockUnlock);

// 20 endless timers of 20 ms on one manager for 2 s; lateness of every
// expiry against its ideal time (start + k * 20 ms).
class LatenessHandler : public Kelvo::IAlarmHandler {
public:
    using Clock = std::chrono::steady_clock;
    LatenessHandler(std::mutex& Mutex, std::vector<double>& Lateness) : m_Mutex(Mutex), m_Lateness(Lateness) {}
    void begin(Clock::time_point Start)
    {
        m_Start = Start;
        m_Count = 0;
    }
    bool processAlarm(Kelvo::CAlarmTimer*) override
    {
        auto now = Clock::now();
        ++m_Count;
        // The k-th expiry is ideally k times 20 ms after begin's start: with m_Count 3 the ideal
        // is Start + 60 ms, and a call at Start + 61.5 ms records 1500 µs.
        auto ideal = m_Start + std::chrono::milliseconds(20 * m_Count);
        double late_us = std::chrono::duration<double, std::micro>(now - ideal).count();
        // Every handler pushes into the same vector, so the push is guarded by the shared mutex.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Lateness.push_back(late_us);
        return true;
    }

private:
    std::mutex& m_Mutex;
    std::vector<double>& m_Lateness;
    Clock::time_point m_Start;
    int m_Count = 0;
};

void BM_AlarmTimerLateness(benchmark::State& state)
{
    for (auto _ : state) {
        auto manager = Kelvo::CAlarmTimer::createTimerManager();
        std::mutex mutex;
        std::vector<double> lateness;
        // 20 timers over 2 s at 20 ms make about 2000 expiries; 2100 leaves headroom.
        lateness.reserve(2100);
        std::vector<std::unique_ptr<LatenessHandler>> handlers;
        std::vector<std::unique_ptr<Kelvo::CAlarmTimer>> timers;
        for (int i = 0; i < 20; ++i) {
            handlers.push_back(std::make_unique<LatenessHandler>(mutex, lateness));
            timers.push_back(std::make_unique<Kelvo::CAlarmTimer>(20, 0, handlers.back().get(), manager.get()));
        }
        for (int i = 0; i < 20; ++i) {
            // begin runs just before each start, so each timer's ideal times count from its own
            // start.
            handlers[static_cast<size_t>(i)]->begin(LatenessHandler::Clock::now());
            timers[static_cast<size_t>(i)]->start();
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        for (auto& timer : timers) {
            timer->stop();
        }
        // Stopped, then destroyed, before the lateness vector is locked and sorted.
        timers.clear();
        std::lock_guard<std::mutex> lock(mutex);
        std::sort(lateness.begin(), lateness.end());
        // Index q*(n-1), truncated: with 2000 samples p99 reads index 1979 and p50 index 999.
        auto at = [&](double q) { return lateness.empty() ? 0.0 : lateness[static_cast<size_t>(q * (lateness.size() - 1))]; };
        state.counters["expiries"] = static_cast<double>(lateness.size());
        state.counters["p50_us"] = at(0.50);
        state.counters["p99_us"] = at(0.99);
        state.counters["max_us"] = lateness.empty() ? 0.0 : lateness.back();
    }
}
BENCHMARK(BM_AlarmTimerLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
