/*
 * Tests the PWM timer, which alternates an off phase ending in a cycle-start edge with an on phase
 * ending in an on-end edge, driven by a manually advanced alarm manager so edge times are exact.
 * The fixture's recorder stores each edge with the manager's virtual time, and the expected
 * vectors encode the schedule. Further tests check range validation of durations, duty-cycle
 * arithmetic, counted pulse trains and running without a handler, and on a real threaded manager
 * they check setter races and destruction during a running edge.
 */
#include <common/PWMTimer.h>

#include <testsupport/LogCapture.h>
#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

using namespace Vxl;
using VxlTest::LogCapture;

namespace {

enum Edge { CycleStart, OnEnd };

class CRecorder : public IPWMAlarmHandler {
public:
    explicit CRecorder(Kelvo::CManualAlarmTimerManager& Manager) : m_Manager(Manager) {}
    // Stamps each edge with the manager's virtual clock rather than wall time, so comparisons are
    // exact.
    void onCycleDurationExpired(CPWMTimer*) override { edges.emplace_back(m_Manager.now(), CycleStart); }
    void onOnDurationExpired(CPWMTimer*) override { edges.emplace_back(m_Manager.now(), OnEnd); }

    std::vector<std::pair<uint64_t, Edge>> edges;

private:
    Kelvo::CManualAlarmTimerManager& m_Manager;
};

class PWMTimerTest : public ::testing::Test {
protected:
    Kelvo::CManualAlarmTimerManager manager;
    CRecorder recorder{manager};
};

// Returns what() of a thrown std::range_error, or "no exception"; any other exception type
// propagates to the test.
std::string expectRangeError(const std::function<void()>& Call)
{
    try {
        Call();
    } catch (const std::range_error& e) {
        return e.what();
    }
    return "no exception";
}

} // namespace

TEST_F(PWMTimerTest, AlternatesEdgesStartingWithACycle)
{
    CPWMTimer timer(1000, 250, &recorder, &manager);
    EXPECT_EQ("Vxl::CPWMTimer", timer.getName());
    timer.start();
    manager.advance(2000);
    // The first edge comes after the off phase, cycle minus on = 750; the on phase of 250 then
    // ends at 1000, and the pattern repeats every 1000.
    const std::vector<std::pair<uint64_t, Edge>> expected = {
        {750, CycleStart}, {1000, OnEnd}, {1750, CycleStart}, {2000, OnEnd}};
    EXPECT_EQ(expected, recorder.edges);
}

TEST_F(PWMTimerTest, ChangesTakeEffectAtTheNextEdge)
{
    CPWMTimer timer(1000, 250, &recorder, &manager);
    timer.start();
    manager.advance(750); // cycle starts, on phase of 250 scheduled
    timer.setPWMDutyCycle(50);
    manager.advance(250); // on phase ends with the old value; off phase uses the new pair
    manager.advance(1000);
    // With the new pair, off 500 puts the next cycle start at 1500 and on 500 puts the on end at
    // 2000.
    const std::vector<std::pair<uint64_t, Edge>> expected = {
        {750, CycleStart}, {1000, OnEnd}, {1500, CycleStart}, {2000, OnEnd}};
    EXPECT_EQ(expected, recorder.edges);
    timer.stop();
    // After stop no more edges arrive, so the count stays at 4 however far the clock advances.
    manager.advance(5000);
    EXPECT_EQ(4u, recorder.edges.size());
}

TEST_F(PWMTimerTest, RejectsInvalidDurations)
{
    LogCapture capture({"ExceptionLogger"}, log4cplus::ERROR_LOG_LEVEL);
    CPWMTimer timer(1000, 250, &recorder, &manager);
    // A rejected setter leaves the old value in place and logs one ERROR record with the exception
    // type and message.
    const std::string message = "Cycle duration [1000] less than on-duration[1200].";
    EXPECT_EQ(message, expectRangeError([&] { timer.setOnDuration(1200); }));
    EXPECT_EQ(250u, timer.onDuration_ms());
    EXPECT_EQ(std::vector<std::string>{"Exception std::range_error thrown: " + message},
              capture.texts("ExceptionLogger"));

    EXPECT_EQ("Cycle duration [200] less than on-duration[250].",
              expectRangeError([&] { timer.setCycleDuration(200); }));
    EXPECT_EQ("Cycle duration [0ms] not allowed",
              expectRangeError([&] { timer.setCycleDuration(0); }));
    EXPECT_EQ(1000u, timer.cycleDuration_ms());
    EXPECT_NO_THROW(timer.setOnDuration(1000)); // cycle = on is allowed

    // A timer built without durations fails the zero-cycle check on start and stays stopped.
    CPWMTimer unset(&recorder, &manager);
    EXPECT_EQ("Cycle duration [0ms] not allowed", expectRangeError([&] { unset.start(); }));
    EXPECT_FALSE(unset.isStarted());
}

TEST_F(PWMTimerTest, DutyCycle)
{
    CPWMTimer timer(999, 0, &recorder, &manager);
    timer.setPWMDutyCycle(50);
    // On-duration is cycle × duty / 100 in integers: 999 × 50 = 49950, and 49950 / 100 = 499,
    // truncated.
    EXPECT_EQ(499u, timer.onDuration_ms());
    // The safe variant clamps 150 % to the full 999, while the plain setter throws for anything
    // above 100.
    timer.safeSetPWMDutyCycle(150);
    EXPECT_EQ(999u, timer.onDuration_ms());
    EXPECT_THROW(timer.setPWMDutyCycle(101), std::range_error);

    CPWMTimer thousand(1000, 0, &recorder, &manager);
    // 4294968 * 1000 wraps to 7 in 32 bits; it must fail instead.
    EXPECT_EQ("Cycle duration [1000] less than on-duration[42949680].",
              expectRangeError([&] { thousand.setPWMDutyCycle(4294968); }));
    EXPECT_EQ(0u, thousand.onDuration_ms());
    // With the largest 32-bit cycle, 100 % must still give exactly 0xFFFFFFFF, and 101 % must
    // still be rejected.
    CPWMTimer longest(0xFFFFFFFFu, 0, &recorder, &manager);
    EXPECT_THROW(longest.setPWMDutyCycle(101), std::range_error);
    longest.setPWMDutyCycle(100);
    EXPECT_EQ(0xFFFFFFFFu, longest.onDuration_ms());
}

TEST_F(PWMTimerTest, TriggerPulseProducesCountedPulsesThenStops)
{
    CPWMTimer timer(&recorder, &manager);
    // Three pulses of 100 on and 400 off start at once: cycle starts at 0, 500 and 1000 and on
    // ends at 100, 600 and 1100; then the timer stops, keeping cycle 100 + 400 = 500 and on 100.
    timer.triggerPulse(100, 3, 400);
    manager.advance(5000);
    const std::vector<std::pair<uint64_t, Edge>> expected = {
        {0, CycleStart}, {100, OnEnd},  {500, CycleStart},
        {600, OnEnd},    {1000, CycleStart}, {1100, OnEnd}};
    EXPECT_EQ(expected, recorder.edges);
    EXPECT_FALSE(timer.isStarted());
    EXPECT_EQ(500u, timer.cycleDuration_ms());
    EXPECT_EQ(100u, timer.onDuration_ms());
}

TEST_F(PWMTimerTest, RunsWithoutHandler)
{
    // A null handler is accepted; edges still run and the timer stays started.
    CPWMTimer timer(10, 5, nullptr, &manager);
    timer.start();
    manager.advance(100);
    EXPECT_TRUE(timer.isStarted());
}

namespace {

// Flips durations from another thread while the real manager runs the
// edges; every edge must see a pair that passed the check.
class CPairChecker : public IPWMAlarmHandler {
public:
    void onCycleDurationExpired(CPWMTimer* t) override { check(t); }
    void onOnDurationExpired(CPWMTimer* t) override { check(t); }
    void check(CPWMTimer* t)
    {
        // Every pair the setters below produce keeps the interval to a few milliseconds, so a
        // value above 1000 marks an edge that saw an inconsistent pair.
        if (t->getInterval() > 1000) {
            bad = true;
        }
        ++count;
    }
    std::atomic<bool> bad{false};
    std::atomic<int> count{0};
};

} // namespace

TEST(PWMTimerThreads, ConcurrentSettersNeverYieldAWrappedInterval)
{
    auto manager = Kelvo::CAlarmTimer::createTimerManager();
    CPairChecker checker;
    CPWMTimer timer(2, 1, &checker, manager.get());
    timer.start();
    // The 30 s deadline ends the loop if fewer than 100 edges arrive, and the count check then
    // fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Each branch orders its two calls so on never exceeds cycle after any single call: from (on
    // 3, cycle 3) on drops to 1 before cycle drops to 2, and from (1, 2) cycle rises to 3 before
    // on rises to 3.
    for (int i = 0; checker.count < 100 && std::chrono::steady_clock::now() < deadline; ++i) {
        if (i % 2) {
            timer.setOnDuration(1);
            timer.setCycleDuration(2);
        } else {
            timer.setCycleDuration(3);
            timer.setOnDuration(3);
        }
    }
    timer.stop();
    EXPECT_GE(checker.count, 100);
    EXPECT_FALSE(checker.bad);
}

namespace {

class CSlowHandler : public IPWMAlarmHandler {
public:
    void onCycleDurationExpired(CPWMTimer*) override
    {
        entered = true;
        // The 50 ms sleep holds the edge open long enough for the timer to be destroyed while it
        // runs.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        finished = true;
    }
    void onOnDurationExpired(CPWMTimer*) override {}
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
};

} // namespace

TEST(PWMTimerThreads, DestructorWaitsForARunningEdge)
{
    auto manager = Kelvo::CAlarmTimer::createTimerManager();
    CSlowHandler handler;
    auto timer = std::make_unique<CPWMTimer>(10, 5, &handler, manager.get());
    timer->start();
    ASSERT_TRUE(VxlTest::waitUntil([&] { return handler.entered.load(); }));
    // Destroying the timer mid-edge must block until the handler returns, so finished is already
    // true afterwards.
    timer.reset();
    EXPECT_TRUE(handler.finished);
}
