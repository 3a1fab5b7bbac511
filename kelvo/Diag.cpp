/*
 * Initialises log4cplus once per process and configures it from a properties file, reporting
 * failures as negative codes. It also provides a diagnostics logger that lasts the whole process
 * and a plain stderr error printer.
 */
#include <kelvo/Diag.h>
#include <kelvo/ErrorCodes.h>

#include <log4cplus/configurator.h>
#include <log4cplus/initializer.h>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <mutex>
#include <unistd.h>

namespace Kelvo {
namespace Diag {

namespace {
std::once_flag g_LogInit;

void initLogging()
{
    // Both init and diagLogger run this, so whichever comes first initialises log4cplus and the
    // other waits for it.
    std::call_once(g_LogInit, [] { log4cplus::initialize(); });
}
} // namespace

int init(const std::string& PropertiesPath)
{
    initLogging();
    // The existence check comes first, so a missing file and an unreadable one give different
    // codes from errnoToErrCode.
    if (::access(PropertiesPath.c_str(), F_OK) != 0) {
        return -errnoToErrCode(errno);
    }
    if (::access(PropertiesPath.c_str(), R_OK) != 0) {
        return -errnoToErrCode(errno);
    }
    try {
        log4cplus::PropertyConfigurator::doConfigure(PropertiesPath);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(diagLogger(), "Configuring logging from " << PropertiesPath << " failed: " << e.what());
        // A configuration error is logged through diagLogger and reported as -5.
        return -5;
    }
    return 0;
}

const log4cplus::Logger& diagLogger()
{
    // Kept for the whole process so that late users at exit find it.
    static const log4cplus::Logger* logger = [] {
        initLogging();
        return new log4cplus::Logger(log4cplus::Logger::getInstance("DiagLogger"));
    }();
    return *logger;
}

void stdErrPrintfError(long Code)
{
    std::fprintf(stderr, "Error %ld: %s\n", Code, ErrorToString(Code));
}

} // namespace Diag
} // namespace Kelvo
