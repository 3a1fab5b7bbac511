/*
 * Simulates a shared CAN bus. putMsgToBus queues a frame on the shared link; the bus thread pops
 * it and hands it to every attached controller under a shared hold of the link's list lock.
 * Attaching, detaching and teardown take that lock exclusively, so each waits out any delivery in
 * progress. The link is shared by the bus, its thread and the controllers. The destructor stops
 * the thread, unlinks the controllers, turns off the link's Accepting flag, then joins the thread.
 */
#include <opalio/controller/sim/SimCanBus.h>

#include <kelvo/PollingTimer.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/controller/sim/SimCanBusLink.h>
#include <opalio/controller/sim/SimCanController.h>

#include <exception>
#include <mutex>
#include <shared_mutex>

namespace Kelvo {

namespace {
constexpr uint32_t QueueWait_ms = 200;
constexpr unsigned CloseWait_ms = 300;
constexpr int TimeCriticalPriority = 6;
} // namespace

CSimCanBus::CSimCanBusThread::CSimCanBusThread(CSimCanBus* pOwnerBus)
    : CThread("CSimCanBus", TimeCriticalPriority), m_pOwnerBus(pOwnerBus), m_pLink(pOwnerBus->m_pLink)
{
}

CSimCanBus::CSimCanBusThread::~CSimCanBusThread()
{
    // Waking the queue first means the join does not wait on a pop that blocks without limit.
    stopSoon();
    stopAndJoin();
}

bool CSimCanBus::CSimCanBusThread::putMsg(const CCANMsg& rMsg)
{
    return m_pLink->write(rMsg, QueueWait_ms);
}

void CSimCanBus::CSimCanBusThread::stopSoon()
{
    requestStop();
    m_pLink->Queue.wake();
}

void CSimCanBus::CSimCanBusThread::run()
{
    CCANMsg Msg;
    while (isActive()) {
        // A pop that returns with no frame just rechecks isActive, which is how stopSoon ends the
        // loop.
        if (!m_pLink->Queue.pop(Msg, CBoundedRing<CCANMsg>::WaitForever))
            continue;
        // An exception from a controller is logged, and the thread keeps delivering.
        try {
            m_pOwnerBus->receiveQueued(&Msg);
        } catch (const std::exception& e) {
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "CSimCanBus: delivery failed: %s", e.what());
        } catch (...) {
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "CSimCanBus: delivery failed: unknown exception");
        }
    }
}

CSimCanBus::CSimCanBus()
    : m_pSimCanBusThread(), m_SimCanCtrlList(), m_CtrlListIdx(0), m_pLink(std::make_shared<SimCanBusLink>())
{
    m_pLink->pBus = this;
    m_pSimCanBusThread.reset(new CSimCanBusThread(this));
    m_pSimCanBusThread->start();
}

CSimCanBus::~CSimCanBus()
{
    close();
    {
        // Waits for writes and deliveries in progress; afterwards no
        // controller reaches this bus and the bus reaches no controller.
        std::unique_lock<CSimCanListLock> Lock(m_pLink->ListLock);
        for (unsigned i = 0; i < m_CtrlListIdx; ++i) {
            m_SimCanCtrlList[i]->m_pSimCanBus = nullptr;
            m_SimCanCtrlList[i] = nullptr;
        }
        m_CtrlListIdx = 0;
        m_pLink->pBus = nullptr;
    }
    m_pLink->Accepting.store(false, std::memory_order_release);
    // Joins the thread (close() may have given up waiting).
    m_pSimCanBusThread.reset();
}

bool CSimCanBus::addSimCanController(CSimCanController* pController)
{
    if (pController == nullptr)
        return false;
    std::unique_lock<CSimCanListLock> Lock(m_pLink->ListLock);
    // With 127 controllers attached, the attach is refused and nothing changes.
    if (m_CtrlListIdx >= MaxControllers)
        return false;
    m_SimCanCtrlList[m_CtrlListIdx++] = pController;
    return true;
}

void CSimCanBus::detachController(CSimCanController* pController)
{
    // Caller holds the link exclusively.
    for (unsigned i = 0; i < m_CtrlListIdx; ++i) {
        if (m_SimCanCtrlList[i] != pController)
            continue;
        // Later entries shift down one place so delivery keeps attach order; an unknown controller
        // leaves the list as it is.
        for (unsigned j = i + 1; j < m_CtrlListIdx; ++j)
            m_SimCanCtrlList[j - 1] = m_SimCanCtrlList[j];
        --m_CtrlListIdx;
        m_SimCanCtrlList[m_CtrlListIdx] = nullptr;
        return;
    }
}

unsigned CSimCanBus::attachedControllers() const
{
    std::shared_lock<CSimCanListLock> Lock(m_pLink->ListLock);
    return m_CtrlListIdx;
}

bool CSimCanBus::putMsgToBus(const CCANMsg* pMsg)
{
    if (pMsg == nullptr)
        return false;
    return m_pSimCanBusThread->putMsg(*pMsg);
}

void CSimCanBus::receiveMsg(CCANMsg* pMsg)
{
    if (pMsg == nullptr)
        return;
    // Delivery runs on the caller's thread, not the bus thread; the time stamp is taken once,
    // before the lock, and serves all controllers.
    const uint32_t Now = static_cast<uint32_t>(CPollingTimer::getMilliSec());
    std::shared_lock<CSimCanListLock> Lock(m_pLink->ListLock);
    for (unsigned i = 0; i < m_CtrlListIdx; ++i)
        m_SimCanCtrlList[i]->receiveMsg(pMsg, Now);
}

void CSimCanBus::receiveQueued(CCANMsg* pMsg)
{
    std::shared_lock<CSimCanListLock> Lock(m_pLink->ListLock);
    // Left bounds the drain. With three frames waiting behind the given one, four are delivered
    // and then tryPop finds the queue empty. A steady stream ends the shared hold after at most
    // QueueSize frames.
    uint32_t Left = SimCanBusLink::QueueSize;
    do {
        // One time stamp per frame serves every controller.
        const uint32_t Now = static_cast<uint32_t>(CPollingTimer::getMilliSec());
        for (unsigned i = 0; i < m_CtrlListIdx; ++i)
            m_SimCanCtrlList[i]->receiveMsg(pMsg, Now);
        OPALO_TRACE(OPALO_TRACE_CAN, "%s", pMsg->toString().c_str());
    } while (--Left != 0 && m_pLink->Queue.tryPop(*pMsg));
}

void CSimCanBus::close()
{
    m_pSimCanBusThread->stopSoon();
    // close returns after 300 ms even if the thread still runs; the destructor's reset then joins
    // it.
    m_pSimCanBusThread->waitForCompletion(CloseWait_ms);
}

} // namespace Kelvo
