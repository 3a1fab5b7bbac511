#pragma once
// The node data lock held for a scope, by the PDOs of a remote node.
#include <opalio/device/RemoteDevice.h>

namespace Kelvo {

// Holds the node data lock for a scope; no node, no lock.
class CNodeDataAccess {
public:
    explicit CNodeDataAccess(CRemoteDevice* pNode) : m_pNode(pNode)
    {
        if (m_pNode != nullptr)
            m_pNode->lockDataAccess();
    }
    ~CNodeDataAccess()
    {
        if (m_pNode != nullptr)
            m_pNode->unlockDataAccess();
    }
    CNodeDataAccess(const CNodeDataAccess&) = delete;
    CNodeDataAccess& operator=(const CNodeDataAccess&) = delete;

private:
    CRemoteDevice* m_pNode;
};

} // namespace Kelvo
