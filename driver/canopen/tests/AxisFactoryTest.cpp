// Creation of the CiA 402, TMCM and SMC axes by their factories on the
// CANopen bus can_test, and their registration.
#include <CANopenTestPlugin.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/axis/IAxisInterface.h>
#include <driver/canopen/Axis/AxisFactories.h>
#include <driver/canopen/Axis/SmcAxis.h>
#include <driver/canopen/Axis/TmcmAxis.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/RegisterCANopenFactories.h>
#include <driver/sim/Axis/SimAxis.h>
#include <driver/sim/RegisterSimFactories.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds402/SmcDrive.h>
#include <opalio/driver/ds402/TmcmTripleAxisStepperModule.h>

#include <driver/canopen/Axis/ElmoAxis.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

using Vxl::CEnvironment;
using Vxl::COpalioCANopenBus;
using Vxl::IAxisInterface;
using Vxl::IDeviceInterface;

namespace {

// The process-wide environment that SetUp shuts down and reinitialises for each test.
CEnvironment* env()
{
    return CEnvironment::getInstance();
}

// Parses Text as the children of a <Device> element and returns them, the form createObject takes;
// malformed XML makes read_xml throw.
boost::property_tree::ptree xml(const std::string& Text)
{
    std::istringstream In("<Device>" + Text + "</Device>");
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(In, Tree);
    return Tree.get_child("Device");
}

// Every axis built here sits on bus can_test; Extra adds keys such as NodeId, LogicalDevice or
// Simulated after the node type.
std::string axis(const std::string& Name, const std::string& NodeType, const std::string& Extra = "")
{
    return "<DeviceName>" + Name + "</DeviceName><Bus>can_test</Bus><CANopenDevice>" + NodeType +
           "</CANopenDevice>" + Extra;
}

class AxisFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shutting down first discards whatever an earlier test left in the environment before the
        // plugins register again.
        env()->shutdown();
        Vxl::registerSimPlugin();
        Vxl::registerCANopenPlugin();
        env()->registerFactories().connect(&VxlTest::registerCANopenTestFactories);
        // The configuration holds one bus, can_test, of type Vxl::COpalioCANopenBus with a
        // Test::CSimCanController and an empty device list, so every device comes from create.
        const std::string File =
            Dir.write("cfg.xml", "<Properties><vorlixCAN><Environment/><BusList><Bus>"
                                 "<Type>Vxl::COpalioCANopenBus</Type><BusName>can_test</BusName>"
                                 "<CANController Type=\"Test::CSimCanController\"/></Bus></BusList>"
                                 "<DeviceList/></vorlixCAN></Properties>");
        env()->initializeFromFile(File, "Properties.vorlixCAN");
    }
    void TearDown() override
    {
        // Each device leaves its bus before clear deletes it, so the bus does not keep a pointer
        // to a deleted device; shutdown then comes last.
        for (auto& Device : Devices)
            if (Device->getBus())
                Device->getBus()->removeDevice(Device.get());
        Devices.clear();
        env()->shutdown();
    }

    // Null if the bus named can_test is not a COpalioCANopenBus.
    COpalioCANopenBus* bus() { return dynamic_cast<COpalioCANopenBus*>(env()->getBusPtr("can_test")); }

    // The device the factory of Type builds from Config; the test owns it.
    IDeviceInterface* create(const std::string& Type, const std::string& Config)
    {
        // If createObject throws, nothing is added to Devices.
        IDeviceInterface* pDevice = env()->getDeviceFactoryRegistry().get(Type)->createObject(xml(Config));
        Devices.emplace_back(pDevice);
        return pDevice;
    }
    // Returns what() of an E thrown by create, or the text no error when creation succeeds; any
    // other exception type passes through to the test.
    template <class E>
    std::string errorOf(const std::string& Type, const std::string& Config)
    {
        try {
            create(Type, Config);
        } catch (const E& e) {
            return e.what();
        }
        return "no error";
    }

    VxlTest::TempDir Dir;
    std::vector<std::unique_ptr<IDeviceInterface>> Devices;
};

} // namespace

TEST_F(AxisFactoryTest, TheThreeAxisKeysAreRegistered)
{
    auto& Registry = env()->getDeviceFactoryRegistry();
    // Each of the three keys must name a factory that is a CAbstractAxisFactory with Vxl::CSimAxis
    // as its simulated type.
    for (const char* Key : {"Vxl::CAxisCANopenDS402", "Vxl::CTmcmAxis", "Vxl::CSmcAxis"}) {
        SCOPED_TRACE(Key);
        auto Factory = Registry.get(Key);
        ASSERT_NE(nullptr, Factory);
        EXPECT_EQ(Key, Factory->getTypeName());
        auto* Axis = dynamic_cast<Vxl::CAbstractAxisFactory*>(Factory.get());
        ASSERT_NE(nullptr, Axis);
        EXPECT_STREQ("Vxl::CSimAxis", Axis->simulatedTypeName());
    }
    // The TMCM factory is also a CAxisCANopenDS402Factory.
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CAxisCANopenDS402Factory*>(Registry.get("Vxl::CTmcmAxis").get()));
}

TEST_F(AxisFactoryTest, AGenericAxisOnANewNode)
{
    auto* X = dynamic_cast<Vxl::CAxisCANopenDS402*>(
        create("Vxl::CAxisCANopenDS402", axis("X", "Kelvo::DS402::CDriveDevice", "<NodeId>5</NodeId>")));
    ASSERT_NE(nullptr, X);
    EXPECT_EQ(typeid(Vxl::CAxisCANopenDS402), typeid(*X));
    EXPECT_EQ(X, IAxisInterface::NameServer.getObject("X"));
    ASSERT_TRUE(bus()->isNodeIdRegistered(5));
    EXPECT_EQ(bus()->CANopenNodeWithId(5)->logicalDeviceAt(0), X->getCANopenDevice());
    EXPECT_EQ(bus(), X->getBus().get());
}

TEST_F(AxisFactoryTest, AxesWithOneNodeIdShareTheNode)
{
    const std::string Module = "Kelvo::Trinamic::CTmcmTripleAxisStepperModule";
    // Two TMCM axes on node 7 take logical devices 0 and 1 of the same module node.
    auto* A = dynamic_cast<Vxl::CTmcmAxis*>(
        create("Vxl::CTmcmAxis", axis("A", Module, "<NodeId>7</NodeId><LogicalDevice>0</LogicalDevice>")));
    // The second element's node type is never read: the node exists.
    auto* B = dynamic_cast<Vxl::CTmcmAxis*>(
        create("Vxl::CTmcmAxis", axis("B", "No::SuchNode", "<NodeId>7</NodeId><LogicalDevice>1</LogicalDevice>")));
    ASSERT_NE(nullptr, A);
    ASSERT_NE(nullptr, B);
    Kelvo::CRemoteDevice* Node = bus()->CANopenNodeWithId(7);
    ASSERT_NE(nullptr, dynamic_cast<Kelvo::Trinamic::CTmcmTripleAxisStepperModule*>(Node));
    EXPECT_EQ(Node->logicalDeviceAt(0), A->getCANopenDevice());
    EXPECT_EQ(Node->logicalDeviceAt(1), B->getCANopenDevice());

    // A generic DS402 axis can take logical device 2 of the module node and stays a plain
    // CAxisCANopenDS402.
    auto* G = dynamic_cast<Vxl::CAxisCANopenDS402*>(
        create("Vxl::CAxisCANopenDS402",
               axis("G", "No::SuchNode", "<NodeId>7</NodeId><LogicalDevice>2</LogicalDevice>")));
    ASSERT_NE(nullptr, G);
    EXPECT_EQ(Node->logicalDeviceAt(2), G->getCANopenDevice());
    EXPECT_EQ(typeid(Vxl::CAxisCANopenDS402), typeid(*G));

    // Logical device 3 of the module raises std::out_of_range, after slots 0 to 2 were accepted,
    // and C is left unregistered.
    EXPECT_THROW(create("Vxl::CTmcmAxis", axis("C", Module, "<NodeId>7</NodeId><LogicalDevice>3</LogicalDevice>")),
                 std::out_of_range);
    EXPECT_EQ(nullptr, IAxisInterface::NameServer.getObjectOrDefault("C", nullptr));
    // Axes of one module serialise on the node's lock.
    A->lockDeviceAccess();
    // While A holds the lock, B's lock call must block for at least 100 ms, and finish within 10 s
    // once A unlocks.
    auto Other = std::async(std::launch::async, [B] {
        B->lockDeviceAccess();
        B->unlockDeviceAccess();
    });
    EXPECT_EQ(std::future_status::timeout, Other.wait_for(std::chrono::milliseconds(100)));
    A->unlockDeviceAccess();
    EXPECT_EQ(std::future_status::ready, Other.wait_for(std::chrono::seconds(10)));

    // The node stays with the axes on it as they go.
    bus()->removeDevice(Devices.front().get());
    Devices.erase(Devices.begin());
    EXPECT_EQ(Node->logicalDeviceAt(1), B->getCANopenDevice());
}

TEST_F(AxisFactoryTest, CreationErrorsLeaveNothingBehind)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    const std::string Drive = "Kelvo::DS402::CDriveDevice";
    // A LogicalDevice of 256 is rejected with the axis name in the message, and the rejection is
    // logged by ExceptionLogger.
    EXPECT_EQ("X caused exception: LogicalDevice 256 out of range",
              errorOf<Vxl::CConfigurationException>(
                  "Vxl::CAxisCANopenDS402", axis("X", Drive, "<NodeId>5</NodeId><LogicalDevice>256</LogicalDevice>")));
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Exception CConfigurationException thrown: X caused "
                                                        "exception: LogicalDevice 256 out of range"));
    EXPECT_EQ("X caused exception: LogicalDevice -1 out of range",
              errorOf<Vxl::CConfigurationException>(
                  "Vxl::CAxisCANopenDS402", axis("X", Drive, "<NodeId>5</NodeId><LogicalDevice>-1</LogicalDevice>")));
    // A node id outside 1 to 127 is rejected with a message that carries no axis name.
    EXPECT_EQ("Node ID 200 out of range (1-127)",
              errorOf<Vxl::CConfigurationException>("Vxl::CAxisCANopenDS402",
                                                    axis("X", Drive, "<NodeId>200</NodeId>")));
    // A DS401 node class for a DS402 axis is refused with a message naming the expected class
    // Kelvo::DS402::CDriveDevice.
    const std::string WrongClass = errorOf<Vxl::CConfigurationException>(
        "Vxl::CAxisCANopenDS402", axis("X", "Kelvo::CDS401GenericIoDevice", "<NodeId>5</NodeId>"));
    EXPECT_NE(std::string::npos, WrongClass.find("Kelvo::DS402::CDriveDevice")) << WrongClass;
    EXPECT_NE("no error", errorOf<Vxl::CConfigurationException>(
                              "Vxl::CSmcAxis", axis("X", "Kelvo::CDS401GenericIoDevice", "<NodeId>5</NodeId>")));
    // None of the failures leaves X registered or node 5 on the bus.
    EXPECT_EQ(nullptr, IAxisInterface::NameServer.getObjectOrDefault("X", nullptr));
    EXPECT_FALSE(bus()->isNodeIdRegistered(5));

    // The standard procedure makes a node of its own: a used id is refused
    // by the bus, and the refused axis goes.
    ASSERT_NE(nullptr, create("Vxl::CAxisCANopenDS402", axis("X", Drive, "<NodeId>5</NodeId>")));
    EXPECT_EQ("Node ID 5 already registered to bus can_test",
              errorOf<Vxl::CConfigurationException>("Vxl::CSmcAxis",
                                                    axis("S", "Kelvo::Nanotec::CSmcDrive", "<NodeId>5</NodeId>")));
    EXPECT_EQ(nullptr, IAxisInterface::NameServer.getObjectOrDefault("S", nullptr));
    // On the free node 6 the same SMC configuration succeeds and the axis's CANopen device is a
    // CSmcDrive.
    auto* S = dynamic_cast<Vxl::CSmcAxis*>(
        create("Vxl::CSmcAxis", axis("S", "Kelvo::Nanotec::CSmcDrive", "<NodeId>6</NodeId>")));
    ASSERT_NE(nullptr, S);
    EXPECT_NE(nullptr, dynamic_cast<Kelvo::Nanotec::CSmcDrive*>(S->getCANopenDevice()));
}

TEST_F(AxisFactoryTest, ASimulatedAxisNeedsNoNode)
{
    IDeviceInterface* X =
        create("Vxl::CAxisCANopenDS402",
               axis("X", "Kelvo::DS402::CDriveDevice", "<NodeId>5</NodeId><Simulated>true</Simulated>"));
    // With Simulated set, the factory returns a CSimAxis on the bus named SimulatedBus and
    // registers no node 5 on can_test.
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CSimAxis*>(X));
    ASSERT_NE(nullptr, X->getBus());
    EXPECT_EQ("SimulatedBus", X->getBus()->getName());
    EXPECT_FALSE(bus()->isNodeIdRegistered(5));
    // The value 1 is accepted as true as well.
    IDeviceInterface* S = create("Vxl::CSmcAxis", axis("S", "Kelvo::Nanotec::CSmcDrive",
                                                       "<NodeId>6</NodeId><Simulated>1</Simulated>"));
    EXPECT_NE(nullptr, dynamic_cast<Vxl::CSimAxis*>(S));
    EXPECT_FALSE(bus()->isNodeIdRegistered(6));
}

TEST_F(AxisFactoryTest, AnElmoAxisOnAnElmoDriveNode)
{
    auto Factory = env()->getDeviceFactoryRegistry().get("Vxl::CElmoAxis");
    ASSERT_NE(nullptr, Factory);
    // The Elmo factory also names Vxl::CSimAxis as its simulated type.
    EXPECT_STREQ("Vxl::CSimAxis", dynamic_cast<Vxl::CAbstractAxisFactory&>(*Factory).simulatedTypeName());
    auto* E = dynamic_cast<Vxl::CElmoAxis*>(
        create("Vxl::CElmoAxis", axis("E", "Kelvo::Elmo::CElmoDrive", "<NodeId>7</NodeId>")));
    ASSERT_NE(nullptr, E);
    EXPECT_EQ(bus()->CANopenNodeWithId(7)->logicalDeviceAt(0), E->getCANopenDevice());
    EXPECT_NE(nullptr, E->elmoCANopenDrive());
    // An analog input named EAnalogIn is registered once E exists.
    EXPECT_NE(nullptr, Vxl::IAnalogInInterface::NameServer.getObject("EAnalogIn"));
}

TEST_F(AxisFactoryTest, TheAxisSystemKeysAreRegistered)
{
    // Each axis system key maps to a factory whose type name is the key itself.
    for (const char* Key : {"Vxl::CTurnix", "Vxl::CTurnix360", "Vxl::CMultiAxisSystem"}) {
        auto Factory = env()->getDeviceFactoryRegistry().get(Key);
        ASSERT_NE(nullptr, Factory) << Key;
        EXPECT_EQ(Key, Factory->getTypeName());
    }
}
