/*
 * Tests for the periodic, function, sequence, conditional and timer states, each built on a small
 * CStateMachine and driven by manual transitions or by signals from test worker objects. Each test
 * starts the machine, waits for its configuration to change, checks what was called or emitted,
 * and stops the machine at its end.
 */
#include "TestHelpers.h"

#include <qtfundra/PausableQTimer.h>
#include <qtrellis/ConditionalState.h>
#include <qtrellis/Events.h>
#include <qtrellis/FunctionState.h>
#include <qtrellis/StateMachine.h>
#include <qtrellis/StateWithDoActivity.h>
#include <qtrellis/TimerState.h>
#include <qtrellis/Transitions.h>

#include <gtest/gtest.h>
#include <testsupport/LogCapture.h>

#include <QTimer>

using namespace QtVorlix;
using QtVorlixTest::CWarningCapture;
using QtVorlixTest::CWorker;
using QtVorlixTest::PatienceMs;
using QtVorlixTest::startMachine;
using QtVorlixTest::waitForActive;
using QtVorlixTest::waitUntil;

TEST(DoActivityState, EmitsOncePerPeriodWhileActive)
{
    CStateMachine Machine;
    auto* Idle = new CStateEx(QStringLiteral("Idle"), &Machine);
    auto* Polling = new CStateWithDoActivity(QStringLiteral("Polling"), &Machine, 100);
    // The period given to the constructor becomes the timer interval.
    EXPECT_EQ(100, Polling->intervalMsecs());
    auto* Go = Idle->addManualTransition(Polling);
    // leave() emits activityFinished, which this transition takes back to Idle.
    Polling->addActivityFinishedTransition(Idle);
    Machine.setInitialState(Idle);
    CWorker Worker;
    Polling->setDoActivity(&Worker, SLOT(recordTime()));
    // Started with the activity's timer: one and a half periods later the
    // first period has been emitted and the second not yet. Due timers run in
    // the order they are due, however late the event loop runs them.
    QTimer HalfWay;
    HalfWay.setTimerType(Qt::PreciseTimer);
    HalfWay.setSingleShot(true);
    HalfWay.setInterval(150);
    size_t EmittedAtHalfWay = 0;
    // Qt emits entered() after onEntry(), which has just started the activity timer.
    QObject::connect(Polling, &QState::entered, &HalfWay, [&HalfWay] { HalfWay.start(); });
    QObject::connect(&HalfWay, &QTimer::timeout, [&] { EmittedAtHalfWay = Worker.Times.size(); });
    ASSERT_TRUE(startMachine(Machine));

    // The clock starts just before the trigger, so each recorded time is at least the delay from
    // entry to that tick.
    Worker.Clock.start();
    Go->trigger();
    // Waits for two ticks and for the halfway timer to have fired, so EmittedAtHalfWay has been
    // written.
    ASSERT_TRUE(waitUntil([&] { return Worker.Times.size() >= 2 && !HalfWay.isActive(); }));
    Polling->leave();
    ASSERT_TRUE(waitForActive(Machine, Idle));
    const size_t Emitted = Worker.Times.size();
    // 150 ms is a period and a half, enough for at least one more tick had the timer kept running.
    QTest::qWait(150);
    EXPECT_EQ(Emitted, Worker.Times.size()) << "emitted after leaving";
    // At 150 ms only the tick due at 100 ms has run; the one due at 200 ms has not.
    EXPECT_EQ(1u, EmittedAtHalfWay);
    // Never sooner than period by period after the entry.
    for (size_t k = 0; k < Emitted; ++k)
    {
        // Ten percent below each due time: tick k=0 no sooner than 90 ms, k=1 no sooner than 180
        // ms.
        EXPECT_GE(Worker.Times[k], 90 * static_cast<qint64>(k + 1)) << k;
    }
    Machine.stop();
}

TEST(DoActivityState, EnableSwitchesTheTimerOnlyWhileActive)
{
    CStateMachine Machine;
    auto* Idle = new CStateEx(QStringLiteral("Idle"), &Machine);
    auto* Polling = new CStateWithDoActivity(QStringLiteral("Polling"), &Machine, 20);
    auto* Go = Idle->addManualTransition(Polling);
    Polling->addActivityFinishedTransition(Idle);
    Machine.setInitialState(Idle);
    QSignalSpy Activity(Polling, &CStateWithDoActivity::doActivity);
    ASSERT_TRUE(startMachine(Machine));

    // Idle is active, so both calls only change the flag and the timer stays off.
    Polling->enableDoActivity(false);
    Polling->enableDoActivity(true);
    // 60 ms is three periods of 20 ms, and no tick is expected.
    QTest::qWait(60);
    EXPECT_EQ(0, Activity.count());

    Go->trigger();
    // The flag is enabled from the earlier call, so entry starts the timer.
    ASSERT_TRUE(Activity.wait(PatienceMs));
    // Polling is active now, so this stops the timer at once: no tick in the following 80 ms, four
    // periods.
    Polling->enableDoActivity(false);
    const int Count = Activity.count();
    QTest::qWait(80);
    EXPECT_EQ(Count, Activity.count());
    Machine.stop();
}

TEST(DoActivityState, RegistersOnlyWithAnExtendedMachine)
{
    VxlTest::LogCapture Log({"StateMachineLogger"});
    CWarningCapture Warnings;
    QStateMachine Plain;
    // Its parent is a plain machine: no registration, only the warning, while init's trace still
    // goes to the process-wide logger.
    new CStateWithDoActivity(QStringLiteral("P"), &Plain, 100);
    EXPECT_TRUE(Warnings.contains(
        QStringLiteral("Added QStateWithDoActivity to QStateMachine - use QStateMachineWithDoActivities instead.")));
    EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::TRACE_LOG_LEVEL, "Create P"));

    Warnings.clear();
    CStateMachine Machine;
    auto* Outer = new CStateEx(QStringLiteral("Outer"), &Machine);
    // Nested under a state of an extended machine, it registers through the parent's machine
    // without a warning.
    new CStateWithDoActivity(QStringLiteral("Nested"), Outer, 100);
    // No parent at all: init returns before looking for a machine, so nothing is registered and
    // nothing is warned.
    CStateWithDoActivity Orphan(QStringLiteral("Orphan"), nullptr, 100);
    EXPECT_TRUE(Warnings.warnings().isEmpty());
    EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::TRACE_LOG_LEVEL, "Add DoActivity Nested"));
    EXPECT_FALSE(Log.contains("StateMachineLogger", log4cplus::TRACE_LOG_LEVEL, "Add DoActivity Orphan"));

    // A state added later through the machine registers as well.
    auto* Added = new CStateWithDoActivity(QStringLiteral("Added"), nullptr, 100);
    // addState finds a do-activity state and registers it.
    Machine.addState(Added);
    EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::TRACE_LOG_LEVEL, "Add DoActivity Added"));
}

TEST(FunctionState, InvokesTheActionWithTheEnteringSignalsArguments)
{
    CStateMachine Machine;
    auto* Idle = new CStateEx(QStringLiteral("Idle"), &Machine);
    CWorker Worker;
    Worker.setObjectName(QStringLiteral("worker"));
    auto* Function = new CFunctionState(&Worker, "act", SIGNAL(done()), &Machine);
    // The test expects the state to be named from the object's name and the function name.
    EXPECT_EQ(QStringLiteral("worker->act"), Function->objectName());
    // The three arguments of this signal are expected to reach the action when the function state
    // is entered.
    Idle->addSignalTransition(&Worker, SIGNAL(three(int, int, int)), Function);
    Function->addFinishedTransitionV2(Idle);
    Machine.setInitialState(Idle);
    ASSERT_TRUE(startMachine(Machine));

    Worker.emitThree(4, 5, 6);
    ASSERT_TRUE(waitForActive(Machine, Function));
    ASSERT_EQ(1u, Worker.Calls.size());
    // The action received the signal's arguments in their order.
    EXPECT_EQ((std::vector<int>{4, 5, 6}), Worker.Calls[0]);
    Worker.emitDone();
    ASSERT_TRUE(waitForActive(Machine, Idle));

    // The finished signal means nothing while the state is inactive.
    QSignalSpy Finished(Function, SIGNAL(finished()));
    Worker.emitDone();
    QTest::qWait(20);
    EXPECT_EQ(0, Finished.count());
    Machine.stop();
}

TEST(FunctionState, FixedArgumentsReplaceTheSignalsOnes)
{
    CStateMachine Machine;
    auto* Idle = new CStateEx(QStringLiteral("Idle"), &Machine);
    CWorker Worker;
    auto* Function = new CFunctionState(&Worker, "act2", &Worker, SIGNAL(done()), &Machine, QStringLiteral("F"));
    // Two fixed arguments; the signal's three are expected to be ignored on each entry.
    Function->setArguments(1, 2);
    Idle->addSignalTransition(&Worker, SIGNAL(three(int, int, int)), Function);
    Function->addFinishedTransitionV2(Idle);
    Machine.setInitialState(Idle);
    ASSERT_TRUE(startMachine(Machine));

    for (int Round = 0; Round < 2; ++Round)
    {
        Worker.emitThree(7, 8, 9);
        ASSERT_TRUE(waitForActive(Machine, Function));
        Worker.emitDone();
        ASSERT_TRUE(waitForActive(Machine, Idle));
    }
    // Both rounds call with 1, 2 and not 7, 8, 9, so the fixed arguments hold across entries.
    EXPECT_EQ((std::vector<std::vector<int>>{{1, 2}, {1, 2}}), Worker.Calls);
    Machine.stop();
}

TEST(FunctionState, ThrowingActionPostsTheErrorEvent)
{
    CStateMachine Machine;
    CWorker Worker;
    auto* Function = new CFunctionState(&Worker, "actThrow", SIGNAL(done()), &Machine, QStringLiteral("F"));
    auto* Fault = new CStateEx(QStringLiteral("Fault"), &Machine);
    // The throwing action should lead to Event::Error, which this transition takes to Fault.
    Function->addErrorEventTransition(Fault);
    Machine.setInitialState(Function);
    ASSERT_TRUE(startMachine(Machine));
    // The initial state throws during its entry, so Fault is reached without any trigger.
    EXPECT_TRUE(waitForActive(Machine, Fault));
    Machine.stop();

    // Without an extended machine the failure is only logged.
    VxlTest::LogCapture Log({"StateMachineLogger"});
    CFunctionState Alone(&Worker, "actThrow", SIGNAL(done()), nullptr, QStringLiteral("Alone"));
    // execute() is called directly here, with no machine around.
    Alone.execute();
    EXPECT_TRUE(Log.containsFragment("StateMachineLogger", "pump jammed"));
}

TEST(FunctionSequence, RunsFunctionsInOrderAndFinishesAfterTheLast)
{
    CStateMachine Machine;
    auto* Sequence = new CFunctionSequenceState(QStringLiteral("Seq"), &Machine);
    auto* After = new CStateEx(QStringLiteral("After"), &Machine);
    Sequence->addFinishedTransitionV2(After);
    CWorker First;
    CWorker Second;
    // Each addFunction returns the child state for that function; they run in the order added.
    auto* F1 = Sequence->addFunction("noArg", &First, SIGNAL(done()));
    auto* F2 = Sequence->addFunction("noArg", &Second, SIGNAL(done()));
    Machine.setInitialState(Sequence);
    ASSERT_TRUE(startMachine(Machine));

    ASSERT_TRUE(waitForActive(Machine, F1));
    // Only the first function has run on entering the sequence.
    EXPECT_EQ(1, First.NoArgCount);
    EXPECT_EQ(0, Second.NoArgCount);
    // The first function's done() is expected to move the sequence on to the second.
    First.emitDone();
    ASSERT_TRUE(waitForActive(Machine, F2));
    EXPECT_EQ(1, Second.NoArgCount);
    Second.emitDone();
    ASSERT_TRUE(waitForActive(Machine, After));
    Machine.stop();
}

TEST(FunctionSequence, LeaveOfAnEarlierFunctionStartsTheNextOne)
{
    CStateMachine Machine;
    auto* Sequence = new CFunctionSequenceState(QStringLiteral("Seq"), &Machine);
    CWorker First;
    CWorker Second;
    auto* F1 = Sequence->addFunction("noArg", &First, SIGNAL(done()));
    auto* F2 = Sequence->addFunction("noArg", &Second, SIGNAL(done()));
    Machine.setInitialState(Sequence);
    QSignalSpy Finished(Sequence, SIGNAL(finished()));
    ASSERT_TRUE(startMachine(Machine));

    ASSERT_TRUE(waitForActive(Machine, F1));
    // leave() on a function state also moves the sequence on, like its done() signal.
    F1->leave();
    ASSERT_TRUE(waitForActive(Machine, F2));
    // The sequence has not finished while its last function is still active.
    EXPECT_EQ(0, Finished.count());
    F2->leave();
    // finished() may already have been emitted before wait() begins, so the count is checked
    // first.
    EXPECT_TRUE(Finished.count() > 0 || Finished.wait(PatienceMs));
    // After the last function the sequence rests in its final child, whose entry made Qt emit
    // finished().
    EXPECT_TRUE(Machine.configuration().contains(Sequence->findChild<CFinalStateEx*>()));
    Machine.stop();
}

TEST(FunctionSequence, OneFunctionOrNoneFinishesTheSequence)
{
    // Once with one function and once with none; the test expects an empty sequence to finish as
    // well.
    for (bool WithFunction : {true, false})
    {
        CStateMachine Machine;
        auto* Sequence = new CFunctionSequenceState(QStringLiteral("Seq"), &Machine);
        CWorker Worker;
        if (WithFunction)
        {
            Sequence->addFunction("noArg", &Worker, SIGNAL(done()));
        }
        Machine.setInitialState(Sequence);
        QSignalSpy Finished(Sequence, SIGNAL(finished()));
        ASSERT_TRUE(startMachine(Machine));
        if (WithFunction)
        {
            // Waits for the action to have run on entry before emitting done(), so the function
            // state is active when the signal arrives.
            ASSERT_TRUE(waitUntil([&] { return Worker.NoArgCount == 1; }));
            Worker.emitDone();
        }
        EXPECT_TRUE(Finished.count() > 0 || Finished.wait(PatienceMs)) << WithFunction;
        auto* Final = Sequence->findChild<CFinalStateEx*>();
        ASSERT_NE(nullptr, Final);
        // The final child carries a fixed name.
        EXPECT_EQ(QStringLiteral("FunctionSequenceFinal"), Final->objectName());
        EXPECT_TRUE(Final->isActive());
        Machine.stop();
    }
}

namespace {
// Evaluates a fixed condition in the conditional state's entry activity.
class CEvaluator : public QObject
{
    Q_OBJECT
public:
    CConditionalState* State = nullptr;
    bool Condition = false;

public slots:
    // Called as the state's entry activity, so the event is posted while Decide is active.
    void evaluate() { State->evaluateAndPostEvent(Condition); }
};
} // namespace

TEST(ConditionalState, LeavesToTheTargetOfTheCondition)
{
    for (bool Condition : {true, false})
    {
        CStateMachine Machine;
        auto* Decide = new CConditionalState(QStringLiteral("Decide"), &Machine);
        auto* Wrong = new CStateEx(QStringLiteral("Wrong"), &Machine);
        auto* Yes = new CStateEx(QStringLiteral("Yes"), &Machine);
        auto* No = new CStateEx(QStringLiteral("No"), &Machine);
        // Set first and then replaced: the later true target wins, as the count of two transitions
        // and the inactive Wrong show.
        Decide->setConditionTrueTarget(Wrong);
        CWorker Worker;
        // The worker's a() is the activity of the yes transition only.
        Decide->setConditionTrueTarget(Yes, QStringLiteral("yes"), &Worker, SLOT(a()));
        Decide->setConditionFalseTarget(No, QStringLiteral("no"));
        EXPECT_EQ(2, Decide->transitions().size());
        CEvaluator Evaluator;
        Evaluator.State = Decide;
        Evaluator.Condition = Condition;
        Decide->setEntryActivity(&Evaluator, SLOT(evaluate()));
        Machine.setInitialState(Decide);
        ASSERT_TRUE(startMachine(Machine));
        EXPECT_TRUE(waitForActive(Machine, Condition ? Yes : No)) << Condition;
        EXPECT_FALSE(Machine.isStateActive(Wrong));
        // a() runs once when the condition is true and never when it is false.
        EXPECT_EQ(Condition ? 1 : 0, Worker.ACount);
        Machine.stop();
    }
}

namespace {
// A fixture: Waiting goes to Timed by Enter, back by Interrupt, and on to Done when the 500 ms
// timer expires.
struct TimerMachine
{
    explicit TimerMachine(CTimerState::eStateExitTimerAction Action)
    {
        Waiting = new CStateEx(QStringLiteral("Waiting"), &Machine);
        Timed = new CTimerState(QStringLiteral("Timed"), &Machine);
        Done = new CStateEx(QStringLiteral("Done"), &Machine);
        Timed->setInterval(500);
        Timed->setExitTimerAction(Action);
        Enter = Waiting->addManualTransition(Timed);
        Interrupt = Timed->addManualTransition(Waiting);
        Timed->addActivityFinishedTransition(Done);
        Machine.setInitialState(Waiting);
        // Read on the entry itself, before any time can pass.
        QObject::connect(Timed, &QState::entered, Timed,
                         [this] { RemainingAtEntry = Timed->timer()->remainingTime(); });
    }

    // Enters the timer state and leaves it once a fifth of the interval has
    // run: the time then left, and what the timer keeps while left.
    bool interrupt(int& LeftBefore, int& Stored)
    {
        Enter->trigger();
        // 100 ms is a fifth of 500, so about 400 ms should remain at the interrupt.
        if (!waitForActive(Machine, Timed) || !waitUntil([this] { return Timed->timer()->elapsed() >= 100; }))
        {
            return false;
        }
        LeftBefore = Timed->timer()->remainingTime();
        Interrupt->trigger();
        if (!waitForActive(Machine, Waiting))
        {
            return false;
        }
        // Read after the exit: the paused remainder with TimerPause; the tests expect -1 once the
        // timer has been stopped.
        Stored = Timed->timer()->remainingTime();
        return true;
    }

    // Enters the timer state again; the time from the re-entry to the
    // timer's expiry, -1 if it never expired.
    qint64 reenterUntilExpired()
    {
        QElapsedTimer Clock;
        Clock.start();
        Enter->trigger();
        // -1 when Done is not reached within the helper's wait.
        return waitForActive(Machine, Done) ? Clock.elapsed() : -1;
    }

    CStateMachine Machine;
    CStateEx* Waiting;
    CTimerState* Timed;
    CStateEx* Done;
    CManualTransition* Enter;
    CManualTransition* Interrupt;
    // Stays -1 until the first entry into Timed.
    int RemainingAtEntry = -1;
};
} // namespace

TEST(TimerState, PausedTimerContinuesWithTheTimeLeft)
{
    TimerMachine Timer(CTimerState::TimerPause);
    EXPECT_EQ(500, Timer.Timed->interval());
    ASSERT_TRUE(startMachine(Timer.Machine));
    int LeftBefore = -1, Stored = -1;
    ASSERT_TRUE(Timer.interrupt(LeftBefore, Stored));
    EXPECT_TRUE(Timer.Timed->timer()->isPaused());
    EXPECT_GT(Stored, 0);
    // Pausing keeps at most what was left before the exit: with 400 ms left, up to 400 ms are
    // stored.
    EXPECT_LE(Stored, LeftBefore);
    const qint64 Taken = Timer.reenterUntilExpired();
    // Resumed with what was left, not with a new interval.
    EXPECT_LE(Timer.RemainingAtEntry, Stored);
    // 5 ms slack: with 400 ms stored, expiry comes no sooner than 395 ms after re-entry.
    EXPECT_GE(Taken, Stored - 5);
    Timer.Machine.stop();
}

TEST(TimerState, StoppedTimerRunsTheFullIntervalAgain)
{
    TimerMachine Timer(CTimerState::TimerStop);
    ASSERT_TRUE(startMachine(Timer.Machine));
    int LeftBefore = -1, Stored = -1;
    ASSERT_TRUE(Timer.interrupt(LeftBefore, Stored));
    // Stopping keeps nothing, so the stopped timer reports -1.
    EXPECT_EQ(-1, Stored);
    const qint64 Taken = Timer.reenterUntilExpired();
    // More than was left when it was interrupted: a new interval.
    EXPECT_GT(Timer.RemainingAtEntry, LeftBefore);
    // 450 leaves 50 ms slack below the full 500 ms interval.
    EXPECT_GE(Taken, 450);
    Timer.Machine.stop();
}

TEST(TimerState, ResetDiscardsThePausedRemainder)
{
    TimerMachine Timer(CTimerState::TimerPause);
    ASSERT_TRUE(startMachine(Timer.Machine));
    int LeftBefore = -1, Stored = -1;
    ASSERT_TRUE(Timer.interrupt(LeftBefore, Stored));
    EXPECT_TRUE(Timer.Timed->timer()->isPaused());
    // Stops the paused timer, so the entry's attempt to resume finds nothing and starts a full
    // interval.
    Timer.Timed->resetTimer();
    Timer.Enter->trigger();
    ASSERT_TRUE(waitForActive(Timer.Machine, Timer.Timed));
    // The fresh interval, about 500, exceeds the stored remainder, about 400.
    EXPECT_GT(Timer.RemainingAtEntry, Stored);
    Timer.Machine.stop();
}

#include "ActivityStatesTest.moc"
