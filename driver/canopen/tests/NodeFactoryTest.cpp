// The node factories of the CANopen bus and their registry.
#include <driver/canopen/Bus/CANopenDeviceFactory.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>

#include <common/Exceptions.h>

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/BeckhoffBK51xx.h>
#include <opalio/driver/SysTecIoModules.h>
#include <opalio/driver/ds301/KsVarioCtrl.h>
#include <opalio/driver/ds401/SysTecChipF40.h>
#include <opalio/driver/ds402/ElmoDrive.h>
#include <opalio/driver/ds402/Epos4Drive.h>
#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/SmcDrive.h>
#include <opalio/driver/ds402/TmcmTripleAxisStepperModule.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>
#include <opalio/profiles/ds434/DS434SyringePumpDeviceV0.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

using Vxl::COpalioCANopenBus;
using Vxl::ICANopenDeviceFactory;

namespace {

// Wraps the fragment in a root element `<D>` so that several sibling elements parse as one XML
// document. It then returns the children of `D`, which is the tree every factory below receives as
// its configuration.
boost::property_tree::ptree xml(const std::string& Text)
{
    std::istringstream In("<D>" + Text + "</D>");
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(In, Tree);
    return Tree.get_child("D");
}

// Builds a node with the factory of the key; the test owns it.
std::unique_ptr<Kelvo::CRemoteDevice> build(const std::string& Key, const std::string& Config)
{
    // The pointer from `createObject` is adopted here, so every node built by a test is deleted
    // when the test's handle goes out of scope.
    return std::unique_ptr<Kelvo::CRemoteDevice>(
        COpalioCANopenBus::getDeviceFactoryRegistry()->get(Key)->createObject(xml(Config)));
}

// The keys of the registry, in table order, and the class each puts on
// logical device 0 (the class of the node itself where the node is the
// profile object).
struct NodeKind {
    // The name the factory is registered under; the first test also expects it to equal the
    // factory's `getTypeName()`.
    const char* Key;
    // Tells whether a built node has the class this key is meant to produce.
    std::function<bool(Kelvo::CRemoteDevice&)> IsItsClass;
};

// Exactly class P (not a class derived from it) at logical device 0.
template <class P>
bool profileAt0(Kelvo::CRemoteDevice& Node)
{
    // `typeid` of the dereferenced pointer gives the dynamic type, so a node whose device 0 is a
    // subclass of `P` fails. A node with more than one logical device also fails.
    return Node.numberOfLogicalDevices() == 1 && typeid(*Node.logicalDeviceAt(0)) == typeid(P);
}

bool tmcmModule(Kelvo::CRemoteDevice& Node)
{
    // The TMCM module is checked on the node object itself, and it must expose one logical device
    // per axis, `AxisCount` in all.
    return typeid(Node) == typeid(Kelvo::Trinamic::CTmcmTripleAxisStepperModule) &&
           Node.numberOfLogicalDevices() == Kelvo::Trinamic::CTmcmTripleAxisStepperModule::AxisCount;
}

const std::vector<NodeKind>& nodeKinds()
{
    // A function-local static, so the table is built once on first use. Its 17 rows are the count
    // the tests compare against the registry.
    static const std::vector<NodeKind> Kinds = {
        {"Kelvo::CDS401GenericIoDevice", profileAt0<Kelvo::CDS401GenericIoDevice>},
        {"Kelvo::CBeckhoffBK51xx", profileAt0<Kelvo::CBeckhoffBK51xx>},
        {"Kelvo::CKsVarioCtrl", profileAt0<Kelvo::CKsVarioCtrl>},
        {"Kelvo::DS402::CDriveDevice", profileAt0<Kelvo::DS402::CDriveDevice>},
        {"Kelvo::Epos::CEposDrive", profileAt0<Kelvo::Epos::CEposDrive>},
        {"Kelvo::Epos4::CEpos4Drive", profileAt0<Kelvo::Epos4::CEpos4Drive>},
        {"Kelvo::Nanotec::CSmcDrive", profileAt0<Kelvo::Nanotec::CSmcDrive>},
        {"Kelvo::Elmo::CElmoDrive", profileAt0<Kelvo::Elmo::CElmoDrive>},
        {"Kelvo::Trinamic::CTmcmTripleAxisStepperModule", tmcmModule},
        {"Kelvo::CSysTecIOX3_24DO", profileAt0<Kelvo::CSysTecIOX3_24DO>},
        {"Kelvo::CSysTecIOX4_8AI", profileAt0<Kelvo::CSysTecIOX4_8AI>},
        {"Kelvo::CSysTecIOX5_8RTD", profileAt0<Kelvo::CSysTecIOX5_8RTD>},
        {"Kelvo::CSysTecIOX6_8AO", profileAt0<Kelvo::CSysTecIOX6_8AO>},
        {"Kelvo::SysTec::CChipF40", profileAt0<Kelvo::SysTec::CChipF40>},
        {"Kelvo::CBeagleboneBlackController", profileAt0<Kelvo::CBeagleboneBlackController>},
        {"Kelvo::DS434Pump::CSyringePumpDevice", profileAt0<Kelvo::DS434Pump::CSyringePumpDevice>},
        {"Kelvo::DS434Pump::CSyringePumpDeviceV0", profileAt0<Kelvo::DS434Pump::CSyringePumpDeviceV0>},
    };
    return Kinds;
}

TEST(NodeFactoryTest, EveryKeyBuildsItsClassOnTheConfiguredNode)
{
    auto Registry = COpalioCANopenBus::getDeviceFactoryRegistry();
    // Both counts must be 17, so a registry entry without a row here, or a row without an entry,
    // fails before the loop.
    ASSERT_EQ(17u, nodeKinds().size());
    ASSERT_EQ(17u, Registry->getAllNames().size());
    for (const NodeKind& Kind : nodeKinds()) {
        SCOPED_TRACE(Kind.Key);
        EXPECT_EQ(Kind.Key, Registry->get(Kind.Key)->getTypeName());
        // A new capture for each key, so the log check at the end of the loop concerns this key's
        // build.
        VxlTest::LogCapture Log({"CfgLogger"});
        // The same configuration serves every key; `CKsVarioCtrl` needs `NoOfChannels` (see
        // `KsVarioNodesNeedTheirChannelCount`), and every other kind must build with it present.
        auto Node = build(Kind.Key, "<NodeId>5</NodeId><NoOfChannels>2</NoOfChannels>");
        ASSERT_NE(nullptr, Node);
        EXPECT_EQ(5, Node->getNodeId());
        EXPECT_TRUE(Kind.IsItsClass(*Node));
        EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "CANopen device created"));
    }
}

TEST(NodeFactoryTest, EveryBusAndThreadSeesTheOneFullRegistry)
{
    // Each thread writes only its own slot `i`, so the vector is never written concurrently at the
    // same index.
    std::vector<std::shared_ptr<Vxl::CCANopenDeviceFactoryRegistry>> Seen(4);
    std::vector<std::thread> Threads;
    for (size_t i = 0; i < Seen.size(); ++i)
        Threads.emplace_back([&Seen, i] { Seen[i] = COpalioCANopenBus::getDeviceFactoryRegistry(); });
    for (auto& Thread : Threads)
        Thread.join();
    for (const auto& Registry : Seen) {
        // Equal `shared_ptr` values mean one registry object, not four equal copies.
        EXPECT_EQ(Seen[0], Registry);
        EXPECT_EQ(nodeKinds().size(), Registry->getAllNames().size());
    }
    // The registry handed out by the bus is the same object as the global
    // `Vxl::DeviceFactoryRegistry`.
    EXPECT_EQ(Seen[0], Vxl::DeviceFactoryRegistry);
}

// In a fresh process (the registry is filled once per process), threads that
// race for the first call each find all 17 factories.
TEST(NodeFactoryDeathTest, ConcurrentFirstCallersFindTheFullRegistry)
{
    // With the "threadsafe" style, gtest re-executes the test binary to run the death test's
    // statement. The child process therefore makes its very first registry call inside this test.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<bool> Go{false};
            std::atomic<int> Full{0};
            std::vector<std::thread> Threads;
            for (int i = 0; i < 8; ++i)
                Threads.emplace_back([&] {
                    // Each thread spins until `Go` is set, so all eight reach their first registry
                    // call together and the one-time fill is raced.
                    while (!Go)
                        std::this_thread::yield();
                    // A thread counts only if the registry it got already held all 17 factories.
                    // The child exits 0 only when all 8 did.
                    if (COpalioCANopenBus::getDeviceFactoryRegistry()->getAllNames().size() == 17)
                        ++Full;
                });
            Go = true;
            for (auto& Thread : Threads)
                Thread.join();
            std::exit(Full == 8 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(NodeFactoryTest, NodeIdComesFromTheElementOrTheAttribute)
{
    const char* Key = "Kelvo::DS402::CDriveDevice";
    // When both are present, the `NodeId` element wins over the `NodeId` attribute of
    // `CANopenDevice`.
    EXPECT_EQ(7, build(Key, "<NodeId>7</NodeId><CANopenDevice NodeId=\"9\">x</CANopenDevice>")->getNodeId());
    // Without the element, the attribute of `CANopenDevice` supplies the id.
    EXPECT_EQ(9, build(Key, "<CANopenDevice NodeId=\"9\">x</CANopenDevice>")->getNodeId());
    // 127 and 1 are the two ends of the accepted range.
    EXPECT_EQ(127, build(Key, "<NodeId>127</NodeId>")->getNodeId());
    EXPECT_EQ(1, build(Key, "<NodeId>1</NodeId>")->getNodeId());

    VxlTest::LogCapture Log({"ExceptionLogger"});
    // 261 is 256 + 5, so a value cut down to a byte would become the valid id 5. The message still
    // names 261, which shows the check sees the whole number. 0, 128 and -5 lie just outside the
    // range or below it.
    for (const std::string Value : {"261", "0", "128", "-5"}) {
        try {
            build(Key, "<NodeId>" + Value + "</NodeId>");
            ADD_FAILURE() << "node id " << Value << " accepted";
        } catch (const Vxl::CConfigurationException& e) {
            EXPECT_EQ("Node ID " + Value + " out of range (1-127)", e.what());
        }
    }
    // Throwing a `CConfigurationException` also logs it at error level under `ExceptionLogger`.
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: Node ID 261 out of range (1-127)"));
    // No element and no attribute gives a missing-path error; non-numeric text gives a conversion
    // error.
    EXPECT_THROW(build(Key, "<CANopenDevice>x</CANopenDevice>"), boost::property_tree::ptree_bad_path);
    EXPECT_THROW(build(Key, "<NodeId>five</NodeId>"), boost::property_tree::ptree_bad_data);
}

TEST(NodeFactoryTest, KsVarioNodesNeedTheirChannelCount)
{
    auto Node = build("Kelvo::CKsVarioCtrl", "<NodeId>5</NodeId><NoOfChannels>4</NoOfChannels>");
    // The controller sits at logical device 0 of the node, not on the node object.
    auto* Controller = dynamic_cast<Kelvo::CKsVarioCtrl*>(Node->logicalDeviceAt(0));
    ASSERT_NE(nullptr, Controller);
    uint8_t Channels = 0;
    // `getNoOfChannels` returns 0 on success and writes the count into its out-parameter.
    EXPECT_EQ(0, Controller->getNoOfChannels(Channels));
    EXPECT_EQ(4, Channels);

    // Without `NoOfChannels` the build fails on the missing path.
    EXPECT_THROW(build("Kelvo::CKsVarioCtrl", "<NodeId>5</NodeId>"), boost::property_tree::ptree_bad_path);
    // Each names the channel count's type, a byte.
    for (const char* Bad : {"256", "-1", "four"}) {
        try {
            build("Kelvo::CKsVarioCtrl", std::string("<NodeId>5</NodeId><NoOfChannels>") + Bad + "</NoOfChannels>");
            ADD_FAILURE() << Bad << " was taken";
        } catch (const boost::property_tree::ptree_bad_data& e) {
            // `"h"` is the name GCC and Clang give `unsigned char` in `typeid`. So 256 and -1
            // overflow the byte conversion, and "four" fails to parse at all.
            EXPECT_STREQ("conversion of data to type \"h\" failed", e.what()) << Bad;
        }
    }
    // The node id is checked first.
    EXPECT_THROW(build("Kelvo::CKsVarioCtrl", "<NodeId>0</NodeId>"), Vxl::CConfigurationException);
}

TEST(NodeFactoryTest, TheBusCreatesNodesByKey)
{
    // A bus object is needed here because `createDevice` is a member, unlike the static registry
    // access.
    COpalioCANopenBus Bus("node_factory_bus");
    std::unique_ptr<Kelvo::CRemoteDevice> Node(
        Bus.createDevice("Kelvo::DS402::CDriveDevice", xml("<NodeId>5</NodeId>")));
    ASSERT_NE(nullptr, Node);
    EXPECT_EQ(5, Node->getNodeId());
    try {
        // An unknown key is rejected with a `CConfigurationException` naming the key.
        Bus.createDevice("X", xml("<NodeId>5</NodeId>"));
        FAIL() << "key X accepted";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("Factory X does not exist in factory registry"), e.what());
    }
}

// Nodes handed to sharedNode die with their last owner, once.
TEST(NodeFactoryTest, SharedNodeAdoptsOnceAndFreesWithTheLastOwner)
{
    // A null pointer yields an empty `shared_ptr`.
    EXPECT_EQ(nullptr, COpalioCANopenBus::sharedNode(nullptr));
    // Released from the `unique_ptr`, so `sharedNode` becomes the only owner of the raw pointer.
    Kelvo::CRemoteDevice* pNode = build("Kelvo::DS402::CDriveDevice", "<NodeId>3</NodeId>").release();
    auto First = COpalioCANopenBus::sharedNode(pNode);
    // A second call with the same pointer returns the existing owner group rather than starting a
    // second one, which would free the node twice.
    auto Second = COpalioCANopenBus::sharedNode(pNode);
    EXPECT_EQ(First, Second);
    // The count is 2, held by `First` and `Second` only, so `sharedNode` keeps no strong reference
    // of its own.
    EXPECT_EQ(2, First.use_count());
    std::weak_ptr<Kelvo::CRemoteDevice> Watch = First;
    First.reset();
    EXPECT_FALSE(Watch.expired());
    Second.reset();
    EXPECT_TRUE(Watch.expired());
}

} // namespace
