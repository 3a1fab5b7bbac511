// The CANopen bus of the device model over the test hub: configuration, life
// cycle, devices and their nodes, stack events and the frame trace.
#include <CANopenTestDrivers.h>
#include <CANopenTestPlugin.h>
#include <opalio/tests/BusTestUtil.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/EmergencyEvent.h>
#include <driver/canopen/Bus/CANopenEvents.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/canopen/RegisterCANopenFactories.h>

#include <kelvo/ErrorCodes.h>
#include <opalio/bus/CANopenBus.h>
#include <opalio/emcy/EmcyMsg.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using KelvoTest::waitUntil;
using Vxl::CEnvironment;
using Vxl::COpalioCANopenBus;
using VxlTest::CCANopenTestDevice;
using VxlTest::LogCapture;
using VxlTest::RecordingSdoPeer;

namespace {

// Short name for the singleton environment that every test configures, connects and shuts down.
CEnvironment* env()
{
    return CEnvironment::getInstance();
}

// A node on the peer side: device type, identity and one digital input port
// of a CiA 401 I/O node.
std::unique_ptr<RecordingSdoPeer> peerNode(uint8_t NodeId)
{
    // The node is owned by the caller. It must outlive its registration as a listener, which is
    // why the fixture keeps it in Nodes.
    std::unique_ptr<RecordingSdoPeer> Node(new RecordingSdoPeer(NodeId));
    Node->addEntry(0x1000, 0, 4, 0x00010191);
    Node->addEntry(0x6000, 0, 1, 1);
    Node->addEntry(0x6000, 1, 1, 0);
    // Identity object 0x1018, subs 1 to 4. The identity tests compare the configured VendorId and
    // ProductCode against these entries.
    Node->addEntry(0x1018, 1, 4, 0x9A);
    Node->addEntry(0x1018, 2, 4, 0x30924);
    Node->addEntry(0x1018, 3, 4, 1);
    Node->addEntry(0x1018, 4, 4, 1234);
    return Node;
}

// Builds one Device element on bus can_test. Extra is placed after the CANopenDevice element,
// inside Device, so it can carry Identity, PDOConfig, LogicalDevice or OptionalDevice.
std::string device(const std::string& Name, int NodeId, const std::string& Extra = "",
                   const std::string& NodeType = "Kelvo::CDS401GenericIoDevice")
{
    return "<Device Name=\"" + Name + "\"><Type>Test::CCANopenTestDevice</Type><Bus>can_test</Bus>" +
           "<CANopenDevice NodeId=\"" + std::to_string(NodeId) + "\">" + NodeType + "</CANopenDevice>" + Extra +
           "</Device>";
}

class CANopenBusTest : public ::testing::Test {
protected:
    // The environment is shut down first so no bus or device of an earlier test survives. The
    // plugin and the test factories are then registered again, and every frame reaching the peer
    // side is recorded in Rec.
    void SetUp() override
    {
        env()->shutdown();
        Vxl::registerCANopenPlugin();
        env()->registerFactories().connect(&VxlTest::registerCANopenTestFactories);
        Peer.bus().setCANRxCallback(Kelvo::tCANMsgCallback(&Rec, &KelvoTest::HookRecorder::onRx));
    }
    void TearDown() override
    {
        // The environment goes first, then the hub callback is cleared, so the hub cannot call
        // into Rec while it is being destroyed.
        env()->shutdown();
        Peer.bus().setCANRxCallback(Kelvo::tCANMsgCallback());
    }

    // Reads a configuration with the bus can_test (plus BusExtra) and the
    // devices.
    void configure(const std::string& BusExtra, const std::string& Devices = "")
    {
        // Each call writes cfg.xml into the temp dir and initializes the environment from its
        // Properties.vorlixCAN subtree. Tests call it again to reconfigure, and bus() then finds
        // the bus made from the new file.
        const std::string File = Dir.write(
            "cfg.xml", "<Properties><vorlixCAN><Environment/><BusList><Bus><Type>Vxl::COpalioCANopenBus</Type>"
                       "<BusName>can_test</BusName><CANController Type=\"Test::CSimCanController\"/>" +
                           BusExtra + "</Bus></BusList><DeviceList>" + Devices +
                           "</DeviceList></vorlixCAN></Properties>");
        env()->initializeFromFile(File, "Properties.vorlixCAN");
    }
    // Looked up anew on each call because reconfiguring replaces the bus. The dynamic_cast yields
    // null if can_test is not a COpalioCANopenBus.
    COpalioCANopenBus* bus() { return dynamic_cast<COpalioCANopenBus*>(env()->getBusPtr("can_test")); }
    void addPeer(uint8_t NodeId)
    {
        Nodes.push_back(peerNode(NodeId));
        // The hub holds the node by reference, so the node stays owned by Nodes for the rest of
        // the test.
        Peer.bus().addListener(*Nodes.back());
    }
    // at() throws std::out_of_range for an index past the peers added so far.
    RecordingSdoPeer& node(size_t i) { return *Nodes.at(i); }
    // The frames that reached the peer side, as text.
    std::vector<std::string> frames()
    {
        std::vector<std::string> Out;
        // Rec holds every frame received since SetUp, so earlier frames are still seen after a
        // reconfigure.
        for (const Kelvo::CCANMsg& Msg : Rec.rx())
            Out.push_back(Msg.toString());
        return Out;
    }
    bool sawFrame(const std::string& Text)
    {
        const auto All = frames();
        return std::find(All.begin(), All.end(), Text) != All.end();
    }
    // Returns the exception text of env()->connect(), or "connected" if it succeeds, so tests can
    // compare failure messages directly.
    static std::string connectError()
    {
        try {
            env()->connect();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "connected";
    }

    VxlTest::TempDir Dir;
    // Peer side of the test hub at 250 kbit/s; the nodes made by addPeer listen on it.
    VxlTest::HubPeerBus Peer{Kelvo::BAUD_KBIT_250};
    KelvoTest::HookRecorder Rec;
    std::vector<std::unique_ptr<RecordingSdoPeer>> Nodes;
};

// The NMT frame the master sends on the broadcast ID 0 once it has connected; the tests wait for
// it as proof the bus is up.
const std::string Nmt80 = "[ID:000] [R:0] [E:0] [L:2] [80 00]";

// ---------------------------------------------------------------------------
// Life cycle

TEST_F(CANopenBusTest, WithoutDevicesTheBusConnectsOnlyWhenForced)
{
    // With no devices and no ForceConnect, env()->connect() opens nothing. After 50 ms the bus and
    // stack are still disconnected, the controller is closed and no frame has arrived.
    configure("<BaudRateKbit>250</BaudRateKbit>");
    env()->connect();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(bus()->isConnected());
    EXPECT_FALSE(bus()->opalioBus()->isConnected());
    EXPECT_FALSE(bus()->opalioBus()->CANController()->isOpen());
    EXPECT_TRUE(frames().empty());

    configure("<BaudRateKbit>250</BaudRateKbit><ForceConnect>true</ForceConnect>");
    const auto Start = std::chrono::steady_clock::now();
    bus()->connect();
    // A forced connect takes at least 200 ms before it returns.
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(200));
    EXPECT_TRUE(bus()->isConnected());
    EXPECT_TRUE(waitUntil([&] { return sawFrame(Nmt80); }, 30000));
    Kelvo::ICANController* Controller = bus()->opalioBus()->CANController();
    ASSERT_NE(nullptr, Controller);
    EXPECT_TRUE(Controller->isOpen());
    EXPECT_EQ(Kelvo::BAUD_KBIT_250, Controller->getBaudRate());
    // These are the defaults when the configuration sets nothing: read 10, write 500, operational
    // SDO 400 and pre-operational SDO 200. Only the baud rate of 250 comes from the configuration.
    uint32_t Read = 0, Write = 0;
    Controller->getTimeouts(Read, Write);
    EXPECT_EQ(10u, Read);
    EXPECT_EQ(500u, Write);
    EXPECT_EQ(400u, bus()->opalioBus()->sdoTransferTimeout(Kelvo::SDO_TRANSFER_TIMEOUT_OPERATIONAL));
    EXPECT_EQ(200u, bus()->opalioBus()->sdoTransferTimeout(Kelvo::SDO_TRANSFER_TIMEOUT_PREOPERATIONAL));

    // A STOP request appears on the wire as an NMT frame with command byte 02 to all nodes.
    bus()->requestCommunicationStateChange(Vxl::CCommunicationStateRequest::STOP);
    EXPECT_TRUE(waitUntil([&] { return sawFrame("[ID:000] [R:0] [E:0] [L:2] [02 00]"); }, 30000));

    // Connecting twice is refused with error code 16, and the bus stays connected.
    try {
        bus()->connect();
        ADD_FAILURE() << "second connect accepted";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(16, e.getErrorCode());
    }
    EXPECT_TRUE(bus()->isConnected());

    bus()->disconnect();
    EXPECT_FALSE(bus()->isConnected());
    EXPECT_FALSE(bus()->opalioBus()->isConnected());
    EXPECT_FALSE(Controller->isOpen());
}

TEST_F(CANopenBusTest, ConfigurationKeysReachTheStack)
{
    addPeer(5);
    // HeartbeatTime_ms 65636 is past 16 bits. The master's 0x1017 entry later reads 100, which is
    // 65636 - 65536.
    configure("<ForceConnect>true</ForceConnect><SdoTimeoutOperational>1000</SdoTimeoutOperational>"
              "<SdoTimeoutPreOperational>300</SdoTimeoutPreOperational><HeartbeatTime_ms>65636</HeartbeatTime_ms>"
              "<EnableRxFilters>true</EnableRxFilters><ReadTimeoutMs>7</ReadTimeoutMs>"
              "<WriteTimeoutMs>70</WriteTimeoutMs>");
    Kelvo::CCANopenBus* Stack = bus()->opalioBus();
    EXPECT_EQ(1000u, Stack->sdoTransferTimeout(Kelvo::SDO_TRANSFER_TIMEOUT_OPERATIONAL));
    EXPECT_EQ(300u, Stack->sdoTransferTimeout(Kelvo::SDO_TRANSFER_TIMEOUT_PREOPERATIONAL));
    EXPECT_TRUE(Stack->listenerArchive().isCANRxFilterSupportEnabled());
    bus()->connect();
    // Without BaudRateKbit the bus runs at 500 kbit/s.
    EXPECT_EQ(Kelvo::BAUD_KBIT_500, Stack->CANController()->getBaudRate());
    uint32_t Read = 0, Write = 0;
    Stack->CANController()->getTimeouts(Read, Write);
    EXPECT_EQ(7u, Read);
    EXPECT_EQ(70u, Write);
    // The master's own heartbeat time, read from its object dictionary.
    uint16_t Heartbeat = 0;
    // The peer side reads object 0x1017 sub 0 of node 127, the master, over SDO. A return of 0
    // means the read succeeded.
    EXPECT_EQ(0, Peer.bus().readObjDicEntry(127, 1000u, &Heartbeat, sizeof(Heartbeat), 0x1017, 0, true));
    EXPECT_EQ(100, Heartbeat);
}

TEST_F(CANopenBusTest, ANegativeNumberInTheBusConfigurationIsBadDataAndNothingIsKept)
{
    configure("<SdoTimeoutOperational>1000</SdoTimeoutOperational>");
    Kelvo::CCANopenBus* Stack = bus()->opalioBus();
    // Each key is tried in turn at -1, always alongside a valid SdoTimeoutOperational of 2000. For
    // that key itself, the put replaces 2000 with -1.
    for (const char* Key :
         {"SdoTimeoutOperational", "SdoTimeoutPreOperational", "HeartbeatTime_ms", "ReadTimeoutMs", "WriteTimeoutMs"}) {
        SCOPED_TRACE(Key);
        boost::property_tree::ptree Properties;
        Properties.put("SdoTimeoutOperational", "2000");
        Properties.put(Key, "-1");
        EXPECT_THROW(bus()->setProperties(Properties), boost::property_tree::ptree_bad_data);
        // The operational time-out stays at 1000, not 2000, so a bad key keeps every value from
        // the same ptree from being applied.
        EXPECT_EQ(1000u, Stack->sdoTransferTimeout(Kelvo::SDO_TRANSFER_TIMEOUT_OPERATIONAL)) << "nothing kept";
    }
}

TEST_F(CANopenBusTest, AnInvalidBaudRateFailsBeforeAnythingOpens)
{
    LogCapture Log({"ExceptionLogger"});
    // The bad BaudRateKbit text makes connect fail with the fromString message before the
    // controller opens. The 30 ms wait shows that no frame was sent.
    configure("<ForceConnect>true</ForceConnect><BaudRateKbit>abc</BaudRateKbit>");
    EXPECT_EQ("Invalid baudrate property: abc", connectError());
    EXPECT_FALSE(bus()->isConnected());
    EXPECT_FALSE(bus()->opalioBus()->isConnected());
    EXPECT_FALSE(bus()->opalioBus()->CANController()->isOpen());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(frames().empty());
}

TEST_F(CANopenBusTest, ConstructionErrors)
{
    LogCapture Log({"ExceptionLogger"});
    configure("");
    boost::property_tree::ptree Same;
    Same.put("BusName", "can_test");
    // A second bus under a taken name is refused, and the name server still maps can_test to the
    // first bus.
    try {
        COpalioCANopenBus Second(Same);
        ADD_FAILURE() << "second can_test created";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("Object can_test is already registered on this name server"), e.what());
    }
    EXPECT_EQ(bus(), COpalioCANopenBus::NameServer.getObjectOrDefault("can_test", nullptr));

    boost::property_tree::ptree Unknown;
    Unknown.put("BusName", "can_other");
    // An unknown controller type T is refused by the factory registry. can_other is not left
    // registered on the name server, and the exception is logged.
    Unknown.put("CANController.<xmlattr>.Type", "T");
    try {
        COpalioCANopenBus Other(Unknown);
        ADD_FAILURE() << "bus with controller type T created";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("Factory T does not exist in factory registry"), e.what());
    }
    EXPECT_FALSE(COpalioCANopenBus::NameServer.isNameRegistered("can_other"));
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: Factory T does not exist in factory registry"));

    // A device name for the controller needs the controller.
    COpalioCANopenBus Bare("can_bare");
    // CANDevice is refused on a bus made without a CANController element. The configured bus has
    // one, so its device name reaches the controller.
    boost::property_tree::ptree Device;
    Device.put("CANDevice", "vcan0");
    try {
        Bare.setProperties(Device);
        ADD_FAILURE() << "CANDevice without controller accepted";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("CANDevice needs a CANController element"), e.what());
    }
    configure("<CANDevice>vcan7</CANDevice>");
    EXPECT_EQ("vcan7", bus()->opalioBus()->CANController()->deviceName());
}

TEST_F(CANopenBusTest, ABusOutsideTheRegistryKeepsNoDevice)
{
    // This bus is not in the environment's registry. addDevice throws, node 5 is not registered,
    // and no listener sits on 0x585, which is 0x580 plus the node ID as in the shutdown test.
    COpalioCANopenBus Bus("can_unregistered");
    boost::property_tree::ptree Config;
    Config.put("NodeId", 5);
    std::shared_ptr<Kelvo::CRemoteDevice> Node =
        COpalioCANopenBus::sharedNode(Bus.createDevice("Kelvo::CDS401GenericIoDevice", Config));
    VxlTest::TestCANopenDriver Driver("Loose", Node->logicalDeviceAt(0));
    EXPECT_THROW(Bus.addDevice(&Driver), Vxl::CConfigurationException);
    EXPECT_FALSE(Bus.isNodeIdRegistered(5));
    EXPECT_EQ(nullptr, Bus.opalioBus()->listener(0x585));
}

TEST_F(CANopenBusTest, WithoutControllerElementTheProviderGivesOne)
{
    COpalioCANopenBus Bus("can_provided");
    // The provider lists the kind "hub" and creates a simulated controller on the shared test hub.
    // With no CANController element, connect uses it, and the peer side sees the NMT frame.
    Bus.opalioBus()->setControllerProvider(
        {[](Kelvo::tStringVector& Kinds) { Kinds.push_back("hub"); },
         [](const std::string&) -> Kelvo::ICANController* {
             return new Kelvo::CSimCanController(&VxlTest::testCanHub());
         }});
    boost::property_tree::ptree Properties;
    Properties.put("ForceConnect", true);
    Bus.setProperties(Properties);
    Bus.connect();
    EXPECT_TRUE(Bus.isConnected());
    EXPECT_TRUE(waitUntil([&] { return sawFrame(Nmt80); }, 30000));
    Bus.disconnect();
}

TEST_F(CANopenBusTest, ShutdownTakesEveryNodeOffTheMaster)
{
    for (uint8_t Id : {5, 6, 7})
        addPeer(Id);
    // Three devices on nodes 5, 6 and 7. The weak_ptrs below show who still holds each node.
    configure("", device("D5", 5) + device("D6", 6) + device("D7", 7));
    env()->connect();
    ASSERT_TRUE(bus()->isConnected());
    std::vector<std::weak_ptr<Kelvo::CRemoteDevice>> Owned;
    for (const char* Name : {"D5", "D6", "D7"})
        Owned.push_back(CCANopenTestDevice::NameServer.getObject(Name)->node());
    Kelvo::CCANopenBus* Stack = bus()->opalioBus();
    EXPECT_NE(nullptr, Stack->listener(0x585));

    env()->disconnect();
    // Bus shutdown alone must clear each node ID, node lookup and listener at 0x580 plus the ID.
    // Only after env()->shutdown are the nodes expired, so nothing else kept them alive.
    bus()->shutdown();
    for (uint8_t Id : {5, 6, 7}) {
        EXPECT_FALSE(bus()->isNodeIdRegistered(Id));
        EXPECT_EQ(nullptr, bus()->CANopenNodeWithId(Id));
        EXPECT_EQ(nullptr, Stack->listener(0x580 + Id));
    }
    env()->shutdown();
    for (const auto& Node : Owned)
        EXPECT_TRUE(Node.expired());
}

// Emits events from a thread of its own until it is destroyed.
class EventFlood {
public:
    // The thread captures this and a copy of Emit, and calls Emit every 20 µs until Stop is set.
    explicit EventFlood(std::function<void()> Emit)
        : Thread([this, Emit] {
              while (!Stop) {
                  Emit();
                  std::this_thread::sleep_for(std::chrono::microseconds(20));
              }
          })
    {
    }
    // Stop is set before join, so Emit is never called once the destructor has returned. The
    // test's captured locals must outlive the object.
    ~EventFlood()
    {
        Stop = true;
        Thread.join();
    }

private:
    // Declared before Thread so Stop is initialized before the thread that reads it starts.
    std::atomic<bool> Stop{false};
    std::thread Thread;
};

// A device removed while the stack's event thread hands out its events hears
// none of them once removeDevice has returned, and the bus stays sound.
TEST_F(CANopenBusTest, ADeviceLeavingWhileItsEventsArriveHearsNoneOnceGone)
{
    addPeer(5);
    configure("", device("D5", 5));
    env()->connect();
    ASSERT_TRUE(bus()->isConnected());
    // Kept as a pointer for comparison. The device is only removed from and added back to the bus,
    // never destroyed, so the pointer stays valid.
    const Vxl::INamedObject* const D5 = CCANopenTestDevice::NameServer.getObject("D5");
    std::atomic<bool> Gone{false};
    std::atomic<int> Heard{0};
    std::atomic<int> HeardWhileGone{0};
    boost::signals2::scoped_connection Slot =
        env()->eventOccurred().connect([&](std::shared_ptr<Vxl::CEvent> Event) {
            if (Event->getSender() != D5)
                return;
            ++Heard;
            if (Gone)
                ++HeardWhileGone;
        });
    Kelvo::CCANopenBus* Stack = bus()->opalioBus();
    {
        // Heartbeat errors for node 5 are raised from a second thread while the main thread
        // removes and re-adds D5 300 times.
        EventFlood Guarding([Stack] { Stack->notifyGuardEvent(5, Kelvo::HEARTBEAT_ERR_OCCURED); });
        ASSERT_TRUE(waitUntil([&] { return Heard > 0; }, 30000));
        auto* Device = CCANopenTestDevice::NameServer.getObject("D5");
        for (int i = 0; i < 300; ++i) {
            bus()->removeDevice(Device);
            // Gone is set only after removeDevice has returned, so any event counted while it is
            // true was delivered to a removed device.
            Gone = true;
            std::this_thread::yield();
            Gone = false;
            bus()->addDevice(Device);
        }
        const int Before = Heard;
        // New events after the loop show the re-added device still receives them.
        EXPECT_TRUE(waitUntil([&] { return Heard > Before; }, 30000)) << "the device is back on the bus";
    }
    EXPECT_EQ(0, HeardWhileGone);
    EXPECT_TRUE(bus()->isNodeIdRegistered(5));
}

// The environment going while a node keeps sending emergencies and the stack
// keeps reporting errors: the bus's stack stops when the bus is shut down,
// before anything of the environment goes, so no event meets the environment
// dying or reaches the next one, even though the bus itself lives on.
TEST_F(CANopenBusTest, TheEnvironmentGoingStopsTheStackOfEveryBusFirst)
{
    addPeer(5);
    configure("", device("D5", 5));
    env()->connect();
    ASSERT_TRUE(bus()->isConnected());
    // Held as a device kept by the application would hold it.
    const std::shared_ptr<Vxl::IBus> Kept = env()->busRegistry().getVal("can_test");
    Kelvo::CCANopenBus* Stack = bus()->opalioBus();
    Kelvo::CEmcyMsg Emcy(0x8611, Kelvo::ERR_REG_GENERIC_ERR, 0);
    // COB-ID 0x85 makes the frame an emergency from node 5, the node of D5.
    Emcy.setID(0x85);
    {
        EventFlood Emergencies([&] { Peer.bus().writeMsg(Emcy); });
        EventFlood Errors([Stack] { Stack->notifyDllEvent(static_cast<uint32_t>(-5)); });
        // Each poll drains the whole queue and succeeds once a DEVICE_EMERGENCY event has been
        // seen, so the floods are known to reach the environment.
        ASSERT_TRUE(waitUntil([&] {
            std::shared_ptr<Vxl::CEvent> Event;
            bool Emergency = false;
            while (env()->readEventQueue(Event))
                Emergency = Emergency || Event->getType() == Vxl::CEvent::DEVICE_EMERGENCY;
            return Emergency;
        }, 30000));
        env()->shutdown();
        // Right after shutdown, with both floods still running, the stack and the kept bus are
        // already disconnected.
        EXPECT_FALSE(Stack->isConnected());
        EXPECT_FALSE(Kept->isConnected());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::shared_ptr<Vxl::CEvent> Event;
    // gtest builds the streamed message only on failure, so Event is dereferenced only after an
    // event was read.
    EXPECT_FALSE(env()->readEventQueue(Event)) << "reached the next environment: " << Event->toString();
}

// ---------------------------------------------------------------------------
// Devices on the bus

TEST_F(CANopenBusTest, IdentityIsCheckedOnlyWhenBothValuesAreGiven)
{
    addPeer(5);
    // With both VendorId and ProductCode given, the connect uploads identity entry 1018/2.
    configure("", device("Drv", 5, "<Identity VendorId=\"0x9A\" ProductCode=\"30924\"/>"));
    env()->connect();
    EXPECT_TRUE(bus()->isConnected());
    EXPECT_NE(std::string::npos, ::testing::PrintToString(node(0).logTexts()).find("U:1018/2"));
    env()->disconnect();

    // A vendor ID of 0, a missing ProductCode or an unreadable vendor ID each skip the check. No
    // 1018 upload is made, even with a product code that would not match.
    for (const std::string Identity : {"<Identity VendorId=\"0\" ProductCode=\"30925\"/>",
                                       "<Identity VendorId=\"0x9A\"/>", "<Identity VendorId=\"x\" ProductCode=\"1\"/>"}) {
        node(0).clearLog();
        configure("", device("Drv", 5, Identity));
        env()->connect();
        EXPECT_TRUE(bus()->isConnected()) << Identity;
        EXPECT_EQ(std::string::npos, ::testing::PrintToString(node(0).logTexts()).find("U:1018")) << Identity;
        env()->disconnect();
    }
}

TEST_F(CANopenBusTest, AWrongIdentityFailsTheConnect)
{
    addPeer(5);
    LogCapture Log({"ExceptionLogger"});
    configure("", device("Drv", 5, "<Identity VendorId=\"0x9A\" ProductCode=\"30925\"/>"));
    // The message has two spaces after "(Drv)". The vendor ID is shown in lower-case hex.
    const std::string Expected =
        "Wrong device detected. Device type of node 5 (Drv)  does not match the device type in the device "
        "configuration file.\n\nExpected device: Vendor ID: 0x9a  Product code: 30925\n"
        "Detected device: Vendor ID: 0x9a  Product code: 30924";
    EXPECT_EQ(Expected, connectError());
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: " + Expected));
    EXPECT_FALSE(bus()->isConnected());
    EXPECT_FALSE(bus()->opalioBus()->isConnected());
}

TEST_F(CANopenBusTest, AnAbsentNodeFailsUnlessOptional)
{
    addPeer(6);
    configure("", device("Drv", 5));
    const auto Start = std::chrono::steady_clock::now();
    // No peer answers as node 5, so connect fails only after at least 400 ms of probing.
    EXPECT_EQ("Device Drv not available on bus can_test", connectError());
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(400));
    EXPECT_FALSE(bus()->isConnected());
    EXPECT_FALSE(bus()->opalioBus()->isConnected());

    // Marked optional, the absent Drv is taken off the name server during connect, yet node ID 5
    // stays registered. Peer 6 logs the device-type upload 1000/0 as its first request.
    configure("", device("Drv", 5, "<OptionalDevice>true</OptionalDevice>") + device("Six", 6));
    ASSERT_TRUE(CCANopenTestDevice::NameServer.isNameRegistered("Drv"));
    env()->connect();
    EXPECT_TRUE(bus()->isConnected());
    EXPECT_FALSE(CCANopenTestDevice::NameServer.isNameRegistered("Drv"));
    EXPECT_TRUE(bus()->isNodeIdRegistered(5));
    EXPECT_EQ("U:1000/0", node(0).logTexts().at(0));
}

TEST_F(CANopenBusTest, AProbeFailureOtherThanSilenceIsADeviceAccessError)
{
    addPeer(5);
    // An SDO abort on the device-type probe is not silence. It gives CDeviceAccessException 1036
    // instead of "not available", and the connect fails.
    node(0).refuse(0x1000, 0, 0x06020000);
    LogCapture Log({"ExceptionLogger"});
    configure("", device("Drv", 5));
    try {
        env()->connect();
        ADD_FAILURE() << "connected";
    } catch (const Vxl::CDeviceAccessException& e) {
        EXPECT_EQ(1036, e.getErrorCode());
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 std::string("Exception CDeviceAccessException thrown: ") + e.what()));
    }
    EXPECT_FALSE(bus()->isConnected());
}

// Entries of transmit PDO 0 of logical device 0 and transmit PDO 1 of
// logical device 1 (64 PDOs per logical device) of a peer node.
void addTxPdoEntries(RecordingSdoPeer& Node)
{
    // Offset 0x41 = 64 + 1 is transmit PDO 1 of logical device 1, given 64 PDOs per logical
    // device. Offset 0 is transmit PDO 0 of logical device 0.
    for (uint16_t Pdo : {0x00, 0x41}) {
        Node.addEntry(0x1800 + Pdo, 1, 4, 0);
        Node.addEntry(0x1800 + Pdo, 2, 1, 255);
        Node.addEntry(0x1800 + Pdo, 3, 2, 0);
        Node.addEntry(0x1800 + Pdo, 5, 2, 0);
        Node.addEntry(0x1A00 + Pdo, 0, 1, 0);
        Node.addEntry(0x1A00 + Pdo, 1, 4, 0);
    }
    Node.addEntry(0x2000, 1, 1, 0); // the mapped objects
    Node.addEntry(0x2001, 1, 1, 0);
}

TEST_F(CANopenBusTest, DriversShareANodeAndBothConfigurationsReachIt)
{
    // Run twice with the second driver named Drv2 or A2. The trace label tells which driver is
    // destroyed first in each run.
    for (const bool SecondFirst : {false, true}) {
        SCOPED_TRACE(SecondFirst ? "second driver destroyed first" : "first driver destroyed first");
        Nodes.clear();
        addPeer(5);
        addTxPdoEntries(node(0));
        LogCapture Log({"CfgLogger"});
        const std::string Second = SecondFirst ? "A2" : "Drv2";
        // Both devices use node 5, the second as logical device 1. Each maps one object to its own
        // transmit PDO.
        configure("", device("Drv", 5, "<PDOConfig><TPDO No=\"0\" Mapped=\"0x20000108\"/></PDOConfig>") +
                          device(Second, 5,
                                 "<LogicalDevice>1</LogicalDevice>"
                                 "<PDOConfig><TPDO No=\"1\" Mapped=\"0x20010108\"/></PDOConfig>"));
        EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "NodeId 5 added to COpalioCANopenBus can_test"));
        EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "Device Drv added to bus can_test"));
        EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "Device " + Second + " added to bus can_test"));
        auto* First = CCANopenTestDevice::NameServer.getObject("Drv");
        auto* Other = CCANopenTestDevice::NameServer.getObject(Second);
        // Both drivers hold the same node object, and it is the one the bus returns for ID 5.
        EXPECT_EQ(First->node(), Other->node());
        EXPECT_EQ(First->node().get(), bus()->CANopenNodeWithId(5));

        env()->connect();
        EXPECT_TRUE(bus()->isConnected());
        const std::string Written = ::testing::PrintToString(node(0).logTexts());
        // The mapped values 0x20000108 and 0x20010108 are written little-endian into 1A00/1 and
        // 1A41/1, so both drivers' configurations reach the node.
        EXPECT_NE(std::string::npos, Written.find("D:1A00/1=08 01 00 20")) << Written;
        EXPECT_NE(std::string::npos, Written.find("D:1A41/1=08 01 01 20")) << Written;
        env()->disconnect();
        // The same steps as SetUp, so the next run starts from a fresh environment.
        env()->shutdown();
        Vxl::registerCANopenPlugin();
        env()->registerFactories().connect(&VxlTest::registerCANopenTestFactories);
    }
}

TEST_F(CANopenBusTest, ASecondNodeObjectUnderATakenIdIsRefused)
{
    addPeer(5);
    LogCapture Log({"ExceptionLogger"});
    try {
        // Unlike the shared-node case, the second device has no LogicalDevice element, so the bus
        // refuses a second node under ID 5. "Other" is left unregistered.
        configure("", device("Drv", 5) + device("Other", 5));
        ADD_FAILURE() << "second node 5 accepted";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("Node ID 5 already registered to bus can_test"), e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CConfigurationException thrown: Node ID 5 already registered to bus can_test"));
    EXPECT_FALSE(CCANopenTestDevice::NameServer.isNameRegistered("Other"));
}

TEST_F(CANopenBusTest, RemovingAnyDriverOfASharedNodeTakesTheNodeOff)
{
    addPeer(5);
    configure("", device("Drv", 5) + device("Drv2", 5, "<LogicalDevice>1</LogicalDevice>"));
    LogCapture Log({"CfgLogger"});
    // Removing either driver of a shared node takes the whole node off: the ID, the listener at
    // 0x585, and a CfgLogger INFO line.
    bus()->removeDevice(CCANopenTestDevice::NameServer.getObject("Drv2"));
    EXPECT_FALSE(bus()->isNodeIdRegistered(5));
    EXPECT_EQ(nullptr, bus()->opalioBus()->listener(0x585));
    EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "Device Drv2 NodeId 5 removed from bus can_test"));
}

// ---------------------------------------------------------------------------
// Stack events

struct EventSeen {
    uint8_t Type;
    uint8_t Level;
    // getData1 of the event.
    uint32_t Datum;
    const Vxl::INamedObject* Sender;
    std::string Text;
};

class CANopenBusEventTest : public CANopenBusTest {
protected:
    void SetUp() override
    {
        CANopenBusTest::SetUp();
        // Device P on node 4 is configured but never connected; events are injected straight into
        // the stack.
        configure("", device("P", 4));
        P = CCANopenTestDevice::NameServer.getObject("P");
    }
    std::vector<EventSeen> drain()
    {
        std::vector<EventSeen> Out;
        std::shared_ptr<Vxl::CEvent> Event;
        while (env()->readEventQueue(Event))
            Out.push_back({Event->getType(), Event->getLevel(), Event->getData1(), Event->getSender(),
                           Event->toString()});
        return Out;
    }
    void inject(uint8_t Event, uint32_t D1, uint32_t D2, const Kelvo::CCANMsg& Msg = Kelvo::CCANMsg())
    {
        // handleStackEvent runs synchronously, so drain() right after sees the resulting system
        // event.
        bus()->opalioBus()->handleStackEvent(Kelvo::CStackEventData(Event, D1, D2, Msg));
    }

    CCANopenTestDevice* P = nullptr;
};

TEST_F(CANopenBusEventTest, StackEventsBecomeSystemEvents)
{
    // Guarded because ErrorToString can return null, and building a std::string from null is
    // undefined.
    const std::string Dll26 = ErrorToString(26) != nullptr ? ErrorToString(26) : "";
    const struct {
        uint8_t Event;
        uint32_t D1, D2;
        uint8_t Type, Level;
        bool FromBus;
        std::string Text;
    } Cases[] = {
        {6, 4, 2, Vxl::CEvent::DEVICE_GUARD, Vxl::CEvent::LevelError, false,
         "Device monitoring of P has triggered the following event: heartbeat error occurred"},
        {6, 4, 0, Vxl::CEvent::DEVICE_GUARD, Vxl::CEvent::LevelError, false,
         "Device monitoring of P has triggered the following event: node guarding error occurred"},
        {6, 4, 1, Vxl::CEvent::DEVICE_GUARD, Vxl::CEvent::LevelInfo, false,
         "Device monitoring of P has triggered the following event: node guarding error resolved"},
        {6, 4, 3, Vxl::CEvent::DEVICE_GUARD, Vxl::CEvent::LevelInfo, false,
         "Device monitoring of P has triggered the following event: heartbeat error resolved"},
        {6, 4, 4, Vxl::CEvent::DEVICE_GUARD, Vxl::CEvent::LevelInfo, false,
         "Device monitoring of P has triggered the following event: node state error"},
        {6, 4, 5, Vxl::CEvent::DEVICE_GUARD, Vxl::CEvent::LevelInfo, false,
         "Device monitoring of P has triggered the following event: node state changed"},
        {6, 4, 6, Vxl::CEvent::DEVICE_GUARD, Vxl::CEvent::LevelInfo, false,
         "Device monitoring of P has triggered the following event: unknown guarding event"},
        {1, 4, 2, Vxl::CEvent::COMMUNICATION_STATE, Vxl::CEvent::LevelInfo, false,
         "Communication state event emitted from P with event value operational"},
        {1, 4, 3, Vxl::CEvent::COMMUNICATION_STATE, Vxl::CEvent::LevelInfo, false,
         "Communication state event emitted from P with event value preoperational"},
        {1, 4, 4, Vxl::CEvent::COMMUNICATION_STATE, Vxl::CEvent::LevelInfo, false,
         "Communication state event emitted from P with event value unknown NMT event"},
        {2, 0x1A, 0, Vxl::CEvent::DATA_LINK_LAYER, Vxl::CEvent::LevelInfo, true,
         "Data link layer event emitted from can_test with error code 0x1a - " + Dll26},
        {4, 0x1A, 0, Vxl::CEvent::ERR, Vxl::CEvent::LevelInfo, true,
         "Error event emitted from can_test with error code 26 - " + Dll26},
    };
    for (const auto& Case : Cases) {
        inject(Case.Event, Case.D1, Case.D2);
        const auto Seen = drain();
        ASSERT_EQ(1u, Seen.size()) << Case.Text;
        EXPECT_EQ(Case.Type, Seen[0].Type) << Case.Text;
        EXPECT_EQ(Case.Level, Seen[0].Level) << Case.Text;
        // Node events carry D2 as data and P as sender; bus events carry D1 and the bus.
        EXPECT_EQ(Case.FromBus ? Case.D1 : Case.D2, Seen[0].Datum) << Case.Text;
        EXPECT_EQ(Case.FromBus ? static_cast<const Vxl::INamedObject*>(bus()) : P, Seen[0].Sender) << Case.Text;
        EXPECT_EQ(Case.Text, Seen[0].Text);
    }
}

TEST_F(CANopenBusEventTest, AnEmergencyCarriesTheDevicesText)
{
    Kelvo::CEmcyMsg Emcy(0x2320, 0x02, 0);
    Emcy.setID(0x84);
    // Event 5 is an emergency from node 4. Its data is the error code from D2, and its text comes
    // from the device's getDevErrMsgEx.
    inject(5, 4, 0x2320, Emcy);
    const auto Seen = drain();
    ASSERT_EQ(1u, Seen.size());
    EXPECT_EQ(Vxl::CEvent::DEVICE_EMERGENCY, Seen[0].Type);
    EXPECT_EQ(0x2320u, Seen[0].Datum);
    EXPECT_EQ(P, Seen[0].Sender);
    EXPECT_EQ(P->getDevErrMsgEx(Emcy), Seen[0].Text);
    EXPECT_NE(std::string::npos, Seen[0].Text.find("0x2320"));
}

// A handler of an event may ask the bus about its nodes; changing its devices
// from there would wait for itself and is refused.
TEST_F(CANopenBusEventTest, HandlersMayAskTheBusButNotChangeItsDevices)
{
    LogCapture Log({"EventLogger"});
    bool Registered = false;
    Kelvo::CRemoteDevice* Node = nullptr;
    // The handler runs during inject. The queries succeed, but removeDevice throws. The exception
    // is caught and logged by EventLogger as an unhandled stack event, and node 4 stays
    // registered.
    boost::signals2::scoped_connection Slot = env()->eventOccurred().connect([&](std::shared_ptr<Vxl::CEvent>) {
        Registered = bus()->isNodeIdRegistered(4);
        Node = bus()->CANopenNodeWithId(4);
        bus()->removeDevice(P);
    });
    inject(6, 4, 2);
    EXPECT_TRUE(Registered);
    EXPECT_EQ(P->node().get(), Node);
    EXPECT_TRUE(bus()->isNodeIdRegistered(4));
    EXPECT_TRUE(Log.contains("EventLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Stack event 6 of bus can_test not handled: Devices of bus can_test cannot change "
                             "while one of its events is handled"));
}

TEST_F(CANopenBusEventTest, UnknownEventsAndNodesAreLoggedOnly)
{
    LogCapture Log({"EventLogger"});
    // Event IDs 3, 0 and 7 are unknown. Events 1, 5 and 6 for the unknown node 9 are logged too.
    // Each gives a WARN record and no system event.
    inject(3, 4, 0);
    inject(0, 4, 0);
    inject(7, 4, 0);
    for (uint8_t Event : {1, 5, 6})
        inject(Event, 9, 2);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ((std::vector<std::string>{"Unknown event ID 3", "Unknown event ID 0", "Unknown event ID 7",
                                        "Unknown node ID 9", "Unknown node ID 9", "Unknown node ID 9"}),
              Log.texts("EventLogger"));
    for (const auto& Record : Log.records("EventLogger"))
        EXPECT_EQ(log4cplus::WARN_LOG_LEVEL, Record.level);
}

TEST_F(CANopenBusTest, ErrorsReportedByTheStackBusArriveAsEvents)
{
    configure("<ForceConnect>true</ForceConnect>");
    bus()->connect();
    // -5 as uint32_t is 0xFFFFFFFB, or 4294967291. The DLL event prints it in hex and the error
    // event in decimal, both with the same error text, in the order notified.
    bus()->opalioBus()->notifyDllEvent(static_cast<uint32_t>(-5));
    bus()->opalioBus()->notifyErrEvent(-5);
    std::vector<std::shared_ptr<Vxl::CEvent>> Seen;
    EXPECT_TRUE(waitUntil([&] {
        std::shared_ptr<Vxl::CEvent> Event;
        while (env()->readEventQueue(Event))
            Seen.push_back(Event);
        return Seen.size() >= 2;
    }, 30000));
    ASSERT_EQ(2u, Seen.size());
    EXPECT_EQ("Data link layer event emitted from can_test with error code 0xfffffffb - Input/output error",
              Seen[0]->toString());
    auto* Dll = dynamic_cast<Vxl::CANopen::CDataLinkLayerEvent*>(Seen[0].get());
    ASSERT_NE(nullptr, Dll);
    EXPECT_EQ(0xFFFFFFFBu, Dll->errorCode());
    EXPECT_EQ("Input/output error", Dll->errorString());
    EXPECT_EQ(Vxl::CEvent::ERR, Seen[1]->getType());
    EXPECT_EQ(Vxl::CEvent::LevelInfo, Seen[1]->getLevel());
    EXPECT_EQ("Error event emitted from can_test with error code 4294967291 - Input/output error",
              Seen[1]->toString());
}

// ---------------------------------------------------------------------------
// Frame trace

TEST_F(CANopenBusTest, TraceAtTraceLevelWritesEveryFrame)
{
    LogCapture Log({"CANLogger"});
    configure("<ForceConnect>true</ForceConnect>");
    // The capture starts at TRACE, so the bus reports its trace active when it is made. Sent
    // frames are prefixed TX---> and received ones RX<---.
    EXPECT_EQ((std::vector<std::string>{"CAN logger initialized - TRACE active"}), Log.texts("CANLogger"));
    bus()->connect();
    EXPECT_TRUE(waitUntil(
        [&] { return Log.contains("CANLogger", log4cplus::TRACE_LOG_LEVEL, "TX--->: [ID:000] [R:0] [E:0] [L:2] [80 00]"); }, 30000));
    ASSERT_EQ(0, Peer.bus().writeMsg(KelvoTest::frame(0x181, {0x01, 0x02})));
    EXPECT_TRUE(waitUntil(
        [&] { return Log.contains("CANLogger", log4cplus::TRACE_LOG_LEVEL, "RX<---: [ID:181] [R:0] [E:0] [L:2] [01 02]"); }, 30000));

    bus()->disconnect();
    Log.clear();
    // After disconnect, writing fails with a non-zero result and nothing is traced.
    EXPECT_NE(0, bus()->opalioBus()->writeMsg(KelvoTest::frame(0x201, {7})));
    EXPECT_FALSE(Log.containsFragment("CANLogger", "TX--->"));
}

TEST_F(CANopenBusTest, TraceIsDecidedWhenTheBusIsMade)
{
    // The logger is at DEBUG when the bus is made. Raising it to TRACE afterwards does not turn
    // the frame trace on, so a received frame leaves no record.
    LogCapture Log({"CANLogger"}, log4cplus::DEBUG_LOG_LEVEL);
    configure("<ForceConnect>true</ForceConnect>");
    Log.setLevel("CANLogger", log4cplus::TRACE_LOG_LEVEL);
    bus()->connect();
    ASSERT_TRUE(waitUntil([&] { return sawFrame(Nmt80); }, 30000));
    ASSERT_EQ(0, Peer.bus().writeMsg(KelvoTest::frame(0x181, {0x01, 0x02})));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Log.texts("CANLogger").empty());
}

} // namespace
