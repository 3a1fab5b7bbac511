/*
 * Routes the process clocks either to std::chrono or to values that a CTestClock installs.
 * g_Installed picks the source, and the test clock's monotonic and wall values live in atomics
 * that every reader shares. Only one test clock can be installed at a time, and while it is, time
 * moves only through advance and setWallTime.
 */
#include <kelvo/TestClock.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

namespace Kelvo {

namespace {
std::atomic<bool> g_Installed{false};
std::atomic<uint64_t> g_Monotonic{0};
std::atomic<int64_t> g_Wall{0};
} // namespace

namespace Clock {

uint64_t monotonicMs()
{
    if (g_Installed.load(std::memory_order_acquire)) {
        return g_Monotonic.load(std::memory_order_acquire);
    }
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t monotonicNs()
{
    if (g_Installed.load(std::memory_order_acquire)) {
        // The test clock has millisecond resolution: 5 ms reads as 5,000,000 ns.
        return g_Monotonic.load(std::memory_order_acquire) * 1000000u;
    }
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

int64_t wallMs()
{
    if (g_Installed.load(std::memory_order_acquire)) {
        return g_Wall.load(std::memory_order_acquire);
    }
    using namespace std::chrono;
    return static_cast<int64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

} // namespace Clock

CTestClock::CTestClock(uint64_t MonotonicStart_ms, int64_t WallStart_ms)
{
    bool expected = false;
    // The exchange succeeds only when no clock is installed, so a second CTestClock throws instead
    // of sharing the values.
    if (!g_Installed.compare_exchange_strong(expected, true)) {
        throw std::logic_error("A test clock is already installed");
    }
    g_Monotonic.store(MonotonicStart_ms);
    g_Wall.store(WallStart_ms);
}

CTestClock::~CTestClock()
{
    // The stored values stay, but readers go back to the real clocks.
    g_Installed.store(false);
}

void CTestClock::advance(uint64_t Msecs)
{
    advanceInstalled(Msecs);
}

void CTestClock::setWallTime(int64_t MsecsSinceEpoch)
{
    g_Wall.store(MsecsSinceEpoch);
}

uint64_t CTestClock::monotonicMs() const
{
    return g_Monotonic.load();
}

int64_t CTestClock::wallMs() const
{
    return g_Wall.load();
}

void CTestClock::advanceInstalled(uint64_t Msecs)
{
    // Does nothing unless a test clock is installed. Both clocks move by the same amount, so wall
    // time keeps its offset from monotonic time.
    if (g_Installed.load()) {
        g_Monotonic.fetch_add(Msecs);
        g_Wall.fetch_add(static_cast<int64_t>(Msecs));
    }
}

bool CTestClock::isInstalled()
{
    return g_Installed.load();
}

} // namespace Kelvo
