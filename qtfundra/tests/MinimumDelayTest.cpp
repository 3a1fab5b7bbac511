#include <qtfundra/MinimumDelay.h>

#include <gtest/gtest.h>

#include <algorithm>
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

// A slow machine only lengthens the sleeps: every try is bounded from below,
// and only the quickest of several tries from above. The tries end with the
// first one that is quick enough.
constexpr int Tries = 5;
} // namespace

TEST(MinimumDelay, SleepsForTheRestOfTheGap)
{
    long long Quickest = 1000000;
    for (int Try = 0; Try < Tries && Quickest >= 400; ++Try) {
        const auto Created = steady_clock::now();
        CMinimumDelay Delay;
        std::this_thread::sleep_for(milliseconds(200));
        bool Slept = false;
        const long long Taken = msecsTaken([&] { Slept = Delay.delay(400); });
        EXPECT_GE(msecsSince(Created), 400) << "try " << Try;
        // A try whose first sleep alone outlasted the gap has nothing to sleep.
        if (Slept) {
            Quickest = std::min(Quickest, Taken);
        }
    }
    EXPECT_LT(Quickest, 400) << "not the whole delay again";
}

TEST(MinimumDelay, ReturnsAtOnceWhenTheGapHasPassed)
{
    long long Quickest = 1000000;
    for (int Try = 0; Try < Tries && Quickest >= 100; ++Try) {
        CMinimumDelay Delay;
        Delay.delay(0);
        std::this_thread::sleep_for(milliseconds(150));
        bool Slept = true;
        Quickest = std::min(Quickest, msecsTaken([&] { Slept = Delay.delay(100); }));
        EXPECT_FALSE(Slept) << "try " << Try;
    }
    EXPECT_LT(Quickest, 100) << "no sleep of the delay";
}

TEST(MinimumDelay, SleepOfOneCallCountsTowardTheNextGap)
{
    long long Quickest = 1000000;
    for (int Try = 0; Try < Tries && Quickest >= 400; ++Try) {
        CMinimumDelay Delay;
        std::this_thread::sleep_for(milliseconds(200));
        // Sleeps ~200 ms; the reference is the entry of this call, so the
        // next call has to wait only ~200 ms more.
        const auto FirstCall = steady_clock::now();
        Delay.delay(400);
        bool Slept = false;
        const long long Taken = msecsTaken([&] { Slept = Delay.delay(400); });
        EXPECT_GE(msecsSince(FirstCall), 400) << "try " << Try;
        // A first call that overslept by the whole gap leaves nothing to sleep.
        if (Slept) {
            Quickest = std::min(Quickest, Taken);
        }
    }
    EXPECT_LT(Quickest, 400) << "not a whole gap after the first call returned";
}
