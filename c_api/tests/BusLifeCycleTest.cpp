// Opening, starting, stopping and closing a configuration directory.
#include "CApiTestDoubles.h"

#include <c_api/bus/BusLifeCycle.h>
#include <c_api/vorlixCAN_Bus_API.h>

#include <core/Environment.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

std::string lastErrorText()
{
    char Buffer[512];
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer));
    return std::string(Buffer, strnlen(Buffer, sizeof(Buffer)));
}

// Counts exact matches only, so a test can require that a log line appears exactly once.
size_t countOf(const std::vector<std::string>& Texts, const std::string& Text)
{
    return static_cast<size_t>(std::count(Texts.begin(), Texts.end(), Text));
}

// Empty bus, device and channel lists, used as the smallest configuration the tests open.
const char* const EmptyLists = "<BusList/><DeviceList/><ChannelList/>";

// Fixture for the open/start/stop/close tests. SetUp points XDG_DATA_HOME at a fresh temporary
// directory, so no logging properties are found unless a test writes them. TearDown closes, so
// every test begins with no configuration open.
class BusLifeCycle : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Logging properties are looked for below XDG_DATA_HOME.
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
    }
    void TearDown() override { VXB_Close(); }

    // Writes device_properties.xml with the given lists into the config directory.
    std::string writeConfig(const std::string& Lists)
    {
        // Wraps the lists in the Properties/Core/PluginList/vorlixCAN/Environment skeleton. It
        // returns the directory path, because VXB_Open takes the directory and not the file.
        m_Config.write("device_properties.xml",
                       "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/>" + Lists +
                           "</vorlixCAN></Properties>");
        return m_Config.path();
    }

    static Vxl::CEnvironment* env() { return Vxl::CEnvironment::getInstance(); }

    VxlTest::TempDir m_DataHome;
    VxlTest::TempDir m_Config;
};

// First in the suite: ctest runs each suite in a process of its own, and
// logging is configured by the first open of a process only.
TEST_F(BusLifeCycle, LoggingIsConfiguredOnceFromTheDataLocation)
{
    // logging_initialized is per process and set by the first open. If an earlier test in this
    // process has opened, the check below could not be made, so the test is skipped.
    if (logging_initialized) {
        GTEST_SKIP() << "logging was configured earlier in this process";
    }
    const std::string LogFile = m_DataHome.file("capi.log");
    ::mkdir((m_DataHome.path() + "/vorlixCAN").c_str(), 0700);
    const std::string Properties = m_DataHome.path() + "/vorlixCAN/diaglogger.properties";
    // The properties send CApiLogger at INFO to a file with the pattern "%m%n" and with additivity
    // off. The file therefore holds bare message lines only, which makes the expected content
    // "hello\nagain\n" exact.
    auto writeProperties = [&](const std::string& Target) {
        std::ofstream(Properties) << "log4cplus.logger.CApiLogger=INFO, F\n"
                                     "log4cplus.additivity.CApiLogger=false\n"
                                     "log4cplus.appender.F=log4cplus::FileAppender\n"
                                     "log4cplus.appender.F.File="
                                  << Target
                                  << "\n"
                                     "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
                                     "log4cplus.appender.F.layout.ConversionPattern=%m%n\n";
    };
    writeProperties(LogFile);

    // The open fails at the path check; logging is configured all the same.
    const std::string File = m_Config.write("plain.txt", "x");
    // -20 means the path is not a directory. Logging is still set up before this check fails.
    EXPECT_EQ(-20, VXB_Open(File.c_str(), nullptr));
    EXPECT_TRUE(logging_initialized);
    EXPECT_EQ(0, VXB_Log("hello"));

    // A changed file is not read again.
    writeProperties(m_DataHome.file("other.log"));
    // The properties now point at other.log. "again" must still land in the first file and
    // other.log must never be created, which proves the second open did not read the properties
    // again.
    EXPECT_EQ(0, VXB_Open(writeConfig(EmptyLists).c_str(), nullptr)) << lastErrorText();
    EXPECT_EQ(0, VXB_Log("again"));
    EXPECT_EQ("hello\nagain\n", VxlTest::readFile(LogFile));
    std::ifstream Other(m_DataHome.file("other.log"));
    EXPECT_FALSE(Other.good());
    // Removes the file appender and restores additivity so that later tests in this process log as
    // before.
    log4cplus::Logger::getInstance("CApiLogger").removeAllAppenders();
    log4cplus::Logger::getInstance("CApiLogger").setAdditivity(true);
}

// A device registered before the open must survive every failing open. A plain file and a missing
// path give -20, and a directory without device_properties.xml gives -2. Nothing is logged, and
// the registry still holds "Survivor", so these checks run before the environment is shut down.
TEST_F(BusLifeCycle, PathChecksComeBeforeTheEnvironment)
{
    auto Device = CApiTest::registerFakeDevice("Survivor");
    VxlTest::LogCapture Log({"CApiLogger"});

    const std::string File = m_Config.write("plain.txt", "x");
    EXPECT_EQ(-20, VXB_Open(File.c_str(), nullptr));
    EXPECT_EQ("The given device config path [" + File + "] is not a directory.", lastErrorText());

    const std::string Missing = m_Config.path() + "/missing";
    EXPECT_EQ(-20, VXB_Open(Missing.c_str(), nullptr));

    EXPECT_EQ(-2, VXB_Open(m_Config.path().c_str(), nullptr));
    EXPECT_EQ("The given device config directory [" + m_Config.path() +
                  "] does not contain the required file device_properties.xml.",
              lastErrorText());
    EXPECT_TRUE(Log.records("CApiLogger").empty());
    // Nothing was shut down.
    EXPECT_TRUE(env()->deviceRegistry().exists("Survivor"));

    // A null path fails with -515 instead and leaves VXB_OpenCalled false.
    EXPECT_EQ(-515, VXB_Open(nullptr, nullptr));
    EXPECT_FALSE(VXB_OpenCalled);
}

// Even empty lists register the built-in bus and device factories and create SimulatedBus and
// LocalBus, neither connected until start. The local plugin factories are registered exactly once
// per open.
TEST_F(BusLifeCycle, MinimalConfigurationRegistersTheBuiltInDrivers)
{
    VxlTest::LogCapture Log({"EnvLogger"});
    ASSERT_EQ(0, VXB_Open(writeConfig(EmptyLists).c_str(), nullptr)) << lastErrorText();
    EXPECT_TRUE(VXB_OpenCalled);
    EXPECT_TRUE(env()->getBusFactoryRegistry().exists("Vxl::CSimBus"));
    EXPECT_TRUE(env()->getBusFactoryRegistry().exists("Vxl::CLocalBus"));
    EXPECT_TRUE(env()->getDeviceFactoryRegistry().exists("Vxl::CSimAxis"));
    EXPECT_TRUE(env()->getDeviceFactoryRegistry().exists("Vxl::CSimDigitalOutDevice"));
    EXPECT_TRUE(env()->getDeviceFactoryRegistry().exists("Vxl::CDigitalIoValve"));
    for (const char* Bus : {"SimulatedBus", "LocalBus"}) {
        const auto Found = env()->busRegistry().getVal(Bus);
        ASSERT_TRUE(Found) << Bus;
        EXPECT_FALSE(Found->isConnected());
    }
    EXPECT_EQ(1u, countOf(Log.texts("EnvLogger"), "Registering Local plugin factories"));
}

TEST_F(BusLifeCycle, StartStopAndClose)
{
    ASSERT_EQ(0, VXB_Open(writeConfig(EmptyLists).c_str(), nullptr)) << lastErrorText();
    auto Device = CApiTest::registerFakeDevice("D1");
    // The handle is the device's address. After reset the registry's copy keeps it valid, as the
    // successful VXB_GetDevName later shows, until VXB_Close.
    const dev_hdl Handle = static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Device.get()));
    Device.reset();

    ASSERT_EQ(0, VXB_Start());
    for (const char* Bus : {"SimulatedBus", "LocalBus"}) {
        const auto Found = env()->busRegistry().getVal(Bus);
        ASSERT_TRUE(Found) << Bus;
        EXPECT_TRUE(Found->isConnected());
    }

    {
        VxlTest::LogCapture Log({"SimLogger", "LocalLogger"});
        // Stop asks each bus for SET_PREOPERATIONAL, but it does not disconnect them, as the
        // checks after the block confirm.
        EXPECT_EQ(0, VXB_Stop());
        EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL,
                                 "CSimBus SimulatedBus request comm. state SET_PREOPERATIONAL"));
        EXPECT_TRUE(Log.contains("LocalLogger", log4cplus::TRACE_LOG_LEVEL,
                                 "CLocalBus LocalBus request comm. state SET_PREOPERATIONAL"));
    }
    EXPECT_TRUE(env()->busRegistry().getVal("LocalBus")->isConnected());
    EXPECT_TRUE(env()->busRegistry().getVal("SimulatedBus")->isConnected());

    char Name[8];
    EXPECT_EQ(0, VXB_GetDevName(Handle, Name, sizeof(Name)));
    EXPECT_EQ(0, VXB_Close());
    EXPECT_FALSE(VXB_OpenCalled);
    EXPECT_EQ(-22, VXB_GetDevName(Handle, Name, sizeof(Name)));
}

// Before any open, after a close and after a failed open.
TEST_F(BusLifeCycle, StartWithoutAnOpenConfigurationFails)
{
    // Closing with nothing open still returns 0. Start is refused in three situations: before any
    // open, after a close and after a failed open.
    EXPECT_EQ(0, VXB_Close());
    EXPECT_EQ(-22, VXB_Start());
    EXPECT_EQ("No device configuration is open.", lastErrorText());

    ASSERT_EQ(0, VXB_Open(writeConfig(EmptyLists).c_str(), nullptr)) << lastErrorText();
    ASSERT_EQ(0, VXB_Close());
    // The error is cleared so that the message has to be set again by this Start.
    VXB_SetLastErrorString("");
    EXPECT_EQ(-22, VXB_Start());
    EXPECT_EQ("No device configuration is open.", lastErrorText());

    ASSERT_NE(0, VXB_Open(writeConfig("<BusList/><DeviceList><Device Name=\"X\"><Type>Nope</Type></Device>"
                                      "</DeviceList><ChannelList/>")
                              .c_str(),
                          nullptr));
    EXPECT_EQ(-22, VXB_Start());
}

// Reopening the same path rebuilds the environment. The handle of a device registered after the
// first open is refused afterwards, and the capture, started between the two opens, sees the local
// factories registered exactly once.
TEST_F(BusLifeCycle, SecondOpenReplacesTheFirst)
{
    const std::string Path = writeConfig(EmptyLists);
    ASSERT_EQ(0, VXB_Open(Path.c_str(), nullptr));
    auto Device = CApiTest::registerFakeDevice("D1");
    const dev_hdl Handle = static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Device.get()));
    Device.reset();

    VxlTest::LogCapture Log({"EnvLogger"});
    ASSERT_EQ(0, VXB_Open(Path.c_str(), nullptr));
    char Name[8];
    EXPECT_EQ(-22, VXB_GetDevName(Handle, Name, sizeof(Name)));
    EXPECT_EQ(1u, countOf(Log.texts("EnvLogger"), "Registering Local plugin factories"));
}

TEST_F(BusLifeCycle, UnknownDeviceTypeFailsTheOpen)
{
    const std::string Path = writeConfig("<BusList/><DeviceList><Device Name=\"X\"><Type>Nope</Type></Device>"
                                         "</DeviceList><ChannelList/>");
    // The unknown type "Nope" fails the open with -515 and the factory registry's message, and it
    // leaves VXB_OpenCalled false.
    EXPECT_EQ(-515, VXB_Open(Path.c_str(), nullptr));
    EXPECT_EQ("Factory Nope does not exist in factory registry", lastErrorText());
    EXPECT_FALSE(VXB_OpenCalled);
}

TEST_F(BusLifeCycle, LogWritesOnTheCApiLogger)
{
    VxlTest::LogCapture Log({"CApiLogger"});
    EXPECT_EQ(0, VXB_Log("hello"));
    // A null message is logged as an empty line rather than refused. Both lines are written at
    // INFO.
    EXPECT_EQ(0, VXB_Log(nullptr));
    EXPECT_EQ((std::vector<std::string>{"hello", ""}), Log.texts("CApiLogger"));
    EXPECT_EQ(log4cplus::INFO_LOG_LEVEL, Log.records("CApiLogger")[0].level);
}

// Takes the root logger's appenders away for the test and gives them back.
class UnconfiguredRootLogger {
public:
    // The appender list and the level are copied before the appenders are removed, so that the
    // destructor can restore them. The destructor first removes whatever initializeLogging added,
    // then puts the originals back. Copying is deleted so the restore runs only once.
    UnconfiguredRootLogger()
        : m_Appenders(log4cplus::Logger::getRoot().getAllAppenders()),
          m_Level(log4cplus::Logger::getRoot().getLogLevel())
    {
        log4cplus::Logger::getRoot().removeAllAppenders();
    }
    ~UnconfiguredRootLogger()
    {
        log4cplus::Logger Root = log4cplus::Logger::getRoot();
        Root.removeAllAppenders();
        for (auto& Appender : m_Appenders) {
            Root.addAppender(Appender);
        }
        Root.setLogLevel(m_Level);
    }
    UnconfiguredRootLogger(const UnconfiguredRootLogger&) = delete;
    UnconfiguredRootLogger& operator=(const UnconfiguredRootLogger&) = delete;

private:
    log4cplus::SharedAppenderPtrList m_Appenders;
    log4cplus::LogLevel m_Level;
};

// With no properties file and a root logger without appenders, initializeLogging sends warnings
// and errors to standard error and sets the root level to WARN. So the info line is filtered out,
// and log4cplus prints none of its own "log4cplus:" complaints. DiagLogger records which file was
// missing.
TEST_F(BusLifeCycle, WithoutPropertiesFileWarningsGoToStandardError)
{
    UnconfiguredRootLogger Unconfigured;
    std::string Stderr;
    {
        VxlTest::LogCapture Log({"DiagLogger"}, log4cplus::INFO_LOG_LEVEL);
        ::testing::internal::CaptureStderr();
        initializeLogging();
        log4cplus::Logger Env = log4cplus::Logger::getInstance("EnvLogger");
        LOG4CPLUS_WARN(Env, "a warning");
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("CApiLogger"), "an error");
        LOG4CPLUS_INFO(Env, "an info line");
        Stderr = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL,
                                 "No logging properties file " + m_DataHome.path() +
                                     "/vorlixCAN/diaglogger.properties: warnings and errors go to standard error"));
    }
    EXPECT_NE(std::string::npos, Stderr.find(" WARN  [EnvLogger] a warning\n")) << Stderr;
    EXPECT_NE(std::string::npos, Stderr.find(" ERROR [CApiLogger] an error\n")) << Stderr;
    EXPECT_EQ(std::string::npos, Stderr.find("an info line")) << Stderr;
    EXPECT_EQ(std::string::npos, Stderr.find("log4cplus:")) << Stderr;
    EXPECT_EQ(log4cplus::WARN_LOG_LEVEL, log4cplus::Logger::getRoot().getLogLevel());
}

// When the root logger already has appenders, initializeLogging leaves both the appenders and the
// level alone. The level is set to ERROR beforehand so that any reset would show, and it is
// restored afterwards.
TEST_F(BusLifeCycle, WithoutPropertiesFileAnApplicationsLoggingStays)
{
    log4cplus::Logger Root = log4cplus::Logger::getRoot();
    const log4cplus::SharedAppenderPtrList Before = Root.getAllAppenders();
    ASSERT_FALSE(Before.empty());
    const log4cplus::LogLevel Level = Root.getLogLevel();
    Root.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    initializeLogging();
    EXPECT_EQ(Before, Root.getAllAppenders());
    EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL, Root.getLogLevel());
    Root.setLogLevel(Level);
}

TEST_F(BusLifeCycle, OpenWithoutLoggingPropertiesSucceeds)
{
    EXPECT_EQ(0, VXB_Open(writeConfig(EmptyLists).c_str(), nullptr)) << lastErrorText();
}

// The threadsafe death-test style runs the block in a newly executed child process. There the
// configuration is opened and started, and the process exits while the buses run, which must end
// with code 0. Code 3 marks a failed open or start, so it is not mistaken for a clean exit.
TEST(BusLifeCycleExit, ProcessMayEndWhileRunning)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    VxlTest::TempDir Config;
    Config.write("device_properties.xml", std::string("<Properties><Core><PluginList/></Core><vorlixCAN>"
                                                      "<Environment/>") +
                                              EmptyLists + "</vorlixCAN></Properties>");
    EXPECT_EXIT(
        {
            if (VXB_Open(Config.path().c_str(), nullptr) != 0 || VXB_Start() != 0) {
                std::exit(3);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
