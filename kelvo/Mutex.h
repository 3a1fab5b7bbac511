#pragma once
#include <mutex>

namespace Kelvo {

// Re-entrant mutex: the owning thread may lock it again and must then unlock
// it as often.
class CMutex {
public:
    CMutex() = default;
    CMutex(const CMutex&) = delete;
    CMutex& operator=(const CMutex&) = delete;

    void lock() { m_Mutex.lock(); }
    void unlock() { m_Mutex.unlock(); }
    bool tryLock() { return m_Mutex.try_lock(); }

private:
    std::recursive_mutex m_Mutex;
};

// Scope guard: locks on construction, unlocks on destruction. A null
// pointer guards nothing.
class CGuard {
public:
    explicit CGuard(CMutex* pMutex) : m_pMutex(pMutex)
    {
        if (m_pMutex) {
            m_pMutex->lock();
        }
    }
    explicit CGuard(CMutex& Mutex) : m_pMutex(&Mutex) { m_pMutex->lock(); }
    ~CGuard()
    {
        if (m_pMutex) {
            m_pMutex->unlock();
        }
    }
    CGuard(const CGuard&) = delete;
    CGuard& operator=(const CGuard&) = delete;

    CMutex* m_pMutex;
};

} // namespace Kelvo
