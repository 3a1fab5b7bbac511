// Real-time tests of the timed loop processor. A slow machine only makes
// intervals longer, now and then by more than a second: each interval has a
// lower bound, and only the shortest of several has an upper one, close to
// the expected figure.
#include "LoopTestDoubles.h"

#include <driver/local/controller/LoopProcessor.h>

#include <testsupport/LogCapture.h>
#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Records when and on which thread it processes; can take time and fail.
class TimedLoop : public VxlLoopTest::TestLoop {
public:
    explicit TimedLoop(int SampleTime_ms) : SampleTime(SampleTime_ms) {}

    void process() override
    {
        {
            std::lock_guard<std::mutex> Lock(m_Mutex);
            m_Times.push_back(Clock::now());
            m_Threads.insert(std::this_thread::get_id());
        }
        if (Processing_ms > 0) {
            std::this_thread::sleep_for(milliseconds(Processing_ms));
        }
        if (FailEverySecond && (++m_Count % 2) == 0) {
            throw std::runtime_error("sample failed");
        }
    }
    int sampleTime_ms() override
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        ++m_Reads;
        return SampleTime;
    }
    // Sets the sample time and returns the index of the first read of it:
    // read 0 arms the first wait of a run, read k the wait after sample k.
    size_t changeSampleTime(int SampleTime_ms)
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        SampleTime = SampleTime_ms;
        return m_Reads;
    }
    size_t reads() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_Reads;
    }

    std::vector<Clock::time_point> times() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_Times;
    }
    size_t threadCount() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_Threads.size();
    }
    // The shortest of the intervals From, From + Step, ... (no interval: a
    // day).
    double shortestInterval(size_t From = 0, size_t Step = 1) const
    {
        const auto All = intervals();
        double Shortest = 86400000.0;
        for (size_t Index = From; Index < All.size(); Index += Step) {
            Shortest = std::min(Shortest, All[Index]);
        }
        return Shortest;
    }
    // Intervals in ms between consecutive samples.
    std::vector<double> intervals() const
    {
        const auto Times = times();
        std::vector<double> Result;
        for (size_t Index = 1; Index < Times.size(); ++Index) {
            Result.push_back(std::chrono::duration<double, std::milli>(Times[Index] - Times[Index - 1]).count());
        }
        return Result;
    }

    std::atomic<int> SampleTime;
    int Processing_ms = 0;
    bool FailEverySecond = false;

private:
    mutable std::mutex m_Mutex;
    std::vector<Clock::time_point> m_Times;
    std::set<std::thread::id> m_Threads;
    size_t m_Reads = 0;
    int m_Count = 0;
};

void waitForSamples(const TimedLoop& Loop, size_t Count, int Limit_ms = 30000)
{
    const auto End = Clock::now() + milliseconds(Limit_ms);
    while (Loop.times().size() < Count && Clock::now() < End) {
        std::this_thread::sleep_for(milliseconds(2));
    }
}

TEST(LoopProcessorTiming, IntervalIsSampleTimePlusProcessing)
{
    auto Loop = std::make_shared<TimedLoop>(100);
    Loop->Processing_ms = 10;
    Vxl::CTimedLoopProcessor Processor;
    Processor.addControlLoop(Loop);
    Processor.runControlLoops();
    waitForSamples(*Loop, 11);
    Processor.stopControlLoops();
    const auto Intervals = Loop->intervals();
    ASSERT_GE(Intervals.size(), 10u);
    for (size_t Index = 0; Index < 10; ++Index) {
        EXPECT_GE(Intervals[Index], 108.0) << Index;
    }
    // 110 ms expected: the least of ten is not stretched by a busy machine,
    // a doubled wait (210 ms) or the 1 s fallback would stretch all of them.
    EXPECT_LT(Loop->shortestInterval(), 150.0);
}

// The sample time is read after each sample for the wait that follows it: a
// change leaves the pending wait as it is and sets the interval after the
// next sample. Changed back and forth between a long and a short sample
// time, at whatever point of the wait the test thread gets to run.
TEST(LoopProcessorTiming, ChangedSampleTimeAppliesAfterTheNextSample)
{
    const int Long_ms = 200;
    const int Short_ms = 20;
    auto Loop = std::make_shared<TimedLoop>(Long_ms);
    Vxl::CTimedLoopProcessor Processor;
    Processor.addControlLoop(Loop);
    Processor.runControlLoops();

    struct Change {
        size_t FirstRead;
        int From_ms;
        int To_ms;
    };
    std::vector<Change> Changes;
    size_t FirstRead = 1;
    for (int Try = 0; Try < 8; ++Try) {
        // The wait before the change was armed with the present sample time.
        ASSERT_TRUE(VxlTest::waitUntil([&] { return Loop->reads() > FirstRead; }));
        const int From_ms = Try % 2 == 0 ? Long_ms : Short_ms;
        const int To_ms = Try % 2 == 0 ? Short_ms : Long_ms;
        FirstRead = Loop->changeSampleTime(To_ms);
        Changes.push_back({FirstRead, From_ms, To_ms});
    }
    waitForSamples(*Loop, FirstRead + 1);
    Processor.stopControlLoops();

    // Read k sets the interval from sample k to sample k + 1, which is
    // interval k - 1.
    const auto Intervals = Loop->intervals();
    ASSERT_GE(Intervals.size(), FirstRead);
    double ShortestAfterShortening = 86400000.0;
    for (const Change& Changed : Changes) {
        ASSERT_GE(Changed.FirstRead, 2u);
        EXPECT_GE(Intervals[Changed.FirstRead - 2], Changed.From_ms - 1.0)
            << "the pending wait keeps its length, read " << Changed.FirstRead;
        EXPECT_GE(Intervals[Changed.FirstRead - 1], Changed.To_ms - 1.0)
            << "the new sample time after the next sample, read " << Changed.FirstRead;
        if (Changed.To_ms == Short_ms) {
            ShortestAfterShortening = std::min(ShortestAfterShortening, Intervals[Changed.FirstRead - 1]);
        }
    }
    // Applied one sample late, each of these intervals would last the long
    // sample time.
    EXPECT_LT(ShortestAfterShortening, Short_ms + 30.0);
}

TEST(LoopProcessorTiming, SampleTimeZeroDoesNotSpin)
{
    auto Loop = std::make_shared<TimedLoop>(0);
    Vxl::CTimedLoopProcessor Processor;
    Processor.addControlLoop(Loop);
    const auto Start = Clock::now();
    Processor.runControlLoops();
    waitForSamples(*Loop, 11);
    Processor.stopControlLoops();
    const double Elapsed_s = std::chrono::duration<double>(Clock::now() - Start).count();
    const size_t Samples = Loop->times().size();
    EXPECT_GT(Samples, 10u);
    EXPECT_LE(static_cast<double>(Samples), 1000.0 * Elapsed_s + 1.0);
}

TEST(LoopProcessorTiming, RunTwiceStopAndRunAgain)
{
    auto Loop = std::make_shared<TimedLoop>(20);
    Vxl::CTimedLoopProcessor Processor;
    EXPECT_FALSE(Processor.processorActive());
    Processor.addControlLoop(Loop);
    Processor.runControlLoops();
    Processor.runControlLoops();
    EXPECT_TRUE(Processor.processorActive());
    waitForSamples(*Loop, 4);
    Processor.stopControlLoops();
    EXPECT_FALSE(Processor.processorActive());
    EXPECT_EQ(1u, Loop->threadCount());
    // No double arming: no two samples closer than the sample time.
    for (const double Interval : Loop->intervals()) {
        EXPECT_GE(Interval, 18.0);
    }

    const size_t Before = Loop->times().size();
    std::this_thread::sleep_for(milliseconds(60));
    EXPECT_EQ(Before, Loop->times().size());
    Processor.runControlLoops();
    waitForSamples(*Loop, Before + 3);
    Processor.stopControlLoops();
    EXPECT_GE(Loop->times().size(), Before + 3);
}

TEST(LoopProcessorTiming, NeverRunAndEmptyProcessorsStopAtOnce)
{
    Vxl::CTimedLoopProcessor Empty;
    auto Stopped = std::async(std::launch::async, [&Empty] {
        {
            Vxl::CTimedLoopProcessor Processor;
            Processor.addControlLoop(std::make_shared<TimedLoop>(60000));
            Processor.stopControlLoops();
        }
        Empty.runControlLoops();
        EXPECT_TRUE(Empty.processorActive());
        Empty.stopControlLoops();
    });
    // Well before a wait of the sample time would have expired.
    ASSERT_EQ(std::future_status::ready, Stopped.wait_for(std::chrono::seconds(30)));
    EXPECT_FALSE(Empty.processorActive());
}

// Stopped while it samples every 20 ms: nothing samples once the stop has
// returned. (A stop during the first wait: StopEndsTheWaitOfALongSampleTime.)
TEST(LoopProcessorTiming, NoSampleFollowsAStop)
{
    auto Loop = std::make_shared<TimedLoop>(20);
    Vxl::CTimedLoopProcessor Processor;
    Processor.addControlLoop(Loop);
    Processor.runControlLoops();
    waitForSamples(*Loop, 2);
    auto Stopped = std::async(std::launch::async, [&Processor] { Processor.stopControlLoops(); });
    ASSERT_EQ(std::future_status::ready, Stopped.wait_for(std::chrono::seconds(30)));
    const size_t AtStop = Loop->times().size();
    EXPECT_GE(AtStop, 2u);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(AtStop, Loop->times().size());
}

TEST(LoopProcessorTiming, StopEndsTheWaitOfALongSampleTime)
{
    auto Loop = std::make_shared<TimedLoop>(60000);
    Vxl::CTimedLoopProcessor Processor;
    Processor.addControlLoop(Loop);
    Processor.runControlLoops();
    auto Stopped = std::async(std::launch::async, [&Processor] { Processor.stopControlLoops(); });
    // Well before the wait would have expired.
    ASSERT_EQ(std::future_status::ready, Stopped.wait_for(std::chrono::seconds(30)));
    EXPECT_FALSE(Processor.processorActive());
    EXPECT_TRUE(Loop->times().empty());

    // Armed anew by the next run.
    Loop->SampleTime = 20;
    Processor.runControlLoops();
    waitForSamples(*Loop, 2);
    Processor.stopControlLoops();
    EXPECT_GE(Loop->times().size(), 2u);
}

TEST(LoopProcessorTiming, FailingLoopStaysScheduledAndOthersKeepTheirInterval)
{
    VxlTest::LogCapture Log({"LocalLogger"});
    auto Failing = std::make_shared<TimedLoop>(20);
    Failing->FailEverySecond = true;
    auto Steady = std::make_shared<TimedLoop>(50);
    Vxl::CTimedLoopProcessor Processor;
    Processor.addControlLoop(Failing);
    Processor.addControlLoop(Steady);
    Processor.runControlLoops();
    waitForSamples(*Failing, 12);
    waitForSamples(*Steady, 11);
    Processor.stopControlLoops();

    EXPECT_GE(Failing->times().size(), 12u);
    EXPECT_GE(Steady->times().size(), 11u);
    // After a failed sample (every second one) the loop waits its sample
    // time, not the 1 s fallback, and the failure does not hold the worker.
    EXPECT_LT(Failing->shortestInterval(1, 2), 40.0);
    // The other loop keeps its 50 ms: never shorter, and the least of ten
    // close to it, which a failure that held the worker would stretch.
    for (const double Interval : Steady->intervals()) {
        EXPECT_GE(Interval, 48.0);
    }
    EXPECT_LT(Steady->shortestInterval(), 75.0);
    // Each failure is a run of its own (every other sample succeeds).
    const size_t Failures = Failing->times().size() / 2;
    size_t Lines = 0;
    for (const auto& Record : Log.records("LocalLogger")) {
        if (Record.level == log4cplus::ERROR_LOG_LEVEL &&
            Record.text == "Control loop TestLoop failed: sample failed") {
            ++Lines;
        }
    }
    EXPECT_EQ(Failures, Lines);
}

TEST(LoopProcessor, StoppingFromTheWorkerIsRefused)
{
    Vxl::CTimedLoopProcessor Processor;
    std::atomic<bool> Refused(false);
    class StoppingLoop : public TimedLoop {
    public:
        StoppingLoop(Vxl::CTimedLoopProcessor& P, std::atomic<bool>& R) : TimedLoop(10), m_P(P), m_R(R) {}
        void process() override
        {
            try {
                m_P.stopControlLoops();
            } catch (const std::logic_error&) {
                m_R = true;
            }
            TimedLoop::process();
        }

    private:
        Vxl::CTimedLoopProcessor& m_P;
        std::atomic<bool>& m_R;
    };
    auto Loop = std::make_shared<StoppingLoop>(Processor, Refused);
    Processor.addControlLoop(Loop);
    Processor.runControlLoops();
    waitForSamples(*Loop, 2);
    Processor.stopControlLoops();
    EXPECT_TRUE(Refused);
}

TEST(LoopProcessor, FactoryCreatesATimedProcessor)
{
    Vxl::CTimedLoopProcessorFactory Factory;
    EXPECT_EQ("Vxl::CTimedControlLoopProcessor", Factory.getTypeName());
    std::unique_ptr<Vxl::ILoopProcessor> Processor(Factory.createObject());
    EXPECT_TRUE(dynamic_cast<Vxl::CTimedLoopProcessor*>(Processor.get()));
}

} // namespace
