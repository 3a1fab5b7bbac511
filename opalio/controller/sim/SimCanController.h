#pragma once
// CAN controller attached to a simulated CAN bus.
#include <kelvo/MsgQueue.h>
#include <opalio/controller/CANController.h>

#include <atomic>
#include <memory>

namespace Kelvo {

class CSimCanBus;
struct SimCanBusLink;

class CSimCanController : public ICANController {
public:
    explicit CSimCanController(CSimCanBus* pSimCanBus);
    ~CSimCanController() override;

    TErrCode writeMsg(const CCANMsg& rMsg) override;
    TErrCode readEvent(CCANMsg& rMsg, uint32_t* pDevErrData) override;
    TErrCode setTimeouts(uint32_t TimeoutRead_ms, uint32_t TimeoutWrite_ms) override;
    TErrCode getTimeouts(uint32_t& TimeoutRead_ms, uint32_t& TimeoutWrite_ms) override;
    TErrCode open(TBaudRate BaudRate) override;
    TErrCode close() override;
    TBaudRate getBaudRate() override;

    // Called by the bus's delivery thread for every frame on the bus; a
    // full receive queue drops the frame for this controller.
    void receiveMsg(CCANMsg* pMsg);
    // Frames dropped because the receive queue was full.
    uint64_t droppedRxFrames() const { return m_DroppedRxFrames.load(); }
    const CStdCanIdFilter& SwMsgFilter() const { return *m_pMsgFilter; }
    // Gives write access to the acceptance filter, for the controller's owner.
    CStdCanIdFilter& msgFilter() { return *m_pMsgFilter; }

private:
    friend class CSimCanBus;

    CSimCanBus* m_pSimCanBus; // guarded by the link's lock
    std::unique_ptr<CMsgQueue<CCANMsg>> m_pRxQueue;
    std::atomic<uint32_t> m_dwTimeoutRd;
    std::atomic<uint32_t> m_dwTimeoutWr;
    std::atomic<TBaudRate> m_BaudRate;
    uint32_t m_InitTimestamp;
    std::unique_ptr<CStdCanIdFilter> m_pMsgFilter;
    std::shared_ptr<SimCanBusLink> m_pLink;
    std::atomic<uint64_t> m_DroppedRxFrames;
    bool m_Dropping; // delivery thread only: a burst of drops is logged once
};

} // namespace Kelvo
