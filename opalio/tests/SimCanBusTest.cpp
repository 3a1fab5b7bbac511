#include <opalio/controller/sim/SimCanBus.h>
#include <opalio/controller/sim/SimCanController.h>

#include <kelvo/TestClock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

using namespace Kelvo;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Reads one frame, waiting up to Wait_ms in all.
TErrCode readWithin(CSimCanController& c, CCANMsg& Msg, int Wait_ms = 1000)
{
    const auto Deadline = SteadyClock::now() + std::chrono::milliseconds(Wait_ms);
    TErrCode Result = -790;
    while (SteadyClock::now() < Deadline) {
        Result = c.readEvent(Msg, nullptr);
        if (Result != -790)
            return Result;
    }
    return Result;
}

long long msSince(SteadyClock::time_point Start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - Start).count();
}

TEST(SimCanBusTest, ControllerDefaults)
{
    CSimCanBus Bus;
    CSimCanController c(&Bus);
    EXPECT_EQ(BAUD_KBIT_500, c.getBaudRate());
    uint32_t Rd = 0;
    uint32_t Wr = 0;
    c.getTimeouts(Rd, Wr);
    EXPECT_EQ(10u, Rd);
    EXPECT_EQ(200u, Wr);
    EXPECT_EQ(CStdCanIdFilter::RX_LEVEL_ALL, c.SwMsgFilter().rxLevel());
    EXPECT_EQ(0, c.open(BAUD_KBIT_125));
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(BAUD_KBIT_125, c.getBaudRate());
    EXPECT_EQ(0, c.close());
    EXPECT_FALSE(c.isOpen());
    EXPECT_STREQ("CSimCanBus", Bus.getThreadObj()->name().c_str());
    EXPECT_EQ(6, Bus.getThreadObj()->priority());
}

TEST(SimCanBusTest, EveryControllerReadsAFrameWithItsOwnTimestamp)
{
    CTestClock TestClock(5000);
    CSimCanBus Bus;
    CSimCanController A(&Bus);
    TestClock.advance(500);
    CSimCanController B(&Bus);
    TestClock.advance(1000);

    CCANMsg Msg(0x181, 2);
    Msg[0] = 1;
    Msg[1] = 2;
    ASSERT_EQ(0, A.writeMsg(Msg));

    CCANMsg RxA;
    CCANMsg RxB;
    ASSERT_EQ(0, readWithin(A, RxA));
    ASSERT_EQ(0, readWithin(B, RxB));
    EXPECT_EQ(0x181u, RxA.getID());
    EXPECT_EQ(2, RxB[1]);
    EXPECT_EQ(15000u, RxA.getTimestamp());
    EXPECT_EQ(10000u, RxB.getTimestamp());
}

TEST(SimCanBusTest, ClosedControllerStillReceives)
{
    CSimCanBus Bus;
    CSimCanController A(&Bus);
    CSimCanController B(&Bus);
    A.open(BAUD_KBIT_500);
    A.close();
    ASSERT_EQ(0, B.writeMsg(CCANMsg(0x700, 1)));
    CCANMsg Rx;
    EXPECT_EQ(0, readWithin(A, Rx));
}

TEST(SimCanBusTest, RejectingFilterConsumesTheFrame)
{
    CSimCanBus Bus;
    CSimCanController A(&Bus);
    A.msgFilter().setAcceptNone();
    A.setTimeouts(500, 0);
    ASSERT_EQ(0, A.writeMsg(CCANMsg(0x181, 0)));
    CCANMsg Rx;
    EXPECT_EQ(-790, A.readEvent(Rx, nullptr));
    A.msgFilter().setAcceptAll();
    A.setTimeouts(20, 0);
    EXPECT_EQ(-790, A.readEvent(Rx, nullptr));
}

// Frames the acceptance filter refuses never take room in the receive queue:
// far more of them than the queue holds come before the one frame taken,
// and nothing is dropped.
TEST(SimCanBusTest, RefusedFramesNeverEnterTheReceiveQueue)
{
    CSimCanBus Bus;
    CSimCanController Writer(&Bus);
    CSimCanController Filtered(&Bus);
    Filtered.msgFilter().setAcceptNone();
    Filtered.msgFilter().setMsgAccept(0x181, true);
    Writer.setTimeouts(0, 0);
    CCANMsg Rx;
    // The writer gets its own frames back. A few hundred of them on their
    // way at most: the bus's queue never fills, however slowly a loaded
    // machine runs the bus.
    int Back = 0;
    for (int i = 0; i < 3000; ++i) {
        const auto Deadline = SteadyClock::now() + std::chrono::seconds(30);
        while (i - Back >= 256 && SteadyClock::now() < Deadline) {
            if (Writer.readEvent(Rx, nullptr) == 0)
                ++Back;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(0, Writer.writeMsg(CCANMsg(0x605, 8)));
        while (Writer.readEvent(Rx, nullptr) == 0)
            ++Back;
    }
    CCANMsg Wanted(0x181, 2);
    Wanted.m_Data.words[0] = 0x1234;
    ASSERT_EQ(0, Writer.writeMsg(Wanted));
    ASSERT_EQ(0, readWithin(Filtered, Rx));
    EXPECT_EQ(0x181u, Rx.getID());
    EXPECT_EQ(0x1234, Rx.m_Data.words[0]);
    EXPECT_EQ(0u, Filtered.droppedRxFrames());
    Filtered.setTimeouts(0, 0);
    EXPECT_EQ(-790, Filtered.readEvent(Rx, nullptr));
}

// Reads from the controller's empty queue and gives the milliseconds until
// the read timed out, or -1 when it still waits after 30 s (a frame then
// ends the wait).
long long msUntilTheReadTimesOut(CSimCanBus& Bus, CSimCanController& c)
{
    auto Read = std::async(std::launch::async, [&c] {
        CCANMsg Rx;
        const auto Start = SteadyClock::now();
        return c.readEvent(Rx, nullptr) == -790 ? msSince(Start) : -1;
    });
    if (Read.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
        return Read.get();
    CSimCanController Waker(&Bus);
    (void)Waker.writeMsg(CCANMsg(0x181, 0));
    Read.wait();
    return -1;
}

// Every read of the empty queue lasts its read time-out at least; the
// quickest of a few tries comes back soon after it, however loaded the
// machine.
TEST(SimCanBusTest, EmptyQueueTimesOutAfterTheReadTimeout)
{
    CSimCanBus Bus;
    CSimCanController A(&Bus);
    struct Case {
        uint32_t Set_ms; // 0: the default
        long long Timeout_ms;
        long long Quickest_ms; // upper bound of the quickest read
    };
    // 50 ms would be 50 s, were the time-out taken as seconds.
    for (const Case& C : {Case{0, 10, 40}, Case{50, 50, 90}}) {
        if (C.Set_ms != 0)
            A.setTimeouts(C.Set_ms, 0);
        long long Quickest = -1;
        for (int Try = 0; Try < 30 && (Quickest < 0 || Quickest >= C.Quickest_ms); ++Try) {
            const long long Ms = msUntilTheReadTimesOut(Bus, A);
            ASSERT_GE(Ms, C.Timeout_ms - 1) << "read time-out " << C.Timeout_ms;
            Quickest = Quickest < 0 ? Ms : std::min(Quickest, Ms);
        }
        EXPECT_LT(Quickest, C.Quickest_ms) << "read time-out " << C.Timeout_ms;
    }
}

TEST(SimCanBusTest, AttachLimitIs127Controllers)
{
    CSimCanBus Bus;
    std::vector<std::unique_ptr<CSimCanController>> Ctrls;
    for (int i = 0; i < 127; ++i)
        Ctrls.emplace_back(new CSimCanController(&Bus));
    EXPECT_EQ(127u, Bus.attachedControllers());
    CSimCanController Extra(&Bus);
    EXPECT_EQ(127u, Bus.attachedControllers());
    EXPECT_FALSE(Bus.addSimCanController(&Extra));

    ASSERT_EQ(0, Extra.writeMsg(CCANMsg(0x181, 0))); // its writes still go out
    CCANMsg Rx;
    EXPECT_EQ(0, readWithin(*Ctrls[0], Rx));
    EXPECT_EQ(0, readWithin(*Ctrls[126], Rx));
    Extra.setTimeouts(100, 0);
    EXPECT_EQ(-790, Extra.readEvent(Rx, nullptr));

    // A destroyed controller frees its slot.
    Ctrls.pop_back();
    EXPECT_EQ(126u, Bus.attachedControllers());
    EXPECT_TRUE(Bus.addSimCanController(&Extra));
    Ctrls.clear();
    EXPECT_EQ(1u, Bus.attachedControllers());
}

TEST(SimCanBusTest, UnreadControllerDropsWhileOthersReceiveEverything)
{
    CSimCanBus Bus;
    CSimCanController Unread(&Bus);
    CSimCanController Reader(&Bus);
    constexpr int Frames = 10000;

    // Waits for the full queue (200 ms a frame, half an hour for these)
    // would leave most frames unsent by then.
    const auto Deadline = SteadyClock::now() + std::chrono::seconds(30);
    std::atomic<int> Received{0};
    std::atomic<int> OutOfOrder{0};
    std::thread ReaderThread([&] {
        CCANMsg Rx;
        while (Received < Frames && SteadyClock::now() < Deadline) {
            if (Reader.readEvent(Rx, nullptr) != 0)
                continue;
            if (Rx.m_Data.words[0] != static_cast<uint16_t>(Received.load()))
                ++OutOfOrder;
            ++Received;
        }
    });
    for (int i = 0; i < Frames && SteadyClock::now() < Deadline; ++i) {
        // The reader stays within its own queue; the unread one overflows.
        while (i - Received.load() > 512 && SteadyClock::now() < Deadline)
            std::this_thread::yield();
        CCANMsg Msg(0x200, 2);
        Msg.m_Data.words[0] = static_cast<uint16_t>(i);
        ASSERT_EQ(0, Reader.writeMsg(Msg));
    }
    ReaderThread.join();
    EXPECT_EQ(Frames, Received.load());
    EXPECT_EQ(0, OutOfOrder.load());
    EXPECT_EQ(0u, Reader.droppedRxFrames());
    EXPECT_EQ(static_cast<uint64_t>(Frames - 1024), Unread.droppedRxFrames());

    CCANMsg Rx;
    int Held = 0;
    Unread.setTimeouts(0, 0);
    while (Unread.readEvent(Rx, nullptr) == 0) {
        EXPECT_EQ(Held, Rx.m_Data.words[0]);
        ++Held;
    }
    EXPECT_EQ(1024, Held);
}

TEST(SimCanBusTest, ControllerDestroyedWhileFramesFlow)
{
    CSimCanBus Bus;
    CSimCanController Writer(&Bus);
    std::atomic<bool> Stop{false};
    std::thread Traffic([&] {
        while (!Stop)
            Writer.writeMsg(CCANMsg(0x181, 8));
    });
    std::thread Drain([&] {
        CCANMsg Rx;
        while (!Stop)
            Writer.readEvent(Rx, nullptr);
    });
    for (int i = 0; i < 20; ++i) {
        auto Victim = std::make_unique<CSimCanController>(&Bus);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        Victim.reset();
    }
    Stop = true;
    Traffic.join();
    Drain.join();
    EXPECT_EQ(1u, Bus.attachedControllers());
}

TEST(SimCanBusTest, WritesAfterTheBusIsGoneFail)
{
    auto Bus = std::make_unique<CSimCanBus>();
    CSimCanController A(Bus.get());
    Bus.reset();
    EXPECT_EQ(-770, A.writeMsg(CCANMsg(0x181, 0)));
    CCANMsg Rx;
    EXPECT_EQ(-790, A.readEvent(Rx, nullptr));
}

TEST(SimCanBusTest, BusDestroyedWhileItsQueueIsFull)
{
    auto Bus = std::make_unique<CSimCanBus>();
    CSimCanController Unread(Bus.get());
    std::atomic<int> Failures{0};
    std::atomic<bool> Stop{false};
    // Fills the controller's queue, so the bus goes while the writer writes
    // and the delivery thread drops frames for the full queue.
    std::thread Writer([&] {
        while (!Stop) {
            if (Unread.writeMsg(CCANMsg(0x181, 0)) != 0)
                ++Failures;
        }
    });
    const auto Deadline = SteadyClock::now() + std::chrono::seconds(5);
    while (Unread.droppedRxFrames() == 0 && SteadyClock::now() < Deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(Unread.droppedRxFrames(), 0u);
    // Waits for the full queue would hold the bus's end for 200 ms a frame.
    const auto Start = SteadyClock::now();
    Bus.reset();
    EXPECT_LT(msSince(Start), 30000);
    Stop = true;
    Writer.join();
    EXPECT_EQ(-770, Unread.writeMsg(CCANMsg(0x181, 0)));
}

} // namespace
