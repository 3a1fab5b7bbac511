/*
 * Checks alarm timers against two kinds of manager. Most tests use a manual manager whose advance
 * steps its clock and runs each due expiry in turn, so expiry times can be compared exactly. A
 * recording handler notes the manager's time at each expiry and runs an optional action whose
 * result decides whether the timer goes on. The real-time tests use the threaded manager from
 * createTimerManager and judge only counts, order and the shortest of several runs. They use a
 * counting handler with a mutex, because expiries arrive on the manager's thread. The last test
 * replaces and then restores the factory behind createTimerManager.
 */
#include <kelvo/AlarmTimer.h>
#include <kelvo/PollingTimer.h>
#include <kelvo/TestClock.h>

#include <testsupport/LogCapture.h>
#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using Kelvo::CAlarmTimer;
using Kelvo::CAlarmTimerManager;
using Kelvo::CManualAlarmTimerManager;

namespace {

// Records the manager's clock at each expiry and runs an optional action.
class RecordingHandler : public Kelvo::IAlarmHandler {
public:
    explicit RecordingHandler(const CManualAlarmTimerManager* pManager = nullptr) : m_pManager(pManager) {}
    bool processAlarm(CAlarmTimer* pTimer) override
    {
        // Without a manager the recorded time is 0. With no action the handler returns true, which
        // keeps the timer running.
        times.push_back(m_pManager ? m_pManager->now() : 0);
        return action ? action(pTimer) : true;
    }
    std::vector<uint64_t> times;
    std::function<bool(CAlarmTimer*)> action;

private:
    const CManualAlarmTimerManager* m_pManager;
};

class ManualTimerTest : public ::testing::Test {
protected:
    CManualAlarmTimerManager manager;
    RecordingHandler handler{&manager};
};

} // namespace

TEST_F(ManualTimerTest, CycleCountLimitsExpiries)
{
    CAlarmTimer timer(100, 3, &handler, &manager);
    timer.start();
    EXPECT_TRUE(timer.isStarted());
    // The first expiry is due at 100, so nothing fires at 99. The second advance brings the clock
    // to 1000, yet the count of 3 stops the run after 300.
    manager.advance(99);
    EXPECT_TRUE(handler.times.empty());
    manager.advance(901);
    EXPECT_EQ(handler.times, (std::vector<uint64_t>{100, 200, 300}));
    EXPECT_FALSE(timer.isStarted());
}

TEST_F(ManualTimerTest, EndlessTimerRunsUntilStopped)
{
    CAlarmTimer timer(100, CAlarmTimer::INFINITE_CYCLES, &handler, &manager);
    timer.start();
    manager.advance(1000);
    // 1000 ms at a 100 ms interval gives ten expiries; after stop, a further 1000 ms adds none.
    EXPECT_EQ(handler.times.size(), 10u);
    timer.stop();
    EXPECT_FALSE(timer.isStarted());
    manager.advance(1000);
    EXPECT_EQ(handler.times.size(), 10u);
}

TEST_F(ManualTimerTest, SetIntervalInsideAlarmSetsNextExpiry)
{
    // A count of 0 repeats without limit here, as the expiries at 150 and 200 show.
    CAlarmTimer timer(100, 0, &handler, &manager);
    handler.action = [](CAlarmTimer* t) {
        t->setInterval(50);
        return true;
    };
    timer.start();
    manager.advance(200);
    // The new interval counts from the expiry that set it: 100, then 100 + 50, then 150 + 50.
    EXPECT_EQ(handler.times, (std::vector<uint64_t>{100, 150, 200}));
    EXPECT_EQ(timer.getInterval(), 50u);
}

TEST_F(ManualTimerTest, FalseFromHandlerEndsRun)
{
    CAlarmTimer timer(100, 0, &handler, &manager);
    handler.action = [](CAlarmTimer*) { return false; };
    timer.start();
    manager.advance(500);
    // Returning false ends the run after the first expiry, although the count of 0 sets no limit.
    EXPECT_EQ(handler.times, (std::vector<uint64_t>{100}));
    EXPECT_FALSE(timer.isStarted());
}

TEST_F(ManualTimerTest, StartWhileRunningRestartsFullInterval)
{
    CAlarmTimer timer(100, 0, &handler, &manager);
    timer.start();
    manager.advance(60);
    timer.start();
    manager.advance(150);
    // Restarting at 60 moves the due time to 160; the clock stops at 210, before the next one at
    // 260.
    EXPECT_EQ(handler.times, (std::vector<uint64_t>{160}));
}

TEST_F(ManualTimerTest, StopInsideAlarmEndsRun)
{
    CAlarmTimer timer(100, 0, &handler, &manager);
    handler.action = [](CAlarmTimer* t) {
        t->stop();
        return true;
    };
    timer.start();
    manager.advance(500);
    // A stop from inside the handler ends the run even though the handler returns true.
    EXPECT_EQ(handler.times.size(), 1u);
    EXPECT_FALSE(timer.isStarted());
}

TEST_F(ManualTimerTest, EqualDueTimesFireInStartOrder)
{
    std::vector<int> order;
    RecordingHandler first, second;
    first.action = [&](CAlarmTimer*) {
        order.push_back(1);
        return true;
    };
    second.action = [&](CAlarmTimer*) {
        order.push_back(2);
        return true;
    };
    // b is built first but started second. The expected order 1, 2, 1, 2 shows that start order
    // decides ties, in both cycles.
    CAlarmTimer b(100, 2, &second, &manager);
    CAlarmTimer a(100, 2, &first, &manager);
    a.start();
    b.start();
    manager.advance(200);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(ManualTimerTest, ThrowingAlarmIsLoggedAndTimerRunsOn)
{
    VxlTest::LogCapture log({"DiagLogger"});
    CAlarmTimer timer(100, 0, &handler, &manager);
    timer.setName("PumpTmr");
    // The manager is expected to log each throw as an error naming the timer and the message, and
    // to keep the timer running. Two expiries give two records.
    handler.action = [](CAlarmTimer*) -> bool { throw std::runtime_error("boom"); };
    timer.start();
    manager.advance(200);
    EXPECT_EQ(handler.times.size(), 2u);
    EXPECT_TRUE(timer.isStarted());
    auto records = log.records("DiagLogger");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_NE(records[0].text.find("PumpTmr"), std::string::npos);
    EXPECT_NE(records[0].text.find("boom"), std::string::npos);
}

TEST_F(ManualTimerTest, AlarmCallbackIsCalledWithoutHandler)
{
    struct Target {
        int calls = 0;
        bool onAlarm()
        {
            ++calls;
            // The callback returns true on its first call and false on its second, so with no
            // handler the run ends after two of the ten possible expiries.
            return calls < 2;
        }
    } target;
    CAlarmTimer timer(10, 0, nullptr, &manager);
    timer.setAlarmCallback(cb::Callback0<bool>(&target, &Target::onAlarm));
    timer.start();
    manager.advance(100);
    EXPECT_EQ(target.calls, 2);
    EXPECT_FALSE(timer.isStarted());
}

TEST_F(ManualTimerTest, AdvanceMovesTestClockToEachExpiry)
{
    // The test clock starts at 5000 while the manager starts at 0. So each expiry should read 5000
    // plus the manager's time: 5100 and 5200, then 5250 after the advance.
    Kelvo::CTestClock clock(5000, 0);
    std::vector<uint64_t> seen;
    handler.action = [&](CAlarmTimer*) {
        seen.push_back(Kelvo::CPollingTimer::getMilliSec());
        return true;
    };
    CAlarmTimer timer(100, 2, &handler, &manager);
    timer.start();
    manager.advance(250);
    EXPECT_EQ(seen, (std::vector<uint64_t>{5100, 5200}));
    EXPECT_EQ(clock.monotonicMs(), 5250u);
    EXPECT_EQ(manager.now(), 250u);
}

TEST(AlarmTimerManagerTest, DefaultManagerCanBeReplacedForNullManagerTimers)
{
    CManualAlarmTimerManager manager;
    RecordingHandler handler(&manager);
    CAlarmTimerManager::setDefaultManager(&manager);
    {
        // A timer given no manager is expected to use the default one. It is destroyed inside the
        // block, before the default is reset.
        CAlarmTimer timer(100, 1, &handler);
        timer.start();
        manager.advance(100);
    }
    CAlarmTimerManager::setDefaultManager(nullptr);
    EXPECT_EQ(handler.times, (std::vector<uint64_t>{100}));
    // Setting null is expected to restore a default other than the manual manager.
    EXPECT_NE(CAlarmTimerManager::defaultManager(), &manager);
}

TEST(AlarmTimerManagerTest, ManagerDestroyedFirstDetachesItsTimers)
{
    VxlTest::LogCapture log({"DiagLogger"});
    RecordingHandler handler;
    auto manager = std::make_unique<CManualAlarmTimerManager>();
    CAlarmTimer timer(100, 0, &handler, manager.get());
    timer.setName("Orphan");
    timer.start();
    // Destroying the manager first is expected to stop the timer, make later starts do nothing and
    // log a message naming the timer.
    manager.reset();
    EXPECT_FALSE(timer.isStarted());
    timer.start();
    EXPECT_FALSE(timer.isStarted());
    EXPECT_TRUE(log.containsFragment("DiagLogger", "Orphan"));
    timer.stop();
}

// Real-time tests: short, and decided by counts and order, or by the shortest
// of several runs of expiries, never by how late a loaded machine runs the
// timer thread for one of them.
namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts expiries and notes when each came.
class CountingHandler : public Kelvo::IAlarmHandler {
public:
    bool processAlarm(CAlarmTimer*) override
    {
        // Expiries come on the manager's thread while the test thread reads, hence the mutex;
        // times returns a copy.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Times.push_back(SteadyClock::now());
        return true;
    }
    std::vector<SteadyClock::time_point> times() const
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Times;
    }
    size_t count() const { return times().size(); }

private:
    mutable std::mutex m_Mutex;
    std::vector<SteadyClock::time_point> m_Times;
};

} // namespace

TEST(AlarmTimerRealTimeTest, EndlessTimerFiresAtItsRate)
{
    auto manager = CAlarmTimer::createTimerManager();
    CountingHandler counter;
    CAlarmTimer timer(50, 0, &counter, manager.get());
    // The start time is taken before start, so it is never later than the timer's own start.
    const auto started = SteadyClock::now();
    timer.start();
    ASSERT_TRUE(VxlTest::waitUntil([&] { return counter.count() >= 10; }));
    timer.stop();
    EXPECT_FALSE(timer.isStarted());
    // Expiry k is due (k + 1) periods after the start; a late one may come
    // later, never sooner (the clock is read in microseconds: 1 ms spare).
    const auto times = counter.times();
    ASSERT_GE(times.size(), 10u);
    for (size_t k = 0; k < times.size(); ++k) {
        // For k = 0 the bound is 49 ms, and for k = 9 it is 499 ms.
        EXPECT_GE(times[k] - started, std::chrono::milliseconds(50 * (k + 1) - 1)) << "expiry " << k;
    }
    // Due times do not drift: after a late expiry the next ones follow
    // sooner, so a busy machine stretches some runs of three periods from
    // one expiry to the third after it (150 ms), not the shortest of seven.
    // At half the rate each would take 300 ms.
    double shortestRun_ms = 1e9;
    // There are seven runs, k = 3 to 9. 225 ms lies midway between the 150 ms expected and the 300
    // ms of half the rate.
    for (size_t k = 3; k < 10; ++k) {
        shortestRun_ms =
            std::min(shortestRun_ms, std::chrono::duration<double, std::milli>(times[k] - times[k - 3]).count());
    }
    EXPECT_LT(shortestRun_ms, 225.0);
}

TEST(AlarmTimerRealTimeTest, OneShotFiresOnce)
{
    auto manager = CAlarmTimer::createTimerManager();
    CountingHandler counter;
    CountingHandler marker;
    // The one-shot is due at 20 ms and the marker at 100 ms. A repeating timer would have fired
    // again at 40, 60 and 80 ms, before the marker.
    CAlarmTimer timer(20, 1, &counter, manager.get());
    // The manager runs expiries in due order: by the marker's, a repeating
    // timer would have fired again.
    CAlarmTimer later(100, 1, &marker, manager.get());
    timer.start();
    later.start();
    ASSERT_TRUE(VxlTest::waitUntil([&] { return marker.count() > 0; }));
    EXPECT_EQ(counter.count(), 1u);
    EXPECT_FALSE(timer.isStarted());
}

TEST(AlarmTimerRealTimeTest, DestructorWaitsForRunningCallback)
{
    auto manager = CAlarmTimer::createTimerManager();
    std::atomic<bool> entered{false};
    std::atomic<bool> finished{false};
    struct Slow : Kelvo::IAlarmHandler {
        std::atomic<bool>& in;
        std::atomic<bool>& out;
        Slow(std::atomic<bool>& i, std::atomic<bool>& o) : in(i), out(o) {}
        bool processAlarm(CAlarmTimer*) override
        {
            in = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            out = true;
            return true;
        }
    } slow(entered, finished);
    // slow and the manager are declared before the timer, so they outlive it; the 5 ms timer
    // repeats until it is destroyed.
    auto timer = std::make_unique<CAlarmTimer>(5, 0, &slow, manager.get());
    timer->start();
    while (!entered) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The handler is inside its 100 ms sleep here. finished can be true right after the reset only
    // if the destruction waited for the handler to return.
    timer.reset();
    EXPECT_TRUE(finished.load());
}

TEST(AlarmTimerRealTimeTest, StopUnderLockTakenByCallbackDoesNotBlock)
{
    auto manager = CAlarmTimer::createTimerManager();
    std::mutex lock;
    std::atomic<int> arrived{0};
    std::atomic<int> count{0};
    struct Locking : Kelvo::IAlarmHandler {
        std::mutex& m;
        std::atomic<int>& in;
        std::atomic<int>& n;
        Locking(std::mutex& mm, std::atomic<int>& a, std::atomic<int>& c) : m(mm), in(a), n(c) {}
        bool processAlarm(CAlarmTimer*) override
        {
            // arrived counts expiries that have begun, before the lock, and n counts those that
            // got past it. So arrived > count means an expiry is blocked on the lock.
            ++in;
            std::lock_guard<std::mutex> guard(m);
            ++n;
            return true;
        }
    } handler(lock, arrived, count);
    CAlarmTimer timer(1, 0, &handler, manager.get());
    timer.start();
    ASSERT_TRUE(VxlTest::waitUntil([&] { return count > 0; }));
    {
        std::lock_guard<std::mutex> guard(lock);
        // An expiry waits for the lock while the timer is stopped.
        ASSERT_TRUE(VxlTest::waitUntil([&] { return arrived > count; }));
        // stop is called while the blocked expiry cannot return; the test expects stop to return
        // without waiting for it.
        timer.stop();
    }
    // Markers on the same manager: the first comes after the expiry that
    // waited; a stopped timer that still ran would fire before the second.
    CountingHandler firstMarker;
    CAlarmTimer first(1, 1, &firstMarker, manager.get());
    first.start();
    ASSERT_TRUE(VxlTest::waitUntil([&] { return firstMarker.count() > 0; }));
    const int after = count.load();
    CountingHandler secondMarker;
    CAlarmTimer second(20, 1, &secondMarker, manager.get());
    second.start();
    ASSERT_TRUE(VxlTest::waitUntil([&] { return secondMarker.count() > 0; }));
    // arrived equal to count means no expiry of the stopped timer even began after the blocked one
    // finished.
    EXPECT_EQ(count.load(), after);
    EXPECT_EQ(arrived.load(), after);
}

TEST(AlarmTimerTest, TheManagerFactoryIsASeamThatEmptyRestores)
{
    Kelvo::CManualAlarmTimerManager* pMade = nullptr;
    CAlarmTimer::setTimerManagerFactory([&pMade]() {
        // The factory hands out a manual manager and keeps a raw pointer to it, so the test can
        // step it.
        auto Manager = std::make_unique<Kelvo::CManualAlarmTimerManager>();
        pMade = Manager.get();
        return std::unique_ptr<Kelvo::CAlarmTimerManager>(std::move(Manager));
    });
    auto Manual = CAlarmTimer::createTimerManager();
    EXPECT_EQ(pMade, Manual.get());
    struct Counter : Kelvo::IAlarmHandler {
        int Fired = 0;
        bool processAlarm(CAlarmTimer*) override
        {
            ++Fired;
            return true;
        }
    } Handler;
    CAlarmTimer Timer(10, 1, &Handler, Manual.get());
    Timer.start();
    pMade->advance(10);
    EXPECT_EQ(1, Handler.Fired) << "expiries of the made manager are stepped by hand";

    // An empty factory restores the default threaded manager. Restoring it matters because the
    // factory is set on the class and is used by every later createTimerManager call.
    CAlarmTimer::setTimerManagerFactory(CAlarmTimer::tTimerManagerFactory());
    pMade = nullptr;
    auto Threaded = CAlarmTimer::createTimerManager();
    EXPECT_NE(nullptr, Threaded.get());
    EXPECT_EQ(nullptr, pMade) << "the factory is no longer asked";
    EXPECT_EQ(nullptr, dynamic_cast<Kelvo::CManualAlarmTimerManager*>(Threaded.get()));
}
