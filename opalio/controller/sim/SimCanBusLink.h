#pragma once
// State shared by a simulated bus and its controllers; it outlives
// whichever of them goes last, so neither side ever reaches the other after
// it is gone.
#include <kelvo/BoundedRing.h>
#include <opalio/common/CANMsg.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <pthread.h>
#include <thread>

namespace Kelvo {

class CSimCanBus;

// Read-write lock that lets a waiting writer in before new readers, so that
// attaching or detaching a controller is never starved by traffic.
class CSimCanListLock {
public:
    CSimCanListLock()
    {
        pthread_rwlockattr_t Attr;
        pthread_rwlockattr_init(&Attr);
        pthread_rwlockattr_setkind_np(&Attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&m_Lock, &Attr);
        pthread_rwlockattr_destroy(&Attr);
    }
    ~CSimCanListLock() { pthread_rwlock_destroy(&m_Lock); }
    CSimCanListLock(const CSimCanListLock&) = delete;
    CSimCanListLock& operator=(const CSimCanListLock&) = delete;

    void lock() { pthread_rwlock_wrlock(&m_Lock); }
    void unlock() { pthread_rwlock_unlock(&m_Lock); }
    void lock_shared() { pthread_rwlock_rdlock(&m_Lock); }
    void unlock_shared() { pthread_rwlock_unlock(&m_Lock); }

private:
    pthread_rwlock_t m_Lock;
};

struct SimCanBusLink {
    // Guards the attach list and pBus: shared while delivering, exclusive
    // while attaching, detaching or ending the bus.
    CSimCanListLock ListLock;
    CSimCanBus* pBus = nullptr;

    // The bus's delivery queue: any controller writes, the bus's delivery
    // thread reads. It lives as long as the link, so a writer needs no lock;
    // once the bus is gone, Accepting is false and writes are refused.
    static constexpr uint32_t QueueSize = 1024;
    CBoundedRing<CCANMsg> Queue{QueueSize};
    std::atomic<bool> Accepting{true};

    // Queues a copy of the frame, waiting up to Wait_ms in all for room
    // (sleeping, not spinning); false when it was not queued.
    bool write(const CCANMsg& rMsg, uint32_t Wait_ms)
    {
        if (!Accepting.load(std::memory_order_acquire))
            return false;
        if (Queue.tryPush(rMsg))
            return true;
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Wait_ms);
        while (std::chrono::steady_clock::now() < Deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            if (!Accepting.load(std::memory_order_acquire))
                return false;
            if (Queue.tryPush(rMsg))
                return true;
        }
        return false;
    }
};

} // namespace Kelvo
