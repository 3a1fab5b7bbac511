/*
 * Sends the local slave's heartbeat: a one-byte frame on 0x700 plus the node id that carries the
 * current NMT state, repeated by the base producer's cycle timer. The period lives in object
 * 0x1017 and can be changed over SDO or through setHeartbeatTimeMsecs; both paths end in setTimer,
 * which stops, retunes or starts the timer. The dictionary's access guard protects the period, and
 * m_MsgMutex protects the frame's identifier and data byte.
 */
#include <opalio/guard/HeartbeatProducer.h>

#include <opalio/common/NmtTypes.h>
#include <opalio/slave/SlaveDevice.h>

namespace Kelvo {

log4cplus::Logger& heartbeatLogger()
{
    // Created once and never deleted, so it stays usable by destructors that run at program exit.
    static log4cplus::Logger* s_Logger = new log4cplus::Logger(log4cplus::Logger::getInstance("HeartbeatLogger"));
    return *s_Logger;
}

CHeartbeatProducer::CHeartbeatProducer(uint16_t wDefaultHeartbeatTime, CSlaveDevice* pOwnerDev)
    : CCyclMsgProducer(wDefaultHeartbeatTime, nullptr, pOwnerDev),
      m_HeartbeatMsg(0x700 + (pOwnerDev != nullptr ? pOwnerDev->getNodeId() : 0), 1, DATA_FRAME, STANDARD_ID),
      m_wHeartbeatTime(wDefaultHeartbeatTime)
{
    setTxCanMsg(&m_HeartbeatMsg);
}

CHeartbeatProducer::~CHeartbeatProducer()
{
    // The frame is a member of this class: no alarm may send it any more.
    releaseTimer();
    setTxCanMsg(nullptr);
}

CLocalObjDictionary* CHeartbeatProducer::dictionary() const
{
    return m_OwnerDevice != nullptr ? m_OwnerDevice->objectDictionary() : nullptr;
}

void CHeartbeatProducer::registerObjDicEntries(CLocalObjDictionary* pObjDictionary)
{
    if (pObjDictionary == nullptr)
        return;
    pObjDictionary->addObjDicEntry(0x1017, 0, &m_wHeartbeatTime, sizeof(m_wHeartbeatTime), CO_UNSIGNED16,
                                   CONSIDER_ENDIAN, OD_RW, MAP_NO, this);
}

uint16_t CHeartbeatProducer::heartbeatTimeMsecs() const
{
    CObjDicAccessGuard Guard(dictionary());
    return m_wHeartbeatTime;
}

void CHeartbeatProducer::finishDataAccess(CSdoTransferData& Transfer)
{
    // Runs under the dictionary's access lock, right after the write.
    if (Transfer.isWriteAccess())
        setTimer(m_wHeartbeatTime);
}

void CHeartbeatProducer::setHeartbeatTimeMsecs(uint16_t Msecs)
{
    CObjDicAccessGuard Guard(dictionary());
    m_wHeartbeatTime = Msecs;
    setTimer(Msecs);
}

void CHeartbeatProducer::setTimer(uint16_t Msecs)
{
    if (!m_pCycleTimer)
        return;
    m_pCycleTimer->setInterval(Msecs);
    if (Msecs == 0) {
        m_pCycleTimer->stop();
        return;
    }
    // A timer that is already running only takes the new interval; a stopped one starts if the
    // producer is active, and sends one frame at once instead of waiting a full period.
    if (m_pCycleTimer->isStarted())
        return;
    if (isActive()) {
        (void)sendMsg();
        m_pCycleTimer->start();
    }
}

void CHeartbeatProducer::setDefaultCOBID()
{
    const uint8_t NodeId = m_OwnerDevice != nullptr ? m_OwnerDevice->getNodeId() : 0;
    std::lock_guard<std::mutex> Guard(m_MsgMutex);
    m_HeartbeatMsg.setID(0x700 + NodeId);
}

void CHeartbeatProducer::start()
{
    if (m_pCycleTimer)
        m_pCycleTimer->setInterval(heartbeatTimeMsecs());
    CCyclMsgProducer::start();
}

TErrCode CHeartbeatProducer::sendMsg()
{
    const uint8_t State = m_OwnerDevice != nullptr ? m_OwnerDevice->getNmtState() : 0;
    // State 0 on this identifier is the boot-up message, which the NMT slave
    // sends once per communication reset: a node that initialises sends no
    // heartbeat.
    if (m_OwnerDevice != nullptr && State == NMT_INITIALISATION)
        return 0;
    {
        std::lock_guard<std::mutex> Guard(m_MsgMutex);
        m_HeartbeatMsg[0] = State;
    }
    return CCyclMsgProducer::sendMsg();
}

} // namespace Kelvo
