/*
 * Stands in for a CAN controller: a test queues read results with scriptRead and write results
 * with scriptWrites, the code under test calls writeMsg, readEvent and the filter calls, and the
 * test then inspects written, filterCalls and the counters. One mutex guards the queues and logs
 * so a reader thread and the test can use them together; open and close take no lock and only
 * touch atomics and plain fields.
 */
#include "ScriptedCanController.h"

#include <opalio/common/OpaloLog.h>

#include <chrono>
#include <sstream>
#include <thread>

using namespace Kelvo;

namespace KelvoTest {

ScriptedCanController::ScriptedCanController(std::atomic<int>* pDestructions) : m_pDestructions(pDestructions)
{
}

ScriptedCanController::~ScriptedCanController()
{
    // Lets a test check that an owner destroyed the controller after the object itself is gone.
    if (m_pDestructions != nullptr)
        ++*m_pDestructions;
}

TErrCode ScriptedCanController::writeMsg(const CCANMsg& rMsg)
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    // Every frame is logged, including ones whose scripted result is an error.
    m_Written.push_back(rMsg);
    // Once the scripted results run out, each write returns 0.
    if (m_WriteResults.empty())
        return 0;
    TErrCode Result = m_WriteResults.front();
    m_WriteResults.pop_front();
    return Result;
}

TErrCode ScriptedCanController::readEvent(CCANMsg& rMsg, uint32_t*)
{
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        if (!m_Reads.empty()) {
            Read r = m_Reads.front();
            m_Reads.pop_front();
            // An error entry leaves rMsg untouched, so the caller sees only the scripted code.
            if (r.Result == 0)
                rMsg = r.Msg;
            return r.Result;
        }
    }
    // The wait runs after the lock is released, so scriptRead from the test is not blocked by it.
    ++m_IdleReads;
    std::this_thread::sleep_for(std::chrono::milliseconds(IdleWait_ms));
    return CAN_ERR_RX_TIMEOUT;
}

TErrCode ScriptedCanController::addRxFilter(uint32_t Id)
{
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        std::ostringstream s;
        // Logged before the result is decided, so a failing add still appears, e.g. Id 0x181 gives
        // "add 181".
        s << "add " << std::hex << Id;
        m_FilterCalls.push_back(s.str());
    }
    // A nonzero AddFilterResult fails each add without reaching the base class.
    if (AddFilterResult != 0) {
        logReturnCode(AddFilterResult);
        return AddFilterResult;
    }
    return ICANController::addRxFilter(Id);
}

TErrCode ScriptedCanController::removeRxFilter(uint32_t Id)
{
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        std::ostringstream s;
        s << "remove " << std::hex << Id;
        m_FilterCalls.push_back(s.str());
    }
    return ICANController::removeRxFilter(Id);
}

TErrCode ScriptedCanController::setRxFilters(tCANIdSet Filters)
{
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        std::ostringstream s;
        s << "set";
        // Ids follow in the order the set yields them, e.g. 0x181 and 0x701 give "set 181 701".
        for (uint32_t Id : Filters)
            s << " " << std::hex << Id;
        m_FilterCalls.push_back(s.str());
    }
    return ICANController::setRxFilters(Filters);
}

TErrCode ScriptedCanController::open(TBaudRate BaudRate)
{
    ++Opens;
    const TErrCode Result = OpenResult;
    // A failed open still counts in Opens but keeps the old baud rate and open flag.
    if (Result == 0) {
        m_Baud = BaudRate;
        m_Open = true;
    }
    return Result;
}

TErrCode ScriptedCanController::close()
{
    ++Closes;
    // The open flag clears whatever CloseResult is set to.
    m_Open = false;
    return CloseResult;
}

void ScriptedCanController::scriptRead(TErrCode Result, const CCANMsg& Msg)
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    m_Reads.push_back(Read{Result, Msg});
}

void ScriptedCanController::scriptWrites(std::vector<TErrCode> Results)
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    m_WriteResults.insert(m_WriteResults.end(), Results.begin(), Results.end());
}

bool ScriptedCanController::scriptEmpty()
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    return m_Reads.empty();
}

std::vector<CCANMsg> ScriptedCanController::written()
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    return m_Written;
}

std::vector<std::string> ScriptedCanController::filterCalls()
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    return m_FilterCalls;
}

} // namespace KelvoTest
