#include <c_api/bus/BusLifeCycle.h>
#include <c_api/bus/CApiSupport.h>
#include <c_api/CloseHooks.h>

#include <core/CommunicationStateRequest.h>
#include <core/Environment.h>
#include <core/TolvexEnvironmentConfigurator.h>
#include <driver/canopen/RegisterCANopenFactories.h>
#include <driver/local/RegisterLocalFactories.h>
#include <driver/sim/RegisterSimFactories.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/Diag.h>
#include <kelvo/ErrorCodes.h>
#include <kelvo/Thread.h>

#include <QStandardPaths>
#include <QString>

#include <boost/filesystem.hpp>
#include <log4cplus/consoleappender.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <device/RegisterDeviceFactories.h>

using namespace Vxl;
using namespace Vxl::CApi;

bool logging_initialized = false;
bool VXB_OpenCalled = false;

namespace {

// The layout of the appenders of the sample properties file.
const char* const DefaultLogPattern = "%D{%Y-%m-%d %H:%M:%S.%q} %-5p [%c] %m%n";

// Logging without a properties file: warnings and errors of every logger go
// to standard error. An application that has given the root logger an
// appender has configured logging itself and is left as it is.
void configureDefaultLogging()
{
    log4cplus::Logger Root = log4cplus::Logger::getRoot();
    if (!Root.getAllAppenders().empty()) {
        return;
    }
    log4cplus::SharedAppenderPtr Console(new log4cplus::ConsoleAppender(true));
    Console->setName(LOG4CPLUS_TEXT("Console"));
    Console->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::PatternLayout(DefaultLogPattern)));
    Root.addAppender(Console);
    Root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
}

// True from the moment VXB_Open builds a system until a close has shut it
// down. Read and written only by the holder of the life cycle.
bool s_SystemBuilt = false;

// How long the exit waits for the calls and for an open or close of other
// threads before it leaves the system as it is (setExitWaitLimits).
std::atomic<long long> s_ExitCallLimitMs(5000);
std::atomic<long long> s_ExitStepLimitMs(60000);

log4cplus::Logger capiLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CApiLogger"));
}

// VXB_Close's work; the caller holds the life cycle.
void closeSystem()
{
    Vxl::CApi::runCloseHooks();
    CEnvironment* Environment = CEnvironment::getInstance();
    Environment->disconnect();
    Environment->shutdown();
    VXB_OpenCalled = false;
    s_SystemBuilt = false;
}

// What the exit waited for when it gave up, for its warning.
const char* awaitedText(CLifeCycleHold::Awaited What)
{
    switch (What) {
    case CLifeCycleHold::Awaited::Open:
        return "an open";
    case CLifeCycleHold::Awaited::Close:
        return "a close";
    default:
        return "a call";
    }
}

// Ends the process with Status without running the remaining exit handlers
// or destroying the statics, which threads of the system still use. The
// buffered output of the process goes out first (the log's console lines
// included; file appenders write each line through unless configured
// not to flush each one).
[[noreturn]] void endWithoutStatics(int Status) noexcept
{
    try {
        std::cout.flush();
        std::clog.flush();
        std::cerr.flush();
    } catch (...) {
    }
    std::fflush(nullptr);
    ::_exit(Status);
}

// A process that ends without VXB_Close: its exit closes the system, so that
// the threads of the loops, pumps and drivers are stopped and joined before
// the statics they use are destroyed. It first waits until an open or close
// of another thread has ended and the calls of other threads have left, each
// within its limit; from then on no call reaches the system. When it gives
// up, the system stays as it is and the process ends with Status at once.
// Runs on the exiting thread, whose last-error text may be gone already: it
// bypasses the catch ladder.
void closeAtExit(int Status, void*)
{
    try {
        const CLifeCycleHold Hold(CLifeCycleHold::Purpose::Exit,
                                  CLifeCycleHold::ExitLimits{std::chrono::milliseconds(s_ExitCallLimitMs.load()),
                                                             std::chrono::milliseconds(s_ExitStepLimitMs.load())});
        switch (Hold.result()) {
        case CLifeCycleHold::Result::Held:
            break;
        case CLifeCycleHold::Result::TimedOut:
            // Freed under a call or a step, the system would crash it; its
            // threads run on, so the statics they use must stay.
            LOG4CPLUS_WARN(capiLogger(), "The system is not closed at exit: " << awaitedText(Hold.awaited())
                                                                              << " of another thread is still in it");
            endWithoutStatics(Status);
        case CLifeCycleHold::Result::Nested:
            // Exit inside an open or close of this thread: what it has half
            // built or destroyed stays, and so must the statics its threads
            // use.
            if (s_SystemBuilt) {
                LOG4CPLUS_WARN(capiLogger(),
                               "The system is not closed at exit: an open or close of this thread is still in it");
                endWithoutStatics(Status);
            }
            return;
        default:
            return;
        }
        if (!s_SystemBuilt) {
            return;
        }
        try {
            closeSystem();
            return;
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(capiLogger(), "Closing the system at exit failed: " << e.what());
        } catch (...) {
            LOG4CPLUS_ERROR(capiLogger(), "Closing the system at exit failed: unknown exception");
        }
        // The threads must end all the same.
        try {
            CEnvironment::getInstance()->shutdown();
        } catch (...) {
        }
    } catch (...) {
        // No exception leaves an exit handler.
    }
}

// Exit handlers and the destructors of statics run in the reverse order of
// their registration, so closeAtExit is registered once the statics that
// the system's threads use exist: log4cplus (initialised by the first open),
// the default alarm-timer manager and whatever building the first system
// made. An exit handler of the application that still uses the system runs
// before it only when registered after that first open.
void armCloseAtExit() noexcept
{
    try {
        static const bool Registered = [] {
            Kelvo::CAlarmTimerManager::defaultManager();
            // The handler is given the exit status.
            return ::on_exit(closeAtExit, nullptr) == 0;
        }();
        if (!Registered) {
            LOG4CPLUS_WARN(capiLogger(), "The system cannot be closed at exit: no exit handler");
        }
    } catch (...) {
        // No timer manager: the system is not closed at exit.
    }
}

} // namespace

void Vxl::CApi::setExitWaitLimits(std::chrono::milliseconds Calls, std::chrono::milliseconds Steps) noexcept
{
    s_ExitCallLimitMs = Calls.count();
    s_ExitStepLimitMs = Steps.count();
}

void initializeLogging()
{
    const std::string PropertiesFile =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toUtf8().toStdString() +
        "/vorlixCAN/diaglogger.properties";
    try {
        const int Result = Kelvo::Diag::init(PropertiesFile);
        if (Result != 0) {
            configureDefaultLogging();
            const log4cplus::Logger& Logger = Kelvo::Diag::diagLogger();
            if (Result == -ENOENT) {
                LOG4CPLUS_INFO(Logger, "No logging properties file " << PropertiesFile
                                                                     << ": warnings and errors go to standard error");
            } else {
                LOG4CPLUS_WARN(Logger, "Logging properties file " << PropertiesFile << " cannot be read ("
                                                                  << ErrorToString(Result)
                                                                  << "): warnings and errors go to standard error");
            }
        }
    } catch (const std::runtime_error& e) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("DiagLogger")), e.what());
    }
}

extern "C" {

void VXB_SetLastErrorString(const char* ErrorString)
{
    setLastError(ErrorString ? std::string(ErrorString) : std::string());
}

long VXB_GetExtendedLastErrorString(char* pStringBuf, int StringBufSize)
{
    return copyText(lastError(), pStringBuf, StringBufSize);
}

long VXB_GetErrMsg(long ErrCode, char* pMsgBuf, int BufSize)
{
    const char* Text = ErrorToString(ErrCode);
    try {
        return copyText(Text ? std::string(Text) : std::string(), pMsgBuf, BufSize);
    } catch (...) {
        return ERR_FAILURE;
    }
}

long VXB_Open(const char* pDeviceConfigPath, const char* PluginSearchPath)
{
    return handled(VXL_CAPI_HERE, LadderKind::Open, [&]() -> long {
        // Waits for an open or close of another thread; then the calls of
        // other threads leave, and new ones find no open system until the
        // open has ended.
        const CLifeCycleHold Hold(CLifeCycleHold::Purpose::Open);
        if (Hold.result() != CLifeCycleHold::Result::Held && Hold.result() != CLifeCycleHold::Result::Nested) {
            return refuseClosedSystem();
        }
        if (!logging_initialized) {
            initializeLogging();
            logging_initialized = true;
        }
        if (!pDeviceConfigPath) {
            throwNullArgument("configuration path");
        }
        namespace fs = boost::filesystem;
        const std::string ConfigPath(pDeviceConfigPath);
        // status() follows links and throws for a path it cannot examine.
        if (!fs::is_directory(fs::status(ConfigPath))) {
            setLastError("The given device config path [" + ConfigPath + "] is not a directory.");
            return ERR_NOT_DIRECTORY;
        }
        if (!fs::exists(fs::symlink_status(fs::path(ConfigPath) / "device_properties.xml"))) {
            setLastError("The given device config directory [" + ConfigPath +
                         "] does not contain the required file device_properties.xml.");
            return ERR_NOT_FOUND;
        }
        if (VXB_OpenCalled) {
            VXB_Close();
            VXB_OpenCalled = false;
        }
        Vxl::CApi::runCloseHooks();
        CEnvironment::getInstance()->shutdown();
        s_SystemBuilt = true;
        // Also when building fails: what was built stays until a close.
        struct ArmCloseAtExit {
            ~ArmCloseAtExit() { armCloseAtExit(); }
        } Arm;
        registerDevicePlugin();
        registerSimPlugin();
        registerCANopenPlugin();
        registerLocalPlugin();
        if (PluginSearchPath) {
            CEnvironment::getInstance()->addPluginSearchPath(PluginSearchPath);
        }
        CTolvexEnvironmentConfigurator().configureEnvironment(ConfigPath);
        VXB_OpenCalled = true;
        return OK;
    });
}

long VXB_Start(void)
{
    return guarded(VXL_CAPI_HERE, []() -> long {
        // Without a configuration there is nothing to start, as there is no
        // device for any handle.
        if (!VXB_OpenCalled) {
            return refuseClosedSystem();
        }
        CEnvironment* Environment = CEnvironment::getInstance();
        Environment->connect();
        Environment->requestCommunicationStateChange(CCommunicationStateRequest::START);
        Kelvo::CThread::sleep(1000);
        return OK;
    });
}

long VXB_Stop(void)
{
    return guarded(VXL_CAPI_HERE, []() -> long {
        CEnvironment::getInstance()->requestCommunicationStateChange(CCommunicationStateRequest::SET_PREOPERATIONAL);
        return OK;
    });
}

long VXB_Close(void)
{
    return handled(VXL_CAPI_HERE, LadderKind::Plain, []() -> long {
        // Waits until the calls of other threads have left; new ones find no
        // open system until the close has ended. While another thread opens
        // or closes, or after the exit closed the system, there is nothing
        // open for this close.
        const CLifeCycleHold Hold(CLifeCycleHold::Purpose::Close);
        if (Hold.result() != CLifeCycleHold::Result::Held && Hold.result() != CLifeCycleHold::Result::Nested) {
            return OK;
        }
        closeSystem();
        return OK;
    });
}

long VXB_Log(const char* pLogMsg)
{
    try {
        log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CApiLogger"));
        if (Logger.isEnabledFor(log4cplus::INFO_LOG_LEVEL)) {
            Logger.forcedLog(log4cplus::INFO_LOG_LEVEL, pLogMsg ? pLogMsg : "", __FILE__, __LINE__,
                             __PRETTY_FUNCTION__);
        }
        return OK;
    } catch (const std::exception& e) {
        setLastError(e.what());
        return ERR_FAILURE;
    } catch (...) {
        return ERR_FAILURE;
    }
}

} // extern "C"
