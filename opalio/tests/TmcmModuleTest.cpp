// The TMCM three-axis module proxy against the module peer as node 5 on the
// simulated bus; the node stays pre-operational, so every access is an SDO
// transfer.
#include "DriveProxyTestUtil.h"

#include <DrivePeers.h>

#include <opalio/driver/ds402/TmcmEmergency.h>
#include <opalio/driver/ds402/TmcmLogicalDrive.h>
#include <opalio/driver/ds402/TmcmProfilePositionMode.h>
#include <opalio/driver/ds402/TmcmRemoteRxPDO.h>
#include <opalio/driver/ds402/TmcmTripleAxisStepperModule.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/ds402/DS402Emergency.h>
#include <opalio/profiles/ds402/HomingMode.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

using namespace Kelvo;
using namespace Kelvo::Trinamic;
using namespace KelvoTest;

namespace {

// SDO writes as "index:sub=hex value" texts, for example "6881:00=1F4".
typedef std::vector<std::string> Strings;
typedef std::vector<uint16_t> Words;

// SetUp connects the peer and the module proxy through the DriveNetwork before each test.
class TmcmModuleTest : public ::testing::Test {
protected:
    void SetUp() override { Wire.start(Peer, Module); }

    CTmcmProfilePositionMode* pp(uint8_t Axis)
    {
        // dynamic_cast yields null if the axis's profile position mode is not the module's own
        // type.
        return dynamic_cast<CTmcmProfilePositionMode*>(Module.axis(Axis)->profilePositionMode());
    }
    // Whether Part appears in Whole as consecutive entries.
    static bool containsRun(const Strings& Whole, const Strings& Part)
    {
        // std::search finds Part as a contiguous run anywhere in Whole, so the expected writes
        // must appear together and in order.
        return std::search(Whole.begin(), Whole.end(), Part.begin(), Part.end()) != Whole.end();
    }

    DriveNetwork Wire;
    TmcmPeer Peer{5};
    CTmcmTripleAxisStepperModule Module{5};
};

} // namespace

TEST_F(TmcmModuleTest, ThreeAxesInTheirObjectRanges)
{
    ASSERT_EQ(3, Module.numberOfLogicalDevices());
    for (uint8_t Axis = 0; Axis < 3; ++Axis) {
        SCOPED_TRACE(int(Axis));
        CTmcmLogicalDrive* pAxis = Module.axis(Axis);
        ASSERT_NE(nullptr, pAxis);
        EXPECT_EQ(pAxis, Module.logicalDeviceAt(Axis));
        EXPECT_EQ(Axis, pAxis->logicalDeviceIndex());
        // Each axis moves its objects by 0x800: 0x6040 is 0x6840 on axis 1 and 0x7040 on axis 2.
        EXPECT_EQ(0x6040 + 0x800 * Axis, pAxis->logicalDeviceObjDictIdx(0x6040));
        EXPECT_NE(nullptr, pp(Axis)) << "present before the supported modes are read";
        EXPECT_NE(nullptr, pAxis->homingMode());
        EXPECT_FALSE(pAxis->isOperationModeSupported(2));
    }
    // Only axes 0 to 2 exist; index 3 throws.
    EXPECT_THROW(Module.axis(3), std::out_of_range);
    EXPECT_FALSE(Module.initPdoMappingFromDev());
}

TEST_F(TmcmModuleTest, SetUpWritesTheModulesPdoLayout)
{
    // Marking first means accessesSince returns only the SDO traffic caused by initCommParam.
    const size_t From = Wire.mark();
    ASSERT_EQ(0, Module.initCommParam());
    Wire.settled();
    const Strings W = Peer.writeTexts();
    // Axis 1, receive PDO 0: no transmission type.
    EXPECT_TRUE(containsRun(W, {"1440:01=C0000206", "1640:01=68400010", "1640:00=1", "1440:01=40000206"}));
    // Axis 2, transmit PDO 1 with its inhibit time.
    EXPECT_TRUE(containsRun(W, {"1881:01=C0000287", "1881:03=3E8", "1A81:01=70640020", "1A81:00=1",
                                "1881:01=40000287"}));
    for (const std::string& Text : W) {
        // Matches texts of the form "14xx:02", the transmission type of a receive PDO, which must
        // never be written.
        const bool RxTransmissionType = Text.compare(0, 2, "14") == 0 && Text.compare(4, 3, ":02") == 0;
        EXPECT_FALSE(RxTransmissionType) << Text;
    }
    for (uint8_t Axis = 0; Axis < 3; ++Axis) {
        for (uint8_t Pdo = 0; Pdo < 3; ++Pdo) {
            const IPDO* pRx = (*Module.axis(Axis)->m_RemoteRxPDOList)[Pdo];
            const IPDO* pTx = (*Module.axis(Axis)->m_RemoteTxPDOList)[Pdo];
            EXPECT_NE(nullptr, dynamic_cast<const CTmcmRemoteRxPDO*>(pRx));
            EXPECT_EQ(255, pRx->transmissionType());
            // Receive COB-IDs are 0x200 + 0x100 per PDO + node 5 + axis; axis 2, PDO 1 gives
            // 0x307. Transmit PDOs use 0x180 as the base.
            EXPECT_EQ(0x200u + 0x100u * Pdo + 5 + Axis, pRx->COBID().getCanId());
            EXPECT_EQ(0x180u + 0x100u * Pdo + 5 + Axis, pTx->COBID().getCanId());
            EXPECT_EQ(1u, Peer.value(static_cast<uint16_t>(0x1600 + 64 * Axis + Pdo), 0));
            EXPECT_EQ(1u, Peer.value(static_cast<uint16_t>(0x1A00 + 64 * Axis + Pdo), 0));
        }
    }
    // 0x1602 is axis 0, receive PDO 2, mapping 0x6060 with 8 bits. 0x1681 is axis 2, receive PDO
    // 1, mapping 0x707A. 0x1A82 maps 0x7061. 0x1880 sub 3 is axis 2, transmit PDO 0, with inhibit
    // time 0.
    EXPECT_EQ(0x60600008u, Peer.value(0x1602, 1));
    EXPECT_EQ(0x707A0020u, Peer.value(0x1681, 1));
    EXPECT_EQ(0x70610008u, Peer.value(0x1A82, 1));
    EXPECT_EQ(0u, Peer.value(0x1880, 3));
    // The layout is written, never read from the module.
    for (const SdoAccess& A : Wire.accessesSince(From)) {
        // Index bits 0x0300 are clear only for 0x14xx and 0x18xx in this range, so this picks
        // reads of communication parameter COB-IDs.
        const bool CommParamRead = !A.Download && A.Sub == 1 && A.Index >= 0x1400 && A.Index < 0x1A00 &&
                                   (A.Index & 0x0300) == 0;
        EXPECT_FALSE(CommParamRead) << A.toString();
    }
}

TEST_F(TmcmModuleTest, AxisWithConfiguredPdosKeepsThem)
{
    // Axis 0 gets receive and transmit PDO 0 before setup, so setup must leave it with just those.
    // Axes 1 and 2 still get all three.
    CTmcmLogicalDrive* pAxis = Module.axis(0);
    CRemoteRxPDO* pRx = pAxis->createRemoteRxPDO(0);
    ASSERT_NE(nullptr, pRx);
    ASSERT_EQ(0, pRx->mapProcessData(2, 0x6040, 0));
    CRemoteTxPDO* pTx = pAxis->createRemoteTxPDO(0);
    ASSERT_NE(nullptr, pTx);
    ASSERT_EQ(0, pTx->mapProcessData(2, 0x6041, 0));
    ASSERT_EQ(0, Module.initCommParam());
    EXPECT_EQ(1, pAxis->m_RemoteRxPDOList->size());
    EXPECT_EQ(1, pAxis->m_RemoteTxPDOList->size());
    EXPECT_EQ(3, Module.axis(1)->m_RemoteRxPDOList->size());
    EXPECT_EQ(3, Module.axis(2)->m_RemoteTxPDOList->size());
    for (const std::string& Text : Peer.writeTexts()) {
        // find returning anything but 0 means no write text starts with axis 0's PDO 1 or PDO 2
        // objects.
        for (const char* Untouched : {"1401", "1402", "1801", "1802", "1601", "1A01"})
            EXPECT_NE(0u, Text.find(Untouched)) << Text;
    }
}

TEST_F(TmcmModuleTest, ReceivePdosKeepTheModulesTransmissionType)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    CTmcmRemoteRxPDO Pdo(Module.axis(1), 2);
    EXPECT_EQ(255, Pdo.transmissionType());
    // 0x406 = 0x200 + 0x100 * 2 + 5 + 1 for axis 1, PDO 2.
    EXPECT_EQ(0x406u, Pdo.COBID().getCanId());
    const size_t From = Wire.mark();
    bool Changed = false;
    // The transmission type write is refused with -787, Changed stays false and no frame is sent.
    EXPECT_EQ(-787, Pdo.writeTransmissionType(&Module, Changed));
    EXPECT_FALSE(Changed);
    Wire.settled();
    EXPECT_TRUE(Wire.framesSince(From).empty());
    EXPECT_STREQ("PDO transmission type cannot be written to this node", ErrorToString(-787));

    // Read from the module: the COB-ID as the module has it.
    Peer.setValue(0x1441, 1, 0x00000345);
    ASSERT_EQ(0, Module.axis(1)->readRxPdoCommParam(1));
    const CTmcmRemoteRxPDO* pRead =
        dynamic_cast<const CTmcmRemoteRxPDO*>((*Module.axis(1)->m_RemoteRxPDOList)[0]);
    ASSERT_NE(nullptr, pRead);
    EXPECT_EQ(1, pRead->getPdoNum());
    EXPECT_EQ(0x345u, pRead->COBID().getCanId());
}

TEST_F(TmcmModuleTest, ProfileVelocityIsWrittenOnlyWhenTheDriveMustTakeANewOne)
{
    CTmcmProfilePositionMode* pMode = pp(1);
    // 0x6881 is profile velocity on axis 1. The repeated 500 (0x1F4) is cached and not sent again.
    ASSERT_EQ(0, pMode->writeProfileVelocity(500, TRANSMIT_NOW));
    ASSERT_EQ(0, pMode->writeProfileVelocity(500, TRANSMIT_NOW));
    EXPECT_EQ(Strings{"6881:00=1F4"}, Peer.writeTexts());

    // After a refused write the value is not cached, so the next 600 (0x258) is sent and only the
    // following one is skipped.
    Peer.refuseNextWrite(0x6881, 0, 0x06090030);
    EXPECT_LT(pMode->writeProfileVelocity(600, TRANSMIT_NOW), 0);
    ASSERT_EQ(0, pMode->writeProfileVelocity(600, TRANSMIT_NOW)) << "the refused value is not taken as cached";
    ASSERT_EQ(0, pMode->writeProfileVelocity(600, TRANSMIT_NOW));
    EXPECT_EQ((Strings{"6881:00=1F4", "6881:00=258"}), Peer.writeTexts());
    EXPECT_EQ(600u, Peer.value(0x6881, 0));
}

TEST_F(TmcmModuleTest, HaltLeavesOperationEnabledAndReturns)
{
    Peer.setModeDisplay(1, 1);
    // With velocity 0, axis 1 gets only control words 0x0007 and 0x000F, and its status word under
    // mask 0x6F ends at 0x27. Axis 0 receives nothing.
    ASSERT_EQ(0, pp(1)->moveToPos(1000, 0, false, false));
    EXPECT_EQ((Words{0x0007, 0x000F}), Peer.controlWords(1));
    EXPECT_EQ(0x0027, Peer.statusWord(1) & 0x6F);
    EXPECT_TRUE(Peer.controlWords(0).empty());
}

TEST_F(TmcmModuleTest, ActivationWritesTheModeWithoutAHalt)
{
    // Writes mode 1 to 0x6860; a mode that is already active causes no second write.
    ASSERT_EQ(0, pp(1)->writeActivateMode());
    EXPECT_EQ(Strings{"6860:00=1"}, Peer.writeTexts());
    ASSERT_EQ(0, pp(1)->writeActivateMode());
    EXPECT_EQ(Strings{"6860:00=1"}, Peer.writeTexts()) << "an active mode is left alone";
}

TEST_F(TmcmModuleTest, MovePassesThroughAClearedAcknowledge)
{
    struct Case {
        bool Relative;
        bool Immediately;
        const char* Move;
        const char* After;
    };
    Peer.setModeDisplay(1, 1);
    bool First = true;
    // The move word adds 0x10 (new set-point) to 0x0F, plus 0x20 for immediate and 0x40 for
    // relative; the following write clears 0x10 again. Relative and immediate give 0x7F, then
    // 0x6F.
    for (const Case& C : {Case{false, false, "6840:00=1F", "6840:00=F"}, Case{true, true, "6840:00=7F", "6840:00=6F"},
                          Case{true, false, "6840:00=5F", "6840:00=4F"}}) {
        Peer.clearWrites();
        ASSERT_EQ(0, pp(1)->moveToPos(1000, 500, C.Relative, C.Immediately));
        // The unchanged velocity is written by the first move only.
        const Strings Expected = First ? Strings{"6840:00=F", "687A:00=3E8", "6881:00=1F4", C.Move, C.After}
                                       : Strings{"6840:00=F", "687A:00=3E8", C.Move, C.After};
        EXPECT_EQ(Expected, Peer.writeTexts());
        First = false;
    }
}

TEST_F(TmcmModuleTest, MissingAcknowledgeFailsTheMove)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    Peer.setModeDisplay(1, 1);
    Peer.setNeverAcknowledge(true);
    // With no acknowledge from the peer the move fails with -1602 after the words 0x000F and
    // 0x001F, and the failure is logged as an error.
    EXPECT_EQ(-1602, pp(1)->moveToPos(1000, 500, false, false));
    EXPECT_EQ((Words{0x000F, 0x001F}), Peer.controlWords(1));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, failureLine(-1602)));
}

TEST_F(TmcmModuleTest, ActualVelocityAndCurrentAreNotSupported)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    int32_t Velocity = -1;
    int16_t Current = -1;
    // Both reads succeed, set their outputs to 0 and log at trace level that the register is not
    // supported.
    EXPECT_EQ(0, Module.axis(2)->readActualVelocity(Velocity));
    EXPECT_EQ(0, Module.axis(2)->readActualCurrent(Current));
    EXPECT_EQ(0, Velocity);
    EXPECT_EQ(0, Current);
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL,
                             "Actual velocity requested for Node 5, logical device 2but register is not supported."));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL,
                             "Actual current requested for Node 5, logical device 2but register is not supported."));
}

// ---------------------------------------------------------------------------
// Emergencies

namespace {

// Records which axis raised each emergency. The signal fires off the test thread, so m_Received is
// guarded by m_Mutex.
class AxisEmergencies {
public:
    explicit AxisEmergencies(CTmcmTripleAxisStepperModule& Module)
    {
        for (uint8_t Axis = 0; Axis < 3; ++Axis)
            m_Connections[Axis] = Module.axis(Axis)->signalEmergency.connect([this, Axis](const CEmcyMsg& Msg) {
                std::lock_guard<std::mutex> Guard(m_Mutex);
                m_Received.push_back({Axis, Msg});
            });
    }
    std::vector<std::pair<uint8_t, CEmcyMsg>> received()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Received;
    }

private:
    // The scoped connections disconnect when this object is destroyed, so the lambdas capturing
    // this never run afterwards.
    boost::signals2::scoped_connection m_Connections[3];
    std::mutex m_Mutex;
    std::vector<std::pair<uint8_t, CEmcyMsg>> m_Received;
};

} // namespace

TEST_F(TmcmModuleTest, EmergenciesReachTheAxisInByteFour)
{
    AxisEmergencies Emergencies(Module);
    // Pairs of byte 4 and expected axis. The values 3 and 0xFF, which name no axis, end up on axis
    // 0.
    const std::vector<std::pair<uint8_t, uint8_t>> Routes = {{2, 2}, {0, 0}, {1, 1}, {3, 0}, {0xFF, 0}};
    for (const auto& Route : Routes)
        ASSERT_EQ(0, Peer.writeCANMsg(frame(0x85, {0x01, 0xFF, 0x00, 0x03, Route.first, 0, 0, 0})));
    ASSERT_TRUE(waitUntil([&] { return Emergencies.received().size() == Routes.size(); }));
    const auto Received = Emergencies.received();
    for (size_t i = 0; i < Routes.size(); ++i) {
        EXPECT_EQ(Routes[i].second, Received[i].first) << "byte 4 = " << int(Routes[i].first);
        EXPECT_EQ(0xFF01, Received[i].second.emergencyErrorCode());
    }
    // The extended text for code 0xFF01 with byte 3 = 0x03.
    EXPECT_EQ("Positive limit switch. The positive limit switch has been touched outside of the homing function.",
              Module.axis(2)->getEmcyErrMsgEx(Received[0].second));
}

TEST(TmcmEmcyTextTest, ExtendedKeyIsCodeAndFirstManufacturerByte)
{
    CTmcmTripleAxisStepperModule Module(5);
    CTmcmLogicalDrive* pAxis = Module.axis(0);
    // Builds a message from an error code and the manufacturer byte that, together with the code,
    // selects the extended text.
    auto msg = [](uint16_t Code, uint8_t Byte3) { return CEmcyMsg(Code, 0, Byte3); };

    EXPECT_EQ("Limit Error - One of the hard- or software limits has been reached",
              pAxis->getEmcyErrMsgEx(msg(0xFF01, 0x07)));
    EXPECT_EQ("Undervoltage. The supply voltage is too low to drive a motor", pAxis->getEmcyErrMsgEx(msg(0xFF00, 0)));
    EXPECT_STREQ("Under Voltage Error - The supply voltage is too low to drive a motor", pAxis->getEmcyErrMsg(0xFF00));
    EXPECT_EQ("Negative software limit. The actual position is outside the range defined by object 0x607d.",
              pAxis->getEmcyErrMsgEx(msg(0xFF01, 0x02)));
    EXPECT_EQ("stallGuard Error. The actual load value exceeds the stallGuard limit.",
              pAxis->getEmcyErrMsgEx(msg(0x3230, 0)));
    // For these codes, manufacturer byte 0x01 yields a text ending in a space, while 0x8810 with
    // 0x02 yields one ending in a full stop.
    for (uint16_t Code : {0x1000, 0x8810}) {
        const std::string Text = pAxis->getEmcyErrMsgEx(msg(Code, 0x01));
        ASSERT_FALSE(Text.empty());
        EXPECT_EQ(' ', Text.back()) << std::hex << Code;
    }
    EXPECT_EQ('.', pAxis->getEmcyErrMsgEx(msg(0x8810, 0x02)).back());
    // The constant joins code 0x8810 and byte 0x03 as 0x8810 << 8 | 0x03.
    EXPECT_EQ(0x881003u, EmcyErrCode::CAN_RX_OVERFLOW);

    // Other codes: the CiA 402 texts and on.
    EXPECT_EQ(DS402::EmcyErrCode::toString(0x2310), pAxis->getEmcyErrMsgEx(msg(0x2310, 0x01)));
    EXPECT_STREQ(DS402::EmcyErrCode::toString(0x2310), pAxis->getEmcyErrMsg(0x2310));
    EXPECT_EQ(DS402::EmcyErrCode::toString(0x1000), pAxis->getEmcyErrMsgEx(msg(0x1000, 0x05)));
    EXPECT_EQ(DS402::EmcyErrCode::toString(0x4310), pAxis->getEmcyErrMsgEx(msg(0x4310, 0x00)));
}
