#pragma once
// State shared by a simulated bus and its controllers; it outlives
// whichever of them goes last, so neither side ever reaches the other after
// it is gone.
#include <kelvo/MsgQueue.h>
#include <opalio/common/CANMsg.h>

#include <memory>
#include <mutex>
#include <pthread.h>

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

    // The bus's delivery queue; null once the bus is gone. A writer copies
    // the pointer and writes without holding any lock of the bus.
    std::mutex QueueMutex;
    std::shared_ptr<CMsgQueue<CCANMsg>> Queue;

    std::shared_ptr<CMsgQueue<CCANMsg>> queue()
    {
        std::lock_guard<std::mutex> Guard(QueueMutex);
        return Queue;
    }
};

} // namespace Kelvo
