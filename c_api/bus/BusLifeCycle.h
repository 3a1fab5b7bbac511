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
// the application's. The exit first waits until the C calls of other threads
// have left; a call that has not left within a few seconds keeps the system
// as it is. From then on no C call reaches the system.

// Configures logging from "<generic data location>/vorlixCAN/diaglogger.properties".
// Without a readable file, and unless the root logger has an appender
// already, warnings and errors of every logger go to standard error; the
// file's name is logged on "DiagLogger" (at INFO when it does not exist).
// A runtime error on the way is logged on "DiagLogger" and swallowed.
__attribute__((visibility("default"))) void initializeLogging();
