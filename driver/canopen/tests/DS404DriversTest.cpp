// The drivers over CiA 404 devices (analog input and output, digital output,
// controller) and the KS Vario controller against a recording SDO server of
// the node on the simulated network: the node is pre-operational, so every
// access is an SDO transfer that the server logs.
#include <CANopenTestDrivers.h>
#include <SimNetwork.h>

#include <common/Exceptions.h>
#include <driver/canopen/AnalogIn/AnalogInCANopenDS404.h>
#include <driver/canopen/AnalogOut/AnalogOutCANopenDS404.h>
#include <driver/canopen/Controller/ControllerCANopenDS404.h>
#include <driver/canopen/Controller/ControllerKsVario.h>
#include <driver/canopen/DigitalOut/DigitalOutCANopenDS404.h>

#include <kelvo/EventListener.h>
#include <opalio/common/CANMsg.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/SysTecIoModules.h>
#include <opalio/driver/ds301/KsVarioCtrl.h>
#include <opalio/master/CANopenMaster.h>
#include <opalio/profiles/ds404/DS404MeasurementDevice.h>

#include <testsupport/LogCapture.h>
#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Kelvo;
using KelvoTest::SimNetwork;
using VxlTest::LogCapture;
using VxlTest::RecordingSdoPeer;

namespace {

typedef std::vector<std::string> Strings;

// SDO abort "object does not exist" and a general refusal.
constexpr uint32_t AbortNoObject = 0x06020000;
constexpr uint32_t AbortRefused = 0x08000000;

// Returns the IEEE bit pattern of a float, so it can be stored in a 4-byte SDO entry. For example
// 12.5f gives 0x41480000 and 2.25f gives 0x40100000, sent as 00 00 10 40.
uint64_t bitsOf(float Value)
{
    uint32_t Bits = 0;
    std::memcpy(&Bits, &Value, sizeof(Bits));
    return Bits;
}

// Records the event ids a channel listener receives.
class EventRecorder : public IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Events.push_back(EventId);
    }
    std::vector<int> events()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Events;
    }

private:
    std::mutex m_Mutex;
    std::vector<int> m_Events;
};

// Code stays -1 unless the caught exception is a device access exception.
struct Raised {
    std::string Text;
    TErrCode Code = -1;
};

// Runs Call and expects an exception of type E. If nothing is raised, it records a test failure
// and returns an empty Raised. Exceptions of other types propagate.
template <class E, class F>
Raised raised(F&& Call)
{
    Raised Out;
    try {
        Call();
        ADD_FAILURE() << "nothing raised";
    } catch (const E& e) {
        Out.Text = e.what();
        if (auto* pAccess = dynamic_cast<const Vxl::CDeviceAccessException*>(&e))
            Out.Code = pAccess->getErrorCode();
    }
    return Out;
}

// Node NodeId of the master on the simulated network, served by a recording
// SDO server; the test puts the stack's node class (or a hand-built CiA 404
// device) on it.
class DriverTestBase : public ::testing::Test {
protected:
    // The recording server and the remote device use the same node id, so every SDO transfer of
    // the device reaches the server.
    explicit DriverTestBase(uint8_t NodeId) : Peer(NodeId), Dev(NodeId) {}
    void SetUp() override
    {
        // The server listens on the simulated bus before the master connects, so no request to the
        // node goes unanswered.
        Net.bus(0).addListener(Peer);
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        ASSERT_EQ(0, Master.addDevice(Dev, false));
        // The long SDO timeouts on the device and on both bus states keep a slow answer from
        // becoming an abort.
        Dev.setSdoTransferTimeout(10000);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 10000);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 10000);
    }
    // The driver's lines on the diagnostics logger (the stack writes its own
    // there too).
    Strings diag() const
    {
        // Keeps only the lines containing " returned ", such as "m_pAnalogInHw->readPV() returned
        // error: ffffffea", and drops the stack's other lines.
        Strings Out;
        for (const std::string& Text : Log.texts("DiagLogger"))
            if (Text.find(" returned ") != std::string::npos)
                Out.push_back(Text);
        return Out;
    }
    // The node's transfers since the last call.
    Strings transfers()
    {
        // Each entry is "U:index/sub" for an upload (a read) or "D:index/sub=bytes" for a download
        // (a write), with the bytes in hex in wire order. Clearing makes each call see only what
        // happened since the previous one.
        Strings Out = Peer.logTexts();
        Peer.clearLog();
        return Out;
    }

    SimNetwork Net{1};
    RecordingSdoPeer Peer;
    CSimCANopenMaster Master{&Net.simBus()};
    CRemoteDevice Dev;
    LogCapture Log{{"DiagLogger", "ExceptionLogger"}};
};

template <class TNode>
class NodeTest : public DriverTestBase {
protected:
    explicit NodeTest(uint8_t NodeId) : DriverTestBase(NodeId) {}
    void SetUp() override
    {
        DriverTestBase::SetUp();
        // The stack's node class is built on the remote device and sets up its function blocks. A
        // return of 0 is success.
        Node.reset(new TNode(&Dev));
        ASSERT_EQ(0, Node->setupFunctionBlocks());
    }
    std::unique_ptr<TNode> Node;
};

// A CiA 404 device whose blocks each test builds by hand.
class HandBuiltTest : public NodeTest<CDS404MeasurementDevice> {
protected:
    HandBuiltTest() : NodeTest(24) {}
    // On failure, ASSERT_TRUE returns only from this helper, so the calling test goes on running.
    void add(CDS404FunctionBlock* pBlock) { ASSERT_TRUE(Node->addFunctionBlock(pBlock)); }
};

// ---------------------------------------------------------------------------
// Analog input

class AnalogInDS404Test : public NodeTest<CSysTecIOX4_8AI> {
protected:
    AnalogInDS404Test() : NodeTest(20) {}
    void SetUp() override
    {
        NodeTest::SetUp();
        // Each of the eight channels gets a 2-byte process value at 0x7130, a status byte at
        // 0x6150 and a 4-byte entry at 0x6111, all starting at 0.
        for (uint8_t Sub = 1; Sub <= 8; ++Sub) {
            Peer.addEntry(0x7130, Sub, 2);
            Peer.addEntry(0x6150, Sub, 1);
            Peer.addEntry(0x6111, Sub, 4);
        }
    }
};

TEST_F(AnalogInDS404Test, IntegerValuesAreTenthsStatusAndCalibration)
{
    // -100 is stored as 0xFF9C and reads back as -10.0, because integer values are tenths. In the
    // same way 235 reads as 23.5.
    Peer.addEntry(0x7130, 1, 2, static_cast<uint16_t>(-100));
    Peer.addEntry(0x7130, 2, 2, 235);
    Peer.addEntry(0x6150, 4, 1, 0xC3);
    Vxl::CAnalogInCANopenDS404 Ai("Ai404", Node.get());
    Ai.connectToDevice();
    EXPECT_EQ(8, Ai.getNoOfChannels());
    EXPECT_DOUBLE_EQ(-10.0, Ai.readInput(0));
    EXPECT_DOUBLE_EQ(23.5, Ai.readInput(1));
    // Channel 3 reads sub-index 4, since the sub-index is the channel plus 1.
    EXPECT_EQ(0xC3u, Ai.readStatus(3));
    Ai.startCalibration(2);
    // Each read is one upload, and startCalibration(2) is one download to 0x6111/3.
    EXPECT_EQ((Strings{"U:7130/1", "U:7130/2", "U:6150/4", "D:6111/3=63 61 6C 69"}), transfers());
    EXPECT_TRUE(diag().empty());
}

TEST_F(AnalogInDS404Test, RefusalsAreLoggedAndRaised)
{
    Vxl::CAnalogInCANopenDS404 Ai("Ai404", Node.get());
    Ai.connectToDevice();
    // The refused download is written to the diagnostics log once and raised with a non-zero code.
    Peer.refuse(0x6111, 3, AbortRefused);
    const Raised Abort = raised<Vxl::CDeviceAccessException>([&] { Ai.startCalibration(2); });
    const Strings Diag = diag();
    ASSERT_EQ(1u, Diag.size());
    EXPECT_EQ(0u, Diag[0].find("m_pAnalogInHw->startAutoCalibration() returned error: "));
    EXPECT_NE(0, Abort.Code);

    Log.clear();
    // Channel 8 is past the eight channels. readPV returns -22, shown as ffffffea in the log line,
    // and the exception carries 22, shown as 0x16 by the exception logger. No frame is sent.
    const Raised Beyond = raised<Vxl::CDeviceAccessException>([&] { Ai.readInput(8); });
    EXPECT_EQ(22, Beyond.Code);
    EXPECT_EQ((Strings{"m_pAnalogInHw->readPV() returned error: ffffffea"}), diag());
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger", "Exception Vxl::CDeviceAccessException thrown: Error 0x16"));
    EXPECT_TRUE(transfers().empty());
}

TEST_F(AnalogInDS404Test, ChangedProcessValuesReachTheChannelListener)
{
    // The recorders outlive the driver, which stops delivering to them.
    EventRecorder Channel0, Channel2;
    Vxl::CAnalogInCANopenDS404 Ai("Ai404", Node.get());
    Ai.setChannelEventListener(0, &Channel0);
    Ai.setChannelEventListener(2, &Channel2);
    Ai.connectToDevice();
    // What the stack's event thread does when a transmit PDO changes them.
    Node->handleProcDataChange(0x7130, 1);
    Node->handleProcDataChange(0x7100, 3);
    EXPECT_EQ((std::vector<int>{1}), Channel0.events());
    EXPECT_EQ((std::vector<int>{1}), Channel2.events());
}

TEST_F(AnalogInDS404Test, TransmitPdoAfterStartReachesTheChannelListener)
{
    // The recorder outlives the driver, which stops delivering to it.
    EventRecorder Channel0;
    Vxl::CAnalogInCANopenDS404 Ai("Ai404", Node.get());
    Ai.setChannelEventListener(0, &Channel0);
    Ai.connectToDevice();
    // The remote device is started, so transmit PDOs of node 20 reach the node class, while the
    // recording server keeps answering SDOs.
    Dev.setInitPdoMappingFromDev(false);
    ASSERT_EQ(0, Dev.initCommParam());
    ASSERT_EQ(0, Dev.start(true));
    // Transmit PDO 1 of the module: 0x7130/1, 0x6150/1, 0x7130/2, 0x6150/2.
    CCANMsg Pdo(0x180 + 20, 6);
    // Channel 0 receives the little-endian value 1, which reads as 0.1 in tenths.
    const char Data[6] = {1, 0, 0, 0, 0, 0};
    Pdo.setData(Data, 0, 6);
    ASSERT_EQ(0, Peer.writeCANMsg(Pdo));
    // Polls for up to 3000 × 10 ms, because the event comes on the stack's thread.
    for (int i = 0; i < 3000 && Channel0.events().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ((std::vector<int>{1}), Channel0.events());
    EXPECT_DOUBLE_EQ(0.1, Ai.readInput(0)) << "from the process image";
}

TEST_F(AnalogInDS404Test, DestroyedDriverIsNoLongerTheBlocksListener)
{
    Dev.setInitPdoMappingFromDev(false);
    ASSERT_EQ(0, Dev.initCommParam());
    ASSERT_EQ(0, Dev.start(true));
    std::atomic<bool> Stop{false};
    // Transmit PDOs with a changing value of channel 0, and direct changes.
    std::thread Events([&] {
        // Changes reach the block from two sides at once, by PDO and by direct call, while drivers
        // are created and destroyed.
        for (char Value = 0; !Stop; ++Value) {
            CCANMsg Pdo(0x180 + 20, 6);
            const char Data[6] = {Value, 0, 0, 0, 0, 0};
            Pdo.setData(Data, 0, 6);
            Peer.writeCANMsg(Pdo);
            Node->handleProcDataChange(0x7130, 1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // Each round a driver takes the block's listener slot. The driver is destroyed before its
    // recorder, which was declared first.
    for (int i = 0; i < 50; ++i) {
        EventRecorder Listener;
        Vxl::CAnalogInCANopenDS404 Ai("Ai404", Node.get());
        Ai.setChannelEventListener(0, &Listener);
        Ai.connectToDevice();
        std::this_thread::yield();
    }
    Stop = true;
    Events.join();
    // The PDOs still on their way are worked off first: the "CAN Event"
    // thread tells the block's listener of a last one, with a value the
    // thread above never sent, only after those before it. Its change is
    // waited for where it is told, not in the image, which shows it before
    // the listener is called. (A frame the simulated wire dropped is sent
    // again; one that comes twice changes nothing the second time.)
    CDS404AnalogInFunctionBlock* pBlock = Node->getFunctionBlockAnalogIn();
    struct LastChangeSeen : IEventListener {
        explicit LastChangeSeen(CDS404AnalogInFunctionBlock* pBlock) : pBlock(pBlock) {}
        void deviceEvent(int) override
        {
            int Value = 0;
            // 0x7F00 is the little-endian value of the bytes 00 7F. The sender above always puts 0
            // in the high byte of channel 0, so this value can only come from Last.
            if (pBlock->readPV(0, Value) == 0 && Value == 0x7F00)
                Seen = true;
        }
        CDS404AnalogInFunctionBlock* const pBlock;
        std::atomic<bool> Seen{false};
    } Draining(pBlock);
    EventRecorder Other;
    // Goes before the listeners, also when the test ends early: returns
    // once a delivery to them has ended.
    struct ClearedListener {
        ~ClearedListener() { pBlock->setEventListener(nullptr); }
        CDS404AnalogInFunctionBlock* pBlock;
    } Cleared{pBlock};
    pBlock->setEventListener(&Draining);
    CCANMsg Last(0x180 + 20, 6);
    const char LastData[6] = {0, 0x7F, 0, 0, 0, 0};
    Last.setData(LastData, 0, 6);
    bool Arrived = false;
    // Sends Last up to 300 times, waiting 100 ms after each send.
    for (int Try = 0; Try < 300 && !Arrived; ++Try) {
        Peer.writeCANMsg(Last);
        Arrived = VxlTest::waitUntil([&] { return Draining.Seen.load(); }, 100);
    }
    ASSERT_TRUE(Arrived);
    // A listener of another driver stays.
    pBlock->setEventListener(&Other);
    {
        // A driver that never connected or set a listener is created and destroyed, and the
        // block's listener stays Other.
        Vxl::CAnalogInCANopenDS404 Ai("Ai404", Node.get());
    }
    // The block's own listener hears the change of 0x7130/2 with id 257. A driver's channel
    // listener would hear id 1.
    Node->handleProcDataChange(0x7130, 2);
    EXPECT_EQ((std::vector<int>{256 + 1}), Other.events());
}

TEST_F(HandBuiltTest, AnalogInputWithoutBlockOrWithIntegerOf24Bits)
{
    Vxl::CAnalogInCANopenDS404 Ai("Ai404", Node.get());
    const std::string Missing = "Device Ai404 has no analog input functionality. "
                                "m_pCANopenDevice->getFunctionBlockAnalogIn()  returned 0 reference";
    // Reading before connect raises the same text as connecting, but only the connect writes a
    // diagnostics line.
    EXPECT_EQ(Missing, raised<Vxl::CDeviceAccessException>([&] { Ai.readInput(0); }).Text) << "before connect";
    EXPECT_TRUE(diag().empty());
    EXPECT_EQ(Missing, raised<Vxl::CDeviceAccessException>([&] { Ai.connectToDevice(); }).Text);
    EXPECT_EQ((Strings{"m_pCANopenDevice->getFunctionBlockAnalogIn() returned 0 reference"}),
              diag());

    // A 24-bit integer block. The driver connects to it but refuses to read values, with code 202
    // and no transfer.
    add(new CDS404AnalogInFunctionBlock(Node.get(), DS404_DATA_TYPE_INT24, 4));
    Ai.connectToDevice();
    EXPECT_EQ(202, raised<Vxl::CDeviceAccessException>([&] { Ai.readInput(0); }).Code) << "no invented value";
    EXPECT_TRUE(transfers().empty());
}

TEST_F(HandBuiltTest, NullDeviceFailsItsConnect)
{
    // Without a device every driver's connect raises. The controller's text is only checked to
    // start with its device name.
    Vxl::CAnalogInCANopenDS404 Ai("AiNull", nullptr);
    Vxl::CAnalogOutCANopenDS404 Ao("AoNull", nullptr);
    Vxl::CDigitalOutCANopenDS404 Do("DoNull", nullptr);
    Vxl::CControllerCANopenDS404 Ctrl("CtrlNull", nullptr);
    EXPECT_NE(std::string::npos,
              raised<Vxl::CDeviceAccessException>([&] { Ai.connectToDevice(); }).Text.find("has no analog input"));
    EXPECT_NE(std::string::npos,
              raised<Vxl::CDeviceAccessException>([&] { Ao.connectToDevice(); }).Text.find("has no analog output"));
    EXPECT_NE(std::string::npos,
              raised<Vxl::CDeviceAccessException>([&] { Do.connectToDevice(); }).Text.find("has no digital output"));
    EXPECT_EQ(0u, raised<Vxl::CDeviceAccessException>([&] { Ctrl.connectToDevice(); }).Text.find("Device CtrlNull"));
}

// ---------------------------------------------------------------------------
// Analog output

class AnalogOutDS404Test : public NodeTest<CSysTecIOX6_8AO> {
protected:
    AnalogOutDS404Test() : NodeTest(21) {}
    void SetUp() override
    {
        NodeTest::SetUp();
        // Eight 2-byte output entries at 0x7300, all starting at 0.
        for (uint8_t Sub = 1; Sub <= 8; ++Sub)
            Peer.addEntry(0x7300, Sub, 2);
    }
};

TEST_F(AnalogOutDS404Test, IntegerValuesAreHundredthsTruncatedTowardZero)
{
    Vxl::CAnalogOutCANopenDS404 Ao("Ao404", Node.get());
    Ao.connectToDevice();
    // 1.5 is sent as 150 hundredths, 0x0096 or bytes 96 00, and readOutput returns that raw 150.
    Ao.writeOutput(0, 1.5);
    EXPECT_DOUBLE_EQ(150.0, Ao.readOutput(0)) << "read back undivided";
    // 0.019 × 100 = 1.9, which is truncated to 1 (01 00). -1.9 is truncated to -1 (FF FF).
    Ao.writeOutput(0, 0.019);
    Ao.writeOutput(0, -0.019);
    // Channel 256 + 1 is written to sub-index 2, the same as channel 1. -2.0 gives -200, which is
    // 0xFF38 and goes out as 38 FF.
    Ao.writeOutput(256 + 1, -2.0);
    EXPECT_EQ((Strings{"D:7300/1=96 00", "U:7300/1", "D:7300/1=01 00", "D:7300/1=FF FF", "D:7300/2=38 FF"}),
              transfers());
}

TEST_F(AnalogOutDS404Test, ValuesOutOfRangeSendNothing)
{
    Vxl::CAnalogOutCANopenDS404 Ao("Ao404", Node.get());
    Ao.connectToDevice();
    // 400.0 gives 40000 hundredths, beyond 16 bits. writePV returns -513, shown as fffffdff in the
    // log line, and the exception carries 513.
    EXPECT_EQ(513, raised<Vxl::CDeviceAccessException>([&] { Ao.writeOutput(0, 400.0); }).Code);
    EXPECT_EQ((Strings{"m_pAnalogOutHw->writePV() returned error: fffffdff"}), diag());
    // NaN, infinity and ±3e7 are refused as out of range before any transfer, with no diagnostics
    // line.
    for (double Bad : {std::nan(""), std::numeric_limits<double>::infinity(), 3e7, -3e7}) {
        const Raised R = raised<Vxl::COutOfRangeException>([&] { Ao.writeOutput(0, Bad); });
        EXPECT_EQ(0u, R.Text.find("Value out of device range.")) << R.Text;
    }
    EXPECT_TRUE(transfers().empty());
    // The entry keeps its initial 0.
    EXPECT_EQ(0u, Peer.bytes(0x7300, 1)[0]);
}

TEST_F(AnalogOutDS404Test, OperatingModeMissingSwitchesOnOffOffForGood)
{
    Vxl::CAnalogOutCANopenDS404 Ao("Ao404", Node.get());
    Ao.connectToDevice();
    // The peer has no operating-mode object. The refused access leaves channel 0 on and writes no
    // diagnostics line.
    Ao.writeOn(0, false);
    EXPECT_TRUE(diag().empty()) << "the missing object is no error";
    EXPECT_TRUE(Ao.isOn(0));
    // After the first refusal, later switches of any channel make no access, and every channel
    // reports on.
    Ao.writeOn(0, false);
    EXPECT_TRUE(Ao.isOn(1));
    EXPECT_TRUE(transfers().empty()) << "refused accesses are not logged, later ones are not made";
    EXPECT_EQ(0u, Peer.log().size());
}

class ControllerBoardTest : public NodeTest<CBeagleboneBlackController> {
protected:
    ControllerBoardTest() : NodeTest(22) {}
    void SetUp() override
    {
        NodeTest::SetUp();
        // Two controller channels with 4-byte float objects and 16-bit ones, plus operating-mode
        // bytes at 0x6312. These start at 1, which reads as on.
        for (uint8_t Sub = 1; Sub <= 2; ++Sub) {
            Peer.addEntry(0x6300, Sub, 4);
            Peer.addEntry(0x6312, Sub, 1, 1);
            Peer.addEntry(0x6400, Sub, 4);
            Peer.addEntry(0x6401, Sub, 4);
            Peer.addEntry(0x6402, Sub, 4);
            Peer.addEntry(0x6410, Sub, 2);
            Peer.addEntry(0x6412, Sub, 2);
            Peer.addEntry(0x6425, Sub, 1);
            Peer.addEntry(0x6427, Sub, 2);
        }
        for (uint8_t Sub = 1; Sub <= 8; ++Sub)
            Peer.addEntry(0x6130, Sub, 4);
    }
};

TEST_F(ControllerBoardTest, FloatAnalogValues)
{
    // 12.5 read from 0x6130/1 comes back unchanged, because float blocks are not scaled.
    Peer.addEntry(0x6130, 1, 4, bitsOf(12.5f));
    Vxl::CAnalogInCANopenDS404 Ai("AiBoard", Node.get());
    Vxl::CAnalogOutCANopenDS404 Ao("AoBoard", Node.get());
    Ai.connectToDevice();
    Ao.connectToDevice();
    EXPECT_DOUBLE_EQ(12.5, Ai.readInput(0));
    // 2.25 goes out as its float bits to 0x6300/2, and readOutput uploads it again.
    Ao.writeOutput(1, 2.25);
    EXPECT_DOUBLE_EQ(2.25, Ao.readOutput(1));
    // Switching off writes 0 to 0x6312/1. isOn uploads the byte on every call.
    Ao.writeOn(0, false);
    EXPECT_FALSE(Ao.isOn(0));
    EXPECT_TRUE(Ao.isOn(1));
    EXPECT_EQ((Strings{"U:6130/1", "D:6300/2=00 00 10 40", "U:6300/2", "D:6312/1=00", "U:6312/1", "U:6312/2"}),
              transfers());
    // NaN and ±1e39, beyond the float range, raise before any transfer.
    for (double Bad : {std::nan(""), 1e39, -1e39})
        raised<Vxl::COutOfRangeException>([&] { Ao.writeOutput(0, Bad); });
    // A refused float write raises with a non-zero code but writes no diagnostics line.
    Peer.refuse(0x6300, 1, AbortRefused);
    EXPECT_NE(0, raised<Vxl::CDeviceAccessException>([&] { Ao.writeOutput(0, 1.0); }).Code);
    EXPECT_TRUE(transfers().empty());
    EXPECT_TRUE(diag().empty()) << "float results are raised without a diagnostics line";
}

TEST_F(HandBuiltTest, AnalogOutputWithoutBlockOrWithIntegerOf24Bits)
{
    Vxl::CAnalogOutCANopenDS404 Ao("Ao404", Node.get());
    const std::string Missing = "Device Ao404 has no analog output functionality. "
                                "m_pCANopenDevice->getFunctionBlockAnalogOut()  returned 0 reference";
    EXPECT_EQ(Missing, raised<Vxl::CDeviceAccessException>([&] { Ao.writeOutput(0, 1.0); }).Text);
    EXPECT_EQ(Missing, raised<Vxl::CDeviceAccessException>([&] { Ao.connectToDevice(); }).Text);
    EXPECT_EQ((Strings{"m_pCANopenDevice->getFunctionBlockAnalogOut() returned 0 reference"}),
              diag());
    // The same 24-bit refusal as for the analog input, now for writes and reads, with no transfer.
    add(new CDS404AnalogOutFunctionBlock(Node.get(), DS404_DATA_TYPE_INT24, 4));
    Ao.connectToDevice();
    EXPECT_EQ(202, raised<Vxl::CDeviceAccessException>([&] { Ao.writeOutput(0, 1.0); }).Code)
        << "no write reported as done";
    EXPECT_EQ(202, raised<Vxl::CDeviceAccessException>([&] { Ao.readOutput(0); }).Code);
    EXPECT_TRUE(transfers().empty());
}

// ---------------------------------------------------------------------------
// Digital output

class DigitalOutDS404Test : public HandBuiltTest {
protected:
    void useLines(uint8_t Lines)
    {
        // A digital output block of Lines lines, plus five 1-byte port entries at 0x6200, all
        // starting at 0.
        add(new CDS404DigOutFunctionBlock(Node.get(), Lines));
        for (uint8_t Sub = 1; Sub <= 5; ++Sub)
            Peer.addEntry(0x6200, Sub, 1);
    }
};

TEST_F(DigitalOutDS404Test, TwelveLinesAreTwoPorts)
{
    useLines(12);
    Peer.addEntry(0x6200, 1, 1, 0x81);
    EventRecorder Line9, Line0;
    Vxl::CDigitalOutCANopenDS404 Do("Do404", Node.get());
    Do.setChannelEventListener(9, &Line9);
    Do.setChannelEventListener(0, &Line0);
    // Each port is uploaded once, no later than the first write. After that, readOutputs answers
    // from the kept copy without any transfer.
    Do.connectToDevice();
    EXPECT_EQ(12, Do.getNoOfChannels());
    Do.writeOutputs(0x1000, 0xFFFF1000);
    EXPECT_EQ((Strings{"U:6200/1", "U:6200/2", "D:6200/2=10"}), transfers());
    EXPECT_EQ(0x1081u, Do.readOutputs());
    EXPECT_TRUE(Do.isOn(12));
    Do.writeOutputs(0x0200, 0x0200);
    EXPECT_EQ((Strings{"D:6200/2=12"}), transfers());
    EXPECT_EQ((std::vector<int>{2}), Line9.events());
    EXPECT_TRUE(Line0.events().empty());
    Do.writeOutput(0, false);
    EXPECT_EQ((Strings{"D:6200/1=80"}), transfers());
    EXPECT_EQ((std::vector<int>{2}), Line0.events());
    Do.writeOutputs(0x0200, 0x0200);
    EXPECT_EQ((Strings{"D:6200/2=12"}), transfers()) << "an unchanged port is written again";
    EXPECT_EQ(1u, Line9.events().size()) << "but reports no change";
}

TEST_F(DigitalOutDS404Test, FortyLinesAreServedAsFourPorts)
{
    useLines(40);
    Vxl::CDigitalOutCANopenDS404 Do("Do404", Node.get());
    Do.connectToDevice();
    // All four ports read 0. Their uploads appear together with the writes below.
    EXPECT_EQ(0u, Do.readOutputs());
    // With every bit in the mask all four ports are written, and bit 24 sets bit 0 of port 4.
    Do.writeOutputs(0xFFFFFFFF, 0x01000000);
    EXPECT_EQ((Strings{"U:6200/1", "U:6200/2", "U:6200/3", "U:6200/4", "D:6200/1=00", "D:6200/2=00", "D:6200/3=00",
                       "D:6200/4=01"}),
              transfers());
    EXPECT_EQ(raised<Vxl::COutOfRangeException>([&] { Do.writeOutput(32, true); }).Text,
              raised<Vxl::COutOfRangeException>([&] { Do.isOn(32); }).Text);
    EXPECT_TRUE(transfers().empty());
}

TEST_F(DigitalOutDS404Test, RefusedPortWriteKeepsTheShadow)
{
    useLines(16);
    Vxl::CDigitalOutCANopenDS404 Do("Do404", Node.get());
    Do.connectToDevice();
    // Port 1 now holds 0x01.
    Do.writeOutputs(0x0001, 0x0001);
    Peer.refuse(0x6200, 2, AbortRefused);
    // Port 1 is written first and gets 0x00 because bit 0 is cleared. The write to port 2 is
    // refused, and the error names port index 1 and value 1.
    const Raised R = raised<Vxl::CDeviceAccessException>([&] { Do.writeOutputs(0x0101, 0x0100); });
    EXPECT_EQ(0u, R.Text.find("m_pDigOutHw->writeOutput(1,1 returned error: -")) << R.Text;
    // Port 1 keeps the 0x00 it was written, and port 2 keeps its old 0x00.
    EXPECT_EQ(0x0000u, Do.readOutputs()) << "port 0 written before, port 1 unchanged";
}

TEST_F(HandBuiltTest, DigitalOutputWithoutBlock)
{
    Vxl::CDigitalOutCANopenDS404 Do("Do404", Node.get());
    const std::string Missing = "Device Do404 has no digital output functionality. "
                                "m_pCANopenDevice->getFunctionBlockDigitalOut()  returned 0 reference";
    EXPECT_EQ(Missing, raised<Vxl::CDeviceAccessException>([&] { Do.writeOutput(0, true); }).Text);
    EXPECT_EQ(Missing, raised<Vxl::CDeviceAccessException>([&] { Do.readOutputs(); }).Text);
    EXPECT_EQ(Missing, raised<Vxl::CDeviceAccessException>([&] { Do.connectToDevice(); }).Text);
    EXPECT_EQ((Strings{"m_pCANopenDevice->getFunctionBlockDigitalOut() returned 0 reference"}),
              diag());
}

// ---------------------------------------------------------------------------
// Controller over a CiA 404 device

TEST_F(ControllerBoardTest, ControllerBeforeConnectRaisesTheGuardsError)
{
    Vxl::CControllerCANopenDS404 Ctrl("Ctrl404", Node.get());
    const std::string Guard =
        "d->ControllerFunctionBlock not initialized. Call CControllerCANopenDS404::connectToDevice() first.";
    // Before connect every controller call raises the guard's null-pointer text, and nothing is
    // logged or sent.
    EXPECT_EQ(Guard, raised<Vxl::CNullPointerException>([&] { Ctrl.getNoOfChannels(); }).Text);
    EXPECT_EQ(Guard, raised<Vxl::CNullPointerException>([&] { Ctrl.readActualValue(0); }).Text);
    EXPECT_EQ(Guard, raised<Vxl::CNullPointerException>([&] { Ctrl.enableControlLoop(0, true); }).Text);
    EXPECT_TRUE(Log.texts("ExceptionLogger").empty());
    EXPECT_TRUE(diag().empty());
    EXPECT_TRUE(transfers().empty());
}

TEST_F(ControllerBoardTest, ControlByteIsReadOnceThenCached)
{
    Vxl::CControllerCANopenDS404 Ctrl("Ctrl404", Node.get());
    Ctrl.connectToDevice();
    EXPECT_EQ(2, Ctrl.getNoOfChannels());
    // Each channel's byte at 0x6425 is read on its first use and then kept. Loop enable is 0x01,
    // calibration 0x02 and manual 0x04, so channel 0 goes 01 then 05, and channel 1 goes 02, 03
    // and again 03, because an unchanged byte is still written.
    Ctrl.enableControlLoop(0, true);
    Ctrl.setManualMode(0, true);
    Ctrl.startCalibration(1);
    Ctrl.enableControlLoop(1, true);
    Ctrl.setManualMode(1, false);
    EXPECT_EQ((Strings{"U:6425/1", "D:6425/1=01", "D:6425/1=05", "U:6425/2", "D:6425/2=02", "D:6425/2=03",
                       "D:6425/2=03"}),
              transfers());
    Ctrl.connectToDevice();
    // The cached 0x05 loses its loop bit and 0x04 is written without a read.
    Ctrl.enableControlLoop(0, false);
    EXPECT_EQ((Strings{"D:6425/1=04"}), transfers()) << "a second connect keeps the cache";

    // Channels 2 and 255 are past the two channels. They raise code 22 and send nothing.
    EXPECT_EQ(22, raised<Vxl::CDeviceAccessException>([&] { Ctrl.enableControlLoop(2, true); }).Code);
    EXPECT_EQ(22, raised<Vxl::CDeviceAccessException>([&] { Ctrl.startCalibration(255); }).Code);
    EXPECT_TRUE(transfers().empty());
}

TEST_F(ControllerBoardTest, RefusedControlByteWriteIsReadAgain)
{
    Vxl::CControllerCANopenDS404 Ctrl("Ctrl404", Node.get());
    Ctrl.connectToDevice();
    Ctrl.enableControlLoop(0, true);
    transfers();
    // The refused write of 0x05 drops the cache. The next switch reads the node's 0x01 again and
    // writes 0x05.
    Peer.refuse(0x6425, 1, AbortRefused);
    EXPECT_NE(0, raised<Vxl::CDeviceAccessException>([&] { Ctrl.setManualMode(0, true); }).Code);
    const Strings Diag = diag();
    ASSERT_EQ(1u, Diag.size());
    EXPECT_EQ(0u, Diag[0].find("d->ControllerFunctionBlock->writeControlByte() returned error: "));
    Peer.refuse(0x6425, 1, 0);
    Ctrl.setManualMode(0, true);
    EXPECT_EQ((Strings{"U:6425/1", "D:6425/1=05"}), transfers()) << "the node holds 0x01, not the failed 0x05";
}

TEST_F(ControllerBoardTest, ControllerValues)
{
    Peer.addEntry(0x6401, 1, 4, bitsOf(19.5f));
    Peer.addEntry(0x6400, 2, 4, bitsOf(-4.25f));
    Peer.addEntry(0x6410, 1, 2, 77);
    Peer.addEntry(0x6427, 1, 2, 0x0101);
    Vxl::CControllerCANopenDS404 Ctrl("Ctrl404", Node.get());
    Ctrl.connectToDevice();
    // writeSetPoint writes 0x6402, while readSetpoint reads 0x6401. So the 19.5 held by the node
    // is read back, not the 21.5 just written.
    Ctrl.writeSetPoint(0, 21.5);
    EXPECT_DOUBLE_EQ(19.5, Ctrl.readSetpoint(0));
    EXPECT_DOUBLE_EQ(-4.25, Ctrl.readActualValue(1));
    EXPECT_DOUBLE_EQ(77.0, Ctrl.readControlValue(0));
    // Manual values go to the 16-bit 0x6412, truncated toward zero: 12.9 gives 12 (0C 00) and
    // -12.9 gives -12 (F4 FF).
    Ctrl.writeManualControlValue(0, 12.9);
    Ctrl.writeManualControlValue(0, -12.9);
    // isControlLoopEnabled uploads 0x6427/1 on every call, like readStatus. 0x0101 reads as
    // enabled, and after bit 0 is cleared (0x0100) it reads as not enabled.
    EXPECT_EQ(0x0101u, Ctrl.readStatus(0));
    EXPECT_TRUE(Ctrl.isControlLoopEnabled(0));
    Peer.addEntry(0x6427, 1, 2, 0x0100);
    EXPECT_FALSE(Ctrl.isControlLoopEnabled(0));
    EXPECT_EQ((Strings{"D:6402/1=00 00 AC 41", "U:6401/1", "U:6400/2", "U:6410/1", "D:6412/1=0C 00", "D:6412/1=F4 FF",
                       "U:6427/1", "U:6427/1", "U:6427/1"}),
              transfers());

    // 40000 and -32769 are outside 16 bits, and NaN has no value. None of them sends anything.
    for (double Bad : {40000.0, -32769.0, std::nan("")})
        raised<Vxl::COutOfRangeException>([&] { Ctrl.writeManualControlValue(0, Bad); });
    for (double Bad : {1e39, std::numeric_limits<double>::infinity()})
        raised<Vxl::COutOfRangeException>([&] { Ctrl.writeSetPoint(0, Bad); });
    EXPECT_TRUE(transfers().empty());

    // readActualValue returns -22, shown as ffffffea in the log line, and the exception carries
    // 22.
    EXPECT_EQ(22, raised<Vxl::CDeviceAccessException>([&] { Ctrl.readActualValue(2); }).Code);
    EXPECT_EQ((Strings{"d->ControllerFunctionBlock->readActualValue() returned error: ffffffea"}),
              diag());
}

TEST_F(ControllerBoardTest, ControllerEventsReachTheChannelListeners)
{
    EventRecorder Channel1;
    Vxl::CControllerCANopenDS404 Ctrl("Ctrl404", Node.get());
    Ctrl.setChannelEventListener(1, &Channel1);
    Ctrl.connectToDevice();
    // Both objects belong to channel 1 and arrive in call order, with ids 2 and then 1.
    Node->handleProcDataChange(0x6410, 2);
    Node->handleProcDataChange(0x6400, 2);
    EXPECT_EQ((std::vector<int>{2, 1}), Channel1.events());
}

TEST_F(HandBuiltTest, ControllerBlocksOtherThanFloatAreRefused)
{
    add(new CDS404ControllerFunctionBlock(Node.get(), DS404_DATA_TYPE_INT16, 2));
    Vxl::CControllerCANopenDS404 Ctrl("Ctrl404", Node.get());
    // An INT16 controller block makes connect fail with 202, and the controller calls then still
    // raise the guard's null-pointer exception.
    EXPECT_EQ(202, raised<Vxl::CDeviceAccessException>([&] { Ctrl.connectToDevice(); }).Code);
    raised<Vxl::CNullPointerException>([&] { Ctrl.readActualValue(0); });
}

TEST_F(HandBuiltTest, ControllerWithoutBlock)
{
    Vxl::CControllerCANopenDS404 Ctrl("Ctrl404", Node.get());
    // The diagnostics line names the stack call that found no controller block.
    EXPECT_EQ(0u, raised<Vxl::CDeviceAccessException>([&] { Ctrl.connectToDevice(); }).Text.find("Device Ctrl404"));
    EXPECT_EQ((Strings{"MeasurementDevice->getFunctionBlockController() returned 0 reference"}),
              diag());
}

// ---------------------------------------------------------------------------
// KS Vario controller

class KsVarioTest : public DriverTestBase {
protected:
    KsVarioTest() : DriverTestBase(23) {}
    void SetUp() override
    {
        DriverTestBase::SetUp();
        // Four channels, sub-indices 1 to 4, for each of: set point (0x2476), control value
        // (0x24BF), actual value (0x24C0), manual value (0x24C5), status (0x24D6) and control word
        // (0x25DF).
        for (uint16_t Index : {0x2476, 0x24BF, 0x24C0, 0x24C5, 0x24D6, 0x25DF})
            for (uint8_t Sub = 1; Sub <= 4; ++Sub)
                Peer.addEntry(Index, Sub, 2);
    }
    // A KS Vario node with 4 channels on the remote device.
    CKsVarioCtrl Node{&Dev, 4};
};

TEST_F(KsVarioTest, SetPointsAreTenthsRoundedHalfUp)
{
    Vxl::CControllerKsVario Ks("Ks", &Node);
    // 21.25 is 212.5 tenths, rounded half up to 213 (D5 00), which reads back as 21.3. -21.25
    // gives -212.5, rounded to -212 (2C FF), and -0.04 gives -0.4, rounded to 0.
    Ks.writeSetPoint(0, 21.25);
    EXPECT_DOUBLE_EQ(21.3, Ks.readSetpoint(0));
    Ks.writeSetPoint(0, -21.25);
    Ks.writeSetPoint(0, -0.04);
    // 215 tenths on sub-index 2 read as 21.5 for channel 1.
    Peer.addEntry(0x24C0, 2, 2, 215);
    EXPECT_DOUBLE_EQ(21.5, Ks.readActualValue(1));
    EXPECT_EQ((Strings{"D:2476/1=D5 00", "U:2476/1", "D:2476/1=2C FF", "D:2476/1=00 00", "U:24C0/2"}), transfers());
    // 3276.8 is 32768 tenths and -3276.9 is -32769 tenths, both just outside 16 bits.
    for (double Bad : {3276.8, -3276.9, std::nan("")})
        raised<Vxl::COutOfRangeException>([&] { Ks.writeSetPoint(0, Bad); });
    EXPECT_TRUE(transfers().empty());

    Peer.refuse(0x2476, 2, AbortRefused);
    EXPECT_NE(0, raised<Vxl::CDeviceAccessException>([&] { Ks.writeSetPoint(1, 1.0); }).Code);
    const Strings Diag = diag();
    ASSERT_EQ(1u, Diag.size());
    EXPECT_EQ(0u, Diag[0].find("m_pCANopenDevice->writeSetpoint() returned error: "));
}

TEST_F(KsVarioTest, ManualValueIsRememberedWhileManualModeIsOn)
{
    Vxl::CControllerKsVario Ks("Ks", &Node);
    // Before connect the manual-mode calls raise code 22 and send nothing.
    EXPECT_EQ(22, raised<Vxl::CDeviceAccessException>([&] { Ks.writeManualControlValue(1, 1.0); }).Code)
        << "before connect";
    EXPECT_EQ(22, raised<Vxl::CDeviceAccessException>([&] { Ks.setManualMode(1, true); }).Code);
    EXPECT_TRUE(transfers().empty());
    Ks.connectToDevice();
    EXPECT_EQ(4, Ks.getNoOfChannels());
    // Manual mode reads the control word of 0x25DF/2 once and sets its bit 0x0010 (10 00).
    Ks.setManualMode(1, true);
    EXPECT_DOUBLE_EQ(-1.0, Ks.readControlValue(1)) << "nothing written since connect";
    // 37.9 is truncated to 37 (25 00) and sent to 0x24C5. While manual mode is on,
    // readControlValue answers from memory without a transfer.
    Ks.writeManualControlValue(1, 37.9);
    EXPECT_DOUBLE_EQ(37.0, Ks.readControlValue(1));
    EXPECT_EQ((Strings{"U:25DF/2", "D:25DF/2=10 00", "D:24C5/2=25 00"}), transfers()) << "no frame for the reads";
    Peer.addEntry(0x24BF, 2, 2, static_cast<uint16_t>(-300));
    // Leaving manual mode writes 00 00. The control value is then uploaded from 0x24BF and
    // returned unscaled, as -300.
    Ks.setManualMode(1, false);
    EXPECT_DOUBLE_EQ(-300.0, Ks.readControlValue(1));
    for (double Bad : {32768.0, std::nan("")})
        raised<Vxl::COutOfRangeException>([&] { Ks.writeManualControlValue(1, Bad); });
    EXPECT_EQ(22, raised<Vxl::CDeviceAccessException>([&] { Ks.writeManualControlValue(4, 1.0); }).Code);
    EXPECT_EQ(22, raised<Vxl::CDeviceAccessException>([&] { Ks.readControlValue(4); }).Code);
    EXPECT_EQ((Strings{"D:25DF/2=00 00", "U:24BF/2"}), transfers());
}

TEST_F(KsVarioTest, ControlWordIsCachedAndReadAgainAfterARefusedWrite)
{
    Peer.addEntry(0x25DF, 1, 2, 0x0014);
    Peer.addEntry(0x24D6, 3, 2, 0xBEEF);
    Vxl::CControllerKsVario Ks("Ks", &Node);
    Ks.connectToDevice();
    // The word 0x0014 is read once and has the loop bit 0x0004 set, so the loop reads as disabled.
    // The second answer comes from the cache.
    EXPECT_FALSE(Ks.isControlLoopEnabled(0));
    EXPECT_FALSE(Ks.isControlLoopEnabled(0));
    // Enabling clears 0x0004, giving 0x0010. Leaving manual mode then clears 0x0010, giving
    // 0x0000.
    Ks.enableControlLoop(0, true);
    Ks.setManualMode(0, false);
    EXPECT_TRUE(Ks.isControlLoopEnabled(0));
    EXPECT_EQ(0xBEEFu, Ks.readStatus(2));
    EXPECT_EQ((Strings{"U:25DF/1", "D:25DF/1=10 00", "D:25DF/1=00 00", "U:24D6/3"}), transfers());

    Peer.refuse(0x25DF, 1, AbortRefused);
    // The refused write drops the cache, so the next question uploads the node's 0x0000 again.
    EXPECT_NE(0, raised<Vxl::CDeviceAccessException>([&] { Ks.enableControlLoop(0, false); }).Code);
    Peer.refuse(0x25DF, 1, 0);
    EXPECT_TRUE(Ks.isControlLoopEnabled(0)) << "the node still holds 0x0000";
    EXPECT_EQ((Strings{"U:25DF/1"}), transfers());

    LogCapture Info({"DiagLogger"}, log4cplus::INFO_LOG_LEVEL);
    // Calibration is not supported. It only writes an info line and sends nothing.
    Ks.startCalibration(2);
    EXPECT_TRUE(
        Info.contains("DiagLogger", log4cplus::INFO_LOG_LEVEL, "Start calibration not supported by this device"));
    EXPECT_EQ(22, raised<Vxl::CDeviceAccessException>([&] { Ks.enableControlLoop(4, true); }).Code);
    EXPECT_TRUE(transfers().empty());
}

// Two threads switching the loop and manual mode of one channel: the cached
// word must hold both last requests.
TEST_F(KsVarioTest, ConcurrentSwitchesKeepBothBits)
{
    Vxl::CControllerKsVario Ks("Ks", &Node);
    Ks.connectToDevice();
    // In the last round i is 999. That is odd, so the loop thread disables and the manual thread
    // enables, giving 0x0014, sent as 14 00.
    constexpr int Rounds = 1000;
    std::thread Loop([&] {
        for (int i = 0; i < Rounds; ++i)
            Ks.enableControlLoop(0, i % 2 == 0);
    });
    std::thread Manual([&] {
        for (int i = 0; i < Rounds; ++i)
            Ks.setManualMode(0, i % 2 != 0);
    });
    Loop.join();
    Manual.join();
    // Last requests: loop off (bit 0x0004 set), manual on (0x0010).
    EXPECT_EQ((std::vector<uint8_t>{0x14, 0x00}), Peer.bytes(0x25DF, 1));
}

TEST_F(ControllerBoardTest, ConcurrentSwitchesKeepBothBits)
{
    Vxl::CControllerCANopenDS404 Ctrl("Ctrl404", Node.get());
    Ctrl.connectToDevice();
    constexpr int Rounds = 1000;
    std::thread Loop([&] {
        for (int i = 0; i < Rounds; ++i)
            Ctrl.enableControlLoop(0, i % 2 != 0);
    });
    std::thread Manual([&] {
        for (int i = 0; i < Rounds; ++i)
            Ctrl.setManualMode(0, i % 2 != 0);
    });
    Loop.join();
    Manual.join();
    // The last i is 999, which is odd, so both switches end on: 0x01 | 0x04 = 0x05.
    EXPECT_EQ((std::vector<uint8_t>{0x05}), Peer.bytes(0x6425, 1));
}

} // namespace
