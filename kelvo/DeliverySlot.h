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
#include <memory>
#include <mutex>
#include <utility>

namespace Kelvo {

template <typename T>
class CDeliverySlot {
    struct Block {
        std::recursive_mutex Mutex;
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
        std::swap(m_Block->Value, Old);
        m_Block->Gone = true;
    }
    CDeliverySlot(const CDeliverySlot&) = delete;
    CDeliverySlot& operator=(const CDeliverySlot&) = delete;

    void set(T Value)
    {
        std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
        std::swap(m_Block->Value, Value);
    }

    // Clears the slot only if it still holds Value.
    template <typename U>
    void clearIf(const U& Value)
    {
        T Old{};
        std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
        if (m_Block->Value == Value)
            std::swap(m_Block->Value, Old);
    }

    // Changes the value in place under the lock: like set, returns only
    // after a call in progress has ended; a call may change the slot itself.
    template <typename Fn>
    void update(Fn&& Change)
    {
        std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
        Change(m_Block->Value);
    }

    T get() const
    {
        std::lock_guard<std::recursive_mutex> Guard(m_Block->Mutex);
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
    const std::shared_ptr<Block> m_Block;
};

} // namespace Kelvo
