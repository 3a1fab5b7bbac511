/*
 * Tests the recursive mutex, its scope guard and the thread class. CMutex can be locked repeatedly
 * by its owner and is released only by the matching last unlock; CGuard locks for its scope, by
 * pointer or by reference, and accepts null. The CThread subclasses poll isActive in run, so
 * requestStop ends them. The tests check that destruction waits for run to return, that a thread
 * deleting itself is not joined but logged, and that an exception leaving run is logged with the
 * thread's name.
 */
#include <kelvo/Mutex.h>
#include <kelvo/Thread.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>

using Kelvo::CThread;

// Three locks need three unlocks; after two, the 50 ms sleep checks that the other thread is still
// blocked.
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
        // Both guards lock the same mutex in one thread, which works only because the mutex is
        // recursive.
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
    // A guard built from a null pointer keeps null and locks nothing.
    Kelvo::CGuard none(static_cast<Kelvo::CMutex*>(nullptr));
    EXPECT_EQ(none.m_pMutex, nullptr);
}

namespace {

class PollingThread : public CThread {
public:
    // The name is longer than a Linux thread name can keep; 4 is the priority that priority()
    // reads back.
    PollingThread() : CThread("kelvo-poll-thread-long-name", 4) {}
    ~PollingThread() override { stopAndJoin(); }
    void run() override
    {
        char name[32] = {};
        ::pthread_getname_np(::pthread_self(), name, sizeof(name));
        seenName = name;
        started = true;
        // isActive turns false as soon as requestStop is called, so the loop ends within about one
        // sleep of 1 ms.
        while (isActive()) {
            sleep(1);
            ++loops;
        }
    }
    std::string seenName;
    std::atomic<bool> started{false};
    std::atomic<int> loops{0};
};

// Polls until asked to stop, then lingers a little before run() returns;
// Returned outlives the object.
class LingeringThread : public CThread {
public:
    explicit LingeringThread(std::shared_ptr<std::atomic<bool>> Returned)
        : CThread("lingering"), m_Returned(std::move(Returned))
    {
    }
    ~LingeringThread() override { stopAndJoin(); }
    void run() override
    {
        started = true;
        while (isActive()) {
            sleep(1);
        }
        // Sleeping 30 ms after the stop request means a destructor that returned without joining
        // would find Returned still false.
        sleep(30);
        *m_Returned = true;
    }
    std::atomic<bool> started{false};

private:
    std::shared_ptr<std::atomic<bool>> m_Returned;
};

// Fulfils its promise when the thread that made it ends: after everything
// the thread's body did, the thread's own bookkeeping included.
struct ThreadExitSignal {
    // For the thread_local instance this runs during thread exit, after the thread's function has
    // finished, so the promise is fulfilled only then.
    ~ThreadExitSignal()
    {
        if (exited) {
            exited->set_value();
        }
    }
    std::shared_ptr<std::promise<void>> exited;
};

class SelfDeletingThread : public CThread {
public:
    explicit SelfDeletingThread(std::shared_ptr<std::promise<void>> Exited)
        : CThread("self-deleting"), m_Exited(std::move(Exited))
    {
    }
    ~SelfDeletingThread() override { stopAndJoin(); }
    void run() override
    {
        // thread_local keeps the signal alive past delete this, and its shared pointer copy keeps
        // the promise alive after m_Exited is destroyed with the object.
        static thread_local ThreadExitSignal signal;
        signal.exited = m_Exited;
        delete this;
    }

private:
    std::shared_ptr<std::promise<void>> m_Exited;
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
    // A second start while the thread runs is refused with -16 instead of starting another thread.
    EXPECT_EQ(thread.start(), -16);
    while (!thread.started) {
        CThread::sleep(1);
    }
    EXPECT_TRUE(thread.isActive());
    // Returns false after waiting 10 because run is still looping.
    EXPECT_FALSE(thread.waitForCompletion(10));
    thread.requestStop();
    EXPECT_FALSE(thread.isActive());
    EXPECT_TRUE(thread.waitForCompletion(30000));
    // 15 characters plus the terminator fill the 16 bytes Linux allows, and the rest of the name
    // is cut off.
    EXPECT_EQ(thread.seenName, "kelvo-poll-thre"); // 15 bytes kept
    EXPECT_EQ(thread.priority(), 4);
}

TEST(ThreadTest, CanBeStartedAgainAfterRunReturned)
{
    PollingThread thread;
    ASSERT_EQ(thread.start(), 0);
    thread.requestStop();
    ASSERT_TRUE(thread.waitForCompletion(30000));
    // Resetting the flag makes the wait below prove that the second run started, not the first.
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
    ASSERT_TRUE(thread.waitForCompletion(30000));
    EXPECT_TRUE(log.containsFragment("DiagLogger", "worker failed"));
    EXPECT_TRUE(log.containsFragment("DiagLogger", "thrower"));
}

TEST(ThreadTest, DestructorReturnsOnlyAfterRunReturned)
{
    auto returned = std::make_shared<std::atomic<bool>>(false);
    auto thread = std::make_unique<LingeringThread>(returned);
    ASSERT_EQ(thread->start(), 0);
    while (!thread->started) {
        CThread::sleep(1);
    }
    // reset runs the destructor, whose stopAndJoin has to wait through the 30 ms linger, so
    // returned is already true afterwards.
    thread.reset();
    EXPECT_TRUE(*returned);
}

// The thread cannot be joined from itself; it ends on its own without
// touching the freed object (the address sanitizer watches the rest).
TEST(ThreadTest, DeletedFromItsOwnRunEndsWithoutTouchingTheObject)
{
    VxlTest::LogCapture log({"DiagLogger"});
    auto exited = std::make_shared<std::promise<void>>();
    std::future<void> done = exited->get_future();
    auto* thread = new SelfDeletingThread(exited);
    // Dropping the test's own reference leaves the promise held only by the thread object, and
    // later by the thread_local signal.
    exited.reset();
    ASSERT_EQ(thread->start(), 0);
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The destructor runs on the thread itself, so it cannot join and logs this error instead.
    EXPECT_TRUE(log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Thread self-deleting destroyed from its own run()"));
}

TEST(ThreadTest, SleepBlocksAtLeastTheTime)
{
    auto start = std::chrono::steady_clock::now();
    CThread::sleep(20);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}
