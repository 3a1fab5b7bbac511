#pragma once
// A listener or callback that other threads call while its owner may
// replace or clear it.
//
// A call runs under the slot's lock, so replacing or clearing the slot
// returns only after a call in progress has ended: the owner may destroy
// what it cleared as soon as that returns. The lock is re-entrant, so the
// called code may replace or clear the slot itself. The call runs on a copy
// of the value, which stays valid when the called code replaces the slot.
//
// The lock and the value live in a block that a call keeps alive until it
// has released the lock, so the called code may also destroy the slot's
// owner. Destroying the slot clears it: on another thread it waits for a
// call in progress like clearing does; from inside a call it only clears.
//
// Reading the value (get) waits for no call: a thread that a call waits for
// may read the slot.
#include <memory>
#include <mutex>
#include <utility>

namespace Kelvo {

template <typename T>
class CDeliverySlot {
    struct Block {
        // Held by a call and by every change of the value.
        std::recursive_mutex Mutex;
        // Held besides by a change of the value, and by a read.
        std::mutex ValueMutex;
        T Value{};
        // Set under the lock when the slot is destroyed.
        bool Gone = false;
    };

public:
    // Keeps the slot's block: delivers through it while the slot lives, and
    // calls nothing once the slot has been destroyed. For code that calls
    // out (and may so have its owner destroyed) before it delivers.
    class CHold {
    public:
        template <typename Fn>
        void deliver(Fn&& Call) const
        {
            std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
            T Current = m_Block->Value;
            if (Current)
                Call(Current);
        }

        // True once the slot has been destroyed, its owner with it: code
        // that called out must then leave without touching the owner.
        bool slotGone() const
        {
            std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
            return m_Block->Gone;
        }

    private:
        friend class CDeliverySlot;
        explicit CHold(std::shared_ptr<Block> Kept) : m_Block(std::move(Kept)) {}
        std::shared_ptr<Block> m_Block;
    };

    CDeliverySlot() : m_Block(std::make_shared<Block>()) {}
    ~CDeliverySlot()
    {
        T Old{};
        std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
        exchange(Old);
        m_Block->Gone = true;
    }
    CDeliverySlot(const CDeliverySlot&) = delete;
    CDeliverySlot& operator=(const CDeliverySlot&) = delete;

    void set(T Value)
    {
        std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
        exchange(Value);
    }

    // Clears the slot only if it still holds Value.
    template <typename U>
    void clearIf(const U& Value)
    {
        T Old{};
        std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
        if (m_Block->Value == Value)
            exchange(Old);
    }

    // Changes the value in place under the lock: like set, returns only
    // after a call in progress has ended; a call may change the slot itself.
    template <typename Fn>
    void update(Fn&& Change)
    {
        std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
        T Changed = m_Block->Value;
        Change(Changed);
        exchange(Changed);
    }

    // Does not wait for a call in progress.
    T get() const
    {
        std::lock_guard<std::mutex> Guard(m_Block->ValueMutex);
        return m_Block->Value;
    }

    // Calls Fn with the value when the slot holds one. Once Fn has been
    // called, only the kept block is touched: the slot may be gone.
    template <typename Fn>
    void deliver(Fn&& Call)
    {
        hold().deliver(std::forward<Fn>(Call));
    }

    CHold hold() const { return CHold(m_Block); }

private:
    // Swaps the value with Other; the call lock is held.
    void exchange(T& Other)
    {
        std::lock_guard<std::mutex> Guard(m_Block->ValueMutex);
        std::swap(m_Block->Value, Other);
    }

    const std::shared_ptr<Block> m_Block;
};

} // namespace Kelvo
