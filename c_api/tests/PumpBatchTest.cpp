#include "PumpApiTestDoubles.h"

#include <c_api/CloseHooks.h>
#include <c_api/pump/PumpBatch.h>
#include <c_api/vorlixCAN_Pump_API.h>

#include <common/Exceptions.h>
#include <device/pump/PeristalticPump.h>
#include <device/pump/SyringePumpWithDrive.h>
#include <device/tests/pump_test_doubles.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/DateTime.h>
#include <kelvo/TestClock.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace PumpApiTest;

namespace {

constexpr unsigned long Now = 1700000000UL; // seconds since the epoch

// Stepped time: the test clock and the manual timer manager move together;
// the batch schedulers made during a test run on that manager and are
// dropped at its end.
class PumpBatch : public ::testing::Test {
protected:
    PumpBatch()
    {
        Vxl::CApi::runCloseHooks();
        Vxl::PumpApi::setSchedulerTimerManager(&manager);
        VXB_SetLastErrorString("sentinel");
    }
    ~PumpBatch() override
    {
        Vxl::CApi::runCloseHooks();
        Vxl::PumpApi::setSchedulerTimerManager(nullptr);
    }

    // Seconds of the dosages the pump received, relative to Now.
    std::vector<double> dosageTimes() const { return m_DosageTimes; }

    void recordDosages()
    {
        pump.failWith = [this] {
            if (pump.calls().back().name == "pumpVolume") {
                m_DosageTimes.push_back(static_cast<double>(Kelvo::Clock::wallMs()) / 1000.0 - Now);
            }
        };
    }

    Kelvo::CTestClock clock{1000000, static_cast<int64_t>(Now) * 1000};
    Kelvo::CManualAlarmTimerManager manager;
    TestPump pump{"BatchPump"};
    const dev_hdl h = handleOf(&pump);
    VxlTest::LogCapture log{{"CApiLogger"}};

private:
    std::vector<double> m_DosageTimes;
};

} // namespace

TEST_F(PumpBatch, FirstCallMakesAnEmptyIdleScheduler)
{
    const std::size_t before = Vxl::PumpApi::schedulerCount();
    EXPECT_EQ(VXP_GetBatchListSize(h), 0);
    EXPECT_EQ(Vxl::PumpApi::schedulerCount(), before + 1);
    EXPECT_EQ(VXP_IsBatchRunning(h), 0);
}

TEST_F(PumpBatch, EntryParametersReadBack)
{
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 10, 2, 60), 0);
    dev_hdl entry = 0;
    EXPECT_EQ(VXP_GetBatchEntry(h, Now + 10, &entry), 0);
    ASSERT_NE(entry, 0);
    double volume = 0, flow = 0;
    unsigned long time = 0, cycles = 0, period = 0;
    EXPECT_EQ(VXP_GetBatchEntryParam(entry, &volume, &flow, &time, &cycles, &period), 0);
    EXPECT_DOUBLE_EQ(volume, 0.1);
    EXPECT_DOUBLE_EQ(flow, 1.0);
    EXPECT_EQ(time, Now + 10);
    EXPECT_EQ(cycles, 2u);
    EXPECT_EQ(period, 60u);
}

TEST_F(PumpBatch, InvalidConfigurationIsRefused)
{
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 10, 3, 0), -515);
    EXPECT_EQ(lastErrorText(), "The scheduler entry contains  an invalid configuration. The number of cycles is not 0 "
                               "but the cycle time is 0 - this is not allowed");
    EXPECT_EQ(VXP_GetBatchListSize(h), 0);
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 10, 1, 0), 0);
    EXPECT_EQ(VXP_GetBatchListSize(h), 1);

    // Counts the scheduler cannot hold.
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 10, 4294967296UL, 60), -22);
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 10, 2, 2147483648UL), -22);
    EXPECT_EQ(VXP_GetBatchListSize(h), 1);
}

// Refused as the dosage itself would be, instead of failing when due.
TEST_F(PumpBatch, DosageNoPumpCanRunIsRefusedWhenAdded)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double volume;
        double flow;
    } cases[] = {{nan, 1.0}, {inf, 1.0}, {-inf, 1.0}, {0.1, nan}, {0.1, inf}, {0.1, -inf}, {0.1, 0.0}};
    for (const auto& c : cases) {
        EXPECT_EQ(VXP_PumpVolume(h, c.volume, c.flow), -513) << c.volume << " " << c.flow;
        const std::string refusal = lastErrorText();
        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(VXP_AddBatchEntry(h, c.volume, c.flow, Now + 10, 2, 60), -513) << c.volume << " " << c.flow;
        EXPECT_EQ(lastErrorText(), refusal);
    }
    EXPECT_EQ(VXP_GetBatchListSize(h), 0);
    EXPECT_EQ(pump.count("pumpVolume"), 0u);
}

// The pump's own rule decides, for both paths: here a flow in [0, 10] and a
// volume of magnitude up to 5, as a pump model's range errors. The add gives
// what VXP_PumpVolume gives, and every dosage taken runs when due.
TEST_F(PumpBatch, TimedDosageIsRefusedWhenAddedExactlyWhenThePumpWouldRefuseIt)
{
    pump.rule = [](double Volume, double Flow) {
        if (!(Flow >= 0 && Flow <= 10)) {
            throw Vxl::COutOfRangeException(0, Flow, 10, "Flow of pump BatchPump out of range.");
        }
        if (!(std::fabs(Volume) <= 5)) {
            throw Vxl::COutOfRangeException(-5, Volume, 5, "Volume of pump BatchPump out of range.");
        }
    };
    const struct {
        double volume;
        double flow;
        bool taken;
    } cases[] = {{0.1, 10.01, false}, {0.1, -10.0, false}, {0.1, -1.0, false}, {5.1, 1.0, false},
                 {-5.1, 1.0, false},  {0.1, 10.0, true},   {5.0, 1.0, true},   {-5.0, 1.0, true}};
    unsigned long at = Now + 10;
    std::vector<double> takenVolumes;
    for (const auto& c : cases) {
        const long direct = VXP_PumpVolume(h, c.volume, c.flow);
        const std::string directText = lastErrorText();
        VXB_SetLastErrorString("sentinel");
        const long added = VXP_AddBatchEntry(h, c.volume, c.flow, ++at, 1, 0);
        EXPECT_EQ(added, direct) << c.volume << " " << c.flow;
        EXPECT_EQ(added, c.taken ? 0 : -513) << c.volume << " " << c.flow;
        if (c.taken) {
            takenVolumes.push_back(c.volume);
        } else {
            EXPECT_EQ(lastErrorText(), directText) << c.volume << " " << c.flow;
        }
    }
    EXPECT_EQ(VXP_GetBatchListSize(h), static_cast<long>(takenVolumes.size()));

    // None of the entries taken is dropped when due.
    const std::size_t before = pump.calls().size();
    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    manager.advance(100000);
    EXPECT_EQ(VXP_GetBatchListSize(h), 0);
    std::vector<double> ran;
    const std::vector<Call> calls = pump.calls();
    for (std::size_t i = before; i < calls.size(); ++i) {
        if (calls[i].name == "pumpVolume") {
            ran.push_back(calls[i].first);
        }
    }
    EXPECT_EQ(ran, takenVolumes);
}

// Pumps on drives with a minimum speed (as the local stepper axis has): a
// flow below it is refused when the timed dosage is added, with the code and
// text VXP_PumpVolume gives, and the refusal leaves the target and flow of
// the dosage before; a dosage at the minimum is taken and runs when due.
TEST_F(PumpBatch, FlowBelowTheDrivesMinimumSpeedIsRefusedWhenAdded)
{
    // 1 ml per revolution, flows in ml/min: 16 rpm is 16 ml/min.
    PumpTest::TestAxis headDrive("HeadDrive", -1000.0, 1000.0);
    headDrive.MinVelocity = 16.0;
    Vxl::CPeristalticPump peristaltic(&headDrive, "Peristaltic");
    // 0.5 ml per mm, half full: 16 mm/min is 8 ml/min.
    PumpTest::TestAxis pistonDrive("PistonDrive", 0.0, 60.0);
    pistonDrive.MinVelocity = 16.0;
    pistonDrive.Position = 30.0;
    Vxl::CSyringePumpWithDrive syringe(&pistonDrive, "Syringe");
    syringe.setSyringe(Vxl::CSyringe(0.5, 60.0));
    const struct {
        Vxl::IPumpInterface* pump;
        double minimum;
    } cases[] = {{&peristaltic, 16.0}, {&syringe, 8.0}};
    unsigned long due = Now;
    for (const auto& c : cases) {
        due += 30;
        const dev_hdl pump = handleOf(c.pump);
        ASSERT_EQ(VXP_PumpVolume(pump, 0.5, 2 * c.minimum), 0) << lastErrorText();
        EXPECT_EQ(VXP_PumpVolume(pump, 0.25, c.minimum / 2), -513);
        const std::string direct = lastErrorText();
        EXPECT_EQ(direct.rfind("Cannot move ", 0), 0u) << direct;
        EXPECT_NE(direct.find(" due velocity out of range."), std::string::npos) << direct;
        double target = 0;
        EXPECT_EQ(VXP_GetTargetVolume(pump, &target), 0);
        EXPECT_DOUBLE_EQ(target, 0.5) << "the refused dosage set its target";
        EXPECT_DOUBLE_EQ(c.pump->targetFlow(), 2 * c.minimum) << "the refused dosage set its flow";

        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(VXP_AddBatchEntry(pump, 0.25, c.minimum / 2, due, 1, 0), -513);
        EXPECT_EQ(lastErrorText(), direct);
        EXPECT_EQ(VXP_GetBatchListSize(pump), 0);

        ASSERT_EQ(VXP_AddBatchEntry(pump, 0.25, c.minimum, due, 1, 0), 0) << lastErrorText();
        EXPECT_EQ(VXP_StartBatchProcessing(pump), 0);
        manager.advance(30000);
        EXPECT_EQ(VXP_GetBatchListSize(pump), 0);
        EXPECT_EQ(VXP_GetTargetVolume(pump, &target), 0);
        EXPECT_DOUBLE_EQ(target, 0.25) << "the dosage at the minimum ran";
        EXPECT_DOUBLE_EQ(c.pump->targetFlow(), c.minimum);
    }
}

TEST_F(PumpBatch, EntriesAreFoundAndRemovedByStartTime)
{
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 10, 1, 0), 0);
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.2, 1.0, Now + 10, 1, 0), 0);
    dev_hdl first = 0, entry = 0;
    EXPECT_EQ(VXP_GetBatchEntryAtIndex(h, 0, &first), 0);
    EXPECT_EQ(VXP_GetBatchEntry(h, Now + 10, &entry), 0);
    EXPECT_EQ(entry, first);
    EXPECT_EQ(VXP_RemoveBatchEntry(h, Now + 10), 0);
    EXPECT_EQ(VXP_GetBatchListSize(h), 1);
    double volume = 0, flow = 0;
    unsigned long time = 0, cycles = 0, period = 0;
    EXPECT_EQ(VXP_GetBatchEntry(h, Now + 10, &entry), 0);
    EXPECT_EQ(VXP_GetBatchEntryParam(entry, &volume, &flow, &time, &cycles, &period), 0);
    EXPECT_DOUBLE_EQ(volume, 0.2);

    VXB_SetLastErrorString("sentinel");
    log.clear();
    EXPECT_EQ(VXP_GetBatchEntry(h, Now + 11, &entry), -2);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(VXP_RemoveBatchEntry(h, Now + 11), -2);
    const std::string line = "No dosage task with start time " + Kelvo::CDateTime(static_cast<long>(Now + 11)).toString() +
                             " found.";
    EXPECT_TRUE(log.contains("CApiLogger", log4cplus::ERROR_LOG_LEVEL, line));
    EXPECT_EQ(lastErrorText(), "sentinel");
    EXPECT_EQ(VXP_GetBatchEntryAtIndex(h, 1, &entry), -515);
}

TEST_F(PumpBatch, DosagesRunOnTimeAndFinishedEntriesLeave)
{
    recordDosages();
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 2, 2, 2), 0);
    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    EXPECT_EQ(VXP_IsBatchRunning(h), 1);
    manager.advance(10000);

    EXPECT_EQ(dosageTimes(), (std::vector<double>{2, 4}));
    for (const Call& call : pump.calls()) {
        EXPECT_DOUBLE_EQ(call.first, 0.1);
        EXPECT_DOUBLE_EQ(call.second, 1.0);
    }
    EXPECT_EQ(VXP_GetBatchListSize(h), 0);
    EXPECT_EQ(VXP_IsBatchRunning(h), 0);
    EXPECT_EQ(VXP_GetNextDosageTime(h), static_cast<long>(Now + 4));
}

TEST_F(PumpBatch, MissedDosagesAreNotMadeUp)
{
    recordDosages();
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now - 30, 2, 60), 0);
    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    manager.advance(100000);
    EXPECT_EQ(dosageTimes(), (std::vector<double>{30}));
    EXPECT_EQ(VXP_GetBatchListSize(h), 0);
}

TEST_F(PumpBatch, BatchOfFinishedEntriesDoesNotStart)
{
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now - 90, 2, 60), 0);
    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    EXPECT_EQ(VXP_IsBatchRunning(h), 0);
    EXPECT_EQ(VXP_GetBatchListSize(h), 1);
}

TEST_F(PumpBatch, DosageStartingNowRunsAtOnce)
{
    recordDosages();
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now, 1, 0), 0);
    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    manager.advance(0);
    EXPECT_EQ(dosageTimes(), (std::vector<double>{0}));
    manager.advance(10000);
    EXPECT_EQ(pump.count("pumpVolume"), 1u);
}

TEST_F(PumpBatch, StopKeepsTheDueTimeAndClearStops)
{
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 5, 0, 5), 0);
    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    manager.advance(7000);
    EXPECT_EQ(VXP_StopBatchProcessing(h), 0);
    EXPECT_EQ(VXP_IsBatchRunning(h), 0);
    EXPECT_EQ(VXP_GetNextDosageTime(h), static_cast<long>(Now + 10));

    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    EXPECT_EQ(VXP_ClearBatchList(h), 0);
    EXPECT_EQ(VXP_GetBatchListSize(h), 0);
    EXPECT_EQ(VXP_IsBatchRunning(h), 0);
}

TEST_F(PumpBatch, HandlesAreChecked)
{
    double volume = 0, flow = 0;
    unsigned long time = 0, cycles = 0, period = 0;
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 1, 1, 0), 0);
    dev_hdl entry = 0;
    EXPECT_EQ(VXP_GetBatchEntry(h, Now + 1, &entry), 0);
    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    manager.advance(2000); // the entry runs, finishes and is freed

    for (dev_hdl bad : {dev_hdl(0), entry, h}) {
        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(VXP_GetBatchEntryParam(bad, &volume, &flow, &time, &cycles, &period), -22);
        EXPECT_EQ(lastErrorText(), "The given handle is not a batch entry handle.");
    }
    for (dev_hdl badPump : {dev_hdl(0), h + 8}) {
        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(VXP_GetBatchListSize(badPump), -22);
        EXPECT_EQ(VXP_AddBatchEntry(badPump, 0.1, 1.0, Now + 1, 1, 0), -22);
        EXPECT_EQ(VXP_GetNextDosageTime(badPump), -22);
        EXPECT_EQ(lastErrorText(), "The given device handle is not a pump handle.");
    }
}

TEST_F(PumpBatch, CloseHookDropsEverySchedulerBeforeDevicesGo)
{
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 1, 0, 1), 0);
    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    manager.advance(1500);
    EXPECT_EQ(pump.count("pumpVolume"), 1u);

    Vxl::CApi::runCloseHooks();
    EXPECT_EQ(Vxl::PumpApi::schedulerCount(), 0u);
    manager.advance(5000);
    EXPECT_EQ(pump.count("pumpVolume"), 1u);
    EXPECT_EQ(VXP_GetBatchListSize(h), 0);
}

TEST_F(PumpBatch, FailingDosageDoesNotStopTheBatch)
{
    pump.failWith = [] { throw std::runtime_error("pump refused"); };
    EXPECT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now + 1, 2, 1), 0);
    EXPECT_EQ(VXP_StartBatchProcessing(h), 0);
    manager.advance(5000);
    EXPECT_EQ(pump.count("pumpVolume"), 2u);
    EXPECT_EQ(VXP_IsBatchRunning(h), 0);
}

namespace {

// Holds a dosage in progress until released.
class DosageLatch {
public:
    void enterAndWait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Entered = true;
        m_Changed.notify_all();
        m_Changed.wait(lock, [this] { return m_Released; });
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_Entered; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Released = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Entered = false;
    bool m_Released = false;
};

// A second pump, laid out after the first, so that the schedulers' map keeps
// the first pump's scheduler in front.
class PumpBatchTwoPumps : public PumpBatch {
protected:
    TestPump other{"OtherPump"};
    const dev_hdl hOther = handleOf(&other);
};

} // namespace

// The first pump's dosage is held while it runs, and a call for that pump
// waits behind it; the other pump's calls go on meanwhile.
TEST_F(PumpBatchTwoPumps, CallsForOnePumpDoNotWaitForAnotherPumpsDosage)
{
    ASSERT_EQ(VXP_AddBatchEntry(hOther, 0.2, 2.0, Now + 100, 1, 0), 0);
    dev_hdl otherEntry = 0;
    ASSERT_EQ(VXP_GetBatchEntry(hOther, Now + 100, &otherEntry), 0);
    ASSERT_EQ(VXP_AddBatchEntry(h, 0.1, 1.0, Now, 1, 0), 0);
    ASSERT_EQ(VXP_StartBatchProcessing(h), 0);

    DosageLatch latch;
    pump.failWith = [&] {
        if (pump.calls().back().name == "pumpVolume") {
            latch.enterAndWait();
        }
    };
    struct Answers {
        long param, size, running, added;
        double volume, flow;
    };
    // Declared before the guard below, which releases the dosage first.
    std::future<long> behindDosage;
    std::future<Answers> otherCalls;
    std::thread timer([this] { manager.advance(0); });
    struct Unblock {
        DosageLatch& latch;
        std::thread& timer;
        ~Unblock()
        {
            latch.release();
            timer.join();
        }
    } unblock{latch, timer};
    ASSERT_TRUE(latch.waitEntered());
    behindDosage = std::async(std::launch::async, [this] { return VXP_GetBatchListSize(h); });

    otherCalls = std::async(std::launch::async, [&] {
        Answers a{};
        unsigned long time = 0, cycles = 0, period = 0;
        a.param = VXP_GetBatchEntryParam(otherEntry, &a.volume, &a.flow, &time, &cycles, &period);
        a.size = VXP_GetBatchListSize(hOther);
        a.running = VXP_IsBatchRunning(hOther);
        a.added = VXP_AddBatchEntry(hOther, 0.3, 3.0, Now + 200, 1, 0);
        return a;
    });
    ASSERT_EQ(otherCalls.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the other pump's calls wait for the dosage";
    const Answers answers = otherCalls.get();
    EXPECT_EQ(answers.param, 0);
    EXPECT_DOUBLE_EQ(answers.volume, 0.2);
    EXPECT_DOUBLE_EQ(answers.flow, 2.0);
    EXPECT_EQ(answers.size, 1);
    EXPECT_EQ(answers.running, 0);
    EXPECT_EQ(answers.added, 0);
    // The dosage is still held, so the call behind it cannot have ended.
    EXPECT_EQ(behindDosage.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    latch.release();
    EXPECT_EQ(behindDosage.get(), 0); // the single dosage has run and left
    EXPECT_EQ(VXP_GetBatchListSize(hOther), 2);
}

namespace {

// Dosages that each wait, up to a generous time-out, until all of them are
// under way.
class DosageRendezvous {
public:
    explicit DosageRendezvous(int Parties) : m_Parties(Parties) {}
    // True once every party has arrived; false after the time-out.
    bool arriveAndWait()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        ++m_Arrived;
        m_Changed.notify_all();
        return m_Changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_Arrived >= m_Parties; });
    }

private:
    const int m_Parties;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Arrived = 0;
};

// Real time: each pump's scheduler runs on a timer thread of its own.
class PumpBatchRealTime : public ::testing::Test {
protected:
    PumpBatchRealTime() { Vxl::CApi::runCloseHooks(); }
    ~PumpBatchRealTime() override { Vxl::CApi::runCloseHooks(); }

    // Outlive the schedulers, which the close hooks stop.
    DosageRendezvous bothDosing{2};
    std::atomic<bool> slowSawOther{false};
    std::atomic<bool> otherSawSlow{false};
    TestPump slowPump{"SlowPump"};
    TestPump pump{"BatchPump"};
};

} // namespace

// Both dosages are due at once and each lasts until the other one has begun.
// Were both schedulers on one timer thread, the dosage that ran first would
// wait in vain and the other would begin only after it.
TEST_F(PumpBatchRealTime, SlowDosageOfOnePumpDelaysNoOtherPump)
{
    slowPump.failWith = [this] {
        if (slowPump.calls().back().name == "pumpVolume") {
            slowSawOther = bothDosing.arriveAndWait();
        }
    };
    pump.failWith = [this] {
        if (pump.calls().back().name == "pumpVolume") {
            otherSawSlow = bothDosing.arriveAndWait();
        }
    };
    // One to two seconds ahead, so that it is still due at once (within a
    // second) when a slow machine has started both schedulers late.
    const auto start = static_cast<unsigned long>(Kelvo::Clock::wallMs() / 1000 + 2);
    ASSERT_EQ(VXP_AddBatchEntry(handleOf(&slowPump), 0.1, 1.0, start, 1, 0), 0);
    ASSERT_EQ(VXP_AddBatchEntry(handleOf(&pump), 0.1, 1.0, start, 1, 0), 0);
    ASSERT_EQ(VXP_StartBatchProcessing(handleOf(&slowPump)), 0);
    ASSERT_EQ(VXP_StartBatchProcessing(handleOf(&pump)), 0);

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((VXP_IsBatchRunning(handleOf(&slowPump)) == 1 || VXP_IsBatchRunning(handleOf(&pump)) == 1) &&
           std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(slowPump.count("pumpVolume"), 1u);
    ASSERT_EQ(pump.count("pumpVolume"), 1u);
    EXPECT_TRUE(slowSawOther && otherSawSlow) << "one dosage waited for the other to end";
}
