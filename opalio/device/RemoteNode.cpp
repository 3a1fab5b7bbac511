#include "RemoteNode.h"

namespace Kelvo {

CRemoteNode::CRemoteNode(uint8_t NodeId) : CSDOClient(NodeId, TRANSFER_TIMEOUT_DEFAULT), m_NodeId(NodeId) {}

CRemoteNode::~CRemoteNode()
{
    leaveBus();
}

} // namespace Kelvo
