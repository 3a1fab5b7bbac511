#include <opalio/slave/NmtSlave.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/slave/NmtStateMachine.h>
#include <opalio/slave/SlaveDevice.h>

#include <deque>

namespace Kelvo {

class NmtSlavePrivate {
public:
    explicit NmtSlavePrivate(CNmtSlave* pThis) : _this(pThis) {}

    // Commands held at most; a flood beyond it drops the oldest.
    static constexpr size_t MaxQueuedRequests = 32;

    CNmtSlave* _this;
    CNmtSlave::eNodeState NodeState = CNmtSlave::NODE_STATE_INITIALISING;
    // Commands received and not yet carried out, oldest first.
    std::deque<uint8_t> NmtRequests;
    CSlaveDevice* pOwnerDev = nullptr;
    std::unique_ptr<NmtFSA::Machine> StateMachine;
    // Processing thread only: a reset command put the node into
    // initialisation, so the commands behind it wait for Pre-operational.
    bool ResetCommanded = false;
};

namespace {
bool isNmtCommand(uint8_t Command)
{
    switch (Command) {
    case NmtRequest::START:
    case NmtRequest::STOP:
    case NmtRequest::SET_PREOPERATIONAL:
    case NmtRequest::RESET_NODE:
    case NmtRequest::RESET_COMM:
        return true;
    default:
        return false;
    }
}
} // namespace

CNmtSlave::CNmtSlave(CSlaveDevice* pOwner) : CCANListener(0, LISTENER_NMT), d(new NmtSlavePrivate(this))
{
    d->pOwnerDev = pOwner;
    NmtFSA::StateMachineBox Box;
    Box.NmtSlave = this;
    d->StateMachine.reset(new NmtFSA::Machine(Box));
}

CNmtSlave::~CNmtSlave()
{
    leaveBus();
    d->StateMachine.reset();
    d.reset();
    nodeStateChanged.disconnect_all_slots();
}

void CNmtSlave::leave()
{
    leaveBus();
    bindBus(nullptr, nullptr);
}

void CNmtSlave::processRxMsg(const CCANMsg& rMsg)
{
    // A remote frame is no command; the length of a data frame is not
    // examined.
    if (rMsg.isRTR())
        return;
    const uint8_t Addressed = rMsg[NMT_MSG_IDX_NODE_ID];
    const uint8_t Own = d->pOwnerDev != nullptr ? d->pOwnerDev->getNodeId() : 0;
    if (Addressed == Own || Addressed == 0)
        processNmtRequest(rMsg[NMT_MSG_IDX_SERVICE_REQ]);
}

void CNmtSlave::processNmtRequest(uint8_t Command)
{
    OPALO_TRACE(OPALO_TRACE_NMT, "Processing NMT request: %u", static_cast<unsigned>(Command));
    if (!isNmtCommand(Command))
        return;
    CSlaveDeviceAccessGuard Guard(d->pOwnerDev);
    if (d->NmtRequests.size() >= NmtSlavePrivate::MaxQueuedRequests)
        d->NmtRequests.pop_front();
    d->NmtRequests.push_back(Command);
}

bool CNmtSlave::takeNmtRequest(uint8_t& Command)
{
    CSlaveDeviceAccessGuard Guard(d->pOwnerDev);
    if (d->NmtRequests.empty())
        return false;
    Command = d->NmtRequests.front();
    d->NmtRequests.pop_front();
    return true;
}

bool CNmtSlave::isInitialising() const
{
    return getNmtState() == NMT_INITIALISATION;
}

void CNmtSlave::applyNmtRequest(uint8_t Command)
{
    NmtFSA::Machine& m = *d->StateMachine;
    switch (Command) {
    case NmtRequest::START:
        m.dispatch([](NmtFSA::StateMachine& s) { s.startNode(); });
        break;
    case NmtRequest::STOP:
        m.dispatch([](NmtFSA::StateMachine& s) { s.stopNode(); });
        break;
    case NmtRequest::SET_PREOPERATIONAL:
        m.dispatch([](NmtFSA::StateMachine& s) { s.enterPreOperational(); });
        break;
    case NmtRequest::RESET_NODE:
        m.dispatch([](NmtFSA::StateMachine& s) { s.resetNode(); });
        break;
    case NmtRequest::RESET_COMM:
        m.dispatch([](NmtFSA::StateMachine& s) { s.resetCommunication(); });
        break;
    default:
        break;
    }
}

TErrCode CNmtSlave::process()
{
    d->StateMachine->dispatch([](NmtFSA::StateMachine& s) { s.process(); });
    if (!isInitialising())
        d->ResetCommanded = false;

    // While the node initialises after power-on, commands reach the
    // initialisation sub-states, which ignore them. After a reset command,
    // the commands behind it are meant for the node that comes out of the
    // reset: they wait until it is back in Pre-operational.
    uint8_t Command = 0;
    while (!(d->ResetCommanded && isInitialising()) && takeNmtRequest(Command)) {
        const bool WasActive = !isInitialising();
        applyNmtRequest(Command);
        if (WasActive && isInitialising())
            d->ResetCommanded = true;
    }
    return 0;
}

CNmtSlave::eNodeState CNmtSlave::nodeState() const
{
    CSlaveDeviceAccessGuard Guard(d->pOwnerDev);
    return d->NodeState;
}

uint8_t CNmtSlave::getNmtState() const
{
    return static_cast<uint8_t>(nodeState() & 0xFF);
}

void CNmtSlave::setNodeState(eNodeState State)
{
    CSlaveDeviceAccessGuard Guard(d->pOwnerDev);
    d->NodeState = State;
}

void CNmtSlave::nodeStateEntered(eNodeState State)
{
    setNodeState(State);
    if (State == NODE_STATE_COMM_RESET)
        (void)sendBootupMessage();
    nodeStateChanged(static_cast<unsigned short>(State));
}

TErrCode CNmtSlave::sendBootupMessage()
{
    if (d->pOwnerDev == nullptr)
        return 0;
    CCANMsg Msg(0x700 + d->pOwnerDev->getNodeId(), 1, DATA_FRAME, STANDARD_ID);
    Msg[0] = 0x00;
    return d->pOwnerDev->writeCANMsg(Msg);
}

} // namespace Kelvo
