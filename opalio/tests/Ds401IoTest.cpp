// The CiA 401 proxy against a CiA 401 slave node over the simulated bus, and
// the slave node's declarations on their own.
#include "IoTestUtil.h"

#include <SimNetwork.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds401/DS401GenericIoDevice.h>
#include <opalio/profiles/ds401/DS401GenericIoSlave.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Bus 0: remote device 5 with the proxy as logical device 0; bus 1: the
// CiA 401 slave as node 5; bus 2 records the wire.
class Ds401IoTest : public ::testing::Test {
protected:
    // Wires the two ends before building the proxy: the slave on bus 1, the remote device on bus 0
    // and the recorder on bus 2. It then sets a 2000 ms SDO timeout on the device and on the bus
    // for both the pre-operational and the operational state. The proxy is made last because it is
    // given the device it talks through.
    void SetUp() override
    {
        Net.bus(1).addListener(Peer);
        Net.bus(0).addListener(Dev);
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        Dev.setSdoTransferTimeout(2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 2000);
        Io.reset(new CDS401GenericIoDevice(&Dev));
    }
    // Members are destroyed in reverse order, so the recorder goes before the network. Clearing
    // bus 2's callback here keeps the bus from calling into a destroyed recorder. The proxy is
    // released first, while the device it points to still exists.
    void TearDown() override
    {
        Io.reset();
        Net.bus(2).setCANRxCallback(tCANMsgCallback());
    }
    // Thin forwards to the wire watch; quiet() gives the wire position that each later frame check
    // uses as its start mark.
    std::vector<CCANMsg> framesSince(size_t From) { return Wire.framesSince(From); }
    size_t quiet() { return Wire.quiet(); }
    std::vector<SdoAccess> sdoSince(size_t From, size_t MinCount = 0) { return Wire.sdoSince(From, MinCount); }
    std::vector<std::string> downloadsSince(size_t From, size_t MinCount)
    {
        return Wire.downloadsSince(From, MinCount);
    }
    // Reads the peer's object 0x1000 sub 0 through the remote device. On failure it records a
    // non-fatal test failure and returns 0.
    uint32_t peerDeviceType()
    {
        uint32_t Type = 0;
        EXPECT_EQ(0, Dev.readObjDicEntry(&Type, 4, 0x1000, 0, true));
        return Type;
    }
    // Stores into a peer variable while holding the access guard of the peer's dictionary, so the
    // store does not overlap the peer's own access, such as the processing thread one test starts.
    template <typename T>
    void setPeer(T& rElement, T Value)
    {
        CObjDicAccessGuard Guard(Peer.objectDictionary());
        rElement = Value;
    }

    // Wire is built from Rec and bus 2's controller, so Net and Rec must stay declared above it.
    // Peer and Dev both use node id 5, but they sit on different buses.
    SimNetwork Net{3};
    HookRecorder Rec;
    WireWatch Wire{Rec, Net.controller(2)};
    DS401::CGenericIoSlave Peer{5};
    CRemoteDevice Dev{5};
    std::unique_ptr<CDS401GenericIoDevice> Io;
};

} // namespace

// ---------------------------------------------------------------------------
// Discovery

TEST_F(Ds401IoTest, DeviceTypeAnnouncesTheFunctionalitiesThatAreCreated)
{
    // Each declaration adds its bit to the peer's device type: digital inputs 0x10000 and analog
    // outputs 0x80000 on top of 0x191 give 0x00090191.
    ASSERT_EQ(0, Peer.createDigitalInputs(3, CO_UNSIGNED8));
    ASSERT_EQ(0, Peer.createAnalogOutputs(2, CO_INTEGER16, CLocalObjDicEntry::tWriteCallback()));
    EXPECT_EQ(0x00090191u, peerDeviceType());
    EXPECT_EQ(nullptr, Io->getFunctionality(DS401_FUNC_DIG_INPUT)) << "nothing before initialisation";

    // initCommParam is what creates the functionalities; 3 eight-bit ports make 3 x 8 = 24 lines.
    ASSERT_EQ(0, Io->initCommParam());
    ASSERT_NE(nullptr, Io->DigIn());
    EXPECT_EQ(24, Io->DigIn()->getNoOfIoLines());
    EXPECT_EQ(3, Io->DigIn()->getNoOfChannels());
    EXPECT_EQ(DS401_DIG_GRANULARITY_8, Io->DigIn()->getAccessGranularity());
    ASSERT_NE(nullptr, Io->AnalogOut());
    EXPECT_EQ(2, Io->AnalogOut()->getNoOfChannels());
    EXPECT_EQ(DS401_ANALOG_ACCESS_INT16, Io->AnalogOut()->accessType());
    EXPECT_EQ(nullptr, Io->getFunctionality(DS401_FUNC_DIG_OUTPUT));
    EXPECT_EQ(nullptr, Io->getFunctionality(DS401_FUNC_AN_INPUT));
    EXPECT_EQ(nullptr, Io->getFunctionality(static_cast<eDS401FunctionalityId>(4)));

    // The static checks work on a device type word alone. 0x00050191 carries the analog-input bit
    // 0x40000 but not the digital-output bit 0x20000. 0x00800191 has the bit 0x00800000, and
    // 0x007F0191, with every bit just below it set, does not.
    EXPECT_TRUE(CDS401GenericIoDevice::isFunctionalityPresent(0x00050191, DS401_FUNC_AN_INPUT));
    EXPECT_FALSE(CDS401GenericIoDevice::isFunctionalityPresent(0x00050191, DS401_FUNC_DIG_OUTPUT));
    EXPECT_TRUE(CDS401GenericIoDevice::isDevPdoMapSupp(0x00800191));
    EXPECT_FALSE(CDS401GenericIoDevice::isDevPdoMapSupp(0x007F0191));
}

TEST_F(Ds401IoTest, SixteenBitPortsAreProbedAndUsedAtTheirWidth)
{
    ASSERT_EQ(0, Peer.createDigitalInputs(2, CO_UNSIGNED16));
    setPeer<uint16_t>(Peer.m_DigIn16bit[1], 0xBEEF);
    // Only uploads of objects from 0x6000 up are kept, which leaves out the device type read. The
    // 8-bit input object 0x6000 is asked first and, since it was never declared, the 16-bit object
    // 0x6100 is asked next.
    const size_t From = quiet();
    ASSERT_EQ(0, Io->initCommParam());
    std::vector<std::string> Uploads;
    for (const SdoAccess& A : sdoSince(From, 3))
        if (A.Index >= 0x6000)
            Uploads.push_back(A.toString());
    ASSERT_EQ(2u, Uploads.size());
    EXPECT_NE(std::string::npos, Uploads[0].find("6000")) << Uploads[0];
    EXPECT_NE(std::string::npos, Uploads[1].find("6100")) << Uploads[1];

    CDS401DigInFunctionality* In = Io->DigIn();
    ASSERT_NE(nullptr, In);
    EXPECT_EQ(DS401_DIG_GRANULARITY_16, In->getAccessGranularity()) << "the found width is usable";
    EXPECT_TRUE(In->isGranularitySupported(DS401_DIG_GRANULARITY_16));
    // Two 16-bit ports give 2 x 16 = 32 lines. Channel 1 reads sub 2 of 0x6100, because
    // sub-indices start at 1.
    EXPECT_EQ(32, In->getNoOfIoLines());
    EXPECT_EQ(2, In->getNoOfChannels());
    const size_t Before = quiet();
    uint32_t Lines = 0;
    EXPECT_EQ(0, In->readInput(1, Lines));
    EXPECT_EQ(0xBEEFu, Lines);
    const auto Reads = sdoSince(Before, 1);
    ASSERT_EQ(1u, Reads.size());
    EXPECT_EQ(0x6100, Reads[0].Index);
    EXPECT_EQ(2, Reads[0].Sub);
}

TEST_F(Ds401IoTest, LineCountSaturatesAt255)
{
    // 9 x 32 = 288 lines is clamped to 255, and the channel count follows the clamped value as 8
    // rather than the 9 declared objects.
    ASSERT_EQ(0, Peer.createDigitalInputs(9, CO_UNSIGNED32));
    ASSERT_EQ(0, Io->initCommParam());
    ASSERT_NE(nullptr, Io->DigIn());
    EXPECT_EQ(255, Io->DigIn()->getNoOfIoLines()) << "9 x 32 lines";
    EXPECT_EQ(8, Io->DigIn()->getNoOfChannels());
}

TEST_F(Ds401IoTest, AnalogAccessTypeFollowsTheObjectThatAnswered)
{
    ASSERT_EQ(0, Peer.createAnalogInputs(3, CO_INTEGER32));
    ASSERT_EQ(0, Peer.createAnalogOutputs(2, CO_INTEGER8, CLocalObjDicEntry::tWriteCallback()));
    // -70000 lies outside INTEGER16, so reading it back whole shows that the 32-bit width was
    // chosen.
    setPeer<int32_t>(Peer.m_AnalogIn32bit[2], -70000);
    ASSERT_EQ(0, Io->initCommParam());
    ASSERT_NE(nullptr, Io->AnalogIn());
    EXPECT_EQ(DS401_ANALOG_ACCESS_INT32, Io->AnalogIn()->accessType());
    EXPECT_EQ(3, Io->AnalogIn()->getNoOfChannels());
    double Value = 0;
    EXPECT_EQ(0, Io->AnalogIn()->readInput(2, Value));
    EXPECT_EQ(-70000.0, Value);

    ASSERT_NE(nullptr, Io->AnalogOut());
    EXPECT_EQ(DS401_ANALOG_ACCESS_INT8, Io->AnalogOut()->accessType());
    // Writes go through the INTEGER8 range check: -100 fits, while 128 is one past the maximum of
    // 127 and is refused with -513. The read-back returns the last accepted value.
    EXPECT_EQ(0, Io->AnalogOut()->writeOutput(1, -100.0));
    EXPECT_EQ(-513, Io->AnalogOut()->writeOutput(1, 128.0)) << "outside INTEGER8";
    double Back = 0;
    EXPECT_EQ(0, Io->AnalogOut()->readOutput(1, &Back));
    EXPECT_EQ(-100.0, Back);
}

TEST_F(Ds401IoTest, SilentNodeFailsInitialisationAndCreatesNothing)
{
    // Node 7 has no server on any bus, so every SDO request times out after the 50 ms set here
    // instead of the fixture's 2000 ms.
    CRemoteDevice Silent(7);
    Net.bus(0).addListener(Silent);
    Silent.setSdoTransferTimeout(50);
    CDS401GenericIoDevice D(&Silent);
    VxlTest::LogCapture Log({"DiagLogger"});
    // The timeout gives -1027, and the log line follows failureLine's format. The doubled space
    // comes from "Return code " plus the format's own space, and 0x0403 is 1027, the negated code,
    // in hex.
    EXPECT_EQ(-1027, D.initCommParam());
    EXPECT_TRUE(Log.containsFragment("DiagLogger", failureLine(-1027)));
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Return code  -1027 0x0403 - "));
    for (int Id = 0; Id < DS401_FUNC_MAX; ++Id)
        EXPECT_EQ(nullptr, D.getFunctionality(static_cast<eDS401FunctionalityId>(Id)));
    // Silent leaves the bus before its destructor runs, so the bus no longer has it as a listener
    // once it is destroyed.
    Net.bus(0).removeListener(Silent);
}

TEST_F(Ds401IoTest, ProbeFailureLeavesAnEmptyFunctionality)
{
    // Digital outputs announced but no output object at all.
    Peer.setIoFunctionalityFlag(DS401_FUNC_DIG_OUTPUT);
    // With the flag set but no object to probe, initialisation still succeeds. The functionality
    // exists with zero channels, so even channel 0 is out of range.
    ASSERT_EQ(0, Io->initCommParam());
    ASSERT_NE(nullptr, Io->DigOut());
    EXPECT_EQ(0, Io->DigOut()->getNoOfChannels());
    EXPECT_EQ(-513, Io->DigOut()->writeOutput(0, 1));
}

// ---------------------------------------------------------------------------
// Channel access

TEST_F(Ds401IoTest, ChannelsAtTheCountAreRefusedWithoutAFrame)
{
    ASSERT_EQ(0, Peer.createDigitalInputs(2, CO_UNSIGNED8));
    ASSERT_EQ(0, Peer.createDigitalOutputs(2, CO_UNSIGNED8, CLocalObjDicEntry::tWriteCallback()));
    ASSERT_EQ(0, Peer.createAnalogInputs(2, CO_INTEGER16));
    ASSERT_EQ(0, Peer.createAnalogOutputs(2, CO_INTEGER16, CLocalObjDicEntry::tWriteCallback()));
    ASSERT_EQ(0, Io->initCommParam());
    // Each call uses index 2 on a two-channel functionality, where only 0 and 1 are valid. All are
    // refused with -513 before any frame is sent, and the output variables keep 77 and 5.0.
    const size_t From = quiet();
    uint32_t Lines = 77;
    double Value = 5.0;
    EXPECT_EQ(-513, Io->DigIn()->readInput(2, Lines));
    EXPECT_EQ(-513, Io->DigOut()->writeOutput(2, 1));
    EXPECT_EQ(-513, Io->DigOut()->readOutput(2, Lines));
    EXPECT_EQ(-513, Io->DigOut()->writePolarity(2, 1));
    EXPECT_EQ(-513, Io->AnalogIn()->readInput(2, Value));
    EXPECT_EQ(-513, Io->AnalogOut()->writeOutput(2, 1.0));
    EXPECT_EQ(-513, Io->AnalogOut()->readOutput(2, &Value));
    EXPECT_EQ(77u, Lines);
    EXPECT_EQ(5.0, Value);
    EXPECT_TRUE(framesSince(From).empty());

    // 0x1A5 does not fit an 8-bit port: the slave's default handler prints 165, which is 0xA5, and
    // reading back gives that same low byte.
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, Io->DigOut()->writeOutput(1, 0x1A5));
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              Err.find("onDigitalOutputWrite() not properly implemented - value 165 stored for channel 1"))
        << Err;
    EXPECT_EQ(0, Io->DigOut()->readOutput(1, Lines));
    EXPECT_EQ(0xA5u, Lines) << "the low 8 bits";
}

TEST_F(Ds401IoTest, OneBitWidthIsAcceptedButNotUsable)
{
    // Supported widths 1 and 8, with 8 in use over 12 lines, give 2 channels, which is 12 / 8
    // rounded up.
    CDS401DigOutFunctionality Out(Io.get(), DS401_DIG_GRANULARITY_1 | DS401_DIG_GRANULARITY_8,
                                  DS401_DIG_GRANULARITY_8, 12);
    EXPECT_EQ(2, Out.getNoOfChannels());
    // An unsupported width is refused with -202, and the width in use stays 8. The 1-bit width is
    // taken with a positive 202 and gives one channel per line, 12. Reading or writing through it
    // still returns -202, while index 12 remains out of range with -513.
    EXPECT_EQ(-202, Out.setAccessGranularity(DS401_DIG_GRANULARITY_32));
    EXPECT_EQ(DS401_DIG_GRANULARITY_8, Out.getAccessGranularity());
    EXPECT_EQ(202, Out.setAccessGranularity(DS401_DIG_GRANULARITY_1));
    EXPECT_EQ(12, Out.getNoOfChannels());
    const size_t From = quiet();
    uint32_t Lines = 0;
    EXPECT_EQ(-202, Out.writeOutput(0, 1));
    EXPECT_EQ(-202, Out.readOutput(11, Lines));
    EXPECT_EQ(-513, Out.writeOutput(12, 1));
    // A value of no single width shares a bit with the set: no channels.
    EXPECT_EQ(0, Out.setAccessGranularity(DS401_DIG_GRANULARITY_1 | DS401_DIG_GRANULARITY_16));
    EXPECT_EQ(0, Out.getNoOfChannels());
    EXPECT_EQ(-513, Out.writeOutput(0, 1));
    EXPECT_TRUE(framesSince(From).empty());
}

TEST_F(Ds401IoTest, OutputParametersAddressTheObjectsOfTheWidth)
{
    ASSERT_EQ(0, Peer.createDigitalOutputs(2, CO_UNSIGNED16, CLocalObjDicEntry::tWriteCallback()));
    // The peer declares no polarity object itself, so a 16-bit one is added at 0x6302 sub 2, the
    // sub for channel 1.
    uint16_t Polarity = 0;
    Peer.addObjDicEntry(0x6302, 2, &Polarity, 2, CO_UNSIGNED16, CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr);
    ASSERT_EQ(0, Io->initCommParam());
    ASSERT_EQ(DS401_DIG_GRANULARITY_16, Io->DigOut()->getAccessGranularity());
    const size_t From = quiet();
    EXPECT_EQ(0, Io->DigOut()->writePolarity(1, 0x12345678));
    Io->DigOut()->writeErrMode(0, 1);
    Io->DigOut()->writeErrOutput(0, 1);
    Io->DigOut()->writeFilterMask(0, 1);
    EXPECT_EQ(0, Io->DigOut()->writeOutput(1, 0xABCD));
    // Each parameter goes to the object for the port width. Polarity 0x12345678 arrives truncated
    // to 16 bits as 5678 at 0x6302 sub 2. The three channel-0 parameters go to sub 1 of 0x6306,
    // 0x6307 and 0x6308, and the output itself goes to 0x6300 sub 2.
    EXPECT_EQ((std::vector<std::string>{"6302:02=5678", "6306:01=1", "6307:01=1", "6308:01=1", "6300:02=ABCD"}),
              downloadsSince(From, 5));
    CObjDicAccessGuard Guard(Peer.objectDictionary());
    EXPECT_EQ(0x5678, Polarity);
    // 16-bit digital outputs get no write handler on the slave (see OutputsGetTheirHandlers), so
    // nothing is printed.
    EXPECT_EQ(0xABCD, Peer.m_DigOut16bit[1]) << "stored silently";
}

TEST_F(Ds401IoTest, AnalogOutputValuesAreTruncatedAndRangeChecked)
{
    ASSERT_EQ(0, Peer.createAnalogOutputs(2, CO_INTEGER16, CLocalObjDicEntry::tWriteCallback()));
    ASSERT_EQ(0, Io->initCommParam());
    CDS401AnalogOutFunctionality* Out = Io->AnalogOut();
    ASSERT_NE(nullptr, Out);

    // -1.5 is truncated toward zero to -1, which goes out as FFFF and reads back as the signed -1.
    size_t From = quiet();
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, Out->writeOutput(0, -1.5));
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              Err.find("onAnalogOutputWrite() not properly implemented - value -1 stored for channel 0\n"))
        << Err;
    EXPECT_EQ((std::vector<std::string>{"6411:01=FFFF"}), downloadsSince(From, 1));
    double Back = 0;
    EXPECT_EQ(0, Out->readOutput(0, &Back));
    EXPECT_EQ(-1.0, Back) << "read back signed";

    From = quiet();
    // The range check applies to the truncated value. 32768.0 and -32769.0 are refused, while
    // 32767.9 and -32768.9 truncate to 32767 and -32768 and pass. NaN and both infinities are
    // refused as well, and no refused value sends a frame.
    const double Refused[] = {70000.0, 32768.0, -32769.0, std::nan(""), std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity()};
    for (double V : Refused)
        EXPECT_EQ(-513, Out->writeOutput(1, V)) << V;
    EXPECT_TRUE(framesSince(From).empty());
    EXPECT_EQ(0, Out->writeOutput(1, 32767.9));
    EXPECT_EQ(0, Out->writeOutput(1, -32768.9));
    {
        CObjDicAccessGuard Guard(Peer.objectDictionary());
        // The last accepted write, -32768.9, leaves -32768 in channel 1.
        EXPECT_EQ(-32768, Peer.m_AnalogOut16bit[1]);
    }

    // Functionalities can also be built directly with an access type. FLOAT is refused with -202
    // for both input and output, and the type value 7 with -22. Each refusal comes before any
    // frame and leaves Back at 3.0.
    CDS401AnalogOutFunctionality Float(Io.get(), DS401_ANALOG_ACCESS_FLOAT, 2);
    CDS401AnalogOutFunctionality Bad(Io.get(), static_cast<eAnalogIoAccessType>(7), 2);
    CDS401AnalogInFunctionality FloatIn(Io.get(), DS401_ANALOG_ACCESS_FLOAT, 2);
    From = quiet();
    Back = 3.0;
    EXPECT_EQ(-202, Float.writeOutput(0, 1.0));
    EXPECT_EQ(-202, Float.readOutput(0, &Back));
    EXPECT_EQ(-22, Bad.writeOutput(0, 1.0));
    EXPECT_EQ(-22, Bad.readOutput(0, &Back));
    EXPECT_EQ(-202, FloatIn.readInput(0, Back));
    EXPECT_EQ(3.0, Back);
    EXPECT_TRUE(framesSince(From).empty());
}

// ---------------------------------------------------------------------------
// Events and texts

TEST_F(Ds401IoTest, InputChangesBecomeEventWordsOfTheirFunctionality)
{
    ASSERT_EQ(0, Peer.createDigitalInputs(4, CO_UNSIGNED8));
    ASSERT_EQ(0, Peer.createAnalogInputs(2, CO_INTEGER16));
    ASSERT_EQ(0, Io->initCommParam());
    // Three recorders keep apart the words sent to the digital-input functionality, the
    // analog-input functionality and the device itself.
    EventRecorder DigEvents;
    EventRecorder AnEvents;
    EventRecorder DeviceEvents;
    Io->setEventListener(&DeviceEvents);
    Io->setEventFlags(CLogicalDevice::tEventFlags(0xFFFFFFFF));

    // This change comes before the functionality listeners are set, so it produces no word
    // anywhere, not even on the device listener with every event flag set.
    Io->handleProcDataChange(0x6000, 3);
    Io->DigIn()->setEventListener(&DigEvents);
    Io->AnalogIn()->setEventListener(&AnEvents);
    Io->handleProcDataChange(0x6000, 3);
    Io->handleProcDataChange(0x6100, 1);
    Io->handleProcDataChange(0x6401, 2);
    Io->handleProcDataChange(0x6001, 1);
    Io->handleProcDataChange(0x6403, 1);
    Io->handleProcDataChange(0x6411, 1);
    // Words go only to the functionality listeners, in the order the changes were handled; the
    // device's own listener receives none of them.
    EXPECT_EQ((std::vector<int>{0x0201, 0x0001}), DigEvents.words());
    EXPECT_EQ((std::vector<int>{0x0101}), AnEvents.words());
    EXPECT_TRUE(DeviceEvents.words().empty()) << "the device's own listener is not involved";

    // Once the digital listener is cleared, further changes add nothing to its recorder.
    Io->DigIn()->setEventListener(nullptr);
    Io->handleProcDataChange(0x6000, 1);
    EXPECT_EQ(2u, DigEvents.words().size());
    // The device listener is cleared before DeviceEvents goes out of scope, since the proxy lives
    // on until TearDown.
    Io->setEventListener(nullptr);
}

TEST_F(Ds401IoTest, ReceivedPdoOfAnInputPortReachesTheListener)
{
    ASSERT_EQ(0, Peer.createDigitalInputs(1, CO_UNSIGNED8));
    // The peer runs its own processing thread with a 5 ms cycle and reaches pre-operational, state
    // 127, by itself. The PDO mapping has to be set while it is in that state.
    Peer.setProcessCycleTime(5);
    Peer.startProcessing(PROCESS_IN_DEVICE_THREAD);
    ASSERT_TRUE(waitUntil([&] { return Peer.getNmtState() == 127; })) << "PDOs are configured pre-operational";
    // The proxy's transmit PDO 0 maps 0x6000 sub 1, the first 8-bit input, at position 1. The
    // device then initialises and starts the node, which must reach operational, state 5, before
    // PDOs flow.
    CRemoteTxPDO* Pdo = Io->createRemoteTxPDO(0);
    ASSERT_NE(nullptr, Pdo);
    ASSERT_EQ(0, Pdo->mapProcessData(1, 0x6000, 1));
    Dev.setInitPdoMappingFromDev(false);
    ASSERT_EQ(0, Dev.initCommParam());
    ASSERT_NE(nullptr, Io->DigIn());
    EventRecorder Events;
    Io->DigIn()->setEventListener(&Events);
    ASSERT_EQ(0, Dev.start(true));
    ASSERT_TRUE(waitUntil([&] { return Peer.getNmtState() == 5; }));

    // Changing the peer's input makes the word 0x0001 arrive on the bus's "CAN Event" thread, and
    // the value 0x5A reads back through the proxy.
    setPeer<uint8_t>(Peer.m_DigIn8bit[0], 0x5A);
    ASSERT_TRUE(waitUntil([&] { return !Events.words().empty(); }));
    EXPECT_EQ(0x0001, Events.words().front());
    EXPECT_EQ("CAN Event", Events.threads().front());
    uint32_t Lines = 0;
    EXPECT_EQ(0, Io->DigIn()->readInput(0, Lines));
    EXPECT_EQ(0x5Au, Lines);
    Io->DigIn()->setEventListener(nullptr);
}

TEST(Ds401EmcyTextTest, ProfileTextsFallBackToCiA301)
{
    // Codes with a CiA 401 text return it, while others such as 0x1000 fall back to the CiA 301
    // table, compared here by content. The proxy returns the same texts even when built without a
    // remote device.
    EXPECT_STREQ("Short circuit at outputs", DS401::EmcyErrCode::toString(0x2320));
    EXPECT_STREQ("Warning:Analogue inputs disabled", DS401::EmcyErrCode::toString(0x0080));
    EXPECT_STREQ("Output voltage too low", DS401::EmcyErrCode::toString(0x3320));
    EXPECT_STREQ(DS301::EmcyErrCode::toString(0x1000), DS401::EmcyErrCode::toString(0x1000));
    CDS401GenericIoDevice Device(nullptr);
    EXPECT_STREQ("Input voltage too high", Device.getEmcyErrMsg(0x3110));
}

// ---------------------------------------------------------------------------
// The slave node's declarations

namespace {

// Returns 0xDEADBEEF when the entry is missing, a value no test expects. Otherwise it reads the
// entry into a zeroed 32-bit value.
uint32_t entryValue(DS401::CGenericIoSlave& Slave, uint16_t Index, uint8_t Sub)
{
    CLocalObjDicEntry* Entry = Slave.objectDictionary()->findObjDicEntry(Index, Sub);
    if (Entry == nullptr)
        return 0xDEADBEEF;
    uint32_t Value = 0;
    Slave.objectDictionary()->readData(Entry, &Value, sizeof(Value));
    return Value;
}

// Counts every object dictionary entry, which shows that refused declarations add nothing.
size_t entryCount(DS401::CGenericIoSlave& Slave)
{
    return Slave.objectDictionary()->entries().size();
}

} // namespace

TEST(Ds401SlaveTest, DeclarationsAddObjectsAndAnnounceTheirKind)
{
    DS401::CGenericIoSlave Slave(9);
    // A fresh slave announces only 0x191, and each declaration adds its kind's bit, here 0x10000
    // for digital inputs.
    EXPECT_EQ(0x191u, entryValue(Slave, 0x1000, 0));
    ASSERT_EQ(0, Slave.createDigitalInputs(3, CO_UNSIGNED8));
    EXPECT_EQ(0x10191u, entryValue(Slave, 0x1000, 0));
    // Sub 0 holds the count, and subs 1 to 3 point straight into m_DigIn8bit, read-only and
    // mappable into transmit PDOs.
    EXPECT_EQ(3u, entryValue(Slave, 0x6000, 0));
    for (uint8_t Sub = 1; Sub <= 3; ++Sub) {
        CLocalObjDicEntry* E = Slave.objectDictionary()->findObjDicEntry(0x6000, Sub);
        ASSERT_NE(nullptr, E);
        EXPECT_EQ(1u, E->dataSize());
        EXPECT_FALSE(E->isWritable());
        EXPECT_TRUE(E->isMappableIntoTPDO());
        EXPECT_EQ(&Slave.m_DigIn8bit[Sub - 1], E->m_pData);
    }
    EXPECT_EQ(nullptr, Slave.objectDictionary()->findObjDicEntry(0x6000, 4));

    const size_t Entries = entryCount(Slave);
    // 255 analog inputs are refused with -513, while 254 pass further down. Types that do not fit
    // the kind give -22.
    EXPECT_EQ(-513, Slave.createAnalogInputs(255, CO_INTEGER16));
    EXPECT_EQ(-22, Slave.createAnalogInputs(4, CO_UNSIGNED16));
    EXPECT_EQ(-22, Slave.createDigitalOutputs(4, CO_REAL32, CLocalObjDicEntry::tWriteCallback()));
    EXPECT_EQ(-22, Slave.createAnalogOutputs(4, CO_UNSIGNED8, CLocalObjDicEntry::tWriteCallback()));
    // A repeat would resize the array the first entries point into.
    const uint8_t* Storage = Slave.m_DigIn8bit.data();
    // Repeats are refused with -22 whatever the count, and the storage, its size, the entry count
    // and the device type all stay as they were.
    EXPECT_EQ(-22, Slave.createDigitalInputs(3, CO_UNSIGNED8));
    EXPECT_EQ(-22, Slave.createDigitalInputs(20, CO_UNSIGNED8));
    EXPECT_EQ(Storage, Slave.m_DigIn8bit.data());
    EXPECT_EQ(3u, Slave.m_DigIn8bit.size());
    EXPECT_EQ(Entries, entryCount(Slave));
    EXPECT_EQ(0x10191u, entryValue(Slave, 0x1000, 0));

    // 254 REAL32 inputs are accepted, with the count in 0x6403 sub 0, and the analog-input bit
    // 0x40000 makes the device type 0x50191.
    ASSERT_EQ(0, Slave.createAnalogInputs(254, CO_REAL32));
    EXPECT_EQ(254u, entryValue(Slave, 0x6403, 0));
    EXPECT_EQ(0x50191u, entryValue(Slave, 0x1000, 0));
}

TEST(Ds401SlaveTest, EmptyDeclarationStillAnnouncesItsKind)
{
    DS401::CGenericIoSlave Slave(9);
    // A zero count creates only sub 0, holding 0, and no storage, but the digital-input bit is
    // still set.
    ASSERT_EQ(0, Slave.createDigitalInputs(0, CO_UNSIGNED8));
    EXPECT_EQ(0u, entryValue(Slave, 0x6000, 0));
    EXPECT_EQ(nullptr, Slave.objectDictionary()->findObjDicEntry(0x6000, 1));
    EXPECT_TRUE(Slave.m_DigIn8bit.empty());
    EXPECT_EQ(0x10191u, entryValue(Slave, 0x1000, 0));
}

TEST(Ds401SlaveTest, OutputsGetTheirHandlers)
{
    DS401::CGenericIoSlave Slave(9);
    // With an empty callback, the default handler goes only to 8-bit digital outputs at 0x6200 and
    // INTEGER16 analog outputs at 0x6411. 0x6300 and 0x6412 get no handler, though 0x6412 still
    // maps into receive PDOs. Digital outputs 0x20000 plus analog outputs 0x80000 give 0x0A0191.
    ASSERT_EQ(0, Slave.createDigitalOutputs(1, CO_UNSIGNED16, CLocalObjDicEntry::tWriteCallback()));
    ASSERT_EQ(0, Slave.createDigitalOutputs(1, CO_UNSIGNED8, CLocalObjDicEntry::tWriteCallback()));
    ASSERT_EQ(0, Slave.createAnalogOutputs(1, CO_INTEGER16, CLocalObjDicEntry::tWriteCallback()));
    ASSERT_EQ(0, Slave.createAnalogOutputs(1, CO_INTEGER32, CLocalObjDicEntry::tWriteCallback()));
    EXPECT_FALSE(Slave.objectDictionary()->findObjDicEntry(0x6300, 1)->hasWriteCallback());
    EXPECT_TRUE(Slave.objectDictionary()->findObjDicEntry(0x6200, 1)->hasWriteCallback());
    EXPECT_TRUE(Slave.objectDictionary()->findObjDicEntry(0x6411, 1)->hasWriteCallback());
    EXPECT_FALSE(Slave.objectDictionary()->findObjDicEntry(0x6412, 1)->hasWriteCallback());
    EXPECT_TRUE(Slave.objectDictionary()->findObjDicEntry(0x6412, 1)->isMappableIntoRPDO());
    EXPECT_EQ(0x0A0191u, entryValue(Slave, 0x1000, 0));

    struct Own {
        int Calls = 0;
        bool onWrite(CLocalObjDicEntry*, CObjDicWriteParam&)
        {
            ++Calls;
            return true;
        }
    } Handler;
    // A non-empty callback is installed as given, here on the REAL32 outputs at 0x6413.
    ASSERT_EQ(0, Slave.createAnalogOutputs(2, CO_REAL32, CLocalObjDicEntry::tWriteCallback(&Handler, &Own::onWrite)));
    EXPECT_TRUE(Slave.objectDictionary()->findObjDicEntry(0x6413, 2)->hasWriteCallback());
}

TEST_F(Ds401IoTest, SlaveDefaultHandlerPrintsAndStoresTheValue)
{
    ASSERT_EQ(0, Peer.createAnalogOutputs(2, CO_INTEGER16, CLocalObjDicEntry::tWriteCallback()));
    // 0xFFFE written raw to 0x6411 sub 2 is printed as the signed value -2 for channel 1, and the
    // raw bytes read back unchanged.
    const uint16_t Raw = 0xFFFE;
    testing::internal::CaptureStderr();
    EXPECT_EQ(0, Dev.writeObjDicEntry(&Raw, 2, 0x6411, 2, true));
    const std::string Err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos,
              Err.find("onAnalogOutputWrite() not properly implemented - value -2 stored for channel 1\n"))
        << Err;
    uint16_t Back = 0;
    EXPECT_EQ(0, Dev.readObjDicEntry(&Back, 2, 0x6411, 2, true));
    EXPECT_EQ(0xFFFE, Back);
}
