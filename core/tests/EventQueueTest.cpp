/*
 * Tests the environment's event path: signalEvent either hands an event to connected eventOccurred
 * slots on the calling thread or puts it into a first-in-first-out queue of 1024 entries that
 * readEventQueue drains. A full queue drops the new event with a warning, a null event is ignored,
 * and a slot whose tracked object has expired counts as no slot. The last test has four threads
 * signalling while the test thread reads, checking that every event is either read once or
 * reported as lost.
 */
#include "EnvTestSupport.h"

#include <testsupport/LogCapture.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace VxlCoreTest;

using EventQueue = EnvironmentFixture;

namespace {

void signal(uint32_t Number)
{
    // Builds a CTestEvent carrying Number as its first data word, so readNumber can recover it.
    auto Event = testEvent(Number);
    Vxl::CEnvironment::getInstance()->signalEvent(Event);
}

uint32_t readNumber()
{
    std::shared_ptr<Vxl::CEvent> Event;
    EXPECT_TRUE(Vxl::CEnvironment::getInstance()->readEventQueue(Event));
    // An empty read fails the expectation and returns 0xFFFFFFFF, which no test event uses.
    return Event ? Event->getData1() : 0xFFFFFFFF;
}

} // namespace

TEST_F(EventQueue, HoldsAThousandTwentyFourEventsAndDropsTheRest)
{
    VxlTest::LogCapture Log({"EventLogger"});
    // Each of the first 1024 events is accepted and traced on EventLogger.
    for (uint32_t i = 0; i < 1024; ++i) {
        signal(i);
    }
    EXPECT_EQ(1024u, Log.texts("EventLogger").size());
    EXPECT_TRUE(Log.contains("EventLogger", log4cplus::TRACE_LOG_LEVEL, "Event signaled: test event 0"));
    Log.clear();
    // The 1025th is dropped with one warning and not queued.
    signal(1024);
    EXPECT_EQ((std::vector<std::string>{"Environment event queue full - event lost"}), Log.texts("EventLogger"));
    EXPECT_EQ(log4cplus::WARN_LOG_LEVEL, Log.records("EventLogger")[0].level);

    // Reading one event frees one place, so event 2000 fits and comes out after 1 to 1023.
    EXPECT_EQ(0u, readNumber());
    signal(2000);
    for (uint32_t i = 1; i < 1024; ++i) {
        ASSERT_EQ(i, readNumber());
    }
    EXPECT_EQ(2000u, readNumber());
}

TEST_F(EventQueue, KeepsOrderAcrossTheWrapAndLeavesThePointerWhenEmpty)
{
    for (uint32_t i = 0; i < 1000; ++i) {
        signal(i);
    }
    for (uint32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(i, readNumber());
    }
    // 1000 plus 100 pushes exceed the 1024 capacity in total, so order must hold while storage is
    // reused.
    for (uint32_t i = 0; i < 100; ++i) {
        signal(5000 + i);
    }
    for (uint32_t i = 0; i < 100; ++i) {
        ASSERT_EQ(5000 + i, readNumber());
    }
    auto Kept = testEvent(7);
    auto Event = Kept;
    // An empty read returns false and leaves the caller's pointer as it was.
    EXPECT_FALSE(env()->readEventQueue(Event));
    EXPECT_EQ(Kept, Event);
}

TEST_F(EventQueue, ConnectedSlotReceivesEventsInsteadOfTheQueue)
{
    VxlTest::LogCapture Log({"EventLogger"});
    // Queued before any slot exists, so it is still waiting after the slot takes event 2.
    signal(1);
    std::vector<std::shared_ptr<Vxl::CEvent>> Received;
    std::thread::id SlotThread;
    auto Connection = env()->eventOccurred().connect([&](std::shared_ptr<Vxl::CEvent> Event) {
        Received.push_back(Event);
        SlotThread = std::this_thread::get_id();
    });
    Log.clear();
    auto Event = testEvent(2);
    env()->signalEvent(Event);
    ASSERT_EQ(1u, Received.size());
    EXPECT_EQ(Event, Received[0]);
    // Delivery is synchronous on the signalling thread and, as the empty log shows, is not traced.
    EXPECT_EQ(std::this_thread::get_id(), SlotThread);
    EXPECT_TRUE(Log.records().empty());
    EXPECT_EQ(1u, readNumber());
    std::shared_ptr<Vxl::CEvent> None;
    EXPECT_FALSE(env()->readEventQueue(None));

    Connection.disconnect();
    signal(3);
    EXPECT_EQ(3u, readNumber());
}

TEST_F(EventQueue, SlotWithExpiredTrackedObjectCountsAsNone)
{
    auto Tracked = std::make_shared<int>(0);
    int Calls = 0;
    env()->eventOccurred().connect(
        Vxl::tEventSignal::slot_type([&Calls](std::shared_ptr<Vxl::CEvent>) { ++Calls; }).track_foreign(Tracked));
    signal(1);
    EXPECT_EQ(1, Calls);
    Tracked.reset();
    signal(2);
    EXPECT_EQ(1, Calls);
    EXPECT_EQ(2u, readNumber());
}

TEST_F(EventQueue, NullEventIsIgnored)
{
    std::shared_ptr<Vxl::CEvent> Null;
    env()->signalEvent(Null);
    std::shared_ptr<Vxl::CEvent> Event;
    EXPECT_FALSE(env()->readEventQueue(Event));
}

TEST_F(EventQueue, ConcurrentWritersLoseNothingUnreported)
{
    // Only WARN and above are captured, so every captured line is one lost event.
    VxlTest::LogCapture Log({"EventLogger"}, log4cplus::WARN_LOG_LEVEL);
    constexpr uint32_t Writers = 4;
    constexpr uint32_t PerWriter = 10000;
    std::atomic<uint32_t> Running{Writers};
    std::vector<int> Seen(Writers * PerWriter, 0);
    std::vector<std::thread> Threads;
    for (uint32_t w = 0; w < Writers; ++w) {
        Threads.emplace_back([w, &Running] {
            for (uint32_t i = 0; i < PerWriter; ++i) {
                signal(w * PerWriter + i);
            }
            --Running;
        });
    }
    uint32_t Read = 0;
    auto drain = [&] {
        std::shared_ptr<Vxl::CEvent> Event;
        while (env()->readEventQueue(Event)) {
            ++Seen.at(Event->getData1());
            ++Read;
        }
    };
    while (Running.load() != 0) {
        drain();
    }
    for (auto& Thread : Threads) {
        Thread.join();
    }
    drain();
    const auto Lost = Log.texts("EventLogger").size();
    // Each event is either read or reported lost: read plus lost is 40000, and no event is read
    // twice.
    EXPECT_EQ(Writers * PerWriter, Read + Lost);
    for (int Count : Seen) {
        ASSERT_LE(Count, 1);
    }
}
