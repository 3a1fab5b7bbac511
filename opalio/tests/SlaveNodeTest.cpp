/*
 * Tests of a CANopen slave node driven step by step through SlaveNodeFixture. Each test sends NMT
 * commands with sendNmt, advances the node with step(), and compares the state numbers from
 * takeStates() and the frames from newFrames() with what is expected. The expected states are 256
 * and 512 for the initialisation sub-states, 127 for Pre-operational, 5 for Operational and 4 for
 * Stopped. The fixture's SDO client reads and writes the node's object dictionary through the
 * helpers read32, read8 and write, and traceLines filters captured DiagLogger text. Further tests
 * cover a node on an unconnected controller, failing controller writes, a fatal error and a node
 * that creates its own bus.
 */
#include "SlaveTestUtil.h"

#include <ScriptedCanController.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// State numbers in the order the node reported them.
typedef std::vector<unsigned> StateList;
typedef std::vector<uint8_t> Bytes;

class SlaveNodeTest : public ::testing::Test, public SlaveNodeFixture {
protected:
    // Reads four bytes and hands the result code to pResult when one is given, so a caller can
    // check a failure without a failed expectation.
    uint32_t read32(uint16_t Index, uint8_t Sub, TErrCode* pResult = nullptr)
    {
        uint32_t v = 0;
        const TErrCode r = Client.readObjDicEntry(&v, 4, Index, Sub, true);
        if (pResult != nullptr)
            *pResult = r;
        return v;
    }
    // Reads one byte and expects the read to succeed.
    uint8_t read8(uint16_t Index, uint8_t Sub)
    {
        uint8_t v = 0;
        EXPECT_EQ(0, Client.readObjDicEntry(&v, 1, Index, Sub, true));
        return v;
    }
    // Writes sizeof(T) bytes, so the type chosen sets the size of the SDO write.
    template <typename T>
    TErrCode write(uint16_t Index, uint8_t Sub, T Value)
    {
        return Client.writeObjDicEntry(&Value, sizeof(T), Index, Sub, true);
    }
    // Keeps only the DiagLogger texts that begin with Prefix, in the order they were logged.
    std::vector<std::string> traceLines(const std::string& Prefix)
    {
        std::vector<std::string> Out;
        for (const auto& t : Log.texts("DiagLogger"))
            if (t.compare(0, Prefix.size(), Prefix) == 0)
                Out.push_back(t);
        return Out;
    }
};

// The value that write() returns when the node answers with the value-range abort 0x06090030, as
// the expectations below compare it.
const int32_t ValueRange = -convAbortToErrCode(0x06090030);

} // namespace

TEST_F(SlaveNodeTest, BootsThroughTheInitialisationSubStatesOnePerStep)
{
    // Before any step the node is still initialising, and each step advances it by one sub-state.
    EXPECT_EQ(Node->NMTSlave()->nodeState(), CNmtSlave::NODE_STATE_INITIALISING);
    step();
    EXPECT_EQ(takeStates(), StateList{256});
    EXPECT_EQ(Node->getNmtState(), 0);
    EXPECT_EQ(Node->NMTSlave()->nodeState(), 256);
    // The first step sends nothing.
    EXPECT_TRUE(newFrames().empty());

    step();
    EXPECT_EQ(takeStates(), StateList{512});
    EXPECT_EQ(Node->getNmtState(), 0);
    // The second step sends the boot-up frame: 0x700 plus node ID 5, with one zero byte.
    auto f = newFrames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].getID(), 0x705u);
    EXPECT_EQ(dataOf(f[0]), Bytes{0x00});

    step();
    // The third step reaches Pre-operational (127), and later steps change nothing.
    EXPECT_EQ(takeStates(), StateList{127});
    EXPECT_EQ(Node->getNmtState(), 127);
    step(3);
    EXPECT_TRUE(takeStates().empty());
    EXPECT_TRUE(newFrames().empty());
}

// The controller is never opened: the boot-up and other frames are dropped, writeCANMsg still
// returns 0 and no error is recorded.
TEST(SlaveNodeClosedControllerTest, BootUpIsDroppedWithoutError)
{
    ScriptedCanController Controller;
    auto* pController = &Controller;
    CCANopenBus Bus;
    Bus.setController(pController);
    CSlaveDevice Node(6);
    Bus.addListener(Node);
    EXPECT_EQ(0, Node.NMTSlave()->sendBootupMessage());
    EXPECT_EQ(0, Node.writeCANMsg(frame(0x123, {1})));
    EXPECT_TRUE(pController->written().empty());
    EXPECT_FALSE(Node.errorHandler()->hasErrors());
    EXPECT_EQ(Node.errorHandler()->numberOfErrors(), 0);
}

TEST_F(SlaveNodeTest, AppliesTheAddressedCommands)
{
    // Commands before the first or second step are consumed in the
    // initialisation sub-states.
    sendNmt(129, 5);
    step();
    sendNmt(130, 0);
    step();
    // Both early commands are swallowed, and only the sub-states show.
    EXPECT_EQ(takeStates(), (StateList{256, 512}));
    // One between the second and the third step is applied right after
    // PreOperational is entered.
    sendNmt(1, 5);
    step();
    // The start is applied in the same step that enters Pre-operational.
    EXPECT_EQ(takeStates(), (StateList{127, 5}));
    newFrames();

    sendNmt(2, 6); // another node
    step();
    EXPECT_TRUE(takeStates().empty());
    sendNmt(2, 0); // broadcast
    step();
    // A stop sent to node 0, the broadcast address, reaches the node: Stopped is 4.
    EXPECT_EQ(takeStates(), StateList{4});

    // Two commands between steps are both carried out, in order; a byte
    // that is no command cancels nothing.
    sendNmt(1, 5);
    sendNmt(128, 5);
    step();
    // Start and then enter Pre-operational, both in one step.
    EXPECT_EQ(takeStates(), (StateList{5, 127}));
    sendNmt(1, 5);
    // A request byte of 0 is no command, and the start still waiting runs anyway.
    Node->NMTSlave()->processNmtRequest(0);
    step();
    EXPECT_EQ(takeStates(), StateList{5});
    EXPECT_TRUE(newFrames().empty());
}

// Every command received is carried out in the order received, however many
// arrive between two steps; the ones behind a reset wait until the node is
// back in Pre-operational, and a byte that is no command changes nothing.
TEST_F(SlaveNodeTest, EveryCommandIsCarriedOutInOrder)
{
    // BootUps is the number of boot-up frames expected over all the steps of the case.
    struct Case {
        const char* What;
        uint8_t From; // command that leads from Pre-operational to the start state, 0 = none
        Bytes Commands;
        std::vector<StateList> Steps; // states reported by each following step
        size_t BootUps;
    };
    // E.g. in "reset communication, then start" the first step sends boot-up and reports 512, the
    // second enters Pre-operational and applies the waiting start (127, 5), and the third reports
    // nothing.
    const Case Cases[] = {
        {"reset communication, then start", 1, {130, 1}, {{512}, {127, 5}, {}}, 1},
        {"reset node, then stop", 1, {129, 2}, {{256}, {512}, {127, 4}, {}}, 1},
        {"no command after stop", 1, {2, 3}, {{4}, {}}, 0},
        {"start, stop, start", 0, {1, 2, 0, 1}, {{5, 4, 5}, {}}, 0},
        {"stop, then reset communication twice", 0, {2, 130, 130}, {{4, 512}, {127, 512}, {127}, {}}, 2},
    };
    // Boots once to Pre-operational; every case then starts from there.
    boot();
    for (const Case& c : Cases) {
        SCOPED_TRACE(c.What);
        // Back to Pre-operational from wherever the last case ended.
        sendNmt(128, 5);
        step();
        if (c.From != 0) {
            sendNmt(c.From, 5);
            step();
        }
        // Discards what the setup steps reported, so only the case's own commands are counted.
        takeStates();
        newFrames();
        for (uint8_t Command : c.Commands)
            sendNmt(Command, 5);
        std::vector<StateList> Seen;
        for (size_t i = 0; i < c.Steps.size(); ++i) {
            step();
            Seen.push_back(takeStates());
        }
        EXPECT_EQ(Seen, c.Steps);
        size_t BootUps = 0;
        for (const CCANMsg& m : newFrames())
            BootUps += m.getID() == 0x705 && dataOf(m) == Bytes{0x00} ? 1 : 0;
        EXPECT_EQ(BootUps, c.BootUps);
    }
}

TEST_F(SlaveNodeTest, CommandsThatTheStateIgnoresChangeNothing)
{
    boot();
    struct Case {
        uint8_t Reach; // command into the state
        uint8_t Ignored;
    };
    // Each command is sent again in the state it leads to: a second start, stop or enter
    // Pre-operational.
    for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{128, 128}}) {
        sendNmt(c.Reach, 5);
        step();
        takeStates();
        newFrames();
        sendNmt(c.Ignored, 5);
        step(2);
        EXPECT_TRUE(takeStates().empty()) << int(c.Ignored);
        EXPECT_TRUE(newFrames().empty()) << int(c.Ignored);
    }
}

TEST_F(SlaveNodeTest, UnknownCommandIsTracedAndDropped)
{
    boot();
    // The NMT trace bit must be set for the trace line to appear.
    ASSERT_TRUE(opaloTraceOn(OPALO_TRACE_NMT)); // on by default
    sendNmt(3, 5);
    step();
    // 3 is no NMT command: it is traced, no state changes, and the node stays in Pre-operational.
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::TRACE_LOG_LEVEL, "Processing NMT request: 3"));
    EXPECT_TRUE(takeStates().empty());
    EXPECT_EQ(Node->getNmtState(), 127);
}

TEST_F(SlaveNodeTest, ResetsRunThroughTheSubStates)
{
    boot();
    sendNmt(1, 5);
    step();
    takeStates();
    // Communication reset in Operational: boot-up in that step, then
    // PreOperational.
    sendNmt(130, 5);
    step();
    // A communication reset sends boot-up in its first step and reaches Pre-operational in the
    // second.
    EXPECT_EQ(takeStates(), StateList{512});
    auto f = newFrames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].getID(), 0x705u);
    step();
    EXPECT_EQ(takeStates(), StateList{127});

    // Node reset in Stopped: three steps.
    sendNmt(2, 5);
    step();
    takeStates();
    sendNmt(129, 5);
    // A node reset takes three steps: 256, 512 and then 127.
    step(3);
    EXPECT_EQ(takeStates(), (StateList{256, 512, 127}));
}

TEST_F(SlaveNodeTest, StateMachineTraceLines)
{
    boot();
    sendNmt(1, 5);
    step();
    ASSERT_TRUE(opaloTraceOn(OPALO_TRACE_NMT_STATES)); // on by default
    Log.clear();
    sendNmt(129, 5);
    step();
    // The first step of a node reset enters Initialisation and ResetApplication, the second
    // ResetComm, and the third Active and PreOperational.
    EXPECT_EQ(traceLines("NmtFSA::"),
              (std::vector<std::string>{"NmtFSA::Initialisation::entry()", "NmtFSA::ResetApplication::entry()"}));
    Log.clear();
    step();
    EXPECT_EQ(traceLines("NmtFSA::"), std::vector<std::string>{"NmtFSA::ResetComm::entry()"});
    Log.clear();
    step();
    EXPECT_EQ(traceLines("NmtFSA::"),
              (std::vector<std::string>{"NmtFSA::Active::entry()", "NmtFSA::PreOperational::entry()"}));

    // Among the active states only the leaf is entered.
    Log.clear();
    // Comma expression: each command is sent and then followed by one step.
    for (uint8_t c : {1, 2, 128})
        sendNmt(c, 5), step();
    EXPECT_EQ(traceLines("NmtFSA::"),
              (std::vector<std::string>{"NmtFSA::Operational::entry()", "NmtFSA::Stopped::entry()",
                                        "NmtFSA::PreOperational::entry()"}));
    // Communication reset in Stopped ends in PreOperational.
    sendNmt(2, 5);
    step();
    // A communication reset from Stopped takes two steps to reach Pre-operational.
    sendNmt(130, 5);
    step(2);
    EXPECT_EQ(Node->getNmtState(), 127);
}

// The mask is changed while no thread of the stack runs: a node without a
// bus.
TEST(SlaveNodeTraceTest, NoStateMachineLinesWithTheBitClear)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    const uint32_t Saved = g_OpaloTraceLevel;
    // Clears only the state-machine bit; the mask is restored before the checks, so a failing
    // expectation still leaves the global mask as it was.
    g_OpaloTraceLevel &= ~static_cast<uint32_t>(OPALO_TRACE_NMT_STATES);
    StateList Reported;
    {
        // A node without a bus, driven directly by process().
        CSlaveDevice Node(5);
        boost::signals2::scoped_connection c =
            Node.NMTSlave()->nodeStateChanged.connect([&](unsigned short s) { Reported.push_back(s); });
        for (int i = 0; i < 3; ++i)
            Node.process();
    }
    g_OpaloTraceLevel = Saved;
    // State changes are still signalled while the trace bit is clear.
    EXPECT_EQ(Reported, (StateList{256, 512, 127}));
    for (const auto& t : Log.texts("DiagLogger"))
        EXPECT_EQ(t.find("NmtFSA::"), std::string::npos) << t;
}

TEST_F(SlaveNodeTest, StandardEntries)
{
    EXPECT_EQ(read32(0x1000, 0), 0x0000012Du);
    EXPECT_EQ(read8(0x1018, 0), 4);
    EXPECT_EQ(read32(0x1018, 1), 0u);
    EXPECT_EQ(read8(0x2004, 0), 16);
    // 0x1014 holds the EMCY COB-ID, 0x80 plus node 5.
    EXPECT_EQ(read32(0x1014, 0), 0x85u);

    // Node ID 0x80 in 0x2000 and bit rate 100 in 0x2001 are out of range; 125 is accepted and
    // reads back.
    EXPECT_EQ(ValueRange, write<uint8_t>(0x2000, 0, 0x80));
    EXPECT_EQ(ValueRange, write<uint16_t>(0x2001, 0, 100));
    EXPECT_EQ(0, write<uint16_t>(0x2001, 0, 125));
    uint16_t Rate = 0;
    EXPECT_EQ(0, Client.readObjDicEntry(&Rate, 2, 0x2001, 0, true));
    EXPECT_EQ(Rate, 125);
    EXPECT_EQ(0, write<uint32_t>(0x2004, 16, 0xCAFEF00D));
    EXPECT_EQ(read32(0x2004, 16), 0xCAFEF00Du);

    TErrCode r = 0;
    read32(0x100A, 0, &r);
    EXPECT_EQ(r, -1036); // only once a version is set
    Node->set_H100A_ManfacturerSoftwareVersion("1.2.3-test");
    char Text[10] = {};
    // Read with the last argument false; the ten-byte buffer holds the ten characters without a
    // terminator, so the string is built with an explicit length.
    EXPECT_EQ(0, Client.readObjDicEntry(Text, sizeof(Text), 0x100A, 0, false));
    EXPECT_EQ(std::string(Text, sizeof(Text)), "1.2.3-test");
    EXPECT_EQ(Node->H100A_manufacturerSoftwareVersion(), "1.2.3-test");
}

TEST_F(SlaveNodeTest, NodeIdChangeTakesEffectAtTheCommunicationReset)
{
    boot();
    // A new node ID written to 0x2000 takes effect only at a communication reset (0x82, that is
    // 130).
    ASSERT_EQ(0, write<uint8_t>(0x2000, 0, 127));
    newFrames();
    sendNmt(0x82, 0);
    step();
    auto f = newFrames();
    ASSERT_EQ(f.size(), 1u);
    // Boot-up now goes out at 0x700 + 127 = 0x77F, and the SDO identifiers move to 0x580 + 127 =
    // 0x5FF and 0x600 + 127 = 0x67F.
    EXPECT_EQ(f[0].getID(), 0x77Fu);
    EXPECT_EQ(dataOf(f[0]), Bytes{0x00});
    EXPECT_EQ(Node->txSdoId(), 0x5FFu);
    EXPECT_EQ(Node->getCanId(), 0x67Fu);

    // The old identifier is served no more.
    uint32_t v = 0;
    CSDOClient Old(5, 100);
    Net.bus(1).addListener(Old);
    // A client for the old node ID 5 now fails with -1027.
    EXPECT_EQ(-1027, Old.readObjDicEntry(&v, 4, 0x1000, 0, true));
    CSDOClient New(127, 300);
    Net.bus(1).addListener(New);
    EXPECT_EQ(0, New.readObjDicEntry(&v, 4, 0x1000, 0, true));
    EXPECT_EQ(v, 0x12Du);
    EXPECT_EQ(0, New.readObjDicEntry(&v, 4, 0x1014, 0, true));
    EXPECT_EQ(v, 0x85u); // the EMCY COB-ID stays

    step();
    // The heartbeat after the reset also uses the new ID.
    Node->setHeartbeatTimeMsecs(100);
    f = newFrames();
    ASSERT_FALSE(f.empty());
    EXPECT_EQ(f.back().getID(), 0x77Fu);
}

TEST_F(SlaveNodeTest, FailedWritesRaiseCommunicationErrors)
{
    ScriptedCanController Controller;
    auto* pController = &Controller;
    CCANopenBus Bus;
    Bus.setController(pController);
    ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_1000));
    CSlaveDevice N(7);
    Bus.addListener(N);
    // The controller returns -770 for the first write and -5 for the second.
    pController->scriptWrites({-770, -5});
    EXPECT_EQ(-770, N.writeCANMsg(frame(0x181, {1})));
    // -770 raises error 0x8110 and -5 raises 0x8100; together they set the communication and
    // generic bits of the error register.
    EXPECT_TRUE(N.errorHandler()->isErrorActive(0x8110));
    EXPECT_EQ(-5, N.writeCANMsg(frame(0x181, {1})));
    EXPECT_TRUE(N.errorHandler()->isErrorActive(0x8100));
    EXPECT_EQ(N.errorHandler()->errorRegister(), ERR_REG_COMM_ERR | ERR_REG_GENERIC_ERR);
    Bus.removeListener(N);
    Bus.close();
}

TEST_F(SlaveNodeTest, FatalErrorLeavesOnlyTheLeds)
{
    auto Device = std::make_shared<std::vector<bool>>();
    // The device error LED's states are collected in Device.
    Node->LEDIndicator()->setLedControl(CLedIndicator::DEVICE_ERROR_LED, new RecordingLed(Device));
    Node->reportFatalError(-5);
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Fatal error reported! -5 0x0005 - "));
    EXPECT_TRUE(Node->errorHandler()->hasFatalError());
    // After a fatal error, steps report no state and send nothing, while Device gets an on state
    // for each of the three steps.
    step(3);
    EXPECT_TRUE(takeStates().empty());
    EXPECT_TRUE(newFrames().empty());
    EXPECT_EQ(*Device, (std::vector<bool>{true, true, true}));
}

TEST_F(SlaveNodeTest, ApplicationResetWithoutStorageWarns)
{
    // The first step, the application reset, warns that no parameters could be restored.
    step();
    bool Found = false;
    for (const auto& r : Log.records("DiagLogger"))
        Found = Found
            || (r.level == log4cplus::WARN_LOG_LEVEL
                && r.text.find("objectDictionary()->restoreParameters() not implemented") == 0);
    EXPECT_TRUE(Found);
    // The bit rate of 0x2001 (1000 kbit/s) is applied to the controller.
    EXPECT_EQ(Net.controller(0).getBaudRate(), BAUD_KBIT_1000);
}

TEST(SlaveNodeOwnBusTest, CreatesItsOwnBusObject)
{
    CSlaveDevice Node(9);
    // The node builds a bus whose controller is named vcan0 and joins it as the listener for 0x609
    // (0x600 + 9), with its NMT slave at identifier 0.
    EXPECT_EQ(0, Node.createAndSetupBusObject("vcan0"));
    ASSERT_NE(Node.ownBus()->CANController(), nullptr);
    EXPECT_EQ(Node.ownBus()->CANController()->deviceName(), "vcan0");
    EXPECT_EQ(Node.getBus(), Node.ownBus());
    EXPECT_EQ(Node.ownBus()->listener(0x609), &Node);
    EXPECT_EQ(Node.ownBus()->listener(0), Node.NMTSlave());
    // A second call fails with -16 while the node's own bus exists.
    EXPECT_EQ(-16, Node.createAndSetupBusObject("vcan1"));
}
