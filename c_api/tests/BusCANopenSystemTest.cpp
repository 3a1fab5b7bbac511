// The bus library over a configured CANopen bus: the bus "can_test" on the
// test hub with the driver "Drv" on node 5, whose peer answers on the hub.
#include <CANopenTestDrivers.h>
#include <CANopenTestPlugin.h>
#include <opalio/tests/BusTestUtil.h>

#include <c_api/vorlixCAN_Bus_API.h>

#include <core/Environment.h>

#include <opalio/emcy/EmcyMsg.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs the bus C library against a configured CANopen bus on a simulated controller. SetUp points
// XDG_DATA_HOME at a fresh temp dir and writes a properties file naming the plug-in, the bus
// "can_test" and the device "Drv" at node 5. It fills the recording SDO peer's object dictionary,
// hangs that peer on the hub peer bus, and records every frame the peer receives. Tests open the
// library with VXB_Open and the test plug-in dir, then check factory registration, the NMT frames,
// an SDO read, an emergency event, and silence after VXB_Close.
std::string lastErrorText()
{
    char Buffer[512];
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer));
    return std::string(Buffer, strnlen(Buffer, sizeof(Buffer)));
}

Vxl::CEnvironment* env()
{
    return Vxl::CEnvironment::getInstance();
}

// This is the CANopen NMT frame with COB-ID 0 and command 0x80 for all nodes. The tests expect it
// on start and again on stop.
const char* const Nmt80 = "[ID:000] [R:0] [E:0] [L:2] [80 00]";

class CANopenSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
        m_Config.write("device_properties.xml",
                       "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/>"
                       "<PluginList><Plugin>libvorlixcan_canopen_test_support</Plugin></PluginList><BusList>"
                       "<Bus><Type>Vxl::COpalioCANopenBus</Type><BusName>can_test</BusName>"
                       "<CANController Type=\"Test::CSimCanController\"/><BaudRateKbit>250</BaudRateKbit>"
                       // Generous: the peer answers from a thread of its own, late on a
                       // loaded machine.
                       "<SdoTimeoutOperational>30000</SdoTimeoutOperational>"
                       "<SdoTimeoutPreOperational>30000</SdoTimeoutPreOperational></Bus>"
                       "</BusList><DeviceList>"
                       "<Device Name=\"Drv\"><Type>Test::CCANopenTestDevice</Type><Bus>can_test</Bus>"
                       "<CANopenDevice NodeId=\"5\">Kelvo::CDS401GenericIoDevice</CANopenDevice></Device>"
                       "</DeviceList><ChannelList/></vorlixCAN></Properties>");
        // These are the object dictionary entries the peer answers by SDO. Entry 0x1018 sub-index
        // 1 holds 0x9A, which StartReadEmergencyStopAndClose reads back.
        Node.addEntry(0x1000, 0, 4, 0x00010191);
        Node.addEntry(0x6000, 0, 1, 1);
        Node.addEntry(0x6000, 1, 1, 0);
        Node.addEntry(0x1018, 1, 4, 0x9A);
        Node.addEntry(0x1018, 2, 4, 0x30924);
        Peer.bus().addListener(Node);
        // The callback records each received frame, and sawFrame searches that record.
        Peer.bus().setCANRxCallback(Kelvo::tCANMsgCallback(&Rec, &KelvoTest::HookRecorder::onRx));
    }
    // The callback is cleared so the hub does not call the recorder after the fixture is gone.
    void TearDown() override { Peer.bus().setCANRxCallback(Kelvo::tCANMsgCallback()); }

    long open() { return VXB_Open(m_Config.path().c_str(), VXL_CANOPEN_TEST_PLUGIN_DIR); }
    // From skips frames recorded before a known point, such as the count taken before VXB_Stop.
    bool sawFrame(const std::string& Text, size_t From = 0)
    {
        const auto All = Rec.rx();
        for (size_t i = From; i < All.size(); ++i)
            if (All[i].toString() == Text)
                return true;
        return false;
    }
    // The handle is the address of the device object in the environment's registry. This is why it
    // equals the Sender an event reports.
    static dev_hdl deviceHandle(const std::string& Name)
    {
        return static_cast<dev_hdl>(
            reinterpret_cast<uintptr_t>(env()->deviceRegistry().getVal(Name).get()));
    }

    VxlTest::TempDir m_DataHome, m_Config;
    VxlTest::HubPeerBus Peer{Kelvo::BAUD_KBIT_250};
    KelvoTest::HookRecorder Rec;
    VxlTest::RecordingSdoPeer Node{5};
};

TEST_F(CANopenSystem, OpenRegistersTheCANopenDriversOnce)
{
    {
        VxlTest::LogCapture Log({"EnvLogger"});
        // The first open must load the plug-in and register the CANopen bus and both controller
        // factories.
        ASSERT_EQ(0, open()) << lastErrorText();
        EXPECT_TRUE(env()->getBusFactoryRegistry().exists("Vxl::COpalioCANopenBus"));
        EXPECT_TRUE(env()->getCANControllerFactoryRegistry().exists("Kelvo::CSocketCanController"));
        EXPECT_TRUE(env()->getCANControllerFactoryRegistry().exists("Test::CSimCanController"));
        const auto Texts = Log.texts("EnvLogger");
        const auto Sim = std::find(Texts.begin(), Texts.end(), "Registering Sim plugin factories");
        const auto CANopen = std::find(Texts.begin(), Texts.end(), "Registering CANopen plugin factories");
        const auto Local = std::find(Texts.begin(), Texts.end(), "Registering Local plugin factories");
        ASSERT_NE(Texts.end(), CANopen);
        // The plug-in factories are registered in the order Sim, then CANopen, then Local.
        EXPECT_LT(Sim, CANopen);
        EXPECT_LT(CANopen, Local);
        EXPECT_EQ(1, std::count(Texts.begin(), Texts.end(), "Registering CANopen plugin factories"));
    }
    VxlTest::LogCapture Log({"EnvLogger"});
    // The second open runs without a close in between, and the CANopen factories are not
    // registered again.
    ASSERT_EQ(0, open()) << lastErrorText();
    const auto Texts = Log.texts("EnvLogger");
    EXPECT_EQ(1, std::count(Texts.begin(), Texts.end(), "Registering CANopen plugin factories"));
    EXPECT_EQ(0, VXB_Close());
}

TEST_F(CANopenSystem, StartReadEmergencyStopAndClose)
{
    ASSERT_EQ(0, open()) << lastErrorText();
    const dev_hdl Drv = deviceHandle("Drv");
    ASSERT_EQ(0, VXB_Start()) << lastErrorText();
    // Start is expected to send 80 00 first and then 01 00, the NMT start command for all nodes.
    EXPECT_TRUE(KelvoTest::waitUntil([&] { return sawFrame(Nmt80); }, 30000));
    EXPECT_TRUE(KelvoTest::waitUntil([&] { return sawFrame("[ID:000] [R:0] [E:0] [L:2] [01 00]"); }, 30000));
    EXPECT_EQ(5, VXB_GetNodeId(Drv));

    uint32_t Vendor = 0;
    // The parameter 0x10180001 carries index 0x1018 in its upper 16 bits and sub-index 1 in its
    // lower 16 bits.
    EXPECT_EQ(0, VXB_ReadDevParam(Drv, 0x10180001, &Vendor, 4, 1)) << lastErrorText();
    EXPECT_EQ(0x9Au, Vendor);

    // The node reports a short circuit at its outputs.
    Kelvo::CEmcyMsg Emcy(0x2320, Kelvo::ERR_REG_CURRENT, 0);
    // 0x85 is the emergency COB-ID 0x80 plus node 5.
    Emcy.setID(0x85);
    ASSERT_EQ(0, Peer.bus().writeMsg(Emcy));
    long Id = 0, D1 = 0, D2 = 0;
    dev_hdl Sender = 0;
    char Text[256] = {};
    // The loop polls the event queue until the emergency has been turned into an event.
    EXPECT_TRUE(KelvoTest::waitUntil(
        [&] { return VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, sizeof(Text)) == 0; }, 30000));
    // The event carries the node id as Id and the emergency error code as D1.
    EXPECT_EQ(5, Id);
    EXPECT_EQ(Drv, Sender);
    EXPECT_EQ(0x2320, D1);
    EXPECT_STREQ("0x2320 - Short circuit at outputs [Error Register: 0x02 Manuf. Error Field: 0x0]", Text);

    const size_t BeforeStop = Rec.rx().size();
    EXPECT_EQ(0, VXB_Stop());
    // Only frames after BeforeStop count, so the 80 00 sent at start does not satisfy this check.
    EXPECT_TRUE(KelvoTest::waitUntil([&] { return sawFrame(Nmt80, BeforeStop); }, 30000));

    EXPECT_EQ(0, VXB_Close());
    const size_t AfterClose = Rec.rx().size();
    // During 100 ms after close, the peer must receive no frame at all.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(AfterClose, Rec.rx().size());
}

} // namespace
