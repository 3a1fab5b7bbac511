// One sample (process()) of an enabled control loop of each kind on trivial
// elements, with one actual-value listener.
#include <driver/local/controller/ConditionalControlLoop.h>
#include <driver/local/controller/LoopProcessor.h>
#include <driver/local/controller/PIDControlLoop.h>
#include <driver/local/controller/TwoLevelControlLoop.h>

#include <benchmark/benchmark.h>
#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Alternates between two values, so that the loops switch and write.
class AlternatingInput : public Vxl::ILoopIn {
public:
    // Flips on every read: 60, 40, 60 and so on, starting with 60.
    double readInputValue() override
    {
        m_High = !m_High;
        return m_High ? 60.0 : 40.0;
    }

private:
    bool m_High = false;
};

class NullOutput : public Vxl::ILoopOut {
public:
    void writeOutputValue(double Value) override { benchmark::DoNotOptimize(Value); }
};

class NullListener : public Vxl::IControlLoopValueListener {
public:
    void onActualValueChanged(double Value) override { benchmark::DoNotOptimize(Value); }
};

// Wires a new input and output, attaches a listener living in this frame, enables the loop and
// times process(); the listener is detached before the frame ends.
void runSamples(benchmark::State& State, Vxl::IControlLoop& Loop)
{
    NullListener Listener;
    Loop.setInput(std::make_shared<AlternatingInput>());
    Loop.setOutput(std::make_shared<NullOutput>());
    Loop.addActualValueListener(&Listener);
    Loop.setEnabled(true);
    for (auto _ : State) {
        Loop.process();
    }
    Loop.removeActualValueListener(&Listener);
}

// Puts each pair at Parameters.<xmlattr>.<name>, the form the loop constructors below are given.
boost::property_tree::ptree parametersElement(std::initializer_list<std::pair<const char*, const char*>> Attributes)
{
    boost::property_tree::ptree Tree;
    for (const auto& Attribute : Attributes) {
        Tree.put(std::string("Parameters.<xmlattr>.") + Attribute.first, Attribute.second);
    }
    return Tree;
}

} // namespace

static void BM_PIDLoopProcess(benchmark::State& State)
{
    Vxl::CPIDControlLoop Loop;
    Vxl::CPIDParameters Parameters("bench");
    Parameters.setK(0.5);
    Parameters.setTi(2.0);
    Parameters.setTd(0.1);
    Parameters.setDerivativeGainLimit(5.0);
    Parameters.setMinU(-100.0);
    Parameters.setMaxU(100.0);
    Parameters.setSampleTime(20);
    // Parameters are set before runSamples wires and enables the loop; the setpoint 50 sits midway
    // between 40 and 60.
    Loop.setParameters(Parameters);
    Loop.writeSetpoint(50.0);
    runSamples(State, Loop);
}
BENCHMARK(BM_PIDLoopProcess);

static void BM_TwoLevelLoopProcess(benchmark::State& State)
{
    // The inputs 40 and 60 lie 10 on either side of the setpoint 50, beyond both thresholds of 2.
    Vxl::CTwoLevelControlLoop Loop(parametersElement({{"SampleTime_ms", "5"},
                                                      {"Setpoint", "50"},
                                                      {"LowerThreshold", "2"},
                                                      {"UpperThreshold", "2"},
                                                      {"U_Up", "1"},
                                                      {"U_Down", "0"},
                                                      {"U_Disabled", "0"}}));
    runSamples(State, Loop);
}
BENCHMARK(BM_TwoLevelLoopProcess);

static void BM_ConditionalLoopProcess(benchmark::State& State)
{
    // Of the limits, 30 is below both inputs and 55 lies between 40 and 60.
    Vxl::CConditionalControlLoop Loop(parametersElement({{"SampleTime_ms", "5"},
                                                         {"Setpoint", "7"},
                                                         {"LowerLimit", "30"},
                                                         {"UpperLimit", "55"},
                                                         {"Threshold", "1"},
                                                         {"U_Disabled", "0"}}));
    runSamples(State, Loop);
}
BENCHMARK(BM_ConditionalLoopProcess);

namespace {

// CPU time of the calling thread alone, in seconds; record runs it on the thread calling
// process(), so it measures that thread.
double threadCpuSeconds()
{
    timespec Now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &Now);
    return static_cast<double>(Now.tv_sec) + static_cast<double>(Now.tv_nsec) / 1e9;
}

// Samples taken on the worker: lateness against "one sample time after the
// previous processing ended", and the worker's CPU time.
struct Timing {
    std::mutex Mutex;
    std::vector<double> Lateness_ms;
    // -1 marks the start as not yet taken, since thread CPU time is never negative.
    double FirstCpu_s = -1;
    double LastCpu_s = 0;
    std::chrono::steady_clock::time_point FirstWall, LastWall;

    // Every call moves the end point and only the first sets the start; a negative lateness, from
    // a loop's first sample or an early one, updates the times but is not stored.
    void record(double Late_ms)
    {
        const double Cpu = threadCpuSeconds();
        const auto Wall = std::chrono::steady_clock::now();
        // Locked because the benchmark thread reads these fields under the same mutex after
        // stopping.
        std::lock_guard<std::mutex> Lock(Mutex);
        if (FirstCpu_s < 0) {
            FirstCpu_s = Cpu;
            FirstWall = Wall;
        }
        LastCpu_s = Cpu;
        LastWall = Wall;
        if (Late_ms >= 0) {
            Lateness_ms.push_back(Late_ms);
        }
    }
};

// Derives from any loop type, forwards the constructor arguments to it, and times each process()
// call against the end of the previous one.
template <class Loop>
class MeasuredLoop : public Loop {
public:
    template <class... Args>
    MeasuredLoop(Timing& T, Args&&... A) : Loop(std::forward<Args>(A)...), m_Timing(T)
    {
    }
    void process() override
    {
        const auto Now = std::chrono::steady_clock::now();
        double Late_ms = -1;
        // Lateness is now minus (last end + sample time): with a sample time of 20 ms, a last end
        // at 100 ms and a call at 121 ms give 1 ms; a call at 119 ms gives -1, which record drops.
        if (m_Started) {
            Late_ms = std::chrono::duration<double, std::milli>(
                          Now - (m_LastEnd + std::chrono::milliseconds(this->sampleTime_ms())))
                          .count();
        }
        // Recorded before Loop::process runs, so the sample's own processing time is not counted
        // as its lateness.
        m_Timing.record(Late_ms);
        Loop::process();
        // The next sample's lateness counts from here, after processing.
        m_LastEnd = std::chrono::steady_clock::now();
        m_Started = true;
    }

private:
    Timing& m_Timing;
    bool m_Started = false;
    std::chrono::steady_clock::time_point m_LastEnd;
};

// Same wiring as runSamples, but without a listener.
template <class L>
void wire(L& Loop)
{
    Loop.setInput(std::make_shared<AlternatingInput>());
    Loop.setOutput(std::make_shared<NullOutput>());
    Loop.setEnabled(true);
}

} // namespace

// Three PID loops at 20 ms and a two-level loop at 5 ms on one processor for
// 2 s: lateness of the samples, the worker's CPU share and the stop latency.
static void BM_TimedProcessorFourLoops(benchmark::State& State)
{
    for (auto _ : State) {
        Timing T;
        Vxl::CTimedLoopProcessor Processor;
        for (int Index = 0; Index < 3; ++Index) {
            // Built with only T, so CPIDControlLoop is default-constructed; all four loops share
            // T.
            auto Loop = std::make_shared<MeasuredLoop<Vxl::CPIDControlLoop>>(T);
            Vxl::CPIDParameters Parameters("bench");
            Parameters.setK(0.5);
            Parameters.setTi(2.0);
            Parameters.setMinU(-100.0);
            Parameters.setMaxU(100.0);
            Parameters.setSampleTime(20);
            Loop->setParameters(Parameters);
            wire(*Loop);
            Processor.addControlLoop(Loop);
        }
        auto TwoLevel = std::make_shared<MeasuredLoop<Vxl::CTwoLevelControlLoop>>(
            T, parametersElement({{"SampleTime_ms", "5"},
                                  {"Setpoint", "50"},
                                  {"LowerThreshold", "2"},
                                  {"UpperThreshold", "2"},
                                  {"U_Up", "1"},
                                  {"U_Down", "0"},
                                  {"U_Disabled", "0"}}));
        wire(*TwoLevel);
        Processor.addControlLoop(TwoLevel);

        Processor.runControlLoops();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        // Loops run for 2 s; stop_ms is how long stopControlLoops takes to return.
        const auto StopStart = std::chrono::steady_clock::now();
        Processor.stopControlLoops();
        const double Stop_ms =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - StopStart).count();

        // Taken after stopping; the lateness is copied and sorted under the lock.
        std::lock_guard<std::mutex> Lock(T.Mutex);
        std::vector<double> Late = T.Lateness_ms;
        std::sort(Late.begin(), Late.end());
        double Sum = 0;
        for (const double L : Late) {
            Sum += L;
        }
        // Wall time spans only the first to the last recorded sample, not the whole 2 s sleep.
        const double Wall_s = std::chrono::duration<double>(T.LastWall - T.FirstWall).count();
        State.counters["samples"] = static_cast<double>(Late.size());
        State.counters["late_mean_ms"] = Late.empty() ? 0 : Sum / static_cast<double>(Late.size());
        // Index 0.99*(n-1), truncated: with 500 samples it reads index 494.
        State.counters["late_p99_ms"] = Late.empty() ? 0 : Late[static_cast<size_t>(0.99 * (Late.size() - 1))];
        State.counters["late_max_ms"] = Late.empty() ? 0 : Late.back();
        // CPU seconds over wall seconds in the same span, e.g. 0.04 s over 1.98 s gives about 2.0
        // %.
        State.counters["worker_cpu_pct"] = Wall_s > 0 ? 100.0 * (T.LastCpu_s - T.FirstCpu_s) / Wall_s : 0;
        State.counters["stop_ms"] = Stop_ms;
    }
}
BENCHMARK(BM_TimedProcessorFourLoops)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
