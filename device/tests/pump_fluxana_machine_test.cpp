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

#include <algorithm>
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

// Generous: the axes move in real time, and a loaded machine runs the
// pump's state machine late.
constexpr int Patience_ms = 30000;

// Polls Condition while the test thread's event loop runs; false on time-out.
bool waitFor(const std::function<bool()>& Condition, int Timeout_ms = Patience_ms)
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

// Millilitres per second the syringe on Axis dispenses; refilling counts 0.
double dispensedFlow(KinematicAxis& Axis)
{
    return std::max(Axis.sample().Velocity, 0.0) * 0.1 / 60.0;
}

bool dispenses(KinematicAxis& Axis)
{
    return Axis.sample().Velocity > 0.0;
}

size_t countOf(const std::vector<std::string>& Names, const std::string& Name)
{
    return static_cast<size_t>(std::count(Names.begin(), Names.end(), Name));
}

class FluxanaMachine : public ::testing::Test {
protected:
    FluxanaMachine() : FluxanaMachine(1.0, 0.5) {}
    // Refill flow in ml/s and safety margin in s.
    FluxanaMachine(double RefillFlow_ml_s, double Safety_s)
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
        Parameters.setRefillFlow(SiUnits::CValueWithUnit(RefillFlow_ml_s, ml_s));
        Parameters.m_SafetySeconds = Safety_s;
        Pump->setFluxanaParameters(Parameters);
    }

    ~FluxanaMachine() override { Pump.reset(); }

    void initialize()
    {
        Pump->initialize();
        ASSERT_TRUE(waitFor([this] { return Pump->isInitialized(); }));
    }

    double fillLevel(CSyringePumpWithDrive& Syringe) { return Syringe.syringeFillLevelWithUnit(ml).value(); }

    // Starts a flow and waits until the second syringe, which dispenses
    // first, delivers it.
    void startFlow()
    {
        initialize();
        Pump->generateFlow(Flow_ml_s);
        ASSERT_TRUE(waitFor([this] { return Pump->isPumping() && dispenses(Axis2); }));
    }

    bool idle() { return Pump->isInitialized() && !Pump->isPumping(); }
    bool bothStopped() { return Axis1.sample().Stopped && Axis2.sample().Stopped; }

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
    ASSERT_TRUE(waitFor([this] { return Pump->isPumping(); }));

    // The summed flow of the dispensing syringes whenever neither ramps;
    // a change-over is counted when the other syringe dispenses alone.
    // Watched until the second syringe has taken over again (three
    // change-overs) and more than 1 ml went out, about 3.5 s.
    int ChangeOvers = 0;
    int Checked = 0;
    double Worst = 0.0;
    bool Started = false;
    bool FirstDispenses = true;
    const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(Patience_ms);
    while ((ChangeOvers < 3 || Checked <= 100 || Pump->accumulatedVolume() <= 1.0) &&
           std::chrono::steady_clock::now() < End) {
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
    EXPECT_GE(ChangeOvers, 3);
    EXPECT_GT(Checked, 100);
    EXPECT_LE(Worst, 0.01);
    EXPECT_GT(Pump->accumulatedVolume(), 1.0);
    EXPECT_DOUBLE_EQ(Flow_ml_s, Pump->actualFlow(ACTUAL_FLOW_CACHED));

    // A flow of 0 stops; the next flow resumes with the syringe that
    // dispensed, without choosing anew.
    ASSERT_TRUE(waitFor([this] { return dispenses(Axis1) != dispenses(Axis2) && !Axis1.sample().Ramping &&
                                        !Axis2.sample().Ramping; }));
    KinematicAxis& Dispensing = dispenses(Axis1) ? Axis1 : Axis2;
    KinematicAxis& Other = &Dispensing == &Axis1 ? Axis2 : Axis1;
    Pump->generateFlow(0.0);
    ASSERT_TRUE(waitFor([this] { return idle() && bothStopped(); }));
    EXPECT_EQ(0.0, Pump->actualFlow(ACTUAL_FLOW_CACHED));
    const double Accumulated = Pump->accumulatedVolume();
    Pump->generateFlow(Flow_ml_s);
    ASSERT_TRUE(waitFor([&] { return dispenses(Dispensing); }));
    EXPECT_FALSE(dispenses(Other));
    EXPECT_GE(Pump->accumulatedVolume(), Accumulated);
}

TEST_F(FluxanaMachine, EqualFillLevelsLetTheSecondSyringeDispenseFirst)
{
    // Before the initialization a flow is dropped.
    Pump->connectToDevice();
    Pump->generateFlow(Flow_ml_s);
    spin(200);
    EXPECT_FALSE(Pump->isPumping());
    EXPECT_EQ(0u, countOf(Axis2.commandNames(), "moveToPos"));

    initialize();
    EXPECT_EQ(0.0, fillLevel(Syringe1));
    EXPECT_GT(fillLevel(Syringe2), 0.4);
    EXPECT_EQ(0u, countOf(Axis1.commandNames(), "moveToPos"));
    EXPECT_EQ(std::vector<int>{Fluxana::ValvePosAspirating}, Valve2.switches());
    const std::thread::id Worker = Axis2.lastCommandThread();
    EXPECT_NE(std::this_thread::get_id(), Worker);

    // A second initialization runs on the same worker thread.
    const size_t Stops = countOf(Axis1.commandNames(), "stopMove");
    Pump->initialize();
    ASSERT_TRUE(waitFor([&] { return countOf(Axis1.commandNames(), "stopMove") > Stops && idle(); }));
    EXPECT_EQ(Worker, Axis1.lastCommandThread());

    Pump->generateFlow(Flow_ml_s);
    ASSERT_TRUE(waitFor([this] { return dispenses(Axis2); }));
    EXPECT_FALSE(dispenses(Axis1));
    EXPECT_EQ(Fluxana::ValvePosDispensing, Valve2.switches().back());
}

TEST_F(FluxanaMachine, ASyringeFullEnoughLeavesTheInitializationWithoutMoving)
{
    Axis1.setPosition(0.0);
    Axis2.setPosition(0.0);
    initialize();
    EXPECT_EQ(0u, countOf(Axis1.commandNames(), "moveToPos"));
    EXPECT_EQ(0u, countOf(Axis2.commandNames(), "moveToPos"));
    EXPECT_TRUE(Valve2.switches().empty());
    // Stopped by the end of the initialization and by the entry of Idle.
    EXPECT_EQ(2u, countOf(Axis2.commandNames(), "stopMove"));
}

TEST_F(FluxanaMachine, AFlowChangeWhilePumpingKeepsThePumpsRunning)
{
    startFlow();
    spin(600);
    const double DosedBefore = Pump->dosedVolume();
    EXPECT_GT(DosedBefore, 0.1);

    Pump->generateFlow(0.2);
    // Watched until the syringe runs steadily at the new flow; it never stops.
    bool Stopped = false;
    EXPECT_TRUE(waitFor([&] {
        Stopped = Stopped || !dispenses(Axis2);
        return !Axis2.sample().Ramping && std::fabs(dispensedFlow(Axis2) - 0.2) <= 0.002;
    }));
    EXPECT_FALSE(Stopped);
    EXPECT_DOUBLE_EQ(0.2, Pump->targetFlow());
    EXPECT_LT(Pump->dosedVolume(), DosedBefore);
    EXPECT_GT(Pump->accumulatedVolume(), DosedBefore);

    // A stop right behind a change is not lost.
    Pump->generateFlow(0.25);
    Pump->stopPumping();
    ASSERT_TRUE(waitFor([this] { return idle() && bothStopped(); }));
    spin(300);
    EXPECT_TRUE(idle());
}

TEST_F(FluxanaMachine, AStopDuringTheInitializationReturnsToNotInitialized)
{
    Pump->initialize();
    ASSERT_TRUE(waitFor([this] { return Pump->isInitializing() && !Axis2.sample().Stopped; }));
    Pump->stopPumping();
    ASSERT_TRUE(waitFor([this] { return !Pump->isInitializing() && bothStopped(); }));
    EXPECT_FALSE(Pump->isInitialized());
    EXPECT_LT(fillLevel(Syringe2), 0.4);
}

TEST_F(FluxanaMachine, AFaultAtRestFailsTheInitialization)
{
    std::vector<QString> Infos;
    QObject::connect(Pump.get(), &CFluxanaPump::stateChangedInfo, [&Infos](const QString& Info) {
        Infos.push_back(Info);
    });
    Axis1.Fault = true;
    Pump->initialize();
    const auto NotInitializedAfterInitializing = [&Infos] {
        const auto Initializing = std::find(Infos.begin(), Infos.end(), QStringLiteral("Initializing"));
        return Initializing != Infos.end() &&
               std::find(Initializing, Infos.end(), QStringLiteral("Not Initialized")) != Infos.end();
    };
    ASSERT_TRUE(waitFor([&] { return !Pump->isInitializing() && NotInitializedAfterInitializing(); }));
    EXPECT_FALSE(Pump->isInitialized());
    EXPECT_TRUE(Pump->isInFaultState());
    EXPECT_TRUE(bothStopped());
}

TEST_F(FluxanaMachine, ParametersAreRefusedWhilePumpingAndForceANewInitializationInIdle)
{
    startFlow();
    const CFluxanaParam Parameters = Pump->fluxanaParameters();
    try {
        Pump->setFluxanaParameters(Parameters);
        ADD_FAILURE() << "parameters changed while pumping";
    } catch (const CDeviceAccessException& Error) {
        EXPECT_EQ(1, Error.getErrorCode());
        EXPECT_STREQ("Setting continuous flow parameters of device M_StateMachine is  not permitted if pumping is "
                     "active. Stop pump before you set parameters.",
                     Error.what());
    }
    EXPECT_TRUE(Pump->isPumping());

    Pump->stopPumping();
    ASSERT_TRUE(waitFor([this] { return idle(); }));
    Pump->setFluxanaParameters(Parameters);
    ASSERT_TRUE(waitFor([this] { return !Pump->isInitialized(); }));
    EXPECT_FALSE(Pump->isInitializing());
}

TEST_F(FluxanaMachine, AVolumeDoseEndsInIdleWithTheDosedVolume)
{
    initialize();
    // More than the first syringe holds: the second stroke ends the dose.
    Pump->pumpVolume(0.6, Flow_ml_s);
    ASSERT_TRUE(waitFor([this] { return Pump->isPumping(); }));
    ASSERT_TRUE(waitFor([this] { return idle() && bothStopped(); }));
    EXPECT_NEAR(0.6, Pump->dosedVolume(), 0.03);
    EXPECT_NEAR(0.6, Pump->accumulatedVolume(), 0.03);
    EXPECT_EQ(0.0, Pump->actualFlow(ACTUAL_FLOW_CACHED));
}

TEST_F(FluxanaMachine, AStoppedDoseLeavesNoVolumeTimerBehind)
{
    initialize();
    // Fits into the first syringe, so its timer would end the stroke after 0.83 s.
    Pump->pumpVolume(0.25, Flow_ml_s);
    ASSERT_TRUE(waitFor([this] { return dispenses(Axis2); }));
    spin(300);
    Pump->stopPumping();
    ASSERT_TRUE(waitFor([this] { return idle(); }));
    Pump->generateFlow(Flow_ml_s);
    ASSERT_TRUE(waitFor([this] { return Pump->isPumping(); }));
    spin(900);
    double Best = 0.0;
    waitFor([&] {
        Best = std::max(Best, dispensedFlow(Axis1) + dispensedFlow(Axis2));
        return false;
    },
            300);
    EXPECT_NEAR(Flow_ml_s, Best, 0.01);
    EXPECT_TRUE(Pump->isPumping());
}

TEST_F(FluxanaMachine, AValveFailingOnRefillIsLoggedAndPumpingGoesOn)
{
    VxlTest::LogCapture Log({"FluxanaPumpLogger"});
    Valve1.FailOnPosition = Fluxana::ValvePosAspirating;
    startFlow();
    ASSERT_TRUE(waitFor([&] { return Log.containsFragment("FluxanaPumpLogger", "valve 0 jammed"); }));
    EXPECT_TRUE(Pump->isPumping());
    EXPECT_TRUE(dispenses(Axis2));
}

TEST_F(FluxanaMachine, DestroyingARunningPumpLeavesTheSyringePumpsAlone)
{
    startFlow();
    spin(200);
    const size_t Stops = countOf(Axis2.commandNames(), "stopMove");
    Pump.reset();
    EXPECT_FALSE(Axis2.sample().Stopped);
    EXPECT_EQ(Stops, countOf(Axis2.commandNames(), "stopMove"));
    EXPECT_FALSE(IPumpInterface::NameServer.isNameRegistered("M"));
}

namespace {

// A refill so slow that the first switch comes while it still runs; the
// margin is cut so that the pair still accepts the flow.
class FluxanaSlowRefill : public FluxanaMachine {
protected:
    FluxanaSlowRefill() : FluxanaMachine(0.2, -1.5) {}
};

} // namespace

TEST_F(FluxanaSlowRefill, ASwitchDuringTheRefillIsHonouredWhenTheRefillEnds)
{
    initialize();
    Pump->generateFlow(Flow_ml_s);
    ASSERT_TRUE(waitFor([this] { return dispenses(Axis2); }));
    ASSERT_TRUE(waitFor([this] { return Axis1.sample().Velocity < 0.0; }));
    // The second syringe runs out before the first is full again.
    ASSERT_TRUE(waitFor([this] { return !dispenses(Axis2) && Axis1.sample().Velocity < 0.0; }));
    ASSERT_TRUE(waitFor([this] { return dispenses(Axis1); }));
    EXPECT_TRUE(Pump->isPumping());
    EXPECT_NEAR(1.0 * 0.1 * StrokeEnd_mm, fillLevel(Syringe1), 0.05);
}
