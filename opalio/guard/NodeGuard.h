#pragma once
// Node guarding: a remote-transmission request every guard time; more than
// life-time-factor requests without a fresh answer report the node lost.
#include <opalio/guard/NodeGuardBase.h>

namespace Kelvo {

class CNodeGuard : public CNodeGuardBase {
public:
    CNodeGuard(CRemoteNode* pOwnerNode, uint16_t wGuardTime, uint8_t LifetimeFactor);
    ~CNodeGuard() override;

    // Starts the timer and sends the first request at once; with factor 0
    // nothing is started and 0 is returned.
    TErrCode start() override;
    // Answers: a changed toggle bit counts as fresh.
    void processRxMsg(const CCANMsg& rMsg) override;
    void notifyNodeStateReceived(uint8_t NodeState) override;
    bool processAlarm(CAlarmTimer* pTimer) override;
    // 0x1017 = 0, 0x100C = guard time, 0x100D = factor.
    TErrCode writeCfgToDev(ICfgWriter* pCfgWriter, bool& rDevCfgChanged) override;

    // One request; the result of the frame write.
    TErrCode sendRequest();

protected:
    uint8_t m_ToggleBit;
    uint8_t m_nLifetimeFactor;
    uint8_t m_nGuardReqCount;
    bool m_bNodeStateRecv;
};

} // namespace Kelvo
