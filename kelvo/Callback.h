/*
 * Two callback templates bind a member function to an object (Callback2 can also bind a free
 * function) and compare callbacks by what they are bound to. Callback0 places a ChildMethod in a
 * 32-byte aligned buffer inside the callback and reaches it only through the virtual Base
 * interface. Copying therefore clones it into the copy's own buffer, and destruction runs ~Base in
 * place. Callback2 wraps the call in a std::function and keeps the object address, a per-type tag
 * and the raw bytes of the function pointer beside it; equality compares only those three. Calling
 * either while unset throws std::logic_error.
 */
#pragma once
// A small callable holding an object pointer and a member function, stored in
// place (no allocation).
#include <cstddef>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace cb {

// Text of the exception thrown when an unset callback is called.
inline constexpr const char* unset_call_error = "Attempting to invoke null callback.";

template <typename R>
class Callback0 {
public:
    // Interface of the bound callable kept in the storage.
    class Base {
    public:
        virtual ~Base() = default;
        virtual R call() const = 0;
        virtual bool equals(const Base& Other) const = 0;
        virtual bool less(const Base& Other) const = 0;
        // Address of the bound object; less() orders by it before anything else.
        virtual const void* Comp() const = 0;
        // Stands in for a runtime type check: each ChildMethod<T, Method> instantiation returns
        // the address of its own static tag, so equal addresses mean the same concrete type.
        virtual const void* kind() const = 0;
        // Copy-constructs this object into the raw storage at pMem and returns it; the caller ends
        // its life with ~Base, never delete.
        virtual Base* cloneInto(void* pMem) const = 0;
    };

    // A member function of T bound to an object of T.
    template <typename T, typename Method = R (T::*)()>
    class ChildMethod : public Base {
    public:
        ChildMethod(T* pObj, Method Func) : mObj(pObj), mFunc(Func) {}
        R call() const override { return (mObj->*mFunc)(); }
        bool equals(const Base& Other) const override
        {
            // The static_cast below is known to reach Other's real type only after the kinds
            // match.
            if (Other.kind() != kind()) {
                return false;
            }
            const auto& o = static_cast<const ChildMethod&>(Other);
            return o.mObj == mObj && o.mFunc == mFunc;
        }
        bool less(const Base& Other) const override
        {
            if (Comp() != Other.Comp()) {
                // std::less gives a total order even over pointers to unrelated objects, where the
                // built-in < does not.
                return std::less<const void*>()(Comp(), Other.Comp());
            }
            if (Other.kind() != kind()) {
                return false;
            }
            const auto& o = static_cast<const ChildMethod&>(Other);
            // Pointers to members have no ordering operator, so their bytes are compared; this
            // gives a fixed order within a run but carries no further meaning.
            return std::memcmp(&mFunc, &o.mFunc, sizeof(Method)) < 0;
        }
        const void* Comp() const override { return static_cast<const void*>(mObj); }
        const void* kind() const override
        {
            // A function-local static in a template member exists once per instantiation, so its
            // address tells instantiations apart.
            static const char tag = 0;
            return &tag;
        }
        Base* cloneInto(void* pMem) const override { return new (pMem) ChildMethod(*this); }

    private:
        T* mObj;
        Method mFunc;
    };

    Callback0() = default;

    template <typename T>
    Callback0(T* pObj, R (T::*Func)())
    {
        // Leaves the callback unset when pObj or Func is null.
        bind<ChildMethod<T>>(pObj, Func);
    }
    template <typename T>
    Callback0(T* pObj, R (T::*Func)() const)
    {
        bind<ChildMethod<T, R (T::*)() const>>(pObj, Func);
    }
    template <typename T>
    Callback0(T& Obj, R (T::*Func)()) : Callback0(&Obj, Func)
    {
    }
    template <typename T>
    Callback0(T& Obj, R (T::*Func)() const) : Callback0(&Obj, Func)
    {
    }

    // Clones into this object's own mMem; copying the pointer alone would leave it aimed at
    // Other's buffer.
    Callback0(const Callback0& Other)
    {
        if (Other.mCallback) {
            mCallback = Other.mCallback->cloneInto(mMem);
        }
    }
    Callback0& operator=(const Callback0& Other)
    {
        if (this != &Other) {
            // The current occupant of mMem must be destroyed before cloneInto builds a new one
            // over it.
            reset();
            if (Other.mCallback) {
                mCallback = Other.mCallback->cloneInto(mMem);
            }
        }
        return *this;
    }
    ~Callback0() { reset(); }

    // Calls the bound member and returns its result; throws std::logic_error
    // with unset_call_error when nothing is bound.
    R operator()() const
    {
        if (!mCallback) {
            throw std::logic_error(unset_call_error);
        }
        return mCallback->call();
    }

    bool isSet() const { return mCallback != nullptr; }
    explicit operator bool() const { return isSet(); }

    // mCallback points into mMem, so only the destructor runs; there is no allocation to free.
    void reset()
    {
        if (mCallback) {
            mCallback->~Base();
            mCallback = nullptr;
        }
    }

    friend bool operator==(const Callback0& A, const Callback0& B)
    {
        // Two unset callbacks compare equal; one unset and one set compare unequal.
        if (!A.mCallback || !B.mCallback) {
            return A.mCallback == B.mCallback;
        }
        return A.mCallback->equals(*B.mCallback);
    }
    friend bool operator!=(const Callback0& A, const Callback0& B) { return !(A == B); }
    // Unset callbacks order first; bound ones by object, then by member.
    friend bool operator<(const Callback0& A, const Callback0& B)
    {
        if (!A.mCallback || !B.mCallback) {
            // Unset sorts before set; two unset callbacks are not less than each other, which
            // matches operator==.
            return !A.mCallback && B.mCallback;
        }
        return A.mCallback->less(*B.mCallback);
    }

private:
    template <typename Child, typename T, typename Method>
    void bind(T* pObj, Method Func)
    {
        // Checked at compile time for each bound type, so the placement new below never writes
        // past mMem or misaligns the object.
        static_assert(sizeof(Child) <= sizeof(mMem), "bound callable does not fit its storage");
        static_assert(alignof(Child) <= alignof(std::max_align_t), "bound callable is over-aligned");
        if (pObj && Func) {
            mCallback = new (mMem) Child(pObj, Func);
        }
    }

    alignas(std::max_align_t) unsigned char mMem[32];
    // Null while unset; otherwise it points at the object constructed in mMem.
    Base* mCallback = nullptr;
};

} // namespace cb

namespace cb {

// A two-argument callback: empty, bound to a free function, or bound to a
// member function of an object. Two callbacks are equal when they are bound
// to the same object and function (or are both empty).
template <typename R, typename A1, typename A2>
class Callback2 {
public:
    Callback2() = default;

    explicit Callback2(R (*Func)(A1, A2))
    {
        if (Func) {
            // A free function is keyed by a null object, its pointer type and its bytes.
            bindKey(nullptr, Func);
            mFunc = [Func](A1 a1, A2 a2) -> R { return Func(std::forward<A1>(a1), std::forward<A2>(a2)); };
        }
    }
    template <typename T>
    Callback2(T* pObj, R (T::*Func)(A1, A2))
    {
        bindMember(pObj, Func);
    }
    template <typename T>
    Callback2(T* pObj, R (T::*Func)(A1, A2) const)
    {
        bindMember(pObj, Func);
    }
    template <typename T>
    Callback2(T& Obj, R (T::*Func)(A1, A2)) : Callback2(&Obj, Func)
    {
    }
    template <typename T>
    Callback2(T& Obj, R (T::*Func)(A1, A2) const) : Callback2(&Obj, Func)
    {
    }

    // Calls the bound function; throws std::logic_error with
    // unset_call_error when nothing is bound.
    R operator()(A1 a1, A2 a2) const
    {
        if (!mFunc) {
            throw std::logic_error(unset_call_error);
        }
        return mFunc(std::forward<A1>(a1), std::forward<A2>(a2));
    }

    bool isSet() const { return static_cast<bool>(mFunc); }
    explicit operator bool() const { return isSet(); }
    // The object a member function is bound to, or null.
    const void* object() const { return mObj; }

    void reset()
    {
        // mKey must be zeroed because bindKey copies only sizeof(F) bytes while operator==
        // compares all 32, so unused bytes have to stay zero.
        mFunc = nullptr;
        mObj = nullptr;
        mKind = nullptr;
        std::memset(mKey, 0, sizeof(mKey));
    }

    friend bool operator==(const Callback2& A, const Callback2& B)
    {
        if (!A.mFunc || !B.mFunc) {
            return !A.mFunc && !B.mFunc;
        }
        // The same member bound to two different objects differs in mObj and compares unequal. The
        // same free function bound twice gives a null mObj, the same kind and the same key bytes,
        // so the two compare equal.
        return A.mObj == B.mObj && A.mKind == B.mKind && std::memcmp(A.mKey, B.mKey, sizeof(mKey)) == 0;
    }
    friend bool operator!=(const Callback2& A, const Callback2& B) { return !(A == B); }

private:
    template <typename F>
    static const void* kindOf()
    {
        // One tag per F; its address identifies the function-pointer type in mKind.
        static const char tag = 0;
        return &tag;
    }
    template <typename F>
    void bindKey(const void* pObj, F Func)
    {
        static_assert(sizeof(F) <= sizeof(mKey), "bound function does not fit its key");
        mObj = pObj;
        mKind = kindOf<F>();
        std::memcpy(mKey, &Func, sizeof(F));
    }
    template <typename T, typename Method>
    void bindMember(T* pObj, Method Func)
    {
        // A null object or a null member leaves the callback unset.
        if (pObj && Func) {
            bindKey(static_cast<const void*>(pObj), Func);
            // The lambda keeps the raw pObj, so the object must outlive every call made through
            // this callback and its copies.
            mFunc = [pObj, Func](A1 a1, A2 a2) -> R { return (pObj->*Func)(std::forward<A1>(a1), std::forward<A2>(a2)); };
        }
    }

    std::function<R(A1, A2)> mFunc;
    const void* mObj = nullptr;
    // Keeps keys of different function-pointer types apart, since their raw bytes alone are not
    // comparable.
    const void* mKind = nullptr;
    unsigned char mKey[32] = {};
};

} // namespace cb
