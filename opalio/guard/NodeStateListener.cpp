/*
 * Plain listener for a remote node's error-control frames. Incoming frames only update the
 * reported state under the owner node's data lock. getNodeState returns the commanded state, which
 * is kept in an atomic and needs no lock. CNodeGuardBase derives from it and overrides
 * processRxMsg, start and the state getter and setter. writeCfgToDev writes zero to heartbeat
 * time, guard time and life-time factor, in that order.
 */
#include "NodeStateListener.h"

#include <kelvo/Mutex.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteNode.h>
#include <opalio/objdic/RemoteObjDicEntry.h>

namespace Kelvo {

CNodeStateListener::CNodeStateListener(CRemoteNode* pOwnerNode)
    : CCANListener(COBID_NODE_GUARD + pOwnerNode->getNodeId(), LISTENER_GUARD),
      m_NodeState(0),
      m_DesiredNodeState(0),
      m_pOwnerNode(pOwnerNode),
      m_bErrorOccured(false)
{
}

CNodeStateListener::~CNodeStateListener()
{
    leaveBus();
}

void CNodeStateListener::processRxMsg(const CCANMsg& rMsg)
{
    // Masking with 0x7F drops the toggle bit, so the same state reads alike whichever toggle it
    // carries.
    const uint8_t State = static_cast<uint8_t>(rMsg[0] & 0x7F);
    m_pOwnerNode->lockDataAccess();
    m_NodeState = State;
    m_pOwnerNode->unlockDataAccess();
    OPALO_TRACE(OPALO_TRACE_NMT, "RX nodestate %x", State);
}

TErrCode CNodeStateListener::start()
{
    return 0;
}

uint8_t CNodeStateListener::getNodeState()
{
    // An atomic load, so callers on any thread read the commanded state without the node data
    // lock.
    return m_DesiredNodeState.load();
}

void CNodeStateListener::setDesiredNodeState(uint8_t State)
{
    m_DesiredNodeState = State;
}

uint8_t CNodeStateListener::reportedNodeState() const
{
    m_pOwnerNode->lockDataAccess();
    const uint8_t State = m_NodeState;
    m_pOwnerNode->unlockDataAccess();
    return State;
}

void CNodeStateListener::setDefaultCOBID()
{
    // Needed after the owner's node id changes, since the constructor fixed the identifier from
    // the id at that time.
    setCanId(COBID_NODE_GUARD + m_pOwnerNode->getNodeId());
}

TErrCode CNodeStateListener::writeCfgToDev(ICfgWriter* pCfgWriter, bool& rDevCfgChanged)
{
    // A missing writer gives -22 before anything is written. Otherwise the first failing write
    // ends the sequence and its code is returned.
    if (pCfgWriter == nullptr)
        return -22;
    uint16_t HeartbeatTime = 0;
    CRemoteObjDicEntry Heartbeat(&HeartbeatTime, sizeof(HeartbeatTime), 0x1017, 0);
    TErrCode Result = pCfgWriter->writeCfgEntryToDevice(Heartbeat, rDevCfgChanged, true);
    if (Result != 0)
        return Result;
    uint16_t GuardTime = 0;
    CRemoteObjDicEntry Guard(&GuardTime, sizeof(GuardTime), 0x100C, 0);
    Result = pCfgWriter->writeCfgEntryToDevice(Guard, rDevCfgChanged, true);
    if (Result != 0)
        return Result;
    uint8_t LifeTimeFactor = 0;
    CRemoteObjDicEntry Factor(&LifeTimeFactor, sizeof(LifeTimeFactor), 0x100D, 0);
    return pCfgWriter->writeCfgEntryToDevice(Factor, rDevCfgChanged, true);
}

} // namespace Kelvo
