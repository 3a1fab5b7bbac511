// One sample (process()) of an enabled control loop of each kind on trivial
// elements, with one actual-value listener.
#include <driver/local/controller/ConditionalControlLoop.h>
#include <driver/local/controller/PIDControlLoop.h>
#include <driver/local/controller/TwoLevelControlLoop.h>

#include <benchmark/benchmark.h>
#include <boost/property_tree/ptree.hpp>

#include <memory>

namespace {

// Alternates between two values, so that the loops switch and write.
class AlternatingInput : public Vxl::ILoopIn {
public:
    // Flips on every read, so calls return 60, 40, 60 and so on, starting with 60.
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

// Gives the loop a new input and output, attaches a listener living in this frame, enables the
// loop and times process(); the listener is removed before the frame ends.
void runSamples(benchmark::State& State, Vxl::IControlLoop& Loop)
{
    NullListener Listener;
    // A new input per call, so each benchmark starts from the same first value, 60.
    Loop.setInput(std::make_shared<AlternatingInput>());
    Loop.setOutput(std::make_shared<NullOutput>());
    Loop.addActualValueListener(&Listener);
    Loop.setEnabled(true);
    for (auto _ : State) {
        Loop.process();
    }
    Loop.removeActualValueListener(&Listener);
}

// Each pair becomes an XML attribute of a Parameters element: {"Setpoint", "50"} is put at the
// path Parameters.<xmlattr>.Setpoint.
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
    // Parameters are set before runSamples wires and enables the loop; the setpoint 50 lies midway
    // between the input's 40 and 60.
    Loop.setParameters(Parameters);
    Loop.writeSetpoint(50.0);
    runSamples(State, Loop);
}
BENCHMARK(BM_PIDLoopProcess);

static void BM_TwoLevelLoopProcess(benchmark::State& State)
{
    // The input values 40 and 60 lie 10 on either side of the setpoint 50, beyond both thresholds
    // of 2.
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
    // Of the limits, 30 is below both input values and 55 lies between 40 and 60.
    Vxl::CConditionalControlLoop Loop(parametersElement({{"SampleTime_ms", "5"},
                                                         {"Setpoint", "7"},
                                                         {"LowerLimit", "30"},
                                                         {"UpperLimit", "55"},
                                                         {"Threshold", "1"},
                                                         {"U_Disabled", "0"}}));
    runSamples(State, Loop);
}
BENCHMARK(BM_ConditionalLoopProcess);

BENCHMARK_MAIN();
