/*
 * Sends a stored CAN frame through its owning node at a fixed period. The alarm timer calls
 * processAlarm, which calls sendMsg; sendMsg copies the frame under m_MsgMutex and writes the copy
 * outside the lock. start sends one frame at once before it starts the timer. releaseTimer, used
 * by both destructors and by shutdown, destroys the timer. CSyncProducer owns its frame and points
 * the base at it.
 */
#include <opalio/common/CyclMsgProducer.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/slave/SlaveDevice.h>

#include <exception>
#include <string>

namespace Kelvo {

CCyclMsgProducer::CCyclMsgProducer(uint32_t CycleTime_ms, CCANMsg* pMsg, CSlaveDevice* pOwner)
    : m_pCycleTimer(new CAlarmTimer(CycleTime_ms, CAlarmTimer::INFINITE_CYCLES, this, nullptr)),
      m_pCANMsgTx(pMsg),
      m_OwnerDevice(pOwner),
      m_Active(false)
{
    // With no owner the name ends in 0; node 5 gives "Kelvo::CyclMsgProducer_Node_5".
    const unsigned NodeId = pOwner != nullptr ? pOwner->getNodeId() : 0u;
    m_pCycleTimer->setName("Kelvo::CyclMsgProducer_Node_" + std::to_string(NodeId));
}

CCyclMsgProducer::~CCyclMsgProducer()
{
    releaseTimer();
}

void CCyclMsgProducer::start()
{
    m_Active = true;
    // The producer counts as active even when a missing timer or a zero interval means it sends
    // nothing.
    if (!m_pCycleTimer || m_pCycleTimer->getInterval() == 0)
        return;
    (void)sendMsg();
    m_pCycleTimer->start();
}

void CCyclMsgProducer::stop()
{
    m_Active = false;
    if (m_pCycleTimer)
        m_pCycleTimer->stop();
}

bool CCyclMsgProducer::processAlarm(CAlarmTimer*)
{
    // No exception from the send leaves the timer callback: failures are logged and the alarm
    // still returns true.
    try {
        (void)sendMsg();
    } catch (const std::exception& e) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Cyclic message producer: exception %s", e.what());
    } catch (...) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Cyclic message producer: unknown exception");
    }
    return true;
}

TErrCode CCyclMsgProducer::sendMsg()
{
    CCANMsg Copy;
    {
        std::lock_guard<std::mutex> Guard(m_MsgMutex);
        if (m_pCANMsgTx == nullptr)
            return -22;
        // The copy lets the owner's write run without the lock, so setTxCanMsg waits only for the
        // copy and never for a bus write.
        Copy = *m_pCANMsgTx;
    }
    if (m_OwnerDevice == nullptr)
        return -22;
    return m_OwnerDevice->writeCANMsg(Copy);
}

void CCyclMsgProducer::shutdown()
{
    m_Active = false;
    releaseTimer();
}

void CCyclMsgProducer::setTxCanMsg(CCANMsg* pMsg)
{
    std::lock_guard<std::mutex> Guard(m_MsgMutex);
    m_pCANMsgTx = pMsg;
}

CSyncProducer::CSyncProducer(uint32_t SyncPeriod_ms, CSlaveDevice* pOwner)
    : CCyclMsgProducer(SyncPeriod_ms, nullptr, pOwner),
      m_pSyncMsg(new CCANMsg(0x80, 0, DATA_FRAME, STANDARD_ID))
{
    // The base is built before this member exists, so the frame pointer is set here instead of
    // being passed to the base constructor.
    setTxCanMsg(m_pSyncMsg.get());
}

CSyncProducer::~CSyncProducer()
{
    // No alarm may still be sending the frame when it goes.
    releaseTimer();
    setTxCanMsg(nullptr);
}

} // namespace Kelvo
