/*
 * Supervision shared by the guarding services. A cyclic life timer, owned here and named after the
 * node, calls the derived class's processAlarm on each expiry. Every frame that carries a state
 * stores that state under the owner node's data lock, tells the derived class, and restarts the
 * timer. Leaving the bus, or destruction, stops the timer and waits for an expiry that is running.
 */
#include "NodeGuardBase.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteNode.h>

#include <string>

namespace Kelvo {

// Widens access to stopAndWait and also stops and waits in its own destructor, so destroying the
// timer waits for a running expiry.
class CNodeGuardBase::CLifeTimer : public CAlarmTimer {
public:
    using CAlarmTimer::CAlarmTimer;
    ~CLifeTimer() override { stopAndWait(); }
    using CAlarmTimer::stopAndWait;
};

CNodeGuardBase::CNodeGuardBase(CRemoteNode* pOwnerNode, uint16_t wGuardLifeTime)
    : CNodeStateListener(pOwnerNode),
      m_pNodeLifeTimer(new CLifeTimer(wGuardLifeTime, CAlarmTimer::INFINITE_CYCLES, this, nullptr))
{
    m_pNodeLifeTimer->setName("NodeLifeTimer_Node_" + std::to_string(pOwnerNode->getNodeId()));
}

CNodeGuardBase::~CNodeGuardBase()
{
    stopTimerAndWait();
    leaveBus();
}

void CNodeGuardBase::stopTimerAndWait()
{
    m_pNodeLifeTimer->stopAndWait();
}

uint32_t CNodeGuardBase::timerInterval() const
{
    return m_pNodeLifeTimer->getInterval();
}

bool CNodeGuardBase::isStateFrame(const CCANMsg& rMsg)
{
    return !rMsg.isRTR() && rMsg.getDataLen() >= 1;
}

void CNodeGuardBase::processRxMsg(const CCANMsg& rMsg)
{
    if (!isStateFrame(rMsg))
        return;
    // The top bit is the toggle that node guarding reads, so it is masked off: a byte 0x85 stores
    // state 0x05.
    const uint8_t State = static_cast<uint8_t>(rMsg[0] & 0x7F);
    m_pOwnerNode->lockDataAccess();
    m_NodeState = State;
    m_pOwnerNode->unlockDataAccess();
    notifyNodeStateReceived(State);
    // Because each state frame restarts the timer, an expiry means a full interval has passed
    // without any state frame.
    m_pNodeLifeTimer->start();
    OPALO_TRACE(OPALO_TRACE_NMT, "RX nodestate %x", State);
}

void CNodeGuardBase::setBus(CCANopenBus* pBus)
{
    CNodeStateListener::setBus(pBus);
    // Only a null bus stops the timer; moving to another bus leaves it running.
    if (pBus == nullptr)
        stopTimerAndWait();
}

TErrCode CNodeGuardBase::start()
{
    m_pNodeLifeTimer->start();
    return 0;
}

uint8_t CNodeGuardBase::getNodeState()
{
    m_pOwnerNode->lockDataAccess();
    const uint8_t State = m_NodeState;
    m_pOwnerNode->unlockDataAccess();
    return State;
}

void CNodeGuardBase::setDesiredNodeState(uint8_t State)
{
    CNodeStateListener::setDesiredNodeState(State);
    m_pOwnerNode->lockDataAccess();
    m_NodeState = State;
    m_pOwnerNode->unlockDataAccess();
}

} // namespace Kelvo
