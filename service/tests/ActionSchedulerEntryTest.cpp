/*
 * Tests CActionSchedulerEntry on its own, without a scheduler or timer. A parameter table hands
 * updateNextExecTime a chosen "now" and checks two things: where the next run lands on the
 * start-plus-period grid, and how many cycles remain. Single tests cover runs, finishing, logged
 * refusals, endless entries, ownership of the action, the text form and the earlierStartTime
 * order. Each test counts runs through a RecordingAction and a local RunLog.
 */
#include "SchedulerTestSupport.h"

#include <service/ActionSchedulerEntry.h>
#include <service/ActionSchedulerException.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

using Kelvo::CDateTime;
using Kelvo::CPeriodOfTime;
using SchedulerTest::msecs;
using SchedulerTest::RecordingAction;
using SchedulerTest::RunLog;
using Vxl::CActionSchedulerEntry;

namespace {

constexpr int64_t Minute = 60 * 1000;
constexpr int64_t Day = 24 * 60 * Minute;

// Origin of every offset below; the table's "now" is passed as an offset from it rather than read
// from the clock.
const CDateTime Start(2024, 3, 1, 10, 0, 0);

// Example row PastStartSkipsMissedCycles: 5 cycles every 10 min give grid points 0, 10, 20, 30 and
// 40. A "now" at 25 min leaves 0, 10 and 20 in the past, so the next run is at 30 and 2 cycles
// remain.
struct StartCase {
    const char* name;
    int periodMs;
    uint32_t cycles;
    int64_t nowOffsetMs; // from the start time
    bool hasRun;
    bool finished;
    int64_t nextOffsetMs; // from the start time; unused when finished
    uint32_t remaining;
};

// gtest prints this for a failing parameter, so a failure names its row instead of showing the raw
// struct bytes.
void PrintTo(const StartCase& Case, std::ostream* Os)
{
    *Os << Case.name;
}

class StartCalculation : public ::testing::TestWithParam<StartCase> {};

} // namespace

TEST_P(StartCalculation, GivesNextExecutionAndRemainingCycles)
{
    const StartCase& c = GetParam();
    RunLog runs;
    RecordingAction action(runs);
    CActionSchedulerEntry entry(&action, Start, c.cycles, msecs(c.periodMs), false);
    if (c.hasRun) {
        entry.executeAction();
    }
    // Kept because a finished entry's next time is moved 365 days past where it stood, not set
    // from "now".
    const CDateTime previousNext = entry.nextExecutionTime();

    entry.updateNextExecTime(Start.addMSecs(c.nowOffsetMs));

    EXPECT_EQ(entry.isFinished(), c.finished);
    EXPECT_EQ(entry.remainingCycles(), c.remaining);
    if (c.finished) {
        EXPECT_EQ(entry.nextExecutionTime(), previousNext.addDays(365));
    } else {
        EXPECT_EQ(entry.nextExecutionTime(), Start.addMSecs(c.nextOffsetMs));
    }
}

// Row names become test names, so they must stay unique. A start 1000 ms back is still due at
// once, while 1001 ms back waits for the 10-min point and loses a cycle. With 0 cycles the entry
// never ends and keeps 1 remaining. The last row elapses 50 days of 1 ms periods, which is
// 4,320,000,000 cycles, more than the 4,294,967,295 allowed, and the entry must finish rather than
// wrap.
INSTANTIATE_TEST_SUITE_P(
    Table, StartCalculation,
    ::testing::Values(
        StartCase{"PastStartSkipsMissedCycles", 10 * Minute, 5, 25 * Minute, false, false, 30 * Minute, 2},
        StartCase{"FutureStartKeepsAllCycles", 10 * Minute, 5, -1 * Minute, false, false, 0, 5},
        StartCase{"StartNowNotRunYetIsDueAtOnce", 10 * Minute, 3, 0, false, false, 0, 3},
        StartCase{"StartOneSecondAgoIsDueAtOnce", 10 * Minute, 3, 1000, false, false, 0, 3},
        StartCase{"StartJustOverOneSecondAgoWaitsForTheGrid", 10 * Minute, 3, 1001, false, false, 10 * Minute, 2},
        StartCase{"EndlessEntryFollowsItsGrid", 10 * Minute, 0, 330 * Minute, false, false, 340 * Minute, 1},
        StartCase{"AllCyclesPassedFinishes", 10 * Minute, 5, 50 * Minute, false, true, 0, 0},
        StartCase{"SingleCycleWithoutPeriodThatRanFinishes", 0, 1, 0, true, true, 0, 0},
        StartCase{"ElapsedCyclesBeyondThirtyTwoBitsFinish", 1, 4294967295U, 50 * Day, false, true, 0, 0}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// Each run moves the next time on by one period from the planned time, not from the clock
// (Start+1000 after the first). The last run finishes the entry and shifts its time 365 days. A
// third call is refused without running the action.
TEST(ActionSchedulerEntry, ExecutionAdvancesFromThePlannedTimeUntilFinished)
{
    RunLog runs;
    RecordingAction action(runs);
    CActionSchedulerEntry entry(&action, Start, 2, msecs(1000), false);

    entry.executeAction();
    EXPECT_EQ(entry.nextExecutionTime(), Start.addMSecs(1000));
    EXPECT_EQ(entry.remainingCycles(), 1u);
    EXPECT_FALSE(entry.isFinished());

    entry.executeAction();
    EXPECT_TRUE(entry.isFinished());
    EXPECT_EQ(entry.remainingCycles(), 0u);
    EXPECT_EQ(entry.nextExecutionTime(), Start.addMSecs(1000).addDays(365));
    EXPECT_EQ(runs.count(), 2u);

    // Created before the throw, since throwLogged writes its error line just before throwing.
    VxlTest::LogCapture log({"ExceptionLogger"});
    try {
        entry.executeAction();
        FAIL() << "a finished entry ran";
    } catch (const Vxl::CActionSchedulerException& e) {
        EXPECT_STREQ(e.what(), "Could not execute action because there are no cycles left to execute");
    }
    EXPECT_TRUE(log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CActionSchedulerException thrown: Could not execute action because there "
                             "are no cycles left to execute"));
    EXPECT_EQ(runs.count(), 2u);
}

// The action's exception passes straight out of executeAction, and none of the entry's counters,
// times or run flag change.
TEST(ActionSchedulerEntry, ThrowingActionLeavesTheEntryUnchanged)
{
    RunLog runs;
    RecordingAction action(runs);
    action.hook = [](int) { throw std::runtime_error("pump refused"); };
    CActionSchedulerEntry entry(&action, Start, 3, msecs(1000), false);

    EXPECT_THROW(entry.executeAction(), std::runtime_error);
    EXPECT_EQ(entry.remainingCycles(), 3u);
    EXPECT_EQ(entry.nextExecutionTime(), Start);
    EXPECT_FALSE(entry.hasRun());
}

// With 0 cycles the remaining count stays 1 after any number of runs, while the next time still
// moves 500 ms per run: 3 runs give Start+1500.
TEST(ActionSchedulerEntry, EndlessEntryKeepsOneRemainingCycle)
{
    RunLog runs;
    RecordingAction action(runs);
    CActionSchedulerEntry entry(&action, Start, 0, msecs(500), false);
    for (int i = 0; i < 3; ++i) {
        entry.executeAction();
    }
    EXPECT_EQ(entry.remainingCycles(), 1u);
    EXPECT_FALSE(entry.isFinished());
    EXPECT_EQ(entry.nextExecutionTime(), Start.addMSecs(1500));
}

TEST(ActionSchedulerEntry, NullActionIsRefusedAndLogged)
{
    VxlTest::LogCapture log({"ExceptionLogger"});
    try {
        CActionSchedulerEntry entry(nullptr, Start, 1, msecs(0), true);
        FAIL() << "entry without action built";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "ActionSchedulerEntry object created with invalid ITimeTriggeredAction 0 reference.");
    }
    EXPECT_TRUE(log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: ActionSchedulerEntry object created with "
                             "invalid ITimeTriggeredAction 0 reference."));
}

// The text must match exactly: start and next time, cycles, remaining cycles with Period following
// the count directly, and a trailing newline.
TEST(ActionSchedulerEntry, TextShowsTimesCyclesAndPeriod)
{
    RunLog runs;
    RecordingAction action(runs);
    CActionSchedulerEntry entry(&action, Start, 3, msecs(60000), false);
    std::ostringstream text;
    text << entry;
    std::ostringstream start;
    start << Start;
    EXPECT_EQ(text.str(), "ST: " + start.str() + " NT: " + start.str() + " Cycl: 3 RCycl: 3Period: 0d 00:01:00.000\n");
}

// An entry whose last constructor argument is true deletes its action when destroyed; one built
// with false leaves the action alone. action<T>() yields the action as a T, and null when the
// action is another type.
TEST(ActionSchedulerEntry, OwnedActionIsDestroyedWithTheEntry)
{
    struct Tracked : Vxl::ITimeTriggeredAction {
        explicit Tracked(bool& Destroyed) : destroyed(Destroyed) {}
        ~Tracked() override { destroyed = true; }
        void executeTimeTriggeredAction() override {}
        bool& destroyed;
    };
    bool ownedGone = false;
    bool borrowedGone = false;
    Tracked borrowed(borrowedGone);
    {
        CActionSchedulerEntry owner(new Tracked(ownedGone), Start, 1, msecs(0), true);
        CActionSchedulerEntry user(&borrowed, Start, 1, msecs(0), false);
        EXPECT_EQ(owner.action<Tracked>()->destroyed, false);
        EXPECT_EQ(user.action<RecordingAction>(), nullptr);
    }
    EXPECT_TRUE(ownedGone);
    EXPECT_FALSE(borrowedGone);
}

TEST(ActionSchedulerEntry, SortPutsFinishedEntriesFirstAndTheEarliestPendingLast)
{
    RunLog runs;
    RecordingAction action(runs);
    CActionSchedulerEntry finishedLongAgo(&action, Start.addDays(-800), 1, msecs(0), false);
    CActionSchedulerEntry later(&action, Start.addMSecs(20000), 1, msecs(0), false);
    CActionSchedulerEntry sooner(&action, Start.addMSecs(10000), 1, msecs(0), false);
    // Built 800 days back with one cycle, the entry is finished by this update; the 365-day shift
    // still leaves it about 435 days before Start.
    finishedLongAgo.updateNextExecTime(Start);
    ASSERT_TRUE(finishedLongAgo.isFinished());
    // Its shifted time still lies long before the pending ones.
    ASSERT_TRUE(sooner.nextExecutionTime() > finishedLongAgo.nextExecutionTime());

    std::vector<const CActionSchedulerEntry*> order{&sooner, &finishedLongAgo, &later};
    // earlierStartTime puts finished entries before every pending one whatever their times, then
    // the pending ones latest first, so the earliest due entry ends up last.
    std::sort(order.begin(), order.end(), &CActionSchedulerEntry::earlierStartTime);
    EXPECT_EQ(order, (std::vector<const CActionSchedulerEntry*>{&finishedLongAgo, &later, &sooner}));
}
