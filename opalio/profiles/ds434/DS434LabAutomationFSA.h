#pragma once
// The CiA 434 finite state automaton of the laboratory-automation slave in
// its two versions. Version 0 knows Configuration and Non-operating, with a
// common parent of Non-operating and Direct execution; version 1 works with
// Initial, Idle, Direct execution and Error. The only outward effects are the
// FSA status in the slave's status word, the slave's state-change hook, the
// device-profile error of its LEDs and trace lines.
#include <kelvo/hsm/Hsm.h>
#include <opalio/profiles/ds434/DS434_common.h>

namespace Kelvo {
namespace DS434 {

class CLabAutomationSlave;
class CLabAutomationSlavePrivate;

// Data of one machine, kept by its top state across every transition.
struct LabAutomationFSABox {
    CLabAutomationSlavePrivate* DevicePrivate = nullptr;
};

// What the top states of both versions share: the slave behind the machine,
// the status publication, and the start through Initial.
template <class Self, class InitialState>
class LabAutomationFSATop : public Hsm::Top<Self, LabAutomationFSABox> {
public:
    CLabAutomationSlave* device() const;
    CLabAutomationSlavePrivate* devicePrivate() const { return this->box().DevicePrivate; }
    // Writes the status into bits 0-3 of the status word and tells the slave.
    void signalStateEntry(eFSAStatus State) const;

protected:
    void entry() override;
    void init() override;
};

namespace FSA_V0 {

class Initial;

class LabAutomationFSA : public LabAutomationFSATop<LabAutomationFSA, Initial> {
public:
    virtual void enterNonOperating() {}
    virtual void enterInteruppted() {}
    virtual void enterConfiguration() {}
    virtual void enterIdle() {}
    virtual void error() {}
    virtual void enterDirectExecution() {}
    virtual void reset();
    virtual void enterNextState() {}

    virtual const char* _state_name() const { return "LabAutomationFSA"; }
};

class NoError : public Hsm::Link<NoError, LabAutomationFSA> {
public:
    void error() override;
    const char* _state_name() const override { return "NoError"; }

protected:
    void entry() override;
};

class Initial : public Hsm::Link<Initial, NoError> {
public:
    void enterIdle() override;
    const char* _state_name() const override { return "Initial"; }

protected:
    void entry() override;
};

class Idle : public Hsm::Link<Idle, NoError> {
public:
    void enterConfiguration() override;
    void enterNonOperating() override;
    const char* _state_name() const override { return "Idle"; }

protected:
    void entry() override;
};

class Configuration : public Hsm::Link<Configuration, NoError> {
public:
    void enterIdle() override;
    const char* _state_name() const override { return "Configuration"; }

protected:
    void entry() override;
};

class CmdProcessorActive : public Hsm::Link<CmdProcessorActive, NoError> {
public:
    void enterInteruppted() override;
    const char* _state_name() const override { return "CmdProcessorActive"; }

protected:
    void entry() override;
};

class NonOperating : public Hsm::Link<NonOperating, CmdProcessorActive> {
public:
    void enterIdle() override;
    void enterDirectExecution() override;
    const char* _state_name() const override { return "NonOperating"; }

protected:
    void entry() override;
    void exit() override;
};

class DirectExecution : public Hsm::Link<DirectExecution, CmdProcessorActive> {
public:
    void enterNonOperating() override;
    const char* _state_name() const override { return "DirectExecution"; }

protected:
    void entry() override;
};

class Interrupted : public Hsm::Link<Interrupted, NoError> {
public:
    void enterIdle() override;
    const char* _state_name() const override { return "Interrupted"; }

protected:
    void entry() override;
};

class Error : public Hsm::Link<Error, LabAutomationFSA> {
public:
    void enterIdle() override;
    const char* _state_name() const override { return "Error"; }

protected:
    void entry() override;
};

typedef Hsm::Machine<LabAutomationFSA> Machine;

} // namespace FSA_V0

namespace FSA_V1 {

class Initial;

class LabAutomationFSA : public LabAutomationFSATop<LabAutomationFSA, Initial> {
public:
    virtual void enterInteruppted() {}
    virtual void enterIdle() {}
    virtual void error() {}
    virtual void enterDirectExecution() {}
    virtual void reset();
    virtual void enterNextState() {}

    virtual const char* _state_name() const { return "LabAutomationFSA"; }
};

class NoError : public Hsm::Link<NoError, LabAutomationFSA> {
public:
    void error() override;
    const char* _state_name() const override { return "NoError"; }

protected:
    void entry() override;
};

class Initial : public Hsm::Link<Initial, NoError> {
public:
    void enterIdle() override;
    const char* _state_name() const override { return "Initial"; }

protected:
    void entry() override;
};

class Idle : public Hsm::Link<Idle, NoError> {
public:
    void enterDirectExecution() override;
    const char* _state_name() const override { return "Idle"; }

protected:
    void entry() override;
};

class DirectExecution : public Hsm::Link<DirectExecution, NoError> {
public:
    void enterIdle() override;
    const char* _state_name() const override { return "DirectExecution"; }

protected:
    void entry() override;
};

// Declared for completeness; no event of this version leads here.
class Interrupted : public Hsm::Link<Interrupted, NoError> {
public:
    void enterIdle() override;
    const char* _state_name() const override { return "Interrupted"; }

protected:
    void entry() override;
};

class Error : public Hsm::Link<Error, LabAutomationFSA> {
public:
    void enterIdle() override;
    const char* _state_name() const override { return "Error"; }

protected:
    void entry() override;
};

typedef Hsm::Machine<LabAutomationFSA> Machine;

} // namespace FSA_V1

} // namespace DS434
} // namespace Kelvo
