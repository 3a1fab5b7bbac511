#include "BusTestUtil.h"
#include "SdoTestUtil.h"

#include <ScriptedCanController.h>
#include <SimNetwork.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/device/IdentityObject.h>
#include <opalio/lss/LSSMaster.h>
#include <opalio/master/CANopenMaster.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

typedef std::chrono::steady_clock Clock;

long msSince(Clock::time_point Start)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count());
}

// Bus 0: the LSS master; bus 1: a scripted LSS slave that answers by the
// request's command byte from a table (no entry: silence).
class LSSMasterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Net.bus(0).addListener(Lss);
        Net.bus(1).addListener(Slave);
    }
    // Answers are awaited for long, however late a loaded machine brings
    // them; a test of silence takes the default time-out back.
    void awaitAnswersLong() { Lss.setTransferTimeout(2000); }
    void answerTo(uint8_t Command, std::vector<Bytes> Frames, unsigned Delay_ms = 0)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Answers[Command] = answer(std::move(Frames), Delay_ms);
    }
    ScriptedPeer::Answer script(const CCANMsg& Msg)
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        const auto Found = Answers.find(Msg[0]);
        return Found != Answers.end() ? Found->second : ScriptedPeer::Answer();
    }
    // The requests the slave has seen, as hex strings.
    std::vector<std::string> requests(size_t Expected)
    {
        waitUntil([&] { return Slave.received().size() >= Expected; });
        std::vector<std::string> Out;
        for (const CCANMsg& M : Slave.received()) {
            EXPECT_EQ(0x7E5u, M.getID());
            EXPECT_EQ(8, M.getDataLen());
            Out.push_back(hex(bytesOf(M)));
        }
        return Out;
    }

    SimNetwork Net{2};
    CLSSMaster Lss{&Net.bus(0)};
    std::mutex Mutex;
    std::map<uint8_t, ScriptedPeer::Answer> Answers;
    ScriptedPeer Slave{0x7E5, 0x7E4, [this](const CCANMsg& M, size_t) { return script(M); }};
};

TEST_F(LSSMasterTest, ConfigureNodeIdAnswers)
{
    awaitAnswersLong();
    const std::pair<Bytes, TErrCode> Cases[] = {
        {{0x11, 0x00}, 0}, {{0x11, 0x01}, -1282}, {{0x11, 0xFF}, -1284}};
    for (const auto& C : Cases) {
        answerTo(0x11, {C.first});
        EXPECT_EQ(C.second, Lss.configureNodeId(5)) << hex(C.first);
    }
    EXPECT_EQ("11 05 00 00 00 00 00 00", requests(3).at(0));
}

TEST_F(LSSMasterTest, BitRateServices)
{
    awaitAnswersLong();
    answerTo(0x13, {{0x13, 0x00}});
    EXPECT_EQ(0, Lss.configureBaudRate(BAUD_KBIT_250));
    EXPECT_EQ("13 00 03 00 00 00 00 00", requests(1).at(0));
    answerTo(0x13, {{0x13, 0x01}});
    EXPECT_EQ(-792, Lss.configureBaudRate(BAUD_KBIT_250));
    for (eBaudRate Rate : {BAUD_KBIT_100, BAUD_DEFAULT}) {
        VxlTest::LogCapture Log({"DiagLogger"});
        EXPECT_EQ(-22, Lss.configureBaudRate(Rate));
        EXPECT_TRUE(Log.containsFragment("DiagLogger", "Return code  -22 0x0016 - "));
    }

    // The slave is silent to these: an awaited answer would end in -1281.
    EXPECT_EQ(0, Lss.activateBaudRate());
    EXPECT_EQ(0, Lss.switchToStateWaitingGlobal());
    EXPECT_EQ(0, Lss.switchToStateConfigurationGlobal());
    const auto Seen = requests(5);
    ASSERT_EQ(5u, Seen.size()); // the two refused rates sent nothing
    EXPECT_EQ("15 C8 00 00 00 00 00 00", Seen[2]);
    EXPECT_EQ("04 00 00 00 00 00 00 00", Seen[3]);
    EXPECT_EQ("04 01 00 00 00 00 00 00", Seen[4]);
}

TEST_F(LSSMasterTest, SelectiveSwitch)
{
    awaitAnswersLong();
    answerTo(0x43, {{0x44}});
    EXPECT_EQ(0, Lss.switchToStateConfiguration(CIdentityObject(1, 2, 3, 4)));
    EXPECT_EQ((std::vector<std::string>{"40 01 00 00 00 00 00 00", "41 02 00 00 00 00 00 00",
                                        "42 03 00 00 00 00 00 00", "43 04 00 00 00 00 00 00"}),
              requests(4));
    answerTo(0x43, {});
    Lss.setDefaultTransferTimeout();
    const auto Start = Clock::now();
    EXPECT_EQ(-1283, Lss.switchToStateConfiguration(CIdentityObject(1, 2, 3, 4)));
    EXPECT_GE(msSince(Start), 190);
}

TEST_F(LSSMasterTest, Inquiries)
{
    const uint32_t OldTrace = g_OpaloTraceLevel;
    g_OpaloTraceLevel = OPALO_TRACE_LSS;
    uint8_t NodeId = 0;
    {
        VxlTest::LogCapture Log({"DiagLogger"});
        const auto Start = Clock::now();
        EXPECT_EQ(-1281, Lss.inquireNodeId(NodeId));
        EXPECT_GE(msSince(Start), 190);
        EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, "LSS Transfer timed out"));
    }
    g_OpaloTraceLevel = OldTrace;
    awaitAnswersLong();
    answerTo(0x5E, {{0x5E, 0x07}});
    EXPECT_EQ(0, Lss.inquireNodeId(NodeId));
    EXPECT_EQ(7, NodeId);

    answerTo(0x5A, {{0x5A, 0x2D, 0x01, 0, 0}});
    answerTo(0x5B, {{0x5B, 0x11, 0x47, 0, 0}});
    answerTo(0x5C, {{0x5C, 0x03, 0, 0, 0}});
    answerTo(0x5D, {{0x5D, 0x78, 0x56, 0x34, 0x12}});
    CIdentityObject Identity;
    EXPECT_EQ(0, Lss.inquireLSSAddress(Identity));
    EXPECT_EQ(0x12Du, Identity.vendorId());
    EXPECT_EQ(0x4711u, Identity.productCode());
    EXPECT_EQ(3u, Identity.revisionNumber());
    EXPECT_EQ(0x12345678u, Identity.serialNumber());
    const CIdentityObject Direct(Lss);
    EXPECT_EQ(0x12345678u, Direct.serialNumber());
    EXPECT_EQ(0x4711u, Direct.productCode());
    const auto Seen = requests(10);
    ASSERT_EQ(10u, Seen.size());
    EXPECT_EQ("5A 00 00 00 00 00 00 00", Seen[2]);
    EXPECT_EQ("5D 00 00 00 00 00 00 00", Seen[5]);

    // A missing part stops the read.
    answerTo(0x5C, {});
    Lss.setDefaultTransferTimeout();
    CIdentityObject Partial;
    EXPECT_EQ(-1281, Lss.inquireLSSAddress(Partial));
    EXPECT_EQ(0u, Partial.revisionNumber());
}

TEST_F(LSSMasterTest, IdentifyServices)
{
    CLSSAddressRange Range;
    Range.setVendorId(0x12D);
    Range.setProductCode(0x4711);
    Range.setRevisionRange(1, 2);
    Range.setSerialRange(0x10, 0x20);
    answerTo(0x4B, {{0x4F}});
    bool Identified = false;
    awaitAnswersLong();
    EXPECT_EQ(0, Lss.identify(Range, Identified));
    EXPECT_TRUE(Identified);
    EXPECT_EQ((std::vector<std::string>{"46 2D 01 00 00 00 00 00", "47 11 47 00 00 00 00 00",
                                        "48 01 00 00 00 00 00 00", "49 02 00 00 00 00 00 00",
                                        "4A 10 00 00 00 00 00 00", "4B 20 00 00 00 00 00 00"}),
              requests(6));
    answerTo(0x4B, {});
    Lss.setDefaultTransferTimeout();
    EXPECT_EQ(0, Lss.identify(Range, Identified));
    EXPECT_FALSE(Identified);

    answerTo(0x4C, {{0x50}});
    awaitAnswersLong();
    EXPECT_EQ(0, Lss.identifyNonConfigured(Identified));
    EXPECT_TRUE(Identified);
    EXPECT_EQ("4C 00 00 00 00 00 00 00", requests(13).at(12));
    answerTo(0x4C, {});
    Lss.setDefaultTransferTimeout();
    EXPECT_EQ(0, Lss.identifyNonConfigured(Identified));
    EXPECT_FALSE(Identified);
}

// Answers that carry an error code are returned as errors and leave the
// caller's flag as it was; an answer of another kind is no answer: "not
// identified" once the time-out has ended.
TEST_F(LSSMasterTest, IdentifyErrorAndForeignAnswers)
{
    CLSSAddressRange Range;
    Range.setVendorId(0x12D);
    struct Case {
        uint8_t Command;   // the request that is answered
        Bytes Answer;
        TErrCode Result;
        bool Before;       // the flag before the call
        bool After;        // the flag after it
    };
    const Case Cases[] = {
        {0x4B, {0x4F, 0x01}, -1284, true, true},
        {0x4B, {0x4F, 0x01}, -1284, false, false},
        {0x4B, {0x50}, 0, true, false},
        {0x4C, {0x50, 0x02}, -1284, true, true},
        {0x4C, {0x50, 0x02}, -1284, false, false},
        {0x4C, {0x4F}, 0, true, false},
    };
    for (const Case& C : Cases) {
        const bool Foreign = C.Answer[0] != (C.Command == 0x4B ? 0x4F : 0x50);
        if (Foreign)
            Lss.setDefaultTransferTimeout();
        else
            awaitAnswersLong();
        answerTo(C.Command, {C.Answer});
        bool Identified = C.Before;
        VxlTest::LogCapture Log({"DiagLogger"});
        const TErrCode Result =
            C.Command == 0x4B ? Lss.identify(Range, Identified) : Lss.identifyNonConfigured(Identified);
        EXPECT_EQ(C.Result, Result) << std::hex << int(C.Command) << " " << hex(C.Answer);
        EXPECT_EQ(C.After, Identified) << std::hex << int(C.Command) << " " << hex(C.Answer);
        if (C.Result < 0) {
            EXPECT_TRUE(Log.containsFragment("DiagLogger", "Return code  -1284 "));
        }
        answerTo(C.Command, {});
    }
}

// A request carries zeros in the bytes its service does not use, whatever
// the request before it held there.
TEST_F(LSSMasterTest, RequestsCarryZerosInTheirReservedBytes)
{
    awaitAnswersLong();
    answerTo(0x13, {{0x13, 0x00}});
    answerTo(0x5B, {{0x5B, 0x11, 0x47, 0, 0}});
    ASSERT_EQ(0, Lss.configureBaudRate(BAUD_KBIT_250));
    uint32_t ProductCode = 0;
    ASSERT_EQ(0, Lss.inquireLSSAddressPart(CIdentityObject::PRODUCT_CODE, ProductCode));
    EXPECT_EQ(0x4711u, ProductCode);
    EXPECT_EQ((std::vector<std::string>{"13 00 03 00 00 00 00 00", "5B 00 00 00 00 00 00 00"}), requests(2));
}

TEST_F(LSSMasterTest, StoreWaitsAtLeastASecond)
{
    // Answers come well after the own time-out and well before the one
    // taken, however late a loaded machine brings them.
    Lss.setTransferTimeout(50);
    answerTo(0x17, {{0x17, 0x00}}, 250);
    EXPECT_EQ(0, Lss.storeConfiguration());
    EXPECT_EQ(50, Lss.transferTimeout());
    answerTo(0x17, {{0x17, 0x00}}, 1500);
    Lss.setTransferTimeout(5000);
    EXPECT_EQ(0, Lss.storeConfiguration());
    EXPECT_EQ(5000, Lss.transferTimeout());
    Lss.setDefaultTransferTimeout();
    EXPECT_EQ(200, Lss.transferTimeout());
}

// Two late answers to a timed-out request are not taken for the next
// request's answer.
TEST_F(LSSMasterTest, LateAnswersAreDroppedByTheNextRequest)
{
    HookRecorder Answers;
    Net.bus(0).setCANRxCallback(tCANMsgCallback(&Answers, &HookRecorder::onRx));
    // Late enough that the request has timed out however a loaded machine
    // holds the master up.
    answerTo(0x5E, {{0x5E, 0x03}, {0x5E, 0x03}}, 700);
    uint8_t NodeId = 0;
    EXPECT_EQ(-1281, Lss.inquireNodeId(NodeId));
    // Both late answers are in: the bus's receive hook runs after the master
    // has taken the frame.
    EXPECT_TRUE(waitUntil([&] {
        const auto Frames = Answers.rx();
        return std::count_if(Frames.begin(), Frames.end(), [](const CCANMsg& M) { return M.getID() == 0x7E4; }) == 2;
    }, 5000));
    answerTo(0x5E, {{0x5E, 0x07}}, 50);
    Lss.setTransferTimeout(2000); // the answer is awaited, however late a loaded machine brings it
    EXPECT_EQ(0, Lss.inquireNodeId(NodeId));
    EXPECT_EQ(7, NodeId);
    Net.bus(0).setCANRxCallback(tCANMsgCallback());
}

TEST_F(LSSMasterTest, SelectBaudRateReconnectsTheBus)
{
    ASSERT_EQ(BAUD_KBIT_500, Net.bus(0).CANController()->getBaudRate());
    EXPECT_EQ(0, Lss.selectBaudRate(BAUD_KBIT_250));
    EXPECT_EQ(BAUD_KBIT_250, Net.bus(0).CANController()->getBaudRate());
}

TEST(LSSMasterOfTheMasterTest, CreatedRegisteredAndGoneWithTheMaster)
{
    SimNetwork Net{1};
    auto pMaster = std::make_unique<CSimCANopenMaster>(&Net.simBus());
    ASSERT_NE(nullptr, pMaster->LSSMaster());
    EXPECT_EQ(pMaster->LSSMaster(), pMaster->Bus()->listener(0x7E4));
    pMaster.reset();
}

} // namespace

namespace {

// An LSS master on a bus over a scripted controller whose writes can be made
// to fail.
class LSSMasterScriptedBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bus.setController(&Ctrl);
        ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_500));
        Bus.addListener(Lss);
        // Long: a wait for an answer that should not be awaited shows
        // plainly, and an answer that is awaited is taken however late a
        // loaded machine delivers it.
        Lss.setTransferTimeout(5000);
    }
    std::vector<std::string> written()
    {
        std::vector<std::string> Out;
        for (const CCANMsg& M : Ctrl.written())
            if (M.getID() == 0x7E5)
                Out.push_back(hex(bytesOf(M)));
        return Out;
    }

    ScriptedCanController Ctrl;
    CCANopenBus Bus;
    CLSSMaster Lss{&Bus};
};

// Only an 8-byte data frame with the command specifier of the awaited answer
// answers a service. Another service's answer, a remote frame and a short
// frame are skipped: alone they leave the service without an answer; before
// the awaited answer they change nothing.
TEST_F(LSSMasterScriptedBusTest, OnlyTheAwaitedAnswerAnswersAService)
{
    const auto lss = [](Bytes Data, uint8_t Length = 8, eFrameType Kind = DATA_FRAME) {
        CCANMsg Msg(0x7E4, Length, Kind);
        for (size_t i = 0; i < Data.size(); ++i)
            Msg[static_cast<unsigned>(i)] = Data[i];
        return Msg;
    };
    uint8_t NodeId = 0;
    struct Service {
        const char* Name;
        std::function<TErrCode()> Run;
        std::vector<CCANMsg> Others; // another service's answer, a remote frame, a short frame
        CCANMsg Answer;
        TErrCode Result; // with the answer
        uint8_t NodeId;  // inquired with the answer; 0 none
    };
    const Service Services[] = {
        {"configure node id", [&] { return Lss.configureNodeId(5); },
         {lss({0x5E, 0x00}), lss({0x11, 0x00}, 8, REMOTE_FRAME), lss({0x11, 0x00}, 2)},
         lss({0x11, 0x01}), -1282, 0},
        {"inquire node id", [&] { return Lss.inquireNodeId(NodeId); },
         {lss({0x5D, 0x77, 0, 0, 0}), lss({0x5E, 0x77}, 8, REMOTE_FRAME), lss({0x5E, 0x77}, 2)},
         lss({0x5E, 0x07}), 0, 7},
        {"store configuration", [&] { return Lss.storeConfiguration(); },
         {lss({0x11, 0x00}), lss({0x17, 0x00}, 8, REMOTE_FRAME), lss({0x17, 0x00}, 7)},
         lss({0x17, 0x01}), -1284, 0},
    };
    // Runs the service and gives it the frames once its request is out.
    const auto serve = [&](const Service& S, std::vector<CCANMsg> Frames) {
        const size_t Before = written().size();
        auto Done = std::async(std::launch::async, S.Run);
        EXPECT_TRUE(waitUntil([&] { return written().size() == Before + 1; }));
        for (const CCANMsg& Frame : Frames)
            Ctrl.scriptFrame(Frame);
        return Done.get();
    };
    for (const Service& S : Services) {
        SCOPED_TRACE(S.Name);
        Lss.setTransferTimeout(300);
        NodeId = 0;
        EXPECT_EQ(-1281, serve(S, S.Others));
        EXPECT_EQ(0, NodeId);
        // However late a loaded machine brings the answer.
        Lss.setTransferTimeout(5000);
        std::vector<CCANMsg> Frames = S.Others;
        Frames.push_back(S.Answer);
        EXPECT_EQ(S.Result, serve(S, Frames));
        EXPECT_EQ(S.NodeId, NodeId);
    }
}

TEST_F(LSSMasterScriptedBusTest, FailedWriteInTheSelectiveSwitchIsReturnedAndTheMasterStaysUsable)
{
    const CIdentityObject Identity(1, 2, 3, 4);
    // Each of the four writes fails once in turn; nothing is tried after it
    // (the controller records the failed attempt too).
    // An answer awaited after the failed write would take the minute.
    Lss.setTransferTimeout(60000);
    for (size_t Failing = 0; Failing < 4; ++Failing) {
        std::vector<TErrCode> Results(Failing, 0);
        Results.push_back(-5);
        Ctrl.scriptWrites(Results);
        const size_t Before = written().size();
        const auto Start = Clock::now();
        EXPECT_EQ(-5, Lss.switchToStateConfiguration(Identity)) << Failing;
        EXPECT_LT(msSince(Start), 30000) << Failing; // no answer awaited
        const auto Tried = written();
        ASSERT_EQ(Before + Failing + 1, Tried.size()) << Failing;
        EXPECT_EQ(0x40 + Failing, std::stoul(Tried.back().substr(0, 2), nullptr, 16)) << Failing;
    }

    // The next switch runs in full and takes the slave's answer.
    const size_t Before = written().size();
    auto Done = std::async(std::launch::async, [&] { return Lss.switchToStateConfiguration(Identity); });
    ASSERT_TRUE(waitUntil([&] { return written().size() == Before + 4; }));
    CCANMsg Answer(0x7E4, 8);
    Answer[0] = 0x44;
    Ctrl.scriptFrame(Answer);
    EXPECT_EQ(0, Done.get());
    const auto All = written();
    EXPECT_EQ((std::vector<std::string>{"40 01 00 00 00 00 00 00", "41 02 00 00 00 00 00 00",
                                        "42 03 00 00 00 00 00 00", "43 04 00 00 00 00 00 00"}),
              std::vector<std::string>(All.begin() + static_cast<long>(Before), All.end()));
    EXPECT_EQ(0, Lss.switchToStateConfigurationGlobal());
    EXPECT_EQ("04 01 00 00 00 00 00 00", written().back());
}

} // namespace
