#include <kelvo/Diag.h>
#include <kelvo/Thread.h>

#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <exception>
#include <pthread.h>
#include <system_error>

namespace Kelvo {

CThread::CThread(const std::string& Name, int Priority)
    : m_Name(Name), m_Priority(Priority), m_State(std::make_shared<RunState>())
{
}

CThread::~CThread()
{
    stopAndJoin();
}

TErrCode CThread::start()
{
    std::lock_guard<std::mutex> control(m_ControlMutex);
    {
        std::lock_guard<std::mutex> state(m_State->mutex);
        if (m_State->running) {
            return -16;
        }
    }
    if (m_Thread.joinable()) {
        m_Thread.join(); // the previous run has returned
    }
    m_StopRequested = false;
    m_State->running = true;
    try {
        m_Thread = std::thread(&CThread::threadMain, this, m_State, m_Name);
    } catch (const std::system_error& e) {
        m_State->running = false;
        return -errnoToErrCode(e.code().value());
    }
    return 0;
}

void CThread::threadMain(CThread* Self, std::shared_ptr<RunState> State, std::string Name)
{
    // The kernel keeps 15 bytes of a thread name.
    ::pthread_setname_np(::pthread_self(), Name.substr(0, 15).c_str());
    try {
        Self->run();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(Diag::diagLogger(), "Thread " << Name << ": exception left run(): " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(Diag::diagLogger(), "Thread " << Name << ": unknown exception left run()");
    }
    // Self may have been destroyed by run(): from here on only the shared
    // state and the local name.
    std::lock_guard<std::mutex> lock(State->mutex);
    State->running = false;
    State->finished.notify_all();
}

void CThread::requestStop()
{
    m_StopRequested = true;
}

bool CThread::isActive() const
{
    return m_State->running && !m_StopRequested;
}

bool CThread::waitForCompletion(unsigned Timeout_ms)
{
    if (std::this_thread::get_id() == m_Thread.get_id()) {
        return false; // a thread cannot wait for its own end
    }
    RunState& state = *m_State;
    std::unique_lock<std::mutex> lock(state.mutex);
    return state.finished.wait_for(lock, std::chrono::milliseconds(Timeout_ms), [&state] { return !state.running; });
}

void CThread::stopAndJoin()
{
    requestStop();
    std::lock_guard<std::mutex> control(m_ControlMutex);
    if (!m_Thread.joinable()) {
        return;
    }
    if (std::this_thread::get_id() == m_Thread.get_id()) {
        // Destroyed from its own run(): joining would deadlock. The thread
        // ends as soon as run() returns and then touches only its own
        // reference to the run state.
        LOG4CPLUS_ERROR(Diag::diagLogger(), "Thread " << m_Name << " destroyed from its own run()");
        m_Thread.detach();
        return;
    }
    m_Thread.join();
}

void CThread::sleep(unsigned Msecs)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Msecs));
}

} // namespace Kelvo
