/*
 * Tests CSignalWaiter, which waits for a signal named in SIGNAL() string form by running an event
 * loop. The wait ends when the signal arrives, when the time runs out or when cancelWait is
 * called, and it returns true only for the signal. Single-shot QTimers emit or cancel during each
 * wait.
 */
#include "TestObjects.h"

#include <qtfundra/SignalWaiter.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <thread>

using QtVorlix::CSignalWaiter;
using QtVorlixTest::CEmitter;

TEST(SignalWaiter, InvalidTimesReturnFalseAtOnce)
{
    CEmitter Emitter;
    CSignalWaiter Waiter(&Emitter, SIGNAL(fired()));
    // A wait that began would run the event loop and with it this timer; the
    // cancel ends such a wait.
    int LoopRuns = 0;
    // Zero and negative times other than -1 are rejected, while -1 means an endless wait, as the
    // next test shows.
    for (int Msec : {0, -5})
    {
        QTimer::singleShot(0, &Emitter, [&LoopRuns] { ++LoopRuns; });
        QTimer::singleShot(10000, &Waiter, &CSignalWaiter::cancelWait);
        EXPECT_FALSE(Waiter.wait(Msec)) << Msec;
        EXPECT_EQ(0, LoopRuns) << Msec;
        EXPECT_FALSE(Waiter.hasCapturedSignal());
    }
}

TEST(SignalWaiter, EndlessWaitEndsWithTheSignalOrACancel)
{
    CEmitter Emitter;
    CSignalWaiter Waiter(&Emitter, SIGNAL(fired()));
    // The emit comes from inside the running wait after 50 ms, so the endless wait returns true.
    QTimer::singleShot(50, &Emitter, &CEmitter::fire);
    EXPECT_TRUE(Waiter.wait(-1));
    EXPECT_TRUE(Waiter.hasCapturedSignal());

    // A cancel ends the endless wait with false and clears the signal captured by the earlier
    // wait.
    QTimer::singleShot(50, &Waiter, &CSignalWaiter::cancelWait);
    EXPECT_FALSE(Waiter.wait(-1));
    EXPECT_FALSE(Waiter.hasCapturedSignal());
}

TEST(SignalWaiter, SignalBeforeTheWaitDoesNotCount)
{
    CEmitter Emitter;
    CSignalWaiter Waiter(&Emitter, SIGNAL(fired()));
    // A signal emitted before the wait is not recorded, so the wait runs its full 100 ms, with 80
    // allowing for timer coarseness.
    Emitter.fire();
    QElapsedTimer Clock;
    Clock.start();
    EXPECT_FALSE(Waiter.wait(100));
    EXPECT_GE(Clock.elapsed(), 80);
}

TEST(SignalWaiter, EachWaitAfterATimeOutWaitsTheFullTime)
{
    CEmitter Emitter;
    CSignalWaiter Waiter(&Emitter, SIGNAL(fired()));
    EXPECT_FALSE(Waiter.wait(60));
    QElapsedTimer Clock;
    Clock.start();
    // A wait that timed out does not shorten the next one.
    EXPECT_FALSE(Waiter.wait(60));
    EXPECT_GE(Clock.elapsed(), 50);
}

TEST(SignalWaiter, SignalFromAnotherThreadEndsTheWait)
{
    CEmitter Emitter;
    std::thread Worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Emitter.fire();
    });
    // The static overload receives the emit from the worker thread across threads.
    const bool Caught = CSignalWaiter::wait(&Emitter, SIGNAL(fired()), 30000);
    Worker.join();
    EXPECT_TRUE(Caught);
}
