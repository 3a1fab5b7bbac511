/*
 * Tests the environment's life cycle against the test factories: shutdown back to an empty state,
 * one Qt application, reading DataPath and LogCfgFilename from the Environment element, and
 * failing on a missing Environment element before the registries change. It also checks that a
 * full initialisation re-runs factory registration while addConfiguration does not, the order of
 * connect and disconnect and their signals, and routing of communication state requests and Qt
 * messages into log4cplus. Every test runs inside EnvironmentFixture, so the singleton is fresh
 * each time.
 */
#include "EnvTestSupport.h"

#include <core/CommunicationStateRequest.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <QCoreApplication>
#include <QtGlobal>

#include <boost/property_tree/exceptions.hpp>
#include <log4cplus/loggingmacros.h>

#include <cstdlib>

using namespace VxlCoreTest;
using boost::property_tree::ptree;

namespace {

// Bus B is listed before A, so a connect order of A then B can only come from sorting by name.
const char* const TwoBusesDeviceAndChannel =
    "<Root><Environment/>"
    "<BusList><Bus Name=\"B\"><Type>Test::Bus</Type></Bus><Bus Name=\"A\"><Type>Test::Bus</Type></Bus></BusList>"
    "<DeviceList><Dev Name=\"D1\"><Type>Test::Device</Type></Dev></DeviceList>"
    "<ChannelList><Ch Name=\"C1\"><Type>Test::Channel</Type></Ch></ChannelList>"
    "</Root>";

// Returns null for any configuration; only its type name matters, as a marker that CAN controller
// factories survive a re-initialisation.
class NopCanControllerFactory : public Vxl::ICANControllerFactory {
public:
    std::string getTypeName() const override { return "Test::Can"; }
    Kelvo::ICANController* createObjectImpl(const ptree&) override { return nullptr; }
};

} // namespace

using Environment = EnvironmentFixture;

TEST_F(Environment, ShutdownLeavesAFreshEmptyEnvironment)
{
    ptree Root = parseXml("<Root><Environment><DataPath>/data</DataPath></Environment>"
                          "<BusList><Bus Name=\"A\"><Type>Test::Bus</Type></Bus></BusList></Root>")
                     .get_child("Root");
    // Creates bus A with CCfgBusFactory, hooked in by the fixture, and reads DataPath from the
    // Environment element.
    env()->initializeFromTree(Root);
    EXPECT_EQ(Vxl::CEnvironment::getInstance(), env());
    EXPECT_EQ("/data", env()->dataPath());
    auto Bus = std::dynamic_pointer_cast<CTestBus>(env()->busRegistry().get("A"));
    ASSERT_TRUE(Bus);

    // Shutdown must shut each bus down once, empty the object and factory registries, reset the
    // data path to "." and drop every registerFactories slot, including the fixture's.
    env()->shutdown();
    EXPECT_EQ(1, Bus->m_Shutdowns);
    EXPECT_TRUE(env()->busRegistry().isEmpty());
    EXPECT_TRUE(env()->getBusFactoryRegistry().isEmpty());
    EXPECT_EQ(".", env()->dataPath());
    EXPECT_EQ(0u, env()->registerFactories().num_slots());
}

TEST_F(Environment, InitializeCreatesTheApplicationOnlyOnce)
{
    env()->initialize();
    QCoreApplication* First = QCoreApplication::instance();
    ASSERT_NE(nullptr, First);
    // A second initialize keeps the existing QCoreApplication instead of making another.
    env()->initialize();
    EXPECT_EQ(First, QCoreApplication::instance());
    EXPECT_EQ("vorlixcan_core", QCoreApplication::applicationName().toStdString());
}

TEST_F(Environment, DataPathComesFromTheEnvironmentElement)
{
    ::setenv("VXL_TEST_DIR", "/srv/vxl", 1);
    // Missing DataPath gives the default "."; an empty element gives "", not the default;
    // ${VXL_TEST_DIR} is expanded from the process environment set just above, giving /srv/vxl/d.
    const std::vector<std::pair<std::string, std::string>> Cases = {
        {"<Environment/>", "."},
        {"<Environment><DataPath></DataPath></Environment>", ""},
        {"<Environment><DataPath>${VXL_TEST_DIR}/d</DataPath></Environment>", "/srv/vxl/d"},
    };
    for (const auto& Case : Cases) {
        ptree Root = parseXml("<Root>" + Case.first + "</Root>").get_child("Root");
        // The same environment is re-initialised in every pass, so dataPath must reflect only the
        // latest tree.
        env()->initializeFromTree(Root);
        EXPECT_EQ(Case.second, env()->dataPath()) << Case.first;
    }
}

TEST_F(Environment, LogCfgFilenameConfiguresLogging)
{
    VxlTest::TempDir Dir;
    const std::string LogFile = Dir.file("env.log");
    // Routes logger VxlLogCfgTest at TRACE to a file with a message-only layout; additivity is off
    // so the line goes only to that file.
    const std::string Config = Dir.write("log.properties",
                                         "log4cplus.logger.VxlLogCfgTest=TRACE, F\n"
                                         "log4cplus.additivity.VxlLogCfgTest=false\n"
                                         "log4cplus.appender.F=log4cplus::FileAppender\n"
                                         "log4cplus.appender.F.File=" + LogFile + "\n"
                                         "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
                                         "log4cplus.appender.F.layout.ConversionPattern=%m%n\n");
    ptree Root = parseXml("<Root><Environment><LogCfgFilename>" + Config + "</LogCfgFilename></Environment></Root>")
                     .get_child("Root");
    env()->initializeFromTree(Root);
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance("VxlLogCfgTest"), "configured by the environment");
    // Detaches the file appender before the file is read back, so the check sees what the logger
    // wrote.
    log4cplus::Logger::getInstance("VxlLogCfgTest").removeAllAppenders();
    EXPECT_NE(std::string::npos, VxlTest::readFile(LogFile).find("configured by the environment"));

    // Missing or empty: nothing to configure, no error.
    for (const char* Xml : {"<Root><Environment/></Root>",
                            "<Root><Environment><LogCfgFilename/></Environment></Root>"}) {
        ptree Plain = parseXml(Xml).get_child("Root");
        EXPECT_NO_THROW(env()->initializeFromTree(Plain));
    }
}

TEST_F(Environment, MissingEnvironmentElementFailsBeforeTouchingTheRegistries)
{
    ptree Root = parseXml(TwoBusesDeviceAndChannel).get_child("Root");
    // Fills the registries first so the failed call below can be shown to leave them as they were:
    // 2 buses, 1 device, 1 channel.
    env()->initializeFromTree(Root);
    ptree Bad = parseXml("<Root><BusList/></Root>").get_child("Root");
    try {
        env()->initializeFromTree(Bad);
        FAIL() << "no exception";
    } catch (const boost::property_tree::ptree_bad_path& e) {
        EXPECT_EQ(std::string("No such node (Environment)"), e.what());
    }
    EXPECT_EQ(2u, env()->busRegistry().count());
    EXPECT_EQ(1u, env()->deviceRegistry().count());
    EXPECT_EQ(1u, env()->ioChannelRegistry().count());
}

TEST_F(Environment, PropertiesParsedSlotCanChangeTheConfiguration)
{
    VxlTest::TempDir Dir;
    const std::string File = Dir.write("cfg.xml", "<Properties><vorlixCAN><Environment/></vorlixCAN></Properties>");
    std::string SeenFile;
    // The slot gets the file name and a mutable tree before objects are built, so the bus it adds
    // is created like one written in the file.
    env()->propertiesParsed().connect([&](const std::string Filename, ptree& Tree) {
        SeenFile = Filename;
        ptree Bus;
        Bus.put("<xmlattr>.Name", "Added");
        Bus.put("Type", "Test::Bus");
        Tree.add_child("BusList.Bus", Bus);
    });
    env()->initializeFromFile(File, "Properties.vorlixCAN");
    EXPECT_EQ(File, SeenFile);
    EXPECT_TRUE(env()->busRegistry().exists("Added"));
}

TEST_F(Environment, FullInitialisationStartsOverButKeepsCanControllerFactories)
{
    VxlTest::LogCapture Log({"EnvLogger"});
    VxlTest::TempDir Dir;
    const std::string File = Dir.write("cfg.xml", std::string("<Properties><vorlixCAN>") +
                                                      "<Environment/><BusList><Bus Name=\"A\"><Type>Test::Bus</Type></Bus></BusList>" +
                                                      "</vorlixCAN></Properties>");
    // The root path Properties.vorlixCAN picks the subtree under those two elements; the trace
    // line below has two spaces before "root".
    env()->initializeFromFile(File, "Properties.vorlixCAN");
    EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::TRACE_LOG_LEVEL,
                             "Initializing from file: " + File + "  root: Properties.vorlixCAN"));
    env()->getCANControllerFactoryRegistry().put(std::make_shared<NopCanControllerFactory>());
    env()->getBusFactoryRegistry().put("Extra", std::make_shared<CCfgBusFactory>());
    auto First = env()->busRegistry().get("A");
    EXPECT_EQ(1, registrationCount());

    ptree Extra = parseXml("<Root><BusList><Bus Name=\"X\"><Type>Test::Bus</Type></Bus></BusList></Root>").get_child("Root");
    // addConfiguration adds bus X without asking for factories again (count stays 1) and keeps the
    // factory put under "Extra".
    env()->addConfiguration(Extra);
    EXPECT_EQ(1, registrationCount());
    EXPECT_EQ(2u, env()->busRegistry().count());
    EXPECT_TRUE(env()->getBusFactoryRegistry().exists("Extra"));

    // A full initialisation starts over: registration runs again, bus A is a new object, X and
    // Extra are gone, yet the CAN controller factory stays.
    env()->initializeFromFile(File, "Properties.vorlixCAN");
    EXPECT_EQ(2, registrationCount());
    EXPECT_NE(First, env()->busRegistry().get("A"));
    EXPECT_FALSE(env()->busRegistry().exists("X"));
    EXPECT_FALSE(env()->getBusFactoryRegistry().exists("Extra"));
    EXPECT_TRUE(env()->getCANControllerFactoryRegistry().exists("Test::Can"));
}

TEST_F(Environment, ConnectGoesByNameBusesThenDevicesThenChannels)
{
    bool Connected = false;
    env()->connected().connect([&] { Connected = true; });
    ptree Root = parseXml(TwoBusesDeviceAndChannel).get_child("Root");
    env()->initializeFromTree(Root);
    // Drops the configure lines written during initialisation so only connect steps are compared.
    journal().clear();
    env()->connect();
    EXPECT_EQ((std::vector<std::string>{"connect bus A", "connect bus B", "connect device D1", "connect channel C1"}),
              journal());
    EXPECT_TRUE(Connected);
}

TEST_F(Environment, FailingDeviceEndsConnect)
{
    bool Connected = false;
    env()->connected().connect([&] { Connected = true; });
    ptree Root = parseXml("<Root><Environment/>"
                          "<BusList><Bus Name=\"A\"><Type>Test::Bus</Type></Bus></BusList>"
                          "<DeviceList><Dev Name=\"D1\"><Type>Test::Device</Type><FailConnect>true</FailConnect></Dev>"
                          "<Dev Name=\"D2\"><Type>Test::Device</Type></Dev></DeviceList>"
                          "<ChannelList><Ch Name=\"C1\"><Type>Test::Channel</Type></Ch></ChannelList></Root>")
                     .get_child("Root");
    env()->initializeFromTree(Root);
    journal().clear();
    // D1 throws out of connect, so D2 and C1 are never reached and connected is not emitted.
    EXPECT_THROW(env()->connect(), std::runtime_error);
    EXPECT_EQ((std::vector<std::string>{"connect bus A", "connect device D1"}), journal());
    EXPECT_FALSE(Connected);
}

TEST_F(Environment, DisconnectAnnouncesItselfAndLeavesChannels)
{
    int AboutToDisconnect = 0;
    env()->aboutToDisconnect().connect([&] { ++AboutToDisconnect; });
    // Even an empty environment announces the disconnect.
    env()->disconnect();
    EXPECT_EQ(1, AboutToDisconnect);

    ptree Root = parseXml(TwoBusesDeviceAndChannel).get_child("Root");
    env()->initializeFromTree(Root);
    env()->connect();
    env()->disconnect();
    EXPECT_EQ(2, AboutToDisconnect);
    // Devices and buses end disconnected while channels keep their connection.
    EXPECT_FALSE(std::dynamic_pointer_cast<CTestDevice>(env()->deviceRegistry().get("D1"))->m_Connected);
    EXPECT_FALSE(env()->busRegistry().get("A")->isConnected());
    EXPECT_TRUE(std::dynamic_pointer_cast<CTestChannel>(env()->ioChannelRegistry().getVal("C1"))->m_Connected);
}

TEST_F(Environment, CommunicationStateRequestsReachOnlyConnectedBuses)
{
    VxlTest::LogCapture Log({"EnvLogger"});
    // Buses are put into the registry directly; only A is marked connected, so only A may receive
    // the request.
    auto Connected = std::make_shared<CTestBus>("A");
    auto Idle = std::make_shared<CTestBus>("B");
    Connected->m_Connected = true;
    env()->busRegistry().put(Connected);
    env()->busRegistry().put(Idle);
    env()->requestCommunicationStateChange(Vxl::CCommunicationStateRequest::SET_PREOPERATIONAL);
    EXPECT_EQ(1u, Connected->m_Requests.size());
    EXPECT_TRUE(Idle->m_Requests.empty());
    EXPECT_EQ((std::vector<std::string>{"Communication state request: SET_PREOPERATIONAL"}), Log.texts("EnvLogger"));
}

TEST_F(Environment, QtMessagesAreWrittenToTheLog)
{
    VxlTest::LogCapture Log({"qDebugLogger"});
    env()->initialize();
    // The handler formats a warning as "message (file:line, function)" plus a newline and logs it
    // at WARN on qDebugLogger.
    QMessageLogger("f", 12, "g").warning("x");
    EXPECT_TRUE(Log.contains("qDebugLogger", log4cplus::WARN_LOG_LEVEL, "x (f:12, g)\n"));

    Log.clear();
    Vxl::log4cplusMsgHandler(QtCriticalMsg, QMessageLogContext(), QString("x"));
    EXPECT_TRUE(Log.contains("qDebugLogger", log4cplus::ERROR_LOG_LEVEL, "x (:0, )\n"));

    Log.clear();
    // 600 'a' plus " (f:1, g)\n" is cut to 511 characters, all of them 'a', so the context suffix
    // is lost entirely.
    Vxl::log4cplusMsgHandler(QtInfoMsg, QMessageLogContext("f", 1, "g", "c"), QString(600, QChar('a')));
    ASSERT_EQ(1u, Log.texts("qDebugLogger").size());
    EXPECT_EQ(std::string(511, 'a'), Log.texts("qDebugLogger")[0]);

    // A fatal message also goes to standard error, and the handler returns.
    Log.clear();
    testing::internal::CaptureStderr();
    // A fatal message also goes to stderr with an extra newline, logs at FATAL, and the handler
    // returns instead of ending the process.
    Vxl::log4cplusMsgHandler(QtFatalMsg, QMessageLogContext("f", 3, "g", "c"), QString("dead"));
    EXPECT_EQ("dead (f:3, g)\n\n", testing::internal::GetCapturedStderr());
    EXPECT_TRUE(Log.contains("qDebugLogger", log4cplus::FATAL_LOG_LEVEL, "dead (f:3, g)\n"));
}
