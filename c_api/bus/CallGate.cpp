#include <c_api/bus/CallGate.h>
#include <c_api/bus/CApiSupport.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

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

struct GateState {
    // Held || Ended, for the calls to read without the mutex. Written only
    // under the mutex, and alone on its cache line.
    alignas(CacheLine) std::atomic<bool> Closing{false};

    alignas(CacheLine) std::mutex Mutex;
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
    void publish() { Closing.store(Held || Ended, std::memory_order_seq_cst); }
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
// This thread's record, or null before its first call.
thread_local ThreadRecord* t_Record = nullptr;
// The thread's thread-local objects are being destroyed: a record it takes
// now is given back when its call leaves.
thread_local bool t_Ending = false;
thread_local bool t_RecordPerCall = false;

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
        t_Record->Taken = false;
    } catch (...) {
        // The record stays taken: one record is lost, nothing else.
    }
    t_Record = nullptr;
    t_RecordPerCall = false;
}

// Gives the thread's record back when the thread ends.
struct RecordLease {
    RecordLease() = default;
    RecordLease(const RecordLease&) = delete;
    RecordLease& operator=(const RecordLease&) = delete;
    ~RecordLease()
    {
        t_Ending = true;
        if (!t_Record) {
            return;
        }
        if (t_CallDepth == 0) {
            giveRecordBack();
        } else {
            // Destroyed inside a call (an exit from a call): the record is
            // given back when the call leaves.
            t_RecordPerCall = true;
        }
    }
};

// The calling thread's record, taken on its first call; null when none can
// be had.
ThreadRecord* ownRecord() noexcept
{
    if (t_Record) {
        return t_Record;
    }
    try {
        GateState& State = gate();
        std::lock_guard<std::mutex> Lock(State.Mutex);
        t_Record = takeRecord(State);
    } catch (...) {
        return nullptr;
    }
    t_RecordPerCall = true;
    if (!t_Ending) {
        try {
            thread_local RecordLease Lease;
            t_RecordPerCall = false;
        } catch (...) {
            // No lease: the record is given back after the call.
        }
    }
    return t_Record;
}

// Under the mutex: no thread but the calling one is inside a call.
bool othersOut(const GateState& State)
{
    for (const ThreadRecord* Record = State.Records; Record; Record = Record->Next) {
        if (Record != t_Record && Record->Inside.load(std::memory_order_seq_cst)) {
            return false;
        }
    }
    return true;
}

// Under the mutex, held by the calling thread with Closing set: waits until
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
    if (t_CallDepth > 0) {
        // Part of the call this thread is inside: a close waits for that
        // one, and the holder of the life cycle is this thread or none.
        ++t_CallDepth;
        m_Admitted = true;
        return;
    }
    ThreadRecord* const Record = ownRecord();
    if (!Record) {
        return;
    }
    GateState& State = gate();
    // The mark comes before the look at the flag, and the holder sets the
    // flag before it scans the marks: either the call sees the flag, or the
    // holder sees the mark and waits.
    Record->Inside.store(true, std::memory_order_seq_cst);
    if (State.Closing.load(std::memory_order_seq_cst)) {
        // Out again before waiting for the mutex: a holder scanning the
        // marks meanwhile does not take a refused call for one inside.
        Record->Inside.store(false, std::memory_order_seq_cst);
        bool Passes = false;
        try {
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
            if (t_RecordPerCall) {
                giveRecordBack();
            }
            return;
        }
    }
    t_CallDepth = 1;
    m_Admitted = true;
}

CCallAdmission::~CCallAdmission()
{
    if (!m_Admitted || --t_CallDepth > 0) {
        return;
    }
    t_Record->Inside.store(false, std::memory_order_release);
    if (t_RecordPerCall) {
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
            if (Why == Purpose::Close || t_CallDepth > 0) {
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
