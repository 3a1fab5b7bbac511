#include <opalio/controller/sim/SimCanBus.h>
#include <opalio/controller/sim/SimCanController.h>

#include <kelvo/TestClock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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

TEST(SimCanBusTest, EmptyQueueTimesOutAfterTheReadTimeout)
{
    CSimCanBus Bus;
    CSimCanController A(&Bus);
    CCANMsg Rx;
    auto Start = SteadyClock::now();
    EXPECT_EQ(-790, A.readEvent(Rx, nullptr));
    long long Elapsed = msSince(Start);
    EXPECT_GE(Elapsed, 9);
    EXPECT_LT(Elapsed, 500);

    A.setTimeouts(50, 0);
    Start = SteadyClock::now();
    EXPECT_EQ(-790, A.readEvent(Rx, nullptr));
    Elapsed = msSince(Start);
    EXPECT_GE(Elapsed, 49);
    EXPECT_LT(Elapsed, 600);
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

    std::atomic<int> Received{0};
    std::atomic<int> OutOfOrder{0};
    std::thread ReaderThread([&] {
        CCANMsg Rx;
        const auto Deadline = SteadyClock::now() + std::chrono::seconds(20);
        while (Received < Frames && SteadyClock::now() < Deadline) {
            if (Reader.readEvent(Rx, nullptr) != 0)
                continue;
            if (Rx.m_Data.words[0] != static_cast<uint16_t>(Received.load()))
                ++OutOfOrder;
            ++Received;
        }
    });
    auto Start = SteadyClock::now();
    for (int i = 0; i < Frames; ++i) {
        // The reader stays within its own queue; the unread one overflows.
        while (i - Received.load() > 512)
            std::this_thread::yield();
        CCANMsg Msg(0x200, 2);
        Msg.m_Data.words[0] = static_cast<uint16_t>(i);
        ASSERT_EQ(0, Reader.writeMsg(Msg));
    }
    ReaderThread.join();
    EXPECT_EQ(Frames, Received.load());
    EXPECT_EQ(0, OutOfOrder.load());
    // Bounded by the bus, not by waits for the full queue (they took 200 ms
    // a frame, half an hour for these).
    EXPECT_LT(msSince(Start), 10000);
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
    const auto Start = SteadyClock::now();
    Bus.reset();
    EXPECT_LT(msSince(Start), 2000);
    Stop = true;
    Writer.join();
    EXPECT_EQ(-770, Unread.writeMsg(CCANMsg(0x181, 0)));
}

} // namespace
