#pragma once
#include <kelvo/ErrorCodes.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Kelvo {

// A named worker thread. A subclass overrides run() and, in its own
// destructor, calls stopAndJoin() so that run() never outlives the subclass.
// The base destructor stops and joins as well.
//
// An object destroyed from its own run() cannot join: that is logged as an
// error and the thread ends by itself when run() returns. The thread keeps
// its run state in a block of its own, so it touches nothing of the
// destroyed object after run() has returned.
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
    // Whether run() is running, shared by the object and its thread.
    struct RunState {
        std::atomic<bool> running{false};
        std::mutex mutex;
        std::condition_variable finished;
    };

    // The thread's body: calls Self->run(), then uses only State and Name.
    static void threadMain(CThread* Self, std::shared_ptr<RunState> State, std::string Name);

    std::string m_Name;
    int m_Priority;
    std::thread m_Thread;
    std::atomic<bool> m_StopRequested{false};
    std::mutex m_ControlMutex; // start and join
    const std::shared_ptr<RunState> m_State;
};

} // namespace Kelvo
