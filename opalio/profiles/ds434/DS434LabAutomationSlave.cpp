/*
 * Implements the slave side of the CiA 434 profile. A master write to the control word 0x6001
 * reaches the change callback, which checks the toggle bit and calls handleFSAStateTransition;
 * that method sends an event through the adapter to the selected FSA machine, whose entry actions
 * write the status word 0x6002. A direct command 0x6010 passes two callbacks: the write callback
 * admits it only in Direct execution, stores and validates it, and the change callback checks the
 * toggle bit and runs execDirectCommand. The dictionary lock is always taken before the slave's
 * data lock. Hook exceptions are logged and never reach the dictionary.
 */
#include "DS434LabAutomationSlave.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/objdic/LocalObjDictionary.h>

#include <exception>

namespace Kelvo {
namespace DS434 {

using namespace ObjDicEntry;

namespace {

// SDO abort code given back when the direct command is written outside Direct execution.
constexpr uint32_t ABORT_DEVICE_STATE = 0x08000022;
// Value that the command result 0x601A holds once the slave is constructed.
constexpr uint8_t INITIAL_COMMAND_RESULT = 0x80;

void logHookException(const char* Hook, const std::exception* e)
{
    if (e != nullptr)
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s threw: %s", Hook, e->what());
    else
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s threw an unknown exception", Hook);
}

} // namespace

// ---------------------------------------------------------------------------
// Adapter

CLabAutomationFSAAdapter::CLabAutomationFSAAdapter() = default;

// The version 0 machine is destroyed first; the members alone would go in reverse declaration
// order.
CLabAutomationFSAAdapter::~CLabAutomationFSAAdapter()
{
    mVersion0FSA.reset();
    mVersion1FSA.reset();
}

template <class Event0, class Event1>
void CLabAutomationFSAAdapter::send(Event0 V0, Event1 V1)
{
    // Either box serves, since the constructor builds both machines from the same box; it is used
    // only to reach the dictionary for the lock.
    LabAutomationFSABox* pBox = mVersion0FSA ? &mVersion0FSA->box() : mVersion1FSA ? &mVersion1FSA->box() : nullptr;
    // With no machine or no device, the event is dropped silently.
    if (pBox == nullptr || pBox->DevicePrivate == nullptr || pBox->DevicePrivate->q_ptr == nullptr)
        return;
    // The lock covers both the handler and rattleOn, so a transition and its status writes run as
    // one step.
    CObjDicAccessGuard Guard(pBox->DevicePrivate->q_ptr->objectDictionary());
    // The version flag chooses the machine, not the presence of a machine; if the chosen one is
    // missing, the event is dropped.
    if (isFSAVersionUsed(0)) {
        if (!mVersion0FSA)
            return;
        // What the handler requested is carried out also when it throws.
        try {
            V0(mVersion0FSA->current());
        } catch (...) {
            mVersion0FSA->rattleOn();
            // Once the requested transition has run, the exception passes on to the caller.
            throw;
        }
        mVersion0FSA->rattleOn();
    } else {
        if (!mVersion1FSA)
            return;
        try {
            V1(mVersion1FSA->current());
        } catch (...) {
            mVersion1FSA->rattleOn();
            throw;
        }
        mVersion1FSA->rattleOn();
    }
}

namespace {
// Stands in as the version 1 handler for events that only version 0 knows; it accepts any state
// and does nothing.
struct Ignore {
    template <class T>
    void operator()(T&) const
    {
    }
};
} // namespace

void CLabAutomationFSAAdapter::enterNonOperating()
{
    // The early return skips the dictionary lock that send would take for nothing.
    if (!isFSAVersionUsed(0))
        return;
    send([](FSA_V0::LabAutomationFSA& s) { s.enterNonOperating(); }, Ignore());
}

void CLabAutomationFSAAdapter::enterInteruppted()
{
    send([](FSA_V0::LabAutomationFSA& s) { s.enterInteruppted(); },
         [](FSA_V1::LabAutomationFSA& s) { s.enterInteruppted(); });
}

void CLabAutomationFSAAdapter::enterConfiguration()
{
    if (!isFSAVersionUsed(0))
        return;
    send([](FSA_V0::LabAutomationFSA& s) { s.enterConfiguration(); }, Ignore());
}

void CLabAutomationFSAAdapter::enterIdle()
{
    send([](FSA_V0::LabAutomationFSA& s) { s.enterIdle(); }, [](FSA_V1::LabAutomationFSA& s) { s.enterIdle(); });
}

void CLabAutomationFSAAdapter::error()
{
    send([](FSA_V0::LabAutomationFSA& s) { s.error(); }, [](FSA_V1::LabAutomationFSA& s) { s.error(); });
}

void CLabAutomationFSAAdapter::enterDirectExecution()
{
    send([](FSA_V0::LabAutomationFSA& s) { s.enterDirectExecution(); },
         [](FSA_V1::LabAutomationFSA& s) { s.enterDirectExecution(); });
}

void CLabAutomationFSAAdapter::reset()
{
    send([](FSA_V0::LabAutomationFSA& s) { s.reset(); }, [](FSA_V1::LabAutomationFSA& s) { s.reset(); });
}

void CLabAutomationFSAAdapter::enterNextState()
{
    send([](FSA_V0::LabAutomationFSA& s) { s.enterNextState(); },
         [](FSA_V1::LabAutomationFSA& s) { s.enterNextState(); });
}

void CLabAutomationFSAAdapter::setVersion0FSA(FSA_V0::Machine* Machine)
{
    mVersion0FSA.reset(Machine);
}

void CLabAutomationFSAAdapter::setVersion1FSA(FSA_V1::Machine* Machine)
{
    mVersion1FSA.reset(Machine);
}

void CLabAutomationFSAAdapter::setLabAutomationFSAVersion(int Version)
{
    mLabAutomationFSAVersion = Version;
}

bool CLabAutomationFSAAdapter::isFSAVersionUsed(int Version) const
{
    // Worked: with 0 stored, isFSAVersionUsed(0) is true and isFSAVersionUsed(1) false; with 2
    // stored, isFSAVersionUsed(1) and isFSAVersionUsed(5) are both true.
    return (mLabAutomationFSAVersion.load() == 0) == (Version == 0);
}

// ---------------------------------------------------------------------------
// Private part

CLabAutomationSlavePrivate::CLabAutomationSlavePrivate(CLabAutomationSlave* q)
    : CSlaveDevicePrivate(q), StateMachineAdapter(std::make_shared<CLabAutomationFSAAdapter>())
{
}

CLabAutomationSlavePrivate::~CLabAutomationSlavePrivate() = default;

CLabAutomationSlave* CLabAutomationSlavePrivate::q_func() const
{
    return static_cast<CLabAutomationSlave*>(q_ptr);
}

void CLabAutomationSlavePrivate::fsaStateChanged(eFSAStatus OldState, eFSAStatus State)
{
    // With tracing off, the name lookups are skipped entirely.
    if (!opaloTraceOn(OPALO_TRACE_PROFILE))
        return;
    // A status value the map does not know prints as an empty name.
    const std::string Old = fsaStatusStringMap()->toString(OldState, "");
    const std::string New = fsaStatusStringMap()->toString(State, "");
    opaloLog(log4cplus::TRACE_LOG_LEVEL, "DS434::FSA state transition [%s] ----> [%s]", Old.c_str(), New.c_str());
}

bool CLabAutomationSlavePrivate::isOperationCommandValid(uint8_t)
{
    // Since the base accepts nothing, a device without an override answers every direct command
    // with an emergency.
    return false;
}

bool CLabAutomationSlavePrivate::isConfigurationAllowed() const
{
    // Worked: status FSA_STATUS_CONFIG allows configuration under version 0 only; FSA_STATUS_IDLE
    // allows it under version 1 only.
    const uint8_t Status = H6002_StatusWord.FSAStatus();
    if (StateMachineAdapter->isFSAVersionUsed(0))
        return Status == FSA_STATUS_CONFIG;
    return Status == FSA_STATUS_IDLE;
}

void CLabAutomationSlavePrivate::handleFSAStateTransition()
{
    // A copy keeps the adapter alive for the call. The dictionary lock comes
    // before the data lock (write callbacks run with it held).
    std::shared_ptr<CLabAutomationFSAAdapter> Adapter = StateMachineAdapter;
    CObjDicAccessGuard DictionaryGuard(q_ptr->objectDictionary());
    // Command codes not listed here are ignored; error, reset and enterNextState are never sent
    // from the control word.
    switch (H6001_ControlWord.FSACommand()) {
    case FSA_CMD_ENTER_IDLE: {
        CSlaveDeviceAccessGuard Guard(q_ptr);
        // In Error, an Idle command sends no event and only sets LeaveErrorState; the check and
        // the flag are read and written under the data lock.
        if (H6002_StatusWord.isCurrentState(FSA_STATUS_ERROR))
            LeaveErrorState = true;
        else
            Adapter->enterIdle();
        break;
    }
    // Under version 1 the adapter ignores this event.
    case FSA_CMD_ENTER_CONFIGURATION: Adapter->enterConfiguration(); break;
    case FSA_CMD_ENTER_NON_OPERATING: Adapter->enterNonOperating(); break;
    case FSA_CMD_ENTER_INTERRUPTED: Adapter->enterInteruppted(); break;
    case FSA_CMD_ENTER_DIRECT_EXEC: Adapter->enterDirectExecution(); break;
    default: break;
    }
}

void CLabAutomationSlavePrivate::on_H6001_ControlWordChange(CLocalObjDicEntry*, const void* OldData)
{
    // Change callbacks run without the dictionary lock: the control word is
    // read under it.
    CObjDicAccessGuard DictionaryGuard(q_ptr->objectDictionary());
    OPALO_TRACE(OPALO_TRACE_PROFILE, "LabAutomationSlavePrivate::on_H6001_ControlWordChange %x",
                static_cast<unsigned>(H6001_ControlWord.m_Data));
    CControlWord Previous;
    // Without old data, Previous stays default-constructed and the toggle bit is compared with
    // that.
    if (OldData != nullptr)
        Previous.m_Data = *static_cast<const uint8_t*>(OldData);
    // With IGNORE_TOGGLE_BIT set, every write is processed; otherwise only a write whose toggle
    // bit differs from the previous value.
    if (!H5FFF_DebugFlags.isAnyBitSet(CDebugFlags::IGNORE_TOGGLE_BIT)
        && !H6001_ControlWord.hasToggleBitChanged(Previous)) {
        OPALO_TRACE(OPALO_TRACE_PROFILE, "!ControlWord.hasToggleBitChanged");
        return;
    }
    try {
        // Any exception is logged here, so it never reaches the dictionary's callback caller.
        handleFSAStateTransition();
    } catch (const std::exception& e) {
        logHookException("FSA command", &e);
    } catch (...) {
        logHookException("FSA command", nullptr);
    }
}

bool CLabAutomationSlavePrivate::on_H6010_DirectCommandWrite(CLocalObjDicEntry* Sender, CObjDicWriteParam& Param)
{
    OPALO_TRACE(OPALO_TRACE_PROFILE, "LabAutomationSlavePrivate::on_H6010_DirectCommandWrite %x",
                static_cast<unsigned>(H6010_DirectCommand.m_Data));
    // Outside Direct execution the write is refused with the abort code and nothing is stored.
    if (!H6002_StatusWord.isCurrentState(FSA_STATUS_DIRECT_EXEC)) {
        Param.SdoAbortCode = ABORT_DEVICE_STATE;
        return false;
    }
    // The value is stored first, because validation reads it through H6010_DirectCommand.
    Sender->writeData(Param.pData);
    bool Valid = false;
    try {
        // A throwing validation hook counts as a rejection.
        Valid = isOperationCommandValid(H6010_DirectCommand.command());
    } catch (const std::exception& e) {
        logHookException("isOperationCommandValid", &e);
    } catch (...) {
        logHookException("isOperationCommandValid", nullptr);
    }
    if (Valid)
        return true;
    // Stored, but not executed: the master learns of it by the emergency.
    q_ptr->reportErrorOccurred(EmcyErrCode::OPCMD_ERR_UNKNOWN_CMD, ERR_REG_NO_ERR, 0);
    return false;
}

void CLabAutomationSlavePrivate::on_H6010_DirectCommandChange(CLocalObjDicEntry*, const void* OldData)
{
    // Change callbacks run without the dictionary lock; the command and the
    // hook's writes are taken under it, as the processing step reads them.
    CObjDicAccessGuard DictionaryGuard(q_ptr->objectDictionary());
    COperationCommand Previous;
    // Two bytes, matching the UNSIGNED16 size of the entry.
    if (OldData != nullptr)
        Previous.m_Data = *static_cast<const uint16_t*>(OldData);
    if (!H5FFF_DebugFlags.isAnyBitSet(CDebugFlags::IGNORE_TOGGLE_BIT)
        && !H6010_DirectCommand.hasToggleBitChanged(Previous)) {
        OPALO_TRACE(OPALO_TRACE_PROFILE, "!DirectCommand.hasToggleBitChanged");
        return;
    }
    try {
        // Execution happens only here, after the toggle check, never in the write callback.
        execDirectCommand(H6010_DirectCommand);
    } catch (const std::exception& e) {
        logHookException("execDirectCommand", &e);
    } catch (...) {
        logHookException("execDirectCommand", nullptr);
    }
}

// ---------------------------------------------------------------------------
// Slave

CLabAutomationSlave::CLabAutomationSlave(CLabAutomationSlavePrivate* d, uint8_t NodeId) : CSlaveDevice(d, NodeId)
{
    // Each entry points straight at a field of the private part, so dictionary reads and writes
    // act on those fields.
    CLocalObjDicEntry* pEntry = addObjDicEntry(H6001_CTRL_WORD, 0, &d->H6001_ControlWord.m_Data, 1, CO_UNSIGNED8,
                                               CONSIDER_ENDIAN, OD_RW, MAP_YES, nullptr);
    pEntry->setEntryChangeCallback(
        CLocalObjDicEntry::tChangeCallback(d, &CLabAutomationSlavePrivate::on_H6001_ControlWordChange));
    // The master can only read the status word; only the FSA's entry actions change it.
    addObjDicEntry(H6002_STATUS_WORD, 0, &d->H6002_StatusWord.m_Data, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RO,
                   MAP_TPDO, nullptr);
    // The write callback admits and validates a direct command; the change callback then executes
    // it.
    pEntry = addObjDicEntry(H6010_DIRECT_COMMAND, 0, &d->H6010_DirectCommand.m_Data, 2, CO_UNSIGNED16,
                            CONSIDER_ENDIAN, OD_RW, MAP_RPDO, nullptr);
    pEntry->setEntryWriteCallback(
        CLocalObjDicEntry::tWriteCallback(d, &CLabAutomationSlavePrivate::on_H6010_DirectCommandWrite));
    pEntry->setEntryChangeCallback(
        CLocalObjDicEntry::tChangeCallback(d, &CLabAutomationSlavePrivate::on_H6010_DirectCommandChange));
    // Sub-index 0 holds the constant 1, the highest sub-index, as in a CANopen record.
    addConstObjDicEntry(H601A_OPERATION_CMD_RESULT, 0, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RO);
    addObjDicEntry(H601A_OPERATION_CMD_RESULT, 1, &d->H601A_CommandResult.m_Data, 1, CO_UNSIGNED8, CONSIDER_ENDIAN,
                   OD_RO, MAP_TPDO, nullptr);
    addObjDicEntry(H5FFF_DEBUG_FLAGS, 0, &d->H5FFF_DebugFlags.m_Data, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RW,
                   MAP_NO, nullptr);

    {
        // Both machines get copies of one box pointing at d, and they are built under the
        // dictionary lock.
        CObjDicAccessGuard Guard(objectDictionary());
        LabAutomationFSABox Box;
        Box.DevicePrivate = d;
        // From here on, the adapter owns both machines.
        d->StateMachineAdapter->setVersion0FSA(new FSA_V0::Machine(Box));
        d->StateMachineAdapter->setVersion1FSA(new FSA_V1::Machine(Box));
        d->H601A_CommandResult.m_Data = INITIAL_COMMAND_RESULT;
    }
}

CLabAutomationSlave::~CLabAutomationSlave()
{
    stopNode();
}

void CLabAutomationSlave::stopNode()
{
    leaveBus();
    // RxPDOs are detached in index order until the first null.
    for (unsigned i = 0; RxPDO(i) != nullptr; ++i)
        RxPDO(i)->detach();
    // The device thread is joined only if there is one.
    if (d_ptr->DeviceThread)
        d_ptr->DeviceThread->join();
}

CLabAutomationSlavePrivate* CLabAutomationSlave::labAutomationPrivate() const
{
    return static_cast<CLabAutomationSlavePrivate*>(d_ptr.get());
}

TErrCode CLabAutomationSlave::resetApplication()
{
    // The base's result is returned even when the FSA reset fails.
    const TErrCode Result = CSlaveDevice::resetApplication();
    CLabAutomationSlavePrivate* d = labAutomationPrivate();
    {
        CObjDicAccessGuard Guard(objectDictionary());
        // Worked: after reset both toggle bits are 0, so the master's next command with toggle 1
        // counts as changed and is processed.
        d->H6001_ControlWord.clearBits(CControlWord::TOGGLE_BIT);
        d->H6010_DirectCommand.clearBits(COperationCommand::TOGGLE_BIT);
    }
    if (opaloTraceOn(OPALO_TRACE_PROFILE))
        opaloLog(log4cplus::INFO_LOG_LEVEL, "CLabAutomationSlave::resetApplication()");
    // A copy of the pointer keeps the adapter alive for the call; send takes the dictionary lock
    // itself.
    std::shared_ptr<CLabAutomationFSAAdapter> Adapter = d->stateMachine();
    try {
        Adapter->reset();
    } catch (const std::exception& e) {
        logHookException("FSA reset", &e);
    } catch (...) {
        logHookException("FSA reset", nullptr);
    }
    return Result;
}

CStatusWord CLabAutomationSlave::statusWord() const
{
    // The status word is copied under the lock, so the caller gets one consistent value.
    CObjDicAccessGuard Guard(objectDictionary());
    return labAutomationPrivate()->H6002_StatusWord;
}

} // namespace DS434
} // namespace Kelvo
