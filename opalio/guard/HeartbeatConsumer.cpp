/*
 * Watches a remote node's heartbeat on two paths: each received node state clears the error flag
 * and time-stamps the frame, and each timer alarm sets the flag. Only transitions of the flag are
 * reported to the node, as HEARTBEAT_ERR_OCCURED or HEARTBEAT_ERR_RESOLVED, and both reports are
 * made outside the node's data lock that guards the flag and counters. writeCfgToDev sets the
 * device up to match the consumer time.
 */
#include "HeartbeatConsumer.h"

#include <kelvo/PollingTimer.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteNode.h>
#include <opalio/guard/HeartbeatProducer.h>
#include <opalio/objdic/RemoteObjDicEntry.h>

#include <log4cplus/loggingmacros.h>

#include <sstream>

namespace Kelvo {

CHeartbeatConsumer::CHeartbeatConsumer(CRemoteNode* pOwnerNode, uint16_t wHeartbeatTime)
    : CNodeGuardBase(pOwnerNode, wHeartbeatTime), m_HeartbeatCount(0), m_LastHeartbeatMsgRxTime(0)
{
}

CHeartbeatConsumer::~CHeartbeatConsumer()
{
    stopTimerAndWait();
    leaveBus();
}

void CHeartbeatConsumer::notifyNodeStateReceived(uint8_t)
{
    m_pOwnerNode->lockDataAccess();
    ++m_HeartbeatCount;
    m_LastHeartbeatMsgRxTime = CPollingTimer::getMilliSec();
    const bool WasError = m_bErrorOccured;
    m_bErrorOccured = false;
    m_pOwnerNode->unlockDataAccess();
    if (!WasError)
        return;
    LOG4CPLUS_INFO(heartbeatLogger(), "Heartbeat error resolved");
    m_pOwnerNode->handleNodeEvent(HEARTBEAT_ERR_RESOLVED);
}

bool CHeartbeatConsumer::processAlarm(CAlarmTimer*)
{
    const uint64_t Now = CPollingTimer::getMilliSec();
    m_pOwnerNode->lockDataAccess();
    const bool WasError = m_bErrorOccured;
    m_bErrorOccured = true;
    // Before the first heartbeat LastRx is 0, so the logged time since the last frame equals the
    // current time.
    const uint64_t LastRx = m_LastHeartbeatMsgRxTime;
    m_pOwnerNode->unlockDataAccess();
    if (WasError)
        return true;
    std::ostringstream Text;
    Text << "Heartbeat error occured: LastRxTime: " << LastRx << "  TimeNow: " << Now
         << " TimeSinceLastRx: " << (Now - LastRx) << " ConsumerTime: " << timerInterval();
    LOG4CPLUS_WARN(heartbeatLogger(), Text.str());
    m_pOwnerNode->handleNodeEvent(HEARTBEAT_ERR_OCCURED);
    return true;
}

TErrCode CHeartbeatConsumer::writeCfgToDev(ICfgWriter* pCfgWriter, bool& rDevCfgChanged)
{
    if (pCfgWriter == nullptr)
        return -22;
    // Guard time 0 and life time factor 0 switch node guarding off on the device, which leaves
    // heartbeat as the only supervision.
    uint16_t GuardTime = 0;
    CRemoteObjDicEntry Guard(&GuardTime, sizeof(GuardTime), 0x100C, 0);
    TErrCode Result = pCfgWriter->writeCfgEntryToDevice(Guard, rDevCfgChanged, true);
    if (Result != 0)
        return Result;
    uint8_t Factor = 0;
    CRemoteObjDicEntry FactorEntry(&Factor, sizeof(Factor), 0x100D, 0);
    Result = pCfgWriter->writeCfgEntryToDevice(FactorEntry, rDevCfgChanged, true);
    if (Result != 0)
        return Result;
    const uint32_t ConsumerTime = timerInterval();
    // Example: a consumer time of 3000 ms gives a producer time of 1000 ms; 2000 ms or less gives
    // 0, which turns the device's heartbeat off.
    uint16_t ProducerTime =
        ConsumerTime > CONSUMER_TIME_MARGIN_MS ? static_cast<uint16_t>(ConsumerTime - CONSUMER_TIME_MARGIN_MS) : 0;
    CRemoteObjDicEntry Heartbeat(&ProducerTime, sizeof(ProducerTime), 0x1017, 0);
    return pCfgWriter->writeCfgEntryToDevice(Heartbeat, rDevCfgChanged, true);
}

} // namespace Kelvo
