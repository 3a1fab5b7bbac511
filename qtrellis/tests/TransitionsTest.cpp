/*
 * Tests the transition types. A conditional transition picks one of two targets by the event
 * posted. A manual transition fires only from an active source, even when triggered on another
 * thread. Signal and event transitions are checked together with their log lines, and the global
 * event type numbers are checked for range and uniqueness.
 */
#include "TestHelpers.h"

#include <qtrellis/Events.h>
#include <qtrellis/StateMachine.h>
#include <qtrellis/Transitions.h>

#include <gtest/gtest.h>
#include <testsupport/LogCapture.h>

#include <set>
#include <thread>

using namespace QtVorlix;
using QtVorlixTest::CWorker;
using QtVorlixTest::startMachine;
using QtVorlixTest::waitForActive;

TEST(ConditionalTransition, EventChoosesTheTarget)
{
    CStateMachine Machine;
    auto* Deciding = new CStateEx(QStringLiteral("Deciding"), &Machine);
    auto* Yes = new CStateEx(QStringLiteral("Yes"), &Machine);
    auto* No = new CStateEx(QStringLiteral("No"), &Machine);
    // An event made by yesEvent() leads to Yes, and one made by noEvent() leads to No.
    Deciding->addConditionalTransition(Yes, No, QStringLiteral("decide"));
    auto* Back = No->addManualTransition(Deciding, QStringLiteral("back"));
    Machine.setInitialState(Deciding);
    ASSERT_TRUE(startMachine(Machine));

    // An unrelated event type leaves Deciding active.
    Machine.postEvent(new QEvent(static_cast<QEvent::Type>(Event::Enable)));
    QTest::qWait(20);
    EXPECT_TRUE(Machine.isStateActive(Deciding));

    // postEvent takes ownership of the event.
    Machine.postEvent(CConditionalTransition::noEvent());
    ASSERT_TRUE(waitForActive(Machine, No));
    // Returns to Deciding so that the yes branch can be checked from the same state.
    Back->trigger();
    ASSERT_TRUE(waitForActive(Machine, Deciding));
    Machine.postEvent(CConditionalTransition::yesEvent());
    ASSERT_TRUE(waitForActive(Machine, Yes));
    Machine.stop();
}

TEST(ManualTransition, TriggerTakesTheTransitionOnlyFromAnActiveSource)
{
    CStateMachine Machine;
    auto* A = new CStateEx(QStringLiteral("A"), &Machine);
    auto* B = new CStateEx(QStringLiteral("B"), &Machine);
    auto* C = new CStateEx(QStringLiteral("C"), &Machine);
    auto* AToB = A->addManualTransition(B, QStringLiteral("ab"));
    auto* BToC = B->addManualTransition(C, QStringLiteral("bc"));
    Machine.setInitialState(A);
    ASSERT_TRUE(startMachine(Machine));

    // B is not active, so this trigger is ignored and A stays current.
    BToC->trigger();
    QTest::qWait(20);
    EXPECT_TRUE(Machine.isStateActive(A));

    // Triggered from a plain std::thread and joined before the wait, yet the machine still takes
    // the transition.
    std::thread Caller([&] { AToB->trigger(); });
    Caller.join();
    ASSERT_TRUE(waitForActive(Machine, B));
    BToC->trigger();
    ASSERT_TRUE(waitForActive(Machine, C));
    Machine.stop();
}

TEST(SignalTransitionEx, LogsSourceNameSenderSignalAndTarget)
{
    VxlTest::LogCapture Log({"StateMachineLogger"});
    CStateMachine Machine;
    auto* A = new CStateEx(QStringLiteral("A"), &Machine);
    auto* B = new CStateEx(QStringLiteral("B"), &Machine);
    // Built with target A and then retargeted to B; the log must show the final target.
    auto* Named = new CSignalTransitionEx(QStringLiteral("t1"), A, SIGNAL(activityFinished()), A);
    Named->setTargetState(B);
    // With no target, the machine stays in B, so B->leave() can fire it again and again.
    auto* Targetless = new CSignalTransitionEx(QStringLiteral("t2"), B, SIGNAL(activityFinished()), B);
    CWorker Worker;
    QObject::connect(Targetless, SIGNAL(triggered()), &Worker, SLOT(a()));
    Machine.setInitialState(A);
    ASSERT_TRUE(startMachine(Machine));

    A->leave();
    ASSERT_TRUE(waitForActive(Machine, B));
    // The format is "SignalTransition: <source> ----[<name> <sender>-><SIGNAL() string>]---->
    // <target>".
    EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::DEBUG_LOG_LEVEL,
                             "SignalTransition: A ----[t1 A->2activityFinished()]----> B"));
    B->leave();
    ASSERT_TRUE(QtVorlixTest::waitUntil([&] { return Worker.ACount == 1; }));
    // A targetless transition logs its target as 0.
    EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::DEBUG_LOG_LEVEL,
                             "SignalTransition: B ----[t2 B->2activityFinished()]----> 0"));

    // Above DEBUG nothing is logged, but the transition's slots still run.
    Log.clear();
    // Raising the level to INFO silences the DEBUG transition lines.
    Log.setLevel("StateMachineLogger", log4cplus::INFO_LOG_LEVEL);
    B->leave();
    ASSERT_TRUE(QtVorlixTest::waitUntil([&] { return Worker.ACount == 2; }));
    EXPECT_TRUE(Log.records().empty());
    Machine.stop();
}

TEST(EventTransition, TargetlessTransitionLogsZeroAndRunsItsActivity)
{
    VxlTest::LogCapture Log({"StateMachineLogger"});
    CStateMachine Machine;
    auto* S = new CStateEx(QStringLiteral("S"), &Machine);
    CWorker Worker;
    auto* Transition = new CEventTransition(Event::StopMove, QStringLiteral("stop"));
    S->addTransition(Transition);
    // A slot with no arguments can take the triggered(QEvent*) signal, since Qt drops the extra
    // argument.
    QObject::connect(Transition, SIGNAL(triggered(QEvent*)), &Worker, SLOT(a()));
    Machine.setInitialState(S);
    ASSERT_TRUE(startMachine(Machine));

    Machine.postEvent(new QEvent(static_cast<QEvent::Type>(Event::StopMove)));
    ASSERT_TRUE(QtVorlixTest::waitUntil([&] { return Worker.ACount == 1; }));
    EXPECT_TRUE(Machine.isStateActive(S));
    EXPECT_TRUE(Log.contains("StateMachineLogger", log4cplus::DEBUG_LOG_LEVEL, "Transition: S ----[stop]----> 0"));
    // Once the transition is added to a state in the machine, machineEx() returns that machine.
    EXPECT_EQ(&Machine, Transition->machineEx());
    // A null state gives the default logger.
    EXPECT_EQ("StateMachineLogger", stateMachineLogger(nullptr).getName());
    Machine.stop();
}

// Each type must lie within QEvent::User to QEvent::MaxUser, and the set size must match the 16
// entries, so no two types share a value.
TEST(GlobalEvents, TypesAreDistinctUserTypes)
{
    const int Types[] = {CConditionalTransition::EventYes,
                         CConditionalTransition::EventNo,
                         Event::Error,
                         Event::ErrorProcessed,
                         Event::ClearFault,
                         Event::Connect,
                         Event::Disconnect,
                         Event::StopCurrentTask,
                         Event::Disable,
                         Event::Enable,
                         Event::TargetReached,
                         Event::HomingAttained,
                         Event::StartMove,
                         Event::StopMove,
                         Event::EmergencyStopMove,
                         Event::FindHome};
    std::set<int> Distinct;
    for (int Type : Types)
    {
        EXPECT_GE(Type, static_cast<int>(QEvent::User));
        EXPECT_LE(Type, static_cast<int>(QEvent::MaxUser));
        Distinct.insert(Type);
    }
    EXPECT_EQ(16u, Distinct.size());
}
