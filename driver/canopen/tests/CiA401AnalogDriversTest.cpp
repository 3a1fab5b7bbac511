// The CiA 401 I/O factories and the analog input and output drivers over a
// CiA 401 node of the test hub.
#include "CiA401TestSupport.h"

#include <common/Exceptions.h>
#include <device/DeviceFactory.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/DigitalInInterface.h>
#include <driver/canopen/AnalogIn/AnalogInCANopenDS401.h>
#include <driver/canopen/AnalogOut/AnalogOutCANopenDS401.h>
#include <driver/sim/AnalogIn/SimAnalogIn.h>

#include <opalio/profiles/ds401/DS401GenericIoDevice.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <cmath>
#include <limits>
#include <sstream>
#include <typeinfo>

using namespace VxlTest;
using Vxl::CAnalogInCANopenDS401;
using Vxl::CAnalogOutCANopenDS401;

namespace {

// Parses Text as XML and returns the subtree under the root Device element, which is what
// createObject receives. Malformed text or a missing Device root throws from Boost before any
// factory runs.
boost::property_tree::ptree xml(const std::string& Text)
{
    std::istringstream In(Text);
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(In, Tree);
    return Tree.get_child("Device");
}

// Dereferences the registry's answer directly, so Key must name a registered factory.
Vxl::IDeviceFactory& factory(const std::string& Key)
{
    return *env()->getDeviceFactoryRegistry().get(Key);
}

// Yields nullptr both when nothing is registered under Name and when the registered object is not
// a CANopen CiA 401 analog input, so callers need only one null check.
CAnalogInCANopenDS401* analogIn(const std::string& Name)
{
    return dynamic_cast<CAnalogInCANopenDS401*>(Vxl::IAnalogInInterface::NameServer.getObjectOrDefault(Name, nullptr));
}

CAnalogOutCANopenDS401* analogOut(const std::string& Name)
{
    return dynamic_cast<CAnalogOutCANopenDS401*>(
        Vxl::IAnalogOutInterface::NameServer.getObjectOrDefault(Name, nullptr));
}

using CiA401FactoryTest = CiA401Fixture;

// configure("") sets up the environment without any device, which is enough for the factories to
// be registered.
TEST_F(CiA401FactoryTest, TheFiveFactoriesAndTheChannelFactoryAreRegistered)
{
    configure("");
    // Each row pairs a driver type name with the simulated type name its factory reports.
    const std::vector<std::pair<std::string, std::string>> Table = {
        {"Vxl::CDigitalInCANopenDS401", "Vxl::CSimDigitalInDevice"},
        {"Vxl::CDigitalOutCANopenDS401", "Vxl::CSimDigitalOutDevice"},
        {"Vxl::CAnalogInCANopenDS401", "Vxl::CSimAnalogInDevice"},
        {"Vxl::CAnalogOutCANopenDS401", "Vxl::CSimAnalogOutDevice"},
        {"Vxl::CMultiIoCANopenDS401", "Vxl::CSimIoDevice"},
    };
    for (const auto& Row : Table) {
        SCOPED_TRACE(Row.first);
        // An ASSERT_NE inside the loop ends the whole test at the first factory that is not a
        // CDeviceFactory, and SCOPED_TRACE names that row.
        auto* pFactory = dynamic_cast<Vxl::CDeviceFactory*>(&factory(Row.first));
        ASSERT_NE(nullptr, pFactory);
        EXPECT_EQ(Row.first, pFactory->getTypeName());
        EXPECT_EQ(Row.second, std::string(pFactory->simulatedTypeName()));
    }
    EXPECT_EQ("Vxl::CBeckhoffAnalogInChannel",
              env()->getIoChannellFactoryRegistry().get("Vxl::CBeckhoffAnalogInChannel")->getTypeName());
}

// Each configuration below lacks exactly one needed piece or names an unusable bus. Afterwards no
// AI1 is registered and node 10 is still free, so a refused creation leaves nothing behind.
TEST_F(CiA401FactoryTest, MissingKeysAndWrongBusesAreRefused)
{
    configure("");
    // Wraps each configuration in a closure so that errorOf or EXPECT_THROW can run the creation
    // and catch what it throws.
    auto Create = [](const std::string& Config) {
        return [Config] { factory("Vxl::CAnalogInCANopenDS401").createObject(xml(Config)); };
    };
    using boost::property_tree::ptree_bad_path;
    // The node id is an attribute and the node profile type is the element text; every
    // configuration below shares this element.
    const std::string Node = "<CANopenDevice NodeId=\"10\">Kelvo::CDS401GenericIoDevice</CANopenDevice>";
    // Without the Name attribute, the path Boost reports as missing mentions DeviceName.
    EXPECT_NE(std::string::npos,
              errorOf<ptree_bad_path>(Create("<Device>" + Node + "<Bus>can_test</Bus></Device>")).find("DeviceName"));
    EXPECT_NE(std::string::npos,
              errorOf<ptree_bad_path>(Create("<Device Name=\"AI1\"><Bus>can_test</Bus></Device>")).find("CANopenDevice"));
    EXPECT_NE(std::string::npos, errorOf<ptree_bad_path>(Create("<Device Name=\"AI1\">" + Node + "</Device>")).find("Bus"));
    EXPECT_EQ("Bus nope does not exist in bus registry",
              errorOf<Vxl::CConfigurationException>(
                  Create("<Device Name=\"AI1\">" + Node + "<Bus>nope</Bus></Device>")));
    // The simulated bus is no CANopen bus.
    EXPECT_THROW(Create("<Device Name=\"AI1\">" + Node + "<Bus>SimulatedBus</Bus></Device>")(), std::bad_cast);
    // Checked only after all five refusals.
    EXPECT_EQ(nullptr, Vxl::IAnalogInInterface::NameServer.getObjectOrDefault("AI1", nullptr));
    EXPECT_FALSE(bus()->isNodeIdRegistered(10));
}

// With Simulated set, the factory returns the simulated analog input on the bus named
// SimulatedBus, although the configuration names can_test. No node id is claimed on the CANopen
// bus.
TEST_F(CiA401FactoryTest, ASimulatedDeviceNeedsNoNode)
{
    configure("");
    std::unique_ptr<Vxl::IDeviceInterface> Device(factory("Vxl::CAnalogInCANopenDS401")
                                                      .createObject(xml("<Device Name=\"AI1\"><Simulated>true</Simulated>"
                                                                        "<Bus>can_test</Bus></Device>")));
    ASSERT_NE(nullptr, dynamic_cast<Vxl::CSimAnalogInDevice*>(Device.get()));
    ASSERT_NE(nullptr, Device->getBus());
    EXPECT_EQ("SimulatedBus", Device->getBus()->getName());
    EXPECT_FALSE(bus()->isNodeIdRegistered(10));
    // The device is taken off its bus before the unique_ptr deletes it at the end of the scope.
    Device->getBus()->removeDevice(Device.get());
}

// The first device claims node 10. Each later creation is refused for a different reason and must
// not disturb what the first one registered.
TEST_F(CiA401FactoryTest, NodeProfileNamesAndNodeIdsAreChecked)
{
    addNode(10, standardLayout());
    configure(ds401Device("AI1", "Vxl::CAnalogInCANopenDS401", 10));
    CAnalogInCANopenDS401* pFirst = analogIn("AI1");
    ASSERT_NE(nullptr, pFirst);
    EXPECT_TRUE(bus()->isNodeIdRegistered(10));

    LogCapture Log({"ExceptionLogger"});
    // Node 11 names a node type other than the generic CiA 401 one. The factory refuses it because
    // that type has no generic I/O device at logical device 0.
    EXPECT_EQ("Device AI2: CANopen node type Kelvo::CSysTecIOX4_8AI has no Kelvo::CDS401GenericIoDevice at logical "
              "device 0",
              errorOf<Vxl::CConfigurationException>([] {
                  factory("Vxl::CAnalogInCANopenDS401")
                      .createObject(xml(ds401Device("AI2", "x", 11, "", "Kelvo::CSysTecIOX4_8AI")));
              }));
    // The name clash is found although node 12 is free, and the existing AI1 stays the registered
    // object.
    EXPECT_EQ("Object AI1 is already registered on this name server",
              errorOf<Vxl::CConfigurationException>(
                  [] { factory("Vxl::CAnalogInCANopenDS401").createObject(xml(ds401Device("AI1", "x", 12))); }));
    EXPECT_EQ(pFirst, analogIn("AI1"));
    // A digital input on node 10 is refused by the bus, even though its factory and name differ
    // from the first device's.
    EXPECT_EQ("Node ID 10 already registered to bus can_test",
              errorOf<Vxl::CConfigurationException>(
                  [] { factory("Vxl::CDigitalInCANopenDS401").createObject(xml(ds401Device("DI1", "x", 10))); }));
    EXPECT_EQ(nullptr, Vxl::IDigitalInInterface::NameServer.getObjectOrDefault("DI1", nullptr));
    // Neither refused node id stays registered.
    EXPECT_FALSE(bus()->isNodeIdRegistered(11));
    EXPECT_FALSE(bus()->isNodeIdRegistered(12));
    // Only the node-type refusal is checked in the exception log.
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: Device AI2: CANopen node type "
                             "Kelvo::CSysTecIOX4_8AI has no Kelvo::CDS401GenericIoDevice at logical device 0"));
}

// ---------------------------------------------------------------------------
// Analog inputs

class CiA401AnalogTest : public CiA401Fixture {
protected:
    // 0xFFF6 in the two-byte entry 0x6401/1 is -10 as a signed 16-bit value (65526 - 65536), and
    // readInput must return it unchanged.
    void SetUp() override
    {
        CiA401Fixture::SetUp();
        Node = &addNode(10, standardLayout());
        Node->addEntry(0x6401, 1, 2, 0xFFF6);
    }
    // Node 11 is added only after configure but before env()->connect(). Being the last node
    // added, it is Nodes.back() in the output tests.
    void connectAll()
    {
        configure(ds401Device("AI1", "Vxl::CAnalogInCANopenDS401", 10) +
                  ds401Device("AO1", "Vxl::CAnalogOutCANopenDS401", 11));
        addNode(11, standardLayout());
        env()->connect();
        AI = analogIn("AI1");
        AO = analogOut("AO1");
        ASSERT_NE(nullptr, AI);
        ASSERT_NE(nullptr, AO);
    }

    // Peer of node 10, set in SetUp, which holds the analog input entries.
    RecordingSdoPeer* Node = nullptr;
    CAnalogInCANopenDS401* AI = nullptr;
    CAnalogOutCANopenDS401* AO = nullptr;
};

// Channel 0 reads the raw signed value from SetUp with no scaling. The standard layout gives four
// analog inputs.
TEST_F(CiA401AnalogTest, InputsAreReadRawAndSigned)
{
    connectAll();
    EXPECT_EQ(-10.0, AI->readInput(0));
    EXPECT_EQ(4, AI->getNoOfChannels());
    EXPECT_EQ(AI, AI->device());
    EXPECT_NE(nullptr, dynamic_cast<Kelvo::CDS401GenericIoDevice*>(AI->getCANopenDevice()));

    // readStatus and startCalibration are answered by the driver itself: after the log is cleared,
    // neither sends anything to the node.
    Node->clearLog();
    EXPECT_EQ(0u, AI->readStatus(1));
    AI->startCalibration(1);
    EXPECT_TRUE(Node->log().empty());
}

// Channel 4 is the first past the four inputs. The hardware layer reports fffffdff, the 32-bit
// form of -513, and the driver turns it into error code 513 (0x201). No SDO goes out.
TEST_F(CiA401AnalogTest, AnInputBeyondTheNodesIsADeviceAccessError)
{
    connectAll();
    LogCapture Log({"ExceptionLogger", "DiagLogger"});
    Node->clearLog();
    try {
        AI->readInput(4);
        FAIL() << "channel 4 read";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(513, e.getErrorCode());
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 std::string("Exception Vxl::CDeviceAccessException thrown: ") + e.what()));
        EXPECT_EQ(0u, std::string(e.what()).find("Error 0x201 (513d) - "));
    }
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL,
                             "m_pAnalogInHw->readInput() returned error: fffffdff"));
    EXPECT_TRUE(Node->log().empty());
}

// 3.9 becomes 3 and -1.5 becomes -1, so values are truncated toward zero. -1 goes out as the
// little-endian 16-bit bytes FF FF and reads back as -1.0.
TEST_F(CiA401AnalogTest, OutputsAreTruncatedWrittenAndReadBack)
{
    connectAll();
    RecordingSdoPeer& Out = *Nodes.back();
    AO->writeOutput(0, 3.9);
    EXPECT_EQ((std::vector<uint8_t>{3, 0}), Out.bytes(0x6411, 1));
    AO->writeOutput(0, -1.5);
    EXPECT_EQ((std::vector<uint8_t>{0xFF, 0xFF}), Out.bytes(0x6411, 1));
    EXPECT_EQ(-1.0, AO->readOutput(0));
    EXPECT_EQ(2, AO->getNoOfChannels());

    // No on/off control.
    Out.clearLog();
    // writeOn is ignored: isOn stays true and no SDO reaches the node.
    AO->writeOn(0, false);
    EXPECT_TRUE(AO->isOn(0));
    EXPECT_TRUE(Out.log().empty());
}

// 70000 lies beyond the signed 16-bit range, and NaN and infinity have no integer value, so each
// is refused with code 513. Channel 2 is past the node's two outputs.
TEST_F(CiA401AnalogTest, RefusedOutputsSendNothing)
{
    connectAll();
    RecordingSdoPeer& Out = *Nodes.back();
    Out.clearLog();
    LogCapture Log({"ExceptionLogger", "DiagLogger"});
    for (double Value : {70000.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(Value);
        try {
            AO->writeOutput(0, Value);
            ADD_FAILURE() << "written";
        } catch (const Vxl::CDeviceAccessException& e) {
            EXPECT_EQ(513, e.getErrorCode());
        }
    }
    try {
        AO->writeOutput(2, 1.0);
        ADD_FAILURE() << "channel 2 written";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(513, e.getErrorCode());
    }
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL,
                             "m_pAnalogOutHw->writeOutput() returned error: fffffdff"));

    // Channel numbers beyond 8 bits would address another channel.
    for (uint32_t Channel : {256u, 0xFFFFFFFFu}) {
        // Cut to 8 bits, 256 would become channel 0 and 0xFFFFFFFF channel 255. So writeOutput and
        // readOutput both check against a maximum of 255 before narrowing.
        try {
            AO->writeOutput(Channel, 1.0);
            ADD_FAILURE() << "channel " << Channel << " written";
        } catch (const Vxl::COutOfRangeException& e) {
            EXPECT_EQ(double(Channel), e.value());
            EXPECT_EQ(255.0, e.maximum());
            EXPECT_EQ(0u, std::string(e.what()).find("Analog output channel out of range."));
        }
        EXPECT_THROW(AO->readOutput(Channel), Vxl::COutOfRangeException);
    }
    // None of the refusals reached the node: the log is empty and the output entry still holds its
    // initial zero bytes.
    EXPECT_TRUE(Out.log().empty());
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), Out.bytes(0x6411, 1));
}

// Without env()->connect() the drivers have no functionality yet. Every call that needs it throws
// the same message, which names the missing accessor.
TEST_F(CiA401AnalogTest, CallsBeforeConnectNameTheMissingFunctionality)
{
    configure(ds401Device("AI1", "Vxl::CAnalogInCANopenDS401", 10) +
              ds401Device("AO1", "Vxl::CAnalogOutCANopenDS401", 11));
    AI = analogIn("AI1");
    AO = analogOut("AO1");
    const std::string NoIn =
        "Device AI1 has no analog input functionality. m_pCANopenDevice->AnalogIn()  returned 0 reference";
    const std::string NoOut =
        "Device AO1 has no analog output functionality. m_pCANopenDevice->AnalogOut()  returned 0 reference";
    using E = Vxl::CDeviceAccessException;
    EXPECT_EQ(NoIn, errorOf<E>([this] { AI->readInput(0); }));
    EXPECT_EQ(NoIn, errorOf<E>([this] { AI->getNoOfChannels(); }));
    EXPECT_EQ(NoOut, errorOf<E>([this] { AO->writeOutput(0, 1.0); }));
    EXPECT_EQ(NoOut, errorOf<E>([this] { AO->readOutput(0); }));
    EXPECT_EQ(NoOut, errorOf<E>([this] { AO->getNoOfChannels(); }));
    // These need no functionality.
    EXPECT_EQ(0u, AI->readStatus(0));
    AI->startCalibration(0);
    EXPECT_TRUE(AO->isOn(0));
    // None of these calls sent anything to node 10.
    EXPECT_TRUE(Node->log().empty());
}

TEST_F(CiA401AnalogTest, NodesWithoutAnalogIoFailToConnect)
{
    // Nodes 12 and 13 offer one digital input port and no analog I/O.
    Ds401Layout DigitalOnly;
    DigitalOnly.DigInPorts = 1;
    addNode(12, DigitalOnly);
    addNode(13, DigitalOnly);
    configure(ds401Device("AI1", "Vxl::CAnalogInCANopenDS401", 12) +
              ds401Device("AO1", "Vxl::CAnalogOutCANopenDS401", 13));
    // Only the bus is connected here, so each driver's connectToDevice is called explicitly and
    // its refusal can be caught.
    bus()->connect();
    LogCapture Log({"ExceptionLogger", "DiagLogger"});
    const std::string NoIn =
        "Device AI1 has no analog input functionality. m_pCANopenDevice->AnalogIn()  returned 0 reference";
    EXPECT_EQ(NoIn, errorOf<Vxl::CDeviceAccessException>([] { analogIn("AI1")->connectToDevice(); }));
    // The refusal is logged twice: once as the driver's diagnostic line and once as the exception
    // line with the full message.
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "m_pCANopenDevice->AnalogIn() returned 0 reference"));
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL, "Exception CDeviceAccessException thrown: " + NoIn));
    EXPECT_EQ("Device AO1 has no analog output functionality. m_pCANopenDevice->AnalogOut()  returned 0 reference",
              errorOf<Vxl::CDeviceAccessException>([] { analogOut("AO1")->connectToDevice(); }));
    EXPECT_TRUE(
        Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "m_pCANopenDevice->AnalogOut() returned 0 reference"));
}

} // namespace
