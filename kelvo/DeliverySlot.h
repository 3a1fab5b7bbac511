#pragma once
// A listener or callback that other threads call while its owner may
// replace or clear it.
//
// A call runs under the slot's lock, so replacing or clearing the slot
// returns only after a call in progress has ended: the owner may destroy
// what it cleared as soon as that returns. The lock is re-entrant, so the
// called code may replace or clear the slot itself. The call runs on a copy
// of the value, which stays valid when the called code replaces the slot.
#include <mutex>
#include <utility>

namespace Kelvo {

template <typename T>
class CDeliverySlot {
public:
    CDeliverySlot() = default;
    CDeliverySlot(const CDeliverySlot&) = delete;
    CDeliverySlot& operator=(const CDeliverySlot&) = delete;

    void set(T Value)
    {
        std::lock_guard<std::recursive_mutex> Guard(m_Mutex);
        std::swap(m_Value, Value);
    }

    // Clears the slot only if it still holds Value.
    template <typename U>
    void clearIf(const U& Value)
    {
        std::lock_guard<std::recursive_mutex> Guard(m_Mutex);
        if (m_Value == Value)
            m_Value = T();
    }

    T get() const
    {
        std::lock_guard<std::recursive_mutex> Guard(m_Mutex);
        return m_Value;
    }

    // Calls Fn with the value when the slot holds one.
    template <typename Fn>
    void deliver(Fn&& Call)
    {
        std::lock_guard<std::recursive_mutex> Guard(m_Mutex);
        T Current = m_Value;
        if (Current)
            Call(Current);
    }

private:
    mutable std::recursive_mutex m_Mutex;
    T m_Value{};
};

} // namespace Kelvo
