#include <qtfundra/MinimumDelay.h>

#include <thread>

namespace QtVorlix {

CMinimumDelay::CMinimumDelay()
    : m_LastCallTime(std::chrono::steady_clock::now())
{
}

bool CMinimumDelay::delay(int Msecs)
{
    const auto Now = std::chrono::steady_clock::now();
    const auto ElapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Now - m_LastCallTime).count();
    m_LastCallTime = Now;
    if (Msecs > ElapsedMs)
    {
        // sleep_for resumes with the remaining time when a signal interrupts it
        std::this_thread::sleep_for(std::chrono::milliseconds(Msecs - ElapsedMs));
        return true;
    }
    return false;
}

} // namespace QtVorlix
