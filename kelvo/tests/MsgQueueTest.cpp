/*
 * Tests CMsgQueue, a bounded queue whose write and read take a timeout in milliseconds, where 0
 * returns at once. The cases cover rejection of zero capacity, refusal when full, first-in
 * first-out order over repeated use of the storage, timeouts on both ends, a blocked reader
 * receiving a later write, flush, and many writers and readers sharing one small queue.
 */
#include <kelvo/MsgQueue.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using Kelvo::CMsgQueue;

TEST(MsgQueueTest, CapacityZeroIsRejected)
{
    EXPECT_THROW(CMsgQueue<int>(0), std::invalid_argument);
}

TEST(MsgQueueTest, FullQueueRefusesUntilRead)
{
    // Capacity 1: the second write with timeout 0 fails at once rather than waiting for a reader.
    CMsgQueue<int> queue(1);
    EXPECT_TRUE(queue.write(1, 0));
    EXPECT_FALSE(queue.write(2, 0));
    int item = 0;
    EXPECT_TRUE(queue.read(item, 0));
    EXPECT_EQ(item, 1);
    EXPECT_TRUE(queue.write(3, 0));
    EXPECT_TRUE(queue.read(item, 0));
    EXPECT_EQ(item, 3);
    EXPECT_FALSE(queue.read(item, 0));
}

TEST(MsgQueueTest, OrderIsKeptAcrossTheWrap)
{
    CMsgQueue<int> queue(1024);
    // The first round moves the positions to 1000, so the second round of 100 runs past the 1024
    // capacity and must wrap.
    for (int round : {1000, 100}) {
        for (int i = 0; i < round; ++i) {
            ASSERT_TRUE(queue.write(i, 0));
        }
        for (int i = 0; i < round; ++i) {
            int item = -1;
            ASSERT_TRUE(queue.read(item, 0));
            ASSERT_EQ(item, i);
        }
    }
    int item = 0;
    EXPECT_FALSE(queue.read(item, 0));
}

TEST(MsgQueueTest, ReadOnEmptyTimesOutAndLeavesItem)
{
    CMsgQueue<std::shared_ptr<int>> queue(4);
    auto item = std::make_shared<int>(7);
    auto start = std::chrono::steady_clock::now();
    // The failed read leaves item untouched, still pointing at 7; the 45 ms bound allows for clock
    // slack against the 50 ms timeout.
    EXPECT_FALSE(queue.read(item, 50));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(45));
    ASSERT_TRUE(item);
    EXPECT_EQ(*item, 7);
}

TEST(MsgQueueTest, WriteOnFullTimesOut)
{
    CMsgQueue<int> queue(1);
    ASSERT_TRUE(queue.write(1, 0));
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.write(2, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
    int item = 0;
    EXPECT_TRUE(queue.read(item, 0));
    EXPECT_EQ(item, 1);
}

TEST(MsgQueueTest, BlockedReaderGetsLaterWrite)
{
    CMsgQueue<int> queue(2);
    // The writer sleeps so the reader blocks first; the long timeout is only an upper bound for
    // slow machines.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        queue.write(42, 0);
    });
    int item = 0;
    EXPECT_TRUE(queue.read(item, 30000));
    EXPECT_EQ(item, 42);
    writer.join();
}

TEST(MsgQueueTest, FlushEmptiesQueue)
{
    CMsgQueue<int> queue(2);
    queue.write(1, 0);
    queue.write(2, 0);
    // Flush drops both items and frees the whole capacity, as the two writes that follow show.
    queue.flush();
    int item = 0;
    EXPECT_FALSE(queue.read(item, 0));
    EXPECT_TRUE(queue.write(3, 0));
    EXPECT_TRUE(queue.write(4, 0));
    EXPECT_TRUE(queue.read(item, 0));
    EXPECT_EQ(item, 3);
}

TEST(MsgQueueTest, ManyWritersAndReadersDeliverEveryItemOnce)
{
    constexpr int Writers = 4;
    constexpr int Readers = 4;
    constexpr int PerWriter = 10000;
    // Sixteen slots against 40000 items keep writers waiting on a full queue and readers on an
    // empty one.
    CMsgQueue<int> queue(16);
    std::vector<std::atomic<int>> seen(Writers * PerWriter);
    std::atomic<int> received{0};
    std::atomic<int> failedWrites{0};

    std::vector<std::thread> threads;
    for (int r = 0; r < Readers; ++r) {
        threads.emplace_back([&] {
            int item = 0;
            // A reader stops once 1000 ms pass with nothing to read, which happens after every
            // writer has finished.
            while (queue.read(item, 1000)) {
                seen[static_cast<size_t>(item)]++;
                received++;
            }
        });
    }
    for (int w = 0; w < Writers; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < PerWriter; ++i) {
                if (!queue.write(w * PerWriter + i, 1000)) {
                    failedWrites++;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failedWrites.load(), 0);
    EXPECT_EQ(received.load(), Writers * PerWriter);
    for (size_t i = 0; i < seen.size(); ++i) {
        // Each value 0 to 39999 arrives exactly once: none lost, none duplicated across readers.
        ASSERT_EQ(seen[i].load(), 1) << "item " << i;
    }
}
