#pragma once
// Base of a CiA 434 laboratory-automation device on the slave side: a slave
// node with the control word 0x6001, status word 0x6002, direct command
// 0x6010, command result 0x601A and debug flags 0x5FFF, the toggle-bit
// handshakes with the master and the FSA in one of two versions. A concrete
// device derives from it and from its private part, which validates and
// executes direct commands.
#include <opalio/profiles/ds434/DS434LabAutomationFSA.h>
#include <opalio/profiles/ds434/DS434_common.h>
#include <opalio/slave/SlaveDevice.h>

#include <atomic>
#include <memory>

namespace Kelvo {

class CLocalObjDicEntry;
class CObjDicWriteParam;

namespace DS434 {

class CLabAutomationSlave;

// Owner of both FSA machines; forwards the FSA events to the selected one.
// Every event runs under the slave's object-dictionary access lock, so that
// events of different threads reach a machine one after another. A caller
// must not hold the slave's data lock when it sends an event.
class CLabAutomationFSAAdapter {
public:
    CLabAutomationFSAAdapter();
    virtual ~CLabAutomationFSAAdapter();
    CLabAutomationFSAAdapter(const CLabAutomationFSAAdapter&) = delete;
    CLabAutomationFSAAdapter& operator=(const CLabAutomationFSAAdapter&) = delete;

    // Version 0 only; nothing under another version.
    void enterNonOperating();
    void enterInteruppted();
    // Version 0 only; nothing under another version.
    void enterConfiguration();
    void enterIdle();
    void error();
    void enterDirectExecution();
    void reset();
    void enterNextState();

    // Take the machine (owned from now on).
    void setVersion0FSA(FSA_V0::Machine* Machine);
    void setVersion1FSA(FSA_V1::Machine* Machine);
    // 0 selects version 0, any other value version 1.
    void setLabAutomationFSAVersion(int Version);
    bool isFSAVersionUsed(int Version) const;

    std::atomic<int> mLabAutomationFSAVersion{1};
    std::unique_ptr<FSA_V0::Machine> mVersion0FSA;
    std::unique_ptr<FSA_V1::Machine> mVersion1FSA;

private:
    template <class Event0, class Event1>
    void send(Event0 V0, Event1 V1);
};

class CLabAutomationSlavePrivate : public CSlaveDevicePrivate {
public:
    explicit CLabAutomationSlavePrivate(CLabAutomationSlave* q);
    ~CLabAutomationSlavePrivate() override;

    // Called on every state entry that signals a status, also when the
    // status stays the same. The base traces the transition.
    virtual void fsaStateChanged(eFSAStatus OldState, eFSAStatus State);
    // Whether a direct-command code is accepted; the base accepts none.
    virtual bool isOperationCommandValid(uint8_t Command);
    virtual void execDirectCommand(const COperationCommand& Command) = 0;

    std::shared_ptr<CLabAutomationFSAAdapter> stateMachine() const { return StateMachineAdapter; }
    // Version 0: in Configuration; version 1: in Idle.
    bool isConfigurationAllowed() const;
    // Dispatches the FSA command of the control word.
    void handleFSAStateTransition();
    void on_H6001_ControlWordChange(CLocalObjDicEntry* Sender, const void* OldData);
    bool on_H6010_DirectCommandWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param);
    void on_H6010_DirectCommandChange(CLocalObjDicEntry* Sender, const void* OldData);

    CLabAutomationSlave* q_func() const;

    std::shared_ptr<CLabAutomationFSAAdapter> StateMachineAdapter;
    bool LeaveErrorState = false;
    int LabAutomationFSAVersion = 1;
    CControlWord H6001_ControlWord;
    CStatusWord H6002_StatusWord;
    COperationCommand H6010_DirectCommand;
    COperationCommandResult H601A_CommandResult;
    CDebugFlags H5FFF_DebugFlags;
};

class CLabAutomationSlave : public CSlaveDevice {
public:
    // d must be the private part of the concrete device under construction.
    CLabAutomationSlave(CLabAutomationSlavePrivate* d, uint8_t NodeId);
    // Stops requests and the device thread before the profile's parts go.
    ~CLabAutomationSlave() override;

    // The node's own reset, then toggle bits cleared and the FSA back to
    // its initial state.
    TErrCode resetApplication() override;

    CStatusWord statusWord() const;
    uint8_t FSAStatus() const { return statusWord().FSAStatus(); }

protected:
    // Takes the node off its bus and joins its device thread, so that no
    // request, PDO or processing step reaches a part being destroyed. A
    // concrete device calls it first in its own destructor; the profile
    // classes call it in theirs as well.
    void stopNode();
    CLabAutomationSlavePrivate* labAutomationPrivate() const;
};

} // namespace DS434
} // namespace Kelvo
