#pragma once
// The bus library's process-wide state and its logging initialisation,
// outside the C interface.

// True once VXB_Open has initialised logging; never reset.
extern bool logging_initialized;
// True after a successful VXB_Open, false again after VXB_Close. Written only
// while the open or close holds the life cycle (CallGate.h).
extern bool VXB_OpenCalled;

// A process that ends (returns from main or calls exit) without VXB_Close
// after a VXB_Open is closed by its exit as VXB_Close would, before the
// statics that the system's threads use are destroyed; the exit status stays
// the application's. The exit first waits until an open or close of another
// thread has ended and the C calls of other threads have left. From then on
// no C call reaches the system. When a call has not left within the calls'
// limit, or an open or close has not ended within the steps' limit, the
// system stays as it is and the process ends there with its exit status,
// without destroying the statics under the system's threads (the exit
// handlers registered before the first VXB_Open do not run then).
#include <chrono>

namespace Vxl {
namespace CApi {

// The exit's limits: 5 s for the calls of other threads, 60 s for an open or
// close of another thread (bounded by the bus's own time-outs). Tests
// shorten them.
__attribute__((visibility("default"))) void setExitWaitLimits(std::chrono::milliseconds Calls,
                                                              std::chrono::milliseconds Steps) noexcept;

} // namespace CApi
} // namespace Vxl

// Configures logging from "<generic data location>/vorlixCAN/diaglogger.properties".
// Without a readable file, and unless the root logger has an appender
// already, warnings and errors of every logger go to standard error; the
// file's name is logged on "DiagLogger" (at INFO when it does not exist).
// A runtime error on the way is logged on "DiagLogger" and swallowed.
__attribute__((visibility("default"))) void initializeLogging();
