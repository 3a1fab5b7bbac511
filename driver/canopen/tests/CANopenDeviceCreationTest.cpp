// The creation procedure of the CANopen drivers' device factories: bus and
// node look-up, the profile check, the node share kept by the driver and
// the clean-up of every failure.
#include <CANopenTestDrivers.h>
#include <CANopenTestPlugin.h>

#include <common/Exceptions.h>
#include <common/NameServer.h>
#include <common/NameServerRegistrator.h>
#include <core/Environment.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/CANopenDeviceCreation.h>
#include <driver/canopen/RegisterCANopenFactories.h>
#include <driver/sim/Bus/SimBus.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <typeinfo>

using Vxl::CEnvironment;
using Vxl::COpalioCANopenBus;

namespace {

// Gives the process-wide environment, which the fixture shuts down and rebuilds for each test.
CEnvironment* env()
{
    return CEnvironment::getInstance();
}

// Parses Text and returns its Device element. A missing Device throws ptree_bad_path.
boost::property_tree::ptree xml(const std::string& Text)
{
    std::istringstream In(Text);
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(In, Tree);
    return Tree.get_child("Device");
}

// Builds one device entry. device("Drv", 10) gives a Device named Drv with a DS402 drive node at
// NodeId 10 on bus can_test.
std::string device(const std::string& Name, int NodeId, const std::string& Bus = "can_test",
                   const std::string& NodeType = "Kelvo::DS402::CDriveDevice")
{
    return "<Device Name=\"" + Name + "\"><Type>x</Type><CANopenDevice NodeId=\"" + std::to_string(NodeId) +
           "\">" + NodeType + "</CANopenDevice><Bus>" + Bus + "</Bus></Device>";
}

// A driver on a node's logical device that keeps its node share.
class CreatedDriver : public VxlTest::TestCANopenDriver, public Vxl::CNameServerRegistrator<CreatedDriver*> {
public:
    // Registers the driver in NameServer under its name. A name already taken makes construction
    // throw, which one test relies on.
    CreatedDriver(const std::string& Name, Kelvo::CLogicalDevice* pProfile)
        : TestCANopenDriver(Name, pProfile), CNameServerRegistrator(NameServer, Name, this)
    {
    }
    // Holding the share keeps the node alive for as long as the driver.
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node) { m_Node = std::move(Node); }
    const std::shared_ptr<Kelvo::CRemoteDevice>& node() const { return m_Node; }

    static Vxl::CNameServer<CreatedDriver*> NameServer;

private:
    // Stays empty unless keepCANopenNode was called.
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

Vxl::CNameServer<CreatedDriver*> CreatedDriver::NameServer;

class CANopenDeviceCreationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shutting down first clears what earlier tests left in the environment before the plugin
        // and test factories are connected again.
        env()->shutdown();
        Vxl::registerCANopenPlugin();
        env()->registerFactories().connect(&VxlTest::registerCANopenTestFactories);
        // One CANopen bus named can_test on a simulated controller and no devices. The tests
        // create their devices themselves.
        const std::string File =
            Dir.write("cfg.xml", "<Properties><vorlixCAN><Environment/><BusList><Bus>"
                                 "<Type>Vxl::COpalioCANopenBus</Type><BusName>can_test</BusName>"
                                 "<CANController Type=\"Test::CSimCanController\"/></Bus></BusList>"
                                 "<DeviceList/></vorlixCAN></Properties>");
        env()->initializeFromFile(File, "Properties.vorlixCAN");
    }
    void TearDown() override
    {
        // The drivers leave the bus before they go.
        for (auto& Driver : Drivers)
            bus()->removeDevice(Driver.get());
        // Clearing destroys the drivers, and with them their node shares, before the environment
        // shuts down.
        Drivers.clear();
        env()->shutdown();
    }

    // Null if the bus named can_test is not of the CANopen class.
    COpalioCANopenBus* bus() { return dynamic_cast<COpalioCANopenBus*>(env()->getBusPtr("can_test")); }

    CreatedDriver* create(const std::string& Config)
    {
        // Creates a DS402 driver of the CreatedDriver type. A result of another class becomes null
        // after the cast.
        Vxl::IDeviceInterface* pDevice =
            Vxl::createCANopenDevice<Kelvo::DS402::CDriveDevice, CreatedDriver>(xml(Config),
                                                                                "Kelvo::DS402::CDriveDevice");
        // The vector takes ownership, so TearDown can detach and free each driver.
        Drivers.emplace_back(dynamic_cast<CreatedDriver*>(pDevice));
        return Drivers.back().get();
    }

    // Returns the what() text of a thrown E, or "no error" if nothing was thrown. An exception of
    // another type passes through to the test.
    template <class E>
    static std::string errorOf(const std::function<void()>& Call)
    {
        try {
            Call();
        } catch (const E& e) {
            return e.what();
        }
        return "no error";
    }

    VxlTest::TempDir Dir;
    std::vector<std::unique_ptr<CreatedDriver>> Drivers;
};

TEST_F(CANopenDeviceCreationTest, TheDriverLivesOnLogicalDevice0OfANewNodeOnTheBus)
{
    CreatedDriver* pDriver = create(device("Drv", 10));
    ASSERT_NE(nullptr, pDriver);
    EXPECT_EQ("Drv", pDriver->getName());
    ASSERT_NE(nullptr, pDriver->node());
    EXPECT_EQ(10, pDriver->node()->getNodeId());
    // The driver's profile is logical device 0 of its node, and it is of the drive class.
    EXPECT_EQ(pDriver->node()->logicalDeviceAt(0), pDriver->getCANopenDevice());
    EXPECT_NE(nullptr, dynamic_cast<Kelvo::DS402::CDriveDevice*>(pDriver->getCANopenDevice()));
    EXPECT_TRUE(bus()->isNodeIdRegistered(10));
    EXPECT_EQ(pDriver->node().get(), bus()->CANopenNodeWithId(10));
    EXPECT_EQ(bus(), pDriver->getBus().get());
    // The share is the bus driver's one owner of the node.
    EXPECT_EQ(pDriver->node(), COpalioCANopenBus::sharedNode(pDriver->node().get()));
    EXPECT_EQ(pDriver, CreatedDriver::NameServer.getObjectOrDefault("Drv", nullptr));
}

TEST_F(CANopenDeviceCreationTest, MissingKeysAndWrongBusesFailBeforeANodeIsMade)
{
    using boost::property_tree::ptree_bad_path;
    // Wraps each configuration in a call so that errorOf can run it.
    auto Create = [this](const std::string& Config) { return [this, Config] { create(Config); }; };
    // No Name attribute.
    EXPECT_NE("no error",
              errorOf<ptree_bad_path>(Create("<Device><CANopenDevice>x</CANopenDevice><Bus>can_test</Bus></Device>")));
    // No CANopenDevice element, and the message names the missing key.
    EXPECT_NE(errorOf<ptree_bad_path>(Create("<Device Name=\"D\"><Bus>can_test</Bus></Device>")).find("CANopenDevice"),
              std::string::npos);
    // No Bus element, and the message names it.
    EXPECT_NE(errorOf<ptree_bad_path>(Create("<Device Name=\"D\"><CANopenDevice>x</CANopenDevice></Device>")).find("Bus"),
              std::string::npos);
    EXPECT_EQ("Bus nope does not exist in bus registry",
              errorOf<Vxl::CConfigurationException>(Create(device("D", 10, "nope"))));
    // A node type without node factory.
    EXPECT_EQ("Factory Kelvo::Nothing does not exist in factory registry",
              errorOf<Vxl::CConfigurationException>(Create(device("D", 10, "can_test", "Kelvo::Nothing"))));
    // None of these failures left node 10 on the bus or the name D registered.
    EXPECT_FALSE(bus()->isNodeIdRegistered(10));
    EXPECT_EQ(nullptr, CreatedDriver::NameServer.getObjectOrDefault("D", nullptr));
}

TEST_F(CANopenDeviceCreationTest, ANonCANopenBusIsABadCast)
{
    // A bus of another class under the name "local".
    env()->busRegistry().putVal("local", std::make_shared<Vxl::CSimBus>("local"));
    // A bus exists under that name but is not a CANopen bus, so creation ends in bad_cast and no
    // driver gets the name.
    EXPECT_THROW(create(device("D", 10, "local")), std::bad_cast);
    EXPECT_EQ(nullptr, CreatedDriver::NameServer.getObjectOrDefault("D", nullptr));
}

TEST_F(CANopenDeviceCreationTest, ANodeOfAnotherProfileClassIsAConfigurationError)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // The node type is a DS402 drive, but the requested profile class is the CiA 401 generic I/O
    // device, so logical device 0 does not match.
    const std::string Expected =
        "Device AI1: CANopen node type Kelvo::DS402::CDriveDevice has no Kelvo::CDS401GenericIoDevice at logical "
        "device 0";
    EXPECT_EQ(Expected, errorOf<Vxl::CConfigurationException>([] {
                  Vxl::createCANopenDevice<Kelvo::CDS401GenericIoDevice, CreatedDriver>(
                      xml(device("AI1", 10)), "Kelvo::CDS401GenericIoDevice");
              }));
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: " + Expected));
    // No driver was built, and the node (freed with its share) is not on the bus.
    EXPECT_EQ(nullptr, CreatedDriver::NameServer.getObjectOrDefault("AI1", nullptr));
    // After that failure node id 10 is free again.
    EXPECT_FALSE(bus()->isNodeIdRegistered(10));
    // The node id can be taken by the right driver.
    EXPECT_NE(nullptr, create(device("AI1", 10)));
}

TEST_F(CANopenDeviceCreationTest, ARefusedDriverIsDestroyedAndItsNodeFreed)
{
    // The first driver takes node id 10.
    CreatedDriver* pFirst = create(device("First", 10));
    std::weak_ptr<Kelvo::CRemoteDevice> SecondNode;
    // A driver factory that keeps a weak view of the node it is handed and passes the share on to
    // the driver it builds.
    auto MakeSecond = [&SecondNode](const std::string& Name, Kelvo::DS402::CDriveDevice* pProfile,
                                    std::shared_ptr<Kelvo::CRemoteDevice> Node) {
        SecondNode = Node;
        std::unique_ptr<CreatedDriver> Driver(new CreatedDriver(Name, pProfile));
        Driver->keepCANopenNode(std::move(Node));
        return Driver;
    };
    // Node id 10 is taken, so the second creation fails and its driver is destroyed.
    EXPECT_EQ("Node ID 10 already registered to bus can_test", errorOf<Vxl::CConfigurationException>([&] {
                  Vxl::createCANopenDeviceWith<Kelvo::DS402::CDriveDevice>(
                      xml(device("Second", 10)), "Kelvo::DS402::CDriveDevice", MakeSecond);
              }));
    // The expired weak pointer shows that the second node had no owner left once its driver was
    // gone.
    EXPECT_TRUE(SecondNode.expired());
    EXPECT_EQ(nullptr, CreatedDriver::NameServer.getObjectOrDefault("Second", nullptr));
    // The first keeps its node and its name.
    EXPECT_EQ(pFirst->node().get(), bus()->CANopenNodeWithId(10));
    EXPECT_EQ(pFirst, CreatedDriver::NameServer.getObjectOrDefault("First", nullptr));

    // A name clash in the driver's constructor frees the new node as well.
    SecondNode.reset();
    // Node 11 is free, but the name First is taken, so the driver's constructor throws. This
    // factory never stored the share, yet the node is still freed and 11 stays unregistered.
    EXPECT_EQ("Object First is already registered on this name server",
              errorOf<Vxl::CConfigurationException>([&] {
                  Vxl::createCANopenDeviceWith<Kelvo::DS402::CDriveDevice>(
                      xml(device("First", 11)), "Kelvo::DS402::CDriveDevice",
                      [&SecondNode](const std::string& Name, Kelvo::DS402::CDriveDevice* pProfile,
                                    std::shared_ptr<Kelvo::CRemoteDevice> Node) {
                          SecondNode = Node;
                          return std::unique_ptr<CreatedDriver>(new CreatedDriver(Name, pProfile));
                      });
              }));
    EXPECT_TRUE(SecondNode.expired());
    EXPECT_FALSE(bus()->isNodeIdRegistered(11));
    EXPECT_EQ(pFirst, CreatedDriver::NameServer.getObjectOrDefault("First", nullptr));
}

} // namespace
