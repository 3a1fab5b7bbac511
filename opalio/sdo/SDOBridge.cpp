/*
 * Forwards SDO frames between a client bus and a server bus, rewriting their identifiers.
 * connect() sets the four CAN identifiers and installs the receive callbacks. The callbacks filter
 * on the source identifier and write the renamed frame to the other bus. A client request starts
 * the time-out, and server frames are passed back only until it expires.
 */
#include <opalio/sdo/SDOBridge.h>

#include <opalio/bus/CANopenBus.h>

namespace Kelvo {

CSDOBridge::CSDOBridge() : m_ServerToClient(), m_ClientToServer(), m_ServerTimeout(SERVER_TIMEOUT_ms)
{
}

CSDOBridge::~CSDOBridge()
{
    if (m_ClientToServer.m_Bus != nullptr)
        m_ClientToServer.m_Bus->clearCallbacksOf(this);
    if (m_ServerToClient.m_Bus != nullptr)
        m_ServerToClient.m_Bus->clearCallbacksOf(this);
}

void CSDOBridge::connect(uint8_t ServerNodeId, uint8_t ClientNodeId)
{
    if (ServerNodeId == INVALID_NODE_ID || ClientNodeId == INVALID_NODE_ID) {
        disconnect();
        return;
    }
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Example: server node 5 and client node 3 forward 0x603 as 0x605 and 0x585 as 0x583.
        m_ServerToClient.m_SourceCanID = 0x580u + ServerNodeId;
        m_ServerToClient.m_TargetCanID = 0x580u + ClientNodeId;
        m_ClientToServer.m_SourceCanID = 0x600u + ClientNodeId;
        m_ClientToServer.m_TargetCanID = 0x600u + ServerNodeId;
    }
    if (m_ClientToServer.m_Bus != nullptr)
        m_ClientToServer.m_Bus->setCANRxCallback(tCANMsgCallback(this, &CSDOBridge::clientSdoReceived));
    if (m_ServerToClient.m_Bus != nullptr)
        m_ServerToClient.m_Bus->setCANRxCallback(tCANMsgCallback(this, &CSDOBridge::serverSdoReceived));
}

void CSDOBridge::disconnect()
{
    if (m_ClientToServer.m_Bus != nullptr)
        m_ClientToServer.m_Bus->setCANRxCallback(tCANMsgCallback());
    if (m_ServerToClient.m_Bus != nullptr)
        m_ServerToClient.m_Bus->setCANRxCallback(tCANMsgCallback());
}

void CSDOBridge::clientSdoReceived(const CCANMsg& rMsg)
{
    // Copied before locking, so only the id check and the rename run under the mutex, and the bus
    // write follows after it is released.
    CCANMsg Forward(rMsg);
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        // Frames of other nodes are ignored.
        if (rMsg.getID() != m_ClientToServer.m_SourceCanID || m_ServerToClient.m_Bus == nullptr)
            return;
        Forward.setID(m_ClientToServer.m_TargetCanID);
        // Opens the window in which serverSdoReceived passes responses back.
        m_ServerTimeout.start();
    }
    (void)m_ServerToClient.m_Bus->writeMsg(Forward);
}

void CSDOBridge::serverSdoReceived(const CCANMsg& rMsg)
{
    CCANMsg Forward(rMsg);
    {
        std::lock_guard<std::mutex> Guard(m_Mutex);
        if (rMsg.getID() != m_ServerToClient.m_SourceCanID || m_ClientToServer.m_Bus == nullptr
            || m_ServerTimeout.isExpired())
            return;
        Forward.setID(m_ServerToClient.m_TargetCanID);
    }
    (void)m_ClientToServer.m_Bus->writeMsg(Forward);
}

} // namespace Kelvo
