#pragma once
// Supervision of a remote node's heartbeat: the timer runs for the consumer
// time and every frame restarts it; an expiry reports the node lost once,
// the next frame reports it back.
#include <opalio/guard/NodeGuardBase.h>

namespace Kelvo {

class CHeartbeatConsumer : public CNodeGuardBase {
public:
    // wHeartbeatTime: the consumer time in ms.
    CHeartbeatConsumer(CRemoteNode* pOwnerNode, uint16_t wHeartbeatTime);
    ~CHeartbeatConsumer() override;

    // 0x100C = 0, 0x100D = 0, 0x1017 = the producer time the consumer time
    // was made from (consumer time - 2000 ms, 0 below that).
    TErrCode writeCfgToDev(ICfgWriter* pCfgWriter, bool& rDevCfgChanged) override;
    void notifyNodeStateReceived(uint8_t NodeState) override;
    bool processAlarm(CAlarmTimer* pTimer) override;

    // Margin that the remote node adds to the producer time.
    static constexpr uint16_t CONSUMER_TIME_MARGIN_MS = 2000;

protected:
    uint32_t m_HeartbeatCount;
    uint64_t m_LastHeartbeatMsgRxTime;
};

} // namespace Kelvo
