#pragma once
// Bounded first-in-first-out queue with blocking read and write, safe for
// any number of reading and writing threads.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace Kelvo {

template <typename T>
class CMsgQueuePrivate {
public:
    explicit CMsgQueuePrivate(uint32_t Size) : dwSize(Size), ItemArray(Size) {}

    uint32_t dwSize;
    uint32_t In = 0;
    uint32_t Out = 0;
    uint32_t Count = 0;
    std::vector<T> ItemArray;
    std::mutex Mutex;
    std::condition_variable CondBufferNotEmpty;
    std::condition_variable CondBufferNotFull;
};

template <typename T>
class CMsgQueue {
public:
    // Throws std::invalid_argument for a capacity of 0.
    explicit CMsgQueue(uint32_t Size) : d(makePrivate(Size)) {}
    ~CMsgQueue() = default;
    CMsgQueue(const CMsgQueue&) = delete;
    CMsgQueue& operator=(const CMsgQueue&) = delete;

    // Queues a copy of Item, waiting up to Timeout_ms in all for room; false
    // when the queue stayed full. Time-out 0 never waits.
    bool write(const T& Item, uint32_t Timeout_ms)
    {
        std::unique_lock<std::mutex> lock(d->Mutex);
        if (d->Count == d->dwSize) {
            if (Timeout_ms == 0) {
                return false;
            }
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout_ms);
            if (!d->CondBufferNotFull.wait_until(lock, deadline, [this] { return d->Count < d->dwSize; })) {
                return false;
            }
        }
        d->ItemArray[d->In] = Item;
        d->In = (d->In + 1) % d->dwSize;
        ++d->Count;
        lock.unlock();
        d->CondBufferNotEmpty.notify_one();
        return true;
    }

    // Takes the oldest item into Item, waiting up to Timeout_ms in all for
    // one; false (Item untouched) when the queue stayed empty. The slot keeps
    // its copy until a later write replaces it.
    bool read(T& Item, uint32_t Timeout_ms)
    {
        std::unique_lock<std::mutex> lock(d->Mutex);
        if (d->Count == 0) {
            if (Timeout_ms == 0) {
                return false;
            }
            auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout_ms);
            if (!d->CondBufferNotEmpty.wait_until(lock, deadline, [this] { return d->Count > 0; })) {
                return false;
            }
        }
        Item = d->ItemArray[d->Out];
        d->Out = (d->Out + 1) % d->dwSize;
        --d->Count;
        lock.unlock();
        d->CondBufferNotFull.notify_one();
        return true;
    }

    // Drops every waiting item and releases what the slots hold.
    void flush()
    {
        {
            std::lock_guard<std::mutex> lock(d->Mutex);
            for (auto& item : d->ItemArray) {
                item = T();
            }
            d->In = d->Out = d->Count = 0;
        }
        d->CondBufferNotFull.notify_all();
    }

private:
    static std::unique_ptr<CMsgQueuePrivate<T>> makePrivate(uint32_t Size)
    {
        if (Size == 0) {
            throw std::invalid_argument("Message queue capacity must not be 0");
        }
        return std::make_unique<CMsgQueuePrivate<T>>(Size);
    }

    std::unique_ptr<CMsgQueuePrivate<T>> d;
};

} // namespace Kelvo
