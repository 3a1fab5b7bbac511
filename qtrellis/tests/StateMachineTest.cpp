/*
 * Tests the extended state machine's logging, state notifications, transition builders,
 * error-event routing and the shutdown of do-activity states. Each test builds a small machine,
 * starts it through the shared helpers and then waits on its configuration. Many tests reuse
 * PumpingMachine and drive it by calling leave() on the active leaf, which fires that state's
 * activity-finished transition. Log output is captured per logger name and compared as exact text,
 * so any change in the machine's log wording breaks these tests.
 */
#include "TestHelpers.h"

#include <qtrellis/Events.h>
#include <qtrellis/StateMachine.h>
#include <qtrellis/StateWithDoActivity.h>
#include <qtrellis/Transitions.h>

#include <gtest/gtest.h>
#include <testsupport/LogCapture.h>

#include <QTimer>

#include <thread>

using namespace QtVorlix;
using QtVorlixTest::CWarningCapture;
using QtVorlixTest::CWorker;
using QtVorlixTest::startMachine;
using QtVorlixTest::waitForActive;
using QtVorlixTest::waitUntil;

namespace {

// Machine -> Pumping -> Dispense; Dispense leaves to Idle.
struct PumpingMachine
{
    // Dispense is Pumping's initial child, so starting the machine enters Pumping and then
    // Dispense. The activity-finished transition lets Dispense->leave() move the machine to Idle.
    // An empty MachineName leaves the machine unnamed, which changes the path that is logged. The
    // states are created with Machine or Pumping as their Qt parent, so these raw pointers are
    // never deleted by hand.
    explicit PumpingMachine(const QString& MachineName = QString())
    {
        Machine.setObjectName(MachineName);
        Pumping = new CStateEx(QStringLiteral("Pumping"), &Machine);
        Dispense = new CStateEx(QStringLiteral("Dispense"), Pumping);
        Idle = new CStateEx(QStringLiteral("Idle"), &Machine);
        Pumping->setInitialState(Dispense);
        Machine.setInitialState(Pumping);
        Dispense->addActivityFinishedTransition(Idle);
    }

    // Declared before the state pointers, so Machine is fully constructed before the constructor
    // body hangs states on it.
    CStateMachine Machine;
    CStateEx* Pumping;
    CStateEx* Dispense;
    CStateEx* Idle;
};

} // namespace

// The loop runs once with an unnamed machine and once with a machine named "M". The logged path
// joins names from the machine down to the state with "->", and an unnamed machine adds no
// segment. That gives "Pumping->Dispense" in one case and "M->Pumping->Dispense" in the other, and
// the exit line of Dispense uses the same path.
TEST(StateMachineLogging, EntryAndExitLogThePathOfNamedStates)
{
    struct Case
    {
        const char* MachineName;
        const char* Path;
    };
    for (const Case& c : {Case{"", "Pumping->Dispense"}, Case{"M", "M->Pumping->Dispense"}})
    {
        // Created inside the loop so that each case checks only its own records.
        VxlTest::LogCapture Log({"StateMachineLogger"});
        PumpingMachine Pump(QString::fromLatin1(c.MachineName));
        ASSERT_TRUE(startMachine(Pump.Machine));
        ASSERT_TRUE(waitForActive(Pump.Machine, Pump.Dispense));
        EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::DEBUG_LOG_LEVEL,
                                 std::string("Enter: ") + c.Path));
        Pump.Dispense->leave();
        ASSERT_TRUE(waitForActive(Pump.Machine, Pump.Idle));
        EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::DEBUG_LOG_LEVEL,
                                 std::string("Exit: ") + c.Path));
        // Stopped before Pump is destroyed at the end of the iteration.
        Pump.Machine.stop();
    }
}

TEST(StateMachineLogging, NamedLoggerTakesTheLines)
{
    VxlTest::LogCapture Log({"StateMachineLogger", "PumpLogger"});
    PumpingMachine Pump;
    // Set before start so that even the first entry lines go to PumpLogger; the default logger is
    // then expected to stay silent.
    Pump.Machine.setLogger(QStringLiteral("PumpLogger"));
    ASSERT_TRUE(startMachine(Pump.Machine));
    ASSERT_TRUE(waitForActive(Pump.Machine, Pump.Dispense));
    EXPECT_TRUE(Log.contains("PumpLogger", log4cplus::DEBUG_LOG_LEVEL, "Enter: Pumping->Dispense"));
    EXPECT_TRUE(Log.records("StateMachineLogger").empty());
    Pump.Machine.stop();
}

TEST(StateMachineLogging, StateInfoIsAnnouncedEvenWhenDebugIsOff)
{
    // Capturing at INFO drops the DEBUG entry and exit lines, yet the stateChangedInfo signal must
    // still fire.
    VxlTest::LogCapture Log({"StateMachineLogger"}, log4cplus::INFO_LOG_LEVEL);
    PumpingMachine Pump;
    Pump.Dispense->setStateInfo(QStringLiteral("dispensing"));
    // The spy is attached before start so that the entry emission is counted.
    QSignalSpy Info(&Pump.Machine, &CStateMachine::stateChangedInfo);
    ASSERT_TRUE(startMachine(Pump.Machine));
    ASSERT_TRUE(waitForActive(Pump.Machine, Pump.Dispense));
    Pump.Dispense->leave();
    ASSERT_TRUE(waitForActive(Pump.Machine, Pump.Idle));

    // Entry and exit of Dispense; Pumping and Idle have no info text.
    ASSERT_EQ(2, Info.count());
    // Emission 0 is the entry into Dispense, and its first argument carries the info text.
    EXPECT_EQ(QStringLiteral("dispensing"), Info.at(0).at(0).toString());
    EXPECT_TRUE(Log.records().empty());
    Pump.Machine.stop();
}

// The entry and exit activities both call recordActive, which samples Dispense->isActive(). The
// expected {true, false} shows that the flag is already set when the entry activity runs and
// already cleared when the exit activity runs. Leaving Idle enters the top-level final state,
// which runs its entry activity once and ends the machine.
TEST(StateMachineStates, ActiveFlagAndNotificationsFollowEntryAndExit)
{
    PumpingMachine Pump;
    CWorker Worker;
    // Must be set before start, otherwise recordActive records false for both calls.
    Worker.Watched = Pump.Dispense;
    Pump.Dispense->setEntryActivity(&Worker, SLOT(recordActive()));
    Pump.Dispense->setExitActivity(&Worker, SLOT(recordActive()));
    auto* Final = new CFinalStateEx(QStringLiteral("Done"), &Pump.Machine);
    Final->setEntryActivity(&Worker, SLOT(a()));
    Pump.Idle->addActivityFinishedTransition(Final);
    QSignalSpy Entered(&Pump.Machine, &CStateMachine::stateEntered);
    QSignalSpy Exited(&Pump.Machine, &CStateMachine::stateExited);

    ASSERT_TRUE(startMachine(Pump.Machine));
    ASSERT_TRUE(waitForActive(Pump.Machine, Pump.Dispense));
    EXPECT_TRUE(Pump.Dispense->isActive());
    Pump.Dispense->leave();
    ASSERT_TRUE(waitForActive(Pump.Machine, Pump.Idle));
    EXPECT_FALSE(Pump.Dispense->isActive());
    EXPECT_EQ((std::vector<bool>{true, false}), Worker.ActiveSeen);

    Pump.Idle->leave();
    // Entering the top-level final state finishes the machine, so the test waits on isRunning
    // rather than on the configuration.
    ASSERT_TRUE(waitUntil([&] { return !Pump.Machine.isRunning(); }));
    EXPECT_EQ(1, Worker.ACount);
    EXPECT_TRUE(Final->isActive());

    std::vector<QObject*> EnteredStates;
    for (const QList<QVariant>& Args : Entered)
    {
        // The first signal argument is the entered state. The final state does not appear in the
        // expected list, only Pumping, Dispense and Idle.
        EnteredStates.push_back(Args.at(0).value<CStateEx*>());
    }
    EXPECT_EQ((std::vector<QObject*>{Pump.Pumping, Pump.Dispense, Pump.Idle}), EnteredStates);
    EXPECT_EQ(3, Exited.count());
}

TEST(StateMachineStates, SignalTransitionBuilderRejectsBadArguments)
{
    CStateEx State(QStringLiteral("S"));
    CStateEx Target(QStringLiteral("T"));
    QTimer Timer;
    // Installed before the builder calls so that their Qt warnings are collected.
    CWarningCapture Warnings;

    // A null signal, a null target or an unknown signal each make the builder return nullptr with
    // the matching QState::addTransition warning, and no transition is added.
    EXPECT_EQ(nullptr, State.addSignalTransition(&Timer, nullptr, &Target));
    EXPECT_TRUE(Warnings.contains(QStringLiteral("QState::addTransition: signal cannot be null")));
    EXPECT_EQ(nullptr, State.addSignalTransition(&Timer, SIGNAL(timeout()), nullptr));
    EXPECT_TRUE(Warnings.contains(QStringLiteral("QState::addTransition: cannot add transition to null state")));
    EXPECT_EQ(nullptr, State.addSignalTransition(&Timer, SIGNAL(nosuch()), &Target));
    EXPECT_TRUE(Warnings.contains(QStringLiteral("QState::addTransition: no such signal QTimer::nosuch()")));
    EXPECT_TRUE(State.transitions().isEmpty());

    // A hand-written signature carrying the "2" prefix that SIGNAL() produces, with a space inside
    // the parentheses, is accepted. A null sender is also accepted, which makes two transitions in
    // total.
    EXPECT_NE(nullptr, State.addSignalTransition(&Timer, "2timeout( )", &Target));
    EXPECT_NE(nullptr, State.addSignalTransition(nullptr, SIGNAL(timeout()), &Target));
    EXPECT_EQ(2, State.transitions().size());

    // Removing a null state only warns.
    State.removeState(nullptr);
    EXPECT_TRUE(Warnings.contains(QStringLiteral("CStateEx::removeState: cannot remove null state")));
}

TEST(StateMachineStates, LeaveFiresTheActivityFinishedTransitionOnly)
{
    CStateMachine Machine;
    auto* Waiting = new CStateEx(QStringLiteral("Waiting"), &Machine);
    auto* Working = new CStateEx(QStringLiteral("Working"), &Machine);
    auto* Target = new CStateEx(QStringLiteral("Target"), &Machine);
    CWorker Worker;
    Machine.setInitialState(Waiting);
    Waiting->addManualTransition(Working, QStringLiteral("go"));
    // The slot passed here runs when the transition is taken, which gives ACount 1 after
    // Working->leave().
    Working->addActivityFinishedTransition(Target, &Worker, SLOT(a()));

    ASSERT_TRUE(startMachine(Machine));
    // Attached after start so that only the emission from leave() is counted.
    QSignalSpy Finished(Waiting, &CStateEx::activityFinished);
    Waiting->leave();
    // A fixed wait gives a queued transition time to happen. None should happen, because Waiting
    // has only a manual transition.
    QTest::qWait(50);
    EXPECT_EQ(1, Finished.count());
    EXPECT_TRUE(Machine.isStateActive(Waiting));

    // The manual transition is Waiting's only transition, at index 0.
    qobject_cast<CManualTransition*>(Waiting->transitions().at(0))->trigger();
    ASSERT_TRUE(waitForActive(Machine, Working));
    Working->leave();
    ASSERT_TRUE(waitForActive(Machine, Target));
    EXPECT_EQ(1, Worker.ACount);
    Machine.stop();
}

TEST(StateMachineStates, FinishedTransitionFiresWhenAFinalChildIsEntered)
{
    CStateMachine Machine;
    auto* Outer = new CStateEx(QStringLiteral("Outer"), &Machine);
    auto* Inner = new CStateEx(QStringLiteral("Inner"), Outer);
    auto* InnerFinal = new CFinalStateEx(QStringLiteral("InnerFinal"), Outer);
    auto* After = new CStateEx(QStringLiteral("After"), &Machine);
    CWorker Worker;
    Outer->setInitialState(Inner);
    Machine.setInitialState(Outer);
    Inner->addActivityFinishedTransition(InnerFinal);
    // The builder returns two transitions to After, and ACount 1 after the run shows the slot runs
    // only once when InnerFinal is entered.
    const QList<CSignalTransitionEx*> Both = Outer->addFinishedTransitions(After, &Worker, SLOT(a()));
    ASSERT_EQ(2, Both.size());
    EXPECT_NE(nullptr, Both.at(0));
    EXPECT_NE(nullptr, Both.at(1));

    ASSERT_TRUE(startMachine(Machine));
    ASSERT_TRUE(waitForActive(Machine, Inner));
    Inner->leave();
    ASSERT_TRUE(waitForActive(Machine, After));
    EXPECT_EQ(1, Worker.ACount);
    Machine.stop();
}

// postErrorEvent and the connected worker signal each move the active state along its error-event
// transition: first S to T, then T to U.
TEST(StateMachineErrors, ErrorEventReachesTheActiveStatesErrorTransition)
{
    VxlTest::LogCapture Log({"StateMachineLogger"});
    CStateMachine Machine;
    auto* S = new CStateEx(QStringLiteral("S"), &Machine);
    auto* T = new CStateEx(QStringLiteral("T"), &Machine);
    auto* U = new CStateEx(QStringLiteral("U"), &Machine);
    Machine.setInitialState(S);
    S->addErrorEventTransition(T, QStringLiteral("err"));
    T->addErrorEventTransition(U, QStringLiteral("err2"));
    CWorker Worker;
    // After this call, emitting the worker's failed() acts like posting an error event.
    ASSERT_TRUE(Machine.connectErrorSignal(&Worker, SIGNAL(failed())));
    QSignalSpy Posted(&Machine, &CStateMachine::errorEventPosted);

    ASSERT_TRUE(startMachine(Machine));
    Machine.postErrorEvent();
    // Checked without waiting, so errorEventPosted is emitted within the postErrorEvent call.
    EXPECT_EQ(1, Posted.count());
    ASSERT_TRUE(waitForActive(Machine, T));
    // The transition log format is "Transition: <source> ----[<name>]----> <target>".
    EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::DEBUG_LOG_LEVEL, "Transition: S ----[err]----> T"));

    Worker.emitFailed();
    ASSERT_TRUE(waitForActive(Machine, U));
    EXPECT_TRUE(Machine.disconnectErrorSignal(&Worker, SIGNAL(failed())));
    Machine.stop();
}

// The states are placed under a plain QStateMachine, so machineEx() is null and the logger falls
// back to the default name.
TEST(StateMachineStates, ExtendedStatesExposeTheirInterface)
{
    QStateMachine Plain;
    auto* State = new CStateEx(QStringLiteral("S"), &Plain);
    auto* History = new CHistoryStateEx(QStringLiteral("H"), State);
    auto* Final = new CFinalStateEx(QStringLiteral("F"), &Plain);
    for (QAbstractState* Abstract : std::vector<QAbstractState*>{State, History, Final})
    {
        auto* Interface = qobject_cast<CStateExInterface*>(Abstract);
        ASSERT_NE(nullptr, Interface) << Abstract->objectName().toStdString();
        EXPECT_EQ(nullptr, Interface->machineEx());
        EXPECT_EQ("StateMachineLogger", Interface->stateMachineLogger().getName());
    }
    EXPECT_EQ(State, History->parentStateEx());
    // A plain QState does not implement CStateExInterface. It is parented to Plain, so it is freed
    // along with it.
    EXPECT_EQ(nullptr, qobject_cast<CStateExInterface*>(static_cast<QAbstractState*>(new QState(&Plain))));

    State->setStateUserData(QVariant(7));
    EXPECT_EQ(7, State->stateUserData().toInt());
    // Without an extended machine a state's error event goes nowhere.
    State->postErrorEvent();
}

// A and B run as parallel do-activity states. After stop(), their doActivity counts must not grow.
// The log must list the header line and then stop() and stopTimer() for each state, with A before
// B.
TEST(StateMachineStop, StopsTheMachineThenEveryDoActivityInOrder)
{
    VxlTest::LogCapture Log({"StateMachineLogger"});
    CStateMachine Machine;
    auto* Parallel = new CStateEx(QStringLiteral("Parallel"), QState::ParallelStates, &Machine);
    auto* A = new CStateWithDoActivity(QStringLiteral("A"), Parallel, 20);
    auto* B = new CStateWithDoActivity(QStringLiteral("B"), Parallel, 20);
    Machine.setInitialState(Parallel);
    QSignalSpy ActivityA(A, &CStateWithDoActivity::doActivity);
    QSignalSpy ActivityB(B, &CStateWithDoActivity::doActivity);
    ASSERT_TRUE(startMachine(Machine));
    // Waits for A's first activity so that the timers are known to be running before stop.
    ASSERT_TRUE(ActivityA.wait(QtVorlixTest::PatienceMs));

    // Cleared so that only the lines written by stop() are compared.
    Log.clear();
    Machine.stop();
    const int CountA = ActivityA.count();
    const int CountB = ActivityB.count();
    // Counts are taken right after stop and compared after a pause, to prove that no activity
    // fires late.
    QTest::qWait(80);
    EXPECT_EQ(CountA, ActivityA.count());
    EXPECT_EQ(CountB, ActivityB.count());
    EXPECT_EQ((std::vector<std::string>{"Stopping all DoActivities", "A->stop()", "A->stopTimer()", "B->stop()",
                                        "B->stopTimer()"}),
              Log.texts("StateMachineLogger"));
}

// Stopping from a std::thread must still end the activity without Qt warnings about timers being
// touched from another thread.
TEST(StateMachineStop, StopFromAnotherThreadLeavesTheTimersToTheirThread)
{
    CWarningCapture Warnings;
    CStateMachine Machine;
    auto* A = new CStateWithDoActivity(QStringLiteral("A"), &Machine, 20);
    Machine.setInitialState(A);
    QSignalSpy Activity(A, &CStateWithDoActivity::doActivity);
    ASSERT_TRUE(startMachine(Machine));
    ASSERT_TRUE(Activity.wait(QtVorlixTest::PatienceMs));

    std::thread Stopper([&] { Machine.stop(); });
    Stopper.join();
    // The first wait lets queued work settle; the count is then sampled and must be unchanged
    // after a second wait.
    QTest::qWait(80);
    const int Count = Activity.count();
    QTest::qWait(60);
    EXPECT_EQ(Count, Activity.count());
    for (const QString& Warning : Warnings.warnings())
    {
        EXPECT_FALSE(Warning.contains(QStringLiteral("another thread"))) << Warning.toStdString();
    }
}

// A do-activity state deleted while the machine runs must drop out of the stop sequence, leaving
// only B's lines.
TEST(StateMachineStop, DeletedDoActivityStateIsSkipped)
{
    VxlTest::LogCapture Log({"StateMachineLogger"});
    CStateMachine Machine;
    auto* Idle = new CStateEx(QStringLiteral("Idle"), &Machine);
    auto* A = new CStateWithDoActivity(QStringLiteral("A"), &Machine, 20);
    auto* B = new CStateWithDoActivity(QStringLiteral("B"), &Machine, 20);
    // Logged at TRACE when the state is constructed, before the machine starts.
    EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::TRACE_LOG_LEVEL, "Add DoActivity A"));
    Machine.setInitialState(Idle);
    ASSERT_TRUE(startMachine(Machine));
    delete A;
    Log.clear();
    Machine.stop();
    EXPECT_EQ((std::vector<std::string>{"Stopping all DoActivities", "B->stop()", "B->stopTimer()"}),
              Log.texts("StateMachineLogger"));
    (void)B;
}
