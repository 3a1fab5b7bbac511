#pragma once
#include <chrono>

namespace QtVorlix {

// Blocks the calling thread so that at least a given time lies between two
// calls. Measured on the monotonic clock, so wall-clock jumps do not matter.
class CMinimumDelay
{
public:
    CMinimumDelay();
    // Sleeps until Msecs have passed since the entry of the previous call (or
    // construction); true if it slept.
    bool delay(int Msecs);

private:
    std::chrono::steady_clock::time_point m_LastCallTime;
};

} // namespace QtVorlix
