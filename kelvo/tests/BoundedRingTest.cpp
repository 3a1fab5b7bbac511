#include <kelvo/BoundedRing.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <thread>
#include <vector>

using Kelvo::CBoundedRing;

namespace {

struct Tagged {
    uint32_t Producer = 0;
    uint32_t Number = 0;
};

#if defined(__SANITIZE_THREAD__)
constexpr uint32_t FramesPerProducer = 250000; // the thread sanitizer is ~20x slower
#else
constexpr uint32_t FramesPerProducer = 1000000;
#endif

// Runs Task in a thread that may use only the first Count CPUs of the
// process; false when the process has fewer or the thread cannot be pinned.
template <typename Work>
bool onCpus(int Count, Work&& Task)
{
    cpu_set_t Allowed;
    CPU_ZERO(&Allowed);
    if (::sched_getaffinity(0, sizeof(Allowed), &Allowed) != 0 || CPU_COUNT(&Allowed) < Count)
        return false;
    cpu_set_t Chosen;
    CPU_ZERO(&Chosen);
    for (int Cpu = 0, Taken = 0; Cpu < CPU_SETSIZE && Taken < Count; ++Cpu) {
        if (CPU_ISSET(Cpu, &Allowed)) {
            CPU_SET(Cpu, &Chosen);
            ++Taken;
        }
    }
    bool Pinned = false;
    std::thread Thread([&] {
        Pinned = ::pthread_setaffinity_np(::pthread_self(), sizeof(Chosen), &Chosen) == 0;
        if (Pinned)
            Task();
    });
    Thread.join();
    return Pinned;
}

} // namespace

TEST(BoundedRingTest, CapacityIsAPowerOfTwoAndZeroIsRejected)
{
    EXPECT_THROW(CBoundedRing<int>(0), std::invalid_argument);
    EXPECT_EQ(1u, CBoundedRing<int>(1).capacity());
    EXPECT_EQ(8u, CBoundedRing<int>(5).capacity());
    EXPECT_EQ(1024u, CBoundedRing<int>(1024).capacity());
}

TEST(BoundedRingTest, FullRingRefusesAndOrderHoldsAcrossManyWraps)
{
    CBoundedRing<int> Ring(4);
    int Next = 0;
    int Expected = 0;
    int Item = -1;
    for (int Round = 0; Round < 1000; ++Round) {
        // Fill it up, then take a varying number back out.
        while (Ring.tryPush(Next))
            ++Next;
        EXPECT_FALSE(Ring.tryPush(Next));
        for (int i = 0; i <= Round % 4; ++i) {
            ASSERT_TRUE(Ring.tryPop(Item));
            ASSERT_EQ(Expected++, Item);
        }
    }
    while (Ring.tryPop(Item))
        ASSERT_EQ(Expected++, Item);
    EXPECT_EQ(Next, Expected);
    EXPECT_FALSE(Ring.pop(Item, 0));
}

// Every item of every producer is read exactly once, in the order its
// producer pushed it.
TEST(BoundedRingTest, FourProducersEveryItemOnceInProducerOrder)
{
    constexpr uint32_t Producers = 4;
    CBoundedRing<Tagged> Ring(1024);
    std::vector<std::thread> Threads;
    for (uint32_t p = 0; p < Producers; ++p) {
        Threads.emplace_back([&Ring, p] {
            Tagged Item;
            Item.Producer = p;
            for (uint32_t n = 0; n < FramesPerProducer; ++n) {
                Item.Number = n;
                while (!Ring.tryPush(Item))
                    std::this_thread::yield();
            }
        });
    }
    std::vector<uint32_t> NextOf(Producers, 0);
    uint64_t Misordered = 0;
    Tagged Item;
    for (uint64_t Read = 0; Read < uint64_t(Producers) * FramesPerProducer; ++Read) {
        ASSERT_TRUE(Ring.pop(Item, 10000)) << "item " << Read << " did not come";
        ASSERT_LT(Item.Producer, Producers);
        if (Item.Number != NextOf[Item.Producer])
            ++Misordered;
        NextOf[Item.Producer] = Item.Number + 1;
    }
    for (auto& Thread : Threads)
        Thread.join();
    EXPECT_EQ(0u, Misordered);
    for (uint32_t p = 0; p < Producers; ++p)
        EXPECT_EQ(FramesPerProducer, NextOf[p]) << "producer " << p;
    EXPECT_FALSE(Ring.tryPop(Item));
}

// A consumer parked without a time-out is woken by a push, and by wake();
// a time-out ends the wait with nothing taken.
TEST(BoundedRingTest, ParkedConsumerWakesForAnItemOrWakeAndTimesOut)
{
    CBoundedRing<int> Ring(8);
    int Item = 0;
    const auto Start = std::chrono::steady_clock::now();
    EXPECT_FALSE(Ring.pop(Item, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds(30));

    for (int Round = 0; Round < 200; ++Round) {
        auto Taken = std::async(std::launch::async, [&Ring] {
            int Got = -1;
            return Ring.pop(Got, CBoundedRing<int>::WaitForever) ? Got : -1;
        });
        if (Round % 2 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(200)); // let it park
        ASSERT_TRUE(Ring.tryPush(Round));
        ASSERT_EQ(std::future_status::ready, Taken.wait_for(std::chrono::seconds(10))) << "round " << Round;
        EXPECT_EQ(Round, Taken.get());
    }

    auto Woken = std::async(std::launch::async, [&Ring] {
        int Got = -1;
        return Ring.pop(Got, CBoundedRing<int>::WaitForever);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Ring.wake();
    ASSERT_EQ(std::future_status::ready, Woken.wait_for(std::chrono::seconds(10)));
    EXPECT_FALSE(Woken.get());

    // A wake-up given before the pop is kept for it; an item still comes first.
    ASSERT_TRUE(Ring.tryPush(7));
    Ring.wake();
    EXPECT_TRUE(Ring.pop(Item, CBoundedRing<int>::WaitForever));
    EXPECT_EQ(7, Item);
    EXPECT_FALSE(Ring.pop(Item, CBoundedRing<int>::WaitForever));
}

// Where the threads may use one CPU only, the producer cannot run while the
// consumer spins: the ring parks at once, and every hand-over still arrives.
// With two CPUs it spins as before.
TEST(BoundedRingTest, RingOnOneCpuParksWithoutSpinning)
{
    bool Spins = true;
    int Echoed = 0;
    ASSERT_TRUE(onCpus(1, [&] {
        CBoundedRing<int> There(4);
        CBoundedRing<int> Back(4);
        Spins = There.spinsBeforeParking() || Back.spinsBeforeParking();
        // The echo thread inherits the single CPU.
        std::thread Echo([&] {
            int Item = 0;
            while (There.pop(Item, 10000) && Item >= 0)
                Back.tryPush(Item);
        });
        for (int i = 0; i < 2000; ++i) {
            int Item = -1;
            There.tryPush(i);
            if (!Back.pop(Item, 10000) || Item != i)
                break;
            ++Echoed;
        }
        There.tryPush(-1);
        Echo.join();
    }));
    EXPECT_FALSE(Spins);
    EXPECT_EQ(2000, Echoed);

    bool SpinsOnTwo = false;
    if (!onCpus(2, [&] { SpinsOnTwo = CBoundedRing<int>(4).spinsBeforeParking(); }))
        GTEST_SKIP() << "the process may use one CPU only";
    EXPECT_TRUE(SpinsOnTwo);
}
