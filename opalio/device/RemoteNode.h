#pragma once
// The master's proxy of one remote node: its SDO client, its NMT commands,
// the listener that follows its NMT state, and the node data lock that the
// node's listeners and PDOs share.
#include <kelvo/Mutex.h>
#include <kelvo/UseRegistry.h>
#include <opalio/common/NmtTypes.h>
#include <opalio/sdo/SDOClient.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace Kelvo {

class ICANBus;
class CNodeStateListener;

class CRemoteNode : public CSDOClient {
public:
    static constexpr uint32_t COBID_NMT_SERVICE = 0;
    enum eNmtMsgIdx : uint8_t {
        NMT_MSG_IDX_SERVICE_REQ = 0,
        NMT_MSG_IDX_NODE_ID = 1
    };

    explicit CRemoteNode(uint8_t NodeId);
    ~CRemoteNode() override;

    virtual TErrCode resetComm(bool bSendNMT);
    virtual TErrCode reset(bool bSendNMT);
    // Moves the SDO identifiers and the node-state listener with the id.
    virtual void setNodeId(uint8_t NodeId);
    virtual TErrCode start(bool bSendNMT);
    virtual TErrCode setPreOperational(bool bSendNMT);
    virtual TErrCode stop(bool bSendNMT);
    // Records the state that a transmitted command leads to (no frame).
    virtual void notifyNMTRequestTransmission(NmtRequest::eNmtCmdId NMT_Id);
    // Trace line, then the bus's guard event.
    virtual void handleNodeEvent(eGuardEvent NodeEvent);
    // Heartbeat supervision from the node's producer time (0x1017): a
    // consumer of that time + 2000 ms (at most 65535) replaces the
    // node-state listener. A node without the object keeps it (0). The
    // replaced listener goes once the calls in progress on it have ended.
    virtual TErrCode initGuarding();

    // The NMT frame to all nodes (node id 0, self-reception on).
    static TErrCode broadcastNMTRequest(NmtRequest::eNmtCmdId NMT_Id, ICANBus* pBus);
    static TErrCode sendNMTRequest(NmtRequest::eNmtCmdId NMT_Id, uint8_t NodeId, ICANBus* pBus);
    // Sends the command to this node; on success records the state it leads to.
    TErrCode sendNMTRequest(uint8_t NMT_Id);
    TErrCode sendNMTRequestCond(uint8_t NMT_Id, bool bSend);

    void setDesiredState(eNmtState NewState);
    uint8_t getNodeState();
    // True when object 0x1000 can be read.
    bool isPresentInNetwork();

    uint8_t getNodeId() const { return m_NodeId; }
    // The listener attached now; initGuarding may replace and delete it.
    CNodeStateListener* nodeStateListener() const { return m_pNodeGuard.load(); }
    void lockDataAccess() { m_csDataAccessLock.lock(); }
    void unlockDataAccess() { m_csDataAccessLock.unlock(); }

protected:
    // Calls Fn with the node-state listener attached now; initGuarding does
    // not delete that listener before the call has returned.
    template <typename Fn>
    auto withNodeGuard(Fn&& Call) -> decltype(Call(std::declval<CNodeStateListener&>()))
    {
        std::unique_lock<CMutex> Lock(m_csDataAccessLock);
        CNodeStateListener* pGuard = m_pNodeGuard;
        CUseRegistry::CScope Use(m_NodeGuardUses, pGuard);
        Lock.unlock();
        return Call(*pGuard);
    }

    uint8_t m_NodeId;
    CMutex m_csDataAccessLock;

private:
    static CCANMsg nmtFrame(uint8_t NMT_Id, uint8_t NodeId);

    // Swapped under the node data lock.
    std::atomic<CNodeStateListener*> m_pNodeGuard;
    CUseRegistry m_NodeGuardUses;
    // One replacement of the listener at a time.
    std::mutex m_GuardReplaceMutex;
};

} // namespace Kelvo
