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
// The gate's state is never destroyed: calls on other threads may come while
// the exiting thread destroys the statics.
#include <c_api/vorlixCAN_Bus_API.h>

#include <chrono>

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
        // The close at exit: waits, until the deadline, for a step of another
        // thread and for the calls of other threads to leave. Once it is
        // released, or has given up, no call passes any more.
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
        // The process has closed the system at exit.
        Ended,
        // Exit only: the deadline passed with a step or a call still inside.
        TimedOut
    };

    explicit CLifeCycleHold(Purpose Why,
                            std::chrono::steady_clock::time_point Deadline = std::chrono::steady_clock::time_point::max());
    ~CLifeCycleHold();
    CLifeCycleHold(const CLifeCycleHold&) = delete;
    CLifeCycleHold& operator=(const CLifeCycleHold&) = delete;

    Result result() const noexcept { return m_Result; }

private:
    Purpose m_Purpose;
    Result m_Result;
};

} // namespace CApi
} // namespace Vxl
