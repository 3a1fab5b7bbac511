#pragma once
// Logging helpers of the CANopen stack: printf-style lines on the utility
// library's diagnostics logger, the stack's trace groups and the return-code
// error line.
#include <kelvo/ErrorCodes.h>
#include <opalio/common/CANopenTypes.h>

#include <log4cplus/loglevel.h>

namespace Kelvo {

// Trace groups of g_OpaloTraceLevel.
enum eOpaloTraceGroup : uint32_t {
    OPALO_TRACE_CAN = 0x0002,
    OPALO_TRACE_SDO = 0x0004,
    OPALO_TRACE_NMT = 0x0008,
    OPALO_TRACE_ERRHANDLER = 0x0020,
    OPALO_TRACE_OBJDIC = 0x0040,
    OPALO_TRACE_PROFILE = 0x0080,
    OPALO_TRACE_BUS_THREADS = 0x2000,
    OPALO_TRACE_LSS = 0x4000,
    OPALO_TRACE_NMT_STATES = 0x8000
};

inline bool opaloTraceOn(uint32_t Group)
{
    return (g_OpaloTraceLevel.load() & Group) != 0;
}

// Writes one printf-formatted line on the diagnostics logger.
void opaloLog(log4cplus::LogLevel Level, const char* Format, ...) __attribute__((format(printf, 2, 3)));

// Writes a printf-formatted text to standard error.
void opaloStdErrPrintf(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Logs Text at TRACE when the group's bit is set, then always at Level.
void opaloReport(uint32_t Group, log4cplus::LogLevel Level, const char* Format, ...)
    __attribute__((format(printf, 3, 4)));

// TRACE line written only when the group's bit of the trace mask is set.
#define OPALO_TRACE(Group, ...)                                                                              \
    do {                                                                                                     \
        if (::Kelvo::opaloTraceOn(Group))                                                                    \
            ::Kelvo::opaloLog(log4cplus::TRACE_LOG_LEVEL, __VA_ARGS__);                                      \
    } while (0)

// Logs "Return code  <code> 0x<negated code> - <text>" at ERROR.
void logReturnCode(TErrCode Code);

// Logs the return code line when Code is negative; returns Code.
inline TErrCode logIfError(TErrCode Code)
{
    if (Code < 0)
        logReturnCode(Code);
    return Code;
}

} // namespace Kelvo
