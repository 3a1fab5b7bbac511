/*
 * Tests CLongTimer against a clock that the tests control. SetUp routes DateTimeSource to a lambda
 * that returns s_Now, so a test moves time by assigning s_Now, and TearDown removes the hook
 * again. Instead of waiting for the inner timer, check() calls checkLongTimeout by name, which
 * evaluates expiry at once against s_Now. The tests then read the inner CQtPreciseTimer child to
 * see how the long period is split. Only the last test runs on real time with an event loop.
 */
#include <qtfundra/DateTimeSource.h>
#include <qtfundra/LongTimer.h>
#include <qtfundra/QtPreciseTimer.h>

#include <gtest/gtest.h>

#include <QSignalSpy>

using QtVorlix::CLongTimer;
using QtVorlix::CQtPreciseTimer;

namespace {

// Thirty days in milliseconds, far above the int range, so no single inner interval can hold it.
constexpr qint64 ThirtyDaysMs = 2592000000LL;
// The largest int, which the tests expect as the cap on each inner period.
constexpr int MaxInnerPeriod = 2147483647;

// Has static storage, so the lambda installed in SetUp can read it without capturing anything.
QDateTime s_Now;

class LongTimerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        s_Now = QDateTime(QDate(2026, 1, 10), QTime(12, 0));
        QtVorlix::DateTimeSource::setCurrentDateTimeFunction([] { return s_Now; });
    }
    void TearDown() override { QtVorlix::DateTimeSource::setCurrentDateTimeFunction(nullptr); }

    static void check(CLongTimer& Timer)
    {
        // DirectConnection runs the method inside this call, and invokeMethod returns false when
        // no invokable method has that name, so a rename fails the assert.
        ASSERT_TRUE(QMetaObject::invokeMethod(&Timer, "checkLongTimeout", Qt::DirectConnection));
    }
};

} // namespace

TEST_F(LongTimerTest, SingleShotRunsAsChainOfCappedInnerPeriods)
{
    CLongTimer Timer;
    QSignalSpy Spy(&Timer, &CLongTimer::timeout);
    Timer.setSingleShot(true);
    Timer.startMsecs(ThirtyDaysMs);
    auto* Inner = Timer.findChild<CQtPreciseTimer*>();
    ASSERT_NE(nullptr, Inner);
    EXPECT_EQ(Qt::PreciseTimer, Inner->timerType());
    EXPECT_EQ(MaxInnerPeriod, Inner->interval());
    EXPECT_TRUE(Timer.isActive());

    const QDateTime Expiry = Timer.expirationTime();
    EXPECT_EQ(s_Now.addMSecs(ThirtyDaysMs), Expiry);

    // One second before expiry the check re-arms the inner timer with exactly the 1000 ms left and
    // emits nothing.
    s_Now = Expiry.addMSecs(-1000);
    check(Timer);
    EXPECT_EQ(1000, Inner->interval());
    EXPECT_EQ(0, Spy.count());

    // At expiry the timer emits once, and because it is single-shot the inner timer stays stopped.
    s_Now = Expiry;
    check(Timer);
    EXPECT_EQ(1, Spy.count());
    EXPECT_FALSE(Inner->isActive());
}

TEST_F(LongTimerTest, PeriodicCountsTheNextPeriodFromTheScheduledExpiry)
{
    CLongTimer Timer;
    QSignalSpy Spy(&Timer, &CLongTimer::timeout);
    Timer.startMsecs(ThirtyDaysMs);
    const QDateTime Expiry = Timer.expirationTime();

    // The check comes late; the next expiry still counts from the schedule.
    s_Now = Expiry.addMSecs(5000);
    // Although the check comes 5000 ms late, the next expiry is Expiry plus thirty days and not
    // s_Now plus thirty days, so lateness does not accumulate.
    check(Timer);
    EXPECT_EQ(1, Spy.count());
    auto* Inner = Timer.findChild<CQtPreciseTimer*>();
    EXPECT_TRUE(Inner->isActive());
    EXPECT_EQ(MaxInnerPeriod, Inner->interval());
    EXPECT_EQ(Expiry.addMSecs(ThirtyDaysMs), Timer.expirationTime());
    Timer.stop();
}

TEST_F(LongTimerTest, SecondsAreMultipliedIn64Bits)
{
    CLongTimer Timer;
    // start takes seconds: 3000000 s times 1000 is 3000000000 ms, which exceeds the int maximum of
    // 2147483647 and must be computed in 64 bits.
    Timer.start(3000000);
    EXPECT_EQ(3000000, Timer.intervalSecs());
    EXPECT_EQ(s_Now.addMSecs(3000000000LL), Timer.expirationTime());
    Timer.stop();

    Timer.setIntervalSecs(3000000);
    EXPECT_EQ(3000000, Timer.intervalSecs());
}

TEST_F(LongTimerTest, ExpirationTimeInThePastFiresAtOnceAndStaysSingleShot)
{
    CLongTimer Timer;
    QSignalSpy Spy(&Timer, &CLongTimer::timeout);
    // An expiry time already in the past emits synchronously, with no event loop, and switches the
    // timer to single-shot.
    Timer.start(s_Now.addSecs(-10));
    EXPECT_EQ(1, Spy.count());
    EXPECT_TRUE(Timer.isSingleShot());
    EXPECT_FALSE(Timer.isActive());

    // setExpirationTime made it single-shot: a later start expires once.
    Timer.start(10);
    // Ten seconds matches start(10), which counts in seconds as in the test above.
    s_Now = s_Now.addSecs(10);
    check(Timer);
    EXPECT_EQ(2, Spy.count());
    EXPECT_FALSE(Timer.isActive());
}

TEST_F(LongTimerTest, StoppedTimerWithIntervalExpiresIntervalFromNow)
{
    CLongTimer Timer;
    // When the timer is stopped, expirationTime is recomputed from the current time on every call,
    // so it moves along with s_Now.
    Timer.setIntervalMsecs(5000);
    EXPECT_EQ(s_Now.addMSecs(5000), Timer.expirationTime());
    s_Now = s_Now.addSecs(60);
    EXPECT_EQ(s_Now.addMSecs(5000), Timer.expirationTime());
}

// Has no fixture, so the real clock and event loop apply; the second wait of 150 ms confirms that
// no further timeout follows.
TEST(LongTimerRealTime, ShortSingleShotTimesOutOnce)
{
    CLongTimer Timer;
    QSignalSpy Spy(&Timer, &CLongTimer::timeout);
    Timer.setSingleShot(true);
    Timer.startMsecs(50);
    ASSERT_TRUE(Spy.wait(30000));
    EXPECT_FALSE(Spy.wait(150));
    EXPECT_EQ(1, Spy.count());
}
