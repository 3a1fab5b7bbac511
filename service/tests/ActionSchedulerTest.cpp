/*
 * Drives CActionScheduler through two kinds of time. In the stepped tests, the SteppedTime fixture
 * moves a test clock and a manual alarm-timer manager together, so manager.advance fires due
 * alarms and RunLog records each run at an exact millisecond offset from origin. These tests cover
 * grid timing, self-stopping, stop and clear, listener calls, error logging, refusals, index
 * order, and alarms that wait on criticalSection while the schedule changes. The real-time tests
 * use the scheduler's own timer and check for deadlocks, destruction during a run, and two
 * schedulers not blocking each other.
 */
#include "SchedulerTestSupport.h"

#include <service/ActionScheduler.h>
#include <service/ActionSchedulerException.h>

#include <kelvo/Thread.h>

#include <testsupport/LogCapture.h>
#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using Kelvo::CDateTime;
using SchedulerTest::msecs;
using SchedulerTest::RecordingAction;
using SchedulerTest::RunLog;
using Vxl::CActionScheduler;
using Vxl::CActionSchedulerEntry;

namespace {

using Offsets = std::vector<int64_t>;

class ActionScheduler : public SchedulerTest::SteppedTime {
protected:
    // Adds an entry that owns a recording action and is freed when it finishes.
    CActionSchedulerEntry* add(int64_t StartOffsetMs, uint32_t Cycles, int PeriodMs)
    {
        // The true passed here makes the entry own its action, and setDeleteOnFinished makes the
        // scheduler free the entry once its cycles are done, so the returned pointer must not be
        // used after that.
        CActionSchedulerEntry* entry =
            scheduler->addEntry(new RecordingAction(runs), at(StartOffsetMs), Cycles, msecs(PeriodMs), true);
        entry->setDeleteOnFinished(true);
        return entry;
    }
};

} // namespace

// Start at 100 ms, period 100 ms and 3 cycles give runs at 100, 200 and 300. After the last run
// the scheduler frees the entry, stops itself and tells the listener, which reads 3 cycles from
// the entry.
TEST_F(ActionScheduler, RunsEachCycleExactlyOnItsGridAndStopsAfterTheLast)
{
    VxlTest::LogCapture log({"ActionSchedulerLogger"});
    scheduler->setEventListener(&listener);
    add(100, 3, 100);

    scheduler->start();
    EXPECT_TRUE(scheduler->isRunning());
    manager.advance(1000);

    EXPECT_EQ(runs.since(originMs), (Offsets{100, 200, 300}));
    EXPECT_FALSE(scheduler->isRunning());
    EXPECT_EQ(scheduler->size(), 0u);
    EXPECT_EQ(listener.finished, 1);
    EXPECT_EQ(listener.finishedCycles, (std::vector<uint32_t>{3}));
    EXPECT_TRUE(log.contains("ActionSchedulerLogger", log4cplus::INFO_LOG_LEVEL, "Action scheduler started"));
    EXPECT_TRUE(log.contains("ActionSchedulerLogger", log4cplus::INFO_LOG_LEVEL,
                             "All entries finished - stopping batch now"));
}

TEST_F(ActionScheduler, EntriesDueTogetherAllRunAtTheirTime)
{
    add(100, 1, 0);
    add(100, 1, 0);
    add(150, 1, 0);
    scheduler->start();

    // Both entries due at 100 run in this single step.
    manager.advance(100);
    EXPECT_EQ(runs.since(originMs), (Offsets{100, 100}));
    // The step to 200 passes 150, and the third entry is recorded at 150, so alarms fire at their
    // own time inside a step.
    manager.advance(100);
    EXPECT_EQ(runs.since(originMs), (Offsets{100, 100, 150}));
    EXPECT_FALSE(scheduler->isRunning());
}

TEST_F(ActionScheduler, RemovingTheArmedEntryRearmsForTheNext)
{
    CActionSchedulerEntry* first = add(100, 1, 0);
    add(300, 1, 0);
    scheduler->start();
    EXPECT_EQ(scheduler->nextActionExcecutionTime(), at(100));

    // removeEntry does not free the entry, so the test deletes it; the armed time moves to the
    // remaining entry at 300.
    scheduler->removeEntry(first);
    delete first;
    EXPECT_EQ(scheduler->nextActionExcecutionTime(), at(300));
    manager.advance(1000);
    EXPECT_EQ(runs.since(originMs), (Offsets{300}));
}

TEST_F(ActionScheduler, ClearEmptiesAndStops)
{
    add(100, 0, 100);
    add(200, 0, 100);
    scheduler->start();
    // Only the run at 100 has happened when clear comes at 150; nothing runs afterwards even
    // though both entries are endless.
    manager.advance(150);
    scheduler->clear();

    EXPECT_EQ(scheduler->size(), 0u);
    EXPECT_FALSE(scheduler->isRunning());
    manager.advance(1000);
    EXPECT_EQ(runs.count(), 1u);
}

TEST_F(ActionScheduler, StopKeepsTheArmedTimeAndRunsNothingMore)
{
    add(100, 0, 100);
    scheduler->start();
    // Runs at 100 and 200 have happened, and the alarm for 300 is armed when stop comes.
    manager.advance(250);
    scheduler->stop();

    EXPECT_FALSE(scheduler->isRunning());
    EXPECT_EQ(scheduler->nextActionExcecutionTime(), at(300));
    manager.advance(1000);
    EXPECT_EQ(runs.since(originMs), (Offsets{100, 200}));
    EXPECT_EQ(scheduler->size(), 1u);
}

TEST_F(ActionScheduler, StartingAnEmptySchedulerOnlyTellsTheListener)
{
    VxlTest::LogCapture log({"ActionSchedulerLogger"});
    scheduler->setEventListener(&listener);
    // With no entries, start tells the listener at once and logs nothing, not even the started
    // line.
    scheduler->start();
    EXPECT_EQ(listener.finished, 1);
    EXPECT_FALSE(scheduler->isRunning());
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ActionScheduler, EntriesFinishedBeforeStartDoNotStartIt)
{
    VxlTest::LogCapture log({"ActionSchedulerLogger"});
    scheduler->setEventListener(&listener);
    // Grid points at -90 s and -30 s both lie more than a second before now, so the entry is
    // finished at start. It stays in the schedule despite deleteOnFinished, and the scheduler
    // warns instead of running.
    add(-90000, 2, 60000);
    scheduler->start();

    EXPECT_FALSE(scheduler->isRunning());
    EXPECT_EQ(listener.finished, 1);
    EXPECT_EQ(scheduler->size(), 1u);
    EXPECT_TRUE(log.contains("ActionSchedulerLogger", log4cplus::WARN_LOG_LEVEL,
                             "All entries finished - action scheduler not started"));
}

TEST_F(ActionScheduler, FinishedEntryDoesNotHoldBackAPendingOne)
{
    // Finished on start (one cycle, 800 days back) but kept. The entry at 10 s is still armed and
    // run, and afterwards only the finished one remains.
    add(-800LL * 24 * 3600 * 1000, 1, 0);
    add(10000, 1, 0);
    scheduler->start();
    EXPECT_TRUE(scheduler->isRunning());

    manager.advance(10000);
    EXPECT_EQ(runs.since(originMs), (Offsets{10000}));
    EXPECT_FALSE(scheduler->isRunning());
    EXPECT_EQ(scheduler->size(), 1u);
}

TEST_F(ActionScheduler, EntryDueNowRunsAtOnceAndMissedOnesWaitForTheirGrid)
{
    // Due exactly now, so it runs in a zero-length step.
    add(0, 1, 0);
    // Its first grid point is 30 s back, beyond the one-second tolerance, so that cycle is skipped
    // and the second runs at +30 s.
    add(-30000, 2, 60000);
    scheduler->start();

    manager.advance(0);
    EXPECT_EQ(runs.since(originMs), (Offsets{0}));
    manager.advance(100000);
    EXPECT_EQ(runs.since(originMs), (Offsets{0, 30000}));
    EXPECT_FALSE(scheduler->isRunning());
}

TEST_F(ActionScheduler, ThrowingActionIsLoggedAndTheEntryMovesOn)
{
    VxlTest::LogCapture log({"ActionSchedulerLogger"});
    auto* action = new RecordingAction(runs);
    action->hook = [](int Run) {
        if (Run == 2) {
            throw std::runtime_error("pump refused");
        }
    };
    scheduler->addEntry(action, at(100), 3, msecs(100), true)->setDeleteOnFinished(true);
    scheduler->start();
    manager.advance(1000);

    // The failed second run still counts, so the third runs on time and the entry finishes. The
    // scheduler logs a single error line carrying both the exception text and the entry's text
    // form.
    EXPECT_EQ(runs.since(originMs), (Offsets{100, 200, 300}));
    EXPECT_FALSE(scheduler->isRunning());
    auto errors = log.records("ActionSchedulerLogger");
    int errorLines = 0;
    for (auto& r : errors) {
        if (r.level == log4cplus::ERROR_LOG_LEVEL) {
            ++errorLines;
            EXPECT_NE(r.text.find("pump refused"), std::string::npos);
            EXPECT_NE(r.text.find("ST: "), std::string::npos);
        }
    }
    EXPECT_EQ(errorLines, 1);
    EXPECT_TRUE(log.contains("ActionSchedulerLogger", log4cplus::INFO_LOG_LEVEL,
                             "All entries finished - stopping batch now"));
}

TEST_F(ActionScheduler, LongWaitIsArmedInLegsAndRunsOnTime)
{
    // 60 days is 5,184,000,000 ms, beyond a 32-bit millisecond count; the step below, 889,032,704,
    // is that minus 2^32.
    const int64_t sixtyDays = 60LL * 24 * 3600 * 1000;
    add(sixtyDays, 1, 0);
    scheduler->start();

    // Where a 32-bit interval would have wrapped.
    manager.advance(889032704);
    EXPECT_EQ(runs.count(), 0u);
    // One millisecond short of due still runs nothing; the final millisecond brings exactly one
    // run at the 60-day offset.
    manager.advance(static_cast<uint64_t>(sixtyDays) - 889032704 - 1);
    EXPECT_EQ(runs.count(), 0u);
    manager.advance(1);
    EXPECT_EQ(runs.since(originMs), (Offsets{sixtyDays}));
}

TEST_F(ActionScheduler, FinishedEntryIsToldBeforeItIsFreedOrHandedBack)
{
    scheduler->setEventListener(&listener);
    // Without deleteOnFinished this entry is handed back when it finishes instead of being freed.
    CActionSchedulerEntry* kept =
        scheduler->addEntry(new RecordingAction(runs), at(100), 1, msecs(0), true);
    add(200, 2, 100);
    scheduler->start();
    manager.advance(150);

    // At 150 the first entry has finished and left the schedule, while the second is still
    // pending.
    EXPECT_EQ(scheduler->size(), 1u);
    EXPECT_EQ(scheduler->findEntry(at(100)), nullptr);
    EXPECT_TRUE(kept->isFinished()); // not freed: it is handed back
    delete kept;
    manager.advance(1000);
    // The listener read each entry's cycles while the entry still existed: 1 for the handed-back
    // entry, then 2 for the freed one.
    EXPECT_EQ(listener.finishedCycles, (std::vector<uint32_t>{1, 2}));
}

TEST_F(ActionScheduler, RefusalsLeaveTheScheduleUnchanged)
{
    VxlTest::LogCapture log({"ExceptionLogger"});
    RecordingAction borrowed(runs);
    CActionSchedulerEntry* entry = add(100, 1, 0);

    // A null action is refused before anything is added.
    EXPECT_THROW(scheduler->addEntry(nullptr, at(0), 1, msecs(0), true), std::invalid_argument);
    try {
        scheduler->addEntry(entry);
        FAIL();
    } catch (const Vxl::CActionSchedulerException& e) {
        EXPECT_STREQ(e.what(), "Action entry already in time schedule.");
    }
    const std::string invalid = "The scheduler entry contains  an invalid configuration. The number of cycles is not "
                                "0 but the cycle time is 0 - this is not allowed";
    // A zero period is refused with the same message whether cycles is 3 or 0; the message is
    // compared byte for byte.
    for (uint32_t cycles : {3u, 0u}) {
        try {
            // A refused entry is freed, its borrowed action stays.
            scheduler->addEntry(&borrowed, at(100), cycles, msecs(0), true);
            FAIL();
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), invalid);
        }
    }
    add(200, 1, 0);
    try {
        // Index 2 equals the size, so the call is refused with a logged std::invalid_argument.
        scheduler->removeEntryAt(2);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Action scheduler entry index 2 is >= scheduler size 2");
    }
    // After every refusal the schedule holds just the two entries added through add, the first one
    // still first.
    EXPECT_EQ(scheduler->size(), 2u);
    EXPECT_EQ(scheduler->entryAt(0), entry);

    EXPECT_TRUE(log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CActionSchedulerException thrown: Action entry already in time schedule."));
    EXPECT_TRUE(log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: " + invalid));
    EXPECT_TRUE(log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: Action scheduler entry index 2 is >= "
                             "scheduler size 2"));

    // entryAt and actionAt report a bad index with std::out_of_range and log nothing, unlike the
    // refusals above.
    log.clear();
    EXPECT_THROW(scheduler->entryAt(2), std::out_of_range);
    EXPECT_THROW(scheduler->actionAt(2), std::out_of_range);
    EXPECT_TRUE(log.records().empty());
}

TEST_F(ActionScheduler, IndexFollowsInsertionUntilSortedThenLatestFirst)
{
    CActionSchedulerEntry* early = add(100, 1, 0);
    CActionSchedulerEntry* late = add(500, 1, 0);
    // Before start the index follows insertion order.
    EXPECT_EQ(scheduler->entryAt(0), early);
    scheduler->start();
    // start sorts the entries latest first, so the entry at 500 moves to index 0.
    EXPECT_EQ(scheduler->entryAt(0), late);
    EXPECT_EQ(scheduler->entryAt(1), early);

    // deleteEntryAt frees the entry at 100, leaving 500 as the armed time.
    scheduler->deleteEntryAt(1);
    EXPECT_EQ(scheduler->size(), 1u);
    EXPECT_EQ(scheduler->nextActionExcecutionTime(), at(500));
}

// An alarm that waits for the lock while the schedule changes runs nothing of
// the old plan and leaves the new arming alone.
TEST_F(ActionScheduler, AlarmWaitingDuringAChangeRunsNothingOfTheOldPlan)
{
    CActionSchedulerEntry* entry = add(100, 1, 0);
    scheduler->start();

    // Holding the scheduler's lock makes the alarm thread block when it tries to handle the entry
    // due at 100.
    scheduler->criticalSection()->lock();
    std::thread alarmThread([this] { manager.advance(100); });
    // Let the alarm reach the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The start moves to 200 and update rearms while the old alarm still waits. Once unlocked,
    // that alarm must neither run the entry nor disturb the new arming.
    entry->setStartTime(at(200));
    scheduler->update();
    scheduler->criticalSection()->unlock();
    alarmThread.join();

    EXPECT_EQ(runs.count(), 0u);
    EXPECT_TRUE(scheduler->isRunning());
    // The thread already moved time to 100, so this step reaches 200 and the rearmed run happens
    // there.
    manager.advance(100);
    EXPECT_EQ(runs.since(originMs), (Offsets{200}));
}

TEST_F(ActionScheduler, AlarmWaitingDuringAStopRunsNothing)
{
    add(100, 1, 0);
    scheduler->start();

    scheduler->criticalSection()->lock();
    std::thread alarmThread([this] { manager.advance(100); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // stop happens under the lock; the waiting alarm then runs nothing once released, and the
    // entry stays scheduled.
    scheduler->stop();
    scheduler->criticalSection()->unlock();
    alarmThread.join();

    EXPECT_EQ(runs.count(), 0u);
    EXPECT_FALSE(scheduler->isRunning());
    EXPECT_EQ(scheduler->size(), 1u);
}

// ------------------------------------------------------------- real time

namespace {

// Each scheduler runs on a timer manager of its own.
class ActionSchedulerRealTime : public ::testing::Test {
protected:
    RunLog runs;
};

} // namespace

TEST_F(ActionSchedulerRealTime, ChangingTheScheduleWhileAFastEntryRunsNeverDeadlocks)
{
    CActionScheduler scheduler;
    // An endless entry due now with a 1 ms period keeps the timer thread busy while the loop below
    // changes the schedule.
    scheduler.addEntry(new RecordingAction(runs), CDateTime::currentDateTime(), 0, msecs(1), true);
    scheduler.start();

    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    int changes = 0;
    while (std::chrono::steady_clock::now() < end) {
        // Each extra entry is due 5 ms ahead and removed at once; removeEntry hands it back, so it
        // is deleted here. Every tenth change also stops and restarts the scheduler.
        CActionSchedulerEntry* extra = scheduler.addEntry(new RecordingAction(runs),
                                                          CDateTime::currentDateTime().addMSecs(5), 1, msecs(0), true);
        scheduler.removeEntry(extra);
        delete extra;
        if (++changes % 10 == 0) {
            scheduler.stop();
            scheduler.start();
        }
    }
    EXPECT_TRUE(scheduler.isRunning());
    // Runs may lag on a loaded machine, so the check waits for at least one instead of sampling
    // once.
    VxlTest::waitUntil([&] { return runs.count() > 0; });
    scheduler.stop();
    EXPECT_GT(runs.count(), 0u);
}

TEST_F(ActionSchedulerRealTime, DestructionWaitsForARunningAction)
{
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    auto scheduler = std::make_unique<CActionScheduler>();
    auto* action = new RecordingAction(runs);
    // The action marks its start, then sleeps 50 ms before marking its end.
    action->hook = [&](int) {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        done = true;
    };
    scheduler->addEntry(action, CDateTime::currentDateTime(), 0, msecs(1000), true);
    scheduler->start();
    ASSERT_TRUE(VxlTest::waitUntil([&] { return started.load(); }));
    // Destroyed while the action sleeps. The destructor waits for it, so done is already true
    // here, and the 1000 ms period leaves room for only one run.
    scheduler.reset();
    EXPECT_TRUE(done);
    EXPECT_EQ(runs.count(), 1u);
}

// A scheduler whose action blocks holds up no other scheduler: both actions
// are due at once and each lasts until the other one has begun. Were both
// schedulers on one timer thread, the action that ran first would wait in
// vain and the other would begin only after it.
TEST_F(ActionSchedulerRealTime, SlowActionDelaysNoOtherScheduler)
{
    RunLog otherRuns;
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    // True once both actions are under way; false after the time-out.
    auto arriveAndWait = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        // notify_all wakes the other action if it is already waiting.
        ++arrived;
        changed.notify_all();
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= 2; });
    };
    std::atomic<bool> slowSawOther{false};
    std::atomic<bool> otherSawSlow{false};
    auto* slow = new RecordingAction(runs);
    slow->hook = [&](int) { slowSawOther = arriveAndWait(); };
    auto* fast = new RecordingAction(otherRuns);
    fast->hook = [&](int) { otherSawSlow = arriveAndWait(); };
    // Declared after what the actions use: stopped before it goes.
    CActionScheduler blocking;
    CActionScheduler other;
    // Still due at once (within a second) when a slow machine starts them late.
    const CDateTime due = CDateTime::currentDateTime().addMSecs(300);
    // Finished entries leave their schedule; these go away then.
    auto entry = [&](Vxl::ITimeTriggeredAction* Action) {
        auto* made = new CActionSchedulerEntry(Action, due, 1, msecs(0), true);
        made->setDeleteOnFinished(true);
        return made;
    };
    // addEntry also takes an entry the caller built.
    blocking.addEntry(entry(slow));
    other.addEntry(entry(fast));
    blocking.start();
    other.start();

    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each scheduler stops itself after its only entry finishes; the loop waits for both, for at
    // most 60 s.
    while ((blocking.isRunning() || other.isRunning()) && std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(runs.count(), 1u);
    ASSERT_EQ(otherRuns.count(), 1u);
    // Both flags true means each action was still running when the other began, so neither waited
    // for the other to end.
    EXPECT_TRUE(slowSawOther && otherSawSlow) << "one action waited for the other to end";
}
