// A continuous-flow pump on two syringe pumps whose drive axes move in real
// time, through ten change-overs. Reported: how far each pump switch came
// after the time the pump computed for it, and how far the summed flow of
// the two syringes strayed from the target flow.
#include <device/pump/FluxanaParam.h>
#include <device/pump/FluxanaPump.h>
#include <device/pump/PumpSiUnits.h>
#include <device/pump/Syringe.h>
#include <device/pump/SyringePumpWithDrive.h>
#include <device/tests/pump_fluxana_kinematics.h>

#include <benchmark/benchmark.h>
#include <log4cplus/appender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>
#include <log4cplus/spi/loggingevent.h>

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;
using FluxanaTest::KinematicAxis;

// One millimetre of axis travel moves 0.1 ml.
constexpr double MillilitersPerMillimeter = 0.1;
// Target flow of 0.3 ml/s.
constexpr double Flow_ml_s = 0.3;

// Watches the controller's log: when a pump armed its switch timer for how
// long, and when the timer expired.
class SwitchTimes : public log4cplus::Appender {
public:
    SwitchTimes() { setName(LOG4CPLUS_TEXT("ContinuousFlowBench")); }
    // log4cplus appenders call destructorImpl in the most-derived destructor so the appender is
    // closed while the derived object still exists.
    ~SwitchTimes() override { destructorImpl(); }
    void close() override {}

    double largestError_ms() const
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_LargestError_ms;
    }
    int switches() const
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Switches;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& Event) override
    {
        const Clock::time_point Now = Clock::now();
        const std::string& Message = Event.getMessage();
        // The text before either marker is the key, so an expiry is matched with the arming logged
        // under the same prefix.
        const std::string Armed = ": TimeToCrossFlowStart_s ";
        const std::string Expired = ": d->PumpSwitchTimer.timeout()";
        // One lock covers the map and the totals, since log events can arrive from several threads
        // and the getters read the same fields.
        std::lock_guard<std::mutex> Guard(m_Mutex);
        std::string::size_type At = Message.find(Armed);
        if (At != std::string::npos) {
            // The number after the marker is the computed time, e.g. 1.25 becomes 1250 ms; a
            // negative value is clamped to 0.
            const double Seconds = std::stod(Message.substr(At + Armed.size()));
            // A new arming under the same prefix replaces the earlier one.
            m_Armed[Message.substr(0, At)] = {Now, std::max(Seconds, 0.0) * 1000.0};
            return;
        }
        At = Message.find(Expired);
        if (At != std::string::npos) {
            const auto Entry = m_Armed.find(Message.substr(0, At));
            if (Entry != m_Armed.end()) {
                // The error is absolute, e.g. an expiry 1262 ms after arming for 1250 ms counts as
                // 12 ms.
                const double Actual_ms = std::chrono::duration<double, std::milli>(Now - Entry->second.At).count();
                m_LargestError_ms = std::max(m_LargestError_ms, std::fabs(Actual_ms - Entry->second.Computed_ms));
                ++m_Switches;
                // Erasing the entry means a second expiry without a new arming is not counted.
                m_Armed.erase(Entry);
            }
        }
    }

private:
    struct Arming {
        Clock::time_point At;
        double Computed_ms;
    };
    mutable std::mutex m_Mutex;
    std::map<std::string, Arming> m_Armed;
    double m_LargestError_ms = 0.0;
    int m_Switches = 0;
};

double dispensedFlow(const KinematicAxis::Sample& Sample)
{
    // Only forward motion counts as dispensed, e.g. velocity 180 gives 180 · 0.1 / 60 = 0.3,
    // exactly the target flow; a negative velocity gives 0.
    return std::max(Sample.Velocity, 0.0) * MillilitersPerMillimeter / 60.0;
}

void BM_TenChangeOvers(benchmark::State& State)
{
    // Additivity is turned off so the DEBUG messages on this logger reach only this appender and
    // not root's.
    log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("FluxanaPumpLogger"));
    auto* Appender = new SwitchTimes();
    log4cplus::SharedAppenderPtr Shared(Appender);
    Logger.setLogLevel(log4cplus::DEBUG_LOG_LEVEL);
    Logger.setAdditivity(false);
    Logger.addAppender(Shared);

    double LargestDeviation = 0.0;
    double LargestSteadyDeviation = 0.0;
    int ChangeOvers = 0;
    for (auto _ : State) {
        // Syringes of 0.5 ml that run up to 1 ml/s and ramp at 5 ml/s^2.
        KinematicAxis Axis1("B_Axis1", 0.0, 5.0, 600.0, 3000.0);
        KinematicAxis Axis2("B_Axis2", 0.0, 5.0, 600.0, 3000.0);
        Vxl::CSyringePumpWithDrive Syringe1(&Axis1, "B_Syringe1");
        Vxl::CSyringePumpWithDrive Syringe2(&Axis2, "B_Syringe2");
        for (Vxl::CSyringePumpWithDrive* Syringe : {&Syringe1, &Syringe2}) {
            Syringe->setSyringe(Vxl::CSyringe(MillilitersPerMillimeter, 5.0));
        }
        auto Pump = std::make_unique<Vxl::CFluxanaPump>("B");
        Pump->siUnits()->setFlowUnit(Vxl::ml_s);
        // Parameters is a copy; the edits below take effect only when setFluxanaParameters writes
        // it back.
        Vxl::CFluxanaParam Parameters = Pump->fluxanaParameters();
        Parameters.setPump(0, &Syringe1);
        Parameters.setPump(1, &Syringe2);
        Parameters.setRefillFlow(Vxl::SiUnits::CValueWithUnit(1.0, Vxl::ml_s));
        Parameters.m_SafetySeconds = 0.5;
        Pump->setFluxanaParameters(Parameters);

        Pump->initialize();
        // Polls every 5 ms until the pump reports initialized; flow is only requested after that.
        while (!Pump->isInitialized()) {
            QThread::msleep(5);
        }
        Pump->generateFlow(Flow_ml_s);

        // From the first time the target flow is reached on.
        bool Started = false;
        int Dispensing = 0;
        ChangeOvers = 0;
        // The 40 s limit ends the loop even if ten change-overs never come.
        const Clock::time_point Limit = Clock::now() + std::chrono::seconds(40);
        while (ChangeOvers < 10 && Clock::now() < Limit) {
            const KinematicAxis::Sample S1 = Axis1.sample();
            const KinematicAxis::Sample S2 = Axis2.sample();
            const double Sum = dispensedFlow(S1) + dispensedFlow(S2);
            const bool Steady = !S1.Ramping && !S2.Ramping;
            Started = Started || (Steady && Sum > 0.0);
            if (Started) {
                // Deviation in percent of the target, e.g. a summed flow of 0.27 ml/s gives 10 %.
                const double Deviation = std::fabs(Sum - Flow_ml_s) / Flow_ml_s * 100.0;
                LargestDeviation = std::max(LargestDeviation, Deviation);
                if (Steady) {
                    LargestSteadyDeviation = std::max(LargestSteadyDeviation, Deviation);
                }
            }
            // Alone is 1 or 2 when only that syringe dispenses and 0 when both or neither do, so
            // overlap periods leave Dispensing unchanged.
            const int Alone = dispensedFlow(S1) > 0.0 && dispensedFlow(S2) == 0.0   ? 1
                              : dispensedFlow(S2) > 0.0 && dispensedFlow(S1) == 0.0 ? 2
                                                                                    : 0;
            if (Alone != 0 && Alone != Dispensing) {
                // The first syringe to dispense alone sets Dispensing without counting; each later
                // switch of the lone dispenser counts one change-over, so 1, 2, 1 counts two.
                ChangeOvers += Dispensing != 0 ? 1 : 0;
                Dispensing = Alone;
            }
            // The axes are sampled about every 2 ms.
            QThread::msleep(2);
        }
        Pump->generateFlow(0.0);
        Pump->disconnectFromDevice();
        // The pump is destroyed here, while the syringes and axes it was given still exist.
        Pump.reset();
    }
    // Shared still owns the appender after removal, so Appender stays valid for the reads below.
    Logger.removeAppender(Shared);
    // ChangeOvers is reset each iteration, so this is the last iteration's count, while the
    // deviations are maxima over every iteration.
    State.counters["change_overs"] = ChangeOvers;
    State.counters["switches"] = Appender->switches();
    State.counters["max_switch_error_ms"] = Appender->largestError_ms();
    State.counters["max_flow_deviation_pct"] = LargestDeviation;
    State.counters["max_flow_deviation_outside_ramps_pct"] = LargestSteadyDeviation;
}
BENCHMARK(BM_TenChangeOvers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    log4cplus::Initializer Logging;
    log4cplus::Logger::getRoot().addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender()));
    // The Qt application object exists before any pump is created and lives for the whole run.
    QCoreApplication Application(argc, argv);
    benchmark::Initialize(&argc, argv);
    // An argument the benchmark library does not recognise ends the program with exit code 1.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
