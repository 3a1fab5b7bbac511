#pragma once
#include <kelvo/ErrorCodes.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace Kelvo {

// A named worker thread. A subclass overrides run() and, in its own
// destructor, calls stopAndJoin() so that run() never outlives the subclass.
// The base destructor stops and joins as well; a thread is never detached.
class CThread {
public:
    // Priority 0 (lowest) .. 6 (highest) is a scheduling hint.
    explicit CThread(const std::string& Name, int Priority = 3);
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // The thread's body. It should return soon after isActive() turns false.
    virtual void run() {}

    // Starts the thread: 0, -16 when it is already running, or the negative
    // errno when the thread cannot be created. A thread whose run() has
    // returned may be started again.
    TErrCode start();
    // Asks run() to end; isActive() is false from now on.
    void requestStop();
    // True while the thread runs and no stop was requested.
    bool isActive() const;
    // Waits up to Timeout_ms for run() to return; true when it has returned
    // (or the thread never ran).
    bool waitForCompletion(unsigned Timeout_ms);

    const std::string& name() const { return m_Name; }
    int priority() const { return m_Priority; }

    // Blocks the calling thread for Msecs milliseconds.
    static void sleep(unsigned Msecs);

protected:
    // Requests the stop and joins the thread; safe to call more than once.
    void stopAndJoin();

private:
    void threadMain();

    std::string m_Name;
    int m_Priority;
    std::thread m_Thread;
    std::atomic<bool> m_StopRequested{false};
    std::atomic<bool> m_Running{false};
    std::mutex m_ControlMutex; // start and join
    mutable std::mutex m_StateMutex;
    std::condition_variable m_Finished;
};

} // namespace Kelvo
