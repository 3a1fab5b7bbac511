#pragma once
// Which objects other threads are using right now, so that whoever retires
// an object can wait until they are done with it.
//
// A user enters an object while the object is still reachable under its
// owner's lock (in the owner's table, slot or pointer), and leaves it when
// done. The owner first makes the object unreachable under that same lock,
// then waits until it is unused: no use can begin afterwards, and the uses
// that began before end by themselves. Uses by the waiting thread itself are
// not waited for, so code that retires the object it is being called
// through does not deadlock.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Kelvo {

class CUseRegistry {
public:
    CUseRegistry() = default;
    CUseRegistry(const CUseRegistry&) = delete;
    CUseRegistry& operator=(const CUseRegistry&) = delete;

    void enter(const void* pObject)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Uses.push_back(Use{pObject, std::this_thread::get_id()});
    }

    void leave(const void* pObject)
    {
        {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            const Use Mine{pObject, std::this_thread::get_id()};
            auto It = std::find(m_Uses.begin(), m_Uses.end(), Mine);
            if (It != m_Uses.end())
                m_Uses.erase(It);
        }
        m_Left.notify_all();
    }

    // Whether the calling thread uses the object now (it is inside a call
    // on it).
    bool usedByThisThread(const void* pObject)
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        const Use Mine{pObject, std::this_thread::get_id()};
        return std::find(m_Uses.begin(), m_Uses.end(), Mine) != m_Uses.end();
    }

    // Returns once no other thread uses the object.
    void waitUntilUnused(const void* pObject)
    {
        const std::thread::id Self = std::this_thread::get_id();
        std::unique_lock<std::mutex> Lock(m_Mutex);
        m_Left.wait(Lock, [&] {
            return std::none_of(m_Uses.begin(), m_Uses.end(),
                                [&](const Use& U) { return U.pObject == pObject && U.Thread != Self; });
        });
    }

    // Uses an object for a scope; a null object is not entered.
    class CScope {
    public:
        CScope(CUseRegistry& Registry, const void* pObject) : m_Registry(Registry), m_pObject(pObject)
        {
            if (m_pObject != nullptr)
                m_Registry.enter(m_pObject);
        }
        ~CScope()
        {
            if (m_pObject != nullptr)
                m_Registry.leave(m_pObject);
        }
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        CUseRegistry& m_Registry;
        const void* m_pObject;
    };

private:
    struct Use {
        const void* pObject;
        std::thread::id Thread;
        bool operator==(const Use& Other) const { return pObject == Other.pObject && Thread == Other.Thread; }
    };

    std::mutex m_Mutex;
    std::condition_variable m_Left;
    std::vector<Use> m_Uses;
};

} // namespace Kelvo
