// Object access, NMT, identity, errors, emergency texts, the shared
// device-access lock and the faces of the CANopen device base.
#include <CANopenTestDrivers.h>
#include <ScriptedCanController.h>
#include <SimNetwork.h>
#include <opalio/tests/BusTestUtil.h>
#include <opalio/tests/SdoTestUtil.h>

#include <common/Exceptions.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <kelvo/ErrorCodes.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/master/CANopenMaster.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;
using VxlTest::LogCapture;
using VxlTest::NonDeviceCANopenInterface;
using VxlTest::RecordingSdoPeer;
using VxlTest::TestCANopenDriver;

namespace {

// Holds what was caught from one call in a form the tests can compare. Code starts at -1, so a
// call that threw nothing still leaves a value that no expected code matches.
struct Caught {
    std::string Text;
    TErrCode Code = -1;
    bool SdoTransfer = false;
    // what and getErrorCode have the same names as the exception's own accessors, so the checks
    // read as they would on a caught exception.
    const char* what() const { return Text.c_str(); }
    TErrCode getErrorCode() const { return Code; }
};

// Runs Call and expects it to throw CDeviceAccessException or a subclass. Any other exception type
// passes through and fails the test, and a call that returns normally is recorded as a failure.
template <typename F>
Caught caught(F&& Call)
{
    Caught Out;
    try {
        Call();
        ADD_FAILURE() << "no CDeviceAccessException";
    } catch (const Vxl::CDeviceAccessException& E) {
        Out.Text = E.what();
        Out.Code = E.getErrorCode();
        // The exception is caught through its base class, so only this cast tells whether the
        // thrown object was the SDO-transfer subclass.
        Out.SdoTransfer = dynamic_cast<const Vxl::CSdoTransferException*>(&E) != nullptr;
    }
    return Out;
}

// A logical device whose last-error read gives a set result and code.
class ErrorLogicalDevice : public CLogicalDevice {
public:
    using CLogicalDevice::CLogicalDevice;
    // Hands back the set code through the out parameter whatever the result is, so a test can
    // check what the driver does with the code when the result is non-zero.
    TErrCode getLastDevError(uint16_t& rErrCode) override
    {
        rErrCode = Code;
        return Result;
    }
    TErrCode Result = 0;
    uint16_t Code = 0;
};

// The master's node 5 with logical devices 0 and 1 and a driver on each; the
// peer is node 5's recording SDO server on the simulated network.
class CANopenDeviceAccessTest : public ::testing::Test {
protected:
    // Node 5's dictionary gets 0x1000 and four 0x1018 entries for the identity read, plus a
    // two-byte 0x2001 that starts as zero for the write tests.
    void SetUp() override
    {
        Peer.addEntry(0x1000, 0, 4, 0x00020191);
        Peer.addEntry(0x1018, 1, 4, 0x9A);
        Peer.addEntry(0x1018, 2, 4, 0x30924);
        Peer.addEntry(0x1018, 3, 4, 3);
        Peer.addEntry(0x1018, 4, 4, 77);
        Peer.addEntry(0x2001, 0, 2, 0);
        Net.bus(0).addListener(Peer);
        // Every frame that reaches bus 0 is also recorded by Rec, which lets tests prove that
        // nothing was sent.
        Net.bus(0).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        ASSERT_EQ(0, Master.connect(BAUD_KBIT_500, false));
        ASSERT_EQ(0, Master.addDevice(Dev, false));
        // A long limit keeps slow scheduling from failing ordinary transfers. Tests that talk to a
        // silent node lower it so the timeout path ends quickly.
        setSdoTimeout(10000);
    }
    // Rec is destroyed before Net, so the callback that points at it must be cleared first.
    void TearDown() override { Net.bus(0).setCANRxCallback(tCANMsgCallback()); }
    void setSdoTimeout(uint32_t Ms)
    {
        // Sets the device's own limit and the bus limits for both states, so the limit holds
        // whichever state the node is in.
        Dev.setSdoTransferTimeout(Ms);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, Ms);
        Master.Bus()->setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, Ms);
    }

    // Members are built in declaration order: the network before the master that uses its bus, the
    // remote device before the logical devices on it, and those before the drivers that take them.
    SimNetwork Net{1};
    HookRecorder Rec;
    RecordingSdoPeer Peer{5};
    CSimCANopenMaster Master{&Net.simBus()};
    CRemoteDevice Dev{5};
    ErrorLogicalDevice Ld0{&Dev, 0};
    CLogicalDevice Ld1{&Dev, 1};
    TestCANopenDriver Drv0{"Drv0", &Ld0};
    TestCANopenDriver Drv1{"Drv1", &Ld1};
};

TEST_F(CANopenDeviceAccessTest, ReadsAndWritesReturnTheRequestedSize)
{
    uint32_t Value = 0;
    // The returned size is the requested size: 4 here, and 8 below for an entry stored with size
    // 4.
    EXPECT_EQ(4u, Drv0.readObjDicEntry(&Value, 4, 0x1018, 1, true));
    EXPECT_EQ(0x9Au, Value);
    uint8_t Wide[8] = {};
    EXPECT_EQ(8u, Drv0.readObjDicEntry(Wide, 8, 0x1000, 0, true));
    // 0x00020191 arrives little-endian, so the first two bytes are 0x91 and then 0x01.
    EXPECT_EQ(0x91, Wide[0]);
    EXPECT_EQ(0x01, Wide[1]);

    const uint16_t Written = 0x1234;
    EXPECT_EQ(2u, Drv0.writeObjDicEntry(&Written, 2, 0x2001, 0, true));
    // 0x1234 written as two bytes reaches the peer low byte first: 34 12.
    EXPECT_EQ((std::vector<uint8_t>{0x34, 0x12}), Peer.bytes(0x2001, 0));
}

TEST_F(CANopenDeviceAccessTest, SizesBeyondSixteenBitsAreRefusedBeforeAnyFrame)
{
    // 65536 is one more than the largest 16-bit size, 65535.
    std::vector<uint8_t> Big(65536);
    const size_t Before = Rec.rxCount();
    LogCapture Log({"ExceptionLogger"});
    // Pass 0 reads and pass 1 writes. Both must fail with the same code and be logged.
    for (int Write = 0; Write < 2; ++Write) {
        const auto E = caught([&] {
            if (Write)
                Drv0.writeObjDicEntry(Big.data(), 65536, 0x2001, 0, true);
            else
                Drv0.readObjDicEntry(Big.data(), 65536, 0x1018, 1, true);
        });
        EXPECT_EQ(513, E.getErrorCode());
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 std::string("Exception Vxl::CDeviceAccessException thrown: ") + E.what()));
    }
    // Waits so that any frame sent by mistake would have reached the recorder before the counts
    // are compared.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(Before, Rec.rxCount());
    EXPECT_TRUE(Peer.log().empty());
}

TEST_F(CANopenDeviceAccessTest, FailedTransfersNameTheObjectAndTheNode)
{
    uint32_t Value = 0;
    {
        LogCapture Log({"ExceptionLogger"});
        // 0x2FFF is not among the peer's entries, so the transfer fails at the peer. The text
        // carries 0x40c = 1036, while getErrorCode gives the exception's own 515.
        const auto E = caught([&] { Drv0.readObjDicEntry(&Value, 4, 0x2FFF, 0, true); });
        const std::string Text = std::string("Error 0x40c (1036d) - ") + ErrorToString(-1036) +
                                 " when accessing object dictionary entry 2FFFsub0 of CANopen node  0x5 (5d).";
        EXPECT_EQ(Text, E.what());
        EXPECT_EQ(515, E.getErrorCode());
        EXPECT_TRUE(E.SdoTransfer);
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL, "CSdoTransferException thrown: " + Text));
    }
    Peer.refuse(0x2001, 0, 0x06090030); // value range exceeded
    const uint16_t Written = 100;
    // The refused write goes through the other driver of the node, and the peer keeps its initial
    // zero bytes.
    const auto Refused = caught([&] { Drv1.writeObjDicEntry(&Written, 2, 0x2001, 0, true); });
    EXPECT_NE(std::string::npos, std::string(Refused.what()).find(" when accessing object dictionary entry 2001sub0"))
        << Refused.what();
    EXPECT_EQ((std::vector<uint8_t>{0, 0}), Peer.bytes(0x2001, 0));

    setSdoTimeout(150);
    // With the peer gone no reply comes, so the read ends by the 150 ms timeout with 0x403 = 1027
    // in the text.
    Net.bus(0).removeListener(Peer);
    const auto Silent = caught([&] { Drv0.readObjDicEntry(&Value, 4, 0x1018, 1, true); });
    EXPECT_EQ(std::string("Error 0x403 (1027d) - ") + ErrorToString(-1027) +
                  " when accessing object dictionary entry 1018sub1 of CANopen node  0x5 (5d).",
              Silent.what());
}

TEST_F(CANopenDeviceAccessTest, NmtIdentityAndNodeId)
{
    const size_t Before = Rec.rxCount();
    Drv0.setCommState(Vxl::CCommunicationStateRequest::START);
    // Polls the recorded frames until one with CAN id 0 appears.
    ASSERT_TRUE(waitUntil([&] {
        for (const CCANMsg& M : Rec.rx())
            if (M.getID() == 0)
                return true;
        return false;
    }, 30000));
    std::vector<std::string> Nmt;
    const auto All = Rec.rx();
    // Only frames after Before count. Each becomes its first two data bytes in hex plus its
    // length, so one two-byte frame with bytes 01 and 05 gives "01 05/2".
    for (size_t i = Before; i < All.size(); ++i)
        if (All[i].getID() == 0)
            Nmt.push_back(hex(bytesOf(All[i])).substr(0, 5) + "/" + std::to_string(All[i].getDataLen()));
    EXPECT_EQ((std::vector<std::string>{"01 05/2"}), Nmt);

    EXPECT_EQ(5, Drv0.getNodeId());
    EXPECT_EQ(5, Drv1.getNodeId());
    // The expected values are those SetUp gave to 0x1018 subs 1 to 4.
    const CIdentityObject Identity = Drv1.readIdentity();
    EXPECT_EQ(0x9Au, Identity.vendorId());
    EXPECT_EQ(0x30924u, Identity.productCode());
    EXPECT_EQ(3u, Identity.revisionNumber());
    EXPECT_EQ(77u, Identity.serialNumber());
}

TEST_F(CANopenDeviceAccessTest, SilentNodeGivesNoIdentity)
{
    setSdoTimeout(150);
    Net.bus(0).removeListener(Peer);
    LogCapture Log({"ExceptionLogger"});
    // Without a peer the identity read fails as a plain CDeviceAccessException with code 1027.
    const auto E = caught([&] { Drv0.readIdentity(); });
    EXPECT_EQ(1027, E.getErrorCode());
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             std::string("Exception Vxl::CDeviceAccessException thrown: ") + E.what()));
}

TEST_F(CANopenDeviceAccessTest, LastDeviceErrorLogsEveryNonZeroResult)
{
    LogCapture Log({"DiagLogger", "ExceptionLogger"});
    // With result 0 the code comes back and nothing about getLastDevError is logged.
    Ld0.Result = 0;
    Ld0.Code = 0x8110;
    EXPECT_EQ(0x8110u, Drv0.readLastDevErr());
    // The master's threads may log other diagnostics meanwhile.
    EXPECT_FALSE(Log.containsFragment("DiagLogger", "getLastDevError"));

    // A positive result is logged, but the code is still returned.
    Ld0.Result = 1;
    Ld0.Code = 0x1234;
    EXPECT_EQ(0x1234u, Drv0.readLastDevErr());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL,
                             "canOpenLogicalDevice()->getLastDevError() returned error: 1"));

    // A negative result throws with its magnitude, 1027, as code. The result is logged as unsigned
    // 32-bit hex, so -1027 shows as fffffbfd.
    Ld0.Result = -1027;
    const auto E = caught([&] { Drv0.readLastDevErr(); });
    EXPECT_EQ(1027, E.getErrorCode());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL,
                             "canOpenLogicalDevice()->getLastDevError() returned error: fffffbfd"));
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             std::string("Exception Vxl::CDeviceAccessException thrown: ") + E.what()));
}

TEST_F(CANopenDeviceAccessTest, EmergencyTexts)
{
    // The driver's text for a code is the logical device's emergency text for that code.
    const std::string Overrun = Ld1.getEmcyErrMsg(0x8110);
    EXPECT_FALSE(Overrun.empty());
    EXPECT_EQ(Overrun, Drv1.getDevErrMsg(0x8110));

    // Code 0 gives the code and text only, without the register and manufacturer part seen below.
    EXPECT_EQ("0x0000 - " + std::string(Ld1.getEmcyErrMsg(0)), Drv1.getDevErrMsgEx(CEmcyMsg(0, 0x11, 0x201)));
    CEmcyMsg Msg(0x85);
    // Bytes 0 and 1 hold the code low byte first (0x8110), byte 2 holds the error register 0x11,
    // and bytes 3 to 7 hold the manufacturer field, shown as 0x201.
    const uint8_t Data[8] = {0x10, 0x81, 0x11, 0x01, 0x02, 0x00, 0x00, 0x00};
    for (unsigned i = 0; i < 8; ++i)
        Msg[i] = Data[i];
    Msg.setDataLen(8);
    EXPECT_EQ("0x8110 - CAN Overrun (Object lost) [Error Register: 0x11 Manuf. Error Field: 0x201]",
              Drv1.getDevErrMsgEx(Msg));
}

TEST_F(CANopenDeviceAccessTest, FacesOfTheDriver)
{
    Vxl::IDeviceInterface* AsDevice = &Drv0;
    Vxl::IObjectDictionaryInterface* ObjDic = AsDevice->getObjectDictionaryInterface();
    // The object-dictionary face is the driver itself, seen through its CANopen-device base, and
    // the CANopen face leads back to the same device interface.
    EXPECT_EQ(static_cast<Vxl::IObjectDictionaryInterface*>(static_cast<Vxl::ICANopenDeviceInterface*>(&Drv0)),
              ObjDic);
    EXPECT_EQ(AsDevice, static_cast<Vxl::ICANopenDeviceInterface&>(Drv0).deviceInterface());

    // Without a device there is no configuration: both set-up steps do nothing.
    NonDeviceCANopenInterface Face(&Ld1);
    // The node id still comes from Ld1's remote device.
    EXPECT_EQ(nullptr, Face.deviceInterface());
    EXPECT_EQ(5, Face.getNodeId());
    Face.writePdoConfiguration();
    Face.writePreconfiguredObjDictEntries();
    EXPECT_TRUE(Dev.initPdoMappingFromDev());
    // After the set-up calls Ld1 has no remote RX PDO, and the empty peer log shows that no SDO
    // request went out.
    EXPECT_EQ(0, Ld1.pdoList(CLogicalDevice::REMOTE_RX_PDO)->size());
    EXPECT_TRUE(Peer.log().empty());
}

// The drivers of one node share its re-entrant device-access lock.
TEST_F(CANopenDeviceAccessTest, DriversOfOneNodeShareOneLock)
{
    // The lock is re-entrant, so one thread takes it three times and must release it three times.
    for (int i = 0; i < 3; ++i)
        Drv0.lockDeviceAccess();
    std::atomic<bool> Locked{false};
    // Drv1 uses node 5's lock as well, so this thread blocks until Drv0's last release.
    std::thread Other([&] {
        Drv1.lockDeviceAccess();
        Locked = true;
        Drv1.unlockDeviceAccess();
    });
    // After each of the first two releases the other thread must still be waiting.
    for (int i = 0; i < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_FALSE(Locked.load());
        Drv0.unlockDeviceAccess();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_FALSE(Locked.load());
    // The third release frees the lock. The join ensures the other thread has set Locked before it
    // is checked.
    Drv0.unlockDeviceAccess();
    Other.join();
    EXPECT_TRUE(Locked.load());
}

// A node on a bus whose controller fails writes with -5.
TEST(CANopenDeviceAccessFailingBusTest, StackFailuresBecomeDeviceAccessErrors)
{
    // The scripted controller answers writes with the listed results, so the test can fail exactly
    // one send.
    ScriptedCanController Ctrl;
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
    CRemoteDevice Node(5);
    Bus.addListener(Node);
    CLogicalDevice Ld(&Node, 0);
    TestCANopenDriver Drv("Drv", &Ld);

    LogCapture Log({"ExceptionLogger"});
    // The failed NMT send gives code 5, the magnitude of -5, and a text that names no object or
    // node.
    Ctrl.scriptWrites({-5});
    const auto Nmt = caught([&] { Drv.setCommState(Vxl::CCommunicationStateRequest::STOP); });
    EXPECT_EQ(5, Nmt.getErrorCode());
    EXPECT_EQ(std::string("Error 0x5 (5d) - ") + ErrorToString(-5), Nmt.what());
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             std::string("Exception Vxl::CDeviceAccessException thrown: Error 0x5 (5d) - ") +
                                 ErrorToString(-5)));

    Ctrl.scriptWrites({-5});
    const uint8_t Byte = 1;
    // The SDO request fails at its first send, so no object or node is added to the text.
    const auto Sdo = caught([&] { Drv.writeObjDicEntry(&Byte, 1, 0x2000, 0, true); });
    EXPECT_EQ(std::string("Error 0x5 (5d) - ") + ErrorToString(-5), Sdo.what());
    // Node is destroyed before Bus, so it leaves the bus first.
    Bus.removeListener(Node);
}

} // namespace
