// The CiA 404 blocks and the makers' I/O proxies (SysTec modules and F40
// chip, BeagleBone Black controller, Beckhoff coupler texts) against an SDO
// server or a CiA 401 slave over the simulated bus.
#include "IoTestUtil.h"

#include <IoTestPeer.h>
#include <SimNetwork.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/BeckhoffBK51xx.h>
#include <opalio/driver/SysTecIoModules.h>
#include <opalio/driver/ds401/SysTecChipF40.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds401/DS401GenericIoSlave.h>
#include <opalio/profiles/ds404/DS404MeasurementDevice.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Lists of object addresses as the wire recorder renders them, for example "6130:04".
typedef std::vector<std::string> Strings;

// Bus 0: remote device 5; bus 1: node 5 as an SDO server with the objects of
// the blocks; bus 2 records the wire.
class IoProxyTest : public ::testing::Test {
protected:
    // Peer answers SDO requests on bus 1, Dev talks on bus 0, and every frame seen on bus 2 goes
    // to Rec, so Wire can check what crossed the bus; the 2000 ms timeouts cover the device and
    // both NMT states of bus 0.
    void SetUp() override
    {
        Net.bus(1).addListener(Peer);
        Net.bus(0).addListener(Dev);
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        Dev.setSdoTransferTimeout(2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 2000);
    }
    // Detaches the callback that points at Rec before the fixture's members are destroyed.
    void TearDown() override { Net.bus(2).setCANRxCallback(tCANMsgCallback()); }

    // Rec is declared before Wire because Wire is built with a reference to it, and members are
    // constructed in declaration order.
    SimNetwork Net{3};
    HookRecorder Rec;
    WireWatch Wire{Rec, Net.controller(2)};
    // Peer and Dev are both node 5, so Dev's SDO requests reach the peer's object dictionary.
    IoTestPeer Peer{5};
    CRemoteDevice Dev{5};
};

// Adds four blocks: a FLOAT analog input and an INTEGER16 analog output with 8 channels each, an
// INTEGER32 controller with 2 channels and a digital input block.
class Ds404BlockTest : public IoProxyTest {
protected:
    void SetUp() override
    {
        IoProxyTest::SetUp();
        // Dev404 is created before any block, because each block is constructed with the device
        // pointer.
        Dev404.reset(new CDS404MeasurementDevice(&Dev));
        ASSERT_TRUE(Dev404->addFunctionBlock(FloatIn = new CDS404AnalogInFunctionBlock(Dev404.get(),
                                                                                       DS404_DATA_TYPE_FLOAT, 8)));
        ASSERT_TRUE(Dev404->addFunctionBlock(Out = new CDS404AnalogOutFunctionBlock(Dev404.get(),
                                                                                     DS404_DATA_TYPE_INT16, 8)));
        ASSERT_TRUE(Dev404->addFunctionBlock(Ctrl = new CDS404ControllerFunctionBlock(Dev404.get(),
                                                                                      DS404_DATA_TYPE_INT32, 2)));
        ASSERT_TRUE(Dev404->addFunctionBlock(DigIn = new CDS404DigInFunctionBlock(Dev404.get())));
    }
    void TearDown() override
    {
        // The measurement device is released before the base TearDown detaches the wire recorder.
        Dev404.reset();
        IoProxyTest::TearDown();
    }

    std::unique_ptr<CDS404MeasurementDevice> Dev404;
    // Non-owning shortcuts to the blocks added in SetUp, kept for the tests.
    CDS404AnalogInFunctionBlock* FloatIn = nullptr;
    CDS404AnalogOutFunctionBlock* Out = nullptr;
    CDS404ControllerFunctionBlock* Ctrl = nullptr;
    CDS404DigInFunctionBlock* DigIn = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------
// CiA 404 blocks

TEST_F(Ds404BlockTest, TypedObjectsFollowTheBlocksDataType)
{
    // Channel 3 lives at subindex 4, so these values are what the block reads for channel 3.
    Peer.set(Peer.H6130[3], 12.5f);
    Peer.set(Peer.H7130[3], int16_t(-200));
    // IntIn is never added to Dev404, yet it reads through the same device.
    CDS404AnalogInFunctionBlock IntIn(Dev404.get(), DS404_DATA_TYPE_INT16, 8);

    // From marks the recording position from which the later wire checks count frames.
    size_t From = Wire.quiet();
    float F = 0;
    EXPECT_EQ(0, FloatIn->readPV(3, F));
    EXPECT_EQ(12.5f, F);
    int I = 0x7FFF0000;
    EXPECT_EQ(0, IntIn.readPV(3, I));
    EXPECT_EQ(-200, I) << "0xFF38 sign-extended";
    // Each read is one SDO upload at subindex channel + 1.
    EXPECT_EQ((Strings{"6130:04", "7130:04"}), Wire.uploadsSince(From, 2));

    // A second analog-input block for an occupied slot is refused; Second stays with the test,
    // which frees it.
    std::unique_ptr<CDS404AnalogInFunctionBlock> Second(
        new CDS404AnalogInFunctionBlock(Dev404.get(), DS404_DATA_TYPE_INT16, 8));
    EXPECT_FALSE(Dev404->addFunctionBlock(Second.get()));
    EXPECT_EQ(FloatIn, Dev404->getFunctionBlockAnalogIn()) << "a taken slot keeps its block";
}

TEST_F(Ds404BlockTest, ChannelsAtTheCountAreRefusedWithoutAFrame)
{
    const size_t From = Wire.quiet();
    float F = 1.5f;
    int I = 7;
    uint8_t B = 9;
    bool On = true;
    int16_t S = 3;
    DS404::CControlByte Cb(0x05);
    DS404::CStatusWord Sw(0x1234);
    // Channels are counted from 0, so 8 on the 8-channel blocks and 2 on the 2-channel controller
    // are one past the end; each call returns -22 before sending anything.
    EXPECT_EQ(-22, FloatIn->readPV(8, F));
    EXPECT_EQ(-22, FloatIn->readFV(8, F));
    EXPECT_EQ(-22, FloatIn->readStatus(8, B));
    EXPECT_EQ(-22, FloatIn->startAutoCalibration(8));
    EXPECT_EQ(-22, FloatIn->accessOperatingMode(8, B, ACCESS_WRITE));
    EXPECT_EQ(-22, Out->writePV(8, 1));
    EXPECT_EQ(-22, Out->readPV(8, &I));
    EXPECT_EQ(-22, Out->writeOn(8, true));
    EXPECT_EQ(-22, Out->readOn(8, On));
    EXPECT_EQ(-22, Out->accessFaultMode(8, B, ACCESS_READ));
    EXPECT_EQ(-22, Ctrl->readActualValue(2, I));
    EXPECT_EQ(-22, Ctrl->writeSetpoint1(2, 5));
    EXPECT_EQ(-22, Ctrl->readControlValue(2, S));
    EXPECT_EQ(-22, Ctrl->writeControlByte(2, Cb));
    EXPECT_EQ(-22, Ctrl->readStatus(2, Sw));
    // The output arguments keep their starting values after a refused call.
    EXPECT_EQ(1.5f, F);
    EXPECT_EQ(7, I);
    EXPECT_EQ(9, B);
    EXPECT_TRUE(On);
    EXPECT_TRUE(Wire.framesSince(From).empty());
    EXPECT_EQ(2, Ctrl->channelCount());
    uint8_t Count = 0;
    // getNoOfChannels returns 0 and writes the count through its argument.
    EXPECT_EQ(0, Out->getNoOfChannels(Count));
    EXPECT_EQ(8, Count);
}

TEST_F(Ds404BlockTest, TypedOverloadsThatCannotServeTheBlockAreRefused)
{
    // Int24 uses a data type that neither the integer nor the float overload serves, and it
    // returns -202 rather than -22.
    CDS404AnalogInFunctionBlock Int24(Dev404.get(), DS404_DATA_TYPE_INT24, 8);
    CDS404AnalogInFunctionBlock IntIn(Dev404.get(), DS404_DATA_TYPE_INT16, 8);
    const size_t From = Wire.quiet();
    float F = 2.5f;
    int I = 42;
    // An overload whose type differs from the block's data type is refused with -22.
    EXPECT_EQ(-22, IntIn.readPV(0, F)) << "float overload on an INT16 block";
    EXPECT_EQ(-22, FloatIn->readPV(0, I)) << "integer overload on a FLOAT block";
    EXPECT_EQ(-22, Out->writePV(0, 1.0f));
    EXPECT_EQ(-22, Ctrl->writeSetpoint2(0, 1.0f));
    EXPECT_EQ(-202, Int24.readPV(0, I));
    EXPECT_EQ(-202, Int24.readPV(0, F));
    // INTEGER16 holds -32768 to 32767, so 70000 and -32769 are refused with -513 before any frame.
    EXPECT_EQ(-513, Out->writePV(0, 70000)) << "outside INTEGER16";
    EXPECT_EQ(-513, Out->writeFV(0, -32769));
    EXPECT_EQ(2.5f, F);
    EXPECT_EQ(42, I);
    EXPECT_TRUE(Wire.framesSince(From).empty());

    // The lower bound -32768 is accepted, written to the output object of channel 0 and read back
    // unchanged.
    EXPECT_EQ(0, Out->writePV(0, -32768));
    EXPECT_EQ(-32768, Peer.get(Peer.H7300[0]));
    int Back = 0;
    EXPECT_EQ(0, Out->readPV(0, &Back));
    EXPECT_EQ(-32768, Back);
    // A null destination pointer is refused with -22.
    EXPECT_EQ(-22, Out->readPV(0, static_cast<int*>(nullptr)));
}

TEST_F(Ds404BlockTest, AutoCalibrationSendsTheFourCharacters)
{
    const size_t From = Wire.quiet();
    // Starting the calibration of channel 0 is a single SDO download to 6111:01.
    EXPECT_EQ(0, FloatIn->startAutoCalibration(0));
    const auto Sdo = Wire.sdoSince(From, 1);
    ASSERT_EQ(1u, Sdo.size());
    EXPECT_TRUE(Sdo[0].Download);
    EXPECT_EQ(0x6111, Sdo[0].Index);
    EXPECT_EQ(1, Sdo[0].Sub);
    uint8_t Bytes[4];
    {
        // The guard holds the peer's dictionary while its four bytes are copied out.
        CObjDicAccessGuard Guard(Peer.objectDictionary());
        std::memcpy(Bytes, Peer.H6111[0], 4);
    }
    EXPECT_EQ(0, std::memcmp(Bytes, "\x63\x61\x6C\x69", 4));
}

TEST_F(Ds404BlockTest, OutputOnIsTrueOnlyForNormalOperation)
{
    bool On = false;
    // Switching channel 0 on writes 1 to 6312 on the node.
    EXPECT_EQ(0, Out->writeOn(0, true));
    EXPECT_EQ(1, Peer.get(Peer.H6312));
    EXPECT_EQ(0, Out->readOn(0, On));
    EXPECT_TRUE(On);
    // readOn reports on only for the value 1, so the value 2 reads as off.
    Peer.set(Peer.H6312, uint8_t(2));
    EXPECT_EQ(0, Out->readOn(0, On));
    EXPECT_FALSE(On);
    EXPECT_EQ(0, Out->writeOn(0, false));
    EXPECT_EQ(0, Peer.get(Peer.H6312));
    On = true;
    EXPECT_EQ(0, Out->readOn(0, On));
    EXPECT_FALSE(On);
    On = true;
    // The output block has the 6312 object for channel 0 only, so channel 1 fails; the failed read
    // leaves On as it was.
    EXPECT_LT(Out->readOn(1, On), 0) << "no object for channel 1";
    EXPECT_TRUE(On) << "a failed read leaves the value";
}

TEST_F(Ds404BlockTest, ChangedObjectsBecomeEventsOfTheirBlock)
{
    // IntIn is constructed with Dev404 but added to Other, a device without a remote device behind
    // it.
    CDS404AnalogInFunctionBlock* IntIn = new CDS404AnalogInFunctionBlock(Dev404.get(), DS404_DATA_TYPE_INT16, 8);
    CDS404MeasurementDevice Other(nullptr);
    ASSERT_TRUE(Other.addFunctionBlock(IntIn));
    ASSERT_TRUE(Other.addFunctionBlock(new CDS404ControllerFunctionBlock(&Other, DS404_DATA_TYPE_INT16, 4)));
    EventRecorder In;
    EventRecorder Controller;
    // This change comes before any listener is set and is not recorded.
    Other.handleProcDataChange(0x7130, 2);
    IntIn->setEventListener(&In);
    Other.getFunctionBlockController()->setEventListener(&Controller);
    Other.handleProcDataChange(0x7130, 2);
    Other.handleProcDataChange(0x6100, 1);
    Other.handleProcDataChange(0x9130, 3);
    Other.handleProcDataChange(0x6150, 1);
    Other.handleProcDataChange(0x6410, 1);
    Other.handleProcDataChange(0x7400, 3);
    Other.handleProcDataChange(0x6427, 1);
    Other.handleProcDataChange(0x6300, 1);
    Other.handleProcDataChange(0x6000, 1) /* no digital-input block */;
    // In these expected words the high byte equals the subindex minus one, so 7130:2 gives 0x0101
    // and 9130:3 gives 0x0201; changes for objects that no listener's block records produce
    // nothing.
    EXPECT_EQ((std::vector<int>{0x0101, 0x0001, 0x0201}), In.words());
    EXPECT_EQ((std::vector<int>{0x0002, 0x0201}), Controller.words());

    EventRecorder Dig;
    DigIn->setEventListener(&Dig);
    Dev404->handleProcDataChange(0x6020, 1);
    Dev404->handleProcDataChange(0x6000, 4);
    Dev404->handleProcDataChange(0x6002, 4);
    // Of the three digital changes, only two reach the listener.
    EXPECT_EQ((std::vector<int>{0x0001, 0x0301}), Dig.words());
    // The listener is removed before Dig goes out of scope, because DigIn outlives this test body.
    DigIn->setEventListener(nullptr);
}

TEST_F(Ds404BlockTest, ClearingTheListenerTakesOnlyTheGivenOne)
{
    EventRecorder Mine;
    EventRecorder Other;
    FloatIn->setEventListener(&Mine);
    // Clearing with a listener that isn't the current one leaves the current one in place, so
    // event 1 still reaches Mine.
    FloatIn->clearEventListener(&Other);
    FloatIn->emitEvent(1, 1);
    // After Mine is cleared, event 2 reaches no one.
    FloatIn->clearEventListener(&Mine);
    FloatIn->emitEvent(2, 1);
    EXPECT_EQ((std::vector<int>{0x0001}), Mine.words());
    EXPECT_TRUE(Other.words().empty());
}

// A listener clearing itself waits for its delivery in progress.
TEST_F(Ds404BlockTest, ClearingWaitsForTheDeliveryInProgress)
{
    // deviceEvent sets Entered, sleeps 100 ms and then sets Left; the flags are atomic because the
    // delivery thread writes them while the test thread reads them.
    class SlowListener : public IEventListener {
    public:
        void deviceEvent(int) override
        {
            Entered = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            Left = true;
        }
        std::atomic<bool> Entered{false};
        std::atomic<bool> Left{false};
    } Slow;
    FloatIn->setEventListener(&Slow);
    std::thread Delivery([&] { FloatIn->emitEvent(1, 1); });
    // Spins until the delivery has really started, so the clear below overlaps it.
    while (!Slow.Entered)
        std::this_thread::yield();
    FloatIn->clearEventListener(&Slow);
    // Left is already true once clearEventListener returns, which shows the clear blocked until
    // deviceEvent finished.
    EXPECT_TRUE(Slow.Left);
    // Joined before Slow is destroyed, since the thread touches it.
    Delivery.join();
}

TEST(Ds404ValueTypesTest, BitFieldsAndUnitWords)
{
    DS404::CControlByte Cb(0x05);
    // setBitValues clears or sets only the masked bits: 0x05 without 0x04 is 0x01, and adding 0x02
    // gives 0x03.
    Cb.setBitValues(0x04, false);
    EXPECT_EQ(0x01, Cb.m_Data);
    Cb.setBitValues(0x02, true);
    EXPECT_EQ(0x03, Cb.m_Data);
    // Of 0x1F0 only 0xF0 fits the byte, so 0x03 becomes 0xF3.
    Cb.setBitValues(0x1F0, true);
    EXPECT_EQ(0xF3, Cb.m_Data) << "the mask is cut to the byte";
    DS404::CStatusWord Sw;
    // The status word is 16 bits wide, so 0x8001 is kept whole.
    Sw.setBitValues(0x8001, true);
    EXPECT_EQ(0x8001, Sw.m_Data);
    uint8_t Prefix = 0, Num = 0, Den = 0;
    // The unit word is split into its bytes from the top: prefix 0xFD, numerator 0x44, denominator
    // 0x07; the lowest byte is not returned.
    CDS404FunctionBlock::getPhysicalUnitObjectEntries(0xFD440700, Prefix, Num, Den);
    EXPECT_EQ(0xFD, Prefix);
    EXPECT_EQ(0x44, Num);
    EXPECT_EQ(0x07, Den);

    EXPECT_STREQ("Putput Overload", DS404::EmcyErrCode::toString(0xF002));
    EXPECT_STREQ("Sensor fault", DS404::EmcyErrCode::toString(0x5030));
    // A code without its own CiA 404 text falls back to the DS301 text.
    EXPECT_STREQ(DS301::EmcyErrCode::toString(0x5040), DS404::EmcyErrCode::toString(0x5040));
}

TEST_F(IoProxyTest, BasePdoSetUpCreatesOneSetWithoutWriting)
{
    CDS404MeasurementDevice D(&Dev);
    const size_t From = Wire.quiet();
    // A second setupPDOs call still leaves one transmit and one receive PDO, and neither call
    // sends a frame.
    EXPECT_EQ(0, D.setupPDOs());
    EXPECT_EQ(0, D.setupPDOs());
    ASSERT_EQ(1, D.m_RemoteTxPDOList->size());
    ASSERT_EQ(1, D.m_RemoteRxPDOList->size());
    auto* Tx = dynamic_cast<CRemoteTxPDO*>((*D.m_RemoteTxPDOList)[0]);
    ASSERT_NE(nullptr, Tx);
    // The base transmit PDO has inhibit time 100 and no mapping entries.
    EXPECT_EQ(100, Tx->getInhibitTime());
    EXPECT_EQ(nullptr, Tx->mappingEntry(0));
    EXPECT_TRUE(Wire.framesSince(From).empty());
    EXPECT_EQ(0, D.initCommParam());
    // The bare measurement device has no analog-input block.
    EXPECT_EQ(nullptr, D.getFunctionBlock(DS404_FUNC_BLOCK_AN_INPUT));
}

// ---------------------------------------------------------------------------
// SysTec modules and the controller board

TEST_F(IoProxyTest, AnalogInputModuleDecodesItsPdos)
{
    CSysTecIOX4_8AI Module(&Dev);
    // With mapping from the device off, initCommParam may read from the node but writes no PDO
    // configuration, as the loop below checks.
    Dev.setInitPdoMappingFromDev(false);
    const size_t From = Wire.quiet();
    ASSERT_EQ(0, Dev.initCommParam());
    for (const SdoAccess& A : Wire.sdoSince(From))
        EXPECT_FALSE(A.Download) << "no PDO configuration written: " << A.toString();
    ASSERT_EQ(4, Module.m_RemoteTxPDOList->size());
    for (uint8_t n = 0; n < 4; ++n) {
        auto* Pdo = dynamic_cast<CRemoteTxPDO*>((*Module.m_RemoteTxPDOList)[n]);
        ASSERT_NE(nullptr, Pdo);
        // The four transmit PDOs have inhibit times 1013, 1015, 1017 and 1019.
        EXPECT_EQ(1013 + 2 * n, Pdo->getInhibitTime());
        // PDO n carries subindices A = 2n + 1 and A + 1, each as a 16-bit 7130 value and an 8-bit
        // 6150 status; for n = 1 the first entry is 0x71300310.
        const uint32_t A = static_cast<uint32_t>(2 * n + 1);
        EXPECT_EQ(0x71300010u | (A << 8), Pdo->mappingEntry(0)->mappingData());
        EXPECT_EQ(0x61500008u | (A << 8), Pdo->mappingEntry(1)->mappingData());
        EXPECT_EQ(0x71300010u | ((A + 1) << 8), Pdo->mappingEntry(2)->mappingData());
        EXPECT_EQ(0x61500008u | ((A + 1) << 8), Pdo->mappingEntry(3)->mappingData());
    }
    ASSERT_NE(nullptr, Module.getFunctionBlockAnalogIn());
    EXPECT_EQ(DS404_DATA_TYPE_INT16, Module.getFunctionBlockAnalogIn()->getDataType());

    ASSERT_EQ(0, Dev.start(false));
    EventRecorder Events;
    Module.getFunctionBlockAnalogIn()->setEventListener(&Events);
    // 0x285 is the second transmit PDO of node 5, carrying subindices 3 and 4 (channels 2 and 3):
    // 0x2710 is 10000 with status 0, and 0xD8F0 is -10000 with status 1, little-endian.
    Net.bus(1).writeMsg(frame(0x285, {0x10, 0x27, 0x00, 0xF0, 0xD8, 0x01}));
    int16_t Value = 0;
    // The PDO arrives asynchronously, so the test polls until channel 2 shows the value.
    ASSERT_TRUE(waitUntil([&] { return Module.readAnalogValue(2, Value) == 0 && Value == 10000; }));
    uint8_t Status = 9;
    EXPECT_EQ(0, Module.readChannelStatus(2, Status));
    EXPECT_EQ(0, Status);
    EXPECT_EQ(0, Module.readAnalogValue(3, Value));
    EXPECT_EQ(-10000, Value);
    EXPECT_EQ(0, Module.readChannelStatus(3, Status));
    EXPECT_EQ(1, Status);
    ASSERT_TRUE(waitUntil([&] { return Events.words().size() >= 2; }));
    // One event per channel, with the high byte equal to subindex minus one.
    EXPECT_EQ((std::vector<int>{0x0201, 0x0301}), Events.words()) << "process values of channels 2 and 3";
    Module.getFunctionBlockAnalogIn()->setEventListener(nullptr);

    // Initialised again from the PDO step: still one set.
    EXPECT_EQ(0, Module.setupPDOs());
    // The set is still the four transmit PDOs with no receive PDO.
    EXPECT_EQ(4, Module.m_RemoteTxPDOList->size());
    EXPECT_EQ(0, Module.m_RemoteRxPDOList->size());
}

TEST_F(IoProxyTest, AnalogInputModuleChannelEnable)
{
    CSysTecIOX4_8AI Module(&Dev);
    ASSERT_EQ(0, Module.initCommParam());
    size_t From = Wire.quiet();
    bool Enabled = true;
    // Enabling channel 0 writes 1 to 6112:01.
    EXPECT_EQ(0, Module.accessChannelEnabled(0, Enabled, ACCESS_WRITE));
    EXPECT_TRUE(Enabled);
    EXPECT_EQ((Strings{"6112:01=1"}), Wire.downloadsSince(From, 1));
    // Only the value 1 reads back as enabled; 2 reads as disabled.
    Peer.set(Peer.H6112[0], uint8_t(2));
    EXPECT_EQ(0, Module.accessChannelEnabled(0, Enabled, ACCESS_READ));
    EXPECT_FALSE(Enabled);
    Peer.set(Peer.H6112[0], uint8_t(1));
    EXPECT_EQ(0, Module.accessChannelEnabled(0, Enabled, ACCESS_READ));
    EXPECT_TRUE(Enabled);
    Enabled = false;
    // Disabling channel 1 writes 0 at its subindex, and channel 8 is one past the end.
    EXPECT_EQ(0, Module.accessChannelEnabled(1, Enabled, ACCESS_WRITE));
    EXPECT_EQ(0, Peer.get(Peer.H6112[1]));
    EXPECT_EQ(-22, Module.accessChannelEnabled(8, Enabled, ACCESS_WRITE));
}

TEST_F(IoProxyTest, RtdAndAnalogOutputModules)
{
    CSysTecIOX5_8RTD Rtd(&Dev);
    ASSERT_EQ(0, Rtd.initCommParam());
    ASSERT_EQ(0, Rtd.setupPDOs());
    ASSERT_EQ(4, Rtd.m_RemoteTxPDOList->size());
    for (uint8_t n = 0; n < 4; ++n)
        EXPECT_EQ(501 + 2 * n, dynamic_cast<CRemoteTxPDO*>((*Rtd.m_RemoteTxPDOList)[n])->getInhibitTime());
    Peer.set(Peer.H7130[5], int16_t(-1234));
    int16_t T = 0;
    // The temperature of channel 5 comes from 7130 at subindex 6.
    EXPECT_EQ(0, Rtd.readTemperature(5, T));
    EXPECT_EQ(-1234, T);
    EXPECT_STREQ("Short circuit at input", Rtd.getEmcyErrMsg(0xFF05));
    EXPECT_STREQ("Sensor fault", Rtd.getEmcyErrMsg(0x5030));
    EXPECT_STREQ("Internal device teperature above 60\xC2\xB0" "C (overheat)", Rtd.getEmcyErrMsg(0x4201));
    // The vendor table has an empty text for 0x5030, yet the module returns a text for it, so its
    // lookup goes past the empty vendor entry.
    EXPECT_STREQ("", SysTecIOXx::EmcyErrCode::toString(0x5030));

    Dev.setInitPdoMappingFromDev(true);
    CRemoteDevice Dev6(6);
    CSysTecIOX6_8AO Ao(&Dev6);
    ASSERT_EQ(0, Ao.initCommParam());
    ASSERT_EQ(0, Ao.setupPDOs());
    // After two setupPDOs calls the output module has two receive PDOs and no transmit PDO.
    ASSERT_EQ(0, Ao.setupPDOs());
    ASSERT_EQ(2, Ao.m_RemoteRxPDOList->size());
    EXPECT_EQ(0, Ao.m_RemoteTxPDOList->size());
    for (uint8_t n = 0; n < 2; ++n) {
        IPDO* Pdo = (*Ao.m_RemoteRxPDOList)[n];
        for (uint8_t i = 0; i < 4; ++i) {
            ASSERT_NE(nullptr, Pdo->mappingEntry(i));
            // PDO n maps subindices 4n + 1 to 4n + 4 of 7300 at 16 bits; for n = 1, i = 3 that is
            // 0x73000810, and a fifth entry is absent.
            EXPECT_EQ(0x73000010u | (static_cast<uint32_t>(4 * n + i + 1) << 8), Pdo->mappingEntry(i)->mappingData());
        }
        EXPECT_EQ(nullptr, Pdo->mappingEntry(4));
    }
    EXPECT_EQ(DS404_DATA_TYPE_INT16, Ao.getFunctionBlockAnalogOut()->getDataType());
    EXPECT_STREQ("Mains voltage too low, power fail", Ao.getEmcyErrMsg(0x3120));
}

TEST_F(IoProxyTest, AnalogOutputModuleWritesSignedValues)
{
    CSysTecIOX6_8AO Ao(&Dev);
    ASSERT_EQ(0, Ao.initCommParam());
    // Channel 7 writes to 7300 at subindex 8, keeping the sign, and channel 8 is out of range.
    EXPECT_EQ(0, Ao.writeAnalogOutput(7, -5));
    EXPECT_EQ(-5, Peer.get(Peer.H7300[7]));
    EXPECT_EQ(-22, Ao.writeAnalogOutput(8, 1));
}

TEST_F(IoProxyTest, ControllerBoardHasFourFloatBlocks)
{
    CBeagleboneBlackController Board(&Dev);
    ASSERT_EQ(0, Board.initCommParam());
    // The board has no digital-input, alarm or device block.
    EXPECT_EQ(nullptr, Board.getFunctionBlock(DS404_FUNC_BLOCK_DIG_INPUT));
    EXPECT_EQ(nullptr, Board.getFunctionBlock(DS404_FUNC_BLOCK_ALARM));
    EXPECT_EQ(nullptr, Board.getFunctionBlock(DS404_FUNC_BLOCK_DEVICE));
    ASSERT_NE(nullptr, Board.getFunctionBlockAnalogIn());
    ASSERT_NE(nullptr, Board.getFunctionBlockAnalogOut());
    ASSERT_NE(nullptr, Board.getFunctionBlockController());
    ASSERT_NE(nullptr, Board.getFunctionBlockDigitalOut());
    uint8_t Count = 0;
    Board.getFunctionBlockAnalogIn()->getNoOfChannels(Count);
    // The analog input has 8 channels, the analog output 2, the controller 2 and the digital
    // output 2 lines.
    EXPECT_EQ(8, Count);
    Board.getFunctionBlockAnalogOut()->getNoOfChannels(Count);
    EXPECT_EQ(2, Count);
    EXPECT_EQ(2, Board.getFunctionBlockController()->channelCount());
    EXPECT_EQ(2, Board.getFunctionBlockDigitalOut()->getNoOfIoLines());

    Peer.set(Peer.H6130[7], -3.25f);
    const size_t From = Wire.quiet();
    float F = 0;
    EXPECT_EQ(0, Board.getFunctionBlockAnalogIn()->readPV(7, F));
    EXPECT_EQ(-3.25f, F);
    Board.getFunctionBlockAnalogOut()->writePV(1, 2.0f);
    Board.getFunctionBlockController()->readActualValue(1, F);
    Board.getFunctionBlockDigitalOut()->writeState(0, 1, CDS404DigOutFunctionBlock::Access1Line);
    Strings Seen;
    for (const SdoAccess& A : Wire.sdoSince(From, 4))
        Seen.push_back(A.toString());
    ASSERT_EQ(4u, Seen.size());
    EXPECT_NE(std::string::npos, Seen[0].find("6130:08"));
    EXPECT_NE(std::string::npos, Seen[1].find("6300:02"));
    EXPECT_NE(std::string::npos, Seen[2].find("6400:02"));
    EXPECT_NE(std::string::npos, Seen[3].find("6220:01"));
    EXPECT_STREQ("Sensor fault", Board.getEmcyErrMsg(0x5030));
}

TEST(IoModuleTextTest, DigitalOutputModuleFallsBackToCiA401)
{
    CSysTecIOX3_24DO Module(nullptr);
    // The digital output module has no text of its own for 0x5030 and gives the DS301 one.
    EXPECT_STREQ(DS301::EmcyErrCode::toString(0x5030), Module.getEmcyErrMsg(0x5030));
    EXPECT_STREQ("Short circuit at outputs", Module.getEmcyErrMsg(0x2320));
    EXPECT_STREQ("Unused software interrupt occured", Module.getEmcyErrMsg(0x6103));
}

namespace {

// Bus 0: remote device 5; bus 1: a CiA 401 slave as node 5, processing.
class DigitalOutputModuleTest : public ::testing::Test {
protected:
    // Peer here is a CiA 401 slave with three 8-bit digital outputs whose writes go through
    // onWrite; the set-up waits for NMT state 127 (pre-operational) before any test runs.
    void SetUp() override
    {
        Net.bus(1).addListener(Peer);
        Net.bus(0).addListener(Dev);
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        Dev.setSdoTransferTimeout(2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 2000);
        ASSERT_EQ(0, Peer.createDigitalOutputs(
                         3, CO_UNSIGNED8, CLocalObjDicEntry::tWriteCallback(this, &DigitalOutputModuleTest::onWrite)));
        Peer.setProcessCycleTime(5);
        Peer.startProcessing(PROCESS_IN_DEVICE_THREAD);
        ASSERT_TRUE(waitUntil([&] { return Peer.getNmtState() == 127; }));
    }
    void TearDown() override { Net.bus(2).setCANRxCallback(tCANMsgCallback()); }
    // Stores the written bytes in the entry and returns true to accept the write.
    bool onWrite(CLocalObjDicEntry* pEntry, CObjDicWriteParam& rParam)
    {
        pEntry->writeData(rParam.pData);
        return true;
    }
    // Reads a 4-byte value from the node by SDO, flags a failed read, and returns 0 in that case.
    uint32_t peerEntry(uint16_t Index, uint8_t Sub)
    {
        uint32_t Value = 0;
        EXPECT_EQ(0, Dev.readObjDicEntry(&Value, 4, Index, Sub, true)) << std::hex << Index << ":" << int(Sub);
        return Value;
    }

    SimNetwork Net{3};
    HookRecorder Rec;
    WireWatch Wire{Rec, Net.controller(2)};
    DS401::CGenericIoSlave Peer{5};
    CRemoteDevice Dev{5};
};

} // namespace

TEST_F(DigitalOutputModuleTest, LaysOutItsReceivePdoAndWritesItToTheNode)
{
    CSysTecIOX3_24DO Module(&Dev);
    Dev.setInitPdoMappingFromDev(false);
    const size_t From = Wire.quiet();
    ASSERT_EQ(0, Dev.initCommParam());
    // With mapping from the device off, the module never reads 6200:00 to learn the output count.
    for (const std::string& U : Wire.uploadsSince(From, 0))
        EXPECT_NE("6200:00", U) << "no probe";
    ASSERT_NE(nullptr, Module.DigOut());
    EXPECT_EQ(3, Module.DigOut()->getNoOfChannels());
    EXPECT_EQ(24, Module.DigOut()->getNoOfIoLines());
    // The module has channels 0 to 2, so channel 3 is refused with -513.
    EXPECT_EQ(-513, Module.writeOutput(3, 1));

    ASSERT_EQ(1, Module.m_RemoteRxPDOList->size());
    uint8_t Count = 0;
    // The module's receive PDO is written to the node: three entries mapping 6200 subindices 1 to
    // 3 at 8 bits.
    ASSERT_EQ(0, Dev.readObjDicEntry(&Count, 1, 0x1600, 0, true));
    EXPECT_EQ(3, Count);
    EXPECT_EQ(0x62000108u, peerEntry(0x1600, 1));
    EXPECT_EQ(0x62000208u, peerEntry(0x1600, 2));
    EXPECT_EQ(0x62000308u, peerEntry(0x1600, 3));

    // Initialised again from the PDO step: the same one PDO.
    ASSERT_EQ(0, Module.setupPDOs());
    // Running setupPDOs again keeps one receive PDO with no fourth entry.
    ASSERT_EQ(1, Module.m_RemoteRxPDOList->size());
    EXPECT_EQ(nullptr, (*Module.m_RemoteRxPDOList)[0]->mappingEntry(3));

    ASSERT_EQ(0, Dev.start(true));
    // After start the node reaches NMT state 5 (operational), so PDOs are processed.
    ASSERT_TRUE(waitUntil([&] { return Peer.getNmtState() == 5; }));
    EXPECT_EQ(0, Module.writeOutput(2, 0x81));
    // The guard locks the node's dictionary while the output byte is read.
    EXPECT_TRUE(waitUntil([&] {
        CObjDicAccessGuard Guard(Peer.objectDictionary());
        return Peer.m_DigOut8bit[2] == 0x81;
    })) << "sent in the receive PDO";
}

// ---------------------------------------------------------------------------
// F40 chip

TEST_F(IoProxyTest, F40ConfigurationSelectsTheFunctionalities)
{
    // Configuration 5 creates a digital input and a 4-channel PWM analog output, with no digital
    // output or analog input.
    Peer.set(Peer.H2000, uint8_t(5));
    SysTec::CChipF40 Chip(&Dev);
    const size_t From = Wire.quiet();
    ASSERT_EQ(0, Chip.initCommParam());
    EXPECT_NE(nullptr, Chip.DigIn());
    EXPECT_EQ(nullptr, Chip.DigOut());
    EXPECT_EQ(nullptr, Chip.AnalogIn());
    auto* Pwm = dynamic_cast<SysTec::CChipF40AnalogOutFunctionality*>(Chip.AnalogOut());
    ASSERT_NE(nullptr, Pwm);
    EXPECT_EQ(4, Pwm->getNoOfChannels());
    // No upload to a 64xx index is made while the PWM outputs are set up.
    for (const std::string& U : Wire.uploadsSince(From, 2))
        EXPECT_NE("64", U.substr(0, 2)) << "the PWM outputs are not probed: " << U;
}

TEST_F(IoProxyTest, F40PulseAndPeriod)
{
    // Configuration 2 creates a digital output and the PWM output.
    Peer.set(Peer.H2000, uint8_t(2));
    SysTec::CChipF40 Chip(&Dev);
    ASSERT_EQ(0, Chip.initCommParam());
    EXPECT_NE(nullptr, Chip.DigOut());
    auto* Pwm = dynamic_cast<SysTec::CChipF40AnalogOutFunctionality*>(Chip.AnalogOut());
    ASSERT_NE(nullptr, Pwm);

    size_t From = Wire.quiet();
    // -3.0 is written as 0 and 1000.9 as 1000 (0x3E8); the period 43 is 0x2B.
    EXPECT_EQ(0, Pwm->writeOutput(0, -3.0));
    EXPECT_EQ(0, Pwm->writeOutput(3, 1000.9));
    EXPECT_EQ(0, Pwm->writePwmPeriod(1, 43));
    EXPECT_EQ((Strings{"6500:01=0", "6500:04=3E8", "6510:02=2B"}), Wire.downloadsSince(From, 3));
    double Back = 0;
    EXPECT_EQ(0, Pwm->readOutput(3, &Back));
    EXPECT_EQ(1000.0, Back);

    From = Wire.quiet();
    // Channel 4, NaN, infinity, 70000, the period 42 and channel 4 for period or read are all
    // refused with -513 without a frame.
    EXPECT_EQ(-513, Pwm->writeOutput(4, 1.0));
    EXPECT_EQ(-513, Pwm->writeOutput(0, std::nan("")));
    EXPECT_EQ(-513, Pwm->writeOutput(0, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(-513, Pwm->writeOutput(0, 70000.0));
    EXPECT_EQ(-513, Pwm->writePwmPeriod(1, 42));
    EXPECT_EQ(-513, Pwm->writePwmPeriod(4, 100));
    EXPECT_EQ(-513, Pwm->readOutput(4, &Back));
    EXPECT_TRUE(Wire.framesSince(From).empty());
    // 65535.5 is accepted and written as 65535.
    EXPECT_EQ(0, Pwm->writeOutput(2, 65535.5));
    EXPECT_EQ(65535, Peer.get(Peer.H6500[2]));
}

TEST_F(IoProxyTest, F40UnknownConfigurationCreatesNothing)
{
    Peer.set(Peer.H2000, uint8_t(9));
    SysTec::CChipF40 Chip(&Dev);
    VxlTest::LogCapture Log({"DiagLogger"});
    // An unknown configuration still returns 0, logs an error and creates no functionality.
    EXPECT_EQ(0, Chip.initCommParam());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Unknown IO configuration 9"));
    for (int Id = 0; Id < DS401_FUNC_MAX; ++Id)
        EXPECT_EQ(nullptr, Chip.getFunctionality(static_cast<eDS401FunctionalityId>(Id)));
    // The configuration table is 7 bytes long.
    EXPECT_EQ(7u, sizeof(SysTec::IoConfigurationTable));
}

TEST_F(IoProxyTest, F40SilentNodeFailsInitialisation)
{
    // Node 7 has no peer, so its SDO requests time out after 50 ms.
    CRemoteDevice Silent(7);
    Net.bus(0).addListener(Silent);
    Silent.setSdoTransferTimeout(50);
    SysTec::CChipF40 Chip(&Silent);
    VxlTest::LogCapture Log({"DiagLogger"});
    // Initialisation fails with -1027, logs the failure and creates no functionality.
    EXPECT_EQ(-1027, Chip.initCommParam());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1027)));
    for (int Id = 0; Id < DS401_FUNC_MAX; ++Id)
        EXPECT_EQ(nullptr, Chip.getFunctionality(static_cast<eDS401FunctionalityId>(Id)));
    // The listener is removed before Silent is destroyed.
    Net.bus(0).removeListener(Silent);
}

// ---------------------------------------------------------------------------
// Beckhoff coupler texts

namespace {

std::string couplerText(std::vector<uint8_t> Bytes)
{
    // 0x85 is the emergency COB-ID of node 5; missing bytes are padded with zeros, and the coupler
    // needs no remote device to build the text.
    CEmcyMsg Msg(0x85);
    Msg.m_DLC = 8;
    for (size_t i = 0; i < 8; ++i)
        Msg.m_Data.bytes[i] = i < Bytes.size() ? Bytes[i] : 0;
    CBeckhoffBK51xx Coupler(nullptr);
    return Coupler.getEmcyErrMsgEx(Msg);
}

const std::string Resolved = "The following error has been resolved: ";
const std::string AllResolved = " | All previous errors have been resolved and the device is now working properly.";

} // namespace

TEST(BeckhoffCouplerTextTest, ErrorsWithTheirBitFieldsAndTrigger)
{
    // Error code 0x8110 little-endian, register 0x91, communication error 0x40 in byte 3 and
    // trigger 2 in byte 5.
    EXPECT_EQ("CAN Overrun (Object lost) | Comm Err: 0x40 -  CAN bus OFF   | EMCY Trigger: 0x2 - CAN bus OFF state "
              "has been reached. Since the coupler can no longer send anemergency telegram, an emergency telegram "
              "with trigger 0x40 is sent when the busleaves the off state (a new CAN controller initialization).",
              couplerText({0x10, 0x81, 0x91, 0x40, 0x00, 0x02, 0x00, 0x00}));
    // Code 0x2320, register 0x81, device error 0xFF in byte 4 and trigger 14.
    EXPECT_EQ("Short circuit at outputs | DevErr: 0xff -  Terminal error K-bus error / IP-Link error EEPROM error "
              "Unsupported terminal plugged in (BK5110, LC5100) Altered HW configuration   | EMCY Trigger: 0xe - "
              "EEPROM error; an error occurred when saving the configuration in the EEPROM",
              couplerText({0x20, 0x23, 0x81, 0x00, 0xFF, 14}));
    // Register 0x01 sets neither field's bit, so the 0xFF bytes produce no bit-field texts.
    EXPECT_EQ("Short circuit at outputs |    | EMCY Trigger: 0x1 - CAN warning limit exceeded (too many error frames)",
              couplerText({0x20, 0x23, 0x01, 0xFF, 0xFF, 1}))
        << "no bit field without its error register value";
}

TEST(BeckhoffCouplerTextTest, ResolvedErrors)
{
    // A zero error code gives the resolved text, and a zero register adds the all-resolved tail.
    EXPECT_EQ(Resolved +
                  "0x8 - Guarding or heartbeat delayed (timeout following guard time x lifetime factor, orfollowing "
                  "consumer heartbeat time) or failed." +
                  AllResolved,
              couplerText({0, 0, 0, 0, 0, 8}));
    // Register 0x81 keeps the device error 0x11 listed as still present.
    EXPECT_EQ(Resolved + "0x0 -  | The following errors are still present: DevErr: 0x11 -  Terminal error "
                         "Unsupported terminal plugged in (BK5110, LC5100)",
              couplerText({0, 0, 0x81, 0, 0x11, 0}));
    // Register 0x91 keeps the communication error 0x81 listed as still present.
    EXPECT_EQ(Resolved +
                  "0x0 -  | The following errors are still present: Comm Err: 0x81 -  Guarding delayed or failed",
              couplerText({0, 0, 0x91, 0x81, 0, 0}));
}

TEST(BeckhoffCouplerTextTest, TriggerTexts)
{
    struct Case {
        std::vector<uint8_t> Bytes;
        std::string Trigger;
    };
    const Case Cases[] = {
        {{0, 0, 0, 0, 0, 15, 0x0C, 26},
         "0xf - K-bus error 0xc - More than 120 modules in the IP-Link ring in terminal 26"},
        {{0, 0, 0, 0, 0, 15, 3, 26}, "0xf - K-bus error 0x3 - command error"},
        {{0, 0, 0, 0, 0, 15, 7, 9}, "0xf - K-bus error 0x7 -  in terminal 9"},
        {{0, 0, 0, 0, 0, 15, 0x12, 200},
         "0xf - K-bus error 0x12 - K-Bus reset: Type of a terminal changed in terminal 200"},
        {{0, 0, 0, 0, 0, 16, 4, 0xFE}, "0x10 - Terminal error in terminal 4 channel 2"},
        {{0, 0, 0, 0, 0, 5}, "0x5 - "},
        {{0, 0, 0, 0, 0, 0xFF}, "0xff - "},
    };
    for (const Case& C : Cases)
        EXPECT_EQ(Resolved + C.Trigger + AllResolved, couplerText(C.Bytes));
}
