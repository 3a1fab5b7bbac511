/*
 * Checks the PID control loop and its bare algorithm against values computed by hand at the 100 ms
 * step that Tuning sets by default. The PidLoop fixture owns one loop, a scripted input and a
 * recording output. start() wires them, loads a Tuning, writes the set point and enables the loop,
 * in that order, and sample() sets the measurement, runs one process() step and reads back U.
 * Other tests build loops from XML made by loopXml, or drive CPIDAlgorithm through
 * calculate(measurement, set point, optional step in ms). Log captures count the warnings that
 * non-finite or overflowing values are expected to raise.
 */
#include "LoopTestDoubles.h"

#include <driver/local/controller/PIDControlLoop.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

using VxlLoopTest::parseXml;
using VxlLoopTest::RecordingOutput;
using VxlLoopTest::ScriptedInput;

// Plain values that parametersOf copies into a parameter set. The defaults give a P-only
// controller with K 1, limits of ±10 and a 100 ms step; ProportionalOnly shows that a Ti of 0
// keeps the integral term at zero.
struct Tuning {
    double K = 1.0;
    double Ti = 0.0;
    double Td = 0.0;
    double DerivativeGainLimit = 1000.0;
    // A Tt of 0 leaves the tracking time to the loop; the integral trace below matches 0.8 x Ti,
    // as the tracking-time test states for Ti of 1 ms.
    double Tt = 0.0;
    double MinU = -10.0;
    double MaxU = 10.0;
    double DisabledU = 0.0;
    int SampleTime_ms = 100;
};

// Calls each setter once, so the set holds exactly the Tuning fields under the name "p".
Vxl::CPIDParameters parametersOf(const Tuning& T)
{
    Vxl::CPIDParameters P("p");
    P.setK(T.K);
    P.setTi(T.Ti);
    P.setTd(T.Td);
    P.setDerivativeGainLimit(T.DerivativeGainLimit);
    P.setTt(T.Tt);
    P.setMinU(T.MinU);
    P.setMaxU(T.MaxU);
    P.setDisabledU(T.DisabledU);
    P.setSampleTime(T.SampleTime_ms);
    return P;
}

// The PIDParam child is always named "p" and fixes the set point at 2.5, the limits at ±10 and the
// step at 100 ms. Extra goes before that child, and Attributes replaces only K and Ti.
std::string loopXml(const std::string& Extra, const std::string& Attributes = "K=\"1\" Ti=\"0\"")
{
    return "<Loop>" + Extra + "<PIDParam Name=\"p\" " + Attributes +
           " Td=\"0\" DerivativeGainLimit=\"1\" MinU=\"-10\" MaxU=\"10\" DisabledU=\"0\" SampleTime_ms=\"100\" "
           "Setpoint=\"2.5\"/></Loop>";
}

// Counts only WARN records of LocalLogger, so the trace and info lines that the same logger writes
// do not affect the expected counts.
size_t warnings(const VxlTest::LogCapture& Log)
{
    size_t Count = 0;
    for (const auto& Record : Log.records("LocalLogger")) {
        Count += Record.level == log4cplus::WARN_LOG_LEVEL ? 1 : 0;
    }
    return Count;
}

class PidLoop : public ::testing::Test {
protected:
    void wire(Vxl::CPIDControlLoop& Loop)
    {
        Loop.setInput(m_Input);
        Loop.setOutput(m_Output);
    }
    // The parameters are set before enabling, so the first enabled step already runs with the
    // test's gains and limits.
    void start(const Tuning& T, double Setpoint)
    {
        wire(m_Loop);
        m_Loop.setParameters(parametersOf(T));
        m_Loop.writeSetpoint(Setpoint);
        m_Loop.setEnabled(true);
    }
    // Value stays until the next call, and ScriptedInput's Script is left empty, so each process()
    // reads exactly Y.
    double sample(double Y)
    {
        m_Input->Value = Y;
        m_Loop.process();
        return m_Loop.readControlValue();
    }

    std::shared_ptr<ScriptedInput> m_Input = std::make_shared<ScriptedInput>();
    std::shared_ptr<RecordingOutput> m_Output = std::make_shared<RecordingOutput>();
    Vxl::CPIDControlLoop m_Loop;
};

TEST_F(PidLoop, DefaultLoop)
{
    EXPECT_EQ(Vxl::IControlLoop::TYPE_PID, m_Loop.controlType());
    EXPECT_EQ("Vxl::CPIDControlLoop", m_Loop.getTypeName());
    EXPECT_FALSE(m_Loop.isEnabled());
    // With no parameters loaded, the loop reports a 20 ms step and a set of ten zeros, which is
    // also the set size that setParameters accepts.
    EXPECT_EQ(20, m_Loop.sampleTime_ms());
    EXPECT_EQ(Vxl::tDoubleVector(10, 0.0), m_Loop.parameters().data());
}

TEST_F(PidLoop, ProportionalOnly)
{
    Tuning T;
    T.K = 2;
    start(T, 5.0);
    // e = 5 - 3 = 2 and U = K x e = 2 x 2 = 4, which stays inside the ±10 limits, so it is written
    // unchanged.
    EXPECT_EQ(4.0, sample(3.0));
    EXPECT_EQ(0.0, m_Loop.integralControlValue());
    EXPECT_EQ(4.0, m_Loop.proportionalControlValue());
    EXPECT_EQ(std::vector<double>{4.0}, m_Output->Writes);
    // The step now comes from the parameter set (100 ms), not from the 20 ms default.
    EXPECT_EQ(100, m_Loop.sampleTime_ms());
}

TEST_F(PidLoop, IntegralWithBackCalculation)
{
    VxlTest::LogCapture Log({"LocalLogger"});
    Tuning T;
    T.Ti = 1;
    T.MaxU = 1.05;
    start(T, 1.0);
    // bIntegral = K x T / Ti = 1 x 0.1 / 1, and a0 = T / Tt = 0.1 / 0.8 with Tt = 0.8 x Ti.
    EXPECT_TRUE(Log.contains("LocalLogger", log4cplus::TRACE_LOG_LEVEL, "m_a0 = [0.125] m_bIntegral = [0.1]"));

    // With e = 1, U is UP plus the integral from before the step. Step 0 gives 1 + 0 = 1 and UI
    // becomes 0.1. Step 1 gives 1.1, limited to 1.05, and UI = 0.1 + 0.1 - 0.125 x 0.05 = 0.19375.
    // Step 2 gives 1.19375, limited to 1.05, and UI = 0.19375 + 0.1 - 0.125 x 0.14375 =
    // 0.27578125.
    const double ExpectedU[] = {1.0, 1.05, 1.05};
    const double ExpectedUI[] = {0.1, 0.19375, 0.27578125};
    for (int Sample = 0; Sample < 3; ++Sample) {
        EXPECT_DOUBLE_EQ(ExpectedU[Sample], sample(0.0)) << Sample;
        EXPECT_DOUBLE_EQ(ExpectedUI[Sample], m_Loop.integralControlValue()) << Sample;
    }
    // The last U equals the one before: written once.
    EXPECT_EQ((std::vector<double>{1.0, 1.05}), m_Output->Writes);
}

TEST_F(PidLoop, DerivativeOnTheMeasurementWithItsLimit)
{
    Tuning T;
    T.K = 2;
    T.Td = 0.5;
    T.MinU = -100;
    T.MaxU = 100;
    start(T, 0.0);
    sample(1.0);
    sample(1.2);
    // The derivative acts on the measurement: -K x Td / T x dy = -2 x 0.5 / 0.1 x 0.2 = -2.
    EXPECT_NEAR(-2.0, m_Loop.derivativeControlValue(), 1e-12);

    // A set-point step moves the proportional term only.
    const double UP = m_Loop.proportionalControlValue();
    m_Loop.writeSetpoint(10.0);
    sample(1.2);
    // UP = K x (w - y), so raising w by 10 adds 2 x 10 = 20. The measurement did not move, so the
    // derivative term is 0.
    EXPECT_DOUBLE_EQ(UP + 20.0, m_Loop.proportionalControlValue());
    EXPECT_EQ(0.0, m_Loop.derivativeControlValue());

    T.DerivativeGainLimit = 1.5;
    m_Loop.setParameters(parametersOf(T));
    sample(1.0);
    // Without the limit, a step of -0.2 would give +2 and a step of +0.2 would give -2. With the
    // limit set to 1.5, the test expects ±1.5.
    EXPECT_EQ(1.5, m_Loop.derivativeControlValue());
    sample(1.2);
    EXPECT_EQ(-1.5, m_Loop.derivativeControlValue());
}

TEST_F(PidLoop, BumplessGainChange)
{
    for (const bool Bumpless : {true, false}) {
        // The first pass keeps bumpless change at its default and the second switches it off in
        // the XML. Both passes start disabled and are enabled only after wiring.
        const std::string Extra = std::string("<Enabled>false</Enabled>") +
                                  (Bumpless ? "" : "<BumplessParameterChange>false</BumplessParameterChange>");
        Vxl::CPIDControlLoop Loop(parseXml(loopXml(Extra)).get_child("Loop"));
        wire(Loop);
        Loop.setEnabled(true);
        m_Input->Value = 2.0; // e = 0.5
        Loop.process();
        const double UI = Loop.integralControlValue();
        Vxl::CPIDParameters P = Loop.parameters();
        P.setK(2.0);
        Loop.setParameters(P);
        // With e = 0.5, raising K from 1 to 2 lifts UP from 0.5 to 1. The bumpless loop lowers UI
        // by that 0.5 so that U does not jump; without bumpless change, UI is kept as it was.
        EXPECT_DOUBLE_EQ(Bumpless ? UI - 0.5 : UI, Loop.integralControlValue()) << Bumpless;
    }
}

TEST_F(PidLoop, LimitsCompareTheUnlimitedSum)
{
    Tuning T;
    T.MinU = 5;
    T.MaxU = 1;
    start(T, 0.0);
    // MinU 5 lies above MaxU 1. An unlimited U of 0 is not above 1 but is below 5, so the result
    // is 5. An unlimited U of 3 is above 1, so the result is 1, even though it is also below 5.
    EXPECT_EQ(5.0, sample(0.0));
    EXPECT_EQ(1.0, sample(-3.0));
}

TEST_F(PidLoop, ParameterSetsAreRefusedByCount)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    Tuning T;
    T.K = 3;
    start(T, 0.0);
    try {
        // The refusal depends on the element count (nine here), not on the class of the argument.
        // The throw is also logged, and the earlier set stays in force.
        m_Loop.setParameters(Vxl::CControlParameters("nine", Vxl::tDoubleVector(9, 1.0)));
        FAIL() << "no exception";
    } catch (const std::invalid_argument& Error) {
        EXPECT_STREQ("Parameters is not of type Vxl::CPIDParameters", Error.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: Parameters is not of type Vxl::CPIDParameters"));
    EXPECT_EQ(parametersOf(T).data(), m_Loop.parameters().data());

    const Vxl::CControlParameters Plain("plain", Vxl::tDoubleVector(10, 2.0));
    // A base-class set with ten values is taken as is, its name included.
    m_Loop.setParameters(Plain);
    EXPECT_EQ(Plain.data(), m_Loop.parameters().data());
    EXPECT_EQ("plain", m_Loop.parameters().name());
}

TEST_F(PidLoop, DisablingRestartsTheIntegral)
{
    Tuning T;
    T.Ti = 1;
    T.DisabledU = -1;
    start(T, 1.0);
    sample(0.0);
    sample(0.0);
    ASSERT_NE(0.0, m_Loop.integralControlValue());

    // Disabling writes DisabledU to the output and clears both terms, so the next enabled step
    // starts from UP only.
    m_Loop.setEnabled(false);
    EXPECT_EQ(-1.0, m_Output->Writes.back());
    EXPECT_EQ(0.0, m_Loop.integralControlValue());
    EXPECT_EQ(0.0, m_Loop.proportionalControlValue());

    m_Loop.setEnabled(true);
    // The integral then grows by bIntegral x e = 0.1 from zero again.
    EXPECT_EQ(1.0, sample(0.0)); // UP 1 + UI 0
    EXPECT_DOUBLE_EQ(0.1, m_Loop.integralControlValue());
}

TEST_F(PidLoop, NonFiniteSamplesComputeNothing)
{
    VxlTest::LogCapture Log({"LocalLogger"});
    Tuning T;
    T.Ti = 1;
    T.Td = 0.5;
    start(T, 1.0);
    sample(0.0);
    const double UI = m_Loop.integralControlValue();
    const double U = m_Loop.readControlValue();
    const size_t Writes = m_Output->Writes.size();
    // Clearing here means the counts below see only records from the non-finite samples.
    Log.clear();

    const double NaN = std::numeric_limits<double>::quiet_NaN();
    sample(NaN);
    sample(std::numeric_limits<double>::infinity());
    EXPECT_EQ(Writes, m_Output->Writes.size());
    EXPECT_EQ(UI, m_Loop.integralControlValue());
    EXPECT_EQ(U, m_Loop.readControlValue());
    // Two non-finite samples in a row make one run and so give one warning.
    EXPECT_EQ(1u, Log.records("LocalLogger").size());
    EXPECT_EQ(log4cplus::WARN_LOG_LEVEL, Log.records("LocalLogger").at(0).level);

    // The next finite sample continues from the kept integral and the last
    // finite measurement (no derivative kick).
    sample(0.0);
    // e = 1 adds 0.1 to the integral that was kept. The measurement is compared with the last
    // finite one (also 0), so the derivative term is 0.
    EXPECT_DOUBLE_EQ(UI + 0.1, m_Loop.integralControlValue());
    EXPECT_EQ(0.0, m_Loop.derivativeControlValue());

    // A set point that is not finite starts a new run: one more warning.
    m_Loop.writeSetpoint(NaN);
    sample(0.0);
    sample(0.0);
    // The NaN set point opens a second run; its two samples add one warning, two in all since the
    // clear.
    EXPECT_EQ(2u, Log.records("LocalLogger").size());
}

TEST_F(PidLoop, AnOverflowRestartsTheIntegralAndTheLoopRecovers)
{
    VxlTest::LogCapture Log({"LocalLogger"});
    Tuning T;
    T.K = 2;
    T.Ti = 1;
    // Both signs are run on a fresh loop each, so the upper and the lower limit are each checked.
    for (const double Setpoint : {1e308, -1e308}) {
        SCOPED_TRACE(Setpoint);
        auto Input = std::make_shared<ScriptedInput>();
        auto Output = std::make_shared<RecordingOutput>();
        Vxl::CPIDControlLoop Loop;
        Loop.setInput(Input);
        Loop.setOutput(Output);
        Loop.setParameters(parametersOf(T));
        Loop.writeSetpoint(Setpoint);
        Loop.setEnabled(true);
        Log.clear();

        // K x e overflows; U is limited, the integral term restarts.
        const double Limit = Setpoint > 0 ? T.MaxU : T.MinU;
        for (int Sample = 0; Sample < 3; ++Sample) {
            Loop.process();
            EXPECT_EQ(Limit, Loop.readControlValue()) << Sample;
            EXPECT_EQ(0.0, Loop.integralControlValue()) << Sample;
        }
        EXPECT_EQ(std::vector<double>{Limit}, Output->Writes);
        EXPECT_EQ(1u, warnings(Log));

        // A reachable set point is controlled from the next sample on.
        Loop.writeSetpoint(1.0);
        Loop.process();
        // The input keeps its default of 0, so e = 1: U = 2 x 1 + 0 = 2 and UI = 2 x 0.1 x 1 =
        // 0.2, and no further warning is logged.
        EXPECT_DOUBLE_EQ(2.0, Loop.readControlValue());
        EXPECT_DOUBLE_EQ(0.2, Loop.integralControlValue());
        EXPECT_EQ(2.0, Output->Writes.back());
        EXPECT_EQ(1u, warnings(Log));
    }
}

TEST_F(PidLoop, TrackingTimeBelowTheSampleTimeKeepsTheLimitedOutputSteady)
{
    // Ti of 1 ms gives Tt = 0.8 ms; the sample time is 20 ms.
    struct Case {
        double Ti;
        double Tt;
    };
    // Ti of 1 ms with Tt taken from it, and an explicit Tt of 1 ms, both give a tracking time
    // below the 20 ms step. Traced as T / Tt, the back-calculation gain would be 20 / 0.8 = 25 or
    // 20.
    for (const Case& C : {Case{0.001, 0.0}, Case{1.0, 0.001}}) {
        SCOPED_TRACE(C.Ti);
        VxlTest::LogCapture Log({"LocalLogger"});
        Tuning T;
        T.Ti = C.Ti;
        T.Tt = C.Tt;
        T.MinU = 0;
        T.MaxU = 100;
        T.SampleTime_ms = 20;
        Vxl::CPIDControlLoop Loop;
        Loop.setInput(m_Input);
        Loop.setOutput(m_Output);
        Loop.setParameters(parametersOf(T));
        Loop.writeSetpoint(50.0);
        Loop.setEnabled(true);

        // A plant that does not answer: the error stays, and U stays at its
        // upper limit once the integral has reached it.
        m_Input->Value = 0.0;
        int Steady = 0;
        bool Finite = true;
        // Of 1000 samples, at least 900 must sit exactly at MaxU and every integral value must
        // stay finite; the final U must be 100 and no warning may appear.
        for (int Sample = 0; Sample < 1000; ++Sample) {
            Loop.process();
            Steady += Loop.readControlValue() == T.MaxU ? 1 : 0;
            Finite = Finite && std::isfinite(Loop.integralControlValue());
        }
        EXPECT_TRUE(Finite);
        EXPECT_GE(Steady, 900);
        EXPECT_EQ(100.0, Loop.readControlValue());
        EXPECT_EQ(0u, warnings(Log));
    }
}

TEST_F(PidLoop, ManualModeChangesClearTheTerms)
{
    Tuning T;
    T.Ti = 1;
    start(T, 1.0);
    sample(0.0);
    // Entering manual mode clears the integral, and steps taken in manual mode keep it at zero.
    m_Loop.setManualMode(true);
    EXPECT_EQ(0.0, m_Loop.integralControlValue());
    sample(0.0);
    EXPECT_EQ(0.0, m_Loop.integralControlValue());
    m_Loop.setManualMode(false);
    // After leaving manual mode, U = UP 1 + UI 0.
    EXPECT_EQ(1.0, sample(0.0));
}

TEST_F(PidLoop, BuiltFromXml)
{
    Vxl::CPIDControlLoop Loop(parseXml(loopXml("<Enabled>true</Enabled>")).get_child("Loop"));
    EXPECT_TRUE(Loop.isEnabled());
    EXPECT_EQ(2.5, Loop.readSetpoint());
    EXPECT_EQ(100, Loop.sampleTime_ms());
    // Parameters read from XML can still be changed later.
    EXPECT_FALSE(Loop.parameters().isImmutable());

    // Enabled without elements: the bit only, no write was tried.
    Vxl::CPIDControlLoop Disabled(parseXml(loopXml("<Enabled>0</Enabled>")).get_child("Loop"));
    EXPECT_FALSE(Disabled.isEnabled());

    // A text that is no boolean throws bad_data. A missing Enabled element and a missing PIDParam
    // child each throw bad_path, so both elements are required.
    EXPECT_THROW(Vxl::CPIDControlLoop(parseXml(loopXml("<Enabled>maybe</Enabled>")).get_child("Loop")),
                 boost::property_tree::ptree_bad_data);
    EXPECT_THROW(Vxl::CPIDControlLoop(parseXml(loopXml("")).get_child("Loop")), boost::property_tree::ptree_bad_path);
    EXPECT_THROW(Vxl::CPIDControlLoop(parseXml("<Loop><Enabled>true</Enabled></Loop>").get_child("Loop")),
                 boost::property_tree::ptree_bad_path);
}

TEST(PidAlgorithm, ParameterChangeAndStepTime)
{
    Vxl::CPIDAlgorithm Algorithm;
    Tuning T;
    T.Ti = 1;
    Algorithm.setParameters(parametersOf(T));
    // calculate takes the measurement first and the set point second. With e = 1 and the 100 ms
    // step, UI = 1 x 0.1 / 1 x 1 = 0.1.
    Algorithm.calculate(0.0, 1.0);
    EXPECT_DOUBLE_EQ(0.1, Algorithm.integralControlValue());

    // An equal set keeps the integral; a changed one restarts it.
    Algorithm.setParameters(parametersOf(T));
    EXPECT_DOUBLE_EQ(0.1, Algorithm.integralControlValue());
    T.K = 1.5;
    Algorithm.setParameters(parametersOf(T));
    EXPECT_EQ(0.0, Algorithm.integralControlValue());

    // A given step time holds for later calls too.
    T.K = 1;
    Algorithm.setParameters(parametersOf(T));
    // The 50 ms step halves the increment: U = 1 + 0 and UI = 0.05. A later call without a step
    // keeps 50 ms, so U = 1 + 0.05 = 1.05 and UI = 0.1.
    EXPECT_DOUBLE_EQ(1.0, Algorithm.calculate(0.0, 1.0, 50));
    EXPECT_DOUBLE_EQ(0.05, Algorithm.integralControlValue());
    EXPECT_DOUBLE_EQ(1.05, Algorithm.calculate(0.0, 1.0));
    EXPECT_DOUBLE_EQ(0.1, Algorithm.integralControlValue());

    // A step on a value that is not finite changes nothing.
    EXPECT_DOUBLE_EQ(1.05, Algorithm.calculate(std::numeric_limits<double>::quiet_NaN(), 1.0));
    EXPECT_DOUBLE_EQ(0.1, Algorithm.integralControlValue());
}

TEST(PidAlgorithm, AnOverflowRestartsTheIntegralAndTheTrackingTimeIsAtLeastTheStep)
{
    VxlTest::LogCapture Log({"LocalLogger"});
    Vxl::CPIDAlgorithm Algorithm;
    Tuning T;
    T.K = 2;
    T.Ti = 1;
    Algorithm.setParameters(parametersOf(T));
    for (int Step = 0; Step < 3; ++Step) {
        // 2 x 1e308 overflows: each call returns MaxU 10 with UI 0, and a finite set point then
        // gives U = 2. One warning covers all three overflowing calls.
        EXPECT_EQ(10.0, Algorithm.calculate(0.0, 1e308)) << Step;
        EXPECT_EQ(0.0, Algorithm.integralControlValue()) << Step;
    }
    EXPECT_DOUBLE_EQ(2.0, Algorithm.calculate(0.0, 1.0));
    EXPECT_EQ(1u, warnings(Log));

    // Tt of 0.8 ms at 20 ms steps: the limited U stays at its limit.
    T.Ti = 0.001;
    T.MinU = 0;
    T.MaxU = 100;
    Algorithm.setParameters(parametersOf(T));
    for (int Step = 0; Step < 1000; ++Step) {
        Algorithm.calculate(0.0, 50.0, 20);
    }
    EXPECT_EQ(100.0, Algorithm.calculate(0.0, 50.0));
    EXPECT_TRUE(std::isfinite(Algorithm.integralControlValue()));
    EXPECT_EQ(1u, warnings(Log));
}

} // namespace
