// The continuous-flow pump in real time: two syringe pumps on drive axes
// that move as real ones would, run by the pump's own state machine.
#include "pump_fluxana_kinematics.h"

#include <device/pump/FluxanaControlQt.h>
#include <device/pump/FluxanaPump.h>
#include <device/pump/FluxanaValve.h>
#include <device/pump/PumpSiUnits.h>
#include <device/pump/Syringe.h>
#include <device/pump/SyringePumpWithDrive.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Vxl;
using FluxanaTest::KinematicAxis;
using FluxanaTest::SwitchLog;

namespace {

// Axis figures: 0..5 mm at up to 600 mm/min and 3000 mm/min/s; with 0.1 ml
// per mm a syringe holds 0.5 ml, runs up to 1 ml/s and ramps at 5 ml/s^2.
// The pair then switches within 0.2 s and sustains about 0.36 ml/s.
constexpr double StrokeEnd_mm = 5.0;
constexpr double MaxVelocity = 600.0;
constexpr double MaxAcceleration = 3000.0;
constexpr double Flow_ml_s = 0.3;

// Polls Condition while the test thread's event loop runs; false on time-out.
bool waitFor(const std::function<bool()>& Condition, int Timeout_ms)
{
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout_ms);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > End) {
            return false;
        }
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

// Runs the event loop for a while.
[[maybe_unused]] void spin(int Duration_ms)
{
    waitFor([] { return false; }, Duration_ms);
}

class FluxanaMachine : public ::testing::Test {
protected:
    FluxanaMachine()
        : Axis1("M_Axis1", 0.0, StrokeEnd_mm, MaxVelocity, MaxAcceleration),
          Axis2("M_Axis2", 0.0, StrokeEnd_mm, MaxVelocity, MaxAcceleration), Syringe1(&Axis1, "M_Syringe1"),
          Syringe2(&Axis2, "M_Syringe2"), Valve1("M_Valve1"), Valve2("M_Valve2"),
          Pump(std::make_unique<CFluxanaPump>("M"))
    {
        for (CSyringePumpWithDrive* Syringe : {&Syringe1, &Syringe2}) {
            Syringe->setSyringe(CSyringe(0.1, StrokeEnd_mm));
        }
        Pump->siUnits()->setFlowUnit(ml_s);
        CFluxanaParam Parameters = Pump->fluxanaParameters();
        Parameters.setPump(0, &Syringe1);
        Parameters.setPump(1, &Syringe2);
        stValveConfig Config;
        Config.setValve(&Valve1, 0, 1, 2);
        Parameters.setValveConfig(0, 0, Config);
        Config.setValve(&Valve2, 0, 1, 2);
        Parameters.setValveConfig(1, 0, Config);
        Parameters.setRefillFlow(SiUnits::CValueWithUnit(1.0, ml_s));
        Parameters.m_SafetySeconds = 0.5;
        Pump->setFluxanaParameters(Parameters);
    }

    ~FluxanaMachine() override { Pump.reset(); }

    void initialize()
    {
        Pump->initialize();
        ASSERT_TRUE(waitFor([this] { return Pump->isInitialized(); }, 5000));
    }

    double fillLevel(CSyringePumpWithDrive& Syringe) { return Syringe.syringeFillLevelWithUnit(ml).value(); }

    KinematicAxis Axis1;
    KinematicAxis Axis2;
    CSyringePumpWithDrive Syringe1;
    CSyringePumpWithDrive Syringe2;
    SwitchLog Valve1;
    SwitchLog Valve2;
    std::unique_ptr<CFluxanaPump> Pump;
};

} // namespace

TEST_F(FluxanaMachine, GeneratedFlowStaysConstantAcrossChangeOvers)
{
    initialize();
    Pump->generateFlow(Flow_ml_s);
    ASSERT_TRUE(waitFor([this] { return Pump->isPumping(); }, 1000));

    // The summed flow of the dispensing syringes whenever neither ramps;
    // a change-over is counted when the other syringe dispenses alone.
    int ChangeOvers = 0;
    int Checked = 0;
    double Worst = 0.0;
    bool Started = false;
    bool FirstDispenses = true;
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
    while (std::chrono::steady_clock::now() < End) {
        const KinematicAxis::Sample S1 = Axis1.sample();
        const KinematicAxis::Sample S2 = Axis2.sample();
        const double F1 = std::max(S1.Velocity, 0.0) * 0.1 / 60.0;
        const double F2 = std::max(S2.Velocity, 0.0) * 0.1 / 60.0;
        const bool Steady = !S1.Ramping && !S2.Ramping;
        Started = Started || (Steady && F1 + F2 > 0.0);
        if (Started && Steady) {
            ++Checked;
            Worst = std::max(Worst, std::fabs(F1 + F2 - Flow_ml_s) / Flow_ml_s);
        }
        if (F1 > 0.0 && F2 == 0.0 && !FirstDispenses) {
            FirstDispenses = true;
            ++ChangeOvers;
        } else if (F2 > 0.0 && F1 == 0.0 && FirstDispenses) {
            FirstDispenses = false;
            ++ChangeOvers;
        }
        QThread::msleep(3);
    }
    EXPECT_GE(ChangeOvers, 2);
    EXPECT_GT(Checked, 100);
    EXPECT_LE(Worst, 0.01);
    EXPECT_GT(Pump->accumulatedVolume(), 1.0);
    Pump->stopPumping();
    ASSERT_TRUE(waitFor([this] { return !Pump->isPumping(); }, 1000));
}
