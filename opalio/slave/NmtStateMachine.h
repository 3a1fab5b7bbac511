#pragma once
// The NMT state machine of a slave node: the initialisation sub-states that
// the node passes one per processing step, and the active states that NMT
// commands move between. Leaf states report their entry to the NMT slave.
#include <kelvo/hsm/Hsm.h>
#include <opalio/slave/NmtSlave.h>

namespace Kelvo {
namespace NmtFSA {

class StateMachine : public Hsm::Top<StateMachine, StateMachineBox> {
public:
    // Automatic step: calls enterNextState of the current state.
    void process() { enterNextState(); }

    virtual void enterNextState() {}
    virtual void enterPreOperational() {}
    virtual void startNode() {}
    virtual void stopNode() {}
    virtual void resetNode() {}
    virtual void resetCommunication() {}

protected:
    void entry() override;
    void init() override;

    CNmtSlave* NmtSlave() const { return box().NmtSlave; }
    void signalStateEntry(CNmtSlave::eNodeState State) const;
};

class Initialisation : public Hsm::Link<Initialisation, StateMachine> {
protected:
    void entry() override;
};

class Initialising : public Hsm::Link<Initialising, Initialisation> {
public:
    void enterNextState() override;

protected:
    void entry() override;
};

class ResetApplication : public Hsm::Link<ResetApplication, Initialisation> {
public:
    void enterNextState() override;

protected:
    void entry() override;
};

class ResetComm : public Hsm::Link<ResetComm, Initialisation> {
public:
    void enterNextState() override;

protected:
    void entry() override;
};

class Active : public Hsm::Link<Active, StateMachine> {
public:
    void resetNode() override;
    void resetCommunication() override;

protected:
    void entry() override;
};

class PreOperational : public Hsm::Link<PreOperational, Active> {
public:
    void startNode() override;
    void stopNode() override;

protected:
    void entry() override;
};

class Operational : public Hsm::Link<Operational, Active> {
public:
    void enterPreOperational() override;
    void stopNode() override;

protected:
    void entry() override;
};

class Stopped : public Hsm::Link<Stopped, Active> {
public:
    void startNode() override;
    void enterPreOperational() override;

protected:
    void entry() override;
};

typedef Hsm::Machine<StateMachine> Machine;

} // namespace NmtFSA
} // namespace Kelvo
