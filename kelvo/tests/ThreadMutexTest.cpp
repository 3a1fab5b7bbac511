#include <kelvo/Mutex.h>
#include <kelvo/Thread.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

using Kelvo::CThread;

TEST(MutexTest, NestedLockBlocksOthersUntilLastUnlock)
{
    Kelvo::CMutex mutex;
    mutex.lock();
    mutex.lock();
    mutex.lock();
    std::atomic<bool> acquired{false};
    std::thread other([&] {
        mutex.lock();
        acquired = true;
        mutex.unlock();
    });
    mutex.unlock();
    mutex.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load());
    mutex.unlock();
    other.join();
    EXPECT_TRUE(acquired.load());
}

TEST(MutexTest, GuardLocksByPointerAndReference)
{
    Kelvo::CMutex mutex;
    {
        Kelvo::CGuard byPointer(&mutex);
        Kelvo::CGuard byReference(mutex);
        EXPECT_EQ(byPointer.m_pMutex, &mutex);
        std::thread other([&] { EXPECT_FALSE(mutex.tryLock()); });
        other.join();
    }
    std::thread other([&] {
        EXPECT_TRUE(mutex.tryLock());
        mutex.unlock();
    });
    other.join();
    Kelvo::CGuard none(static_cast<Kelvo::CMutex*>(nullptr));
    EXPECT_EQ(none.m_pMutex, nullptr);
}

namespace {

class PollingThread : public CThread {
public:
    PollingThread() : CThread("kelvo-poll-thread-long-name", 4) {}
    ~PollingThread() override { stopAndJoin(); }
    void run() override
    {
        char name[32] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof(name));
        seenName = name;
        started = true;
        while (isActive()) {
            sleep(1);
            ++loops;
        }
    }
    std::string seenName;
    std::atomic<bool> started{false};
    std::atomic<int> loops{0};
};

class ThrowingThread : public CThread {
public:
    ThrowingThread() : CThread("thrower") {}
    ~ThrowingThread() override { stopAndJoin(); }
    void run() override { throw std::runtime_error("worker failed"); }
};

} // namespace

TEST(ThreadTest, RunsNamedUntilStopRequested)
{
    PollingThread thread;
    EXPECT_FALSE(thread.isActive());
    ASSERT_EQ(thread.start(), 0);
    EXPECT_EQ(thread.start(), -16);
    while (!thread.started) {
        CThread::sleep(1);
    }
    EXPECT_TRUE(thread.isActive());
    EXPECT_FALSE(thread.waitForCompletion(10));
    thread.requestStop();
    EXPECT_FALSE(thread.isActive());
    EXPECT_TRUE(thread.waitForCompletion(2000));
    EXPECT_EQ(thread.seenName, "kelvo-poll-thre"); // 15 bytes kept
    EXPECT_EQ(thread.priority(), 4);
}

TEST(ThreadTest, CanBeStartedAgainAfterRunReturned)
{
    PollingThread thread;
    ASSERT_EQ(thread.start(), 0);
    thread.requestStop();
    ASSERT_TRUE(thread.waitForCompletion(2000));
    thread.started = false;
    ASSERT_EQ(thread.start(), 0);
    while (!thread.started) {
        CThread::sleep(1);
    }
    EXPECT_TRUE(thread.isActive());
}

TEST(ThreadTest, ExceptionLeavingRunIsLogged)
{
    VxlTest::LogCapture log({"DiagLogger"});
    ThrowingThread thread;
    ASSERT_EQ(thread.start(), 0);
    ASSERT_TRUE(thread.waitForCompletion(2000));
    EXPECT_TRUE(log.containsFragment("DiagLogger", "worker failed"));
    EXPECT_TRUE(log.containsFragment("DiagLogger", "thrower"));
}

TEST(ThreadTest, DestructorStopsAndJoins)
{
    auto thread = std::make_unique<PollingThread>();
    ASSERT_EQ(thread->start(), 0);
    while (!thread->started) {
        CThread::sleep(1);
    }
    thread.reset(); // must neither hang nor leave the thread running
    SUCCEED();
}

TEST(ThreadTest, SleepBlocksAtLeastTheTime)
{
    auto start = std::chrono::steady_clock::now();
    CThread::sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}
