// The KS Vario controller proxy and its channel-multiplexed PDOs: against a
// recording SDO server over the simulated bus, and with a scripted node
// answer for the mapping and frame edge cases.
#include "SdoTestUtil.h"

#include <ScriptedCanController.h>
#include <SdoDecoder.h>
#include <SimNetwork.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds301/KsVarioCmRemoteRxPDO.h>
#include <opalio/driver/ds301/KsVarioCmRemoteTxPDO.h>
#include <opalio/driver/ds301/KsVarioCtrl.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/sdo/SdoAbortCodes.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

typedef std::vector<std::string> Strings;

constexpr uint8_t CHANNELS = 4;

// The controller's objects as 4-channel arrays and its PDO records, all
// configuration entries starting with every bit set.
struct KsVarioDictionary {
    // Registers, for each of the eight arrays, one 16-bit entry per channel at sub-index
    // channel+1, and gives it the start value 0x1000*(position+1)+channel. Each array and channel
    // pair so starts distinct: 0x24C0 is at position 2, so its channel 1 (sub-index 2) starts at
    // 0x3001. The communication and mapping entries start with every bit set, so a test can tell
    // an entry the proxy wrote from one it left alone.
    explicit KsVarioDictionary(CSDOServer& S)
    {
        // The order here must match the list in value(), because Values is indexed by the position
        // in this list and not by the object index.
        const uint16_t Arrays[] = {0x2476, 0x24BF, 0x24C0, 0x24C5, 0x24D6, 0x25C2, 0x25C4, 0x25DF};
        for (size_t a = 0; a < sizeof(Arrays) / sizeof(Arrays[0]); ++a) {
            for (uint8_t c = 0; c < CHANNELS; ++c) {
                Values[a][c] = static_cast<uint16_t>(0x1000 * (a + 1) + c);
                S.addObjDicEntry(Arrays[a], static_cast<uint8_t>(c + 1), &Values[a][c], 2, CO_UNSIGNED16,
                                 IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
            }
        }
        // Input status of channel 40, so that its bit test gets a value.
        S.addObjDicEntry(0x25C2, 41, &InputStatus40, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        // One 16-bit word whose bits readAnalogInFail tests by channel number, so one upload
        // serves every channel.
        S.addObjDicEntry(0x22D4, 0, &AnalogInFail, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        // Four alarm objects at 0x23A4, 0x23A6, 0x23A8 and 0x23AA, each holding two channels, one
        // byte each; readAlarmStatus picks the object and the byte from the channel.
        for (uint8_t i = 0; i < 4; ++i)
            S.addObjDicEntry(static_cast<uint16_t>(0x23A4 + 2 * i), 0, &AlarmStatus[i], 2, CO_UNSIGNED16,
                             IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        // Communication records of the first receive PDO (0x1400) and transmit PDO (0x1800), with
        // their mapping records below, as laid out in CANopen DS301.
        S.addObjDicEntry(0x1400, 1, &RxCobId, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1400, 2, &RxType, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1800, 1, &TxCobId, 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1800, 2, &TxType, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1800, 3, &Inhibit, 2, CO_UNSIGNED16, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        // Sub-index 0 of a mapping record is its one-byte count of mapped objects; the proxy
        // writes 0 before the entries and the final count after them.
        S.addObjDicEntry(0x1600, 0, &RxCount, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        S.addObjDicEntry(0x1A00, 0, &TxCount, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
        for (uint8_t i = 0; i < 4; ++i) {
            // The entry pointer is kept so that a test can hang a refusing write callback on the
            // first receive mapping entry.
            RxMapEntry[i] = S.addObjDicEntry(0x1600, static_cast<uint8_t>(i + 1), &RxMap[i], 4, CO_UNSIGNED32,
                                             IGNORE_ENDIAN, OD_RW, MAP_NO, nullptr);
            S.addObjDicEntry(0x1A00, static_cast<uint8_t>(i + 1), &TxMap[i], 4, CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW,
                             MAP_NO, nullptr);
        }
    }
    // A write callback that refuses every download into its entry.
    bool refuse(CLocalObjDicEntry*, CObjDicWriteParam& Param)
    {
        // The server sends this abort to the proxy; the test that uses it expects the negated
        // error code converted from the same abort.
        Param.SdoAbortCode = SDO_ABORT_VALUE_INVALID;
        return false;
    }
    // Returns a reference, so a test can both preset what the node will answer and check what a
    // download stored. Channel is zero-based, one less than the sub-index, so value(0x2476, 0) is
    // sub-index 1.
    uint16_t& value(uint16_t Index, uint8_t Channel)
    {
        const uint16_t Arrays[] = {0x2476, 0x24BF, 0x24C0, 0x24C5, 0x24D6, 0x25C2, 0x25C4, 0x25DF};
        // Eight is the length of Arrays, and of the first dimension of Values.
        for (size_t a = 0; a < 8; ++a) {
            if (Arrays[a] == Index)
                return Values[a][Channel];
        }
        // An index outside the eight arrays throws, so a mistyped index fails the test instead of
        // reading another object's value.
        throw std::out_of_range("no such array");
    }

    uint16_t Values[8][CHANNELS] = {};
    // Every bit set, so the test for channel 40 shows that its bit still reads false: bit 40 lies
    // beyond the 16-bit word.
    uint16_t InputStatus40 = 0xFFFF;
    uint16_t AnalogInFail = 0;
    uint16_t AlarmStatus[4] = {};
    // The all-ones start values let a test see which entries were written; after a refused mapping
    // download, RxMap[1] keeps 0xFFFFFFFF.
    uint32_t RxCobId = 0xFFFFFFFF;
    uint8_t RxType = 0xFF;
    uint32_t TxCobId = 0xFFFFFFFF;
    uint8_t TxType = 0xFF;
    uint16_t Inhibit = 0xFFFF;
    uint8_t RxCount = 0xFF;
    uint8_t TxCount = 0xFF;
    uint32_t RxMap[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t TxMap[4] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    CLocalObjDicEntry* RxMapEntry[4] = {};
};

// Builds the failure text in the form the logger writes, so that tests can search the captured
// log; the negated code is shown again in hex, e.g. -1036 gives "-1036 0x040c".
std::string failureLine(TErrCode Code)
{
    char Buf[200];
    snprintf(Buf, sizeof(Buf), "%s %d 0x%04x - %s", "Return code ", Code, -Code, ErrorToString(Code));
    return Buf;
}

// Bus 0: the master side with remote device 5 and the controller proxy;
// bus 1: node 5 as a recording SDO server; bus 2 records the wire.
class KsVarioTest : public ::testing::Test {
protected:
    // The server answers on bus 1, the device listens on bus 0 and every frame of the wire reaches
    // the recorder through bus 2. The transfer timeouts of both the device and the master bus, in
    // both states, are set to 2000.
    void SetUp() override
    {
        Server.SendToBus = true;
        Net.bus(1).addListener(Server);
        Net.bus(0).addListener(Dev);
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        Dev.setSdoTransferTimeout(2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 2000);
        Net.bus(0).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 2000);
        Dev.setPreOperational(false);
    }
    // The recorder is destroyed before the network (members go in reverse order), so its callback
    // has to be cleared here, or a late frame could call into a destroyed recorder.
    void TearDown() override
    {
        Ks.reset();
        Net.bus(2).setCANRxCallback(tCANMsgCallback());
    }
    // Number of frames written to the wire so far, once the recorder has
    // them all.
    size_t settled() { return Rec.syncRx(Net.controller(2)); }
    // Copies the recorded frames from From on, after settled() has made sure that every frame
    // written so far has arrived.
    std::vector<CCANMsg> framesSince(size_t From)
    {
        settled();
        auto All = Rec.rx();
        return std::vector<CCANMsg>(All.begin() + static_cast<long>(From), All.end());
    }
    // Download strings take the form "2476:01=FA": the index and sub-index, then the value in hex.
    Strings downloadsSince(size_t From) { return sdoDownloads(framesSince(From)); }
    // Uploads as "IIII:SS" (hex); the value read is left out.
    Strings uploadsSince(size_t From)
    {
        Strings Out;
        for (const SdoAccess& A : decodeSdo(framesSince(From))) {
            if (A.Download)
                continue;
            char Buf[16];
            snprintf(Buf, sizeof(Buf), "%04X:%02X", A.Index, A.Sub);
            Out.push_back(Buf);
        }
        return Out;
    }
    // Used with 0x205 for the receive PDO's frames, and with 0x605, node 5's default SDO request
    // identifier, to show that no transfer was started.
    std::vector<CCANMsg> framesWithId(size_t From, uint32_t Id)
    {
        std::vector<CCANMsg> Out;
        for (const CCANMsg& M : framesSince(From)) {
            if (M.getID() == Id)
                Out.push_back(M);
        }
        return Out;
    }
    // The frames of the identifier once Expected of them were recorded (or
    // the wait ended): PDO frames are not answered, so nothing else says
    // that they went through.
    std::vector<CCANMsg> awaitFrames(size_t From, uint32_t Id, size_t Expected)
    {
        // Counts only the frames from From on with that identifier; the frames themselves are then
        // taken again through framesWithId, which waits for the wire to settle first.
        waitUntil([&] {
            size_t n = 0;
            const auto All = Rec.rx();
            for (size_t i = From; i < All.size(); ++i)
                n += All[i].getID() == Id ? 1 : 0;
            return n >= Expected;
        });
        return framesWithId(From, Id);
    }
    // First receive PDO of the proxy, or null when it is not of the channel-multiplexed kind,
    // which is why setUpPdos checks both pointers.
    CKsVarioCmRemoteRxPDO* rxPdo() const
    {
        return dynamic_cast<CKsVarioCmRemoteRxPDO*>((*Ks->m_RemoteRxPDOList)[0]);
    }
    CKsVarioCmRemoteTxPDO* txPdo() const
    {
        return dynamic_cast<CKsVarioCmRemoteTxPDO*>((*Ks->m_RemoteTxPDOList)[0]);
    }
    // Reads two bytes of the device's process data image; Direction chooses the inputs (values the
    // node sends) or the outputs (values sent to the node).
    uint16_t imageValue(uint16_t Index, uint8_t Sub, CProcessDataImage::eProcessDataDirection Direction)
    {
        uint16_t Value = 0;
        CRemoteObjDicEntry Entry(&Value, 2, Index, Sub);
        EXPECT_EQ(0, Dev.processDataImage()->readProcData(Entry, CONSIDER_ENDIAN, Direction));
        return Value;
    }
    void setUpPdos()
    {
        ASSERT_EQ(0, Ks->setupPDOs());
        ASSERT_NE(nullptr, rxPdo());
        ASSERT_NE(nullptr, txPdo());
    }

    // Three simulated buses: the master side, the node side and the recorder.
    SimNetwork Net{3};
    HookRecorder Rec;
    RecordingServer Server{5};
    // Built from Server, so it has to be declared after Server; members are built in declaration
    // order.
    KsVarioDictionary Od{Server};
    CRemoteDevice Dev{5};
    // Declared last, so the proxy is built over a device that already exists, with the four
    // channels that the dictionary provides.
    std::unique_ptr<CKsVarioCtrl> Ks{new CKsVarioCtrl(&Dev, CHANNELS)};
};

// ---------------------------------------------------------------------------
// Channel operations of a pre-operational node: every access by SDO

TEST_F(KsVarioTest, ChannelValuesTravelBySdoToTheChannelsSubIndex)
{
    // Channel 0 goes to sub-index 1; the single download carries 0xFA, which is 250.
    size_t From = settled();
    EXPECT_EQ(0, Ks->writeSetpoint(0, 250));
    EXPECT_EQ((Strings{"2476:01=FA"}), downloadsSince(From));
    EXPECT_EQ(250, Od.value(0x2476, 0));

    // -300 is stored as its 16-bit two's complement; readSetpoint returns it signed.
    Od.value(0x2476, 1) = static_cast<uint16_t>(-300);
    int16_t Setpoint = 0;
    From = settled();
    EXPECT_EQ(0, Ks->readSetpoint(1, Setpoint));
    EXPECT_EQ(-300, Setpoint);
    EXPECT_EQ((Strings{"2476:02"}), uploadsSince(From));

    // 0xFFFE is read into a 32-bit status and must come out as 65534, not sign-extended.
    Od.value(0x24D6, 2) = 0xFFFE;
    uint32_t Status = 0;
    EXPECT_EQ(0, Ks->readStatus(2, Status));
    EXPECT_EQ(65534u, Status) << "16 bits, zero-extended";

    // The controlword is read back with exactly the two flags that were written, 0x8040.
    EXPECT_EQ(0, Ks->writeCtrlword(3, CKsVarioCtrl::CW_ALARM_RESET | CKsVarioCtrl::CW_TAKE_OPTIM_PARAM));
    uint16_t Ctrlword = 0;
    EXPECT_EQ(0, Ks->readCtrlword(3, Ctrlword));
    EXPECT_EQ(0x8040, Ctrlword);
    // The checks below show where each value goes: the manual control value to 0x24C5, the process
    // value from 0x24C0 and the PID control value from 0x24BF.
    EXPECT_EQ(0, Ks->writeManualControlValue(1, -5));
    EXPECT_EQ(static_cast<uint16_t>(-5), Od.value(0x24C5, 1));
    int16_t Value = 0;
    EXPECT_EQ(0, Ks->readProcessValue(0, Value));
    EXPECT_EQ(static_cast<int16_t>(Od.value(0x24C0, 0)), Value);
    EXPECT_EQ(0, Ks->readPIDControlValue(2, Value));
    EXPECT_EQ(static_cast<int16_t>(Od.value(0x24BF, 2)), Value);

    // The count is the one passed to the constructor, not an upload.
    uint8_t Count = 0;
    EXPECT_EQ(0, Ks->getNoOfChannels(Count));
    EXPECT_EQ(CHANNELS, Count);

    // A channel the node does not have: the node's answer.
    EXPECT_EQ(-1036, Ks->readCtrlword(9, Ctrlword));
}

TEST_F(KsVarioTest, AlarmStatusTakesTheChannelsByteOfItsPairObject)
{
    // Object 0x23A8 serves channels 4 and 5: channel 4 takes the low byte 0x12 and channel 5 the
    // high byte 0xAB. Channel 7 uses 0x23AA and its high byte, 0x77.
    Od.AlarmStatus[2] = 0xAB12; // 0x23A8: channels 4 and 5
    uint8_t Alarm = 0;
    size_t From = settled();
    EXPECT_EQ(0, Ks->readAlarmStatus(5, Alarm));
    EXPECT_EQ(0xAB, Alarm);
    EXPECT_EQ((Strings{"23A8:00"}), uploadsSince(From));
    EXPECT_EQ(0, Ks->readAlarmStatus(4, Alarm));
    EXPECT_EQ(0x12, Alarm);
    Od.AlarmStatus[3] = 0x7700;
    EXPECT_EQ(0, Ks->readAlarmStatus(7, Alarm));
    EXPECT_EQ(0x77, Alarm);

    // Beyond the four objects lies no alarm status.
    for (uint8_t Channel : {8, 9, 29, 255}) {
        // Channels from 8 on lie beyond the four objects: the call returns -513, starts no
        // transfer on 0x605 and leaves Alarm as it was.
        From = settled();
        Alarm = 0x5A;
        EXPECT_EQ(-513, Ks->readAlarmStatus(Channel, Alarm)) << int(Channel);
        EXPECT_TRUE(framesWithId(From, 0x605).empty()) << "no transfer for channel " << int(Channel);
        EXPECT_EQ(0x5A, Alarm);
    }
}

TEST_F(KsVarioTest, GroupAlarmsReportWhetherGroupZeroHasAnAlarm)
{
    uint8_t Alarms = 7;
    // A word of 0x0100 in group 0 gives 1, a word of 0 gives 0; Alarms starts at 7 so that each
    // result shows it was written.
    Od.value(0x25C4, 0) = 0x0100;
    EXPECT_EQ(0, Ks->readGroupAlarms(Alarms));
    EXPECT_EQ(1, Alarms);
    Od.value(0x25C4, 0) = 0;
    Alarms = 7;
    EXPECT_EQ(0, Ks->readGroupAlarms(Alarms));
    EXPECT_EQ(0, Alarms);

    Od.value(0x25C4, 0) = 0x0100;
    // When the upload is refused, the error comes back and Alarms is still set to 0.
    Server.RefuseRead = 0x06020000;
    Alarms = 7;
    EXPECT_EQ(-1036, Ks->readGroupAlarms(Alarms));
    EXPECT_EQ(0, Alarms);
    Server.RefuseRead = 0;

    // A single group's whole 16-bit word; group 2 is sub-index 3.
    uint16_t Alarm = 0;
    Od.value(0x25C4, 2) = 0x0042;
    EXPECT_EQ(0, Ks->readGroupAlarm(2, Alarm));
    EXPECT_EQ(0x0042, Alarm);
}

TEST_F(KsVarioTest, ChannelBitsBeyondTheSixteenBitWordAreFalse)
{
    struct Case {
        uint8_t Channel;
        uint16_t Word;
        bool Expected;
    };
    // Bits 0 to 15 give channels 0 to 15; from channel 16 on the answer is false even with every
    // bit set, including channel 255.
    const Case Cases[] = {{3, 0x0008, true}, {3, 0xFFF7, false}, {0, 0x0001, true},   {15, 0x8000, true},
                          {16, 0xFFFF, false}, {20, 0xFFFF, false}, {31, 0xFFFF, false}, {32, 0xFFFF, false},
                          {40, 0xFFFF, false}, {255, 0xFFFF, false}};
    for (const Case& C : Cases) {
        Od.AnalogInFail = C.Word;
        // Starts at the opposite of the expected value, so the check proves that the call wrote
        // the result.
        bool Failed = !C.Expected;
        EXPECT_EQ(0, Ks->readAnalogInFail(C.Channel, Failed));
        EXPECT_EQ(C.Expected, Failed) << "analog input of channel " << int(C.Channel);
    }

    // Input status: one object per channel, bit by channel number.
    Od.value(0x25C2, 3) = 0x0008;
    // Channel 3 reads 0x25C2 sub-index 4 and tests bit 3; channel 2 reads sub-index 3 and tests
    // bit 2, so the same 0x0008 gives false there.
    bool Input = false;
    EXPECT_EQ(0, Ks->readInputStatus(3, Input));
    EXPECT_TRUE(Input);
    Od.value(0x25C2, 2) = 0x0008;
    EXPECT_EQ(0, Ks->readInputStatus(2, Input));
    EXPECT_FALSE(Input);
    Input = true;
    EXPECT_EQ(0, Ks->readInputStatus(40, Input));
    EXPECT_FALSE(Input) << "channel 40 with every bit set";
}

// ---------------------------------------------------------------------------
// Configured PDOs

TEST_F(KsVarioTest, ConfiguredPdosMapEveryChannelAndWriteTheMultiplexedConfiguration)
{
    // setupPDOs uploads each mapped object for every channel, then writes the communication and
    // mapping records of both PDOs.
    const size_t From = settled();
    ASSERT_EQ(0, Ks->setupPDOs());
    const std::vector<CCANMsg> Frames = framesSince(From);

    // 2 objects x 4 channels per PDO, uploaded before anything is written.
    Strings Initial;
    // Indexes below 0x2000 are left out, so only the uploads of the channel objects remain.
    for (const SdoAccess& A : decodeSdo(Frames)) {
        if (!A.Download && A.Index >= 0x2000) {
            char Buf[16];
            snprintf(Buf, sizeof(Buf), "%04X:%02X", A.Index, A.Sub);
            Initial.push_back(Buf);
        }
    }
    // The transmit PDO's objects 0x2476 and 0x25DF come first, then the receive PDO's 0x24D6 and
    // 0x24C0, each for sub-indexes 1 to 4.
    EXPECT_EQ((Strings{"2476:01", "2476:02", "2476:03", "2476:04", "25DF:01", "25DF:02", "25DF:03", "25DF:04",
                       "24D6:01", "24D6:02", "24D6:03", "24D6:04", "24C0:01", "24C0:02", "24C0:03", "24C0:04"}),
              Initial);
    // For each mapping record the count goes to 0, the entries follow and the count goes to 3
    // last. Following DS301, 0x2FFE0010 maps the channel entry at 16 bits and 0x24D60110 maps
    // 0x24D6 sub-index 1 at 16 bits. 0x1800:03 is 0x2710, the 10000 checked as inhibit time below.
    EXPECT_EQ((Strings{"1400:01=40000205", "1400:02=FE", "1600:00=0", "1600:01=2FFE0010", "1600:02=24D60110",
                       "1600:03=24C00110", "1600:00=3", "1800:01=40000185", "1800:02=FE", "1800:03=2710",
                       "1A00:00=0", "1A00:01=2FFE0010", "1A00:02=24760110", "1A00:03=25DF0110", "1A00:00=3"}),
              sdoDownloads(Frames));

    ASSERT_EQ(1, Ks->m_RemoteRxPDOList->size());
    ASSERT_EQ(1, Ks->m_RemoteTxPDOList->size());
    ASSERT_NE(nullptr, rxPdo());
    ASSERT_NE(nullptr, txPdo());
    // Two bytes for the channel entry plus two bytes for each of the two objects.
    EXPECT_EQ(6, rxPdo()->getDataLen()) << "channel entry and two objects";
    EXPECT_EQ(3, rxPdo()->mappedObjCnt());
    EXPECT_EQ(10000, txPdo()->inhibitTime100us());
    EXPECT_EQ(txPdo(), Net.bus(0).listener(0x185)) << "the transmit PDO receives at once";
    // Places 0 to 2 are taken, so place 3 is empty.
    EXPECT_EQ(nullptr, rxPdo()->mappingEntry(3));
    ASSERT_NE(nullptr, rxPdo()->mappingEntry(2));
    // 0x24C0 covers all four channels and starts at byte 4, after the channel entry (bytes 0 and
    // 1) and 0x24D6 (bytes 2 and 3).
    EXPECT_EQ(4u, rxPdo()->mappingEntry(2)->channelCount());
    EXPECT_EQ(4, rxPdo()->mappingEntry(2)->mappingStartByte());

    // The image holds the node's values (bytes as they came).
    for (uint8_t c = 0; c < CHANNELS; ++c) {
        const uint8_t Sub = static_cast<uint8_t>(c + 1);
        EXPECT_EQ(Od.value(0x2476, c), imageValue(0x2476, Sub, CProcessDataImage::LocalInputProcessData));
        EXPECT_EQ(Od.value(0x25DF, c), imageValue(0x25DF, Sub, CProcessDataImage::LocalInputProcessData));
        EXPECT_EQ(Od.value(0x24D6, c), imageValue(0x24D6, Sub, CProcessDataImage::LocalOutputProcessData));
        EXPECT_EQ(Od.value(0x24C0, c), imageValue(0x24C0, Sub, CProcessDataImage::LocalOutputProcessData));
    }
}

TEST_F(KsVarioTest, FailedConfigurationStepEndsTheConfiguration)
{
    // Makes the node refuse the first receive mapping entry, the channel entry.
    Od.RxMapEntry[0]->setEntryWriteCallback(CLocalObjDicEntry::tWriteCallback(&Od, &KsVarioDictionary::refuse));
    VxlTest::LogCapture Log({"DiagLogger"});
    const size_t From = settled();
    const TErrCode Expected = -static_cast<TErrCode>(convAbortToErrCode(SDO_ABORT_VALUE_INVALID));
    EXPECT_EQ(Expected, Ks->setupPDOs());
    EXPECT_TRUE(Log.containsFragment("DiagLogger", failureLine(Expected)));
    // The refused channel entry was the last download.
    EXPECT_EQ((Strings{"1400:01=40000205", "1400:02=FE", "1600:00=0", "1600:01=2FFE0010"}), downloadsSince(From));
    // The count stays at the 0 written before the entries, and the second entry is never written.
    EXPECT_EQ(0xFFFFFFFFu, Od.RxMap[1]);
    EXPECT_EQ(0, Od.RxCount);
}

// ---------------------------------------------------------------------------
// Sending and receiving on an operational node

TEST_F(KsVarioTest, WrittenChannelsGoOutInOrderOneFrameEach)
{
    // Dev.start(false) puts the node in operation, so written outputs go out as PDO frames instead
    // of SDO.
    setUpPdos();
    Dev.start(false);
    const size_t From = settled();
    const uint16_t Pv2 = 0x1122, Pv0 = 0x3344;
    // TRANSMIT_LATER stores the value in the image and queues its channel: here sub-index 3 first,
    // then sub-index 1.
    EXPECT_EQ(0, Ks->writeProcData(&Pv2, 2, 0x24C0, 3, TRANSMIT_LATER, CONSIDER_ENDIAN));
    EXPECT_EQ(0, Ks->writeProcData(&Pv0, 2, 0x24C0, 1, TRANSMIT_LATER, CONSIDER_ENDIAN));
    EXPECT_TRUE(rxPdo()->needsTransmission());
    EXPECT_TRUE(framesWithId(From, 0x205).empty()) << "nothing sent before transmit";

    // transmit sends one frame per queued channel, in the order they were queued, and empties the
    // queue.
    EXPECT_EQ(0, rxPdo()->transmit());
    EXPECT_FALSE(rxPdo()->needsTransmission());
    const auto Sent = awaitFrames(From, 0x205, 2);
    ASSERT_EQ(2u, Sent.size());
    const uint16_t Sw2 = Od.value(0x24D6, 2), Sw0 = Od.value(0x24D6, 0);
    // Byte 0 is the sub-index (channel + 1) and byte 1 is zero; then 0x24D6 and 0x24C0 follow,
    // little-endian. 0x24D6 keeps the value uploaded at setup, because only 0x24C0 was written.
    EXPECT_EQ(hex(Bytes{3, 0, uint8_t(Sw2), uint8_t(Sw2 >> 8), 0x22, 0x11, 0, 0}), hexOf(Sent[0]));
    EXPECT_EQ(hex(Bytes{1, 0, uint8_t(Sw0), uint8_t(Sw0 >> 8), 0x44, 0x33, 0, 0}), hexOf(Sent[1]));
    // The frame is six bytes long, as the mapping is; the zeros after that lie outside the frame.
    EXPECT_EQ(6, Sent[0].getDataLen());
    EXPECT_EQ(6, Sent[1].getDataLen());

    // Nothing queued: nothing sent.
    const size_t Quiet = settled();
    EXPECT_EQ(0, rxPdo()->transmit());
    EXPECT_TRUE(framesWithId(Quiet, 0x205).empty());
}

TEST_F(KsVarioTest, ChannelWrittenTwiceIsSentOnceWithTheLatestValues)
{
    setUpPdos();
    Dev.start(false);
    const size_t From = settled();
    // The channel is queued once; its frame carries the last value, 0x0BB8, and the status 0x00C3
    // written after it.
    const uint16_t First = 1, Second = 0x0BB8, Status = 0x00C3;
    EXPECT_EQ(0, Ks->writeProcData(&First, 2, 0x24C0, 3, TRANSMIT_LATER, CONSIDER_ENDIAN));
    EXPECT_EQ(0, Ks->writeProcData(&Second, 2, 0x24C0, 3, TRANSMIT_LATER, CONSIDER_ENDIAN));
    EXPECT_EQ(0, Ks->writeProcData(&Status, 2, 0x24D6, 3, TRANSMIT_LATER, CONSIDER_ENDIAN));
    EXPECT_EQ(0, Ks->transmitPDOs());
    const auto Sent = awaitFrames(From, 0x205, 1);
    ASSERT_EQ(1u, Sent.size());
    // Channel byte 3, then 0x00C3 and 0x0BB8, little-endian.
    EXPECT_EQ("03 00 C3 00 B8 0B 00 00", hexOf(Sent[0]));
}

TEST_F(KsVarioTest, OperationalWritesOfMappedOutputsTransmitAtOnce)
{
    setUpPdos();
    Dev.start(false);
    size_t From = settled();
    // The set point is a value the node sends: no output entry, so by SDO.
    EXPECT_EQ(0, Ks->writeSetpoint(0, 250));
    EXPECT_EQ((Strings{"2476:01=FA"}), downloadsSince(From));
    EXPECT_TRUE(framesWithId(From, 0x205).empty());

    // The receive PDO's objects are sent at once.
    From = settled();
    const uint16_t Status = 0x0102;
    // TRANSMIT_NOW sends the channel's frame at once, with no SDO transfer.
    EXPECT_EQ(0, Ks->writeProcData(&Status, 2, 0x24D6, 2, TRANSMIT_NOW, CONSIDER_ENDIAN));
    const auto Sent = awaitFrames(From, 0x205, 1);
    ASSERT_EQ(1u, Sent.size());
    EXPECT_EQ(2, Sent[0][0]);
    EXPECT_EQ(0x02, Sent[0][2]);
    EXPECT_EQ(0x01, Sent[0][3]);
    EXPECT_TRUE(decodeSdo(framesSince(From)).empty());
}

TEST_F(KsVarioTest, ReceivedFramesStoreTheNamedChannelsValues)
{
    setUpPdos();
    Dev.start(false);
    VxlTest::LogCapture Log({"DiagLogger"});
    // A frame on node 5's transmit identifier: byte 0 names sub-index 2, bytes 2-3 go to 0x2476
    // and bytes 4-5 to 0x25DF.
    Net.bus(1).writeMsg(frame(0x185, {0x02, 0x00, 0x34, 0x12, 0x78, 0x56}));
    ASSERT_TRUE(waitUntil(
        [&] { return imageValue(0x25DF, 2, CProcessDataImage::LocalInputProcessData) == 0x5678; }));
    EXPECT_EQ(0x1234, imageValue(0x2476, 2, CProcessDataImage::LocalInputProcessData));
    uint16_t Ctrlword = 0;
    // In operation, readCtrlword takes 0x25DF of channel 1 from the image, with no upload.
    EXPECT_EQ(0, Ks->readCtrlword(1, Ctrlword));
    EXPECT_EQ(0x5678, Ctrlword) << "read back through the image";
    // Sub-index 1 keeps the value uploaded at setup.
    EXPECT_EQ(Od.value(0x2476, 0), imageValue(0x2476, 1, CProcessDataImage::LocalInputProcessData));

    // A channel byte of 0 wraps round to channel 255, and 5 names channel 4; both are logged as
    // out of bounds and store nothing.
    Net.bus(1).writeMsg(frame(0x185, {0x00, 0x00, 0x11, 0x11, 0x22, 0x22}));
    Net.bus(1).writeMsg(frame(0x185, {0x05, 0x00, 0x11, 0x11, 0x22, 0x22}));
    ASSERT_TRUE(waitUntil([&] { return Log.containsFragment("DiagLogger", "Rx channel number 4 out of bounds"); }));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Rx channel number 255 out of bounds"));
    // No sub-index may hold the values of the two refused frames.
    for (uint8_t Sub = 1; Sub <= CHANNELS; ++Sub) {
        EXPECT_NE(0x1111, imageValue(0x2476, Sub, CProcessDataImage::LocalInputProcessData));
        EXPECT_NE(0x2222, imageValue(0x25DF, Sub, CProcessDataImage::LocalInputProcessData));
    }
}

// ---------------------------------------------------------------------------
// PDOs read from the node

TEST_F(KsVarioTest, NodePdosWithTheChannelEntryBecomeMultiplexed)
{
    // Presets the node with the configuration that setupPDOs would write, with the channel entry
    // in the first place of both mappings.
    Od.RxCobId = 0x40000205;
    Od.RxCount = 3;
    Od.RxMap[0] = 0x2FFE0010;
    Od.RxMap[1] = 0x24D60110;
    Od.RxMap[2] = 0x24C00110;
    Od.TxCobId = 0x40000185;
    Od.TxCount = 3;
    Od.TxMap[0] = 0x2FFE0010;
    Od.TxMap[1] = 0x24760110;
    Od.TxMap[2] = 0x25DF0110;
    const size_t From = settled();
    // initPDOConfig only reads: both PDOs become multiplexed because their first mapping entry is
    // the channel entry.
    EXPECT_EQ(0, Ks->initPDOConfig());
    ASSERT_EQ(1, Ks->m_RemoteRxPDOList->size());
    ASSERT_EQ(1, Ks->m_RemoteTxPDOList->size());
    ASSERT_NE(nullptr, rxPdo());
    ASSERT_NE(nullptr, txPdo());
    EXPECT_EQ(0x40000205u, rxPdo()->COBID().getValue());
    EXPECT_EQ(0x205u, rxPdo()->getID());
    EXPECT_EQ(0x40000185u, txPdo()->COBID().getValue());
    EXPECT_EQ(txPdo(), Net.bus(0).listener(0x185));
    EXPECT_EQ(3, txPdo()->mappedObjCnt());
    EXPECT_EQ(3, rxPdo()->mappedObjCnt());
    EXPECT_EQ(6, rxPdo()->getDataLen());
    // Four channels for each of the two transmit objects give 8 uploads.
    int ChannelUploads = 0;
    for (const std::string& U : uploadsSince(From)) {
        if (U.compare(0, 4, "2476") == 0 || U.compare(0, 4, "25DF") == 0)
            ++ChannelUploads;
    }
    EXPECT_EQ(8, ChannelUploads);
    EXPECT_TRUE(downloadsSince(From).empty()) << "reading the configuration writes nothing";
}

TEST_F(KsVarioTest, NodePdosWithoutTheChannelEntryStayOrdinary)
{
    // No channel entry in the first mapping place, so both PDOs stay of the ordinary type; the
    // transmit PDO has no mapped objects.
    Od.TxCobId = 0x40000185;
    Od.TxCount = 0;
    Od.RxCobId = 0x40000205;
    Od.RxCount = 1;
    Od.RxMap[0] = 0x24D60110;
    EXPECT_EQ(0, Ks->readTxPdoCommParam(0));
    EXPECT_EQ(0, Ks->readRxPdoCommParam(0));
    ASSERT_EQ(1, Ks->m_RemoteTxPDOList->size());
    auto* pTx = dynamic_cast<CRemoteTxPDO*>((*Ks->m_RemoteTxPDOList)[0]);
    ASSERT_NE(nullptr, pTx);
    EXPECT_EQ(pTx, Net.bus(0).listener(0x185));
    auto* pRx = dynamic_cast<CRemoteRxPDO*>((*Ks->m_RemoteRxPDOList)[0]);
    ASSERT_NE(nullptr, pRx);
    EXPECT_EQ(0x205u, pRx->getID());
}

TEST_F(KsVarioTest, FailedCommunicationReadIsLoggedAndReturned)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    // With every upload refused, both reads return the error, log it, and add no PDO.
    Server.RefuseRead = 0x06020000;
    EXPECT_EQ(-1036, Ks->readRxPdoCommParam(0));
    EXPECT_EQ(-1036, Ks->readTxPdoCommParam(0));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1036)));
    EXPECT_EQ(0, Ks->m_RemoteRxPDOList->size());
    EXPECT_EQ(0, Ks->m_RemoteTxPDOList->size());
}

// ---------------------------------------------------------------------------
// Scripted node answers: mapping and frame edge cases without a bus

// A controller whose SDO reads come from a table (little-endian words).
class ScriptedKsVario : public CKsVarioCtrl {
public:
    using CKsVarioCtrl::CKsVarioCtrl;
    // Each read counts as an upload. An index without an answer returns -1036, the same code that
    // a refused upload gives in the bus tests. The value is cut into four little-endian bytes and
    // at most wSize of them are copied: 0xA55A with wSize 1 gives 0x5A.
    TErrCode readObjDicEntry(void* pBuf, uint16_t wSize, uint16_t Index, uint8_t Sub, eEndianHandling) override
    {
        ++Uploads;
        auto It = Answers.find(CObjDicIndex(Index, Sub).data());
        if (It == Answers.end())
            return -1036;
        uint8_t Bytes[4];
        for (unsigned i = 0; i < 4; ++i)
            Bytes[i] = static_cast<uint8_t>(It->second >> (8 * i));
        std::memcpy(pBuf, Bytes, wSize < 4 ? wSize : 4);
        return 0;
    }
    void answer(uint16_t Index, uint8_t Sub, uint32_t Value) { Answers[CObjDicIndex(Index, Sub).data()] = Value; }
    // Answers sub-indexes 1 to Channels with the same value, one per channel.
    void answerChannels(uint16_t Index, uint8_t Channels, uint32_t Value)
    {
        for (uint8_t c = 1; c <= Channels; ++c)
            answer(Index, c, Value);
    }

    std::map<uint32_t, uint32_t> Answers;
    int Uploads = 0;
};

class KsVarioScriptedTest : public ::testing::Test {
protected:
    // Transmit PDO number 0 on identifier 0x185, added to the controller's list so that the
    // controller knows it.
    CKsVarioCmRemoteTxPDO* addTx(uint8_t Channels)
    {
        auto* p = new CKsVarioCmRemoteTxPDO(&Ks, 0, 0x185u, Channels);
        Ks.m_RemoteTxPDOList->addItem(p);
        return p;
    }
    // Receive PDO number 0, built without a CAN identifier.
    CKsVarioCmRemoteRxPDO* addRx(uint8_t Channels)
    {
        auto* p = new CKsVarioCmRemoteRxPDO(&Ks, 0, Channels);
        Ks.m_RemoteRxPDOList->addItem(p);
        return p;
    }
    CProcessDataImage& image() { return *Node.processDataImage(); }
    const CProcessDataEntry* input(uint16_t Index, uint8_t Sub)
    {
        return image().getProcDataEntry(Index, Sub, CProcessDataImage::LocalInputProcessData);
    }

    // Declared before Ks, which is built over it.
    CRemoteDevice Node{5};
    ScriptedKsVario Ks{&Node, CHANNELS};
};

TEST_F(KsVarioScriptedTest, MappingAnswersThatDoNotFitAreRefused)
{
    struct Case {
        const char* Name;
        bool Receive;
        std::vector<uint32_t> Mapping; // count first
        TErrCode Expected;
        uint8_t InUse;
        const char* Trace;
    };
    // Five places: channel entry plus four 16-bit objects make 10 bytes, more than 8, so -105 with
    // 4 kept. A length of 0 gives -22. 0x40 is 64 bits, so 2+8 bytes, again -105. A count of 200
    // fails at the first sub-index that has no answer, sub-index 3, with 2 kept.
    const Case Cases[] = {
        {"four objects", true, {5, 0x2FFE0010, 0x24D60110, 0x24C00110, 0x24BF0110, 0x24C50110}, -105, 4,
         "m_DLC 10 out of bounds (8)"},
        {"four objects, transmit", false, {5, 0x2FFE0010, 0x24760110, 0x25DF0110, 0x24BF0110, 0x24C00110}, -105, 4,
         nullptr},
        {"length 0", false, {2, 0x2FFE0010, 0x24760100}, -22, 1, nullptr},
        {"eight bytes", false, {2, 0x2FFE0010, 0x24760140}, -105, 1, nullptr},
        {"count beyond the answers", false, {200, 0x2FFE0010, 0x24760110}, -1036, 2, nullptr},
    };
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        ScriptedKsVario Dev{&Node, CHANNELS};
        // The PDO type depends on the case: receive cases go to the receive list, transmit cases
        // to the transmit list.
        IPDO* pPdo = C.Receive ? static_cast<IPDO*>(new CKsVarioCmRemoteRxPDO(&Dev, 0, CHANNELS))
                               : static_cast<IPDO*>(new CKsVarioCmRemoteTxPDO(&Dev, 0, 0x185u, CHANNELS));
        (C.Receive ? Dev.m_RemoteRxPDOList : Dev.m_RemoteTxPDOList)->addItem(pPdo);
        const uint16_t Mapping = pPdo->objDicIndexMapping();
        // Mapping[0] is the count at sub-index 0; the mapping entries follow from sub-index 1.
        for (size_t i = 0; i < C.Mapping.size(); ++i)
            Dev.answer(Mapping, static_cast<uint8_t>(i), C.Mapping[i]);
        // Every channel object answers, so only the mapping answers decide each case.
        for (uint16_t Index : {0x2476, 0x25DF, 0x24D6, 0x24C0, 0x24BF, 0x24C5})
            Dev.answerChannels(Index, CHANNELS, 0xBEEF);
        VxlTest::LogCapture Log({"DiagLogger"});
        EXPECT_EQ(C.Expected, pPdo->readMappingFromDev());
        EXPECT_EQ(C.InUse, pPdo->mappedObjCnt());
        EXPECT_EQ(nullptr, pPdo->mappingEntry(C.InUse)) << "nothing stored of the refused object";
        // Each kept place is 16 bits, so the next free byte is 2 per place: four kept give 8.
        EXPECT_EQ(2 * C.InUse, pPdo->mappingEntryStart());
        EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(C.Expected)));
        if (C.Trace != nullptr) {
            EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, C.Trace));
            // After the refused receive mapping the frame length is 8.
            EXPECT_EQ(8, dynamic_cast<CCANMsg*>(pPdo)->getDataLen());
        }
    }
}

TEST_F(KsVarioScriptedTest, OneByteObjectTakesOneByteOfTheInitialValue)
{
    // Sub-index 1 of the mapping has no answer, yet the read succeeds: the first place is taken to
    // be the channel entry and is never uploaded.
    auto* Tx = addTx(CHANNELS);
    Ks.answer(0x1A00, 0, 3);
    Ks.answer(0x1A00, 2, 0x24BF0108); // 8 bits
    Ks.answer(0x1A00, 3, 0x24C00110);
    Ks.answerChannels(0x24BF, CHANNELS, 0xA55A);
    Ks.answerChannels(0x24C0, CHANNELS, 0x1234);
    EXPECT_EQ(0, Tx->readMappingFromDev()) << "the channel entry is skipped, not mapped";
    EXPECT_EQ(3, Tx->mappedObjCnt());
    // Channel entry 2 bytes, 0x24BF 1 byte, 0x24C0 2 bytes: the next free byte is 5.
    EXPECT_EQ(2 + 1 + 2, Tx->mappingEntryStart());
    const CProcessDataEntry* p = input(0x24BF, 1);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(1, p->getDataSize());
    // The one-byte entry takes the low byte 0x5A of the 16-bit answer 0xA55A.
    EXPECT_EQ(0x5A, p->data()[0]);
    EXPECT_EQ(0x24BF0110u, Tx->mappingEntry(1)->mappingData()) << "the mapping word is 16 bits whatever the size";
    // 0x24C0 starts after the channel entry's two bytes and 0x24BF's one byte.
    EXPECT_EQ(3, Tx->mappingEntry(2)->mappingStartByte());

    // A frame's bytes land by start byte and size.
    Tx->processRxMsg(frame(0x185, {0x04, 0x00, 0x77, 0xCD, 0xAB}));
    EXPECT_EQ(0x77, input(0x24BF, 4)->data()[0]);
    EXPECT_EQ(0xCD, input(0x24C0, 4)->data()[0]);
    EXPECT_EQ(0xAB, input(0x24C0, 4)->data()[1]);
    EXPECT_EQ(0x5A, input(0x24BF, 3)->data()[0]) << "other channels unchanged";
}

TEST_F(KsVarioScriptedTest, FailedInitialUploadLeavesTheObjectUnmapped)
{
    // Channels 1 and 2 answer and channel 3 does not, so the mapping stops with -1036 and only the
    // channel entry stays mapped.
    auto* Rx = addRx(CHANNELS);
    Ks.answer(0x24C0, 1, 0x1111);
    Ks.answer(0x24C0, 2, 0x2222); // channels 3 and 4 do not answer
    VxlTest::LogCapture Log({"DiagLogger"});
    EXPECT_EQ(-1036, Rx->mapChannelProcessData(2, 0x24C0));
    EXPECT_EQ(1, Rx->mappedObjCnt());
    EXPECT_EQ(2, Rx->mappingEntryStart());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1036)));
    // The entries done so far stay, but a write no longer queues a channel.
    EXPECT_NE(nullptr, image().getProcDataEntry(0x24C0, 2, CProcessDataImage::LocalOutputProcessData));
    uint16_t v = 5;
    CRemoteObjDicEntry Entry(&v, 2, 0x24C0, 2);
    // The write into the image succeeds, but no channel is queued.
    EXPECT_EQ(0, image().writeProcData(Entry, CONSIDER_ENDIAN));
    EXPECT_FALSE(Rx->needsTransmission());
}

TEST_F(KsVarioScriptedTest, UnreadableFirstMappingEntryGivesAnOrdinaryPdo)
{
    Ks.answer(0x1400, 1, 0x40000205);
    Ks.answer(0x1600, 0, 3);
    Ks.answer(0x1800, 1, 0x400001A5);
    Ks.answer(0x1A00, 0, 3);
    EXPECT_EQ(0, Ks.readRxPdoCommParam(0)) << "the receive variant returns 0";
    EXPECT_EQ(-1036, Ks.readTxPdoCommParam(0)) << "the transmit variant returns its last read";
    auto* pRx = dynamic_cast<CRemoteRxPDO*>((*Ks.m_RemoteRxPDOList)[0]);
    ASSERT_NE(nullptr, pRx);
    EXPECT_EQ(0x205u, pRx->getID());
    auto* pTx = dynamic_cast<CRemoteTxPDO*>((*Ks.m_RemoteTxPDOList)[0]);
    ASSERT_NE(nullptr, pTx);
    EXPECT_EQ(0x1A5u, pTx->getCanId());

    // A multiplexed receive PDO keeps the COB-ID as read, 29-bit included.
    Ks.answer(0x1401, 1, 0x20012345);
    Ks.answer(0x1601, 0, 1);
    Ks.answer(0x1601, 1, 0x2FFE0010);
    EXPECT_EQ(0, Ks.readRxPdoCommParam(1));
    auto* pCm = dynamic_cast<CKsVarioCmRemoteRxPDO*>((*Ks.m_RemoteRxPDOList)[1]);
    ASSERT_NE(nullptr, pCm);
    EXPECT_EQ(0x12345u, pCm->getID());
    EXPECT_TRUE(pCm->isExtended());
    EXPECT_EQ(0x20012345u, pCm->COBID().getValue());
}

TEST_F(KsVarioScriptedTest, TransmitPdoNeitherSendsNorQueues)
{
    auto* Tx = addTx(CHANNELS);
    Ks.answerChannels(0x2476, CHANNELS, 0);
    ASSERT_EQ(0, Tx->mapChannelProcessData(2, 0x2476));
    EXPECT_EQ(-201, Tx->transmit());
    const CProcessDataEntry* p = input(0x2476, 1);
    Tx->processDataWritten(p);
    EXPECT_EQ(0, Tx->inhibitTime100us());
    EXPECT_EQ(0x185u, Tx->getCanId());

    // Frames shorter than the mapping carry no values.
    Tx->processRxMsg(frame(0x185, {0x01, 0x00, 0x99}));
    EXPECT_EQ(0, p->data()[0]);
    Tx->processRxMsg(frame(0x185, {0x01, 0x00, 0x99, 0x88}));
    EXPECT_EQ(0x99, p->data()[0]);
    EXPECT_EQ(0x88, p->data()[1]);
}

TEST_F(KsVarioScriptedTest, PriorityIsMinusTheMappedBytes)
{
    auto* Rx = addRx(CHANNELS);
    // Nothing is mapped yet, so the data length is 0.
    EXPECT_EQ(0, Rx->getDataLen());
    Ks.answerChannels(0x24D6, CHANNELS, 0);
    Ks.answerChannels(0x24C0, CHANNELS, 0);
    // The given sub-index 9 is not used; entries are made for sub-indexes 1 to 4.
    ASSERT_EQ(0, Rx->mapProcessData(2, 0x24D6, 9)) << "the sub-index is the channel's";
    ASSERT_EQ(0, Rx->mapProcessData(2, 0x24C0, 0));
    EXPECT_EQ(nullptr, image().getProcDataEntry(0x24D6, 9, CProcessDataImage::LocalOutputProcessData));
    // Channel entry plus two 16-bit objects make 6 bytes, so the priority is -6.
    Rx->updatePriority();
    EXPECT_EQ(-6, Rx->priority());
    // Built without an identifier, the receive PDO of node 5 gets 0x40000205.
    EXPECT_EQ(0x40000205u, Rx->COBID().getValue());
}

TEST_F(KsVarioScriptedTest, ControllerGoneBeforeItsNodeLeavesNoListenerBehind)
{
    CRemoteDevice Other(6);
    {
        // The controller and its PDO end with this block, while their node and its image remain.
        ScriptedKsVario Gone(&Other, 2);
        auto* Rx = new CKsVarioCmRemoteRxPDO(&Gone, 0, 2);
        Gone.m_RemoteRxPDOList->addItem(Rx);
        Gone.answerChannels(0x24C0, 2, 0);
        ASSERT_EQ(0, Rx->mapChannelProcessData(2, 0x24C0));
    }
    uint16_t v = 1;
    CRemoteObjDicEntry Entry(&v, 2, 0x24C0, 1);
    // The entry made by the gone PDO can still be written, and it no longer has a write listener.
    EXPECT_EQ(0, Other.processDataImage()->writeProcData(Entry, CONSIDER_ENDIAN));
    EXPECT_EQ(nullptr,
              Other.processDataImage()->getProcDataEntry(0x24C0, 1, CProcessDataImage::LocalOutputProcessData)
                  ->writeListener());
}

TEST_F(KsVarioScriptedTest, FailedWriteKeepsTheUnsentChannelsQueued)
{
    // A scripted controller lets the test choose the result of each frame write.
    ScriptedCanController Ctrl;
    CCANopenBus Bus;
    Bus.setController(&Ctrl);
    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
    CRemoteDevice Dev(5);
    Bus.addListener(Dev);
    Dev.start(false);
    {
        ScriptedKsVario Ctl(&Dev, CHANNELS);
        auto* Rx = new CKsVarioCmRemoteRxPDO(&Ctl, 0, CHANNELS);
        Ctl.m_RemoteRxPDOList->addItem(Rx);
        Ctl.answerChannels(0x24C0, CHANNELS, 0);
        ASSERT_EQ(0, Rx->mapChannelProcessData(2, 0x24C0));
        const uint16_t A = 0x0A0A, B = 0x0B0B;
        // Queues sub-index 3 first, then sub-index 1.
        ASSERT_EQ(0, Ctl.writeProcData(&A, 2, 0x24C0, 3, TRANSMIT_LATER, CONSIDER_ENDIAN));
        ASSERT_EQ(0, Ctl.writeProcData(&B, 2, 0x24C0, 1, TRANSMIT_LATER, CONSIDER_ENDIAN));
        const size_t Before = Ctrl.written().size();
        // The first write succeeds and the second is refused with -770.
        Ctrl.scriptWrites({0, -770});
        // The first frame (sub-index 3) goes out; the second is refused, so transmit returns -770
        // and the channel stays queued.
        EXPECT_EQ(-770, Rx->transmit());
        EXPECT_TRUE(Rx->needsTransmission());
        auto Written = Ctrl.written();
        ASSERT_EQ(Before + 2, Written.size()) << "the refused frame was offered";
        EXPECT_EQ(3, Written[Before][0]);
        // Only the channel left in the queue is sent again: sub-index 1 with 0x0B0B, 4 bytes long
        // (channel entry and one object).
        EXPECT_EQ(0, Rx->transmit());
        EXPECT_FALSE(Rx->needsTransmission());
        Written = Ctrl.written();
        ASSERT_EQ(Before + 3, Written.size());
        EXPECT_EQ("01 00 0B 0B 00 00 00 00", hexOf(Written.back()));
        EXPECT_EQ(4, Written.back().getDataLen());
    }
    Bus.removeListener(Dev);
    Bus.close();
}

// Random frames into a transmit PDO whose mapping came from random answers:
// values land only in the named channel's entries and only from its bytes.
TEST_F(KsVarioScriptedTest, RandomMappingsAndFramesStayInsideTheImage)
{
    // A fixed seed keeps the rounds the same from run to run. Each round draws 0 to 30 channels
    // and a count of 0 to 6. Places 2 up to the count get one of the four objects, with a random
    // low half for sub-index and length, so place 1 stays the unanswered channel entry.
    std::mt19937 Rng(0x4B53);
    const uint16_t Objects[] = {0x2476, 0x25DF, 0x24C0, 0x24BF};
    for (int Round = 0; Round < 20; ++Round) {
        CRemoteDevice Dev(static_cast<uint8_t>(10 + Round));
        const uint8_t Channels = static_cast<uint8_t>(Rng() % 31);
        ScriptedKsVario Ctl(&Dev, Channels);
        auto* Tx = new CKsVarioCmRemoteTxPDO(&Ctl, 0, 0x180u + Dev.getNodeId(), Channels);
        Ctl.m_RemoteTxPDOList->addItem(Tx);
        const uint8_t Count = static_cast<uint8_t>(Rng() % 7);
        Ctl.answer(0x1A00, 0, Count);
        for (uint8_t i = 1; i < Count; ++i)
            Ctl.answer(0x1A00, static_cast<uint8_t>(i + 1),
                       (static_cast<uint32_t>(Objects[Rng() % 4]) << 16) | (Rng() & 0xFFFF));
        for (uint16_t Index : Objects)
            Ctl.answerChannels(Index, Channels, Rng());
        // Random lengths may be refused, so the result is ignored; what is checked is that the
        // mapping never takes more places than it has nor more than 8 bytes.
        Tx->readMappingFromDev();
        ASSERT_LE(Tx->mappedObjCnt(), CKsVarioChannelMultiplexedPDO::MAPPING_PLACES);
        ASSERT_LE(Tx->mappingEntryStart(), 8);
        for (int f = 0; f < 5000; ++f) {
            // Random lengths of 0 to 8; a channel byte of 0 wraps round to channel 255.
            CCANMsg Msg(Tx->getCanId(), static_cast<uint8_t>(Rng() % 9));
            Msg.m_Data.qword = (static_cast<uint64_t>(Rng()) << 32) | Rng();
            const uint8_t Channel = static_cast<uint8_t>(Msg[0] - 1);
            Tx->processRxMsg(Msg);
            // Frames naming no existing channel, or shorter than the mapping, store nothing and
            // are skipped.
            if (Channel >= Channels || Msg.getDataLen() < Tx->mappingEntryStart())
                continue;
            // Place 0 is the channel entry, so the check starts at place 1.
            for (uint8_t i = 1; i < Tx->mappedObjCnt(); ++i) {
                const CKsVarioMappingEntry* e = Tx->mappingEntry(i);
                const CProcessDataEntry* p = e->channelProcessData(Channel);
                ASSERT_NE(nullptr, p);
                // The bytes compared are the smaller of the image entry's size and the mapped
                // size, read from the object's start byte in the frame.
                const unsigned n = std::min<unsigned>(p->getDataSize(), e->dataSize());
                ASSERT_LE(e->mappingStartByte() + n, 8u);
                EXPECT_EQ(0, std::memcmp(p->data(), Msg.m_Data.bytes + e->mappingStartByte(), n));
            }
        }
    }
}

} // namespace
