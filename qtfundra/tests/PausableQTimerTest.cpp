/*
 * Tests CPausableQTimer on real time. A pause keeps the remaining time, start(StartTryResume)
 * continues from it, and StartForceRestart or a plain start begins a full period. QSignalSpy::wait
 * and QTest::qWait run the event loop, which is the only way a timeout can be delivered. A value
 * of -1 from remainingTime and elapsed means that no run is stored, while 0 remaining means the
 * run has expired.
 */
#include <qtfundra/PausableQTimer.h>

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <thread>

using QtVorlix::CPausableQTimer;

TEST(PausableQTimer, NewTimerHasNothingStored)
{
    CPausableQTimer Timer;
    // A new timer has no stored run, so both queries report -1.
    EXPECT_EQ(-1, Timer.remainingTime());
    EXPECT_EQ(-1, Timer.elapsed());
    EXPECT_FALSE(Timer.isExpired());
    EXPECT_FALSE(Timer.isActive());
    EXPECT_FALSE(Timer.isPaused());

    // Neither pause nor resume has anything to act on.
    Timer.pause();
    Timer.resume();
    EXPECT_FALSE(Timer.isActive());
    EXPECT_FALSE(Timer.isPaused());
    EXPECT_EQ(-1, Timer.remainingTime());
}

// Time passes without an event loop where the timer must not fire before it
// is paused: a slow machine then only shortens the time left.
TEST(PausableQTimer, PausedPeriodResumesWithTheTimeLeftAndFiresOnce)
{
    CPausableQTimer Timer;
    QSignalSpy Spy(&Timer, &CPausableQTimer::timeout);
    Timer.setInterval(300);
    QElapsedTimer Running;
    Running.start();
    Timer.start();
    // The sleep blocks the thread without an event loop, so the timer cannot fire before the pause
    // even if the sleep overruns.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Timer.pause();
    const qint64 RunFor = Running.elapsed();

    const int Left = Timer.remainingTime();
    // The lower bound is 300 minus the measured running time with 5 ms slack; the upper bound of
    // 210 requires that at least about 90 of the 100 ms were counted.
    EXPECT_GE(Left, 300 - RunFor - 5);
    EXPECT_LE(Left, 210);
    // Runs the event loop for 100 ms; a paused timer must neither fire nor lose time, so the
    // remaining time stays exactly Left.
    QTest::qWait(100);
    EXPECT_EQ(Left, Timer.remainingTime());
    // A paused timer still counts as active.
    EXPECT_TRUE(Timer.isActive());
    EXPECT_TRUE(Timer.isPaused());
    EXPECT_EQ(0, Spy.count());

    QElapsedTimer Clock;
    Clock.start();
    Timer.start(CPausableQTimer::StartTryResume);
    EXPECT_FALSE(Timer.isPaused());
    EXPECT_LE(Timer.remainingTime(), Left) << "the time left, not a full period";
    ASSERT_TRUE(Spy.wait(30000));
    // The timeout may come no earlier than the time left, minus 20 ms of timer tolerance.
    EXPECT_GE(Clock.elapsed(), Left - 20);
    // Fifty more milliseconds of event loop show that no second timeout follows the resumed run.
    QTest::qWait(50);
    EXPECT_EQ(1, Spy.count());
}

TEST(PausableQTimer, ExpiredAndStoppedStates)
{
    CPausableQTimer Timer;
    QSignalSpy Spy(&Timer, &CPausableQTimer::timeout);
    Timer.start(300);
    ASSERT_TRUE(Spy.wait(30000));

    // After the timeout, elapsed reports the full 300 ms interval, not the wall time.
    EXPECT_EQ(0, Timer.remainingTime());
    EXPECT_TRUE(Timer.isExpired());
    EXPECT_FALSE(Timer.isActive());
    EXPECT_EQ(300, Timer.elapsed());

    // stop drops the stored run, so both queries return to -1 and the timer is no longer expired.
    Timer.stop();
    EXPECT_EQ(-1, Timer.remainingTime());
    EXPECT_EQ(-1, Timer.elapsed());
    EXPECT_FALSE(Timer.isExpired());

    // A stopped timer has nothing to resume: try-resume runs a full period.
    Timer.setInterval(60000);
    Timer.start(CPausableQTimer::StartTryResume);
    EXPECT_GT(Timer.remainingTime(), 30000);
    EXPECT_TRUE(Timer.isActive());
    Timer.stop();
}

TEST(PausableQTimer, ForceRestartDiscardsAPause)
{
    CPausableQTimer Timer;
    Timer.setInterval(300);
    // With nothing paused, try-resume starts a full run, which pause then stores.
    Timer.start(CPausableQTimer::StartTryResume);
    Timer.pause();
    ASSERT_TRUE(Timer.isPaused());

    // A full period of the new interval, not the 300 ms left.
    Timer.setInterval(60000);
    Timer.start(CPausableQTimer::StartForceRestart);
    EXPECT_FALSE(Timer.isPaused());
    EXPECT_GT(Timer.remainingTime(), 30000);
    Timer.stop();
}

TEST(PausableQTimer, NewIntervalAppliesOnlyToTheNextFullStart)
{
    CPausableQTimer Timer;
    Timer.start(300);
    Timer.pause();
    const int Left = Timer.remainingTime();
    // Changing the interval while paused leaves the stored time left untouched.
    Timer.setInterval(60000);
    EXPECT_EQ(Left, Timer.remainingTime());

    Timer.start(CPausableQTimer::StartTryResume);
    EXPECT_LE(Timer.remainingTime(), Left);
    // A plain start begins a full period of the new 60000 ms interval.
    Timer.start();
    EXPECT_GT(Timer.remainingTime(), 30000);
    EXPECT_EQ(60000, Timer.interval());
    Timer.stop();
}

TEST(PausableQTimer, ZeroIntervalIsExpiredAtOnceButStillTimesOut)
{
    CPausableQTimer Timer;
    QSignalSpy Spy(&Timer, &CPausableQTimer::timeout);
    // A zero interval counts as expired and inactive at once, but the timeout is still delivered
    // through the event loop, so the count stays 0 until Spy.wait.
    Timer.start(0);
    EXPECT_TRUE(Timer.isExpired());
    EXPECT_FALSE(Timer.isActive());
    EXPECT_EQ(0, Spy.count());
    EXPECT_TRUE(Spy.wait(30000));
    EXPECT_EQ(1, Spy.count());
}
