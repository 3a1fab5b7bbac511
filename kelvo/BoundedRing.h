#pragma once
// Bounded lock-free ring for any number of producers and one consumer.
//
// Producers never block: tryPush() fails on a full ring. The consumer takes
// items with tryPop(), or with pop(), which spins a few microseconds and then
// parks until an item comes, the time-out passes or wake() is called. The
// spin is left out when the thread that builds the ring may run on one CPU
// only (as every thread of a process started pinned to one core): there the
// producer cannot run while the consumer spins, so the spin could never see
// an item arrive. A producer touches the wake-up mutex only when the
// consumer has announced that it is parked, so a busy ring costs no system
// call per item.
//
// Every slot carries a sequence number: a slot at position p is free for
// the producer that claimed p when its number is p, and holds that
// producer's item once its number is p + 1; the consumer hands it back for
// position p + capacity. Items from one producer come out in the order that
// producer pushed them.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <sched.h>
#include <stdexcept>

namespace Kelvo {

template <typename T>
class CBoundedRing {
public:
    // pop() without a time-out.
    static constexpr uint32_t WaitForever = UINT32_MAX;

    // Capacity is rounded up to a power of two; 0 or more than 2^30 throws
    // std::invalid_argument.
    explicit CBoundedRing(uint32_t Capacity)
        : m_Mask(roundUp(Capacity) - 1), m_Slots(new Slot[m_Mask + 1]), m_SpinRounds(onOneCpu() ? 0 : SpinRounds)
    {
        for (uint64_t i = 0; i <= m_Mask; ++i) {
            m_Slots[i].Sequence.store(i, std::memory_order_relaxed);
        }
    }
    CBoundedRing(const CBoundedRing&) = delete;
    CBoundedRing& operator=(const CBoundedRing&) = delete;

    uint32_t capacity() const { return static_cast<uint32_t>(m_Mask + 1); }

    // Whether pop() spins before it parks (see above).
    bool spinsBeforeParking() const { return m_SpinRounds > 0; }

    // Any thread. Queues a copy of Item; false when the ring is full.
    bool tryPush(const T& Item)
    {
        uint64_t Pos = m_Tail.load(std::memory_order_relaxed);
        Slot* pSlot;
        for (;;) {
            pSlot = &m_Slots[Pos & m_Mask];
            const uint64_t Sequence = pSlot->Sequence.load(std::memory_order_acquire);
            const int64_t Diff = static_cast<int64_t>(Sequence - Pos);
            if (Diff == 0) {
                if (m_Tail.compare_exchange_weak(Pos, Pos + 1, std::memory_order_relaxed)) {
                    break;
                }
            } else if (Diff < 0) {
                return false; // the consumer has not yet freed this slot
            } else {
                Pos = m_Tail.load(std::memory_order_relaxed);
            }
        }
        pSlot->Item = Item;
        // Sequentially consistent, like the consumer's announcement that it
        // parks: either the consumer sees this item, or this producer sees
        // the consumer parked and wakes it.
        pSlot->Sequence.store(Pos + 1, std::memory_order_seq_cst);
        // Only the first producer after the consumer parked wakes it. The
        // consumer announces itself and goes to wait holding the mutex, so
        // once this producer has held the mutex the consumer either waits
        // on the condition, and the notification reaches it, or has moved
        // on and finds the item when it checks again. Notifying after the
        // unlock spares the woken consumer a wait for the mutex.
        if (m_Parked.load(std::memory_order_seq_cst) && m_Parked.exchange(false, std::memory_order_seq_cst)) {
            {
                std::lock_guard<std::mutex> Lock(m_WakeMutex);
            }
            m_WakeUp.notify_one();
        }
        return true;
    }

    // Consumer only. Takes the oldest item; false when there is none.
    bool tryPop(T& Item)
    {
        Slot& rSlot = m_Slots[m_Head & m_Mask];
        if (rSlot.Sequence.load(std::memory_order_acquire) != m_Head + 1) {
            return false;
        }
        Item = rSlot.Item;
        rSlot.Sequence.store(m_Head + m_Mask + 1, std::memory_order_release);
        ++m_Head;
        return true;
    }

    // Consumer only. Takes the oldest item, waiting up to Timeout_ms
    // (WaitForever: no limit) for one; false on time-out or when wake() was
    // called (a wake-up is used up by the pop that returns false for it).
    bool pop(T& Item, uint32_t Timeout_ms)
    {
        if (tryPop(Item)) {
            return true;
        }
        if (Timeout_ms == 0) {
            return false;
        }
        // A short bounded spin catches an item that is on its way.
        for (int i = 0; i < m_SpinRounds; ++i) {
            if (m_WakeRequested.load(std::memory_order_relaxed)) {
                break;
            }
            relax();
            if (tryPop(Item)) {
                return true;
            }
        }
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout_ms);
        std::unique_lock<std::mutex> Lock(m_WakeMutex);
        bool Got = false;
        for (;;) {
            // Announced anew on every round: the producer that wakes the
            // consumer takes the announcement back.
            m_Parked.store(true, std::memory_order_seq_cst);
            if (readable()) {
                Got = tryPop(Item);
                break;
            }
            if (m_WakeRequested.exchange(false, std::memory_order_relaxed)) {
                break;
            }
            if (Timeout_ms == WaitForever) {
                m_WakeUp.wait(Lock);
            } else if (m_WakeUp.wait_until(Lock, Deadline) == std::cv_status::timeout) {
                Got = tryPop(Item);
                break;
            }
        }
        m_Parked.store(false, std::memory_order_relaxed);
        return Got;
    }

    // Any thread. Makes the consumer's pop() return false once it finds no
    // item: a parked consumer at once, otherwise at its next empty pop.
    void wake()
    {
        {
            // Set under the mutex: a consumer about to park checks it there.
            std::lock_guard<std::mutex> Lock(m_WakeMutex);
            m_WakeRequested.store(true, std::memory_order_relaxed);
        }
        m_WakeUp.notify_one();
    }

private:
    struct Slot {
        std::atomic<uint64_t> Sequence{0};
        T Item{};
    };

    // About 1-4 µs on current processors.
    static constexpr int SpinRounds = 64;

    static uint64_t roundUp(uint32_t Capacity)
    {
        if (Capacity == 0 || Capacity > (1u << 30)) {
            throw std::invalid_argument("Ring capacity must be 1 .. 2^30");
        }
        uint64_t Size = 1;
        while (Size < Capacity) {
            Size <<= 1;
        }
        return Size;
    }

    // The calling thread may run on one CPU only. When the set cannot be
    // read, more are assumed.
    static bool onOneCpu()
    {
        cpu_set_t Cpus;
        CPU_ZERO(&Cpus);
        return ::sched_getaffinity(0, sizeof(Cpus), &Cpus) == 0 && CPU_COUNT(&Cpus) == 1;
    }

    static void relax()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }

    // Consumer only: the next slot holds an item. Sequentially consistent,
    // to pair with the producers' publication (see tryPush).
    bool readable() const
    {
        return m_Slots[m_Head & m_Mask].Sequence.load(std::memory_order_seq_cst) == m_Head + 1;
    }

    const uint64_t m_Mask;
    std::unique_ptr<Slot[]> m_Slots;
    const int m_SpinRounds;
    alignas(64) std::atomic<uint64_t> m_Tail{0}; // next position to claim
    alignas(64) uint64_t m_Head = 0;              // consumer only
    std::atomic<bool> m_Parked{false};
    std::atomic<bool> m_WakeRequested{false};
    std::mutex m_WakeMutex;
    std::condition_variable m_WakeUp;
};

} // namespace Kelvo
