/*
 * Formats the SPI layer's error line. The level check comes first, so no text is built while error
 * logging is off.
 */
#include "pinora/common/ReturnCode.h"

#include <kelvo/Diag.h>

#include <cstdint>
#include <cstdio>

namespace Pinora {

void logCodeLine(const char* Prefix, TErrCode Code, const char* File, int Line)
{
    const log4cplus::Logger& logger = Kelvo::Diag::diagLogger();
    if (!logger.isEnabledFor(log4cplus::ERROR_LOG_LEVEL))
        return;
    char text[256];
    // Code -36 prints as "-36 0x0024".
    std::snprintf(text, sizeof(text), "%s %d 0x%04x - %s", Prefix ? Prefix : "", static_cast<int>(Code),
                  static_cast<unsigned>(-static_cast<int64_t>(Code)), ErrorToString(Code));
    logger.forcedLog(log4cplus::ERROR_LOG_LEVEL, text, File, Line);
}

} // namespace Pinora
