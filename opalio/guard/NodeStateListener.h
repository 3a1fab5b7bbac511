#pragma once
// The plain listener on a remote node's error-control identifier
// (0x700 + node id): it records the state the node reports and the state the
// master last commanded, and supervises nothing.
#include <opalio/common/CANListener.h>
#include <opalio/pdo/Configurable.h>

#include <atomic>
#include <cstdint>

namespace Kelvo {

class CRemoteNode;

class CNodeStateListener : public CCANListener, public IConfigurable {
public:
    static constexpr uint32_t COBID_NODE_GUARD = 0x700;

    // Listens on 0x700 + the node's id; not on a bus yet.
    explicit CNodeStateListener(CRemoteNode* pOwnerNode);
    ~CNodeStateListener() override;

    // Stores the reported state (byte 0, low 7 bits) under the node data lock.
    void processRxMsg(const CCANMsg& rMsg) override;
    virtual TErrCode start();
    // The commanded state: without supervision the master's view of the node.
    virtual uint8_t getNodeState();
    virtual void setDesiredNodeState(uint8_t State);
    // Switches heartbeat production and life guarding off in the node.
    TErrCode writeCfgToDev(ICfgWriter* pCfgWriter, bool& rDevCfgChanged) override;

    // Moves the listener to 0x700 + the owner's current node id.
    void setDefaultCOBID();
    uint8_t desiredNodeState() const { return m_DesiredNodeState.load(); }
    // The state the node last reported.
    uint8_t reportedNodeState() const;
    CRemoteNode* ownerNode() const { return m_pOwnerNode; }

protected:
    uint8_t m_NodeState;
    std::atomic<uint8_t> m_DesiredNodeState;
    CRemoteNode* m_pOwnerNode;
    bool m_bErrorOccured;
};

} // namespace Kelvo
