// The CiA 404 multi-I/O device and its parts, and the factories of the CiA
// 404 drivers and the KS Vario controller on a CANopen bus of the test hub.
#include <CANopenTestPlugin.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/controller/ControllerInterface.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <driver/canopen/AnalogIn/AnalogInCANopenDS404.h>
#include <driver/canopen/AnalogOut/AnalogOutCANopenDS404.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/Controller/ControllerCANopenDS404.h>
#include <driver/canopen/Controller/ControllerKsVario.h>
#include <driver/canopen/DigitalOut/DigitalOutCANopenDS404.h>
#include <driver/canopen/IO/MultiIoCANopenDS404.h>
#include <driver/canopen/RegisterCANopenFactories.h>
#include <driver/sim/RegisterSimFactories.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/SysTecIoModules.h>
#include <opalio/driver/ds301/KsVarioCtrl.h>
#include <opalio/profiles/ds404/DS404MeasurementDevice.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

using Vxl::CEnvironment;
using Vxl::CMultiIoCANopenDS404;
using Vxl::COpalioCANopenBus;

namespace {

CEnvironment* env()
{
    // One process-wide environment, shared by every test; each fixture resets it.
    return CEnvironment::getInstance();
}

boost::property_tree::ptree xml(const std::string& Text)
{
    std::istringstream In(Text);
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(In, Tree);
    // Only the Device element is returned, so every text given here must have a Device root.
    return Tree.get_child("Device");
}

template <class E>
std::string errorOf(const std::function<void()>& Call)
{
    // Exceptions other than E pass through; "no error" means Call returned normally.
    try {
        Call();
    } catch (const E& e) {
        return e.what();
    }
    return "no error";
}

// A fresh environment with the CANopen bus "can_test" on the test hub, the
// CANopen and the simulated factories.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shutdown first clears whatever the previous test left in the singleton environment.
        env()->shutdown();
        // Both plugins are registered before initializeFromFile, so their factories exist when the
        // configuration is read.
        Vxl::registerSimPlugin();
        Vxl::registerCANopenPlugin();
        const std::string File =
            Dir.write("cfg.xml", "<Properties><vorlixCAN><Environment/><BusList><Bus>"
                                 "<Type>Vxl::COpalioCANopenBus</Type><BusName>can_test</BusName>"
                                 "<CANController Type=\"Test::CSimCanController\"/></Bus></BusList>"
                                 "<DeviceList/></vorlixCAN></Properties>");
        // Adds the test factories, including the simulated CAN controller type the bus entry
        // names, before the bus is built.
        env()->registerFactories().connect(&VxlTest::registerCANopenTestFactories);
        env()->initializeFromFile(File, "Properties.vorlixCAN");
    }
    void TearDown() override
    {
        // The devices leave the bus before they go.
        for (auto& Device : Devices)
            if (Device->getBus())
                Device->getBus()->removeDevice(Device.get());
        Devices.clear();
        // Shutdown comes after the devices are gone, while the bus they left still existed during
        // removal.
        env()->shutdown();
    }

    // Null if can_test is not a COpalioCANopenBus.
    COpalioCANopenBus* bus() { return dynamic_cast<COpalioCANopenBus*>(env()->getBusPtr("can_test")); }

    Vxl::IDeviceInterface* create(const std::string& Type, const std::string& Config)
    {
        // Devices owns the created device; the returned pointer stays valid until TearDown.
        Devices.emplace_back(env()->getDeviceFactoryRegistry().get(Type)->createObject(xml(Config)));
        return Devices.back().get();
    }

    VxlTest::TempDir Dir;
    std::vector<std::unique_ptr<Vxl::IDeviceInterface>> Devices;
};

// ---------------------------------------------------------------------------
// Multi-I/O device and its parts on a hand-built CiA 404 device

class MultiIoDS404Test : public EnvironmentTest {
protected:
    // Node is declared before Device, so it exists when Device is given its address.
    MultiIoDS404Test() : Node(24), Device(&Node) {}

    std::unique_ptr<CMultiIoCANopenDS404> multiIo(const std::string& Keys)
    {
        // Each *Name key in Keys asks for a part registered under that name.
        return std::unique_ptr<CMultiIoCANopenDS404>(
            new CMultiIoCANopenDS404("Multi", &Device, xml("<Device Name=\"Multi\">" + Keys + "</Device>")));
    }

    Kelvo::CRemoteDevice Node;
    Kelvo::CDS404MeasurementDevice Device;
};

TEST_F(MultiIoDS404Test, OnlyTheControllerPart)
{
    // DigitalInName is given but yields no part; only the controller is built.
    auto Multi = multiIo("<ControllerName>C1</ControllerName><DigitalInName>DI</DigitalInName>");
    ASSERT_NE(nullptr, Multi->controller());
    EXPECT_EQ(nullptr, Multi->AnalogIn());
    EXPECT_EQ(nullptr, Multi->AnalogOut());
    EXPECT_EQ(nullptr, Multi->DigOut());
    EXPECT_EQ(nullptr, Multi->DigIn());
    EXPECT_EQ(Multi->controller(), Vxl::IControllerInterface::NameServer.getObjectOrDefault("C1", nullptr));
    auto* pController = dynamic_cast<Vxl::CControllerCANopenDS404*>(Multi->controller());
    ASSERT_NE(nullptr, pController);
    // The controller part wraps the device that the device registry holds under C1.
    EXPECT_EQ(pController->device(), env()->deviceRegistry().get("C1").get());
    EXPECT_FALSE(env()->deviceRegistry().exists("DI")) << "no digital-input part";
    EXPECT_EQ(&Device, Multi->getCANopenDevice());
    // The multi-I/O device is its own device interface.
    EXPECT_EQ(Multi.get(), Multi->deviceInterface());
}

TEST_F(MultiIoDS404Test, NoKeysNoParts)
{
    auto Multi = multiIo("");
    EXPECT_EQ(nullptr, Multi->controller());
    EXPECT_EQ(nullptr, Multi->AnalogIn());
    EXPECT_EQ(nullptr, Multi->AnalogOut());
    EXPECT_EQ(nullptr, Multi->DigOut());
    // With no parts, connecting needs no function block and succeeds.
    Multi->connectToDevice();
    Multi->setBus(env()->busRegistry().get("can_test"));
    EXPECT_EQ(bus(), Multi->getBus().get());
}

TEST_F(MultiIoDS404Test, PartsAreConnectedAnalogOutputFirstAndGivenTheBus)
{
    auto Multi = multiIo("<AnalogInName>AI</AnalogInName><AnalogOutName>AO</AnalogOutName>"
                         "<ControllerName>C</ControllerName><DigitalOutName>DO</DigitalOutName>");
    for (const char* Name : {"AI", "AO", "C", "DO"})
        EXPECT_TRUE(env()->deviceRegistry().exists(Name)) << Name;
    // Each missing block ends the walk at its part, in connect order.
    auto connectError = [&] { return errorOf<Vxl::CDeviceAccessException>([&] { Multi->connectToDevice(); }); };
    // Connect order is AO, AI, C, DO: each added function block lets the walk get one part
    // further.
    EXPECT_NE(std::string::npos, connectError().find("Device AO has no analog output"));
    ASSERT_TRUE(
        Device.addFunctionBlock(new Kelvo::CDS404AnalogOutFunctionBlock(&Device, Kelvo::DS404_DATA_TYPE_FLOAT, 2)));
    EXPECT_NE(std::string::npos, connectError().find("Device AI has no analog input"));
    ASSERT_TRUE(
        Device.addFunctionBlock(new Kelvo::CDS404AnalogInFunctionBlock(&Device, Kelvo::DS404_DATA_TYPE_FLOAT, 8)));
    // The controller's message differs, but find returning 0 shows it is about C.
    EXPECT_EQ(0u, connectError().find("Device C "));
    ASSERT_TRUE(Device.addFunctionBlock(
        new Kelvo::CDS404ControllerFunctionBlock(&Device, Kelvo::DS404_DATA_TYPE_FLOAT, 2)));
    EXPECT_NE(std::string::npos, connectError().find("Device DO has no digital output"));
    ASSERT_TRUE(Device.addFunctionBlock(new Kelvo::CDS404DigOutFunctionBlock(&Device, 2)));
    Multi->connectToDevice();
    // Each channel count comes from its function block, both built with 2.
    EXPECT_EQ(2, Multi->controller()->getNoOfChannels());
    EXPECT_EQ(2, Multi->DigOut()->getNoOfChannels());

    const std::shared_ptr<Vxl::IBus> Bus = env()->busRegistry().get("can_test");
    Multi->setBus(Bus);
    // setBus hands the bus on to every part as well as keeping it itself.
    for (const char* Name : {"AI", "AO", "C", "DO"})
        EXPECT_EQ(Bus, env()->deviceRegistry().get(Name)->getBus()) << Name;
    EXPECT_EQ(Bus, Multi->getBus());
}

TEST_F(MultiIoDS404Test, NameClashesStopTheConstruction)
{
    // Taken holds the name Dup, so building the controller part fails.
    Vxl::CControllerCANopenDS404 Taken("Dup", &Device);
    EXPECT_EQ("Object Dup is already registered on this name server", errorOf<Vxl::CConfigurationException>([&] {
                  multiIo("<AnalogInName>AI</AnalogInName><AnalogOutName>AO</AnalogOutName>"
                          "<ControllerName>Dup</ControllerName><DigitalOutName>DO</DigitalOutName>");
              }));
    // Parts are built in the order AI, AO, controller, DO; the failure leaves AI and AO registered
    // and never reaches DO.
    EXPECT_TRUE(env()->deviceRegistry().exists("AI")) << "earlier parts stay";
    EXPECT_TRUE(env()->deviceRegistry().exists("AO"));
    EXPECT_FALSE(env()->deviceRegistry().exists("DO"));
    EXPECT_EQ(nullptr, Vxl::IMultiIoInterface::NameServer.getObjectOrDefault("Multi", nullptr));

    // A name another kind of device holds in the device registry.
    VxlTest::LogCapture Log({"ExceptionLogger"});
    const std::string Expected = "Device name AI is already registered in the device registry";
    // This relies on the AI part that the failed construction above left in the device registry.
    EXPECT_EQ(Expected, errorOf<Vxl::CConfigurationException>([&] { multiIo("<DigitalOutName>AI</DigitalOutName>"); }));
    EXPECT_EQ(nullptr, Vxl::IDigitalOutInterface::NameServer.getObjectOrDefault("AI", nullptr)) << "never built";
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: " + Expected));
}

TEST_F(MultiIoDS404Test, DeviceAndPartsShareTheNodeLock)
{
    auto Multi = multiIo("<DigitalOutName>DO</DigitalOutName>");
    ASSERT_TRUE(Device.addFunctionBlock(new Kelvo::CDS404DigOutFunctionBlock(&Device, 2)));
    Multi->connectToDevice();
    std::atomic<bool> Done{false};
    // While the multi-I/O device holds the lock, the part's write must wait for it.
    Multi->lockDeviceAccess();
    std::thread Writer([&] {
        try {
            Multi->DigOut()->writeOutputs(1, 1);
        } catch (const std::exception&) {
            // The node is on no bus; only the wait matters here.
        }
        Done = true;
    });
    // The 100 ms sleep only gives the writer time to block; Done staying false shows it did not
    // get through.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(Done) << "the part waits for the multi-I/O device's lock";
    // Unlocking lets the write go on; join then waits for it to finish.
    Multi->unlockDeviceAccess();
    Writer.join();
    EXPECT_TRUE(Done);
}

TEST_F(MultiIoDS404Test, LastDeviceErrorOfANodelessDevice)
{
    // A measurement device with no node, so reading the last error cannot reach anything.
    Kelvo::CDS404MeasurementDevice Nodeless(nullptr);
    CMultiIoCANopenDS404 Multi("Nodeless", &Nodeless);
    VxlTest::LogCapture Log({"DiagLogger"});
    // The failure is thrown as CDeviceAccessException and the return code is logged in hex.
    EXPECT_THROW(Multi.readLastDevErr(), Vxl::CDeviceAccessException);
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL,
                             "canOpenLogicalDevice()->getLastDevError() returned error: ffffffea"));
}

// ---------------------------------------------------------------------------
// Factories

std::string device(const std::string& Name, int NodeId, const std::string& NodeType, const std::string& More = "")
{
    // device("AI20", 20, "Kelvo::CSysTecIOX4_8AI") gives <Device Name="AI20"><CANopenDevice
    // NodeId="20">Kelvo::CSysTecIOX4_8AI</CANopenDevice><Bus>can_test</Bus></Device>; More goes
    // after Bus.
    return "<Device Name=\"" + Name + "\"><CANopenDevice NodeId=\"" + std::to_string(NodeId) + "\">" + NodeType +
           "</CANopenDevice><Bus>can_test</Bus>" + More + "</Device>";
}

// Same fixture under a separate suite name for the factory tests.
typedef EnvironmentTest DS404FactoryTest;

TEST_F(DS404FactoryTest, KeysAndSimulatedTypes)
{
    const std::pair<const char*, const char*> Rows[] = {
        {"Vxl::CAnalogInCANopenDS404", "Vxl::CSimAnalogInDevice"},
        {"Vxl::CAnalogOutCANopenDS404", "Vxl::CSimAnalogOutDevice"},
        {"Vxl::CMultiIoCANopenDS404", "Vxl::CSimIoDevice"},
        {"Vxl::CControllerKsVario", "Vxl::CSimControllerDevice"}};
    for (const auto& Row : Rows) {
        auto Factory = std::dynamic_pointer_cast<Vxl::CDeviceFactory>(env()->getDeviceFactoryRegistry().get(Row.first));
        ASSERT_NE(nullptr, Factory) << Row.first;
        // Each factory's type name equals the key it is registered under.
        EXPECT_EQ(Row.first, Factory->getTypeName());
        EXPECT_STREQ(Row.second, Factory->simulatedTypeName());
    }
}

TEST_F(DS404FactoryTest, RegisteredInTableOrderAfterTheBus)
{
    env()->shutdown();
    // Only the CANopen plugin is registered this time, so only its factories are logged.
    Vxl::registerCANopenPlugin();
    VxlTest::LogCapture Log({"EnvLogger"});
    env()->initializeFromFile(Dir.write("empty.xml", "<Properties><vorlixCAN><Environment/><BusList/><DeviceList/>"
                                                     "</vorlixCAN></Properties>"),
                              "Properties.vorlixCAN");
    const std::vector<std::string> Texts = Log.texts("EnvLogger");
    std::vector<long> Positions;
    for (const char* Type : {"Vxl::COpalioCANopenBus", "Vxl::CAnalogInCANopenDS404", "Vxl::CAnalogOutCANopenDS404",
                             "Vxl::CMultiIoCANopenDS404", "Vxl::CControllerKsVario"}) {
        const std::string Line = std::string("Factory ") + Type + " registered in registry";
        const auto It = std::find(Texts.begin(), Texts.end(), Line);
        ASSERT_NE(Texts.end(), It) << Type;
        // Position of the first matching log line; ascending positions mean the bus factory comes
        // first, then the device factories in the listed order.
        Positions.push_back(It - Texts.begin());
    }
    EXPECT_TRUE(std::is_sorted(Positions.begin(), Positions.end()));
}

TEST_F(DS404FactoryTest, DevicesOnTheirNodes)
{
    auto* pAi = dynamic_cast<Vxl::CAnalogInCANopenDS404*>(
        create("Vxl::CAnalogInCANopenDS404", device("AI20", 20, "Kelvo::CSysTecIOX4_8AI")));
    ASSERT_NE(nullptr, pAi);
    EXPECT_NE(nullptr, dynamic_cast<Kelvo::CSysTecIOX4_8AI*>(pAi->getCANopenDevice()));
    EXPECT_EQ(bus(), pAi->getBus().get());
    // Creating the device also creates its node and registers the node id on the bus.
    EXPECT_TRUE(bus()->isNodeIdRegistered(20));
    EXPECT_EQ(pAi, Vxl::IAnalogInInterface::NameServer.getObjectOrDefault("AI20", nullptr));

    auto* pAo = dynamic_cast<Vxl::CAnalogOutCANopenDS404*>(
        create("Vxl::CAnalogOutCANopenDS404", device("AO21", 21, "Kelvo::CSysTecIOX6_8AO")));
    ASSERT_NE(nullptr, pAo);
    EXPECT_TRUE(bus()->isNodeIdRegistered(21));

    auto* pMulti = dynamic_cast<CMultiIoCANopenDS404*>(
        create("Vxl::CMultiIoCANopenDS404",
               device("Board", 22, "Kelvo::CBeagleboneBlackController",
                      "<ControllerName>C1</ControllerName><DigitalOutName>DO22</DigitalOutName>")));
    ASSERT_NE(nullptr, pMulti);
    ASSERT_NE(nullptr, pMulti->controller());
    // The bus named in the configuration reaches the multi-I/O device's parts, not only the device
    // itself.
    EXPECT_EQ(bus(), env()->deviceRegistry().get("C1")->getBus().get()) << "the bus reached the parts";
    // The controller part shares the multi-I/O device's CANopen device.
    EXPECT_EQ(pMulti->getCANopenDevice(),
              dynamic_cast<Vxl::CControllerCANopenDS404*>(pMulti->controller())->getCANopenDevice());

    auto* pKs = dynamic_cast<Vxl::CControllerKsVario*>(
        create("Vxl::CControllerKsVario", device("KS", 23, "Kelvo::CKsVarioCtrl", "<NoOfChannels>4</NoOfChannels>")));
    ASSERT_NE(nullptr, pKs);
    // NoOfChannels from the configuration sets the KS Vario's channel count.
    EXPECT_EQ(4, pKs->getNoOfChannels());
    EXPECT_TRUE(bus()->isNodeIdRegistered(23));
}

TEST_F(DS404FactoryTest, SimulatedAndWrongNodeTypes)
{
    Vxl::IDeviceInterface* pSim = create(
        "Vxl::CAnalogInCANopenDS404",
        device("SimAI", 20, "Kelvo::CSysTecIOX4_8AI", "<Simulated>true</Simulated><NoOfChannels>8</NoOfChannels>"));
    EXPECT_TRUE(pSim->isSimulated());
    // A simulated device sits on the bus named SimulatedBus, not on can_test, and no node is
    // created.
    EXPECT_EQ("SimulatedBus", pSim->getBus()->getName());
    EXPECT_FALSE(bus()->isNodeIdRegistered(20)) << "no node made";

    // A node type without a CiA 404 measurement device at logical device 0 is refused by name.
    EXPECT_EQ("Device M401: CANopen node type Kelvo::CDS401GenericIoDevice has no Kelvo::CDS404MeasurementDevice at "
              "logical device 0",
              errorOf<Vxl::CConfigurationException>(
                  [&] { create("Vxl::CMultiIoCANopenDS404", device("M401", 25, "Kelvo::CDS401GenericIoDevice")); }));
    // A refused device is neither registered nor leaves its node id on the bus.
    EXPECT_EQ(nullptr, Vxl::IMultiIoInterface::NameServer.getObjectOrDefault("M401", nullptr));
    EXPECT_FALSE(bus()->isNodeIdRegistered(25));
    // A KS Vario controller also needs its own node type; a SysTec node is refused.
    EXPECT_THROW(create("Vxl::CControllerKsVario", device("KS", 23, "Kelvo::CSysTecIOX4_8AI")),
                 Vxl::CConfigurationException);
}

} // namespace
