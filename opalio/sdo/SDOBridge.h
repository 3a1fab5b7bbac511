#pragma once
// Passes SDO traffic between two CANopen buses: requests of a client to node
// C on one bus go to node S on the other, S's responses come back as C's.
#include <kelvo/PollingTimer.h>
#include <opalio/common/CANMsg.h>

#include <cstdint>
#include <mutex>

namespace Kelvo {

class CCANopenBus;

class CSDOBridge {
public:
    static constexpr uint8_t INVALID_NODE_ID = 255;
    static constexpr uint32_t SERVER_TIMEOUT_ms = 1000;

    struct stSdoBridgeChannel {
        CCANopenBus* m_Bus = nullptr;
        uint32_t m_SourceCanID = 0;
        uint32_t m_TargetCanID = 0;
    };

    CSDOBridge();
    // Clears the receive callbacks it installed.
    ~CSDOBridge();
    CSDOBridge(const CSDOBridge&) = delete;
    CSDOBridge& operator=(const CSDOBridge&) = delete;

    void setServerBus(CCANopenBus* pBus) { m_ServerToClient.m_Bus = pBus; }
    void setClientBus(CCANopenBus* pBus) { m_ClientToServer.m_Bus = pBus; }
    // With either id INVALID_NODE_ID the same as disconnect().
    void connect(uint8_t ServerNodeId, uint8_t ClientNodeId);
    void disconnect();

    void clientSdoReceived(const CCANMsg& rMsg);
    void serverSdoReceived(const CCANMsg& rMsg);

    stSdoBridgeChannel m_ServerToClient;
    stSdoBridgeChannel m_ClientToServer;
    CPollingTimer m_ServerTimeout;

private:
    // Guards the identifiers and the time-out, used by both dispatch threads.
    std::mutex m_Mutex;
};

} // namespace Kelvo
