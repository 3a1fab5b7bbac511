#include <c_api/bus/CallGate.h>
#include <c_api/bus/CApiSupport.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Vxl {
namespace CApi {

namespace {

struct GateState {
    std::mutex Mutex;
    std::condition_variable Changed;
    // Threads inside an admitted call.
    long Calls = 0;
    // A thread holds the life cycle.
    bool Held = false;
    std::thread::id Holder;
    // The exit has closed the system, or left it to the calls still inside:
    // no call passes any more.
    bool Ended = false;
};

GateState& gate()
{
    // Never destroyed: calls on other threads pass it while the exiting
    // thread destroys the statics.
    static GateState* const State = new GateState();
    return *State;
}

// The admitted calls of this thread, nested ones included.
thread_local unsigned t_CallDepth = 0;

} // namespace

CCallAdmission::CCallAdmission() noexcept : m_Admitted(false)
{
    if (t_CallDepth > 0) {
        // Part of the call this thread is inside: a close waits for that
        // one, and the holder of the life cycle is this thread or none.
        ++t_CallDepth;
        m_Admitted = true;
        return;
    }
    GateState& State = gate();
    try {
        std::lock_guard<std::mutex> Lock(State.Mutex);
        if (State.Ended || (State.Held && State.Holder != std::this_thread::get_id())) {
            return;
        }
        ++State.Calls;
    } catch (...) {
        // The mutex failed: the call does not reach the system.
        return;
    }
    t_CallDepth = 1;
    m_Admitted = true;
}

CCallAdmission::~CCallAdmission()
{
    if (!m_Admitted || --t_CallDepth > 0) {
        return;
    }
    GateState& State = gate();
    std::lock_guard<std::mutex> Lock(State.Mutex);
    --State.Calls;
    if (State.Held) {
        State.Changed.notify_all();
    }
}

long refuseClosedSystem() noexcept
{
    setLastError("No device configuration is open.");
    return ERR_INVALID;
}

CLifeCycleHold::CLifeCycleHold(Purpose Why, std::chrono::steady_clock::time_point Deadline)
    : m_Purpose(Why), m_Result(Result::HeldElsewhere)
{
    GateState& State = gate();
    const std::thread::id Self = std::this_thread::get_id();
    std::unique_lock<std::mutex> Lock(State.Mutex);
    if (State.Held && State.Holder == Self) {
        m_Result = Result::Nested;
        return;
    }
    // Waits until Ready holds; false when the exit's deadline passed first.
    auto await = [&](auto Ready) {
        if (Why == Purpose::Exit) {
            return State.Changed.wait_until(Lock, Deadline, Ready);
        }
        State.Changed.wait(Lock, Ready);
        return true;
    };
    while (State.Held && !State.Ended) {
        // A close does not wait for another step, and a thread inside a call
        // cannot: the holder waits for that call to leave.
        if (Why == Purpose::Close || (Why == Purpose::Open && t_CallDepth > 0)) {
            m_Result = Result::HeldElsewhere;
            return;
        }
        if (!await([&] { return !State.Held || State.Ended; })) {
            m_Result = Result::TimedOut;
            State.Ended = true;
            return;
        }
    }
    if (State.Ended) {
        m_Result = Result::Ended;
        return;
    }
    State.Held = true;
    State.Holder = Self;
    // This thread's own call, when it is inside one, is not waited for.
    const long Own = t_CallDepth > 0 ? 1 : 0;
    if (!await([&] { return State.Calls <= Own; })) {
        // The system stays as it is under the call still inside it.
        m_Result = Result::TimedOut;
        State.Held = false;
        State.Ended = true;
        State.Changed.notify_all();
        return;
    }
    m_Result = Result::Held;
}

CLifeCycleHold::~CLifeCycleHold()
{
    GateState& State = gate();
    std::lock_guard<std::mutex> Lock(State.Mutex);
    if (m_Purpose == Purpose::Exit) {
        State.Ended = true;
    }
    if (m_Result == Result::Held) {
        State.Held = false;
    }
    State.Changed.notify_all();
}

} // namespace CApi
} // namespace Vxl
