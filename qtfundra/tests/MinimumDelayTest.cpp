#include <qtfundra/MinimumDelay.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono;
using QtVorlix::CMinimumDelay;

namespace {
template <typename F>
long long msecsTaken(F&& Function)
{
    const auto Start = steady_clock::now();
    Function();
    return duration_cast<milliseconds>(steady_clock::now() - Start).count();
}
long long msecsSince(steady_clock::time_point Start)
{
    return duration_cast<milliseconds>(steady_clock::now() - Start).count();
}
} // namespace

// A slow machine only lengthens the sleeps; the upper bounds lie a whole
// gap of 200 ms below what a faulty delay would take.
TEST(MinimumDelay, SleepsForTheRestOfTheGap)
{
    const auto Created = steady_clock::now();
    CMinimumDelay Delay;
    std::this_thread::sleep_for(milliseconds(200));
    bool Slept = false;
    const long long Taken = msecsTaken([&] { Slept = Delay.delay(400); });
    EXPECT_TRUE(Slept);
    EXPECT_GE(msecsSince(Created), 400);
    EXPECT_LT(Taken, 400) << "not the whole delay again";
}

TEST(MinimumDelay, ReturnsAtOnceWhenTheGapHasPassed)
{
    CMinimumDelay Delay;
    Delay.delay(0);
    std::this_thread::sleep_for(milliseconds(150));
    bool Slept = true;
    const long long Taken = msecsTaken([&] { Slept = Delay.delay(100); });
    EXPECT_FALSE(Slept);
    EXPECT_LT(Taken, 100) << "no sleep of the delay";
}

TEST(MinimumDelay, SleepOfOneCallCountsTowardTheNextGap)
{
    CMinimumDelay Delay;
    std::this_thread::sleep_for(milliseconds(200));
    // Sleeps ~200 ms; the reference is the entry of this call, so the next
    // call has to wait only ~200 ms more.
    const auto FirstCall = steady_clock::now();
    Delay.delay(400);
    const long long Taken = msecsTaken([&] { EXPECT_TRUE(Delay.delay(400)); });
    EXPECT_GE(msecsSince(FirstCall), 400);
    EXPECT_LT(Taken, 400) << "not a whole gap after the first call returned";
}
