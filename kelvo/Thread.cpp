#include <kelvo/Diag.h>
#include <kelvo/Thread.h>

#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <exception>
#include <pthread.h>
#include <system_error>

namespace Kelvo {

CThread::CThread(const std::string& Name, int Priority) : m_Name(Name), m_Priority(Priority) {}

CThread::~CThread()
{
    stopAndJoin();
}

TErrCode CThread::start()
{
    std::lock_guard<std::mutex> control(m_ControlMutex);
    {
        std::lock_guard<std::mutex> state(m_StateMutex);
        if (m_Running) {
            return -16;
        }
    }
    if (m_Thread.joinable()) {
        m_Thread.join(); // the previous run has returned
    }
    m_StopRequested = false;
    m_Running = true;
    try {
        m_Thread = std::thread(&CThread::threadMain, this);
    } catch (const std::system_error& e) {
        m_Running = false;
        return -errnoToErrCode(e.code().value());
    }
    return 0;
}

void CThread::threadMain()
{
    // The kernel keeps 15 bytes of a thread name.
    ::pthread_setname_np(::pthread_self(), m_Name.substr(0, 15).c_str());
    try {
        run();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(Diag::diagLogger(), "Thread " << m_Name << ": exception left run(): " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(Diag::diagLogger(), "Thread " << m_Name << ": unknown exception left run()");
    }
    {
        std::lock_guard<std::mutex> state(m_StateMutex);
        m_Running = false;
        m_Finished.notify_all();
    }
}

void CThread::requestStop()
{
    m_StopRequested = true;
}

bool CThread::isActive() const
{
    return m_Running && !m_StopRequested;
}

bool CThread::waitForCompletion(unsigned Timeout_ms)
{
    if (std::this_thread::get_id() == m_Thread.get_id()) {
        return false; // a thread cannot wait for its own end
    }
    std::unique_lock<std::mutex> state(m_StateMutex);
    return m_Finished.wait_for(state, std::chrono::milliseconds(Timeout_ms), [this] { return !m_Running; });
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
        // ends as soon as run() returns.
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
