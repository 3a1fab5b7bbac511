/*
 * Formats printf-style text and passes it to the diagnostics logger, to standard error, or to both
 * a trace line and a level line. logReturnCode builds the stack's error line on top of opaloLog.
 */
#include <opalio/common/OpaloLog.h>

#include <kelvo/Diag.h>

#include <log4cplus/logger.h>

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Kelvo {

void opaloLog(log4cplus::LogLevel Level, const char* Format, ...)
{
    log4cplus::Logger Logger = Diag::diagLogger();
    // The level is checked first, so a disabled level costs no formatting.
    if (!Logger.isEnabledFor(Level))
        return;
    char Buf[512];
    va_list Args;
    va_start(Args, Format);
    int n = std::vsnprintf(Buf, sizeof(Buf), Format, Args);
    va_end(Args);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof(Buf)) {
        Logger.forcedLog(Level, Buf);
        return;
    }
    // vsnprintf returned the full length, so a 600-character line gets a 601-byte buffer. The
    // argument list is restarted because the first pass consumed it.
    std::vector<char> Big(static_cast<size_t>(n) + 1);
    va_start(Args, Format);
    std::vsnprintf(Big.data(), Big.size(), Format, Args);
    va_end(Args);
    Logger.forcedLog(Level, Big.data());
}

void opaloStdErrPrintf(const char* Format, ...)
{
    va_list Args;
    va_start(Args, Format);
    std::vfprintf(stderr, Format, Args);
    va_end(Args);
    std::fflush(stderr);
}

void opaloReport(uint32_t Group, log4cplus::LogLevel Level, const char* Format, ...)
{
    char Buf[512];
    va_list Args;
    va_start(Args, Format);
    std::vsnprintf(Buf, sizeof(Buf), Format, Args);
    va_end(Args);
    if (opaloTraceOn(Group))
        opaloLog(log4cplus::TRACE_LOG_LEVEL, "%s", Buf);
    opaloLog(Level, "%s", Buf);
}

void logReturnCode(TErrCode Code)
{
    // Code -517 logs "-517 0x0205" followed by its text.
    opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s %d 0x%04x - %s", "Return code ", static_cast<int>(Code),
             static_cast<unsigned>(-static_cast<int64_t>(Code)), ErrorToString(Code));
}

} // namespace Kelvo
