#pragma once
#include <cstdint>

namespace Kelvo {

// A deadline on the monotonic clock: expires Period ms after start().
class CPollingTimer {
public:
    // Starts at construction.
    explicit CPollingTimer(uint32_t Period_ms = 0);

    // Restarts with the current period.
    void start();
    // Restarts with a new period.
    void start(uint32_t Period_ms);
    bool isExpired() const;
    // Milliseconds left; 0 once the deadline has passed.
    uint64_t msecsToExpiration() const;

    // The monotonic 64-bit millisecond clock the timer measures with.
    static uint64_t getMilliSec();

    uint32_t m_dwPeriod;
    uint64_t m_dwTimestamp; // deadline on getMilliSec()'s clock
};

} // namespace Kelvo
