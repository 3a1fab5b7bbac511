/*
 * Implements the NMT states of a slave node as leaves of a hierarchical state machine. From
 * Initialising, each process call moves one step through ResetApplication and ResetComm to
 * PreOperational. NMT commands then move the node between PreOperational, Operational and Stopped,
 * and the two reset commands, handled in Active, send any active leaf back to a reset sub-state. A
 * command that the current state does not override reaches the StateMachine no-op. Leaf entries
 * hand their state to CNmtSlave::nodeStateEntered; parent entries only trace.
 */
#include <opalio/slave/NmtStateMachine.h>

#include <opalio/common/OpaloLog.h>

#define NMT_FSA_TRACE(Text) OPALO_TRACE(OPALO_TRACE_NMT_STATES, "%s", Text)

namespace Kelvo {
namespace NmtFSA {

void StateMachine::entry()
{
    NMT_FSA_TRACE("NmtFSA::StateMachine::entry()");
}

void StateMachine::init()
{
    NMT_FSA_TRACE("NmtFSA::StateMachine::init()");
    setState<Initialising>();
}

void StateMachine::signalStateEntry(CNmtSlave::eNodeState State) const
{
    // Without an NMT slave in the box, entries are only traced.
    if (CNmtSlave* p = NmtSlave())
        p->nodeStateEntered(State);
}

void Initialisation::entry()
{
    NMT_FSA_TRACE("NmtFSA::Initialisation::entry()");
}

void Initialising::entry()
{
    NMT_FSA_TRACE("NmtFSA::Initialising::entry()");
    signalStateEntry(CNmtSlave::NODE_STATE_INITIALISING);
}

void Initialising::enterNextState()
{
    setState<ResetApplication>();
}

void ResetApplication::entry()
{
    NMT_FSA_TRACE("NmtFSA::ResetApplication::entry()");
    signalStateEntry(CNmtSlave::NODE_STATE_APP_RESET);
}

void ResetApplication::enterNextState()
{
    setState<ResetComm>();
}

void ResetComm::entry()
{
    NMT_FSA_TRACE("NmtFSA::ResetComm::entry()");
    signalStateEntry(CNmtSlave::NODE_STATE_COMM_RESET);
}

void ResetComm::enterNextState()
{
    setState<PreOperational>();
}

void Active::entry()
{
    NMT_FSA_TRACE("NmtFSA::Active::entry()");
}

// ResetApplication makes the node go through the whole initialisation sequence again, one step per
// process call, before it is back in Pre-operational.
void Active::resetNode()
{
    setState<ResetApplication>();
}

void Active::resetCommunication()
{
    setState<ResetComm>();
}

void PreOperational::entry()
{
    NMT_FSA_TRACE("NmtFSA::PreOperational::entry()");
    signalStateEntry(CNmtSlave::NODE_STATE_PREOPERATIONAL);
}

void PreOperational::startNode()
{
    setState<Operational>();
}

void PreOperational::stopNode()
{
    setState<Stopped>();
}

void Operational::entry()
{
    NMT_FSA_TRACE("NmtFSA::Operational::entry()");
    signalStateEntry(CNmtSlave::NODE_STATE_OPERATIONAL);
}

void Operational::enterPreOperational()
{
    setState<PreOperational>();
}

void Operational::stopNode()
{
    setState<Stopped>();
}

void Stopped::entry()
{
    NMT_FSA_TRACE("NmtFSA::Stopped::entry()");
    signalStateEntry(CNmtSlave::NODE_STATE_STOPPED);
}

void Stopped::startNode()
{
    setState<Operational>();
}

void Stopped::enterPreOperational()
{
    setState<PreOperational>();
}

} // namespace NmtFSA
} // namespace Kelvo
