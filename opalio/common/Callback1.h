#pragma once
// A one-argument callback bound to a member function of an object. It knows
// the object it is bound to, so an owner can clear only its own binding.
#include <kelvo/Callback.h>

#include <functional>
#include <stdexcept>

namespace Kelvo {

template <typename R, typename A>
class CCallback1 {
public:
    CCallback1() = default;

    template <typename T>
    CCallback1(T* pObj, R (T::*Func)(A)) : m_pObj(pObj), m_Func([pObj, Func](A a) { return (pObj->*Func)(a); })
    {
    }
    template <typename T>
    CCallback1(T& Obj, R (T::*Func)(A)) : CCallback1(&Obj, Func)
    {
    }

    // Throws std::logic_error when nothing is bound.
    R operator()(A a) const
    {
        if (!m_Func)
            throw std::logic_error(cb::unset_call_error);
        return m_Func(a);
    }

    bool isSet() const { return static_cast<bool>(m_Func); }
    explicit operator bool() const { return isSet(); }
    // The object the callback is bound to, or null.
    const void* object() const { return m_pObj; }
    void reset()
    {
        m_Func = nullptr;
        m_pObj = nullptr;
    }

private:
    const void* m_pObj = nullptr;
    std::function<R(A)> m_Func;
};

} // namespace Kelvo
