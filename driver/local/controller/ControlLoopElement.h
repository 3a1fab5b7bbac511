#pragma once
// The elements of a host-side control loop: what a loop reads (its input),
// what it writes (its output), and the lock every element carries.
#include <kelvo/Mutex.h>

#include <limits>
#include <memory>

namespace Vxl {

// Base of every element: each element has its own recursive access lock.
class IControlLoopElement {
public:
    IControlLoopElement() = default;
    virtual ~IControlLoopElement() = default;
    IControlLoopElement(const IControlLoopElement&) = delete;
    IControlLoopElement& operator=(const IControlLoopElement&) = delete;

    // Prepares the element before the loop runs.
    virtual void init() = 0;

    // A lock the operating system refuses raises std::system_error.
    void lockAccess() const { m_Mutex.lock(); }
    void unlockAccess() const { m_Mutex.unlock(); }

protected:
    mutable Kelvo::CMutex m_Mutex;
};

// Scoped lock of one element.
class CControlLoopElementGuard {
public:
    explicit CControlLoopElementGuard(const IControlLoopElement* Element) : m_Element(Element)
    {
        m_Element->lockAccess();
    }
    ~CControlLoopElementGuard() { m_Element->unlockAccess(); }
    CControlLoopElementGuard(const CControlLoopElementGuard&) = delete;
    CControlLoopElementGuard& operator=(const CControlLoopElementGuard&) = delete;

private:
    const IControlLoopElement* m_Element;
};

// What a loop reads its actual value from.
class ILoopInInterface {
public:
    virtual ~ILoopInInterface() = default;
    virtual double readInputValue() = 0;
};

// What a loop writes its control value to.
class ILoopOutInterface {
public:
    // Hands the value to the real output.
    virtual void writeOutputValue(double Value) = 0;
    virtual ~ILoopOutInterface() = default;
    // Tells the output that its loop was enabled or disabled.
    virtual void setEnabled(bool Enabled);

    // Passes Value on unless it equals the last value passed on; NaN is
    // always passed on, and so is the first value. A value whose write fails
    // is not remembered, so that it is written again next time.
    void write(double Value)
    {
        if (Value != m_BufferedValue || Value != Value) {
            writeOutputValue(Value);
            m_BufferedValue = Value;
        }
    }

protected:
    // NaN until the first value is passed on.
    double m_BufferedValue = std::numeric_limits<double>::quiet_NaN();
};

inline void ILoopOutInterface::setEnabled(bool) {}

class ILoopIn : public ILoopInInterface, public IControlLoopElement {
public:
    void init() override {}
};

class ILoopOut : public ILoopOutInterface, public IControlLoopElement {
public:
    void init() override {}
};

class ILoopInOut : public ILoopInInterface, public ILoopOutInterface, public IControlLoopElement {
public:
    void init() override {}
};

class IControlLoop;

typedef std::shared_ptr<ILoopInInterface> LoopInInterfacePtr;
typedef std::shared_ptr<ILoopOutInterface> LoopOutInterfacePtr;
typedef std::shared_ptr<IControlLoopElement> ControlLoopElementPtr;
typedef std::shared_ptr<IControlLoop> ControlLoopPtr;

} // namespace Vxl
