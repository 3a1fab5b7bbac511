/*
 * Sends frames into a simulated bus's delivery queue and takes frames from the bus's delivery
 * thread into the controller's own bounded receive queue. The shared link, taken at construction,
 * lets writes and the destructor reach the bus state even after the bus has ended. The destructor
 * detaches under the link's exclusive lock, so it cannot overlap a delivery, which holds that lock
 * shared. Reads pass each frame through the software id filter.
 */
#include <opalio/controller/sim/SimCanController.h>

#include <kelvo/PollingTimer.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/controller/sim/SimCanBus.h>
#include <opalio/controller/sim/SimCanBusLink.h>

#include <mutex>
#include <shared_mutex>

namespace Kelvo {

namespace {
constexpr uint32_t RxQueueSize = 1024;
} // namespace

CSimCanController::CSimCanController(CSimCanBus* pSimCanBus)
    : ICANController(),
      m_pSimCanBus(pSimCanBus),
      m_pRxQueue(new CMsgQueue<CCANMsg>(RxQueueSize)),
      m_dwTimeoutRd(10),
      m_dwTimeoutWr(200),
      m_BaudRate(BAUD_KBIT_500),
      m_InitTimestamp(static_cast<uint32_t>(CPollingTimer::getMilliSec())),
      m_pMsgFilter(new CStdCanIdFilter()),
      m_DroppedRxFrames(0),
      m_Dropping(false)
{
    if (pSimCanBus == nullptr)
        return;
    // The link is taken before attaching, so writes and destruction can reach the bus state
    // whichever of bus and controller goes first.
    m_pLink = pSimCanBus->m_pLink;
    // On a full bus the controller is never delivered to; its writes still go out.
    (void)pSimCanBus->addSimCanController(this);
}

CSimCanController::~CSimCanController()
{
    if (!m_pLink)
        return;
    std::unique_lock<CSimCanListLock> Lock(m_pLink->ListLock);
    // A null bus means the bus has already ended and dropped its list, so there is nothing to
    // detach from.
    if (m_pLink->pBus != nullptr)
        m_pLink->pBus->detachController(this);
    m_pSimCanBus = nullptr;
}

TErrCode CSimCanController::writeMsg(const CCANMsg& rMsg)
{
    if (!m_pLink)
        return CAN_ERR_TX_NOT_QUEUED;
    std::shared_ptr<CMsgQueue<CCANMsg>> Queue = m_pLink->queue();
    if (!Queue)
        return CAN_ERR_TX_NOT_QUEUED;
    return Queue->write(rMsg, 200) ? 0 : CAN_ERR_TX_NOT_QUEUED;
}

void CSimCanController::receiveMsg(CCANMsg* pMsg)
{
    const uint32_t Now = static_cast<uint32_t>(CPollingTimer::getMilliSec());
    // Timestamps count tenths of a millisecond since construction: a frame 25 ms after it gets
    // 250. Unsigned subtraction keeps the difference right across a wrap of the 32-bit millisecond
    // count.
    pMsg->setTimestamp((Now - m_InitTimestamp) * 10u);
    // Never waits: a controller that is not read drops frames for itself
    // only, while the bus goes on delivering to the others.
    if (m_pRxQueue->write(*pMsg, 0)) {
        m_Dropping = false;
        return;
    }
    ++m_DroppedRxFrames;
    if (!m_Dropping) {
        m_Dropping = true;
        opaloLog(log4cplus::WARN_LOG_LEVEL, "CSimCanController: receive queue full, frames dropped");
    }
}

TErrCode CSimCanController::readEvent(CCANMsg& rMsg, uint32_t*)
{
    if (!m_pRxQueue->read(rMsg, m_dwTimeoutRd.load()))
        return CAN_ERR_RX_TIMEOUT;
    // A frame the filter rejects is still taken from the queue and is reported as a timeout, just
    // like an empty queue.
    return m_pMsgFilter->filterEvent(rMsg) ? 0 : CAN_ERR_RX_TIMEOUT;
}

TErrCode CSimCanController::setTimeouts(uint32_t TimeoutRead_ms, uint32_t TimeoutWrite_ms)
{
    m_dwTimeoutRd = TimeoutRead_ms;
    m_dwTimeoutWr = TimeoutWrite_ms;
    return 0;
}

TErrCode CSimCanController::getTimeouts(uint32_t& TimeoutRead_ms, uint32_t& TimeoutWrite_ms)
{
    TimeoutRead_ms = m_dwTimeoutRd;
    TimeoutWrite_ms = m_dwTimeoutWr;
    return 0;
}

TErrCode CSimCanController::open(TBaudRate BaudRate)
{
    m_BaudRate = BaudRate;
    m_Open = true;
    return 0;
}

TErrCode CSimCanController::close()
{
    m_Open = false;
    return 0;
}

TBaudRate CSimCanController::getBaudRate()
{
    return m_BaudRate;
}

} // namespace Kelvo
