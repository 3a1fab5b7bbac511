// Benchmarks of the common foundation: scalings, unit conversion, name-server
// look-ups and the edge lateness of PWM timers on the real timer manager.
#include <common/LinearScaling.h>
#include <common/NTC10KScaling.h>
#include <common/NameServer.h>
#include <common/PWMTimer.h>
#include <common/Pt100Scaling.h>
#include <common/SiUnits.h>

#include <benchmark/benchmark.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vxl;

namespace {

// Feeds getScaledValue a sawtooth input: X rises from From in steps of Step and restarts once it
// passes From + 1000·Step, e.g. the linear case covers 0 to 370 in steps of 0.37.
template <class S>
void scaled(benchmark::State& State, double From, double Step)
{
    S Scaling;
    double X = From;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Scaling.getScaledValue(X));
        X += Step;
        // Restarting keeps the inputs in one fixed range, so the cost per call does not change as
        // the run gets longer.
        if (X > From + 1000 * Step) {
            X = From;
        }
    }
}

// Same sawtooth as scaled, driving getUnscaledValue instead.
template <class S>
void unscaled(benchmark::State& State, double From, double Step)
{
    S Scaling;
    double X = From;
    for (auto _ : State) {
        benchmark::DoNotOptimize(Scaling.getUnscaledValue(X));
        X += Step;
        if (X > From + 1000 * Step) {
            X = From;
        }
    }
}

void BM_LinearScaled(benchmark::State& S) { scaled<CLinearScaling>(S, 0, 0.37); }
void BM_LinearUnscaled(benchmark::State& S) { unscaled<CLinearScaling>(S, 0, 0.37); }
// Input ranges: Pt100 scaled 60 to 150, Pt100 unscaled -60 to 140, NTC scaled 500 to 200800, NTC
// unscaled -40 to 123.
void BM_Pt100Scaled(benchmark::State& S) { scaled<CPt100Scaling>(S, 60, 0.09); }
void BM_Pt100Unscaled(benchmark::State& S) { unscaled<CPt100Scaling>(S, -60, 0.2); }
void BM_NTCScaled(benchmark::State& S) { scaled<CNTC10KScaling>(S, 500, 200.3); }
void BM_NTCUnscaled(benchmark::State& S) { unscaled<CNTC10KScaling>(S, -40, 0.163); }
BENCHMARK(BM_LinearScaled);
BENCHMARK(BM_LinearUnscaled);
BENCHMARK(BM_Pt100Scaled);
BENCHMARK(BM_Pt100Unscaled);
BENCHMARK(BM_NTCScaled);
BENCHMARK(BM_NTCUnscaled);

void BM_ConvertTo(benchmark::State& State)
{
    using namespace SiUnits;
    // 2.5 ml/s converted to l/h gives 9 l/h each iteration; ClobberMemory stops the compiler from
    // treating the conversion as loop-invariant.
    CValueWithUnit Flow(2.5, MILLI, LITRES, PER_SECOND);
    const CUnit Target(UNIT, LITRES, PER_HOUR);
    for (auto _ : State) {
        benchmark::DoNotOptimize(Flow.convertTo(Target));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ConvertTo);

struct NameServerFixture {
    NameServerFixture()
    {
        // 1000 names, Device0 to Device999.
        for (int I = 0; I < 1000; ++I) {
            Names.push_back("Device" + std::to_string(I));
        }
        // Objects is sized once before any address is taken and never resized, so the pointers
        // &Objects[I] handed to the server stay valid.
        Objects.resize(Names.size());
        for (size_t I = 0; I < Names.size(); ++I) {
            Server.registerObject(&Objects[I], Names[I]);
        }
    }
    // Names and Objects are declared before Server, so they are built before it and destroyed
    // after it.
    std::vector<std::string> Names;
    std::vector<int> Objects;
    CNameServer<int*> Server;
};

void BM_NameServerByName(benchmark::State& State)
{
    NameServerFixture F;
    size_t I = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(F.Server.getObject(F.Names[I]));
        // Cycles through all 1000 names in registration order.
        I = (I + 1) % F.Names.size();
    }
}
BENCHMARK(BM_NameServerByName);

void BM_NameServerByIndex(benchmark::State& State)
{
    NameServerFixture F;
    std::ptrdiff_t I = 0;
    for (auto _ : State) {
        benchmark::DoNotOptimize(F.Server.getObjectAt(I));
        // Wraps at the server's own size rather than the number of names given to it.
        I = (I + 1) % static_cast<std::ptrdiff_t>(F.Server.size());
    }
}
BENCHMARK(BM_NameServerByIndex);

// 20 timers with a 20 ms cycle and a 5 ms on phase for 5 s; lateness of every
// edge against its ideal time since start.
class CEdgeRecorder : public IPWMAlarmHandler {
public:
    // The reserve of 1024 exceeds the 500 edges a timer can give in 5 s (250 cycles of two edges
    // each), so push_back never reallocates inside a timer callback.
    CEdgeRecorder() { Times.reserve(1024); }
    void onCycleDurationExpired(CPWMTimer*) override { record(); }
    void onOnDurationExpired(CPWMTimer*) override { record(); }
    void record()
    {
        // Stops at capacity, so a runaway timer can never make the vector grow.
        if (Times.size() < Times.capacity()) {
            Times.push_back(std::chrono::steady_clock::now());
        }
    }
    std::chrono::steady_clock::time_point Start;
    std::vector<std::chrono::steady_clock::time_point> Times;
};

void BM_PWMEdgeLateness(benchmark::State& State)
{
    const int TimerCount = 20;
    const uint32_t Cycle = 20;
    const uint32_t On = 5;
    for (auto _ : State) {
        // A new timer manager for each iteration, used by all 20 timers.
        auto Manager = Kelvo::CAlarmTimer::createTimerManager();
        std::vector<std::unique_ptr<CEdgeRecorder>> Recorders;
        std::vector<std::unique_ptr<CPWMTimer>> Timers;
        for (int I = 0; I < TimerCount; ++I) {
            Recorders.push_back(std::make_unique<CEdgeRecorder>());
            Timers.push_back(std::make_unique<CPWMTimer>(Cycle, On, Recorders.back().get(),
                                                         Manager.get()));
        }
        for (int I = 0; I < TimerCount; ++I) {
            // Each recorder takes its start time just before its own timer starts, so later timers
            // are not charged for the time spent starting earlier ones.
            Recorders[I]->Start = std::chrono::steady_clock::now();
            Timers[I]->start();
        }
        std::this_thread::sleep_for(std::chrono::seconds(5));
        // The timers are destroyed before the recorders they point to as handlers are read.
        Timers.clear();

        // Each edge is due one phase after the previous one was due; an edge
        // that fires after its successor was due moves the schedule on, as
        // the manager does. Drift is the last edge against the ideal time.
        std::vector<double> Lateness_us;
        double MaxDrift_us = 0;
        const auto Us = [](std::chrono::steady_clock::duration D) {
            return std::chrono::duration<double, std::micro>(D).count();
        };
        for (const auto& R : Recorders) {
            // The first edge is due Cycle − On = 15 ms after start; after that, odd K adds On and
            // even K adds Cycle − On, giving due times 15, 20, 35, 40 ms.
            auto Due = R->Start + std::chrono::milliseconds(Cycle - On);
            for (size_t K = 0; K < R->Times.size(); ++K) {
                if (K > 0) {
                    // If edge K−1 fired later than edge K was due, edge K's due time moves to that
                    // firing time, e.g. edge 1 at 40 ms gives edge 2 a due time of 40 ms instead
                    // of 35.
                    Due = std::max(Due + std::chrono::milliseconds(K % 2 ? On : Cycle - On),
                                   R->Times[K - 1]);
                }
                Lateness_us.push_back(Us(R->Times[K] - Due));
            }
            if (!R->Times.empty()) {
                const size_t K = R->Times.size() - 1;
                // The ideal time of edge K is Cycle·(K/2) plus Cycle for odd K or Cycle − On for
                // even K, e.g. K = 3 gives 20 + 20 = 40 ms and K = 2 gives 20 + 15 = 35 ms.
                const uint64_t Ideal_ms = Cycle * (K / 2) + (K % 2 ? Cycle : Cycle - On);
                MaxDrift_us = std::max(
                    MaxDrift_us, Us(R->Times[K] - (R->Start + std::chrono::milliseconds(Ideal_ms))));
            }
        }
        State.counters["drift_max_us"] = MaxDrift_us;
        std::sort(Lateness_us.begin(), Lateness_us.end());
        if (!Lateness_us.empty()) {
            const auto At = [&](double Q) {
                // Takes the lower rank by truncation: with 500 values, p99 is index 494 (0.99 ·
                // 499 = 494.01).
                return Lateness_us[static_cast<size_t>(Q * (Lateness_us.size() - 1))];
            };
            State.counters["edges"] = static_cast<double>(Lateness_us.size());
            State.counters["p50_us"] = At(0.50);
            State.counters["p99_us"] = At(0.99);
            State.counters["max_us"] = Lateness_us.back();
        }
    }
}
// A single iteration on wall-clock time, since most of its duration is the 5 s sleep.
BENCHMARK(BM_PWMEdgeLateness)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Registration lines of the name server go nowhere.
    log4cplus::Initializer Initializer;
    log4cplus::Logger::getRoot().addAppender(
        log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
