// The EPOS and EPOS4 proxies, their I/O interface, position marker, modes and
// firmware download against the drive doubles over the simulated bus, node
// pre-operational: every access is an SDO transfer.
#include "BusTestUtil.h"

#include <ScriptedEposDrive.h>
#include <SdoDecoder.h>
#include <SimNetwork.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/driver/ds402/Epos4Drive.h>
#include <opalio/driver/ds402/EposDrive.h>
#include <opalio/driver/ds402/EposFirmwareUpdater.h>
#include <opalio/driver/ds402/EposHomingMode.h>
#include <opalio/driver/ds402/EposIo.h>
#include <opalio/driver/ds402/EposPositionMarker.h>
#include <opalio/driver/ds402/EposProfilePositionMode.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds402/DS402Emergency.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

using namespace Kelvo;
using namespace Kelvo::Epos;
using namespace KelvoTest;

namespace {

typedef std::vector<std::string> Strings;
typedef std::vector<uint16_t> Words;

// Renders only the first getDataLen() bytes as uppercase two-digit hex separated by single spaces,
// e.g. "40 00 20 00 00 00 00 00". The 4-byte buffer holds the leading space, two digits and the
// terminator.
std::string hexBytes(const CCANMsg& Msg)
{
    std::string Out;
    for (unsigned i = 0; i < Msg.getDataLen(); ++i) {
        char Buf[4];
        snprintf(Buf, sizeof(Buf), i == 0 ? "%02X" : " %02X", Msg[i]);
        Out += Buf;
    }
    return Out;
}

// Collects the ids passed to deviceEvent in arrival order. The mutex lets a test take a copy
// through ids() while another thread may still be appending.
class EventRecorder : public IEventListener {
public:
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Ids.push_back(EventId);
    }
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        return Ids;
    }
    std::mutex Mutex;
    std::vector<int> Ids;
};

// Bus 0: the master side with remote device 5 and its proxy; bus 1: the
// double as node 5; bus 2 records the wire.
template <typename Proxy, ScriptedEposDrive::Generation Gen>
class EposFixture : public ::testing::Test {
protected:
    // The recorder hooks bus 2's receive path, which is what mark(), requestsSince() and
    // uploadsSince() read. The 2000 ms SDO timeout leaves room for slow machines before a transfer
    // counts as failed.
    void SetUp() override
    {
        Net.bus(1).addListener(Drive);
        Net.bus(0).addListener(Dev);
        Dev.registerListenersToBus();
        Net.bus(2).setCANRxCallback(tCANMsgCallback(&Rec, &HookRecorder::onRx));
        Dev.setSdoTransferTimeout(2000);
        Ds.reset(new Proxy(&Dev));
    }
    // The proxy is released first and bus 2's callback is replaced by an empty one, so the
    // recorder is no longer called once the fixture's members are destroyed.
    void TearDown() override
    {
        Ds.reset();
        Net.bus(2).setCANRxCallback(tCANMsgCallback());
    }
    void fresh() { Drive.clearWrites(); }
    // Formats each write the double received as hex index, decimal subindex and decimal value,
    // e.g. "6040:0=15". With WithControlWords false, writes to 0x6040 are skipped, so only the
    // parameter writes remain.
    Strings writes(bool WithControlWords = true)
    {
        Strings Out;
        for (const auto& W : Drive.writes()) {
            if (!WithControlWords && W.Index == 0x6040)
                continue;
            char Buf[40];
            snprintf(Buf, sizeof(Buf), "%04X:%d=%lld", W.Index, W.Sub, static_cast<long long>(W.Value));
            Out.push_back(Buf);
        }
        return Out;
    }
    // SDO requests of the master to node 5 since From, as hex bytes.
    Strings requestsSince(size_t From)
    {
        // settled() waits until the recorder has caught up first, so a request still in flight is
        // not missed.
        settled();
        Strings Out;
        const auto All = Rec.rx();
        for (size_t i = From; i < All.size(); ++i)
            if (All[i].getID() == 0x605)
                Out.push_back(hexBytes(All[i]));
        return Out;
    }
    // "IIII:SS" of the SDO upload requests to the node since From (the
    // recorder may see an answer before its request).
    Strings uploadsSince(size_t From, uint8_t NodeId = 5)
    {
        settled();
        Strings Out;
        const auto All = Rec.rx();
        for (size_t i = From; i < All.size(); ++i) {
            const CCANMsg& M = All[i];
            // Keeps only 8-byte frames to 0x600+NodeId whose command byte is 0x40. The index is
            // bytes 1–2 with the low byte first and the subindex is byte 3, so 40 78 20 01 prints
            // as "2078:01".
            if (M.getID() != 0x600u + NodeId || M.getDataLen() != 8 || M[0] != 0x40)
                continue;
            char Buf[16];
            snprintf(Buf, sizeof(Buf), "%02X%02X:%02X", M[2], M[1], M[3]);
            Out.push_back(Buf);
        }
        return Out;
    }
    // The recorder's count once every frame written so far has arrived.
    size_t mark() { return Rec.syncRx(Net.controller(2)); }
    void settled() { Rec.syncRx(Net.controller(2)); }
    // The write log is cleared after the modes are set up, so the writes made while building the
    // mode objects never show in a test's writes().
    void setUpModes()
    {
        ASSERT_EQ(0, Ds->setupOperationModes());
        fresh();
    }

    SimNetwork Net{3};
    HookRecorder Rec;
    // The double answers as node 5 of the generation given by the template argument, matching the
    // proxy type under test.
    ScriptedEposDrive Drive{5, Gen};
    CRemoteDevice Dev{5};
    std::unique_ptr<Proxy> Ds;
};

// Builds the error log line a failure must produce. For -1036, "%s %d" after "Return code " gives
// a doubled space, then "-1036 0x040c - " and ErrorToString(-1036), since -Code is 1036, which is
// 0x40c.
std::string failureLine(TErrCode Code)
{
    char Buf[200];
    snprintf(Buf, sizeof(Buf), "%s %d 0x%04x - %s", "Return code ", Code, -Code, ErrorToString(Code));
    return Buf;
}

} // namespace

class EposDriveTest : public EposFixture<CEposDrive, ScriptedEposDrive::Epos> {};
class Epos4DriveTest : public EposFixture<Epos4::CEpos4Drive, ScriptedEposDrive::Epos4> {};

// ---------------------------------------------------------------------------
// Small operations

TEST(EposBitRateTest, CodesOfTheStackRates)
{
    // Each row gives the rate, the code toEposCANBitRate must return and the value it must store
    // in the flag.
    struct Case {
        eBaudRate Rate;
        uint8_t Code;
        bool Ok;
    };
    // Rates without an EPOS code, BAUD_DEFAULT among them, return 9, the same code as BAUD_AUTO,
    // but with the flag false.
    const Case Cases[] = {{BAUD_KBIT_1000, 0, true}, {BAUD_KBIT_800, 1, true},  {BAUD_KBIT_500, 2, true},
                          {BAUD_KBIT_250, 3, true},  {BAUD_KBIT_125, 4, true},  {BAUD_KBIT_50, 6, true},
                          {BAUD_KBIT_20, 7, true},   {BAUD_AUTO, 9, true},      {BAUD_DEFAULT, 9, false},
                          {BAUD_KBIT_10, 9, false},  {BAUD_KBIT_100, 9, false}};
    for (const Case& C : Cases) {
        // The flag is preset to the opposite of the expected value, so the check proves the call
        // writes it.
        bool Ok = !C.Ok;
        EXPECT_EQ(C.Code, toEposCANBitRate(C.Rate, &Ok)) << C.Rate;
        EXPECT_EQ(C.Ok, Ok) << C.Rate;
        // Without a flag pointer the call must still return the same code.
        EXPECT_EQ(C.Code, toEposCANBitRate(C.Rate)) << "a null flag is allowed";
    }
}

TEST_F(EposDriveTest, NodeIdAndBitRateFrames)
{
    size_t From = mark();
    // A rate without a code is refused with -201. The 20 ms sleep gives a wrongly sent frame time
    // to reach the recorder before the count is compared.
    EXPECT_EQ(-201, Ds->writeCANBitrate(BAUD_KBIT_100));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(From, Rec.rxCount()) << "no frame for a rate without code";

    EXPECT_EQ(0, Ds->writeCANBitrate(BAUD_KBIT_250));
    EXPECT_EQ(0, Ds->writeNodeId(7));
    uint8_t NodeId = 0;
    EXPECT_EQ(0, Ds->readNodeId(NodeId));
    EXPECT_EQ(7, NodeId);
    // 2B is a 2-byte download of 0x2001:00 with 3, the table's code for 250 kbit/s. 2F is a 1-byte
    // download of 0x2000:00 with 7. 40 is the upload that reads the node id back.
    EXPECT_EQ((Strings{"2B 01 20 00 03 00 00 00", "2F 00 20 00 07 00 00 00", "40 00 20 00 00 00 00 00"}),
              requestsSince(From));
}

TEST_F(EposDriveTest, VersionFromTheProductCodeAndPulseNumberWidth)
{
    Drive.setPulseNumber(0x12345);
    // The double's default product code makes readEposVersion return 2, and a version-2 drive
    // passes all of 0x12345, which is wider than 16 bits.
    EXPECT_EQ(2, Ds->readEposVersion());
    uint32_t Pulses = 0;
    EXPECT_EQ(0, Ds->readEncoderPulseNumber(Pulses));
    EXPECT_EQ(0x12345u, Pulses);

    // A version-1 controller keeps 16 bits.
    ScriptedEposDrive Old(6, ScriptedEposDrive::Epos, 0x00110000);
    Net.bus(1).addListener(Old);
    // A second device and double as node 6 share the fixture's buses. They are removed again
    // before they are destroyed at the end of the block.
    CRemoteDevice Dev6(6);
    Net.bus(0).addListener(Dev6);
    Dev6.setSdoTransferTimeout(2000);
    {
        CEposDrive D(&Dev6);
        Old.setPulseNumber(0x2345);
        EXPECT_EQ(1, D.readEposVersion());
        Pulses = 0;
        EXPECT_EQ(0, D.readEncoderPulseNumber(Pulses));
        EXPECT_EQ(0x2345u, Pulses);
    }
    Net.bus(0).removeListener(Dev6);
    Net.bus(1).removeListener(Old);
}

TEST_F(EposDriveTest, FailedPulseNumberReadStoresZero)
{
    // An EPOS4 double has no 0x2210; its product code names version 1.
    ScriptedEposDrive Other(6, ScriptedEposDrive::Epos4, 0x00110000);
    Net.bus(1).addListener(Other);
    CRemoteDevice Dev6(6);
    Net.bus(0).addListener(Dev6);
    Dev6.setSdoTransferTimeout(2000);
    {
        CEposDrive D(&Dev6);
        uint32_t Pulses = 0xDEADBEEF;
        // The read fails with -1036 and stores 0 over the preset 0xDEADBEEF instead of leaving it.
        EXPECT_EQ(-1036, D.readEncoderPulseNumber(Pulses));
        EXPECT_EQ(0u, Pulses);
    }
    Net.bus(0).removeListener(Dev6);
    Net.bus(1).removeListener(Other);
}

TEST_F(EposDriveTest, CustomPersistentMemory)
{
    Drive.setCustomMemory(0, 11);
    Drive.setCustomMemory(3, 44);
    uint32_t Value = 0;
    const size_t From = mark();
    // Index 4 is refused with -513 and sends no upload. Indexes 0 and 3 are read from subindexes 1
    // and 4 of 0x200C, as the upload list shows.
    EXPECT_EQ(-513, Ds->readCustomPersistentMemory(4, Value));
    EXPECT_EQ(0, Ds->readCustomPersistentMemory(0, Value));
    EXPECT_EQ(11u, Value);
    EXPECT_EQ(0, Ds->readCustomPersistentMemory(3, Value));
    EXPECT_EQ(44u, Value);
    EXPECT_EQ((Strings{"200C:01", "200C:04"}), uploadsSince(From));
}

TEST_F(Epos4DriveTest, CustomPersistentMemoryPulseNumberAndFirmwareVersion)
{
    Drive.setCustomMemory(3, 44);
    Drive.setPulseNumber(4096);
    Drive.setRevisionNumber(0x00120034);
    uint32_t Value = 0;
    const size_t From = mark();
    EXPECT_EQ(-513, Ds->readCustomPersistentMemory(4, Value));
    EXPECT_EQ(0, Ds->readCustomPersistentMemory(3, Value));
    EXPECT_EQ(44u, Value);
    EXPECT_EQ(0, Ds->readEncoderPulseNumber(Value));
    EXPECT_EQ(4096u, Value);
    uint16_t Version = 0;
    // The same index rule applies, but on 0x210C. The pulse number comes from 0x3000:05.
    // readFirmwareVersion returns the whole 0x00120034 read from 0x1018:03 and stores its low 16
    // bits, 0x0034, in Version.
    EXPECT_EQ(0x00120034, Ds->readFirmwareVersion(Version));
    EXPECT_EQ(0x0034, Version);
    EXPECT_EQ((Strings{"210C:04", "3000:05", "1018:03"}), uploadsSince(From));
}

TEST_F(EposDriveTest, ReferencedToHome)
{
    // 0x8027 and 0x0027 differ only in bit 15, and that bit alone turns the result from 1 into 0.
    Drive.setStatusWord(0x8027);
    EXPECT_EQ(1, Ds->readIsPositionReferencedToHome());
    Drive.setStatusWord(0x0027);
    EXPECT_EQ(0, Ds->readIsPositionReferencedToHome());

    // No double answers as node 7, so each SDO transfer times out after 50 ms and the read returns
    // a negative code.
    CRemoteDevice Silent(7);
    Net.bus(0).addListener(Silent);
    Silent.setSdoTransferTimeout(50);
    {
        CEposDrive D(&Silent);
        EXPECT_LT(D.readIsPositionReferencedToHome(), 0);
    }
    Net.bus(0).removeListener(Silent);
}

TEST_F(EposDriveTest, FollowingErrorIsSignExtended)
{
    // 0xFFFE held as a 16-bit value must come back as -2, sign-extended into the 32-bit result.
    Drive.setFollowingError(static_cast<int16_t>(0xFFFE));
    int32_t Error = 0;
    EXPECT_EQ(0, Ds->readActualFollowingError(Error));
    EXPECT_EQ(-2, Error);

    CRemoteDevice Silent(7);
    Net.bus(0).addListener(Silent);
    Silent.setSdoTransferTimeout(50);
    {
        CEposDrive D(&Silent);
        Error = 12345;
        EXPECT_LT(D.readActualFollowingError(Error), 0);
        EXPECT_EQ(0, Error) << "a failed read stores 0";
    }
    Net.bus(0).removeListener(Silent);
}

TEST_F(EposDriveTest, ModeObjectsOfTheDrive)
{
    // 0x25 has bits 0, 2 and 5 set. With it the proxy builds an EPOS homing mode using 0x2081 and
    // method 35 for the current position, an EPOS profile position mode, and the CiA 402 velocity
    // mode.
    Drive.setSupportedModes(0x25);
    setUpModes();
    ASSERT_NE(nullptr, Ds->homingMode());
    EXPECT_NE(nullptr, dynamic_cast<CEposProfilePositionMode*>(Ds->profilePositionMode()));
    EXPECT_EQ(0x2081, Ds->homingMode()->homePositionObjDicIndex());
    EXPECT_EQ(35, Ds->homingMode()->homingMethodCurrentPosition());
    EXPECT_NE(nullptr, Ds->profileVelocityMode()) << "other modes are the CiA 402 ones";

    // A drive without homing in 0x6502.
    ScriptedEposDrive NoHoming(6, ScriptedEposDrive::Epos);
    // setupOperationModes still returns 0; only the homing object is left null.
    NoHoming.setSupportedModes(0x01);
    Net.bus(1).addListener(NoHoming);
    CRemoteDevice Dev6(6);
    Net.bus(0).addListener(Dev6);
    Dev6.setSdoTransferTimeout(2000);
    {
        CEposDrive D(&Dev6);
        EXPECT_EQ(0, D.setupOperationModes());
        EXPECT_EQ(nullptr, D.homingMode());
        EXPECT_NE(nullptr, D.profilePositionMode());
    }
    Net.bus(0).removeListener(Dev6);
    Net.bus(1).removeListener(NoHoming);
}

TEST_F(Epos4DriveTest, ModeObjectsOfTheDrive)
{
    setUpModes();
    ASSERT_NE(nullptr, Ds->homingMode());
    // The EPOS4 homing mode uses 0x30B0 for the home position and method 37 instead of 0x2081 and
    // 35.
    EXPECT_EQ(0x30B0, Ds->homingMode()->homePositionObjDicIndex());
    EXPECT_EQ(37, Ds->homingMode()->homingMethodCurrentPosition());
    EXPECT_NE(nullptr, dynamic_cast<CEposProfilePositionMode*>(Ds->profilePositionMode()));
}

// ---------------------------------------------------------------------------
// Emergency texts

TEST_F(EposDriveTest, EmergencyTexts)
{
    // The EPOS table wins for codes it knows. Other codes, such as 0x2341 and 0xFF05, fall back to
    // the DS402 text, and 0xFF0B matches the named EPOS constant.
    EXPECT_STREQ("Hall Sensor Error - The motor hall sensors report an impossible signal combination",
                 Ds->getEmcyErrMsg(0xFF01));
    EXPECT_STREQ(EmcyErrCode::toString(EmcyErrCode::SYSTEM_OVERLOADED), Ds->getEmcyErrMsg(0xFF0B));
    EXPECT_STREQ("System Overloaded - The device has not enough free resources to process the new target value",
                 Ds->getEmcyErrMsg(0xFF0B));
    EXPECT_STREQ("CAN Bus Off error", Ds->getEmcyErrMsg(0x81FD));
    EXPECT_STREQ(DS402::EmcyErrCode::toString(0x2341), Ds->getEmcyErrMsg(0x2341));
    EXPECT_STREQ(DS402::EmcyErrCode::toString(0xFF05), Ds->getEmcyErrMsg(0xFF05)) << "0xFF05 has no EPOS text";
}

TEST_F(Epos4DriveTest, EmergencyTexts)
{
    EXPECT_STREQ("System overloaded error - device has not enough free resources to process new commands.",
                 Ds->getEmcyErrMsg(0xFF01));
    EXPECT_STREQ(Epos4::EmcyErrCode::toString(Epos4::EmcyErrCode::SYSTEM_PEAK_OVERLOAD), Ds->getEmcyErrMsg(0xFF0B));
    // The EPOS4 text for 0xFF0B must differ from the EPOS one, so the two generations use separate
    // tables.
    EXPECT_STRNE(Epos::EmcyErrCode::toString(0xFF0B), Ds->getEmcyErrMsg(0xFF0B));
    // Both 0x6185 and 0x6190 give one shared text while 0x6191 falls back to DS402. Likewise
    // 0x1081 and 0x1803 share a text, and 0x5482 has one while 0x5484 falls back.
    EXPECT_STREQ("An internal software error occurred", Ds->getEmcyErrMsg(0x6185));
    EXPECT_STREQ("An internal software error occurred", Ds->getEmcyErrMsg(0x6190));
    EXPECT_STREQ(DS402::EmcyErrCode::toString(0x6191), Ds->getEmcyErrMsg(0x6191));
    EXPECT_STREQ("Critical error occurred during boot-up", Ds->getEmcyErrMsg(0x1081));
    EXPECT_STREQ("Critical error occurred during boot-up", Ds->getEmcyErrMsg(0x1803));
    EXPECT_STREQ("A hardware problem was detected", Ds->getEmcyErrMsg(0x5482));
    EXPECT_STREQ(DS402::EmcyErrCode::toString(0x5484), Ds->getEmcyErrMsg(0x5484));
    // The expected text holds the UTF-8 bytes of a typographic apostrophe, and the comparison is
    // byte for byte.
    EXPECT_STREQ("Thermal overload error - temperature at device\xE2\x80\x99s power stage too high",
                 Ds->getEmcyErrMsg(0x4210));
}

// ---------------------------------------------------------------------------
// Velocity read mode

namespace {

struct VelocityCase {
    // The (index, subindex) pairs of one case, each mapped into its own transmit PDO.
    std::vector<std::pair<uint16_t, uint8_t>> Mapped;
    CEposDriveBase::eVelocityReadMode Mode;
    const char* Object; // the object readActualVelocity reads
};

} // namespace

TEST_F(EposDriveTest, VelocityReadModeFollowsTheTransmitPdos)
{
    // Nothing mapped, or 0x606B beside 0x606C, gives Demand. 0x606C alone gives Actual. 0x2028
    // gives Averaged even next to the other two. Object is what the velocity read must upload.
    const VelocityCase Cases[] = {
        {{}, CEposDriveBase::VelocityReadDemand, "606B:00"},
        {{{0x606B, 0}, {0x606C, 0}}, CEposDriveBase::VelocityReadDemand, "606B:00"},
        {{{0x606C, 0}}, CEposDriveBase::VelocityReadActual, "606C:00"},
        {{{0x606B, 0}, {0x606C, 0}, {0x2028, 0}}, CEposDriveBase::VelocityReadActualAveraged, "2028:00"},
    };
    for (const VelocityCase& C : Cases) {
        // A fresh node each time: the image keeps what was mapped.
        ScriptedEposDrive Node(6, ScriptedEposDrive::Epos);
        Node.setModeDisplay(1);
        Net.bus(1).addListener(Node);
        CRemoteDevice Dev6(6);
        Net.bus(0).addListener(Dev6);
        Dev6.setSdoTransferTimeout(2000);
        {
            CEposDrive D(&Dev6);
            uint8_t PdoNumber = 0;
            for (const auto& Entry : C.Mapped) {
                // PDO numbers count up from 1, one per mapped entry.
                CRemoteTxPDO* Pdo = D.createRemoteTxPDO(++PdoNumber);
                ASSERT_NE(nullptr, Pdo);
                ASSERT_EQ(0, Pdo->mapProcessData(4, Entry.first, Entry.second));
            }
            // The proxy picks the velocity read mode during initCommParam, from what the PDOs map,
            // so the mode is checked only afterwards.
            ASSERT_EQ(0, D.initCommParam());
            EXPECT_EQ(C.Mode, D.velocityReadMode()) << C.Object;
            const size_t From = mark();
            int32_t Velocity = 0;
            EXPECT_EQ(0, D.readActualVelocity(Velocity));
            const Strings Uploads = uploadsSince(From, 6);
            ASSERT_FALSE(Uploads.empty());
            // The velocity read's last upload must be the object of the chosen mode, e.g.
            // "2028:00" for Averaged.
            EXPECT_EQ(C.Object, Uploads.back());
        }
        Net.bus(0).removeListener(Dev6);
        Net.bus(1).removeListener(Node);
    }
}

TEST_F(Epos4DriveTest, AveragedVelocityWins)
{
    Drive.setAveragedVelocity(-77);
    CRemoteTxPDO* Pdo = Ds->createRemoteTxPDO(1);
    ASSERT_NE(nullptr, Pdo);
    ASSERT_EQ(0, Pdo->mapProcessData(4, 0x606B, 0));
    // On an EPOS4, 0x30D3:01 beside 0x606B selects Averaged, and the read returns the double's
    // averaged value -77.
    ASSERT_EQ(0, Pdo->mapProcessData(4, 0x30D3, 1));
    ASSERT_EQ(0, Ds->initCommParam());
    EXPECT_EQ(CEposDriveBase::VelocityReadActualAveraged, Ds->velocityReadMode());
    int32_t Velocity = 0;
    EXPECT_EQ(0, Ds->readActualVelocity(Velocity));
    EXPECT_EQ(-77, Velocity);
}

TEST_F(EposDriveTest, FailedInitLeavesTheVelocityReadMode)
{
    // The drive does not answer the home position read of the homing mode.
    ScriptedEposDrive Other(6, ScriptedEposDrive::Epos4);
    Net.bus(1).addListener(Other);
    CRemoteDevice Dev6(6);
    Net.bus(0).addListener(Dev6);
    Dev6.setSdoTransferTimeout(2000);
    {
        VxlTest::LogCapture Log({"DiagLogger"});
        CEposDrive D(&Dev6);
        CRemoteTxPDO* Pdo = D.createRemoteTxPDO(1);
        ASSERT_NE(nullptr, Pdo);
        ASSERT_EQ(0, Pdo->mapProcessData(4, 0x2028, 0));
        // The failure, -1036, comes from the homing mode's read. The mode stays at Demand although
        // 0x2028 is mapped, and DiagLogger gets the error line in failureLine's format.
        EXPECT_EQ(-1036, D.initCommParam());
        EXPECT_EQ(CEposDriveBase::VelocityReadDemand, D.velocityReadMode());
        EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1036)));
    }
    Net.bus(0).removeListener(Dev6);
    Net.bus(1).removeListener(Other);
}

// ---------------------------------------------------------------------------
// I/O interface

TEST_F(EposDriveTest, OutputShadow)
{
    CEposIo* Io = Ds->ioInterface();
    ASSERT_NE(nullptr, Io);
    Drive.setDigitalOutputs(0x4000);
    fresh();
    // The proxy keeps a shadow of the output word and writes it whole to 0x2078:01 on each change.
    // The drive's 0x4000 is not merged in, so the first write is 0x8000. 0x1000 with A set gives
    // 0x9000, and clearing D then gives 0x8000.
    EXPECT_EQ(0, Io->writeDigOutActive(CEposIo::DIG_OUT_GENERAL_PURPOSE_A, true));
    EXPECT_EQ(0, Io->writeDigOutputs(0x1000));
    EXPECT_EQ(0, Io->writeDigOutActive(CEposIo::DIG_OUT_GENERAL_PURPOSE_A, true));
    EXPECT_EQ(0, Io->writeDigOutActive(CEposIo::DIG_OUT_GENERAL_PURPOSE_D, false));
    // The double records 16-bit values as signed.
    EXPECT_EQ((Strings{"2078:1=" + std::to_string(int16_t(0x8000)), "2078:1=4096",
                       "2078:1=" + std::to_string(int16_t(0x9000)), "2078:1=" + std::to_string(int16_t(0x8000))}),
              writes());

    // A refused write keeps the shadow.
    Drive.refuseNextWrite(0x2078, 1, 0x08000020);
    EXPECT_LT(Io->writeDigOutputs(0x0000), 0);
    uint16_t States = 0;
    const size_t From = mark();
    // The refused write left the shadow at 0x8000, and reading returns it without an upload.
    EXPECT_EQ(0, Io->readDigOutputs(States));
    EXPECT_EQ(0x8000, States);
    EXPECT_TRUE(uploadsSince(From).empty()) << "the written shadow is given without a read";
}

TEST_F(EposDriveTest, OutputReadFillsTheShadowOnce)
{
    CEposIo* Io = Ds->ioInterface();
    Drive.setDigitalOutputs(0x2000);
    uint16_t States = 0;
    const size_t From = mark();
    // Only the first read uploads 0x2078:01. The second returns the cached 0x2000 although the
    // drive now holds 0x4000.
    EXPECT_EQ(0, Io->readDigOutputs(States));
    EXPECT_EQ(0x2000, States);
    Drive.setDigitalOutputs(0x4000);
    EXPECT_EQ(0, Io->readDigOutputs(States));
    EXPECT_EQ(0x2000, States);
    EXPECT_EQ(Strings{"2078:01"}, uploadsSince(From));
}

TEST_F(EposDriveTest, FailedOutputReadIsReadAgain)
{
    // Node 6 answers only from its second life: the first read times out.
    CRemoteDevice Dev6(6);
    Net.bus(0).addListener(Dev6);
    Dev6.setSdoTransferTimeout(50);
    {
        CEposDrive D(&Dev6);
        uint16_t States = 0x1234;
        // The timed-out read leaves the shadow unfilled, so the later read uploads again.
        EXPECT_LT(D.ioInterface()->readDigOutputs(States), 0);
        ScriptedEposDrive Late(6, ScriptedEposDrive::Epos);
        Late.setDigitalOutputs(0x8000);
        Net.bus(1).addListener(Late);
        Dev6.setSdoTransferTimeout(2000); // answered from here on, however late a loaded machine brings it
        EXPECT_EQ(0, D.ioInterface()->readDigOutputs(States));
        EXPECT_EQ(0x8000, States);
        // The shadow now holds the drive's states.
        Late.clearWrites();
        EXPECT_EQ(0, D.ioInterface()->writeDigOutActive(CEposIo::DIG_OUT_GENERAL_PURPOSE_B, true));
        ASSERT_EQ(1u, Late.writes().size());
        // B's bit is set on top of the 0x8000 read into the shadow, giving 0xC000, which the
        // double records as a negative int16.
        EXPECT_EQ(int16_t(0xC000), Late.writes()[0].Value);
        Net.bus(1).removeListener(Late);
    }
    Net.bus(0).removeListener(Dev6);
}

TEST_F(EposDriveTest, ExecutionMaskShadow)
{
    CEposIo* Io = Ds->ioInterface();
    Drive.setExecMask(0x00F0);
    uint16_t Mask = 0;
    size_t From = mark();
    // The first read uploads 0x2071:04 once and fills the shadow; the second read is served from
    // it.
    EXPECT_EQ(0, Io->readDigInputsExecMask(Mask));
    EXPECT_EQ(0x00F0, Mask);
    EXPECT_EQ(0, Io->readDigInputsExecMask(Mask));
    EXPECT_EQ(Strings{"2071:04"}, uploadsSince(From));

    fresh();
    // Writing the value the shadow already holds sends no SDO.
    EXPECT_EQ(0, Io->writeDigInputsExecMask(0x00F0));
    EXPECT_TRUE(writes().empty()) << "the shadow's value is not written";
    EXPECT_EQ(0, Io->writeDigInputExecMaskEnabled(CEposIo::DIG_IN_HOME, true));
    EXPECT_EQ(0, Io->writeDigInputExecMaskEnabled(CEposIo::DIG_IN_BIT7_RSV, false));
    // Setting DIG_IN_HOME turns 0x00F0 into 0x00F4 = 244, then clearing BIT7_RSV gives 0x0074 =
    // 116, each written whole to 0x2071:04.
    EXPECT_EQ((Strings{"2071:4=244", "2071:4=116"}), writes());

    // A drive whose mask is all ones is read at every query.
    ScriptedEposDrive AllSet(6, ScriptedEposDrive::Epos);
    AllSet.setExecMask(0xFFFF);
    Net.bus(1).addListener(AllSet);
    CRemoteDevice Dev6(6);
    Net.bus(0).addListener(Dev6);
    Dev6.setSdoTransferTimeout(2000);
    {
        CEposDrive D(&Dev6);
        From = mark();
        EXPECT_EQ(0, D.ioInterface()->readDigInputsExecMask(Mask));
        EXPECT_EQ(0, D.ioInterface()->readDigInputsExecMask(Mask));
        EXPECT_EQ(0xFFFF, Mask);
        // Both queries upload, so a mask of 0xFFFF never serves a later read from the shadow.
        EXPECT_EQ((Strings{"2071:04", "2071:04"}), uploadsSince(From, 6));
    }
    Net.bus(0).removeListener(Dev6);
    Net.bus(1).removeListener(AllSet);
}

TEST_F(EposDriveTest, InputsAndAnalogChannels)
{
    CEposIo* Io = Ds->ioInterface();
    Drive.setEposInputs(CEposIo::DIG_IN_DEVICE_ENABLE | CEposIo::DIG_IN_HOME);
    bool Active = false;
    // readDigInActive tests one bit of the input word: DEVICE_ENABLE is set in the double and
    // POSITIVE_LIM is not.
    EXPECT_EQ(0, Io->readDigInActive(CEposIo::DIG_IN_DEVICE_ENABLE, Active));
    EXPECT_TRUE(Active);
    EXPECT_EQ(0, Io->readDigInActive(CEposIo::DIG_IN_POSITIVE_LIM, Active));
    EXPECT_FALSE(Active);

    Drive.setAnalogIn(1, -300);
    int16_t Voltage = 0;
    const size_t From = mark();
    // Channel 2 is refused with -513 without a request; channel 1 is read from subindex 2 of
    // 0x207C.
    EXPECT_EQ(-513, Io->readAnalogIn(2, Voltage));
    EXPECT_EQ(0, Io->readAnalogIn(1, Voltage));
    EXPECT_EQ(-300, Voltage);
    EXPECT_EQ(Strings{"207C:02"}, uploadsSince(From));
}

TEST_F(EposDriveTest, InputChangesBecomeEvents)
{
    EventRecorder Digital;
    EventRecorder Analog;
    // Without listeners nothing is called.
    Ds->handleProcDataChange(0x2071, 1);
    Ds->handleProcDataChange(0x207C, 2);
    Ds->ioInterface()->setDigitalInEventListener(&Digital);
    Ds->ioInterface()->setAnalogInEventListener(&Analog);
    // With listeners set, 0x2071:1 raises digital event 1 while 0x2071:4 raises none. 0x207C:2
    // raises 0x0101 and 0x207C:1 raises 0x0001 on the analog listener.
    Ds->handleProcDataChange(0x2071, 1);
    Ds->handleProcDataChange(0x2071, 4);
    Ds->handleProcDataChange(0x207C, 2);
    Ds->handleProcDataChange(0x207C, 1);
    EXPECT_EQ(std::vector<int>{1}, Digital.ids());
    EXPECT_EQ((std::vector<int>{0x0101, 0x0001}), Analog.ids());
    // The listeners are reset to null before the recorders on the stack are destroyed.
    Ds->ioInterface()->setDigitalInEventListener(nullptr);
    Ds->ioInterface()->setAnalogInEventListener(nullptr);
}

// ---------------------------------------------------------------------------
// Position marker

TEST_F(EposDriveTest, PositionMarker)
{
    CEposPositionMarker* Marker = Ds->positionMarker();
    ASSERT_NE(nullptr, Marker);
    EXPECT_EQ(3, Marker->getPositionHistorySize());
    Drive.setCapturedPosition(6, -4711);
    int32_t Position = 0;
    size_t From = mark();
    // With a history of 3, index 3 is refused with -513. Index 2 is read from 0x2074:06, where the
    // double holds -4711.
    EXPECT_EQ(-513, Marker->readCapturedPosition(3, Position));
    EXPECT_EQ(0, Marker->readCapturedPosition(2, Position));
    EXPECT_EQ(-4711, Position);
    EXPECT_EQ(Strings{"2074:06"}, uploadsSince(From));

    From = mark();
    EXPECT_EQ(0, Marker->clearCapturedPositions());
    EXPECT_EQ(0, Marker->writeEdgeType(CEposPositionMarker::EDGE_RISING));
    EXPECT_EQ(0, Marker->writeCaptureMode(CEposPositionMarker::MODE_MULTIPLE));
    // Clearing writes 0 as 16 bits to 0x2074:04, the rising edge writes 1 to :02 and the multiple
    // mode writes 2 to :03, each as one expedited request.
    EXPECT_EQ((Strings{"2B 74 20 04 00 00 00 00", "2F 74 20 02 01 00 00 00", "2F 74 20 03 02 00 00 00"}),
              requestsSince(From));
    uint8_t Value = 0;
    EXPECT_EQ(0, Marker->readEdgeType(Value));
    EXPECT_EQ(1, Value);
    EXPECT_EQ(0, Marker->readCaptureMode(Value));
    EXPECT_EQ(2, Value);
    uint16_t Counter = 9;
    EXPECT_EQ(0, Marker->readCounter(Counter));
    EXPECT_EQ(0, Counter);
}

// ---------------------------------------------------------------------------
// Homing

TEST_F(EposDriveTest, HomingInitReadsTheHomePosition)
{
    Drive.setHomingMethod(24);
    Drive.setHomePosition(333);
    setUpModes();
    CEposHomingMode* Hm = Ds->homingMode();
    ASSERT_NE(nullptr, Hm);
    // setupOperationModes uploads the drive's method 24 and home position 333 as the homing
    // defaults.
    EXPECT_EQ(24, Hm->defaultHomingMethod());
    EXPECT_EQ(333, Hm->getDefaultHomePosition());

    Drive.setModeDisplay(6);
    Drive.setStatusWord(0x0027);
    Hm->setDefaultHomePosition(-5);
    EXPECT_TRUE(writes().empty()) << "setting the default sends nothing";
    EXPECT_EQ(0, Hm->findHomeWithDefaultParam());
    // findHomeWithDefaultParam writes the default home position and method, then control words 15
    // and 31 to start homing.
    EXPECT_EQ((Strings{"2081:0=-5", "6098:0=24", "6040:0=15", "6040:0=31"}), writes());
}

TEST_F(EposDriveTest, RestoreActualPosition)
{
    setUpModes();
    CEposHomingMode* Hm = Ds->homingMode();
    ASSERT_NE(nullptr, Hm);
    Drive.setModeDisplay(6);
    Drive.setStatusWord(0x0027);
    Drive.setHomingMethod(17);
    Drive.setHomePosition(5);
    fresh();
    const size_t From = mark();
    const auto Start = std::chrono::steady_clock::now();
    // The call writes method 35 and position 1000, starts homing with 15 and 31, and then writes
    // back the 17 and 5 uploaded from the drive. It takes at least 100 ms.
    EXPECT_EQ(0, Hm->restoreActualPosition(1000));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(100));
    EXPECT_EQ((Strings{"6098:0=35", "2081:0=1000", "6040:0=15", "6040:0=31", "6098:0=17", "2081:0=5"}), writes());
    const Strings Uploads = uploadsSince(From);
    ASSERT_GE(Uploads.size(), 2u);
    EXPECT_EQ("6098:00", Uploads[Uploads.size() - 2]);
    // The last two uploads read the method and home position, the values the double ends up
    // holding again.
    EXPECT_EQ("2081:00", Uploads.back());
    EXPECT_EQ(17, Drive.homingMethod());
    EXPECT_EQ(5, Drive.homePosition());

    Drive.setStatusWord(0x0008);
    fresh();
    // Status word 0x0008 makes the call fail with -517 before any write.
    EXPECT_EQ(-517, Hm->restoreActualPosition(1000));
    EXPECT_TRUE(writes().empty());

    // A refused first start word: no homing start, values still put back, the
    // failure returned.
    Drive.setStatusWord(0x0027);
    Drive.refuseNextWrite(0x6040, 0, 0x08000022);
    fresh();
    // The refused control word, -1054, is returned, although writing the old values back
    // afterwards succeeds.
    EXPECT_EQ(-1054, Hm->restoreActualPosition(1000));
    EXPECT_EQ((Strings{"6098:0=35", "2081:0=1000", "6098:0=17", "2081:0=5"}), writes());
    EXPECT_EQ(17, Drive.homingMethod());
    EXPECT_EQ(5, Drive.homePosition());
}

TEST_F(Epos4DriveTest, RestoreActualPositionUsesTheEpos4Objects)
{
    setUpModes();
    Drive.setModeDisplay(6);
    Drive.setStatusWord(0x0027);
    Drive.setHomingMethod(17);
    Drive.setHomePosition(5);
    fresh();
    EXPECT_EQ(0, Ds->homingMode()->restoreActualPosition(-1000));
    // The EPOS4 uses 0x30B0 and method 37, and the negative position is written as given.
    EXPECT_EQ((Strings{"6098:0=37", "30B0:0=-1000", "6040:0=15", "6040:0=31", "6098:0=17", "30B0:0=5"}), writes());
}

// ---------------------------------------------------------------------------
// Simplified handshake

TEST_F(EposDriveTest, SimplifiedHandshake)
{
    setUpModes();
    DS402::CProfilePositionMode* Pp = Ds->profilePositionMode();
    ASSERT_NE(nullptr, Pp);
    Drive.setModeDisplay(1);
    Drive.setStatusWord(0x0027);

    // Off: as the CiA 402 mode.
    EXPECT_FALSE(Ds->isSimplifiedHandshakeEnabled());
    fresh();
    EXPECT_EQ(0, Pp->moveToPos(1000, 500, false, false));
    // With the handshake off, the target and profile velocity are written, then control word 31
    // and then 15.
    EXPECT_EQ((Strings{"607A:0=1000", "6081:0=500", "6040:0=31", "6040:0=15"}), writes());

    // On: the set-point goes without waiting for an acknowledge (which the
    // drive never gives: a wait would end in -1602).
    Ds->enableSimplifiedHandshake(true);
    Drive.setNeverAcknowledge(true);
    fresh();
    EXPECT_EQ(0, Pp->moveToPos(100, 500, true, false));
    // With the handshake on, one control word, 95 (0x5F, i.e. 31 with bit 6 also set), follows the
    // set-point values.
    EXPECT_EQ((Strings{"607A:0=100", "6081:0=500", "6040:0=95"}), writes());

    fresh();
    EXPECT_EQ(0, Pp->moveToPos(7, 0, false, false));
    // 271 is 0x10F, 15 with bit 8 set, and no target or velocity is written.
    EXPECT_EQ(Strings{"6040:0=271"}, writes()) << "velocity 0 halts";
}

// ---------------------------------------------------------------------------
// Firmware download

namespace {

// Records each progress call with its drive, sector, image size and byte count, in call order.
class ProgressRecorder : public IEposFirmwareUpdateListener {
public:
    struct Call {
        CEposDrive* Drive;
        uint8_t Sector;
        uint32_t Size;
        uint32_t Sent;
    };
    void notifyUpdateStatus(CEposDrive* pEposDrive, uint8_t Sector, uint32_t ImageSize, uint32_t BytesSent) override
    {
        Calls.push_back({pEposDrive, Sector, ImageSize, BytesSent});
    }
    std::vector<Call> Calls;
};

// Each byte depends on its offset, and the i/251 term shifts the pattern every 251 bytes, so a
// segment sent at the wrong offset changes a sector's content.
std::vector<uint8_t> patternImage(size_t Size)
{
    std::vector<uint8_t> Image(Size);
    for (size_t i = 0; i < Size; ++i)
        Image[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
    return Image;
}

} // namespace

class EposFirmwareTest : public EposFixture<CEposDrive, ScriptedEposDrive::Epos> {
protected:
    // The master's own transmit hook sees every frame it sends, in order
    // (the recording bus may drop frames of a long download).
    void SetUp() override
    {
        EposFixture::SetUp();
        // Bus 0's transmit hook records every frame the master sends, which sentSince() reads.
        Net.bus(0).setCANTxCallback(tCANMsgCallback(&Sent, &HookRecorder::onTx));
    }
    void TearDown() override
    {
        Net.bus(0).setCANTxCallback(tCANMsgCallback());
        EposFixture::TearDown();
    }
    // SDO requests to node 5 sent since From, as hex bytes.
    Strings sentSince(size_t From)
    {
        Strings Out;
        const auto All = Sent.tx();
        for (size_t i = From; i < All.size(); ++i)
            if (All[i].getID() == 0x605)
                Out.push_back(hexBytes(All[i]));
        return Out;
    }
    // Initiate requests of downloads since From.
    Strings initiatesSince(size_t From)
    {
        Strings Out;
        for (const std::string& R : sentSince(From))
            if (R.compare(0, 2, "21") == 0 || R.compare(0, 2, "23") == 0)
                Out.push_back(R);
        return Out;
    }
    HookRecorder Sent;
    // FIRMWARE_SIZE is 67584 here, the last entry of Starts below.
    std::vector<uint8_t> Image = patternImage(CEposFirmwareUpdater::FIRMWARE_SIZE);
};

// A whole download takes seconds on the simulated bus: one run with a
// listener, with every logger at TRACE, and one without.
TEST_F(EposFirmwareTest, DownloadSendsPasswordThenFourSectors)
{
    VxlTest::LogCapture Log({"DiagLogger", "HeartbeatLogger"});
    // The trace level is saved so the test can check that the download restores it.
    const uint32_t TraceMask = g_OpaloTraceLevel.load();
    CEposFirmwareUpdater Updater(Image.data(), static_cast<uint32_t>(Image.size()));
    ASSERT_EQ(0, Updater.setProgrammingPassword("abcd"));
    ProgressRecorder Progress;
    size_t From = Sent.txCount();
    EXPECT_EQ(0, Updater.updateFirmware(Ds.get(), &Progress));
    const Strings Requests = sentSince(From);
    // 9657 segments of 7 bytes: 293 for 2048 bytes, 1171 for 8192, 7022 for 49152 and 1171 for
    // 8192.
    EXPECT_EQ(9662u, Requests.size()) << "password, four initiates, 9657 segments";
    // The password bytes go to 0x2FFF:01. Sectors 0–3 go to subindexes 2–5 with sizes 0x800,
    // 0x2000, 0xC000 and 0x2000 in bytes 4–7, lowest byte first.
    EXPECT_EQ((Strings{"23 FF 2F 01 61 62 63 64", "21 FF 2F 02 00 08 00 00", "21 FF 2F 03 00 20 00 00",
                       "21 FF 2F 04 00 C0 00 00", "21 FF 2F 05 00 20 00 00"}),
              initiatesSince(From));
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c', 'd'}), Drive.firmwareBytes(1));
    // Sector n of the image spans Starts[n] up to Starts[n+1].
    const uint32_t Starts[] = {0, 2048, 10240, 59392, 67584};
    for (uint8_t Sector = 0; Sector < 4; ++Sector)
        EXPECT_EQ(std::vector<uint8_t>(Image.begin() + Starts[Sector], Image.begin() + Starts[Sector + 1]),
                  Drive.firmwareBytes(static_cast<uint8_t>(Sector + 2)))
            << int(Sector);

    ASSERT_FALSE(Progress.Calls.empty());
    uint32_t LastOfStep2 = 0;
    uint32_t Previous = 0;
    for (const auto& C : Progress.Calls) {
        EXPECT_EQ(Ds.get(), C.Drive);
        EXPECT_EQ(67584u, C.Size);
        // Progress numbers sectors from 0. Each count lies within its own sector's range and grows
        // strictly from call to call. The last report of sector 2 is its end, 59392, and the final
        // report is the whole 67584.
        ASSERT_LT(C.Sector, 4);
        EXPECT_GT(C.Sent, Starts[C.Sector]);
        EXPECT_LE(C.Sent, Starts[C.Sector + 1]);
        EXPECT_GT(C.Sent, Previous) << "progress only grows";
        Previous = C.Sent;
        if (C.Sector == 2)
            LastOfStep2 = C.Sent;
    }
    EXPECT_EQ(59392u, LastOfStep2);
    EXPECT_EQ(67584u, Progress.Calls.back().Sent);

    // Without a listener: the same frames.
    From = Sent.txCount();
    EXPECT_EQ(0, Updater.updateFirmware(Ds.get(), nullptr));
    const Strings Again = sentSince(From);
    ASSERT_EQ(Requests.size(), Again.size());
    for (size_t i = 0; i < Requests.size(); ++i)
        ASSERT_EQ(Requests[i], Again[i]) << i;
    // Subindex 5, the last sector, was written once in each of the two runs.
    EXPECT_EQ(2, Drive.firmwareWrites(5));

    // Failure paths log their lines too; none carries the password.
    Drive.refuseFirmwareWrite(1);
    EXPECT_LT(Updater.updateFirmware(Ds.get(), nullptr), 0);
    EXPECT_EQ(TraceMask, g_OpaloTraceLevel.load());
    const auto Records = Log.records();
    ASSERT_FALSE(Records.empty()) << "the failure lines were captured";
    for (const auto& Record : Records) {
        EXPECT_EQ(std::string::npos, Record.text.find("abcd")) << Record.text;
        EXPECT_EQ(std::string::npos, Record.text.find("61 62 63 64")) << Record.text;
        EXPECT_EQ(std::string::npos, Record.text.find("64636261")) << Record.text;
    }
}

TEST_F(EposFirmwareTest, DefaultPasswordComesFromTheBuildConfiguration)
{
    CEposFirmwareUpdater Updater(Image.data(), static_cast<uint32_t>(Image.size()));
    // Refusing sector 0 stops the run right after the password, so firmwareBytes(1) holds the
    // password that was sent.
    Drive.refuseFirmwareWrite(2);
    EXPECT_LT(Updater.updateFirmware(Ds.get(), nullptr), 0);
    const std::string Setting = VXL_EPOS_PROGRAMMING_PASSWORD;
    EXPECT_EQ(std::vector<uint8_t>(Setting.begin(), Setting.end()), Drive.firmwareBytes(1));

    // Passwords of 3 or 5 bytes, with an embedded NUL or with bytes above 0x7F are refused with
    // -22.
    EXPECT_EQ(-22, Updater.setProgrammingPassword("abc"));
    EXPECT_EQ(-22, Updater.setProgrammingPassword("abcde"));
    EXPECT_EQ(-22, Updater.setProgrammingPassword(std::string("ab\0d", 4)));
    EXPECT_EQ(-22, Updater.setProgrammingPassword("ab\xC3\xA4"));
    Drive.refuseFirmwareWrite(2);
    EXPECT_LT(Updater.updateFirmware(Ds.get(), nullptr), 0);
    EXPECT_EQ(std::vector<uint8_t>(Setting.begin(), Setting.end()), Drive.firmwareBytes(1))
        << "a refused setting leaves the password unchanged";
}

TEST_F(EposFirmwareTest, WrongImageSizeSendsNothing)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    // Images one byte short of or over FIRMWARE_SIZE are refused with -513 before any frame is
    // sent.
    for (size_t Size : {size_t(67583), size_t(67585)}) {
        std::vector<uint8_t> Wrong(Size, 0x55);
        CEposFirmwareUpdater Updater(Wrong.data(), static_cast<uint32_t>(Wrong.size()));
        const size_t From = Sent.txCount();
        EXPECT_EQ(-513, Updater.updateFirmware(Ds.get(), nullptr));
        EXPECT_EQ(From, Sent.txCount());
    }
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, "FWU ERR: FIMRWARE_SIZE != DataSize"));
}

TEST_F(EposFirmwareTest, RefusalsEndTheDownload)
{
    CEposFirmwareUpdater Updater(Image.data(), static_cast<uint32_t>(Image.size()));
    Drive.refuseFirmwareWrite(1);
    size_t From = Sent.txCount();
    EXPECT_LT(Updater.updateFirmware(Ds.get(), nullptr), 0);
    // A refused password stops the run before any sector is started.
    EXPECT_EQ(1u, initiatesSince(From).size()) << "no sector after the password";
    EXPECT_EQ(0, Drive.firmwareWrites(2));

    Drive.refuseFirmwareWrite(3);
    From = Sent.txCount();
    EXPECT_LT(Updater.updateFirmware(Ds.get(), nullptr), 0);
    // Refusing subindex 3 stops the run at sector 1's start. Sector 0's 2048 bytes are already
    // stored and nothing goes to subindexes 3 and 4.
    EXPECT_EQ(3u, initiatesSince(From).size()) << "password, sector 0, sector 1";
    EXPECT_EQ(1, Drive.firmwareWrites(2));
    EXPECT_EQ(0, Drive.firmwareWrites(3));
    EXPECT_EQ(0, Drive.firmwareWrites(4));
    EXPECT_EQ(std::vector<uint8_t>(Image.begin(), Image.begin() + 2048), Drive.firmwareBytes(2));
}

// ---------------------------------------------------------------------------
// Process-data path: node operational, the inputs in a transmit PDO.

class EposDrivePdoTest : public EposDriveTest {
protected:
    void SetUp() override
    {
        EposDriveTest::SetUp();
        // The double gets bus 1 so it can send its own frames, such as the transmit PDO below.
        Drive.setBus(&Net.bus(1));
        // The mapping is taken from the master's own configuration instead of being read from the
        // device: TxPDO 1 carries 0x2071:01 and 0x207C:02.
        Dev.setInitPdoMappingFromDev(false);
        CRemoteTxPDO* Pdo = Ds->createRemoteTxPDO(1);
        ASSERT_NE(nullptr, Pdo);
        ASSERT_EQ(0, Pdo->mapProcessData(2, 0x2071, 1));
        ASSERT_EQ(0, Pdo->mapProcessData(2, 0x207C, 2));
        ASSERT_EQ(0, Dev.initCommParam());
        ASSERT_EQ(0, Dev.start(true));
        // start(true) switches the node, and the test goes on only once the double reports NMT
        // state 5.
        ASSERT_TRUE(waitUntil([&] { return Drive.getNmtState() == 5; }));
    }
};

TEST_F(EposDrivePdoTest, ReceivedInputChangesReachTheListeners)
{
    EventRecorder Digital;
    EventRecorder Analog;
    Ds->ioInterface()->setDigitalInEventListener(&Digital);
    Ds->ioInterface()->setAnalogInEventListener(&Analog);
    Drive.setEposInputs(CEposIo::DIG_IN_HOME);
    // The input change reaches the listener through the received PDO; readDigInputs then returns
    // the word it carried.
    ASSERT_TRUE(waitUntil([&] { return !Digital.ids().empty(); }));
    uint16_t States = 0;
    EXPECT_EQ(0, Ds->ioInterface()->readDigInputs(States));
    EXPECT_EQ(CEposIo::DIG_IN_HOME, States);
    Drive.setAnalogIn(1, 1234);
    ASSERT_TRUE(waitUntil([&] { return !Analog.ids().empty(); }));
    // The analog change on 0x207C:02 arrives as event 0x0101, the id handleProcDataChange gave for
    // that object above.
    EXPECT_EQ(0x0101, Analog.ids().front());
    EXPECT_EQ(1, Digital.ids().front());
    Ds->ioInterface()->setDigitalInEventListener(nullptr);
    Ds->ioInterface()->setAnalogInEventListener(nullptr);
}

TEST(EposFirmwareUpdaterTest, MissingImageOrDriveIsRefused)
{
    std::vector<uint8_t> Image(CEposFirmwareUpdater::FIRMWARE_SIZE, 0);
    CEposFirmwareUpdater NoImage(nullptr, CEposFirmwareUpdater::FIRMWARE_SIZE);
    // A null image is refused with -22, and so is a null drive with a valid image.
    EXPECT_EQ(-22, NoImage.updateFirmware(nullptr, nullptr));
    CEposFirmwareUpdater Updater(Image.data(), static_cast<uint32_t>(Image.size()));
    EXPECT_EQ(-22, Updater.updateFirmware(nullptr, nullptr));
}
