#include <opalio/controller/sim/SimCanBus.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/controller/sim/SimCanBusLink.h>
#include <opalio/controller/sim/SimCanController.h>

#include <exception>
#include <mutex>
#include <shared_mutex>

namespace Kelvo {

namespace {
constexpr uint32_t BusQueueSize = 1024;
constexpr uint32_t QueueWait_ms = 200;
constexpr unsigned CloseWait_ms = 300;
constexpr int TimeCriticalPriority = 6;
} // namespace

CSimCanBus::CSimCanBusThread::CSimCanBusThread(CSimCanBus* pOwnerBus)
    : CThread("CSimCanBus", TimeCriticalPriority),
      m_pCANMsgQueue(new CMsgQueue<CCANMsg>(BusQueueSize)),
      m_pOwnerBus(pOwnerBus)
{
}

CSimCanBus::CSimCanBusThread::~CSimCanBusThread()
{
    stopAndJoin();
}

bool CSimCanBus::CSimCanBusThread::putMsg(const CCANMsg& rMsg)
{
    return m_pCANMsgQueue->write(rMsg, QueueWait_ms);
}

void CSimCanBus::CSimCanBusThread::run()
{
    while (isActive()) {
        if (!m_pCANMsgQueue->read(m_Msg, QueueWait_ms))
            continue;
        try {
            m_pOwnerBus->receiveMsg(&m_Msg);
            OPALO_TRACE(OPALO_TRACE_CAN, "%s", m_Msg.toString().c_str());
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
    m_pLink->Queue = m_pSimCanBusThread->m_pCANMsgQueue;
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
    {
        std::lock_guard<std::mutex> Guard(m_pLink->QueueMutex);
        m_pLink->Queue.reset();
    }
    // Joins the thread (close() may have given up waiting).
    m_pSimCanBusThread.reset();
}

bool CSimCanBus::addSimCanController(CSimCanController* pController)
{
    if (pController == nullptr)
        return false;
    std::unique_lock<CSimCanListLock> Lock(m_pLink->ListLock);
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
    std::shared_lock<CSimCanListLock> Lock(m_pLink->ListLock);
    for (unsigned i = 0; i < m_CtrlListIdx; ++i)
        m_SimCanCtrlList[i]->receiveMsg(pMsg);
}

void CSimCanBus::close()
{
    m_pSimCanBusThread->requestStop();
    m_pSimCanBusThread->waitForCompletion(CloseWait_ms);
}

} // namespace Kelvo
