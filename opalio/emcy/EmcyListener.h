#pragma once
// Receiver of one remote node's emergency frames: keeps the last one as the
// node's last emergency and hands each to the owning remote device.
#include <opalio/bus/AsyncCANListener.h>
#include <opalio/emcy/EmcyMsg.h>

namespace Kelvo {

class CRemoteDevice;

class CEmcyListener : public CAsyncCANListener {
public:
    static constexpr uint32_t COBID_EMCY = 128;

    explicit CEmcyListener(CRemoteDevice* pDevice);
    // Leaves the bus and drops its queued frames, waiting for one in progress.
    ~CEmcyListener() override;

    // Stores the frame under the node data lock, then passes it to the device.
    void handleAsyncEvent(const CStackEventData& Event) override;

    // Error code of the last emergency; 0 before the first.
    uint16_t getLastErrCode();
    // Follows the owner's current node id.
    void setDefaultCOBID();

protected:
    CRemoteDevice* m_pOwnerDevice;
    CEmcyMsg m_EmergencyMsg;
};

} // namespace Kelvo
