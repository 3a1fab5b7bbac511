#pragma once
// The gate between the C calls and the life cycle of the system. Every C
// function that reaches the system passes the gate for the length of its
// call; VXB_Open, VXB_Close and the close at exit hold the life cycle while
// they build or destroy the system. Holding it waits until the calls of other
// threads have left, and a call that starts while it is held, or after the
// exit has closed the system, does not reach the system: it finds no open
// system. The calls of the holding thread pass (the close hooks, a close
// inside an open), and so do the nested calls of a thread that is inside a
// call already (a C function that calls another, a listener run inside a
// call), so no thread waits for itself.
//
// A call's way through the gate touches only its own thread's record and
// reads a flag that only the holders write: the calls of several threads
// share no lock and no written memory. The holder scans the records of all
// threads until none of the others is inside.
//
// The gate's state is never destroyed: calls on other threads may come while
// the exiting thread destroys the statics.
#include <c_api/vorlixCAN_Bus_API.h>

#include <chrono>
#include <cstddef>

namespace Vxl {
namespace CApi {

// One C call on the calling thread. Test admitted() before touching the
// system.
class VXB_API CCallAdmission {
public:
    CCallAdmission() noexcept;
    ~CCallAdmission();
    CCallAdmission(const CCallAdmission&) = delete;
    CCallAdmission& operator=(const CCallAdmission&) = delete;

    bool admitted() const noexcept { return m_Admitted; }

private:
    bool m_Admitted;
};

// The answer to a call that finds no open system: the last-error text
// "No device configuration is open." and -22.
VXB_API long refuseClosedSystem() noexcept;

// The life cycle held by the calling thread for an open or a close.
class VXB_API CLifeCycleHold {
public:
    enum class Purpose {
        // VXB_Open: waits for a step of another thread to end.
        Open,
        // VXB_Close: a step of another thread means the system is being
        // closed or built; the close finds nothing open and does not wait.
        Close,
        // The close at exit: from its start no open or close of another
        // thread begins any more. It waits for a step of another thread in
        // progress and for the calls of other threads to leave, each within
        // its limit. Once it is released, or has given up, no call passes
        // any more.
        Exit
    };

    enum class Result {
        // The calling thread holds the life cycle; no call of another thread
        // is inside.
        Held,
        // The calling thread held it already (a close inside an open).
        Nested,
        // Another thread holds it and this thread does not wait for it.
        HeldElsewhere,
        // The process closes or has closed the system at exit.
        Ended,
        // Exit only: a limit passed with a step or a call still inside;
        // awaited() says which.
        TimedOut
    };

    // What the exit waited for when it gave up.
    enum class Awaited { Nothing, Call, Open, Close };

    // How long the exit waits: for the calls of other threads to leave (also
    // while an open or close of another thread waits for them), and for an
    // open or close of another thread to do its work.
    struct ExitLimits {
        std::chrono::milliseconds Calls;
        std::chrono::milliseconds Steps;
    };

    explicit CLifeCycleHold(Purpose Why, ExitLimits Limits = ExitLimits{std::chrono::milliseconds::max(),
                                                                         std::chrono::milliseconds::max()});
    ~CLifeCycleHold();
    CLifeCycleHold(const CLifeCycleHold&) = delete;
    CLifeCycleHold& operator=(const CLifeCycleHold&) = delete;

    Result result() const noexcept { return m_Result; }
    Awaited awaited() const noexcept { return m_Awaited; }

private:
    Purpose m_Purpose;
    Result m_Result;
    Awaited m_Awaited;
};

// The membarrier system call as the gate makes it (command, flags, CPU; 0 or
// -1 with errno set). Tests replace it to see how the gate answers a kernel
// that refuses.
using MembarrierCall = long (*)(int Command, unsigned Flags, int CpuId);

// Replaces the gate's membarrier call and registers the process through it
// again; null restores the system call. While no call is inside.
VXB_API void setMembarrierCall(MembarrierCall Call) noexcept;

// The gate's records (one per thread that has made a call): those that
// threads hold now, and those made in all. Tests count them.
struct GateRecordCount {
    std::size_t Held;
    std::size_t Made;
};
VXB_API GateRecordCount gateRecordCount() noexcept;

} // namespace CApi
} // namespace Vxl
