// The CiA 434 syringe pump of the current firmware against a scripted pump
// module on node 10: connect, doses, flow mode, FSA changes, events and
// emergencies.
#include "DS434PumpFixture.h"

#include <driver/canopen/Pump/DS434SyringePump.h>

#include <common/Exceptions.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <device/pump/PumpExceptions.h>
#include <device/pump/PumpSiUnits.h>
#include <device/valve/IValve.h>

#include <opalio/emcy/EmcyMsg.h>
#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>

#include <testsupport/LogCapture.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

using namespace VxlTest;

namespace {

// Each command the scripted module executed, compared by brace lists of code, volume value and
// flow; Code and Flow are also read alone below.
typedef ScriptedPumpModule::Command Command;

// Records the event ids it receives.
class EventRecorder : public Kelvo::IEventListener {
public:
    // Events arrive on another thread while the test reads them, so all access holds the mutex.
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Ids.push_back(EventId);
    }
    // Returns a copy taken under the lock, so the caller can search it while new events keep
    // arriving.
    std::vector<int> ids()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        return m_Ids;
    }
    void clear()
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        m_Ids.clear();
    }

private:
    std::mutex m_Mutex;
    std::vector<int> m_Ids;
};

// Runs Call and returns the exception of type E it throws; if Call returns normally it throws
// std::logic_error, so a missing refusal fails the test, and exceptions of other types pass
// straight through.
template <class E>
E caught(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const E& e) {
        return e;
    }
    throw std::logic_error("no error");
}

class DS434SyringePumpTest : public DS434PumpFixture {
protected:
    // The sniffer is attached before the system starts so the connect's requests are recorded;
    // both logs are cleared at the end, so each test sees only its own commands and transfers.
    void SetUp() override
    {
        DS434PumpFixture::SetUp();
        startModule(Module);
        Requests.attach(Sniffer.bus());
        startSystem(ds434PumpDevice("P1", 10));
        P1 = pump<Vxl::CDS434SyringePump>("P1");
        ASSERT_NE(nullptr, P1);
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return P1->isEnabled(); }, 30000));
        // By the time the pump reports enabled the connect has written the
        // module's own syringe in idle and enabled the module, once: idle
        // (1, toggle bit set), then direct execution (6).
        ASSERT_EQ((std::vector<std::string>{"D:6001/0=129", "D:6001/0=6"}), Requests.filtered({"D:6001"}))
            << "the connect enables the module once, before the pump reports enabled";
        Module.clearExecuted();
        Requests.clear();
    }
    void TearDown() override
    {
        Requests.detach();
        DS434PumpFixture::TearDown();
    }
    // Sets the module's fill level in device units (µl) and waits until the
    // pump sees it.
    void setFillLevel(int32_t Level)
    {
        Module.with([Level](ScriptedPumpModulePrivate& d) { d.H6042_AccumulatedVol = Level; });
        // The pump reports the accumulated volume as the negated fill level, so setting 3000 waits
        // for -3000.
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return P1->accumulatedVolume() == -Level; }, 30000));
    }
    // The completion reaches the pump on another thread; isPumping turns false only once the pump
    // has seen it.
    void completeAndWait()
    {
        Module.complete();
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return !P1->isPumping(); }, 30000));
    }

    // Node 10 matches the pump configured as ds434PumpDevice("P1", 10) in SetUp.
    ScriptedPumpModule Module{10};
    // Its own controller on the hub sees the master's requests.
    HubPeerBus Sniffer{Kelvo::BAUD_KBIT_250};
    // Logs the requests for node 10 as texts such as "U:6029/0" for uploads and "D:6001/0=6" for
    // downloads, which filtered() selects by prefix.
    SdoRequestLog Requests{10};
    Vxl::CDS434SyringePump* P1 = nullptr;
};

TEST_F(DS434SyringePumpTest, ConnectTakesUnitsLimitsAndSyringeFromTheModule)
{
    // Connect again, recorded from the start.
    Requests.clear();
    // The limit block from 2041 to 6026 is read twice, before and after the syringe objects
    // 6023/1, 6023/2 and 6028 are read.
    P1->connectToDevice();
    EXPECT_EQ((std::vector<std::string>{"U:6033/0", "U:6035/0", "U:6041/0", "U:6043/0", "U:2041/0", "U:2042/0",
                                        "U:6029/0", "U:2043/0", "U:602A/0", "U:6026/0", "U:6023/1", "U:6023/2",
                                        "U:6028/0", "U:2041/0", "U:2042/0", "U:6029/0", "U:2043/0", "U:602A/0",
                                        "U:6026/0"}),
              Requests.filtered({"U:6033", "U:6035", "U:6041", "U:6043", "U:2041", "U:2042", "U:6029", "U:2043",
                                 "U:602A", "U:6026", "U:6023", "U:6028"}));
    // Unit objects, idle, the syringe, direct execution.
    const std::vector<std::string> Writes = Requests.filtered({"D:6051", "D:6053", "D:6001", "D:6023", "D:6022", "D:6028"});
    // Nine writes: two unit objects, the FSA command to idle, five syringe writes at indices 3 to
    // 7, and the FSA command back.
    ASSERT_EQ(9u, Writes.size());
    EXPECT_EQ("D:6051/0=" + std::to_string(0xFA440100u), Writes[0]);
    EXPECT_EQ("D:6053/0=" + std::to_string(0xFA440300u), Writes[1]);
    // substr(9) skips "D:6001/0=", and the low five bits are the command: 129 & 0x1F = 1, idle
    // with the toggle bit above it.
    EXPECT_EQ(1u, std::stoul(Writes[2].substr(9)) & 0x1F) << Writes[2];
    EXPECT_EQ("D:6023/1=500000000", Writes[3]);
    EXPECT_EQ("D:6023/2=1000000000", Writes[4]);
    EXPECT_EQ("D:6022/1=500000000", Writes[5]);
    // 10000 µl is the 10 ml syringe that maximumVolume reports as 10000 below.
    EXPECT_EQ("D:6028/0=10000", Writes[7]);
    EXPECT_EQ(6u, std::stoul(Writes[8].substr(9)) & 0x1F) << Writes[8];
    EXPECT_TRUE(P1->isEnabled());
    EXPECT_EQ(8, Module.FSAStatus());
    // The module's syringe: 0.5 ml/mm, 10 ml.
    EXPECT_DOUBLE_EQ(0.5, P1->syringe().milliLitersPerPositionUnit());
    EXPECT_DOUBLE_EQ(10.0, P1->syringe().maximumVolume_ml());
    EXPECT_DOUBLE_EQ(10000.0, P1->maximumVolume());
    EXPECT_DOUBLE_EQ(5000.0, P1->maximumFlow());
    EXPECT_DOUBLE_EQ(1.0, P1->minimumFlow());
    EXPECT_DOUBLE_EQ(20000.0, P1->maximumFlowAcceleration());
    EXPECT_DOUBLE_EQ(100.0, P1->minimumFlowAcceleration());
    EXPECT_DOUBLE_EQ(60.0, P1->travelRange_mm());
    EXPECT_DOUBLE_EQ(0.0, P1->minimumVolume());
    EXPECT_DOUBLE_EQ(-1.0, P1->deviceProperty(Vxl::ISyringePumpInterface::PropertyMaximumForce_N));
    EXPECT_EQ(static_cast<Vxl::IDeviceInterface*>(P1), P1->deviceInterface());
    EXPECT_NE(nullptr, dynamic_cast<Kelvo::DS434Pump::CSyringePumpDevice*>(P1->getCANopenDevice()));
}

TEST_F(DS434SyringePumpTest, ARelativeDoseSendsTheNegatedVolumeAndReportsItsEvents)
{
    EventRecorder Events;
    P1->setEventListener(&Events);
    // A relative dose of 100 goes out negated, as -100, with the flow as given.
    P1->pumpVolume(100, 10);
    EXPECT_EQ((std::vector<Command>{{0x40, -100, 10}}), Module.executed());
    EXPECT_TRUE(P1->isPumping());
    // The set-up's enable event may reach the listener only now, on a slow
    // machine; the dose's own events begin with "pumping started".
    const auto DoseEvents = [&] {
        // Only leading 7s are dropped, so a 7 that arrives later still counts among the dose's
        // events.
        std::vector<int> Ids = Events.ids();
        Ids.erase(Ids.begin(), std::find_if(Ids.begin(), Ids.end(), [](int Id) { return Id != 7; }));
        return Ids;
    };
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return !DoseEvents().empty(); }, 30000));
    EXPECT_EQ(3, DoseEvents().front());
    EXPECT_DOUBLE_EQ(100.0, P1->targetVolume());
    EXPECT_DOUBLE_EQ(10.0, P1->targetFlow());
    EXPECT_DOUBLE_EQ(10.0, P1->actualFlow(Vxl::ACTUAL_FLOW_CACHED));
    completeAndWait();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P1->dosedVolume() == 100.0; }, 30000));
    ASSERT_TRUE(KelvoTest::waitUntil(
        [&] {
            const std::vector<int> Ids = Events.ids();
            return std::find(Ids.begin(), Ids.end(), 2) != Ids.end();
        },
        30000));
    const std::vector<int> Ids = Events.ids();
    // Event 2 comes after completion and must follow event 3 in the log.
    EXPECT_LT(std::find(Ids.begin(), Ids.end(), 3), std::find(Ids.begin(), Ids.end(), 2));
    EXPECT_DOUBLE_EQ(100.0, P1->accumulatedVolume());
    // After the dose the accumulated volume is +100 while the fill level is -100: the two are
    // reported with opposite signs.
    EXPECT_DOUBLE_EQ(-100.0, P1->syringeFillLevel());
    P1->removeEventListener(&Events);
}

TEST_F(DS434SyringePumpTest, DosesWithinTheToleranceSendNothing)
{
    // This first dose sets the cached target flow to 10, which the skipped doses below must leave
    // alone.
    P1->pumpVolume(10, 10);
    completeAndWait();
    Module.clearExecuted();
    setFillLevel(-100);
    // At fill level -100 a dose of 0.0005 is skipped, and a dose of 0 only resets the target
    // volume; at fill level 0 the same 0.0005 is sent, truncated to volume 0, and takes the new
    // flow 20.
    P1->pumpVolume(0.0005, 20);
    EXPECT_TRUE(Module.executed().empty());
    EXPECT_DOUBLE_EQ(10.0, P1->targetFlow()) << "cache kept";
    P1->pumpVolume(0, 20);
    EXPECT_TRUE(Module.executed().empty());
    EXPECT_DOUBLE_EQ(0.0, P1->targetVolume());
    EXPECT_DOUBLE_EQ(10.0, P1->targetFlow());

    setFillLevel(0);
    P1->pumpVolume(0.0005, 20);
    EXPECT_EQ((std::vector<Command>{{0x40, 0, 20}}), Module.executed());
    EXPECT_DOUBLE_EQ(20.0, P1->targetFlow());
}

TEST_F(DS434SyringePumpTest, AnAbsoluteDoseSendsTheFillLevel)
{
    setFillLevel(3000);
    // Already at 3000 nothing is sent; from 3000 to 1000 the command carries the target level
    // 1000, and the target volume is the difference, 3000 - 1000 = 2000.
    P1->setSyringeFillLevel(3000, 50);
    EXPECT_TRUE(Module.executed().empty()) << "already at that level";
    P1->setSyringeFillLevel(1000, 50);
    EXPECT_EQ((std::vector<Command>{{0x41, 1000, 50}}), Module.executed());
    EXPECT_DOUBLE_EQ(2000.0, P1->targetVolume());
    completeAndWait();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P1->syringeFillLevel() == 1000.0; }, 30000));
}

TEST_F(DS434SyringePumpTest, FlowModeFillsForNegativeAndZeroFlowsAndEmptiesForPositiveOnes)
{
    // Flow mode is a move to an end: a negative or zero flow fills toward 10000, the syringe's
    // maximum volume, a positive one empties toward 0; the module gets the magnitude, the target
    // flow keeps the sign.
    P1->generateFlow(-30);
    EXPECT_EQ((std::vector<Command>{{0x41, 10000, 30}}), Module.executed());
    EXPECT_DOUBLE_EQ(-30.0, P1->targetFlow());
    EXPECT_TRUE(P1->isFlowMode());
    P1->stopPumping();
    Module.clearExecuted();
    P1->generateFlow(0);
    EXPECT_EQ((std::vector<Command>{{0x41, 10000, 0}}), Module.executed());
    P1->stopPumping();
    Module.clearExecuted();
    P1->generateFlow(40);
    EXPECT_EQ((std::vector<Command>{{0x41, 0, 40}}), Module.executed());
    EXPECT_DOUBLE_EQ(40.0, P1->targetFlow());
    // changeFlow on the running flow sends command 0x4F with the new magnitude.
    P1->changeFlow(25);
    EXPECT_DOUBLE_EQ(25.0, P1->targetFlow());
    EXPECT_EQ(0x4F, Module.executed().back().Code);
    EXPECT_EQ(25u, Module.executed().back().Flow);
}

TEST_F(DS434SyringePumpTest, ValuesAreTruncatedAndValuesOutsideTheDeviceRangeAreRefused)
{
    // Each dose is followed by a stop, so Executed holds four commands with the doses at 0 and 2;
    // the flow 0.9 is truncated to 0 and the volume's sign is flipped both ways.
    P1->pumpVolume(50, 0.9);
    P1->stopPumping();
    P1->pumpVolume(-50, 0.9);
    P1->stopPumping();
    const std::vector<Command> Executed = Module.executed();
    ASSERT_EQ(4u, Executed.size());
    EXPECT_EQ((Command{0x40, -50, 0}), Executed[0]);
    EXPECT_EQ((Command{0x40, 50, 0}), Executed[2]);
    Module.clearExecuted();
    Requests.clear();
    const double TargetBefore = P1->targetVolume();

    // NaN, infinity, values as large as 3e9 or 5e9 and a ramp of -1 are all refused with the
    // device-range text.
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    const std::vector<std::function<void()>> Refused{
        [&] { P1->pumpVolume(NaN, 10); },    [&] { P1->pumpVolume(3e9, 10); },
        [&] { P1->setSyringeFillLevel(Inf, 10); }, [&] { P1->setFlowProfile(-1, 10); },
        [&] { P1->setFlowProfile(10, 5e9); }, [&] { P1->setCachedFlow(NaN); }};
    VxlTest::LogCapture Log({"ExceptionLogger"});
    for (size_t i = 0; i < Refused.size(); ++i) {
        const Vxl::COutOfRangeException E = caught<Vxl::COutOfRangeException>(Refused[i]);
        EXPECT_NE(std::string::npos, std::string(E.what()).find("Value out of device range.")) << i;
    }
    // No command is executed, no dosing or ramp object is written, the target volume is the one
    // from before, and each refusal is logged by ExceptionLogger.
    EXPECT_TRUE(Module.executed().empty());
    EXPECT_TRUE(Requests.filtered({"D:6050", "D:6052", "D:6010", "D:6032", "D:6034"}).empty());
    EXPECT_DOUBLE_EQ(TargetBefore, P1->targetVolume()) << "the refused doses stored nothing";
    EXPECT_FALSE(Log.records("ExceptionLogger").empty());
}

// The module reads its dosing flow (0x6052) as an unsigned magnitude no
// larger than its maximum flow (5000 µl/s here). Every dosing call, and the
// rule that checks a timed dosage when it is added, refuses a flow it cannot
// take with the pump's flow error before anything is sent.
TEST_F(DS434SyringePumpTest, EveryDosingCallRefusesAFlowTheModuleCannotTake)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    // 0x6052 is preset to 4321 so that any write of the dosing flow, even of a refused value,
    // would show in the read at the end.
    Module.with([](ScriptedPumpModulePrivate& d) { d.H6052_FlowRateDosing = 4321; });
    // Each case names the range its error reports: 0 to 5000 for doses, checks and changeFlow with
    // no flow running, -5000 to 5000 for generateFlow.
    const struct {
        const char* Call;
        std::function<void()> Run;
        double Min;
        double Max;
    } Refused[] = {
        {"pumpVolume(100, -2500)", [&] { P1->pumpVolume(100, -2500); }, 0, 5000},
        {"pumpVolume(-100, -0.5)", [&] { P1->pumpVolume(-100, -0.5); }, 0, 5000},
        {"pumpVolume(100, 5001)", [&] { P1->pumpVolume(100, 5001); }, 0, 5000},
        {"pumpVolume(100, NaN)", [&] { P1->pumpVolume(100, NaN); }, 0, 5000},
        {"pumpVolume(100, Inf)", [&] { P1->pumpVolume(100, Inf); }, 0, 5000},
        {"dispense(100, -1)", [&] { P1->dispense(100, -1); }, 0, 5000},
        {"aspirate(100, 5001)", [&] { P1->aspirate(100, 5001); }, 0, 5000},
        {"setSyringeFillLevel(1000, -1)", [&] { P1->setSyringeFillLevel(1000, -1); }, 0, 5000},
        {"setSyringeFillLevel(0, -1) at that level", [&] { P1->setSyringeFillLevel(0, -1); }, 0, 5000},
        {"generateFlow(5001)", [&] { P1->generateFlow(5001); }, -5000, 5000},
        {"generateFlow(-5001)", [&] { P1->generateFlow(-5001); }, -5000, 5000},
        {"generateFlow(NaN)", [&] { P1->generateFlow(NaN); }, -5000, 5000},
        {"changeFlow(-1)", [&] { P1->changeFlow(-1); }, 0, 5000},
        {"changeFlow(3e9)", [&] { P1->changeFlow(3e9); }, 0, 5000},
        {"checkVolumeDosage(100, -2500)", [&] { P1->checkVolumeDosage(100, -2500); }, 0, 5000},
        {"checkVolumeDosage(100, 5001)", [&] { P1->checkVolumeDosage(100, 5001); }, 0, 5000},
        {"checkVolumeDosage(100, -Inf)", [&] { P1->checkVolumeDosage(100, -Inf); }, 0, 5000},
    };
    VxlTest::LogCapture Log({"ExceptionLogger"});
    for (const auto& C : Refused) {
        const Vxl::CFlowOutOfRangeException E = caught<Vxl::CFlowOutOfRangeException>(C.Run);
        EXPECT_EQ(0u, std::string(E.what()).rfind("Flow of pump P1 out of range.", 0)) << C.Call << ": " << E.what();
        EXPECT_EQ(C.Min, E.minimum()) << C.Call;
        EXPECT_EQ(C.Max, E.maximum()) << C.Call;
    }
    // The refusal of -2500 is logged with the value, the range [0 - 5000] and the pump's text.
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CFlowOutOfRangeExceptionthrown - value -2500 out of range [0 - 5000] - "
                             "Flow of pump P1 out of range."));
    EXPECT_TRUE(Module.executed().empty());
    EXPECT_TRUE(Requests.filtered({"D:6050", "D:6052", "D:6010"}).empty());
    EXPECT_EQ(4321u, Module.read([](ScriptedPumpModulePrivate& d) { return d.H6052_FlowRateDosing; }));
    EXPECT_DOUBLE_EQ(0.0, P1->targetVolume()) << "no refused dosage began";

    // The maximum itself, and 0, are flows the module takes.
    EXPECT_NO_THROW(P1->checkVolumeDosage(100, 5000));
    EXPECT_NO_THROW(P1->checkVolumeDosage(100, 0));
    P1->pumpVolume(100, 5000);
    EXPECT_EQ((std::vector<Command>{{0x40, -100, 5000}}), Module.executed());
    completeAndWait();
    Module.clearExecuted();
    // The maximum holds in the fill direction too: -5000 goes out as magnitude 5000 toward 10000.
    P1->generateFlow(-5000);
    EXPECT_EQ((std::vector<Command>{{0x41, 10000, 5000}}), Module.executed());
}

// A change of flow goes on with the running dosage at a new magnitude: the
// module cannot turn, so a flow against the running direction is refused.
TEST_F(DS434SyringePumpTest, AChangeOfFlowSendsTheMagnitudeInTheRunningDirection)
{
    // A running flow of +40 allows changes from 0 to 5000; -25 is refused with that range, and +25
    // sends one 0x4F command with 25.
    P1->generateFlow(40);
    Module.clearExecuted();
    Vxl::CFlowOutOfRangeException E = caught<Vxl::CFlowOutOfRangeException>([&] { P1->changeFlow(-25); });
    EXPECT_EQ(0.0, E.minimum());
    EXPECT_EQ(5000.0, E.maximum());
    P1->changeFlow(25);
    ASSERT_EQ(1u, Module.executed().size());
    EXPECT_EQ(0x4F, Module.executed().back().Code);
    EXPECT_EQ(25u, Module.executed().back().Flow);
    EXPECT_DOUBLE_EQ(25.0, P1->targetFlow());
    P1->stopPumping();

    // After a fill at -30 the range turns to -5000 to 0: +25 is refused, -5001 lies below it, and
    // -25 goes out as magnitude 25 while the target keeps the sign.
    P1->generateFlow(-30);
    Module.clearExecuted();
    E = caught<Vxl::CFlowOutOfRangeException>([&] { P1->changeFlow(25); });
    EXPECT_EQ(-5000.0, E.minimum());
    EXPECT_EQ(0.0, E.maximum());
    EXPECT_EQ(-5000.0, caught<Vxl::CFlowOutOfRangeException>([&] { P1->changeFlow(-5001); }).minimum());
    EXPECT_TRUE(Module.executed().empty());
    P1->changeFlow(-25);
    ASSERT_EQ(1u, Module.executed().size());
    EXPECT_EQ(25u, Module.executed().back().Flow);
    EXPECT_DOUBLE_EQ(-25.0, P1->targetFlow());
    P1->stopPumping();

    // A dose takes magnitudes only.
    P1->pumpVolume(100, 10);
    Module.clearExecuted();
    // During a dose a negative change is refused, and the target flow stays at the dose's 10.
    caught<Vxl::CFlowOutOfRangeException>([&] { P1->changeFlow(-10); });
    EXPECT_TRUE(Module.executed().empty());
    EXPECT_DOUBLE_EQ(10.0, P1->targetFlow());
}

// Without the maximum flow that the module reports, the pump cannot tell
// which flows the module takes: a failed read at connect leaves the limits
// unknown, and until the module answers for them every dosing call and the
// maximum's getter refuse with a text that says so, and no flow is sent.
// The first call after the module answers again reads them.
TEST_F(DS434SyringePumpTest, WithoutTheModulesMaximumFlowNoFlowIsSent)
{
    // With reads of 0x6029 refused the connect throws and leaves the limits unknown.
    Module.refuseReads(0x6029, 0);
    EXPECT_THROW(P1->connectToDevice(), Vxl::CDeviceAccessException);
    Module.clearExecuted();
    Requests.clear();
    const char* const Text = "The limits of pump P1 could not be read from the module: ";
    for (const auto& Call : std::vector<std::function<void()>>{[&] { (void)P1->maximumFlow(); },
                                                               [&] { P1->pumpVolume(100, 10); },
                                                               [&] { P1->checkVolumeDosage(100, 10); },
                                                               [&] { P1->generateFlow(-10); }}) {
        const std::string What = caught<Vxl::CDeviceAccessException>(Call).what();
        EXPECT_EQ(0u, What.rfind(Text, 0)) << What;
    }
    EXPECT_TRUE(Module.executed().empty());
    EXPECT_TRUE(Requests.filtered({"D:6052"}).empty());

    // Once reads are allowed again, the dose itself reads the limits before it goes out, and the
    // maximum is 5000 again.
    Module.allowReads(0x6029, 0);
    P1->pumpVolume(100, 10);
    EXPECT_EQ((std::vector<Command>{{0x40, -100, 10}}), Module.executed());
    EXPECT_EQ(5000.0, P1->maximumFlow());
}

// A syringe change reads the module's limits again while another thread
// doses or checks a timed dosage against them: the check sees the old
// maximum, the module's new one, or (while the change is under way) a
// refusal that says so; never a maximum of 0 or a torn value, and it races
// with nothing (ThreadSanitizer).
TEST_F(DS434SyringePumpTest, ASyringeChangeWhileAnotherThreadChecksAFlowIsNoRace)
{
    std::atomic<bool> Stop{false};
    std::atomic<int> Checked{0};
    std::atomic<int> Unexpected{0};
    // Each check sees the module's limits, or is refused while a change is
    // under way; never a maximum flow of 0.
    const auto Check = [&](const std::function<void()>& Call) {
        try {
            Call();
        } catch (const Vxl::CDeviceAccessException& E) {
            // Only code 16 with the under-way text is an accepted refusal; any other exception, or
            // a maximum other than 5000, counts as unexpected.
            if (E.getErrorCode() != 16 || std::string(E.what()).find("a syringe change is under way.") ==
                                                 std::string::npos)
                ++Unexpected;
        } catch (...) {
            ++Unexpected;
        }
    };
    // Loops until the main thread has made its three changes; Checked shows the loop ran at least
    // once.
    std::thread Checker([&] {
        while (!Stop.load()) {
            Check([&] { P1->checkVolumeDosage(100, 10); });
            Check([&] {
                if (P1->maximumFlow() != 5000.0)
                    ++Unexpected;
            });
            Check([&] { (void)P1->minimumFlow(); });
            Check([&] { (void)P1->maximumVolume(); });
            Check([&] { (void)P1->travelRange_mm(); });
            ++Checked;
        }
    });
    std::string Failed;
    try {
        // Three syringes with factors 1.0, 1.5 and 2.0; the module's maximum flow stays 5000
        // across them, which is why the checker can demand exactly 5000.
        for (int i = 0; i < 3; ++i)
            P1->setSyringe(Vxl::CSyringe::fromMillilitersPerMillimeter(1.0 + 0.5 * i, 20.0));
    } catch (const std::exception& E) {
        Failed = E.what();
    }
    Stop = true;
    Checker.join();
    EXPECT_EQ("", Failed);
    EXPECT_GT(Checked.load(), 0);
    EXPECT_EQ(0, Unexpected.load());
    EXPECT_EQ(5000.0, P1->maximumFlow());
}

// A syringe the module cannot take (a factor of 5 ml/mm does not fit its
// conversion factor) is refused before anything is written: the module's
// limits stay as they were and a dosage at a valid flow still goes out.
TEST_F(DS434SyringePumpTest, ARefusedSyringeLeavesTheLimits)
{
    // The refusal carries code 513, and no syringe object (6023, 6022, 6028) is written.
    EXPECT_EQ(513, caught<Vxl::CDeviceAccessException>([&] {
                        P1->setSyringe(Vxl::CSyringe::fromMillilitersPerMillimeter(5.0, 20.0));
                    }).getErrorCode());
    EXPECT_TRUE(Requests.filtered({"D:6023", "D:6022", "D:6028"}).empty());
    EXPECT_EQ(5000.0, P1->maximumFlow());
    EXPECT_DOUBLE_EQ(0.5, P1->syringe().milliLitersPerPositionUnit());
    Module.clearExecuted();
    P1->pumpVolume(100, 10);
    EXPECT_EQ((std::vector<Command>{{0x40, -100, 10}}), Module.executed());
}

TEST_F(DS434SyringePumpTest, ActualFlowWhileIdleReadsNothing)
{
    // While idle both modes answer 0 without reading 0x6040; while pumping the real mode reads the
    // module's 7 and the cached mode keeps the target 10.
    EXPECT_DOUBLE_EQ(0.0, P1->actualFlow(Vxl::ACTUAL_FLOW_REAL));
    EXPECT_DOUBLE_EQ(0.0, P1->actualFlow(Vxl::ACTUAL_FLOW_CACHED));
    EXPECT_TRUE(Requests.filtered({"U:6040"}).empty());
    P1->pumpVolume(100, 10);
    Module.with([](ScriptedPumpModulePrivate& d) { d.H6040_CurrentFlow = 7; });
    EXPECT_DOUBLE_EQ(7.0, P1->actualFlow(Vxl::ACTUAL_FLOW_REAL));
    EXPECT_DOUBLE_EQ(10.0, P1->actualFlow(Vxl::ACTUAL_FLOW_CACHED));
}

TEST_F(DS434SyringePumpTest, PositionCounterRestoreIsRefusedWhilePumping)
{
    P1->pumpVolume(100, 10);
    Requests.clear();
    // While pumping the restore fails with code 517 before any download at all.
    EXPECT_EQ(517, caught<Vxl::CDeviceAccessException>([&] { P1->restorePositionCounter(42); }).getErrorCode());
    EXPECT_TRUE(Requests.filtered({"D:"}).empty());
    completeAndWait();

    // Once idle the restore sends idle (1), writes the counter to 2083/1 and sends direct
    // execution (6), in that order.
    P1->restorePositionCounter(42);
    const std::vector<std::string> Writes = Requests.filtered({"D:6001", "D:2083"});
    ASSERT_EQ(3u, Writes.size());
    EXPECT_EQ(1u, std::stoul(Writes[0].substr(9)) & 0x1F);
    EXPECT_EQ("D:2083/1=42", Writes[1]);
    EXPECT_EQ(6u, std::stoul(Writes[2].substr(9)) & 0x1F);
    EXPECT_TRUE(P1->isEnabled());
    EXPECT_EQ(42, P1->readPositionCounter());
}

// A counter the module refuses leaves it in direct execution, as a counter
// it takes does.
TEST_F(DS434SyringePumpTest, ARefusedPositionCounterLeavesTheModuleEnabled)
{
    // Refused as a read-only object.
    Module.onWrite(0x2083, 1, [](ScriptedPumpModulePrivate&, uint32_t) { return 0x06010002u; });
    // The module refuses 2083/1: the pump reports code 1035, the module ends in the same status 8
    // as after connect, the counter stays 0, and a dose still goes out.
    EXPECT_EQ(1035, caught<Vxl::CDeviceAccessException>([&] { P1->restorePositionCounter(42); }).getErrorCode());
    EXPECT_EQ(8, Module.FSAStatus());
    EXPECT_TRUE(P1->isEnabled());
    EXPECT_EQ(0, P1->readPositionCounter());
    P1->pumpVolume(100, 10);
    EXPECT_EQ((std::vector<Command>{{0x40, -100, 10}}), Module.executed());
}

TEST_F(DS434SyringePumpTest, FaultsAndFsaChanges)
{
    // clearFault writes no FSA command while the module is not in error.
    P1->clearFault();
    EXPECT_TRUE(Requests.filtered({"D:6001"}).empty()) << "not in error";
    P1->disable();
    EXPECT_FALSE(P1->isEnabled());
    EXPECT_EQ(1, Module.FSAStatus());
    P1->enable();
    EXPECT_TRUE(P1->isEnabled());

    Module.fail();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P1->isInFaultState(); }, 30000));
    // Direct execution is never reached from the error state.
    const auto Start = std::chrono::steady_clock::now();
    // From the error state enable fails with code 1633, and only after at least 900 ms.
    EXPECT_EQ(1633, caught<Vxl::CDeviceAccessException>([&] { P1->enable(); }).getErrorCode());
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(900));
    // clearFault leaves the module in status 1, the same as after disable, not in direct
    // execution.
    P1->clearFault();
    EXPECT_FALSE(P1->isInFaultState());
    EXPECT_EQ(1, Module.FSAStatus());
}

TEST_F(DS434SyringePumpTest, QuickStopRampsAtTheMaximumFlowAcceleration)
{
    P1->pumpVolume(1000, 10);
    Requests.clear();
    // Both ramps are written with 20000, the maximum flow acceleration read at connect, and the
    // stop goes out as command 0x42.
    P1->stopPumpingQuickly();
    EXPECT_EQ((std::vector<std::string>{"D:6032/0=20000", "D:6034/0=20000"}), Requests.filtered({"D:6032", "D:6034"}));
    EXPECT_EQ(0x42, Module.executed().back().Code);
    EXPECT_FALSE(P1->isPumping());
    Requests.clear();
    // Ramp values are truncated: 400.7 goes out as 400.
    P1->setFlowProfile(300, 400.7);
    EXPECT_EQ((std::vector<std::string>{"D:6032/0=300", "D:6034/0=400"}), Requests.filtered({"D:6032", "D:6034"}));
}

TEST_F(DS434SyringePumpTest, TheLastListenerGetsTheEventsWhileItIsTheDevices)
{
    EventRecorder A;
    std::unique_ptr<EventRecorder> B(new EventRecorder);
    // Only the last listener set gets events, though hasEventListener reports both.
    P1->setEventListener(&A);
    P1->setEventListener(B.get());
    EXPECT_TRUE(P1->hasEventListener(&A));
    EXPECT_TRUE(P1->hasEventListener(B.get()));
    P1->pumpVolume(100, 10);
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return !B->ids().empty(); }, 30000));
    EXPECT_TRUE(A.ids().empty());

    P1->removeEventListener(B.get());
    // After B is removed and destroyed, the next two doses reach neither B nor A: removing the
    // current listener does not bring back the earlier one.
    B.reset();
    completeAndWait();
    P1->pumpVolume(100, 10);
    completeAndWait();
    EXPECT_TRUE(A.ids().empty());
    P1->removeEventListener(&A);
}

TEST_F(DS434SyringePumpTest, ModuleEmergenciesReachTheDevicesSignal)
{
    std::mutex Mutex;
    std::vector<std::pair<uint16_t, Vxl::IDeviceInterface*>> Seen;
    boost::signals2::scoped_connection Connection = P1->emergencyOccurred().connect(
        [&](const Kelvo::CEmcyMsg& Msg, Vxl::IDeviceInterface* Sender) {
            std::lock_guard<std::mutex> Guard(Mutex);
            Seen.emplace_back(Msg.emergencyErrorCode(), Sender);
        });
    // 0xF051 must reach the signal with the pump itself as sender.
    Module.emergency(0xF051);
    ASSERT_TRUE(KelvoTest::waitUntil(
        [&] {
            std::lock_guard<std::mutex> Guard(Mutex);
            return !Seen.empty();
        },
        30000));
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        EXPECT_EQ(0xF051, Seen.front().first);
        EXPECT_EQ(static_cast<Vxl::IDeviceInterface*>(P1), Seen.front().second);
    }
    // The bus turns it into an event of the environment as well.
    std::shared_ptr<Vxl::CEvent> Event;
    EXPECT_TRUE(KelvoTest::waitUntil(
        [&] {
            // Drains the environment's queue, skipping other events until one is DEVICE_EMERGENCY.
            while (env()->readEventQueue(Event))
                if (Event->getType() == Vxl::CEvent::DEVICE_EMERGENCY)
                    return true;
            return false;
        },
        30000));
}

TEST_F(DS434SyringePumpTest, AnUnknownTimeUnitOfTheModuleFailsTheConnect)
{
    // Time unit 0 in 6041 makes the connect throw std::invalid_argument with that text.
    Module.with([](ScriptedPumpModulePrivate& d) { d.H6041_CurrentFlowSiUnit = Kelvo::CCANopenSiUnit(0xFA, 0x44, 0); });
    try {
        P1->connectToDevice();
        ADD_FAILURE() << "connected";
    } catch (const std::invalid_argument& E) {
        EXPECT_STREQ("Unknown CANopen time unit 0", E.what());
    }
}

// The geometry the module reports at connection passes the check a
// configured syringe passes: a denominator of 0 (infinite millilitres per
// millimetre), a numerator of 0 or a volume of 0 (a stroke of 0) fails the
// connect with an error naming the pump, which keeps its syringe.
TEST_F(DS434SyringePumpTest, SyringeReportedByTheModuleIsCheckedLikeTheConfiguredOne)
{
    const Vxl::CSyringe Before = P1->syringe();
    // Three bad reports: denominator 0, numerator 0, maximum volume 0; after each, the factor (1,
    // 2) and 10000 are put back so the next case has one bad value only, and the pump's syringe
    // must be unchanged.
    const std::vector<std::function<void(ScriptedPumpModulePrivate&)>> Reports = {
        [](ScriptedPumpModulePrivate& d) { d.H6023_ContainerVolConvFactor = Kelvo::DS434::CConversionFactor(1, 0); },
        [](ScriptedPumpModulePrivate& d) { d.H6023_ContainerVolConvFactor = Kelvo::DS434::CConversionFactor(0, 2); },
        [](ScriptedPumpModulePrivate& d) { d.H6028_MaxContainerVol = 0; },
    };
    for (const auto& Report : Reports) {
        Module.with(Report);
        try {
            P1->connectToDevice();
            ADD_FAILURE() << "connected";
        } catch (const Vxl::CConfigurationException& E) {
            EXPECT_EQ(0u, std::string(E.what()).find("Syringe of pump P1 is not usable (module's millilitres per "))
                << E.what();
        }
        EXPECT_TRUE(P1->syringe() == Before);
        Module.with([](ScriptedPumpModulePrivate& d) {
            d.H6023_ContainerVolConvFactor = Kelvo::DS434::CConversionFactor(1, 2);
            d.H6028_MaxContainerVol = 10000;
        });
    }
    // The module's usable syringe connects again.
    P1->connectToDevice();
    EXPECT_DOUBLE_EQ(10.0, P1->syringe().maximumVolume_ml());
}

TEST_F(DS434SyringePumpTest, CalibrationAndHomeFollowThePumpStatus)
{
    EXPECT_FALSE(P1->isCalibrationFinished());
    EXPECT_FALSE(P1->isReferencedToHome());
    // calibrate sends 0x33, and the pump reports pumping while it runs; completion sets both
    // calibration and homing.
    P1->calibrate(123);
    EXPECT_EQ(0x33, Module.executed().back().Code);
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P1->isPumping(); }, 30000));
    Module.complete();
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return P1->isCalibrationFinished(); }, 30000));
    EXPECT_TRUE(P1->isReferencedToHome());
}

TEST_F(DS434SyringePumpTest, UnitsFollowTheApplicationsChoice)
{
    // Millilitres per minute for the application: the limits follow at once.
    P1->siUnits()->setFlowUnit(Vxl::SiUnits::CUnit(-3, 68, 60));
    // In millilitres per minute 5000 µl/s is 300, and a flow of 6 ml/min goes out as 100 µl/s
    // while the target flow stays 6.
    EXPECT_DOUBLE_EQ(300.0, P1->maximumFlow());
    P1->pumpVolume(100, 6);
    EXPECT_EQ((std::vector<Command>{{0x40, -100, 100}}), Module.executed());
    EXPECT_DOUBLE_EQ(6.0, P1->targetFlow());
}

// The dose bookkeeping is written under the device lock, so that
// readers on other threads see consistent values.
TEST_F(DS434SyringePumpTest, DosingWhileAnotherThreadReadsTheTargets)
{
    std::atomic<bool> Stop(false);
    std::atomic<int> Reads(0);
    std::thread Reader([&] {
        while (!Stop) {
            const double Flow = P1->targetFlow();
            const double Volume = P1->targetVolume();
            // The rounds use flows 20 and 10 only, so any other value read, such as a half-written
            // one, fails; the reader must get more than 10 reads before it stops.
            EXPECT_TRUE(Flow == 0.0 || Flow == 10.0 || Flow == 20.0) << Flow;
            EXPECT_TRUE(std::isfinite(Volume));
            ++Reads;
        }
    });
    for (int Round = 0; Round < 5; ++Round) {
        // Round % 2 gives 20 for even rounds and 10 for odd ones.
        P1->pumpVolume(10, Round % 2 ? 10 : 20);
        completeAndWait();
    }
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Reads.load() > 10; }, 30000));
    Stop = true;
    Reader.join();
}

TEST(DS434SyringePumpNames, ProductTypeNames)
{
    // Types 0 to 7 get a numbered name; 8 and negative values get the invalid text.
    EXPECT_STREQ("Product type 0", Vxl::dosiraProductTypeName(0));
    EXPECT_STREQ("Product type 7", Vxl::dosiraProductTypeName(7));
    EXPECT_STREQ("invalid product type", Vxl::dosiraProductTypeName(8));
    EXPECT_STREQ("invalid product type", Vxl::dosiraProductTypeName(-1));
}

} // namespace

namespace {

// Has no SetUp of its own: each test starts the module and configures what it needs.
class DS434SyringePumpOfflineTest : public DS434PumpFixture {
protected:
    void TearDown() override
    {
        Requests.detach();
        DS434PumpFixture::TearDown();
    }

    ScriptedPumpModule Module{10};
    HubPeerBus Sniffer{Kelvo::BAUD_KBIT_250};
    SdoRequestLog Requests{10};
};

TEST_F(DS434SyringePumpOfflineTest, ASyringeSetBeforeTheBusIsConnectedIsOnlyStored)
{
    startModule(Module);
    Requests.attach(Sniffer.bus());
    // configure without startSystem leaves the bus unconnected, so setSyringe only stores the
    // syringe and no request goes out.
    configure(ds434PumpDevice("P1", 10, false, "<SyringeMillilitersPerMillimeter>2</SyringeMillilitersPerMillimeter>"));
    auto* P1 = pump<Vxl::CDS434SyringePump>("P1");
    ASSERT_NE(nullptr, P1);
    EXPECT_DOUBLE_EQ(2.0, P1->syringe().milliLitersPerPositionUnit()) << "configured syringe stored";
    P1->setSyringe(Vxl::CSyringe::fromMillilitersPerMillimeter(3.0, 20.0));
    EXPECT_DOUBLE_EQ(3.0, P1->syringe().milliLitersPerPositionUnit());
    EXPECT_TRUE(Requests.texts().empty());
    // The pump units are the application's from the configuration on.
    EXPECT_EQ(Vxl::SiUnits::CUnit(-6, 68, 1), P1->siUnits()->volumeUnit());
    EXPECT_EQ(Vxl::SiUnits::CUnit(-6, 68, 1), P1->siUnits()->flowUnit());
    EXPECT_EQ(Vxl::SiUnits::CUnit(-6, 68, 1), P1->siUnits()->flowAccelerationUnit());
}

// Both firmware kinds read the syringe through the same configuration keys:
// unusable geometry fails the configuration and the pump keeps its
// placeholder syringe.
class DS434SyringeConfigurationTest : public DS434SyringePumpOfflineTest {
protected:
    // The device is registered before its properties are read, so a refused configuration still
    // leaves P1 in the name server with the placeholder syringe of 1.0.
    void expectRefused(bool V0, const std::string& Syringe)
    {
        try {
            configure(ds434PumpDevice("P1", 10, V0, Syringe));
            ADD_FAILURE() << "configured: " << Syringe;
        } catch (const Vxl::CConfigurationException& E) {
            EXPECT_EQ(0u, std::string(E.what()).find("Syringe of pump P1 is not usable (")) << E.what();
        }
        auto* Pump =
            dynamic_cast<Vxl::ISyringePumpInterface*>(Vxl::IPumpInterface::NameServer.getObjectOrDefault("P1", nullptr));
        ASSERT_NE(nullptr, Pump) << "the device is made before its properties are read";
        EXPECT_DOUBLE_EQ(1.0, Pump->syringe().milliLitersPerPositionUnit());
    }
};

TEST_F(DS434SyringeConfigurationTest, UnusableSyringeOfTheCurrentFirmwareIsRefused)
{
    expectRefused(false, "<Syringe InnerDiameter_mm=\"-4.6\" PistonStroke_mm=\"60\"/>");
}

TEST_F(DS434SyringeConfigurationTest, UnusableSyringeOfTheOlderFirmwareIsRefused)
{
    expectRefused(true, "<SyringeMillilitersPerMillimeter>0</SyringeMillilitersPerMillimeter>");
}

// Finite, but 1e307 ml is no number in the pumps' microlitres.
TEST_F(DS434SyringeConfigurationTest, SyringeWhoseVolumeOverflowsInThePumpsUnitIsRefused)
{
    // 1e300 ml/mm times 1e7 mm is 1e307 ml, finite as a double, but 1e310 µl exceeds the largest
    // double, about 1.8e308.
    expectRefused(false, "<SyringeMillilitersPerMillimeter>1e300</SyringeMillilitersPerMillimeter>"
                         "<SyringeMaxPistonStroke_mm>1e7</SyringeMaxPistonStroke_mm>");
}

TEST_F(DS434SyringePumpOfflineTest, ANodeOfTheOlderFirmwareIsRefused)
{
    try {
        // A CDS434SyringePump over the older CSyringePumpDeviceV0 is refused at creation, and no
        // P1 is registered.
        configure("<Device Name=\"P1\"><Type>Vxl::CDS434SyringePump</Type><CANopenDevice NodeId=\"10\">"
                  "Kelvo::DS434Pump::CSyringePumpDeviceV0</CANopenDevice><Bus>can_test</Bus></Device>");
        ADD_FAILURE() << "created";
    } catch (const std::exception& E) {
        EXPECT_NE(std::string::npos, std::string(E.what()).find("has no Kelvo::DS434Pump::CSyringePumpDevice"))
            << E.what();
    }
    EXPECT_EQ(nullptr, Vxl::IPumpInterface::NameServer.getObjectOrDefault("P1", nullptr));
}

} // namespace

namespace {

// The pump's I/O devices and its valve in the configured system.
class DS434PumpSystemTest : public DS434PumpFixture {
protected:
    // V1 has 3 positions and P1 as its pump device, so its commands go through node 10.
    void SetUp() override
    {
        DS434PumpFixture::SetUp();
        startModule(Module);
        startSystem(ds434PumpDevice("P1", 10) +
                    "<Device Name=\"V1\"><Type>Vxl::CDS434Valve</Type><NumberOfValvePositions>3"
                    "</NumberOfValvePositions><InputPositionIndex>1</InputPositionIndex><OutputPositionIndex>0"
                    "</OutputPositionIndex><PumpDevice>P1</PumpDevice></Device>");
        P1 = pump<Vxl::CDS434SyringePump>("P1");
        ASSERT_NE(nullptr, P1);
        ASSERT_TRUE(KelvoTest::waitUntil([&] { return P1->isEnabled(); }, 30000));
        DigitalIn = Vxl::IDigitalInInterface::NameServer.getObject("P1DigitalIn");
        AnalogIn = Vxl::IAnalogInInterface::NameServer.getObject("P1AnalogIn");
    }

    ScriptedPumpModule Module{10};
    Vxl::CDS434SyringePump* P1 = nullptr;
    Vxl::IDigitalInInterface* DigitalIn = nullptr;
    Vxl::IAnalogInInterface* AnalogIn = nullptr;
};

TEST_F(DS434PumpSystemTest, InputChangesArriveAsChannelEvents)
{
    EXPECT_NE(nullptr, Vxl::IDigitalOutInterface::NameServer.getObject("P1DigitalOut"));
    ChannelLog Digital;
    ChannelLog Analog;
    // The second argument is the channel count: 3 digital and 2 analog channels.
    Digital.listenTo(*DigitalIn, 3);
    Analog.listenTo(*AnalogIn, 2);
    // 0x5 changes digital channels 0 and 2; the later write to analog input 1 changes channel 1
    // only.
    Module.with([](ScriptedPumpModulePrivate& d) { d.DigitalInputs = 0x5; });
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Digital.entries().size() == 2; }, 30000));
    EXPECT_EQ((std::vector<ChannelLog::Entry>{{0, 1}, {2, 1}}), Digital.entries());
    Module.with([](ScriptedPumpModulePrivate& d) { d.AnalogInputs[1] = -100; });
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return !Analog.entries().empty(); }, 30000));
    EXPECT_EQ((std::vector<ChannelLog::Entry>{{1, 1}}), Analog.entries());
    EXPECT_EQ(-100.0, AnalogIn->readInput(1));
    // The listeners are removed before the logs go out of scope at the end of the test.
    for (uint16_t Channel = 0; Channel < 3; ++Channel)
        DigitalIn->setChannelEventListener(Channel, nullptr);
    for (uint16_t Channel = 0; Channel < 2; ++Channel)
        AnalogIn->setChannelEventListener(Channel, nullptr);
}

TEST_F(DS434PumpSystemTest, ThePumpGoesWhileInputsChange)
{
    std::atomic<bool> Stop(false);
    // Changes the inputs every millisecond, the low three bits of a counter and the counter itself
    // on analog channel 0, so events keep arriving during shutdown.
    std::thread Toggler([&] {
        int16_t Value = 0;
        while (!Stop) {
            ++Value;
            Module.with([Value](ScriptedPumpModulePrivate& d) {
                d.DigitalInputs = static_cast<uint32_t>(Value) & 0x7;
                d.AnalogInputs[0] = Value;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ChannelRecorder Seen;
    DigitalIn->setChannelEventListener(0, &Seen);
    AnalogIn->setChannelEventListener(0, &Seen);
    ASSERT_TRUE(KelvoTest::waitUntil([&] { return Seen.ids().size() > 5; }, 30000));
    // The environment destroys the pump and its I/O devices.
    env()->shutdown();
    // The count must stay the same for 20 ms after shutdown: no event reaches the listener once
    // the pump and its I/O devices are destroyed.
    const size_t Count = Seen.ids().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(Count, Seen.ids().size());
    Stop = true;
    Toggler.join();
}

TEST_F(DS434PumpSystemTest, TheValveSwitchesThroughThePumpsNode)
{
    auto* V1 = dynamic_cast<Vxl::IValve*>(Vxl::IValve::NameServer.getObject("V1"));
    ASSERT_NE(nullptr, V1);
    Module.with([](ScriptedPumpModulePrivate& d) { d.H6062_CurrentValvePosition = 1; });
    // The module counts positions one above the valve, so valve position 2 is module position 3;
    // from module position 1 the switch sends 0x50 twice, and a second switch to 2 sends it once.
    V1->switchToPosition(2);
    const std::vector<uint8_t> Codes = Module.executedCodes();
    EXPECT_EQ((std::vector<uint8_t>{0x50, 0x50}), Codes);
    EXPECT_EQ(3, Module.read([](ScriptedPumpModulePrivate& d) { return d.H6064_TargetValvePosition; }));
    EXPECT_EQ(3, Module.read([](ScriptedPumpModulePrivate& d) { return d.H6062_CurrentValvePosition; }));
    Module.clearExecuted();
    V1->switchToPosition(2);
    EXPECT_EQ((std::vector<uint8_t>{0x50}), Module.executedCodes());
    Module.clearExecuted();
    // initializeHardware sends 0x32, and the valve then reads position 2 back from the module's 3.
    V1->initializeHardware(0, 0);
    EXPECT_EQ((std::vector<uint8_t>{0x32}), Module.executedCodes());
    EXPECT_EQ(2, V1->actualValvePosition());
}

} // namespace
