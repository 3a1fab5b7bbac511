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
} // namespace

TEST(MinimumDelay, SleepsForTheRestOfTheGap)
{
    CMinimumDelay Delay;
    std::this_thread::sleep_for(milliseconds(30));
    bool Slept = false;
    const long long Taken = msecsTaken([&] { Slept = Delay.delay(100); });
    EXPECT_TRUE(Slept);
    EXPECT_GE(Taken, 50);
    EXPECT_LT(Taken, 100);
}

TEST(MinimumDelay, ReturnsAtOnceWhenTheGapHasPassed)
{
    CMinimumDelay Delay;
    Delay.delay(0);
    std::this_thread::sleep_for(milliseconds(150));
    bool Slept = true;
    const long long Taken = msecsTaken([&] { Slept = Delay.delay(100); });
    EXPECT_FALSE(Slept);
    EXPECT_LT(Taken, 20);
}

TEST(MinimumDelay, SleepOfOneCallCountsTowardTheNextGap)
{
    CMinimumDelay Delay;
    std::this_thread::sleep_for(milliseconds(30));
    // Sleeps ~70 ms; the reference is the entry of this call, so the next
    // call has to wait only ~30 ms more.
    Delay.delay(100);
    const long long Taken = msecsTaken([&] { EXPECT_TRUE(Delay.delay(100)); });
    EXPECT_GE(Taken, 10);
    EXPECT_LT(Taken, 60);
}
