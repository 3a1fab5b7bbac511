#pragma once
// A node-state listener with a supervision timer that every frame from the
// node restarts; what an expiry means is left to the derived class.
#include <kelvo/AlarmTimer.h>
#include <opalio/guard/NodeStateListener.h>

#include <memory>

namespace Kelvo {

class CNodeGuardBase : public CNodeStateListener, public IAlarmHandler {
public:
    // Timer "NodeLifeTimer_Node_<id>" of wGuardLifeTime ms, endless cycles.
    CNodeGuardBase(CRemoteNode* pOwnerNode, uint16_t wGuardLifeTime);
    // Stops the timer, waiting for a running expiry, before anything goes.
    ~CNodeGuardBase() override;

    // Stores the state, notifies the derived class, restarts the timer.
    void processRxMsg(const CCANMsg& rMsg) override;
    // Leaving the bus (null) stops the timer, waiting for a running expiry.
    void setBus(CCANopenBus* pBus) override;
    // Starts the timer; 0.
    TErrCode start() override;
    // The state the node reported last.
    uint8_t getNodeState() override;
    // Sets the desired and the reported state until the next frame.
    void setDesiredNodeState(uint8_t State) override;
    virtual void notifyNodeStateReceived(uint8_t NodeState) = 0;
    bool processAlarm(CAlarmTimer* pTimer) override = 0;

    uint32_t timerInterval() const;

protected:
    // A data frame with the state byte; a guarding request (remote frame,
    // also our own read back) or an empty frame carries no state.
    static bool isStateFrame(const CCANMsg& rMsg);
    // Stops the timer and waits until a running expiry has returned.
    void stopTimerAndWait();

    class CLifeTimer;
    std::unique_ptr<CLifeTimer> m_pNodeLifeTimer;
};

} // namespace Kelvo
