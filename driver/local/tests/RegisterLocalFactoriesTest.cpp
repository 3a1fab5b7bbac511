/*
 * Checks what the local plugin registers in the global environment. registerLocalPlugin() adds a
 * slot, and calling the environment's registerFactories() runs every slot added so far. The tests
 * expect the channel factories, then the device factories, then the bus factory, with a LocalBus
 * created along the way. The fixture shuts the environment down before and after each test, which
 * also drops any slot, and configure() writes a device_properties.xml into a temporary directory
 * and runs the environment configurator on it, so bus and channel lists can be tested as
 * configured.
 */
#include <driver/local/RegisterLocalFactories.h>

#include <core/Environment.h>
#include <core/IDeviceFactory.h>
#include <core/TolvexEnvironmentConfigurator.h>
#include <device/controller/ControllerChannel.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

class LocalRegistration : public ::testing::Test {
protected:
    // Every test starts with a fresh environment and no registration slot.
    void SetUp() override { Vxl::CEnvironment::getInstance()->shutdown(); }
    // Without this shutdown, the slot and the registries from one test would carry into the next.
    void TearDown() override { Vxl::CEnvironment::getInstance()->shutdown(); }

    static Vxl::CEnvironment* env() { return Vxl::CEnvironment::getInstance(); }

    static size_t countOf(const std::vector<std::string>& Texts, const std::string& Text)
    {
        return static_cast<size_t>(std::count(Texts.begin(), Texts.end(), Text));
    }

    // BusList may hold a bus list or a channel list; it is inserted inside the vorlixCAN element
    // beside an empty Environment and an empty plugin list.
    void configure(const std::string& BusList)
    {
        m_Dir.write("device_properties.xml",
                    "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/>" + BusList +
                        "</vorlixCAN></Properties>");
        Vxl::CTolvexEnvironmentConfigurator().configureEnvironment(m_Dir.path());
    }

    VxlTest::TempDir m_Dir;
};

TEST_F(LocalRegistration, PutsTheBusFactoryAndCreatesTheLocalBus)
{
    VxlTest::LogCapture Log({"EnvLogger", "LocalLogger"});
    Vxl::registerLocalPlugin();
    // Registration happens only when the emission runs, not when the slot is added.
    env()->registerFactories()();

    EXPECT_TRUE(env()->getBusFactoryRegistry().exists("Vxl::CLocalBus"));
    EXPECT_TRUE(env()->getIoChannellFactoryRegistry().exists("Vxl::CLocalControllerChannel"));
    EXPECT_TRUE(env()->getIoChannellFactoryRegistry().exists("Vxl::CTolvexChipF40Controller"));
    const auto Bus = env()->busRegistry().getVal("LocalBus");
    ASSERT_TRUE(Bus);
    // The bus is created but not connected.
    EXPECT_FALSE(Bus->isConnected());
    EXPECT_EQ("Vxl::CLocalBus", Bus->getBusTypeName());

    const auto Texts = Log.texts("EnvLogger");
    EXPECT_EQ(1u, countOf(Texts, "Registering Local plugin factories"));
    EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::TRACE_LOG_LEVEL, "Registering Local plugin factories"));
    EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::INFO_LOG_LEVEL, "Factory Vxl::CLocalBus registered in registry"));
    // The channel factories first, in order; the bus factory last.
    ASSERT_GE(Texts.size(), 4u);
    const std::vector<std::string> Channels(Texts.begin() + 1, Texts.begin() + 3);
    EXPECT_EQ((std::vector<std::string>{"Factory Vxl::CLocalControllerChannel registered in registry",
                                        "Factory Vxl::CTolvexChipF40Controller registered in registry"}),
              Channels);
    std::vector<std::string> Puts;
    for (const auto& Text : Texts)
        if (Text.compare(0, 8, "Factory ") == 0)
            Puts.push_back(Text);
    // Only records starting with "Factory " count as puts; the bus factory must be the last of
    // them.
    EXPECT_EQ("Factory Vxl::CLocalBus registered in registry", Puts.back());
    EXPECT_EQ(1u, countOf(Log.texts("LocalLogger"), "Creating CLocalBus with name LocalBus"));
}

TEST_F(LocalRegistration, PutsTheLocalDeviceFactoriesInOrderBeforeTheBusFactory)
{
    VxlTest::LogCapture Log({"EnvLogger"});
    Vxl::registerLocalPlugin();
    env()->registerFactories()();

    const std::vector<std::string> Devices = {"Vxl::CSTMicroSteppingAxis", "Vxl::CLinuxDigitalIn",
                                              "Vxl::CLinuxDigitalOut", "Vxl::CLinuxAnalogIn"};
    std::vector<std::string> Puts;
    for (const auto& Text : Log.texts("EnvLogger")) {
        const std::string Prefix = "Factory ";
        if (Text.compare(0, Prefix.size(), Prefix) == 0) {
            // Strips the 8-character prefix and the suffix: "Factory Vxl::CLocalBus registered in
            // registry" becomes "Vxl::CLocalBus".
            Puts.push_back(Text.substr(Prefix.size(), Text.size() - Prefix.size() - std::string(" registered in registry").size()));
        }
    }
    // The device factories follow any channel factories, in this order, and
    // precede the bus factory.
    const auto First = std::find(Puts.begin(), Puts.end(), Devices.front());
    ASSERT_NE(Puts.end(), First);
    // Five entries from First on are needed so that First + 4 can be read.
    ASSERT_GE(std::distance(First, Puts.end()), 5);
    EXPECT_EQ(Devices, std::vector<std::string>(First, First + 4));
    EXPECT_EQ("Vxl::CLocalBus", *(First + 4));
    for (const auto& Type : Devices) {
        const auto Factory = env()->getDeviceFactoryRegistry().getVal(Type);
        ASSERT_TRUE(Factory) << Type;
        EXPECT_EQ(Type, Factory->getTypeName());
    }
}

TEST_F(LocalRegistration, TwoSlotsRegisterTwiceAndKeepTheFirstBus)
{
    Vxl::registerLocalPlugin();
    env()->registerFactories()();
    const auto First = env()->busRegistry().getVal("LocalBus");
    const auto FirstFactory = env()->getBusFactoryRegistry().getVal("Vxl::CLocalBus");

    // A second slot on the same environment: one emission runs both.
    Vxl::registerLocalPlugin();
    // The capture starts after the first emission, so the counts below cover the second emission
    // only, which runs both slots.
    VxlTest::LogCapture Log({"EnvLogger", "LocalLogger", "CtorDtorLogger"});
    env()->registerFactories()();

    // Both slots register and create again, and each new bus factory is destroyed, yet the
    // registries still hold the first bus and the first factory and only one bus.
    EXPECT_EQ(2u, countOf(Log.texts("EnvLogger"), "Factory Vxl::CLocalBus registered in registry"));
    EXPECT_EQ(2u, countOf(Log.texts("EnvLogger"), "Factory Vxl::CLocalControllerChannel registered in registry"));
    EXPECT_EQ(2u, countOf(Log.texts("LocalLogger"), "Creating CLocalBus with name LocalBus"));
    EXPECT_EQ(2u, countOf(Log.texts("CtorDtorLogger"), "DTOR CLocalBusFactory"));
    EXPECT_EQ(First, env()->busRegistry().getVal("LocalBus"));
    EXPECT_EQ(FirstFactory, env()->getBusFactoryRegistry().getVal("Vxl::CLocalBus"));
    EXPECT_EQ(1u, env()->busRegistry().count());
}

TEST_F(LocalRegistration, ConfiguredLocalBusesBesideTheRegisteredOne)
{
    Vxl::registerLocalPlugin();
    VxlTest::LogCapture Log({"LocalLogger"});
    // The list's LocalBus element repeats the name that registration already took, and X is a
    // second local bus.
    configure("<BusList>"
              "<Bus><Type>Vxl::CLocalBus</Type><BusName>LocalBus</BusName></Bus>"
              "<Bus><Type>Vxl::CLocalBus</Type><BusName>X</BusName></Bus>"
              "</BusList>");

    // The name LocalBus is taken before the list is read: the element's bus
    // is created and dropped.
    EXPECT_EQ(2u, countOf(Log.texts("LocalLogger"), "Creating CLocalBus with name LocalBus"));
    // Names come back in the order LocalBus, X, and the two are different bus objects.
    EXPECT_EQ((std::vector<std::string>{"LocalBus", "X"}), env()->busRegistry().getAllNames());
    EXPECT_NE(env()->busRegistry().getVal("LocalBus"), env()->busRegistry().getVal("X"));
}

TEST_F(LocalRegistration, ConfiguredControllerChannel)
{
    Vxl::registerLocalPlugin();
    // A two-level loop whose input is a lag element with the default time constant;
    // InputSameAsOutput feeds the loop's output into that element.
    configure("<ChannelList><Channel><Type>Vxl::CLocalControllerChannel</Type><ChannelName>PT1Ctrl</ChannelName>"
              "<ControlLoop><Type>Vxl::CTwoLevelControlLoop</Type><Parameters SampleTime_ms=\"5\" Setpoint=\"1\" "
              "LowerThreshold=\"0\" UpperThreshold=\"0\" U_Up=\"1\" U_Down=\"0\" U_Disabled=\"0\"/>"
              "<Input><Type>Vxl::CPT1Element</Type></Input><InputSameAsOutput>true</InputSameAsOutput>"
              "</ControlLoop></Channel></ChannelList>");
    const auto Channel = env()->ioChannelRegistry().getVal("PT1Ctrl");
    ASSERT_TRUE(Channel);
    EXPECT_EQ("PT1Ctrl", Channel->properties().get<std::string>("ChannelName"));
    auto* Controller = dynamic_cast<Vxl::IControllerChannel*>(Channel.get());
    ASSERT_TRUE(Controller);
    // Enabling the channel enables its control loop.
    Controller->setEnabled(true);
    EXPECT_TRUE(Controller->isControlLoopEnabled());
    // The environment's disconnect stops the loops.
    env()->disconnect();
    EXPECT_FALSE(Controller->isControlLoopEnabled());
}

TEST_F(LocalRegistration, ConfiguredLocalBusWithoutBusNameFails)
{
    Vxl::registerLocalPlugin();
    // BusName is required: the bus element fails with bad_path.
    EXPECT_THROW(configure("<BusList><Bus><Type>Vxl::CLocalBus</Type></Bus></BusList>"),
                 boost::property_tree::ptree_bad_path);
}

TEST_F(LocalRegistration, ShutdownDropsTheSlot)
{
    Vxl::registerLocalPlugin();
    // Shutdown before the emission drops the slot, so nothing is registered and no LocalBus
    // appears.
    env()->shutdown();
    env()->registerFactories()();
    EXPECT_FALSE(env()->busRegistry().exists("LocalBus"));
    EXPECT_FALSE(env()->getBusFactoryRegistry().exists("Vxl::CLocalBus"));
}

} // namespace
