/*
 * Implements the master's proxy of a remote node. Static helpers build and send NMT frames. The
 * per-node commands send a frame and, on success, record in the node-state listener the state it
 * leads to. Guard events are traced and forwarded to the bus. The listener sits behind an atomic
 * pointer: withNodeGuard reads it under the data lock and registers a use, while initGuarding
 * swaps in a heartbeat consumer, waits until the old listener's uses have ended, then unregisters
 * and deletes it.
 */
#include "RemoteNode.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/guard/HeartbeatConsumer.h>
#include <opalio/guard/NodeStateListener.h>

namespace Kelvo {

CRemoteNode::CRemoteNode(uint8_t NodeId)
    : CSDOClient(NodeId, TRANSFER_TIMEOUT_DEFAULT), m_NodeId(NodeId), m_pNodeGuard(nullptr)
{
    // Created in the body because it takes this. It is deleted in the destructor, or replaced by
    // initGuarding.
    m_pNodeGuard = new CNodeStateListener(this);
}

CRemoteNode::~CRemoteNode()
{
    leaveBus();
    delete m_pNodeGuard;
}

CCANMsg CRemoteNode::nmtFrame(uint8_t NMT_Id, uint8_t NodeId)
{
    // Two data bytes: the command at position 0 and the target node id at position 1, sent on
    // COB-ID 0.
    CCANMsg Msg(COBID_NMT_SERVICE, 2, DATA_FRAME, STANDARD_ID);
    Msg[NMT_MSG_IDX_SERVICE_REQ] = NMT_Id;
    Msg[NMT_MSG_IDX_NODE_ID] = NodeId;
    return Msg;
}

TErrCode CRemoteNode::broadcastNMTRequest(NmtRequest::eNmtCmdId NMT_Id, ICANBus* pBus)
{
    if (pBus == nullptr)
        return -22;
    // Node id 0 addresses every node. Self-reception is switched on so the frame also comes back
    // on this bus.
    CCANMsg Msg = nmtFrame(NMT_Id, 0);
    Msg.enableSelfReception(true);
    OPALO_TRACE(OPALO_TRACE_NMT, "Broadcast NMT request: %d", static_cast<int>(NMT_Id));
    return pBus->writeMsg(Msg);
}

TErrCode CRemoteNode::sendNMTRequest(NmtRequest::eNmtCmdId NMT_Id, uint8_t NodeId, ICANBus* pBus)
{
    if (pBus == nullptr)
        return -22;
    OPALO_TRACE(OPALO_TRACE_NMT, "Send NMT request %d to node %d", static_cast<int>(NMT_Id), NodeId);
    return pBus->writeMsg(nmtFrame(NMT_Id, NodeId));
}

TErrCode CRemoteNode::sendNMTRequest(uint8_t NMT_Id)
{
    const TErrCode Result =
        sendNMTRequest(static_cast<NmtRequest::eNmtCmdId>(NMT_Id), m_NodeId, static_cast<ICANBus*>(getBus()));
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Recording goes through the command methods with bSendNMT false, so no second frame is sent.
    // A failed write records nothing.
    notifyNMTRequestTransmission(static_cast<NmtRequest::eNmtCmdId>(NMT_Id));
    return 0;
}

TErrCode CRemoteNode::sendNMTRequestCond(uint8_t NMT_Id, bool bSend)
{
    return bSend ? sendNMTRequest(NMT_Id) : 0;
}

TErrCode CRemoteNode::start(bool bSendNMT)
{
    // With bSendNMT false nothing is sent and only the desired state changes. A failed send leaves
    // the desired state as it was.
    const TErrCode Result = sendNMTRequestCond(NmtRequest::START, bSendNMT);
    if (Result != 0)
        return Result;
    setDesiredState(NMT_OPERATIONAL);
    return 0;
}

TErrCode CRemoteNode::stop(bool bSendNMT)
{
    const TErrCode Result = sendNMTRequestCond(NmtRequest::STOP, bSendNMT);
    if (Result != 0)
        return Result;
    setDesiredState(NMT_STOPPED);
    return 0;
}

TErrCode CRemoteNode::setPreOperational(bool bSendNMT)
{
    const TErrCode Result = sendNMTRequestCond(NmtRequest::SET_PREOPERATIONAL, bSendNMT);
    if (Result != 0)
        return Result;
    setDesiredState(NMT_PREOPERATIONAL);
    return 0;
}

TErrCode CRemoteNode::reset(bool bSendNMT)
{
    // Both resets record PREOPERATIONAL, the state a CANopen node enters after boot-up.
    const TErrCode Result = sendNMTRequestCond(NmtRequest::RESET_NODE, bSendNMT);
    if (Result != 0)
        return Result;
    setDesiredState(NMT_PREOPERATIONAL);
    return 0;
}

TErrCode CRemoteNode::resetComm(bool bSendNMT)
{
    const TErrCode Result = sendNMTRequestCond(NmtRequest::RESET_COMM, bSendNMT);
    if (Result != 0)
        return Result;
    setDesiredState(NMT_PREOPERATIONAL);
    return 0;
}

void CRemoteNode::notifyNMTRequestTransmission(NmtRequest::eNmtCmdId NMT_Id)
{
    switch (NMT_Id) {
    case NmtRequest::START:
        start(false);
        break;
    case NmtRequest::STOP:
        stop(false);
        break;
    case NmtRequest::SET_PREOPERATIONAL:
        setPreOperational(false);
        break;
    case NmtRequest::RESET_NODE:
        reset(false);
        break;
    case NmtRequest::RESET_COMM:
        resetComm(false);
        break;
    // Any other command id records nothing.
    default:
        break;
    }
}

void CRemoteNode::setDesiredState(eNmtState NewState)
{
    withNodeGuard([NewState](CNodeStateListener& Guard) { Guard.setDesiredNodeState(NewState); });
}

uint8_t CRemoteNode::getNodeState()
{
    return withNodeGuard([](CNodeStateListener& Guard) { return Guard.getNodeState(); });
}

void CRemoteNode::handleNodeEvent(eGuardEvent NodeEvent)
{
    // The listener's state is read only for the trace, so with tracing off the switch is skipped
    // entirely.
    if (opaloTraceOn(OPALO_TRACE_NMT)) {
        switch (NodeEvent) {
        case NODEGUARD_ERR_OCCURED:
            OPALO_TRACE(OPALO_TRACE_NMT, "NODEGUARD_ERR_OCCURED on node %d", m_NodeId);
            break;
        case NODEGUARD_ERR_RESOLVED:
            OPALO_TRACE(OPALO_TRACE_NMT, "NODEGUARD_ERR_RESOLVED on node %d", m_NodeId);
            break;
        case HEARTBEAT_ERR_OCCURED:
            OPALO_TRACE(OPALO_TRACE_NMT, "HEARTBEAT_ERR_OCCURED on node %d", m_NodeId);
            break;
        case HEARTBEAT_ERR_RESOLVED:
            OPALO_TRACE(OPALO_TRACE_NMT, "HEARTBEAT_ERR_RESOLVED on node %d", m_NodeId);
            break;
        case NODESTATE_ERR:
            OPALO_TRACE(OPALO_TRACE_NMT, "NODESTATE_ERR on node %d  Desired State: %x  State: %x   ", m_NodeId,
                        withNodeGuard([](CNodeStateListener& Guard) { return Guard.desiredNodeState(); }),
                        getNodeState());
            break;
        case NODESTATE_CHANGED:
            OPALO_TRACE(OPALO_TRACE_NMT, "NODESTATE_CHANGED on node %d to state %x", m_NodeId, getNodeState());
            break;
        default:
            break;
        }
    }
    // The bus gets the event whether or not it was traced.
    CCANopenBus* pBus = getBus();
    if (pBus != nullptr)
        pBus->notifyGuardEvent(m_NodeId, NodeEvent);
}

bool CRemoteNode::isPresentInNetwork()
{
    uint32_t DeviceType = 0;
    // Any non-zero read result, such as a time-out, counts as absent.
    return readObjDicEntry(&DeviceType, sizeof(DeviceType), 0x1000, 0, true) == 0;
}

void CRemoteNode::setNodeId(uint8_t NodeId)
{
    m_NodeId = NodeId;
    // The SDO identifiers move first, then the listener's own identifier is derived again.
    setDefaultCOBIDs(NodeId);
    withNodeGuard([](CNodeStateListener& Guard) { Guard.setDefaultCOBID(); });
}

TErrCode CRemoteNode::initGuarding()
{
    // Every SDO read here uses the pre-operational time-out, which is restored on every path
    // before returning.
    setSdoTransferTimeoutPreop();
    uint16_t ProducerTime = 0;
    TErrCode Result = readObjDicEntry(&ProducerTime, sizeof(ProducerTime), 0x1017, 0, true);
    // A producer time of 0 keeps the current listener and returns 0.
    if (Result == 0 && ProducerTime != 0) {
        // Computed in 32 bits so the sum cannot wrap before the clamp. A producer time of 65535
        // plus any margin becomes 65535 rather than a small value.
        const uint32_t ConsumerTime = ProducerTime + uint32_t(CHeartbeatConsumer::CONSUMER_TIME_MARGIN_MS);
        CNodeStateListener* pConsumer =
            new CHeartbeatConsumer(this, static_cast<uint16_t>(ConsumerTime > 0xFFFF ? 0xFFFF : ConsumerTime));
        // Serialises replacements. The data lock covers only the pointer swap, not the wait and
        // the delete that follow.
        std::lock_guard<std::mutex> Replacing(m_GuardReplaceMutex);
        CNodeStateListener* pOld = nullptr;
        {
            CGuard Guard(m_csDataAccessLock);
            // After the exchange, withNodeGuard can only pick up the new consumer.
            pOld = m_pNodeGuard.exchange(pConsumer);
        }
        // No call takes the old listener up any more; those on it end first.
        m_NodeGuardUses.waitUntilUnused(pOld);
        CCANopenBus* pBus = getBus();
        // The old listener is unregistered before it is deleted, and the new one is added only
        // after that.
        if (pBus != nullptr && pOld->isRegisteredOnBus())
            pBus->removeListener(*pOld);
        delete pOld;
        if (pBus != nullptr)
            pBus->addListener(*pConsumer);
    } else if (Result == -1036) {
        opaloLog(log4cplus::INFO_LOG_LEVEL, "OD_H1017_PRODUCER_HB_TIME does not exist - no heartbeat support");
        Result = 0;
    }
    setSdoTransferTimeoutDefault();
    return Result;
}

} // namespace Kelvo
