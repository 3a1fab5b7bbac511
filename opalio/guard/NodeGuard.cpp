/*
 * Guards a remote node from the master side. start sends a first remote request and starts the
 * base class's cyclic timer, and each expiry sends one more request. Each request raises a
 * saturating count of unanswered requests, and an answer whose toggle bit differs from the last
 * one resets that count. When the count passes the life-time factor, the owner node gets one
 * error-occurred event; the first request back within the limit raises one error-resolved event.
 * The count, the toggle bit and the error flag change only under the owner node's data lock, which
 * is released before the frame write and before any event is raised.
 */
#include "NodeGuard.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteNode.h>
#include <opalio/objdic/RemoteObjDicEntry.h>

namespace Kelvo {

// The node's first answer carries toggle bit 0, so starting from 0x80 lets it
// count as fresh.
CNodeGuard::CNodeGuard(CRemoteNode* pOwnerNode, uint16_t wGuardTime, uint8_t LifetimeFactor)
    : CNodeGuardBase(pOwnerNode, wGuardTime),
      m_ToggleBit(0x80),
      m_nLifetimeFactor(LifetimeFactor),
      m_nGuardReqCount(0),
      m_bNodeStateRecv(false)
{
}

// The timer is stopped, and a running expiry awaited, here as well. An expiry calls sendRequest,
// which uses this class's members, so it must not run once they are gone.
CNodeGuard::~CNodeGuard()
{
    stopTimerAndWait();
    leaveBus();
}

TErrCode CNodeGuard::start()
{
    if (m_nLifetimeFactor == 0) {
        OPALO_TRACE(OPALO_TRACE_NMT, "m_nLifetimeFactor = 0");
        return 0;
    }
    CNodeGuardBase::start();
    return sendRequest();
}

TErrCode CNodeGuard::sendRequest()
{
    CCANMsg Request(getCanId(), 1, REMOTE_FRAME, STANDARD_ID);
    m_pOwnerNode->lockDataAccess();
    // The count saturates at 0xFF, so a node that stays silent for long cannot wrap the count back
    // below the factor.
    if (m_nGuardReqCount < 0xFF)
        ++m_nGuardReqCount;
    const uint8_t Count = m_nGuardReqCount;
    m_pOwnerNode->unlockDataAccess();

    CCANopenBus* pBus = getBus();
    // The error check below runs whatever the write returned, so a request that could not be sent
    // still counts as unanswered.
    const TErrCode Result = pBus != nullptr ? pBus->writeMsg(Request) : -22;

    m_pOwnerNode->lockDataAccess();
    bool Occured = false;
    bool Resolved = false;
    // Example with factor 3: requests 1 to 3 without a fresh answer stay within the limit. The
    // fourth gives Count 4 > 3, and Occured is true only on that first crossing, because
    // m_bErrorOccured is already set on later ones.
    if (Count > m_nLifetimeFactor) {
        Occured = !m_bErrorOccured;
        m_bErrorOccured = true;
    } else {
        Resolved = m_bErrorOccured;
        m_bErrorOccured = false;
    }
    m_pOwnerNode->unlockDataAccess();
    // Events are raised only after unlocking, so handlers never run while this code holds the node
    // data lock.
    if (Occured)
        m_pOwnerNode->handleNodeEvent(NODEGUARD_ERR_OCCURED);
    if (Resolved)
        m_pOwnerNode->handleNodeEvent(NODEGUARD_ERR_RESOLVED);
    return Result;
}

bool CNodeGuard::processAlarm(CAlarmTimer*)
{
    sendRequest();
    return true;
}

void CNodeGuard::processRxMsg(const CCANMsg& rMsg)
{
    if (!isStateFrame(rMsg))
        return;
    const uint8_t Toggle = static_cast<uint8_t>(rMsg[0] & 0x80);
    CNodeGuardBase::processRxMsg(rMsg);
    m_pOwnerNode->lockDataAccess();
    // Only a changed toggle resets the count; a repeated toggle leaves the count running toward
    // the factor.
    if (Toggle != m_ToggleBit) {
        m_ToggleBit = Toggle;
        m_nGuardReqCount = 0;
    }
    m_pOwnerNode->unlockDataAccess();
}

// The base class has already stored the state and restarted the timer; guarding needs nothing more
// here.
void CNodeGuard::notifyNodeStateReceived(uint8_t)
{
}

TErrCode CNodeGuard::writeCfgToDev(ICfgWriter* pCfgWriter, bool& rDevCfgChanged)
{
    if (pCfgWriter == nullptr)
        return -22;
    uint16_t HeartbeatTime = 0;
    CRemoteObjDicEntry Heartbeat(&HeartbeatTime, sizeof(HeartbeatTime), 0x1017, 0);
    TErrCode Result = pCfgWriter->writeCfgEntryToDevice(Heartbeat, rDevCfgChanged, true);
    if (Result != 0)
        return Result;
    // The running timer interval is narrowed to the 16-bit entry written for 0x100C. The first
    // failing write above ends the sequence and returns its code.
    uint16_t GuardTime = static_cast<uint16_t>(timerInterval());
    CRemoteObjDicEntry Guard(&GuardTime, sizeof(GuardTime), 0x100C, 0);
    Result = pCfgWriter->writeCfgEntryToDevice(Guard, rDevCfgChanged, true);
    if (Result != 0)
        return Result;
    uint8_t Factor = m_nLifetimeFactor;
    CRemoteObjDicEntry FactorEntry(&Factor, sizeof(Factor), 0x100D, 0);
    return pCfgWriter->writeCfgEntryToDevice(FactorEntry, rDevCfgChanged, true);
}

} // namespace Kelvo
