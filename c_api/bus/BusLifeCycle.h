#pragma once
// The bus library's process-wide state and its logging initialisation,
// outside the C interface.

// True once VXB_Open has initialised logging; never reset.
extern bool logging_initialized;
// True after a successful VXB_Open, false again after VXB_Close.
extern bool VXB_OpenCalled;

// Configures logging from "<generic data location>/vorlixCAN/diaglogger.properties".
// Without a readable file, and unless the root logger has an appender
// already, warnings and errors of every logger go to standard error; the
// file's name is logged on "DiagLogger" (at INFO when it does not exist).
// A runtime error on the way is logged on "DiagLogger" and swallowed.
__attribute__((visibility("default"))) void initializeLogging();
