/*
 * Exercises the hierarchical state machine through a fixture that puts Idle, Processing, Task, A1
 * and TaskFinal under one machine. Each of those states writes its entry and exit into a shared
 * Journal, and the tests drain it with take. With manual processing a cycle runs only on
 * processCycle, so asynchronously triggered transitions appear only after that call. The thread
 * tests let the machine run its own cycles and check that stop ends them. A log callback collects
 * the machine's messages so that an exception from a state's processing can be inspected.
 */
#include <kelvo/statemachine/StateMachine.h>

#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Kelvo;

namespace {

typedef std::vector<std::string> Lines;

class Journal {
public:
    void add(const std::string& s)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Lines.push_back(s);
    }
    // Swapping with an empty vector hands over everything recorded so far and leaves the journal
    // empty, so each take shows only what happened since the previous one.
    Lines take()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        Lines l;
        l.swap(m_Lines);
        return l;
    }

private:
    std::mutex m_Mutex;
    Lines m_Lines;
};

// Adds journaling to any state type; this->name() is needed because name lives in the dependent
// base class.
template <class Base>
class Recorded : public Base {
public:
    Recorded(const std::string& Name, CState* pParent, Journal& J) : Base(Name, pParent), m_J(J) {}
    void onEntry() override { m_J.add(this->name() + ".entry"); }
    void onExit() override { m_J.add(this->name() + ".exit"); }

private:
    Journal& m_J;
};

class Worker : public Recorded<CState> {
public:
    using Recorded<CState>::Recorded;
    // Records the name of the thread that ran the processing and counts cycles; the cycle whose
    // count equals ThrowAt throws, and the default of -1 is never reached.
    void onProcessing() override
    {
        // 32 bytes is more than enough, since a Linux thread name holds at most 16 bytes including
        // the terminator.
        char Name[32] = {};
        pthread_getname_np(pthread_self(), Name, sizeof(Name));
        {
            std::lock_guard<std::mutex> Guard(Mutex);
            Thread = Name;
        }
        if (++Cycles == ThrowAt)
            throw std::runtime_error("worker broke");
    }
    std::atomic<int> Cycles{0};
    int ThrowAt = -1;
    std::mutex Mutex;
    std::string Thread;
};

// Idle -> Processing { Task { A1 -> TaskFinal } }; Task finished -> Idle.
class StateMachineTest : public ::testing::Test {
protected:
    // Task's finished transition targets Idle, a state outside Processing, so finishing Task
    // leaves Processing as well.
    StateMachineTest()
    {
        Machine.setInitialState(&Idle);
        Processing.setInitialState(&Task);
        Task.setInitialState(&A1);
        Start = Idle.addTransitionTo(&Processing, "start");
        Done = A1.addTransitionTo(&TaskFinal, "done");
        Task.addFinishedTransitionTo(&Idle);
        Machine.setLogMessageCallback([this](const std::string& s) { Messages.add(s); });
        Finished = Task.finished.connect([this](CAbstractState* s) { J.add("finished:" + s->name()); });
    }
    // Stopping here means no machine thread is still running while the member states are
    // destroyed.
    ~StateMachineTest() override { Machine.stop(); }

    // The journals are declared before the machine and its states, so they are destroyed after
    // them and still exist while the states and callbacks that refer to them go.
    Journal J;
    Journal Messages;
    CStateMachine Machine{"SetupMachine"};
    Recorded<CState> Idle{"Idle", &Machine, J};
    Recorded<CState> Processing{"Processing", &Machine, J};
    Recorded<CState> Task{"Task", &Processing, J};
    Worker A1{"A1", &Task, J};
    Recorded<CFinalState> TaskFinal{"TaskFinal", &Task, J};
    CTransition* Start = nullptr;
    CTransition* Done = nullptr;
    boost::signals2::scoped_connection Finished;
};

} // namespace

TEST_F(StateMachineTest, EntriesParentFirstExitsChildFirstAndFinishedTransitions)
{
    // With manual processing, start enters the initial state at once, but cycles run only when
    // processCycle is called.
    Machine.setManualProcessing(true);
    Machine.start();
    EXPECT_EQ(J.take(), (Lines{"Idle.entry"}));
    EXPECT_TRUE(Idle.isActive());
    // The common parent is the nearest state containing both: Task and Idle meet only at the
    // machine, while A1 and TaskFinal meet at Task.
    EXPECT_EQ(Task.commonParentState(&Idle), &Machine);
    EXPECT_EQ(A1.commonParentState(&TaskFinal), &Task);

    // From an inactive source: ignored.
    Done->trigger(CTransition::Async);
    Machine.processCycle();
    EXPECT_TRUE(J.take().empty());

    // Queued until the cycle.
    Start->trigger(CTransition::Async);
    EXPECT_TRUE(J.take().empty());
    Machine.processCycle();
    EXPECT_EQ(J.take(), (Lines{"Idle.exit", "Processing.entry", "Task.entry", "A1.entry"}));
    EXPECT_TRUE(Processing.isActive() && Task.isActive() && A1.isActive());
    EXPECT_FALSE(Idle.isActive());
    Start->trigger(CTransition::Async); // Idle is not active now
    Machine.processCycle();
    EXPECT_TRUE(J.take().empty());

    // A synchronous trigger runs at once; the final state finishes Task,
    // whose finished transition runs in the next cycle.
    Done->trigger(CTransition::Sync);
    // finished:Task is emitted inside the synchronous call when TaskFinal is entered; in the next
    // cycle the exits run child first, from TaskFinal up to Processing, before Idle is entered.
    EXPECT_EQ(J.take(), (Lines{"A1.exit", "TaskFinal.entry", "finished:Task"}));
    Machine.processCycle();
    EXPECT_EQ(J.take(), (Lines{"TaskFinal.exit", "Task.exit", "Processing.exit", "Idle.entry"}));

    Machine.stop();
    EXPECT_EQ(J.take(), (Lines{"Idle.exit"}));
    EXPECT_FALSE(Machine.isActive());
}

TEST_F(StateMachineTest, ProcessingRunsRootToLeafAndSurvivesExceptions)
{
    Machine.setManualProcessing(true);
    int Signals = 0;
    boost::signals2::scoped_connection c = A1.processing.connect([&](CAbstractState*) { ++Signals; });
    Machine.start();
    Start->trigger(CTransition::Async);
    Machine.processCycle();
    // The cycle that performs the start transition also runs A1's processing once, so within a
    // cycle processing follows the transitions.
    EXPECT_EQ(A1.Cycles.load(), 1);
    EXPECT_EQ(Signals, 0); // do-activity off
    A1.enableDoActivity(true);
    A1.ThrowAt = 2;
    // Cycle 2 throws in onProcessing. The machine reports it through the log callback and cycle 3
    // still runs, giving 3 cycles, 2 processing signals and 1 message.
    Machine.processCycle();
    Machine.processCycle();
    EXPECT_EQ(A1.Cycles.load(), 3);
    EXPECT_EQ(Signals, 2);
    const Lines m = Messages.take();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_NE(m[0].find("A1::onProcessing: worker broke"), std::string::npos) << m[0];
}

TEST_F(StateMachineTest, MachineThreadRunsTheCyclesAndIsJoinedByStop)
{
    // Without manual processing, start runs the cycles on the machine's own thread, which is named
    // after the machine as checked below.
    Machine.setCycleTime(2);
    Machine.start();
    Start->trigger(CTransition::Async);
    ASSERT_TRUE(VxlTest::waitUntil([this] { return A1.Cycles.load() >= 3; }));
    {
        std::lock_guard<std::mutex> Guard(A1.Mutex);
        EXPECT_EQ(A1.Thread, "SetupMachine");
    }
    Machine.stop();
    EXPECT_FALSE(Machine.isRunning());
    // An unchanged count after a pause shows that no further cycle runs once stop has returned.
    const int Cycles = A1.Cycles.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(A1.Cycles.load(), Cycles);
    EXPECT_FALSE(A1.isActive());
}

namespace {

// A state that tells when the machine thread has run its processing.
class Beacon : public CState {
public:
    using CState::CState;
    void onProcessing() override { Processed = true; }
    std::atomic<bool> Processed{false};
};

} // namespace

// A stop that arrives while the machine thread goes from its cycle to its
// wait must still wake it: the thread must not sleep through a whole cycle.
// Each round stops the machine a little later after its first cycle, so the
// stops sweep across the thread's way into the wait.
TEST(StateMachineStopTest, StopWakesTheThreadOnItsWayToSleep)
{
    CStateMachine Machine("StopMachine");
    Beacon Idle("Idle", &Machine);
    Machine.setInitialState(&Idle);
    // A missed wake-up keeps stop waiting for this long.
    Machine.setCycleTime(30000);
    constexpr int Rounds = 500;
    // The stopper waits for the first processing, then spins Round % 97 iterations (0 to 96), so
    // successive rounds stop the machine thread at slightly different points after its cycle.
    for (int Round = 0; Round < Rounds; ++Round) {
        Idle.Processed = false;
        auto Stopped = std::async(std::launch::async, [&] {
            while (!Idle.Processed.load())
                std::this_thread::yield();
            for (volatile int Spin = 0; Spin < Round % 97; Spin = Spin + 1) {
            }
            Machine.stop();
        });
        Machine.start();
        // A stop that misses the wake-up would wait out the 30000 cycle time, far beyond this 10
        // second limit, so the round fails instead of hanging.
        ASSERT_EQ(std::future_status::ready, Stopped.wait_for(std::chrono::seconds(10)))
            << "stop slept through the cycle in round " << Round;
        EXPECT_FALSE(Machine.isRunning());
    }
}
