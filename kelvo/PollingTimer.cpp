/*
 * Each start() sets the deadline to the clock's current value plus the period, and both queries
 * compare the clock against that deadline, so a test clock moves expiry as well.
 */
#include <kelvo/PollingTimer.h>
#include <kelvo/TestClock.h>

namespace Kelvo {

CPollingTimer::CPollingTimer(uint32_t Period_ms) : m_dwPeriod(Period_ms), m_dwTimestamp(0)
{
    start();
}

void CPollingTimer::start()
{
    m_dwTimestamp = getMilliSec() + m_dwPeriod;
}

void CPollingTimer::start(uint32_t Period_ms)
{
    m_dwPeriod = Period_ms;
    start();
}

bool CPollingTimer::isExpired() const
{
    return getMilliSec() >= m_dwTimestamp;
}

uint64_t CPollingTimer::msecsToExpiration() const
{
    uint64_t now = getMilliSec();
    // Compared first because the unsigned subtraction would wrap to a huge value once the deadline
    // has passed.
    return now >= m_dwTimestamp ? 0 : m_dwTimestamp - now;
}

uint64_t CPollingTimer::getMilliSec()
{
    return Clock::monotonicMs();
}

} // namespace Kelvo
