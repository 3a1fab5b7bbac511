#pragma once
// A one-slot mailbox: a write replaces the item and counts once, a read waits
// for a count.
#include <kelvo/Mutex.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Kelvo {

class CMsgBoxPrivate {
public:
    CMutex Mutex;               // guards the item
    std::mutex SemMutex;        // guards UsedSpace
    std::condition_variable SemWait;
    uint32_t UsedSpace = 0;     // counting semaphore
};

template <typename T>
class CMsgBox {
public:
    CMsgBox() = default;
    CMsgBox(const CMsgBox&) = delete;
    CMsgBox& operator=(const CMsgBox&) = delete;

    // Copies the item in (not blocked) and counts once.
    void write(const T& Item)
    {
        {
            CGuard Guard(d.Mutex);
            m_Item = Item;
            m_Item.m_Blocked = false;
        }
        {
            std::lock_guard<std::mutex> Lock(d.SemMutex);
            ++d.UsedSpace;
        }
        d.SemWait.notify_one();
    }

    // Waits up to Timeout_ms for a count; true with the item copied out.
    bool read(T& Item, uint32_t Timeout_ms)
    {
        {
            std::unique_lock<std::mutex> Lock(d.SemMutex);
            if (!d.SemWait.wait_for(Lock, std::chrono::milliseconds(Timeout_ms), [this] { return d.UsedSpace > 0; }))
                return false;
            --d.UsedSpace;
        }
        CGuard Guard(d.Mutex);
        Item = m_Item;
        return true;
    }

    // Takes one count without waiting.
    void purge()
    {
        std::lock_guard<std::mutex> Lock(d.SemMutex);
        if (d.UsedSpace > 0)
            --d.UsedSpace;
    }

    // Takes every count.
    void drain()
    {
        std::lock_guard<std::mutex> Lock(d.SemMutex);
        d.UsedSpace = 0;
    }

private:
    T m_Item;
    CMsgBoxPrivate d;
};

} // namespace Kelvo
