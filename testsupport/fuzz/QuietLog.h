#pragma once
// Turns the log off for a fuzz target: the messages of refused inputs would
// cost more than the inputs themselves.
#include <log4cplus/logger.h>
#include <log4cplus/loglevel.h>

namespace VxlFuzz {

inline void quietLog()
{
    static const bool Done = [] {
        log4cplus::Logger::getRoot().setLogLevel(log4cplus::OFF_LOG_LEVEL);
        return true;
    }();
    (void)Done;
}

} // namespace VxlFuzz
