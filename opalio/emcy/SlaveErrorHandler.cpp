/*
 * Keeps the error state of the system's own CANopen slave and publishes it in three ways: in the
 * object dictionary (error register, error history, EMCY COB-ID), as EMCY frames while the node is
 * operational, and through the emergencyEvent signal. Errors enter through reportErrorOccurred and
 * reportErrorGone, called directly or by process, which turns changes in the CAN controller's
 * status flags into communication error codes. Changes to the active set, register and history
 * happen under the owning node's data lock, and the signal is emitted after that lock is released.
 */
#include <opalio/emcy/SlaveErrorHandler.h>

#include <kelvo/KeptSignal.h>
#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/sdo/SdoAbortCodes.h>
#include <opalio/slave/SlaveDevice.h>

#include <cstring>

namespace Kelvo {

namespace {
// Abort codes for reading a history entry past the stored count and for writing a nonzero count to
// 0x1003 sub-index 0.
constexpr uint32_t ABORT_NO_DATA = 0x08000024;
constexpr uint32_t ABORT_VALUE_RANGE = 0x06090030;
constexpr uint32_t OVERFLOW_FLAGS = ICANController::CAN_STATE_OVERFLOW;
constexpr uint32_t PASSIVE_FLAGS = ICANController::CAN_STATE_PASSIVE;
// Stopped and standby are controller modes, not faults: process drops their changes before it
// reports the general communication error.
constexpr uint32_t IDLE_FLAGS = ICANController::CAN_STATE_STOPPED | ICANController::CAN_STATE_STANDBY;
} // namespace

class SlaveErrorHandlerPrivate {
public:
    SlaveErrorHandlerPrivate(CSlaveErrorHandler* pThis, CSlaveDevice* pOwner) : _this(pThis), OwnerDevice(pOwner) {}

    // The error register of the active errors: their bits, and the generic
    // bit whenever any error is active.
    void updateErrorRegister()
    {
        // Example: active 0x8110 and 0x8120, both with the communication bit 16, give 16 | 1 =
        // 0x11; an empty set gives 0.
        uint8_t Register = 0;
        for (const stActiveError& e : ActiveErrorSet)
            Register |= static_cast<uint8_t>(e.ErrorRegister);
        if (!ActiveErrorSet.empty())
            Register |= ERR_REG_GENERIC_ERR;
        ErrorRegister = Register;
    }

    CSlaveErrorHandler* _this;
    CSlaveDevice* OwnerDevice;
    uint8_t ErrorRegister = 0;
    uint8_t NumberOfErrors = 0;
    stPreDefinedErrorField ErrorHistory[CSlaveErrorHandler::HISTORY_SIZE] = {};
    uint32_t EmergencyCOBID = 0;
    tActiveErrorSet ActiveErrorSet;
    uint32_t CANControllerState = 0;
    uint16_t LastError = 0;
    std::atomic<bool> FatalError{false};
};

CSlaveErrorHandler::CSlaveErrorHandler(CSlaveDevice* pOwnerDevice)
    : d(new SlaveErrorHandlerPrivate(this, pOwnerDevice))
{
    // Default EMCY COB-ID 0x80 plus the node id, e.g. 0x85 for node 5; without an owner it is
    // 0x80.
    d->EmergencyCOBID = 0x80 + (pOwnerDevice != nullptr ? pOwnerDevice->getNodeId() : 0);
}

CSlaveErrorHandler::~CSlaveErrorHandler()
{
    emergencyEvent.disconnect_all_slots();
}

void CSlaveErrorHandler::registerObjDicEntries(CLocalObjDictionary* pObjDictionary)
{
    if (pObjDictionary == nullptr)
        return;
    // The register is changed under the node's data lock: reads of it come
    // through this handler, which takes that lock.
    pObjDictionary->addObjDicEntry(0x1001, 0, &d->ErrorRegister, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RO, MAP_TPDO,
                                   this);
    // Sub-index 0 is writable, but sdoWriteData accepts only the value 0, which clears the
    // history.
    pObjDictionary->addObjDicEntry(0x1003, 0, &d->NumberOfErrors, 1, CO_UNSIGNED8, CONSIDER_ENDIAN, OD_RW, MAP_NO,
                                   this);
    for (unsigned i = 0; i < HISTORY_SIZE; ++i)
        pObjDictionary->addObjDicEntry(0x1003, static_cast<uint8_t>(i + 1), &d->ErrorHistory[i], 4, CO_UNSIGNED32,
                                       CONSIDER_ENDIAN, OD_RO, MAP_NO, this);
    pObjDictionary->addObjDicEntry(0x1014, 0, &d->EmergencyCOBID, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_CONST,
                                   MAP_NO, this);
}

void CSlaveErrorHandler::restoreData(CLocalObjDicEntry*, const void*)
{
}

void CSlaveErrorHandler::sdoReadData(CSdoTransferData& Transfer)
{
    CLocalObjDicEntry* pEntry = Transfer.ObjDictEntry;
    if (pEntry == nullptr)
        return;
    CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
    // Sub-index 0 always passes; with 2 stored errors, reading sub-index 3 is refused with the
    // no-data abort.
    if (pEntry->index() == 0x1003 && pEntry->subIndex() > d->NumberOfErrors) {
        Transfer.SdoAbortCode = ABORT_NO_DATA;
        return;
    }
    IRemotelyAccessible::sdoReadData(Transfer);
}

void CSlaveErrorHandler::sdoWriteData(CSdoTransferData& Transfer)
{
    CLocalObjDicEntry* pEntry = Transfer.ObjDictEntry;
    if (pEntry == nullptr)
        return;
    if (pEntry->index() == 0x1003 && pEntry->subIndex() == 0) {
        // Starts at 0xFF so that a write carrying no byte is refused like any nonzero count.
        uint8_t Value = 0xFF;
        const void* pData = Transfer.WriteParam != nullptr ? Transfer.WriteParam->pData : Transfer.DataBuffer;
        const uint32_t Size = Transfer.WriteParam != nullptr ? Transfer.WriteParam->DataSize : Transfer.TransferedBytes;
        if (pData != nullptr && Size >= 1)
            std::memcpy(&Value, pData, 1);
        if (Value != 0) {
            Transfer.SdoAbortCode = ABORT_VALUE_RANGE;
            return;
        }
        CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
        d->NumberOfErrors = 0;
        // Only the count and the entries are cleared; the active errors and the register stay as
        // they are.
        std::memset(d->ErrorHistory, 0, sizeof(d->ErrorHistory));
        return;
    }
    CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
    IRemotelyAccessible::sdoWriteData(Transfer);
}

void CSlaveErrorHandler::reportErrorOccurred(uint16_t ErrorCode, eErrRegBit Bit, uint64_t ManufacturerField)
{
    OPALO_TRACE(OPALO_TRACE_ERRHANDLER, "CSlaveErrorHandler::reportErrorOccurred ec: 0x%02X reg: 0x%01X mef: 0x%08llX",
                static_cast<unsigned>(ErrorCode), static_cast<unsigned>(Bit),
                static_cast<unsigned long long>(ManufacturerField));
    {
        CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
        if (ErrorCode == d->LastError)
            return;
        const stActiveError Error{ErrorCode, static_cast<uint16_t>(Bit)};
        // A code already in the active set is dropped whatever its bit, since the set compares
        // codes only.
        if (d->ActiveErrorSet.count(Error) != 0)
            return;
        // Codes reported with no register bit, like the bus-off recovery 0x8140 from process,
        // never enter the set, so each report of them reaches the history and the bus again.
        if (Bit != ERR_REG_NO_ERR)
            d->ActiveErrorSet.insert(Error);
        d->updateErrorRegister();
        // Shifts the 16 entries down one place; the oldest falls off and the new one takes
        // sub-index 1.
        for (unsigned i = HISTORY_SIZE - 1; i > 0; --i)
            d->ErrorHistory[i] = d->ErrorHistory[i - 1];
        d->ErrorHistory[0].ErrorCode = ErrorCode;
        // Only the low 16 bits of the manufacturer field fit: 0x12345 stores 0x2345.
        d->ErrorHistory[0].AdditionalInfo = static_cast<uint16_t>(ManufacturerField & 0xFFFF);
        // The count stops at 16 while further errors keep shifting the history.
        if (d->NumberOfErrors < HISTORY_SIZE)
            ++d->NumberOfErrors;
        sendEmcy(ErrorCode, ManufacturerField);
    }
    // Without the node's lock: a slot runs holding none of the node's locks.
    // The signal's state is kept through the emission.
    emitKeepingSignal(emergencyEvent, ErrorCode, ERROR_OCCURED);
}

void CSlaveErrorHandler::reportErrorGone(uint16_t ErrorCode)
{
    OPALO_TRACE(OPALO_TRACE_ERRHANDLER, "CSlaveErrorHandler::reportErrorGone 0x%02X", static_cast<unsigned>(ErrorCode));
    {
        CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
        // Codes not in the active set, including those reported with no register bit, return
        // without a frame or signal.
        if (!isErrorActive(ErrorCode))
            return;
        // The set's ordering ignores the register part of the key, so 0 finds the entry stored
        // with any bit.
        d->ActiveErrorSet.erase(stActiveError{ErrorCode, 0});
        d->updateErrorRegister();
        // Error code 0 with the updated register announces that this error is gone.
        sendEmcy(0, 0);
    }
    emitKeepingSignal(emergencyEvent, ErrorCode, ERROR_GONE);
}

void CSlaveErrorHandler::reportError(uint16_t ErrorCode, eErrRegBit Bit, uint64_t ManufacturerField, bool Occurred)
{
    if (Occurred)
        reportErrorOccurred(ErrorCode, Bit, ManufacturerField);
    else
        reportErrorGone(ErrorCode);
}

void CSlaveErrorHandler::reportAllErrorsGone()
{
    // Clears every active error at once and sends a single reset frame; no signal is emitted and
    // the history is kept.
    CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
    d->ActiveErrorSet.clear();
    d->updateErrorRegister();
    sendEmcy(0, 0);
}

bool CSlaveErrorHandler::isErrorActive(uint16_t ErrorCode) const
{
    CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
    return d->ActiveErrorSet.count(stActiveError{ErrorCode, 0}) != 0;
}

bool CSlaveErrorHandler::hasErrors() const
{
    CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
    return !d->ActiveErrorSet.empty();
}

const tActiveErrorSet& CSlaveErrorHandler::activeErrors() const
{
    return d->ActiveErrorSet;
}

uint8_t CSlaveErrorHandler::errorRegister() const
{
    CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
    return d->ErrorRegister;
}

uint8_t CSlaveErrorHandler::numberOfErrors() const
{
    CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
    return d->NumberOfErrors;
}

uint32_t CSlaveErrorHandler::historyEntry(unsigned n) const
{
    CSlaveDeviceAccessGuard Guard(d->OwnerDevice);
    // n counts from 1 like the sub-indices; 0 or anything above 16 gives 0.
    if (n < 1 || n > HISTORY_SIZE)
        return 0;
    return d->ErrorHistory[n - 1].value();
}

void CSlaveErrorHandler::reportFatalError()
{
    d->FatalError = true;
}

bool CSlaveErrorHandler::hasFatalError() const
{
    return d->FatalError.load();
}

void CSlaveErrorHandler::sendEmcy(uint16_t ErrorCode, uint64_t ManufacturerField)
{
    CSlaveDevice* pOwner = d->OwnerDevice;
    // Outside the operational state no frame goes out, while the caller has still updated the set,
    // register and history.
    if (pOwner == nullptr || pOwner->getNmtState() != NMT_OPERATIONAL)
        return;
    CCANopenBus* pBus = pOwner->getBus();
    if (pBus == nullptr)
        return;
    CEmcyMsg Msg(ErrorCode, d->ErrorRegister, ManufacturerField);
    // Identifier from the COB-ID: 29 bits when bit 29 is set, else 11; the
    // valid bit is not looked at.
    const bool Extended = (d->EmergencyCOBID & 0x20000000u) != 0;
    Msg.setExtended(Extended);
    Msg.setID(Extended ? (d->EmergencyCOBID & 0x1FFFFFFFu) : (d->EmergencyCOBID & 0x7FFu));
    (void)pBus->writeMsg(Msg);
}

TErrCode CSlaveErrorHandler::process()
{
    CSlaveDevice* pOwner = d->OwnerDevice;
    CCANopenBus* pBus = pOwner != nullptr ? pOwner->getBus() : nullptr;
    ICANController* pController = pBus != nullptr ? pBus->CANController() : nullptr;
    if (pController == nullptr)
        return 0;
    // Read before the lock is taken; only the comparison with the last state and its update run
    // under it.
    const uint32_t NewState = pController->getState();
    uint32_t Changed = 0;
    {
        CSlaveDeviceAccessGuard Guard(pOwner);
        if (NewState == d->CANControllerState)
            return 0;
        Changed = d->CANControllerState ^ NewState;
        d->CANControllerState = NewState;
    }
    if (opaloTraceOn(OPALO_TRACE_ERRHANDLER) || opaloTraceOn(0x80000000u))
        opaloLog(log4cplus::TRACE_LOG_LEVEL, "CSlaveErrorHandler::process() ChangedState: 0x%x   NewState: 0x%x",
                 Changed, NewState);

    // Only the edge where bus-off clears reports 0x8140, with no register bit, so it reaches the
    // history and the bus but not the active set.
    if ((Changed & ICANController::CAN_STATE_BUS_OFF) != 0 && (NewState & ICANController::CAN_STATE_BUS_OFF) == 0)
        reportErrorOccurred(0x8140, ERR_REG_NO_ERR, 0);
    if ((Changed & OVERFLOW_FLAGS) != 0) {
        // A set flag reports the overflow and a cleared one reports it gone; its bits are then
        // removed so they do not also trigger 0x8100.
        reportError(0x8110, ERR_REG_COMM_ERR, 0, (NewState & OVERFLOW_FLAGS) != 0);
        Changed &= ~OVERFLOW_FLAGS;
    }
    if ((Changed & PASSIVE_FLAGS) != 0) {
        reportError(0x8120, ERR_REG_COMM_ERR, 0, (NewState & PASSIVE_FLAGS) != 0);
        Changed &= ~PASSIVE_FLAGS;
    }
    Changed &= ~IDLE_FLAGS;
    if (Changed != 0) {
        // The communication error lasts while any of its flags is set, not
        // only the one that changed last.
        const uint32_t CommFlags = ~(IDLE_FLAGS | OVERFLOW_FLAGS | PASSIVE_FLAGS);
        reportError(0x8100, ERR_REG_COMM_ERR, 0, (NewState & CommFlags) != 0);
    }
    return 0;
}

} // namespace Kelvo
