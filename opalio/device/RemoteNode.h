#pragma once
// The master's proxy of one remote node: its SDO client and the node data
// lock that the node's listeners and PDOs share.
#include <kelvo/Mutex.h>
#include <opalio/sdo/SDOClient.h>

#include <cstdint>

namespace Kelvo {

class CRemoteNode : public CSDOClient {
public:
    explicit CRemoteNode(uint8_t NodeId);
    ~CRemoteNode() override;

    uint8_t getNodeId() const { return m_NodeId; }
    void lockDataAccess() { m_csDataAccessLock.lock(); }
    void unlockDataAccess() { m_csDataAccessLock.unlock(); }

protected:
    uint8_t m_NodeId;
    CMutex m_csDataAccessLock;
};

} // namespace Kelvo
