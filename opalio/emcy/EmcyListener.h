#pragma once
// Receiver of one remote node's emergency frames: keeps the last one as the
// node's last emergency and hands each to the owning remote device.
#include <opalio/bus/StackEvent.h>
#include <opalio/common/CANListener.h>
#include <opalio/emcy/EmcyMsg.h>

#include <memory>
#include <mutex>

namespace Kelvo {

class CRemoteDevice;
struct CANopenBusToken;

class CEmcyListener : public CCANListener, public IAsyncEventHandler {
public:
    static constexpr uint32_t COBID_EMCY = 128;

    explicit CEmcyListener(CRemoteDevice* pDevice);
    // Leaves the bus and drops its queued frames, waiting for one in progress.
    ~CEmcyListener() override;

    // Only queues the frame for the "CAN Event" thread.
    void processRxMsg(const CCANMsg& rMsg) override;
    void setBus(CCANopenBus* pBus) override;
    // Stores the frame under the node data lock, then passes it to the device.
    void handleAsyncEvent(const CStackEventData& Event) override;

    // Error code of the last emergency; 0 before the first.
    uint16_t getLastErrCode();
    // Follows the owner's current node id.
    void setDefaultCOBID();

protected:
    CRemoteDevice* m_pOwnerDevice;
    CEmcyMsg m_EmergencyMsg;

private:
    std::mutex m_TokenMutex;
    std::shared_ptr<CANopenBusToken> m_EventBusToken;
};

} // namespace Kelvo
