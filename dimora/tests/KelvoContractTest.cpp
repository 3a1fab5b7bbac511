// What the units library and its neighbours rely on of the utility library.
#include <kelvo/DateTime.h>
#include <kelvo/ErrorCodes.h>
#include <kelvo/PollingTimer.h>
#include <kelvo/TestClock.h>
#include <kelvo/Thread.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

TEST(KelvoContract, DateTimeFromSecondsSinceEpoch)
{
    // A CDateTime built from seconds since the epoch gives the same count back from c_time() and
    // formats to a non-empty text.
    const Kelvo::CDateTime dateTime(1700000000L);
    EXPECT_EQ(1700000000, static_cast<long>(dateTime.c_time()));
    EXPECT_FALSE(dateTime.toString().empty());
}

TEST(KelvoContract, PeriodOfSeconds)
{
    // The 90 passed in fourth place is read as seconds: 90 * 1000 = 90000 ms.
    EXPECT_EQ(90000u, Kelvo::CPeriodOfTime(0, 0, 0, 90, 0).getMsecs());
}

TEST(KelvoContract, SleepBlocks)
{
    const auto start = std::chrono::steady_clock::now();
    Kelvo::CThread::sleep(20);
    // The check allows 19 ms instead of 20, so a sleep measured one millisecond short still
    // passes.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(19));
}

TEST(KelvoContract, PollingTimerExpiresAfterItsPeriod)
{
    // The timer and getMilliSec follow the CTestClock. After 99 ms the 100 ms timer is still
    // running, the 100th millisecond expires it, and the clock has moved by exactly 100.
    Kelvo::CTestClock clock;
    const Kelvo::CPollingTimer timer(100);
    const auto started = Kelvo::CPollingTimer::getMilliSec();
    EXPECT_FALSE(timer.isExpired());
    clock.advance(99);
    EXPECT_FALSE(timer.isExpired());
    clock.advance(1);
    EXPECT_TRUE(timer.isExpired());
    EXPECT_EQ(started + 100, Kelvo::CPollingTimer::getMilliSec());
}

TEST(KelvoContract, ErrorTextsAreConstantTexts)
{
    // Every listed code, including 0, must map to a non-null, non-empty text.
    for (long code : {0L, -1L, -22L, -513L, -99999L})
    {
        const char* text = ErrorToString(code);
        ASSERT_NE(nullptr, text) << code;
        EXPECT_GT(std::strlen(text), 0u) << code;
    }
}
