#include <c_api/bus/CallGate.h>
#include <c_api/bus/CApiSupport.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Vxl {
namespace CApi {

namespace {

// The size of a cache line: what one thread writes does not share a line
// with what other threads read or write.
constexpr std::size_t CacheLine = 64;

using Clock = std::chrono::steady_clock;

// One thread's mark in the gate. Only its thread writes Inside; the holder
// of the life cycle reads it.
struct alignas(CacheLine) ThreadRecord {
    // The thread is inside an admitted call (its outermost one).
    std::atomic<bool> Inside{false};
    // Owned by a thread; a record given back is taken by the next thread
    // that needs one. Under the gate's mutex.
    bool Taken = true;
    // The next record of the list; written once, under the gate's mutex.
    ThreadRecord* Next = nullptr;
};

// Held || Ended of the gate's state, for the calls to read without the
// mutex. Written only under the mutex, and alone on its cache line. Constant
// initialised and never destroyed.
alignas(CacheLine) std::atomic<bool> g_Closing{false};
// The holders fence every thread of the process (membarrier) after they set
// g_Closing, so a call orders its mark and its look at the flag without a
// fence of its own. Set once, before any call relies on it.
std::atomic<bool> g_HoldersFence{false};

// Lets the process fence all its threads; false when the kernel cannot.
bool registerProcessFence() noexcept
{
    return ::syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

// A full fence on every running thread of the process.
void fenceAllThreads() noexcept
{
    // Registered by the gate's state: it does not fail.
    ::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
}

struct GateState {
    GateState() : ProcessFence(registerProcessFence())
    {
        g_HoldersFence.store(ProcessFence, std::memory_order_release);
    }

    // The holders fence all threads after setting g_Closing.
    const bool ProcessFence;
    std::mutex Mutex;
    std::condition_variable Changed;
    // Every record ever made; records are never freed.
    ThreadRecord* Records = nullptr;
    // A thread holds the life cycle.
    bool Held = false;
    std::thread::id Holder;
    CLifeCycleHold::Purpose HolderPurpose = CLifeCycleHold::Purpose::Open;
    // The holder has seen the calls of the others leave and builds or
    // destroys the system.
    bool Working = false;
    // Counts the holds, so that the exit sees a new one begin.
    unsigned long Holds = 0;
    // The exit has begun: no open or close of another thread begins.
    bool Exiting = false;
    // The exit has closed the system, or left it to the calls still inside:
    // no call passes any more.
    bool Ended = false;

    // Under the mutex, after Held or Ended changed.
    void publish()
    {
        const bool Closing = Held || Ended;
        g_Closing.store(Closing, std::memory_order_seq_cst);
        if (Closing && ProcessFence) {
            fenceAllThreads();
        }
    }
};

GateState& gate()
{
    // Never destroyed: calls on other threads pass it while the exiting
    // thread destroys the statics.
    static GateState* const State = new GateState();
    return *State;
}

// The calling thread's side of the gate. In the static TLS block, so that a
// call reaches it without a look-up.
struct ThreadGate {
    // The admitted calls of this thread, nested ones included.
    unsigned CallDepth;
    // The thread's thread-local objects are being destroyed: a record it
    // takes now is given back when its call leaves.
    bool Ending;
    bool RecordPerCall;
    // This thread's record, or null before its first call.
    ThreadRecord* Record;
};
thread_local ThreadGate t_Gate __attribute__((tls_model("initial-exec"))) = {0, false, false, nullptr};

// Under the mutex: a record given back, or a new one.
ThreadRecord* takeRecord(GateState& State)
{
    for (ThreadRecord* Record = State.Records; Record; Record = Record->Next) {
        if (!Record->Taken) {
            Record->Taken = true;
            return Record;
        }
    }
    ThreadRecord* Record = new ThreadRecord();
    Record->Next = State.Records;
    State.Records = Record;
    return Record;
}

// Gives this thread's record back (it is inside no call).
void giveRecordBack() noexcept
{
    try {
        GateState& State = gate();
        std::lock_guard<std::mutex> Lock(State.Mutex);
        t_Gate.Record->Taken = false;
    } catch (...) {
        // The record stays taken: one record is lost, nothing else.
    }
    t_Gate.Record = nullptr;
    t_Gate.RecordPerCall = false;
}

// Gives the thread's record back when the thread ends.
struct RecordLease {
    RecordLease() = default;
    RecordLease(const RecordLease&) = delete;
    RecordLease& operator=(const RecordLease&) = delete;
    ~RecordLease()
    {
        t_Gate.Ending = true;
        if (!t_Gate.Record) {
            return;
        }
        if (t_Gate.CallDepth == 0) {
            giveRecordBack();
        } else {
            // Destroyed inside a call (an exit from a call): the record is
            // given back when the call leaves.
            t_Gate.RecordPerCall = true;
        }
    }
};

// The calling thread's record, taken on its first call; null when none can
// be had.
ThreadRecord* ownRecord() noexcept
{
    if (t_Gate.Record) {
        return t_Gate.Record;
    }
    try {
        GateState& State = gate();
        std::lock_guard<std::mutex> Lock(State.Mutex);
        t_Gate.Record = takeRecord(State);
    } catch (...) {
        return nullptr;
    }
    t_Gate.RecordPerCall = true;
    if (!t_Gate.Ending) {
        try {
            thread_local RecordLease Lease;
            t_Gate.RecordPerCall = false;
        } catch (...) {
            // No lease: the record is given back after the call.
        }
    }
    return t_Gate.Record;
}

// Under the mutex: no thread but the calling one is inside a call.
bool othersOut(const GateState& State)
{
    for (const ThreadRecord* Record = State.Records; Record; Record = Record->Next) {
        if (Record != t_Gate.Record && Record->Inside.load(std::memory_order_seq_cst)) {
            return false;
        }
    }
    return true;
}

// Under the mutex, held by the calling thread with g_Closing set: waits until
// the calls of the other threads have left; false when Deadline passed
// first. A leaving call does not signal (that would cost every call): the
// records are scanned again after a short pause that grows to a millisecond.
bool awaitCallsOut(GateState& State, std::unique_lock<std::mutex>& Lock, Clock::time_point Deadline)
{
    auto Pause = std::chrono::microseconds(20);
    while (!othersOut(State)) {
        const Clock::time_point Now = Clock::now();
        if (Now >= Deadline) {
            return false;
        }
        State.Changed.wait_until(Lock, std::min(Deadline, Now + Pause));
        Pause = std::min<std::chrono::microseconds>(Pause * 2, std::chrono::milliseconds(1));
    }
    return true;
}

Clock::time_point deadlineAfter(Clock::time_point Start, std::chrono::milliseconds Limit)
{
    if (Limit >= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - Start)) {
        return Clock::time_point::max();
    }
    return Start + Limit;
}

} // namespace

CCallAdmission::CCallAdmission() noexcept : m_Admitted(false)
{
    if (t_Gate.CallDepth > 0) {
        // Part of the call this thread is inside: a close waits for that
        // one, and the holder of the life cycle is this thread or none.
        ++t_Gate.CallDepth;
        m_Admitted = true;
        return;
    }
    ThreadRecord* const Record = ownRecord();
    if (!Record) {
        return;
    }
    // The mark comes before the look at the flag, and the holder sets the
    // flag before it scans the marks: either the call sees the flag, or the
    // holder sees the mark and waits.
    bool Closing;
    if (g_HoldersFence.load(std::memory_order_acquire)) {
        Record->Inside.store(true, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        // Acquire: a call that finds the flag cleared sees what the last
        // holder built.
        Closing = g_Closing.load(std::memory_order_acquire);
    } else {
        Record->Inside.store(true, std::memory_order_seq_cst);
        Closing = g_Closing.load(std::memory_order_seq_cst);
    }
    if (Closing) {
        // Out again before waiting for the mutex: a holder scanning the
        // marks meanwhile does not take a refused call for one inside.
        Record->Inside.store(false, std::memory_order_seq_cst);
        bool Passes = false;
        try {
            GateState& State = gate();
            std::lock_guard<std::mutex> Lock(State.Mutex);
            // The holder's own calls pass, and so do all once the hold has
            // ended meanwhile. A holder sets Held under the mutex, and scans
            // the marks under it: it sees this mark.
            Passes = !State.Ended && (!State.Held || State.Holder == std::this_thread::get_id());
            if (Passes) {
                Record->Inside.store(true, std::memory_order_seq_cst);
            }
        } catch (...) {
            // The mutex failed: the call does not reach the system.
        }
        if (!Passes) {
            if (t_Gate.RecordPerCall) {
                giveRecordBack();
            }
            return;
        }
    }
    t_Gate.CallDepth = 1;
    m_Admitted = true;
}

CCallAdmission::~CCallAdmission()
{
    if (!m_Admitted || --t_Gate.CallDepth > 0) {
        return;
    }
    t_Gate.Record->Inside.store(false, std::memory_order_release);
    if (t_Gate.RecordPerCall) {
        giveRecordBack();
    }
}

long refuseClosedSystem() noexcept
{
    setLastError("No device configuration is open.");
    return ERR_INVALID;
}

CLifeCycleHold::CLifeCycleHold(Purpose Why, ExitLimits Limits)
    : m_Purpose(Why), m_Result(Result::HeldElsewhere), m_Awaited(Awaited::Nothing)
{
    GateState& State = gate();
    const std::thread::id Self = std::this_thread::get_id();
    std::unique_lock<std::mutex> Lock(State.Mutex);
    if (State.Held && State.Holder == Self) {
        m_Result = Result::Nested;
        return;
    }
    if (State.Ended) {
        m_Result = Result::Ended;
        return;
    }
    if (Why == Purpose::Exit) {
        // Ends the wait of an open for another step.
        State.Exiting = true;
        State.Changed.notify_all();
        // A step of another thread: while it waits for the calls to leave,
        // the calls' limit applies; while it works, the steps' limit. Each
        // counts from the moment the exit sees that phase begin.
        unsigned long Phase = 0;
        bool PhaseWorking = false;
        Clock::time_point Deadline{};
        while (State.Held) {
            if (Phase != State.Holds || PhaseWorking != State.Working) {
                Phase = State.Holds;
                PhaseWorking = State.Working;
                Deadline = deadlineAfter(Clock::now(), PhaseWorking ? Limits.Steps : Limits.Calls);
            }
            if (Clock::now() >= Deadline) {
                m_Awaited = !PhaseWorking ? Awaited::Call
                                          : State.HolderPurpose == Purpose::Close ? Awaited::Close : Awaited::Open;
                m_Result = Result::TimedOut;
                State.Ended = true;
                State.publish();
                State.Changed.notify_all();
                return;
            }
            State.Changed.wait_until(Lock, Deadline);
        }
    } else {
        while (State.Held && !State.Exiting) {
            // A close does not wait for another step, and a thread inside a
            // call cannot: the holder waits for that call to leave.
            if (Why == Purpose::Close || t_Gate.CallDepth > 0) {
                m_Result = Result::HeldElsewhere;
                return;
            }
            State.Changed.wait(Lock);
        }
        if (State.Exiting || State.Ended) {
            // The exit closes the system: no open or close begins.
            m_Result = Result::Ended;
            return;
        }
    }
    State.Held = true;
    State.Holder = Self;
    State.HolderPurpose = Why;
    State.Working = false;
    ++State.Holds;
    State.publish();
    const Clock::time_point Deadline =
        Why == Purpose::Exit ? deadlineAfter(Clock::now(), Limits.Calls) : Clock::time_point::max();
    if (!awaitCallsOut(State, Lock, Deadline)) {
        // The system stays as it is under the call still inside it.
        m_Awaited = Awaited::Call;
        m_Result = Result::TimedOut;
        State.Held = false;
        State.Ended = true;
        State.publish();
        State.Changed.notify_all();
        return;
    }
    State.Working = true;
    State.Changed.notify_all();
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
        State.Working = false;
    }
    State.publish();
    State.Changed.notify_all();
}

} // namespace CApi
} // namespace Vxl
