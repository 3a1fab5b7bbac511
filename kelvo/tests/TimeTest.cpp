/*
 * Tests the polling timer, the test clock, date-time values and periods. While a CTestClock
 * exists, it drives CPollingTimer and CDateTime::currentDateTime, so time moves only through
 * advance, and only one can exist at a time. ScopedTimeZone sets TZ so that local-time fields are
 * predictable, then restores the previous value.
 */
#include <kelvo/DateTime.h>
#include <kelvo/PollingTimer.h>
#include <kelvo/TestClock.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <string>

using Kelvo::CDateTime;
using Kelvo::CPeriodOfTime;

namespace {

// Runs a test in a fixed time zone and restores the previous one.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* Zone)
    {
        // The old value is copied because the pointer from getenv may be invalidated once setenv
        // runs.
        const char* old = std::getenv("TZ");
        m_HadOld = old != nullptr;
        if (old) {
            m_Old = old;
        }
        ::setenv("TZ", Zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_HadOld) {
            ::setenv("TZ", m_Old.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    bool m_HadOld;
    std::string m_Old;
};

} // namespace

TEST(PollingTimerTest, ExpiresExactlyAtItsPeriod)
{
    Kelvo::CTestClock clock;
    Kelvo::CPollingTimer timer(100);
    EXPECT_EQ(timer.m_dwPeriod, 100u);
    // The expiry stamp is the start time plus the period, so after 99 of 100 ms one remains, and
    // after 100 the timer is expired.
    EXPECT_EQ(timer.m_dwTimestamp, clock.monotonicMs() + 100);
    clock.advance(99);
    EXPECT_FALSE(timer.isExpired());
    EXPECT_EQ(timer.msecsToExpiration(), 1u);
    clock.advance(1);
    EXPECT_TRUE(timer.isExpired());
    EXPECT_EQ(timer.msecsToExpiration(), 0u);
    clock.advance(1000);
    // Past expiry the remaining time stays 0 rather than wrapping around.
    EXPECT_EQ(timer.msecsToExpiration(), 0u);
    timer.start(50);
    EXPECT_EQ(timer.msecsToExpiration(), 50u);
    clock.advance(30);
    // start without an argument restarts with the last period, 50, counted from the current time.
    timer.start();
    EXPECT_EQ(timer.msecsToExpiration(), 50u);
}

TEST(PollingTimerTest, RealClockIsMonotonic)
{
    uint64_t a = Kelvo::CPollingTimer::getMilliSec();
    uint64_t b = Kelvo::CPollingTimer::getMilliSec();
    EXPECT_LE(a, b);
    // Tests that read the real clock must run with no test clock installed.
    EXPECT_FALSE(Kelvo::CTestClock::isInstalled());
}

TEST(TestClockTest, OnlyOneAtATime)
{
    Kelvo::CTestClock clock(10, 20);
    // Creating a second clock while one exists throws logic_error.
    EXPECT_THROW(Kelvo::CTestClock(), std::logic_error);
    EXPECT_EQ(clock.monotonicMs(), 10u);
    // Constructed with monotonic 10 and wall 20, the current time is 20 ms after the epoch, so the
    // distance back to the default epoch value is -20.
    EXPECT_EQ(CDateTime::currentDateTime().getMsecsTo(CDateTime()), -20);
}

TEST(DateTimeTest, SecondsRoundTripAndDefaultIsEpoch)
{
    EXPECT_EQ(CDateTime(86400).c_time(), 86400);
    EXPECT_EQ(CDateTime().c_time(), 0);
    EXPECT_EQ(CDateTime(-1).c_time(), -1);
    // One millisecond before the epoch lies in second -1, because seconds round toward minus
    // infinity.
    EXPECT_EQ(CDateTime().addMSecs(-1).c_time(), -1); // rounds down
}

TEST(DateTimeTest, LocalFieldsRoundTripInUtc)
{
    ScopedTimeZone utc("UTC");
    CDateTime leap(2024, 2, 29, 12, 0, 0, 250);
    EXPECT_EQ(leap.c_time(), 1709208000);
    EXPECT_EQ(leap.getYear(), 2024);
    EXPECT_EQ(leap.getMonth(), 2);
    EXPECT_EQ(leap.getDay(), 29);
    EXPECT_EQ(leap.getHour(), 12);
    EXPECT_EQ(leap.getMinute(), 0);
    EXPECT_EQ(leap.getSecond(), 0);
    EXPECT_EQ(leap.toString(), "2024-02-29 12:00:00.250");
    std::ostringstream os;
    os << leap;
    EXPECT_EQ(os.str(), "2024-02-29 12:00:00.250");
    EXPECT_EQ(leap.addDays(1).toString(), "2024-03-01 12:00:00.250");
    // Going 366 days back from a leap day: 2023-02-28 plus 365 days is 2024-02-28, and one more
    // day is 2024-02-29.
    EXPECT_EQ(leap.addDays(-366).toString(), "2023-02-28 12:00:00.250");
}

TEST(DateTimeTest, ArithmeticAndComparison)
{
    CDateTime a(1000);
    CDateTime b = a.addMSecs(1500);
    EXPECT_EQ(a.getMsecsTo(b), 1500);
    EXPECT_EQ(b.getMsecsTo(a), -1500);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(b > a);
    EXPECT_FALSE(a == b);
    EXPECT_TRUE(a.addMSecs(1500) == b);
    EXPECT_EQ(a.c_time(), 1000); // addMSecs returns a new value
}

TEST(DateTimeTest, InvalidFieldsAreRejected)
{
    struct Case {
        int y, mo, d, h, mi, s, ms;
    };
    // Each case breaks one field: a leap day in a non-leap year, month 13 or 0, April 31, hour 24,
    // minute or second 60, or milliseconds of 1000 or -1.
    const Case cases[] = {
        {2023, 2, 29, 0, 0, 0, 0}, {2024, 13, 1, 0, 0, 0, 0}, {2024, 0, 1, 0, 0, 0, 0},
        {2024, 4, 31, 0, 0, 0, 0}, {2024, 1, 1, 24, 0, 0, 0}, {2024, 1, 1, 0, 60, 0, 0},
        {2024, 1, 1, 0, 0, 60, 0}, {2024, 1, 1, 0, 0, 0, 1000}, {2024, 1, 1, 0, 0, 0, -1},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(CDateTime(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), std::invalid_argument)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s << "." << c.ms;
    }
}

TEST(DateTimeTest, CurrentDateTimeReadsWallClock)
{
    // A wall time of 1709208000000 ms is the leap-day noon used above; advancing by 2500 ms moves
    // currentDateTime by exactly that amount.
    Kelvo::CTestClock clock(0, 1709208000000);
    EXPECT_EQ(CDateTime::currentDateTime().c_time(), 1709208000);
    clock.advance(2500);
    EXPECT_EQ(CDateTime(1709208000).getMsecsTo(CDateTime::currentDateTime()), 2500);
}

TEST(PeriodOfTimeTest, PartsAddUp)
{
    // 1 d, 2 h, 3 min, 4 s and 5 ms add up as 86400000 + 7200000 + 180000 + 4000 + 5 = 93784005.
    EXPECT_EQ(CPeriodOfTime(1, 2, 3, 4, 5).getMsecs(), 93784005u);
    EXPECT_EQ(CPeriodOfTime(0, 0, 0, 90, 0).getMsecs(), 90000u);
    EXPECT_EQ(CPeriodOfTime().getMsecs(), 0u);
    // The largest int day count times 86400000 does not fit in 32 bits, so the sum has to be
    // computed in 64 bits.
    EXPECT_EQ(CPeriodOfTime(2147483647, 0, 0, 0, 0).getMsecs(), 2147483647ull * 86400000ull);
    // A negative part throws, while 90 in the seconds field is accepted without normalising.
    EXPECT_THROW(CPeriodOfTime(0, 0, 0, -1, 0), std::invalid_argument);
    std::ostringstream os;
    os << CPeriodOfTime(1, 2, 3, 4, 5);
    EXPECT_EQ(os.str(), "1d 02:03:04.005");
}
