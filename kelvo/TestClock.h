#pragma once
// The clocks the library reads, and a test clock that replaces both while it
// exists: the monotonic clock of CPollingTimer and the wall clock of
// CDateTime::currentDateTime().
#include <cstdint>

namespace Kelvo {

namespace Clock {
// Monotonic milliseconds (the test clock's while one is installed).
uint64_t monotonicMs();
// Monotonic nanoseconds on the same clock (the test clock's milliseconds in
// nanoseconds while one is installed).
uint64_t monotonicNs();
// Milliseconds since the epoch (the test clock's while one is installed).
int64_t wallMs();
} // namespace Clock

// Installs a test clock for its lifetime; only advance() and setWallTime()
// move it. One test clock at a time: a second one throws std::logic_error.
class CTestClock {
public:
    explicit CTestClock(uint64_t MonotonicStart_ms = 1000000, int64_t WallStart_ms = 0);
    ~CTestClock();
    CTestClock(const CTestClock&) = delete;
    CTestClock& operator=(const CTestClock&) = delete;

    // Moves both clocks forward.
    void advance(uint64_t Msecs);
    void setWallTime(int64_t MsecsSinceEpoch);
    uint64_t monotonicMs() const;
    int64_t wallMs() const;

    // Moves the installed test clock, if any (used by the manual timer
    // manager).
    static void advanceInstalled(uint64_t Msecs);
    static bool isInstalled();
};

} // namespace Kelvo
