// The EPOS-family axis factories: registration, creation on the node the
// bus makes for the configured node type, and refusal of another node type.
#include <CANopenTestPlugin.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/io/DigitalInInterface.h>
#include <driver/canopen/Axis/Epos4Axis.h>
#include <driver/canopen/Axis/EposAxis.h>
#include <driver/canopen/Axis/EposAxisFactories.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/RegisterCANopenFactories.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds402/Epos4Drive.h>
#include <opalio/driver/ds402/EposDrive.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

using Vxl::CEnvironment;

namespace {

// The environment is a process-wide singleton, so every test starts and ends by shutting it down
// to drop buses, devices and factories left by the previous test.
CEnvironment* env()
{
    return CEnvironment::getInstance();
}

// Builds the Device subtree a device factory expects, for example Name E1, NodeId 12 and node type
// text Kelvo::Epos::CEposDrive, always on the bus can_test; the Device element itself is returned,
// not the document root.
boost::property_tree::ptree device(const std::string& Name, int NodeId, const std::string& NodeType)
{
    std::istringstream In("<Device Name=\"" + Name + "\"><CANopenDevice NodeId=\"" + std::to_string(NodeId) + "\">" +
                          NodeType + "</CANopenDevice><Bus>can_test</Bus></Device>");
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(In, Tree);
    return Tree.get_child("Device");
}

class EposAxisFactoryTest : public ::testing::Test {
protected:
    // Shutdown comes first so a failed earlier test cannot leak registrations; the plugin and the
    // test factories must be registered before initializeFromFile, because the configuration names
    // the simulated controller type Test::CSimCanController.
    void SetUp() override
    {
        env()->shutdown();
        Vxl::registerCANopenPlugin();
        env()->registerFactories().connect(&VxlTest::registerCANopenTestFactories);
        const std::string File =
            Dir.write("cfg.xml", "<Properties><vorlixCAN><Environment/><BusList><Bus>"
                                 "<Type>Vxl::COpalioCANopenBus</Type><BusName>can_test</BusName>"
                                 "<CANController Type=\"Test::CSimCanController\"/></Bus></BusList>"
                                 "<DeviceList/></vorlixCAN></Properties>");
        env()->initializeFromFile(File, "Properties.vorlixCAN");
    }
    // Each device is detached from the bus before its unique_ptr deletes it, and both happen
    // before shutdown destroys the bus they refer to.
    void TearDown() override
    {
        for (auto& Device : Devices)
            bus()->removeDevice(Device.get());
        Devices.clear();
        env()->shutdown();
    }
    // Yields null if the bus named can_test is missing or of another type.
    Vxl::COpalioCANopenBus* bus() { return dynamic_cast<Vxl::COpalioCANopenBus*>(env()->getBusPtr("can_test")); }
    // The created device is owned by Devices; if createObject throws, nothing is added and
    // TearDown has nothing to remove.
    Vxl::IDeviceInterface* create(const std::string& Key, const boost::property_tree::ptree& Config)
    {
        Vxl::IDeviceInterface* pDevice = env()->getDeviceFactoryRegistry().get(Key)->createObject(Config);
        Devices.emplace_back(pDevice);
        return pDevice;
    }

    VxlTest::TempDir Dir;
    std::vector<std::unique_ptr<Vxl::IDeviceInterface>> Devices;
};

} // namespace

TEST_F(EposAxisFactoryTest, TheEposAxisIsCreatedOnAnEposNode)
{
    Vxl::CEposAxisFactory Factory;
    EXPECT_EQ("Vxl::CEposAxis", Factory.getTypeName());
    EXPECT_EQ(std::string("Vxl::CSimAxis"), Factory.simulatedTypeName());
    // Node 12 is not declared in the bus configuration; the factory obtains it from the bus, which
    // must have created a node of the configured type for the later lookup to succeed.
    auto* pAxis = dynamic_cast<Vxl::CEposAxis*>(create("Vxl::CEposAxis", device("E1", 12, "Kelvo::Epos::CEposDrive")));
    ASSERT_NE(nullptr, pAxis);
    EXPECT_EQ("E1", pAxis->getName());
    ASSERT_NE(nullptr, pAxis->eposCANopenDrive());
    EXPECT_EQ(bus()->CANopenNodeWithId(12)->logicalDeviceAt(0), pAxis->getCANopenDevice());
    EXPECT_EQ(pAxis, Vxl::IAxisInterface::NameServer.getObject("E1"));
    // Creating the axis also registers its digital input device under the axis name plus
    // DigitalIn.
    EXPECT_NE(nullptr, Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("E1DigitalIn", nullptr));
}

TEST_F(EposAxisFactoryTest, ANodeOfAnotherDriveIsRefused)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // The Vxl::CEposAxis factory refuses a generic DS402 node type and reports it as a
    // configuration error.
    EXPECT_THROW(create("Vxl::CEposAxis", device("E2", 13, "Kelvo::DS402::CDriveDevice")),
                 Vxl::CConfigurationException);
    Devices.clear();
    EXPECT_EQ(nullptr, Vxl::IAxisInterface::NameServer.getObjectOrDefault("E2", nullptr));
    // After the refusal the axis is not in the name server and node 13 is not left registered on
    // the bus.
    EXPECT_FALSE(bus()->isNodeIdRegistered(13));
}

TEST_F(EposAxisFactoryTest, TheEpos4AxisIsCreatedOnAnEpos4Node)
{
    Vxl::CEpos4AxisFactory Factory;
    EXPECT_EQ("Vxl::CEpos4Axis", Factory.getTypeName());
    EXPECT_EQ(std::string("Vxl::CSimAxis"), Factory.simulatedTypeName());
    auto* pAxis =
        dynamic_cast<Vxl::CEpos4Axis*>(create("Vxl::CEpos4Axis", device("P4", 14, "Kelvo::Epos4::CEpos4Drive")));
    ASSERT_NE(nullptr, pAxis);
    ASSERT_NE(nullptr, pAxis->epos4CANopenDrive());
    EXPECT_EQ(bus()->CANopenNodeWithId(14)->logicalDeviceAt(0), pAxis->getCANopenDevice());
    EXPECT_NE(nullptr, Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("P4DigitalIn", nullptr));

    // An EPOS node is no EPOS4 node, and the other way round.
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // Each factory refuses the other generation's node, so P5 and P6 leave no axis behind.
    EXPECT_THROW(create("Vxl::CEpos4Axis", device("P5", 15, "Kelvo::Epos::CEposDrive")), Vxl::CConfigurationException);
    EXPECT_THROW(create("Vxl::CEposAxis", device("P6", 16, "Kelvo::Epos4::CEpos4Drive")), Vxl::CConfigurationException);
    EXPECT_EQ(nullptr, Vxl::IAxisInterface::NameServer.getObjectOrDefault("P5", nullptr));
    EXPECT_EQ(nullptr, Vxl::IAxisInterface::NameServer.getObjectOrDefault("P6", nullptr));
}
