/*
 * Tests for a CANopen slave node's heartbeat, SYNC producer, error handler with its EMCY frames
 * and history, LED indicator, and a sysfs-driven GPIO LED. SlaveServicesTest drives node 5 from
 * SlaveNodeFixture: step() runs the node, advance() moves the manual timers, and newFrames()
 * returns only the wire frames seen since its last call, so each check covers just what the
 * preceding action caused. ScriptedNodeTest puts node 7 on a bus over a scripted controller, sets
 * the controller's status word and decodes the EMCY frames the node wrote. The GPIO test installs
 * a sysfs backend rooted in a temporary directory for its lifetime.
 */
#include "SlaveTestUtil.h"

#include <ScriptedCanController.h>

#include <kelvo/Gpio.h>
#include <opalio/common/CyclMsgProducer.h>
#include <opalio/slave/linux_gpio/LinuxGpioLedControl.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

typedef std::vector<uint8_t> Bytes;

// Keeps the frames with one COB-ID in wire order, e.g. 0x705 for node 5's heartbeat or 0x85 for
// its EMCY; an empty result means the node sent nothing with that ID.
std::vector<CCANMsg> withId(const std::vector<CCANMsg>& Frames, uint32_t Id)
{
    std::vector<CCANMsg> Out;
    for (const auto& f : Frames)
        if (f.getID() == Id)
            Out.push_back(f);
    return Out;
}

class SlaveServicesTest : public ::testing::Test, public SlaveNodeFixture {
protected:
    // Boots, starts the node and runs one step so the START request takes effect, then drains the
    // wire so later newFrames() calls hold only frames caused by the test itself.
    void toOperational()
    {
        boot();
        Node->NMTSlave()->processNmtRequest(NmtRequest::START);
        step();
        ASSERT_EQ(Node->getNmtState(), NMT_OPERATIONAL);
        newFrames();
    }
};

// A node on a bus over a scripted controller: the test sets the
// controller's status word and reads what the node wrote.
class ScriptedNodeTest : public ::testing::Test {
protected:
    // Three process() calls take the node through its boot-up before START, as in the fixture's
    // boot(); the emergency signal is collected under a mutex, and the final takes drop whatever
    // boot and start produced so each test begins empty.
    void SetUp() override
    {
        Bus.setController(&Controller);
        ASSERT_EQ(0, Bus.connectToNetwork(BAUD_KBIT_1000));
        Bus.addListener(Node);
        Events = Node.errorHandler()->emergencyEvent.connect([this](uint16_t Code, bool Occurred) {
            std::lock_guard<std::mutex> Guard(m_Mutex);
            Emcy.emplace_back(Code, Occurred);
        });
        for (int i = 0; i < 3; ++i)
            Node.process();
        Node.NMTSlave()->processNmtRequest(NmtRequest::START);
        Node.process();
        ASSERT_EQ(Node.getNmtState(), NMT_OPERATIONAL);
        takeEmcyFrames();
        takeEvents();
    }
    void TearDown() override
    {
        Events.disconnect();
        Bus.removeListener(Node);
        Bus.close();
    }
    // Sets the status word the controller reports, then runs the node once so it reacts to the new
    // word.
    void word(uint32_t State)
    {
        Controller.State = State;
        Node.process();
    }
    // Scans only frames written since the previous call, keeps node 7's EMCY ID and decodes the
    // error code from bytes 0 and 1, low byte first: bytes 0x20, 0x81 give 0x8120.
    std::vector<uint16_t> takeEmcyFrames()
    {
        std::vector<uint16_t> Codes;
        const auto w = Controller.written();
        for (size_t i = m_Written; i < w.size(); ++i)
            if (w[i].getID() == 0x87)
                Codes.push_back(static_cast<uint16_t>(w[i][0] | (w[i][1] << 8)));
        m_Written = w.size();
        return Codes;
    }
    std::vector<std::pair<uint16_t, bool>> takeEvents()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Swapping with an empty vector returns the events and clears the list in one locked step.
        std::vector<std::pair<uint16_t, bool>> e;
        e.swap(Emcy);
        return e;
    }

    ScriptedCanController Controller;
    CCANopenBus Bus;
    CSlaveDevice Node{7};
    boost::signals2::scoped_connection Events;
    std::mutex m_Mutex;
    std::vector<std::pair<uint16_t, bool>> Emcy;
    // Index into the controller's written frames up to which EMCY frames have already been taken.
    size_t m_Written = 0;
};

} // namespace

// ---------------------------------------------------------------------------
// Heartbeat producer

TEST_F(SlaveServicesTest, HeartbeatFollowsTheProducerTime)
{
    // After boot the node is PreOperational with heartbeat time 0: the producer counts as active
    // but sends nothing.
    boot();
    // Started in PreOperational with time 0: active, silent.
    EXPECT_TRUE(Node->heartbeatProducer()->isActive());
    advance(1000);
    EXPECT_TRUE(withId(newFrames(), 0x705).empty());

    uint16_t Time = 500;
    // Writing 0x1017 over SDO sends one heartbeat at once; 0x7F is the PreOperational state.
    ASSERT_EQ(0, Client.writeObjDicEntry(&Time, 2, 0x1017, 0, true));
    auto f = withId(newFrames(), 0x705);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(dataOf(f[0]), Bytes{0x7F});
    // The next heartbeat comes exactly one period later: nothing at 499 ms, one frame at 500 ms.
    advance(499);
    EXPECT_TRUE(withId(newFrames(), 0x705).empty());
    advance(1);
    EXPECT_EQ(withId(newFrames(), 0x705).size(), 1u);

    Node->NMTSlave()->processNmtRequest(NmtRequest::START);
    step();
    advance(500);
    f = withId(newFrames(), 0x705);
    ASSERT_EQ(f.size(), 1u);
    // After START the heartbeat carries 0x05, the Operational state.
    EXPECT_EQ(dataOf(f[0]), Bytes{0x05});

    Time = 0;
    // A time of 0 stops the frames, yet the producer stays active, and a later nonzero time sends
    // at once.
    ASSERT_EQ(0, Client.writeObjDicEntry(&Time, 2, 0x1017, 0, true));
    advance(2000);
    EXPECT_TRUE(withId(newFrames(), 0x705).empty());
    EXPECT_TRUE(Node->heartbeatProducer()->isActive());
    // A later time sends at once again.
    Node->setHeartbeatTimeMsecs(200);
    EXPECT_EQ(withId(newFrames(), 0x705).size(), 1u);
}

// A heartbeat consumer must see the node boot once per reset: no heartbeat
// carries the initialisation state 0 of the boot-up frame.
TEST_F(SlaveServicesTest, ResetSendsOneBootUpAndNoHeartbeatOfStateZero)
{
    toOperational();
    // A 100 ms heartbeat with 250 ms per step lets two or more periods elapse in every
    // initialisation sub-state, so a heartbeat of state 0 would show up if one were sent.
    Node->setHeartbeatTimeMsecs(100);
    newFrames();
    for (uint8_t Reset : {NmtRequest::RESET_COMM, NmtRequest::RESET_NODE}) {
        SCOPED_TRACE(int(Reset));
        Node->NMTSlave()->processNmtRequest(Reset);
        // Through the initialisation sub-states, with heartbeat periods
        // elapsing in each.
        std::vector<CCANMsg> Frames;
        // At most three steps are allowed to reach PreOperational, which bounds the loop if the
        // reset never completes.
        for (int i = 0; i < 3 && Node->getNmtState() != NMT_PREOPERATIONAL; ++i) {
            step();
            advance(250);
            const auto f = withId(newFrames(), 0x705);
            Frames.insert(Frames.end(), f.begin(), f.end());
        }
        ASSERT_EQ(Node->getNmtState(), NMT_PREOPERATIONAL);
        ASSERT_FALSE(Frames.empty());
        size_t BootUps = 0;
        for (const CCANMsg& f : Frames)
            BootUps += dataOf(f) == Bytes{0x00} ? 1 : 0;
        EXPECT_EQ(BootUps, 1u);
        EXPECT_EQ(dataOf(Frames.back()), Bytes{0x7F}) << "heartbeats report the state the node is in";
        // Returns the node to Operational so the next reset kind starts from the same state.
        Node->NMTSlave()->processNmtRequest(NmtRequest::START);
        step();
    }
}

// ---------------------------------------------------------------------------
// Cyclic producers

TEST_F(SlaveServicesTest, SyncProducerSendsAtOnceThenEveryPeriod)
{
    boot();
    CSyncProducer Sync(10, Node.get());
    // The cycle timer's name carries the node ID, 5 here.
    EXPECT_EQ(Sync.cycleTimer()->getName(), "Kelvo::CyclMsgProducer_Node_5");
    EXPECT_FALSE(Sync.isActive());
    // start() sends a SYNC at once with no data, then one per 10 ms period, and none after stop().
    Sync.start();
    auto f = withId(newFrames(), 0x80);
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].getDataLen(), 0);
    for (int i = 0; i < 3; ++i) {
        advance(10);
        EXPECT_EQ(withId(newFrames(), 0x80).size(), 1u) << i;
    }
    Sync.stop();
    EXPECT_FALSE(Sync.isActive());
    advance(100);
    EXPECT_TRUE(withId(newFrames(), 0x80).empty());

    // A period of 0 still counts as active but never sends.
    CSyncProducer Idle(0, Node.get());
    Idle.start();
    EXPECT_TRUE(Idle.isActive());
    advance(100);
    EXPECT_TRUE(withId(newFrames(), 0x80).empty());
}

// ---------------------------------------------------------------------------
// Error handler

TEST_F(SlaveServicesTest, ErrorOccurredIsRecordedAndAnnouncedOnce)
{
    toOperational();
    std::vector<std::pair<uint16_t, bool>> Events;
    boost::signals2::scoped_connection c = Node->errorHandler()->emergencyEvent.connect(
        [&](uint16_t Code, bool Occurred) { Events.emplace_back(Code, Occurred); });
    CSlaveErrorHandler& h = *Node->errorHandler();

    h.reportErrorOccurred(0x5000, ERR_REG_GENERIC_ERR, 0x1122334455ull);
    // A second report of a code that is already active neither sends a frame, adds history nor
    // fires the signal.
    h.reportErrorOccurred(0x5000, ERR_REG_GENERIC_ERR, 0x1122334455ull);
    auto f = withId(newFrames(), 0x85);
    ASSERT_EQ(f.size(), 1u);
    // Code 0x5000 little-endian, register 0x01, then the five low bytes of the additional value,
    // low byte first.
    EXPECT_EQ(dataOf(f[0]), (Bytes{0x00, 0x50, 0x01, 0x55, 0x44, 0x33, 0x22, 0x11}));
    EXPECT_EQ(h.numberOfErrors(), 1);
    // Entry 1 is the newest: the low 16 bits of the additional value above the code, 0x4455 << 16
    // | 0x5000 = 0x44555000.
    EXPECT_EQ(h.historyEntry(1), 0x44555000u);
    EXPECT_EQ(h.errorRegister(), 0x01);
    EXPECT_EQ(Events, (std::vector<std::pair<uint16_t, bool>>{{0x5000, true}}));

    h.reportErrorOccurred(0x4200, ERR_REG_TEMPERATUR, 0);
    h.reportErrorGone(0x5000);
    f = withId(newFrames(), 0x85);
    ASSERT_EQ(f.size(), 2u);
    // The gone frame carries code 0 and the register still active: temperature 0x08 plus generic
    // 0x01 = 0x09, since 0x4200 stays active.
    EXPECT_EQ(dataOf(f[1]), (Bytes{0x00, 0x00, 0x09, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(h.errorRegister(), 0x09);
    EXPECT_EQ(Events.back(), std::make_pair(uint16_t(0x5000), false));

    // Code 0 is nothing at all; a gone error that was not active neither.
    const size_t Before = Events.size();
    h.reportErrorOccurred(0, ERR_REG_GENERIC_ERR, 1);
    h.reportErrorGone(0x1234);
    EXPECT_TRUE(withId(newFrames(), 0x85).empty());
    EXPECT_EQ(Events.size(), Before);
    // The history keeps its two entries; only reports that count change it.
    EXPECT_EQ(h.numberOfErrors(), 2);
}

// The error register's generic bit is set while any error is active, also
// when no error was reported with it: in 0x1001 and in every EMCY frame.
TEST_F(SlaveServicesTest, GenericBitIsSetWhileAnyErrorIsActive)
{
    toOperational();
    CSlaveErrorHandler& h = *Node->errorHandler();
    struct Step {
        uint16_t Code;
        eErrRegBit Bit; // ERR_REG_NO_ERR with Gone: the error goes
        bool Gone;
        uint8_t Register;
    };
    // Each row gives the register expected after the step; 0x8110 with the communication bit 0x10
    // on top of 0x09 gives 0x19.
    const Step Steps[] = {
        {0x4200, ERR_REG_TEMPERATUR, false, 0x09},
        {0x8110, ERR_REG_COMM_ERR, false, 0x19},
        {0x4200, ERR_REG_NO_ERR, true, 0x11},
        {0x8140, ERR_REG_NO_ERR, false, 0x11}, // an event: it never goes
        {0x8110, ERR_REG_NO_ERR, true, 0x00},
    };
    for (const Step& s : Steps) {
        SCOPED_TRACE(testing::Message() << std::hex << s.Code << (s.Gone ? " gone" : " occurred"));
        // The last argument is whether the error occurred; false reports it gone.
        h.reportError(s.Code, s.Bit, 0, !s.Gone);
        const auto f = withId(newFrames(), 0x85);
        ASSERT_EQ(f.size(), 1u);
        // A gone report's frame carries code 0 in bytes 0 and 1, an occurring one its own code.
        EXPECT_EQ(f[0][0] | (f[0][1] << 8), s.Gone ? 0 : s.Code);
        EXPECT_EQ(f[0][2], s.Register);
        EXPECT_EQ(h.errorRegister(), s.Register);
        uint8_t Reg = 0xFF;
        // The register read over SDO from 0x1001 must match both the frame and errorRegister().
        EXPECT_EQ(0, Client.readObjDicEntry(&Reg, 1, 0x1001, 0, true));
        EXPECT_EQ(Reg, s.Register);
    }
}

TEST_F(SlaveServicesTest, HistoryKeepsTheSixteenNewest)
{
    toOperational();
    CSlaveErrorHandler& h = *Node->errorHandler();
    for (uint16_t i = 1; i <= 17; ++i)
        h.reportErrorOccurred(static_cast<uint16_t>(0x1000 + i), ERR_REG_NO_ERR, i);
    EXPECT_EQ(h.numberOfErrors(), 16);
    EXPECT_EQ(h.historyEntry(1), 0x00111011u);
    // Entry 16 is the second report, 0x0002 << 16 | 0x1002; the first report has dropped out.
    EXPECT_EQ(h.historyEntry(16), 0x00021002u);
    // Events never enter the active set.
    EXPECT_FALSE(h.hasErrors());
}

TEST_F(SlaveServicesTest, NoEmcyFrameOutsideOperational)
{
    boot();
    int Events = 0;
    boost::signals2::scoped_connection c =
        Node->errorHandler()->emergencyEvent.connect([&](uint16_t, bool) { ++Events; });
    // In PreOperational no EMCY frame is sent, yet register, history and the signal are all
    // updated.
    Node->reportErrorOccurred(0x5000, ERR_REG_GENERIC_ERR, 0);
    EXPECT_TRUE(withId(newFrames(), 0x85).empty());
    EXPECT_EQ(Node->errorHandler()->errorRegister(), 0x01);
    EXPECT_EQ(Node->errorHandler()->numberOfErrors(), 1);
    EXPECT_EQ(Events, 1);
}

TEST_F(SlaveServicesTest, ErrorHistoryBySdo)
{
    boot();
    Node->reportErrorOccurred(0x5000, ERR_REG_GENERIC_ERR, 0);
    Node->reportErrorOccurred(0x6000, ERR_REG_GENERIC_ERR, 0);
    uint32_t v = 0;
    // Subindex 1 holds the newest entry, so the first report 0x5000 is at subindex 2; with
    // additional value 0 an entry equals its code.
    EXPECT_EQ(0, Client.readObjDicEntry(&v, 4, 0x1003, 2, true));
    EXPECT_EQ(v, 0x5000u);
    // A subindex past the number of entries is refused with an SDO abort.
    EXPECT_EQ(-convAbortToErrCode(0x08000024), Client.readObjDicEntry(&v, 4, 0x1003, 3, true));
    uint8_t Reg = 0;
    EXPECT_EQ(0, Client.readObjDicEntry(&Reg, 1, 0x1001, 0, true));
    EXPECT_EQ(Reg, 0x01);

    uint8_t Count = 5;
    // Writing a nonzero count to subindex 0 aborts and leaves the history; writing 0 clears it,
    // after which subindex 1 aborts too.
    EXPECT_EQ(-convAbortToErrCode(0x06090030), Client.writeObjDicEntry(&Count, 1, 0x1003, 0, true));
    EXPECT_EQ(Node->errorHandler()->numberOfErrors(), 2);
    Count = 0;
    EXPECT_EQ(0, Client.writeObjDicEntry(&Count, 1, 0x1003, 0, true));
    EXPECT_EQ(Node->errorHandler()->numberOfErrors(), 0);
    EXPECT_EQ(-convAbortToErrCode(0x08000024), Client.readObjDicEntry(&v, 4, 0x1003, 1, true));
}

TEST_F(ScriptedNodeTest, ControllerStatusBecomesCommunicationErrors)
{
    CSlaveErrorHandler& h = *Node.errorHandler();
    // Status word 0x80 raises 0x8120 and word 0 clears it, which sends a gone frame with code 0.
    word(0x80);
    EXPECT_EQ(takeEmcyFrames(), std::vector<uint16_t>{0x8120});
    EXPECT_TRUE(h.isErrorActive(0x8120));
    word(0);
    EXPECT_EQ(takeEmcyFrames(), std::vector<uint16_t>{0});
    EXPECT_FALSE(h.isErrorActive(0x8120));

    // Word 0x3 sends no EMCY frame; the events it and the following word cause are discarded.
    word(0x3);
    EXPECT_TRUE(takeEmcyFrames().empty());
    word(0);
    takeEvents();

    // Word 0x200 makes 0x8100 active; across it and the clearing word, 0x8140 is announced as
    // occurred and 0x8100 as gone.
    word(0x200);
    EXPECT_TRUE(h.isErrorActive(0x8100));
    word(0);
    EXPECT_FALSE(h.isErrorActive(0x8100));
    const auto e = takeEvents();
    EXPECT_NE(std::find(e.begin(), e.end(), std::make_pair(uint16_t(0x8140), true)), e.end());
    EXPECT_NE(std::find(e.begin(), e.end(), std::make_pair(uint16_t(0x8100), false)), e.end());

    // One flag of the error clears while another stays: it goes on.
    word(0x220);
    EXPECT_TRUE(h.isErrorActive(0x8100));
    word(0x200);
    EXPECT_TRUE(h.isErrorActive(0x8100));
    word(0);
    EXPECT_FALSE(h.isErrorActive(0x8100));

    // Word 0x18 raises 0x8110, which sets the communication bit together with the generic bit.
    word(0x18);
    EXPECT_TRUE(h.isErrorActive(0x8110));
    EXPECT_EQ(h.errorRegister(), ERR_REG_COMM_ERR | ERR_REG_GENERIC_ERR);
}

// ---------------------------------------------------------------------------
// LEDs

TEST_F(SlaveServicesTest, RunLedShowsTheNmtState)
{
    auto Green = std::make_shared<std::vector<bool>>();
    // The indicator is given a recording output so each value it switches the green LED to can be
    // checked.
    Node->LEDIndicator()->setLedControl(CLedIndicator::GREEN_RUN_LED, new RecordingLed(Green));
    // A null output keeps the installed one.
    Node->LEDIndicator()->setLedControl(CLedIndicator::GREEN_RUN_LED, nullptr);
    // The two boot steps switch the LED off.
    step(2);
    EXPECT_EQ(*Green, (std::vector<bool>{false, false}));
    Green->clear();
    for (int i = 0; i < 6; ++i) {
        step();
        advance(100);
    }
    // In PreOperational, samples 100 ms apart show two on, two off, two on.
    EXPECT_EQ(*Green, (std::vector<bool>{true, true, false, false, true, true}));

    Node->NMTSlave()->processNmtRequest(NmtRequest::START);
    Green->clear();
    for (int i = 0; i < 5; ++i) {
        step();
        advance(100);
    }
    // Operational holds the LED steady on at every step.
    EXPECT_EQ(*Green, std::vector<bool>(5, true));
    EXPECT_EQ(Node->LEDIndicator()->greenRunLed().state(), CLedIndicator::LED_ON);

    Node->NMTSlave()->processNmtRequest(NmtRequest::STOP);
    step();
    // STOP switches the run LED to a single flash.
    EXPECT_EQ(Node->LEDIndicator()->greenRunLed().state(), CLedIndicator::LED_SINGLE_FLASH);
}

TEST_F(ScriptedNodeTest, ErrorLedShowsBusAndRegister)
{
    struct Case {
        uint32_t Word;
        uint16_t Error; // reported with its bit; 0 none
        eErrRegBit Bit;
        CLedIndicator::eIndicatorState Red;
    };
    // Each row sets a status word and at most one error with its register bit; a reported generic
    // error shows as a single gap even with word 0x200, which alone lights the LED steadily.
    const Case Cases[] = {
        {0x200, 0, ERR_REG_NO_ERR, CLedIndicator::LED_ON},
        {0x60, 0, ERR_REG_NO_ERR, CLedIndicator::LED_SINGLE_FLASH},
        {0x180, 0, ERR_REG_NO_ERR, CLedIndicator::LED_SINGLE_FLASH},
        {0, 0x8110, ERR_REG_COMM_ERR, CLedIndicator::LED_OFF},
        {0x200, 0x5000, ERR_REG_GENERIC_ERR, CLedIndicator::LED_SINGLE_GAP},
        {0, 0x5000, ERR_REG_GENERIC_ERR, CLedIndicator::LED_SINGLE_GAP},
        {0, 0, ERR_REG_NO_ERR, CLedIndicator::LED_OFF},
    };
    CLedIndicator& Leds = *Node.LEDIndicator();
    for (const Case& c : Cases) {
        // All errors are cleared first so no error from an earlier row carries over.
        Node.errorHandler()->reportAllErrorsGone();
        if (c.Error != 0)
            Node.errorHandler()->reportErrorOccurred(c.Error, c.Bit, 0);
        Controller.State = c.Word;
        // Only the indicator is processed, so the status word is read for the LED without the node
        // turning it into errors.
        Leds.process();
        EXPECT_EQ(Leds.redErrorLed().state(), c.Red) << std::hex << c.Word << " " << c.Error;
    }
    Controller.State = 0x200;
    Node.errorHandler()->reportAllErrorsGone();
    Leds.process();
    // With every error gone, word 0x200 alone lights the LED.
    EXPECT_TRUE(Leds.redErrorLed().isOn());
}

TEST_F(SlaveServicesTest, DeviceProfileErrorLed)
{
    auto Device = std::make_shared<std::vector<bool>>();
    CLedIndicator& Leds = *Node->LEDIndicator();
    Leds.setLedControl(CLedIndicator::DEVICE_ERROR_LED, new RecordingLed(Device));
    // Each change shows after one node step, giving the recorded outputs true then false.
    Leds.indicateDeviceProfileError(true);
    step();
    Leds.indicateDeviceProfileError(false);
    step();
    EXPECT_EQ(*Device, (std::vector<bool>{true, false}));
}

TEST_F(SlaveServicesTest, PatternChangeRestartsAtItsFirstPhase)
{
    auto Out = std::make_shared<std::vector<bool>>();
    CLedChannel Channel;
    Channel.setControl(new RecordingLed(Out));
    // Blinking starts on and is off 200 ms later; switching to LED_ON is shown at the next
    // process() with no wait for the blink phase.
    Channel.setState(CLedIndicator::LED_BLINKING);
    Channel.process();
    // The channel's timing follows the test clock, not the manual timer manager.
    Clock.advance(200);
    Channel.process();
    EXPECT_FALSE(Channel.isOn());
    Channel.setState(CLedIndicator::LED_ON);
    Channel.process();
    EXPECT_TRUE(Channel.isOn());
    EXPECT_EQ(*Out, (std::vector<bool>{true, false, true}));
    // Every pattern starts with its first phase on, except off.
    for (int s = 0; s < CLedIndicator::LED_STATE_COUNT; ++s) {
        // Every table entry must have at least one phase, so index 0 is always valid.
        const LedPhaseDefinition& p = LedPhaseTable[s];
        ASSERT_GE(p.PhaseCount, 1);
        EXPECT_EQ(p.isOn(0), s != CLedIndicator::LED_OFF) << s;
    }
    EXPECT_EQ(LedPhaseTable[CLedIndicator::LED_QUADRUPLE_FLASH].PhaseCount, 8);
    // Phase 1 of a single gap lasts 200 ms.
    EXPECT_EQ(LedPhaseTable[CLedIndicator::LED_SINGLE_GAP].phaseTime(1), 200);
}

// ---------------------------------------------------------------------------
// GPIO output

namespace {
class SysfsRoot {
public:
    // Dir is declared before Backend, so the directory exists when its path is given to the
    // backend; export and unexport start as empty files.
    SysfsRoot() : Backend(std::make_shared<CSysfsGpioBackend>(Dir.path()))
    {
        Dir.write("export", "");
        Dir.write("unexport", "");
        setGpioBackend(Backend);
    }
    // Removes the backend before the temporary directory goes away.
    ~SysfsRoot() { setGpioBackend(nullptr); }

    VxlTest::TempDir Dir;
    std::shared_ptr<CSysfsGpioBackend> Backend;
};
} // namespace

TEST(LinuxGpioLedControlTest, DrivesItsLineThroughSysfs)
{
    SysfsRoot Root;
    {
        // Not yet exported: the export is asked for; the line never appears
        // here, so making it an output fails (logged) and nothing breaks.
        VxlTest::LogCapture Log({"DiagLogger"});
        // Constructing the control writes 17 to export; with no gpio17 directory, setting the
        // direction fails and is logged, and the destructor still writes 17 to unexport.
        CLinuxGpioLedControl Led(17);
        EXPECT_EQ(VxlTest::readFile(Root.Dir.file("export")), "17");
        EXPECT_TRUE(Log.containsFragment("DiagLogger", "Return code"));
    }
    EXPECT_EQ(VxlTest::readFile(Root.Dir.file("unexport")), "17");

    Root.Dir.write("unexport", "");
    // Pre-created line files stand in for an exported line, starting as an input at 0.
    Root.Dir.write("gpio17/direction", "in");
    Root.Dir.write("gpio17/value", "0");
    {
        CLinuxGpioLedControl Led(17);
        // Construction switches the line to output, and setOn writes "1" or "0" to its value file.
        EXPECT_EQ(VxlTest::readFile(Root.Dir.file("gpio17/direction")), "out");
        Led.setOn(true);
        EXPECT_EQ(VxlTest::readFile(Root.Dir.file("gpio17/value")), "1");
        Led.setOn(false);
        EXPECT_EQ(VxlTest::readFile(Root.Dir.file("gpio17/value")), "0");
        // Unexport stays untouched while the control lives and is written by its destructor.
        EXPECT_EQ(VxlTest::readFile(Root.Dir.file("unexport")), "");
    }
    EXPECT_EQ(VxlTest::readFile(Root.Dir.file("unexport")), "17");
}
