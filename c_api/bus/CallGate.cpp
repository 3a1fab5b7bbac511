#include <c_api/bus/CallGate.h>
#include <c_api/bus/CApiSupport.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

#include <linux/membarrier.h>
#include <pthread.h>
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
// While set, the holders fence every thread of the process (membarrier)
// after they set g_Closing, so a call orders its mark and its look at the
// flag without a fence of its own. Clear when the kernel has not registered
// the process, and cleared when it refuses a fence: from then on every call
// fences itself. Written only under the mutex.
std::atomic<bool> g_HoldersFence{false};

long systemMembarrier(int Command, unsigned Flags, int CpuId) noexcept
{
    return ::syscall(__NR_membarrier, Command, Flags, CpuId);
}

std::atomic<MembarrierCall> g_Membarrier{&systemMembarrier};

// True when the kernel did what Command asks.
bool membarrier(int Command) noexcept
{
    return g_Membarrier.load(std::memory_order_acquire)(Command, 0, 0) == 0;
}

// The calling thread's side of the gate. In the static TLS block, so that a
// call reaches it without a look-up.
struct ThreadGate {
    // The admitted calls of this thread, nested ones included.
    unsigned CallDepth;
    // The thread's lease has ended (the thread ends): a record it takes now
    // is given back when its call leaves.
    bool Ending;
    // This thread's record is given back when its call leaves.
    bool RecordPerCall;
    // This thread's record, or null before its first call.
    ThreadRecord* Record;
};
thread_local ThreadGate t_Gate __attribute__((tls_model("initial-exec"))) = {0, false, false, nullptr};

void endRecordLease(void*) noexcept;

struct GateState {
    GateState() : LeaseKeyMade(::pthread_key_create(&LeaseKey, &endRecordLease) == 0) { registerFence(); }

    // A thread's record is leased to it through this key (never deleted):
    // its destructor gives the record back when the thread ends.
    pthread_key_t LeaseKey;
    const bool LeaseKeyMade;
    std::mutex Mutex;
    std::condition_variable Changed;
    // Every record ever made; records are never freed.
    ThreadRecord* Records = nullptr;
    // g_HoldersFence.
    bool HoldersFence = false;
    // Since the holders stopped fencing, no fence has made the marks of the
    // calls that passed without one visible.
    bool FenceOwed = false;
    // Since g_Closing was last set, the marks of all calls are visible to
    // the holder's scan.
    bool CallsFenced = false;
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

    // Under the mutex (or while the state is built): the holders fence all
    // threads once the kernel has registered the process for it; otherwise
    // every call fences itself.
    void registerFence() noexcept
    {
        if (!membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED)) {
            stopHoldersFence();
            return;
        }
        HoldersFence = true;
        g_HoldersFence.store(true, std::memory_order_seq_cst);
    }

    // Under the mutex: every call fences itself from its next look at
    // g_HoldersFence. A call that looked before may have marked itself
    // unseen: a fence is owed to it.
    void stopHoldersFence() noexcept
    {
        if (HoldersFence) {
            HoldersFence = false;
            FenceOwed = true;
            g_HoldersFence.store(false, std::memory_order_seq_cst);
        }
    }

    // Under the mutex: a thread other than the calling one holds a record.
    bool othersHoldRecords() const noexcept
    {
        for (const ThreadRecord* Record = Records; Record; Record = Record->Next) {
            if (Record->Taken && Record != t_Gate.Record) {
                return true;
            }
        }
        return false;
    }

    // Under the mutex, with g_Closing set: makes the marks of the calls that
    // passed without a fence of their own visible to the holder's scan.
    // False when the kernel fenced nothing: the scan may then miss a call
    // inside.
    bool fenceCalls() noexcept
    {
        if (!HoldersFence && !FenceOwed) {
            return true;
        }
        if (!othersHoldRecords()) {
            // A thread takes its record under the mutex, after g_Closing was
            // set: its calls see the flag.
            FenceOwed = false;
            return true;
        }
        if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED)) {
            FenceOwed = false;
            return true;
        }
        stopHoldersFence();
        // Needs no registration and no memory of the kernel; slower.
        if (membarrier(MEMBARRIER_CMD_GLOBAL)) {
            FenceOwed = false;
            return true;
        }
        return false;
    }

    // Under the mutex, after Held or Ended changed.
    void publish() noexcept
    {
        const bool Closing = Held || Ended;
        g_Closing.store(Closing, std::memory_order_seq_cst);
        CallsFenced = Closing && fenceCalls();
    }
};

GateState& gate()
{
    // Never destroyed: calls on other threads pass it while the exiting
    // thread destroys the statics.
    static GateState* const State = new GateState();
    return *State;
}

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

// The destructor of the lease key: the thread ends.
void endRecordLease(void*) noexcept
{
    t_Gate.Ending = true;
    if (!t_Gate.Record) {
        return;
    }
    if (t_Gate.CallDepth == 0) {
        giveRecordBack();
    } else {
        // Ended inside a call: the record is given back when the call leaves.
        t_Gate.RecordPerCall = true;
    }
}

// The calling thread's record, taken on its first call; null when none can
// be had. The record is leased to the thread until it ends, through a
// pthread key rather than a thread_local object: a thread runs the
// destructors of its keys after those of its thread_local objects, and runs
// them again for keys set meanwhile, so a first call from either kind of
// destructor still gets its lease ended. Without a lease (the lease has
// ended already, or none can be had) the record is given back when the call
// leaves.
ThreadRecord* ownRecord() noexcept
{
    if (t_Gate.Record) {
        return t_Gate.Record;
    }
    GateState* State;
    try {
        State = &gate();
        std::lock_guard<std::mutex> Lock(State->Mutex);
        t_Gate.Record = takeRecord(*State);
    } catch (...) {
        return nullptr;
    }
    t_Gate.RecordPerCall =
        t_Gate.Ending || !State->LeaseKeyMade || ::pthread_setspecific(State->LeaseKey, &t_Gate) != 0;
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
// While the kernel refuses to fence, a mark the scan does not see may belong
// to a call inside: the fence is tried again after each pause, and the calls
// count as out only once it has been made.
bool awaitCallsOut(GateState& State, std::unique_lock<std::mutex>& Lock, Clock::time_point Deadline)
{
    auto Pause = std::chrono::microseconds(20);
    for (;;) {
        if (!State.CallsFenced) {
            State.CallsFenced = State.fenceCalls();
        }
        if (State.CallsFenced && othersOut(State)) {
            return true;
        }
        const Clock::time_point Now = Clock::now();
        if (Now >= Deadline) {
            return false;
        }
        State.Changed.wait_until(Lock, std::min(Deadline, Now + Pause));
        Pause = std::min<std::chrono::microseconds>(Pause * 2, std::chrono::milliseconds(1));
    }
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
    // holder sees the mark and waits. The look at g_HoldersFence comes after
    // the mark too: a call that still finds it set was marked before the
    // holder that cleared it fenced the threads.
    bool Closing;
    Record->Inside.store(true, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // The hints keep the way of an admitted call free of taken branches.
    if (__builtin_expect(g_HoldersFence.load(std::memory_order_acquire), true)) {
        // Acquire: a call that finds the flag cleared sees what the last
        // holder built.
        Closing = g_Closing.load(std::memory_order_acquire);
    } else {
        Record->Inside.store(true, std::memory_order_seq_cst);
        Closing = g_Closing.load(std::memory_order_seq_cst);
    }
    if (__builtin_expect(Closing, false)) {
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

void setMembarrierCall(MembarrierCall Call) noexcept
{
    try {
        GateState& State = gate();
        std::lock_guard<std::mutex> Lock(State.Mutex);
        g_Membarrier.store(Call ? Call : &systemMembarrier, std::memory_order_release);
        State.registerFence();
    } catch (...) {
        // The mutex failed: the gate keeps its call.
    }
}

GateRecordCount gateRecordCount() noexcept
{
    GateRecordCount Count{0, 0};
    try {
        GateState& State = gate();
        std::lock_guard<std::mutex> Lock(State.Mutex);
        for (const ThreadRecord* Record = State.Records; Record; Record = Record->Next) {
            ++Count.Made;
            Count.Held += Record->Taken ? 1 : 0;
        }
    } catch (...) {
        // The mutex failed: nothing counted.
    }
    return Count;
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
