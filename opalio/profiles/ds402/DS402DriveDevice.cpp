/*
 * Drives a remote CiA 402 drive as a logical device of a CANopen node. Control word, status word
 * and other values go through process data or SDO reads and writes. The power state machine is
 * stepped to enable, disable or clear faults, polling the status word between commands. Operation
 * modes are created from the drive's supported-modes object after the base's communication setup,
 * kept in a map under m_ModesMutex and owned by the drive. Status-word changes arriving as process
 * data are turned into device events and then passed to the active mode.
 */
#include "DS402DriveDevice.h"

#include <kelvo/Diag.h>
#include <kelvo/Thread.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/profiles/CANopenIOEvents.h>
#include <opalio/profiles/ds402/DS402Emergency.h>
#include <opalio/profiles/ds402/HomingMode.h>
#include <opalio/profiles/ds402/ProfilePositionMode.h>
#include <opalio/profiles/ds402/ProfileVelocityMode.h>
#include <opalio/profiles/ds402/SupportedDriveModes.h>
#include <opalio/profiles/ds402/VelocityMode.h>

namespace Kelvo {
namespace DS402 {

using namespace ObjDicEntry;

namespace {

// The maximum number of single state transitions writeEnableState tries before giving up.
constexpr uint32_t EnableStepCount = 10;
// Confirmation polls after enabling. With the 50 ms interval this is at most about 550 ms of
// sleep.
constexpr uint32_t EnablePollCount = 11;
constexpr uint32_t PollIntervalMs = 50;
// With the 50 ms interval this gives 500/50+1 = 11 status reads while waiting for a fault reaction
// to end.
constexpr uint32_t FaultReactionTimeoutMs = 500;
// The number of fault-reset attempts. Each attempt after the first is preceded by a
// disable-voltage word.
constexpr int FaultResetCommandCount = 3;

void logTrace(const char* Text)
{
    opaloLog(log4cplus::TRACE_LOG_LEVEL, "%s", Text);
}

} // namespace

CDriveDevice::CDriveDevice(CRemoteDevice* pCANopenNode)
    : CLogicalDevice(nullptr, 0),
      m_CmdProcessingTimeMs(10),
      m_UnknownOperationMode(new COperationMode(this, COperationMode::NO_MODE))
{
    setEventFlags(tEventFlags(0x7FF));
    // On the node's list last: its routing reaches a complete drive only.
    if (pCANopenNode != nullptr)
        (void)setCANopenNode(pCANopenNode);
}

CDriveDevice::~CDriveDevice()
{
    // Nothing is routed here once off the node's list; a change being handled
    // on the event thread is waited for before the modes go.
    leaveCANopenNode();
    // All mapped modes and the fallback mode are owned here. Modes handed to addOperationMode are
    // deleted too.
    for (auto& Entry : m_OperationModes)
        delete Entry.second;
    m_OperationModes.clear();
    delete m_UnknownOperationMode;
}

// ---------------------------------------------------------------------------
// Words and values

TErrCode CDriveDevice::writeCtrlWord(const CControlWord& ControlWord, eTimeOfTransmission TimeOfTransmission)
{
    // The value is copied to a local so its address can be passed, with endian handling, to the
    // process-data write.
    const uint16_t Value = ControlWord.data();
    return writeProcData(&Value, sizeof(Value), H6040_CTRL_WORD, 0, TimeOfTransmission, CONSIDER_ENDIAN);
}

TErrCode CDriveDevice::readStatusWord(CStatusWord& StatusWord, eTransferMode TransferMode)
{
    uint16_t Value = 0;
    const TErrCode Result = readProcData(&Value, sizeof(Value), H6041_STATUS_WORD, 0, CONSIDER_ENDIAN, TransferMode);
    // On failure the caller's word is left as it was.
    if (Result == 0)
        StatusWord.m_Data = Value;
    return Result;
}

TErrCode CDriveDevice::writeOperationMode(int8_t ModeId, eTimeOfTransmission TimeOfTransmission)
{
    return writeProcData(&ModeId, sizeof(ModeId), H6060_OP_MODE, 0, TimeOfTransmission, CONSIDER_ENDIAN);
}

TErrCode CDriveDevice::readOperationMode(int8_t& ModeId)
{
    int8_t Value = 0;
    const TErrCode Result = readProcData(&Value, sizeof(Value), H6061_OP_MODE_DISPLAY, 0, CONSIDER_ENDIAN,
                                         PDO_TRANSFER);
    // ModeId is left untouched on failure. actualOperationMode relies on this to keep its default.
    if (Result == 0)
        ModeId = Value;
    return Result;
}

TErrCode CDriveDevice::readActualPosition(int32_t& Position)
{
    return readProcData(&Position, sizeof(Position), H6064_ACTUAL_POSITION, 0, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CDriveDevice::readActualVelocity(int32_t& Velocity)
{
    // Each call first reads the mode display to pick the mode, then asks that mode for the
    // velocity.
    return actualOperationMode()->readActualVelocity(Velocity);
}

TErrCode CDriveDevice::readActualCurrent(int16_t& Current)
{
    return readProcData(&Current, sizeof(Current), H6078_ACTUAL_CURRENT, 0, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CDriveDevice::readActualFollowingError(int32_t& FollowingError)
{
    return readProcData(&FollowingError, sizeof(FollowingError), H60F4_ACTUAL_FOLLOWING_ERROR, 0, CONSIDER_ENDIAN,
                        PDO_TRANSFER);
}

TErrCode CDriveDevice::readFaultState(bool& bFault)
{
    CStatusWord Word;
    const TErrCode Result = readStatusWord(Word, PDO_TRANSFER);
    // A failed read reports no fault. The caller must check the returned code to tell the two
    // apart.
    bFault = Result == 0 && Word.isFaultBitSet();
    return Result;
}

TErrCode CDriveDevice::readEnabledState(bool& bEnabled)
{
    CStatusWord Word;
    const TErrCode Result = readStatusWord(Word, PDO_TRANSFER);
    bEnabled = Result == 0 && Word.isOperationEnabled();
    return Result;
}

TErrCode CDriveDevice::writeDisableVoltage()
{
    return writeCtrlWord(CControlWord(CControlWord::DISABLE_VOLTAGE), TRANSMIT_NOW);
}

TErrCode CDriveDevice::readSupportedDriveModes(uint32_t& SupportedModes)
{
    return readObjDicEntry(&SupportedModes, sizeof(SupportedModes), H6502_SUPPORTED_DRV_MODES, 0, CONSIDER_ENDIAN);
}

// ---------------------------------------------------------------------------
// Power state machine

TErrCode CDriveDevice::execDrvStateCmd(const CControlWord& ControlWord, CStatusWord& StatusWord,
                                       uint16_t ProcessingTimeMs)
{
    // The drive's answer is read by SDO: on the dispatch thread of the node's
    // bus no command is given that could not be followed.
    const TErrCode Refused = refuseWaitOnDispatchThread("Drive status wait");
    if (Refused != 0)
        return Refused;
    const TErrCode Result = writeCtrlWord(ControlWord, TRANSMIT_NOW);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // A time of 0 reads back at once, as writeDisableState asks.
    if (ProcessingTimeMs != 0)
        CThread::sleep(ProcessingTimeMs);
    return readStatusWord(StatusWord, SDO_TRANSFER);
}

TErrCode CDriveDevice::writeEnableStep(CStatusWord& StatusWord, uint32_t ProcessingTimeMs)
{
    TErrCode Result = readStatusWord(StatusWord, SDO_TRANSFER);
    if (Result != 0) {
        logTrace("Error reading status");
        return Result;
    }
    if (StatusWord.isFault() || StatusWord.isFaultReaction()) {
        logTrace("Drive is in fault state");
        return ERR_DRIVE_IN_FAULT;
    }
    uint16_t Command;
    // Each branch gives one step toward operation enabled. Switch-on disabled sends 0x06 and
    // ready-to-switch-on sends 0x07. Switched-on sends 0x0F|0x100 = 0x010F, which enables with
    // halt set. Quick stop sends 0x0F.
    if (StatusWord.isQuickStop())
        Command = CControlWord::ENABLE_OPERATION;
    else if (StatusWord.isSwitchOnDisabled())
        Command = CControlWord::SHUTDOWN;
    else if (StatusWord.isReadyToSwitchOn())
        Command = CControlWord::SWITCH_ON;
    else if (StatusWord.isSwitchedOn())
        Command = CControlWord::ENABLE_OPERATION | CControlWord::BIT_HALT;
    else
        return 0;
    return execDrvStateCmd(CControlWord(Command), StatusWord, static_cast<uint16_t>(ProcessingTimeMs));
}

TErrCode CDriveDevice::writeEnableState()
{
    CStatusWord Word;
    TErrCode Result = readStatusWord(Word, PDO_TRANSFER);
    if (Result != 0) {
        logTrace("Error reading status");
        return Result;
    }
    if (Word.isFaultReaction() || Word.isFault()) {
        logTrace("Drive is in fault state");
        return ERR_DRIVE_IN_FAULT;
    }
    uint32_t Steps = 0;
    // From switch-on disabled it normally takes three steps. Each step re-reads the word by SDO,
    // so the loop sees the new state. A step that writes nothing still counts, so a state outside
    // the list ends in the exhausted code after 10 steps.
    while (!Word.isOperationEnabled()) {
        if (Steps == EnableStepCount)
            return ERR_ENABLE_STEPS_EXHAUSTED;
        Result = writeEnableStep(Word, m_CmdProcessingTimeMs);
        ++Steps;
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    const CWaitScope Wait(this);
    // The sleep comes before the check, so even an immediate success costs one 50 ms interval.
    for (uint32_t Pass = 0; Pass < EnablePollCount; ++Pass) {
        Result = readStatusWord(Word, PDO_TRANSFER);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        CThread::sleep(PollIntervalMs);
        if (Word.isOperationEnabled())
            return 0;
    }
    return ERR_NOT_ENABLED;
}

TErrCode CDriveDevice::writeDisableState()
{
    CStatusWord Word;
    const TErrCode Result = readStatusWord(Word, PDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // An already disabled drive gets no command.
    if (Word.isSwitchOnDisabled())
        return 0;
    if (Word.isFault() || Word.isFaultReaction()) {
        logTrace("Drive is in fault state");
        return ERR_DRIVE_IN_FAULT;
    }
    return execDrvStateCmd(CControlWord(CControlWord::DISABLE_VOLTAGE), Word, 0);
}

TErrCode CDriveDevice::waitFaultReactionFinished(uint32_t TimeoutMs, CStatusWord& StatusWord, bool& bFinished)
{
    bFinished = false;
    // A TimeoutMs of 0 still gives one read.
    const uint32_t Passes = TimeoutMs / PollIntervalMs + 1;
    for (uint32_t Pass = 0; Pass < Passes; ++Pass) {
        const TErrCode Result = readStatusWord(StatusWord, SDO_TRANSFER);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        if (!StatusWord.isFaultReaction()) {
            bFinished = true;
            return 0;
        }
        CThread::sleep(PollIntervalMs);
        OPALO_TRACE(OPALO_TRACE_PROFILE, "Fault reaction active");
    }
    // A timeout is not an error code. Callers must check bFinished.
    return 0;
}

TErrCode CDriveDevice::faultResetCommands(bool bUntilSwitchOnDisabled)
{
    // The return is three-way. A negative value is a bus error, 1 means cleared on some attempt,
    // and 0 means not cleared after all attempts.
    for (int Command = 0; Command < FaultResetCommandCount; ++Command) {
        TErrCode Result;
        if (Command > 0) {
            // The drive resets on a rising edge of bit 7 only.
            Result = writeCtrlWord(CControlWord(CControlWord::DISABLE_VOLTAGE), TRANSMIT_NOW);
            if (Result < 0) {
                logReturnCode(Result);
                return Result;
            }
        }
        CStatusWord Word;
        Result = execDrvStateCmd(CControlWord(CControlWord::FAULT_RESET), Word,
                                 static_cast<uint16_t>(m_CmdProcessingTimeMs));
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        // With true, the drive must have reached switch-on disabled. With false, it is enough that
        // the fault and fault-reaction bits are gone.
        const bool bCleared = bUntilSwitchOnDisabled ? Word.isSwitchOnDisabled()
                                                     : !Word.isFault() && !Word.isFaultReaction();
        if (bCleared)
            return 1;
    }
    OPALO_TRACE(OPALO_TRACE_PROFILE, "Error not cleared");
    return 0;
}

TErrCode CDriveDevice::writeFaultReset()
{
    CStatusWord Word;
    TErrCode Result = readStatusWord(Word, PDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The wait re-reads the word by SDO, so the later fault check uses the latest state.
    if (Word.isFaultReaction()) {
        bool bFinished = false;
        Result = waitFaultReactionFinished(FaultReactionTimeoutMs, Word, bFinished);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        if (!bFinished) {
            // A fault that is still being reacted to is not cleared.
            logReturnCode(ERR_FAULT_NOT_CLEARED);
            return ERR_FAULT_NOT_CLEARED;
        }
    }
    // No fault means nothing is written, and the read result is returned.
    if (!Word.isFault())
        return Result;
    Result = faultResetCommands(false);
    if (Result < 0)
        return Result;
    // Maps the helper's 1 to success. Its 0 falls through to the not-cleared code.
    if (Result > 0)
        return 0;
    logReturnCode(ERR_FAULT_NOT_CLEARED);
    return ERR_FAULT_NOT_CLEARED;
}

TErrCode CDriveDevice::clearDeviceFaultState()
{
    // Sends the reset without checking the state first. Success requires switch-on disabled.
    const TErrCode Result = faultResetCommands(true);
    if (Result < 0)
        return Result;
    return Result > 0 ? 0 : ERR_FAULT_NOT_CLEARED;
}

// ---------------------------------------------------------------------------
// Operation modes

bool CDriveDevice::isOperationModeSupported(int8_t ModeId) const
{
    std::lock_guard<std::mutex> Guard(m_ModesMutex);
    // Reports only modes registered in the map, not the bits of the drive's supported-modes
    // object.
    return m_OperationModes.count(ModeId) != 0;
}

COperationMode* CDriveDevice::operationMode(int8_t ModeId) const
{
    std::lock_guard<std::mutex> Guard(m_ModesMutex);
    const auto It = m_OperationModes.find(ModeId);
    // Never returns null. An unknown id gets the NO_MODE fallback, whose exact type is
    // COperationMode, so the typed getters below return null for a mode that is absent.
    return It != m_OperationModes.end() ? It->second : m_UnknownOperationMode;
}

COperationMode* CDriveDevice::actualOperationMode()
{
    // Kept if the display read fails, so the result then falls back to profile position.
    int8_t ModeId = COperationMode::PROFILE_POSITION;
    readOperationMode(ModeId);
    return operationMode(ModeId);
}

CProfilePositionMode* CDriveDevice::profilePositionMode() const
{
    return dynamic_cast<CProfilePositionMode*>(operationMode(COperationMode::PROFILE_POSITION));
}

CVelocityMode* CDriveDevice::velocityMode() const
{
    return dynamic_cast<CVelocityMode*>(operationMode(COperationMode::VELOCITY));
}

CProfileVelocityMode* CDriveDevice::profileVelocityMode() const
{
    return dynamic_cast<CProfileVelocityMode*>(operationMode(COperationMode::PROFILE_VELOCITY));
}

CHomingMode* CDriveDevice::homingMode() const
{
    return dynamic_cast<CHomingMode*>(operationMode(COperationMode::HOMING));
}

TErrCode CDriveDevice::addOperationMode(int8_t ModeId)
{
    // A second check happens under the lock in the overload. If both see the mode missing, the
    // loser's object is deleted.
    if (isOperationModeSupported(ModeId))
        return ERR_MODE_PRESENT;
    COperationMode* pMode = createOperationMode(ModeId);
    if (pMode == nullptr)
        return ERR_INVALID_ARGUMENT;
    const TErrCode Result = addOperationMode(pMode);
    if (Result != 0)
        delete pMode;
    return Result;
}

TErrCode CDriveDevice::addOperationMode(COperationMode* pMode)
{
    if (pMode == nullptr)
        return ERR_INVALID_ARGUMENT;
    std::lock_guard<std::mutex> Guard(m_ModesMutex);
    // The key is the mode's own typeId, not any id passed by a caller. On refusal the caller keeps
    // ownership; on success the drive deletes the mode.
    if (!m_OperationModes.emplace(pMode->typeId(), pMode).second)
        return ERR_MODE_PRESENT;
    return 0;
}

COperationMode* CDriveDevice::createOperationMode(int8_t ModeId)
{
    switch (ModeId) {
    case COperationMode::PROFILE_POSITION: return new CProfilePositionMode(this);
    case COperationMode::VELOCITY: return new CVelocityMode(this);
    case COperationMode::PROFILE_VELOCITY: return new CProfileVelocityMode(this);
    case COperationMode::HOMING: return new CHomingMode(this);
    default: return nullptr;
    }
}

TErrCode CDriveDevice::setupOperationModes()
{
    uint32_t Supported = 0;
    TErrCode Result = readSupportedDriveModes(Supported);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    const CSupportedDriveModes Modes(Supported);
    for (int8_t ModeId : {COperationMode::PROFILE_POSITION, COperationMode::PROFILE_VELOCITY, COperationMode::HOMING,
                          COperationMode::VELOCITY}) {
        if (Modes.isModeSupported(ModeId))
            addOperationMode(ModeId);
    }
    std::map<int8_t, COperationMode*> Present;
    {
        std::lock_guard<std::mutex> Guard(m_ModesMutex);
        // init runs on a copy, without the lock held. A mode calling back into operationMode would
        // otherwise block on the non-recursive mutex.
        Present = m_OperationModes;
    }
    for (auto& Entry : Present) {
        Result = Entry.second->init();
        // The first failing init stops the loop. Later modes stay registered but uninitialised.
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Logical-device hooks

TErrCode CDriveDevice::initCommParam()
{
    const TErrCode Result = CLogicalDevice::initCommParam();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Modes are built only after the base communication setup has succeeded.
    return setupOperationModes();
}

TErrCode CDriveDevice::setupPDOs()
{
    // Default mapping is added only when no receive PDO exists yet: PDO 0 carries the status word
    // out and the control word in. Any existing configuration is left to the base.
    if (m_RemoteRxPDOList->size() == 0) {
        CRemoteTxPDO* pTxPdo = createRemoteTxPDO(0);
        if (pTxPdo != nullptr)
            pTxPdo->setInhibitTime(100);
        CRemoteRxPDO* pRxPdo = createRemoteRxPDO(0);
        if (pTxPdo != nullptr)
            pTxPdo->mapProcessData(2, logicalDeviceObjDictIdx(H6041_STATUS_WORD), 0);
        if (pRxPdo != nullptr)
            pRxPdo->mapProcessData(2, logicalDeviceObjDictIdx(H6040_CTRL_WORD), 0);
    }
    return CLogicalDevice::setupPDOs();
}

void CDriveDevice::handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    (void)ObjDicSub;
    // Only the status word, actual position and digital inputs raise events. The sub-index is not
    // used.
    switch (baseObjdDicIndex(wObjDicIndex)) {
    case H6041_STATUS_WORD: handleStatuswordChange(); break;
    case H6064_ACTUAL_POSITION: emitDeviceEvent(EVENT_ACTUAL_POSITION_CHANGED); break;
    case H60FD_DIGITAL_INPUTS: emitDeviceEvent(CANopenIO::EVENT_INPUT_CHANGED); break;
    default: break;
    }
}

void CDriveDevice::handleStatuswordChange()
{
    CStatusWord Word;
    const TErrCode Result = readStatusWord(Word, PDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        Diag::stdErrPrintfError(Result);
        return;
    }
    // Example: if only the target-reached bit differs from the last word and is now set,
    // EVENT_TARGET_REACHED is emitted. If it was cleared, EVENT_MOVE_STARTED is emitted.
    const uint16_t Changed = m_LastStatusWord.changedBits(Word);
    // A listener of each event may destroy this drive: then it is left at
    // once.
    const CLifeHold Life = lifeHold();
    if (Changed & CStatusWord::BIT_TARGET_REACHED) {
        if (!emitDeviceEvent(Word.isBitmaskSet(CStatusWord::BIT_TARGET_REACHED) ? EVENT_TARGET_REACHED
                                                                                 : EVENT_MOVE_STARTED))
            return;
    } else if ((Changed & CStatusWord::BIT_INTERNAL_LIMIT_ACTIVE)
               && Word.isBitmaskSet(CStatusWord::BIT_INTERNAL_LIMIT_ACTIVE)) {
        if (!emitDeviceEvent(EVENT_TARGET_REACHED))
            return;
    }
    if ((Changed & CStatusWord::BIT_FAULT) && !emitDeviceEvent(Word.isFaultBitSet() ? EVENT_FAULT : EVENT_FAULT_RESET))
        return;
    if ((Changed & CStatusWord::BIT_OPERATION_ENABLED)
        && !emitDeviceEvent(Word.isOperationEnabled() ? EVENT_ENABLED : EVENT_DISABLED))
        return;
    // Quick stop is active when the bit is low, so only a falling bit raises the event.
    if ((Changed & CStatusWord::BIT_QUICK_STOP) && Word.isBitmaskCleared(CStatusWord::BIT_QUICK_STOP)
        && !emitDeviceEvent(EVENT_QUICK_STOP_ACTIVE))
        return;
    // The active mode is asked twice, as the modes of makers' drives expect.
    if (actualOperationMode() != nullptr) {
        actualOperationMode()->handleStatuswordChange(Word, Changed);
        if (Life.slotGone())
            return;
    }
    // Stored last, and only when no listener ended the drive. A failed read at the top leaves the
    // previous word for the next comparison.
    m_LastStatusWord = Word;
}

const char* CDriveDevice::getEmcyErrMsg(int32_t EmcyCode)
{
    return EmcyErrCode::toString(EmcyCode);
}

// ---------------------------------------------------------------------------
// Inputs, outputs, limits

TErrCode CDriveDevice::readInputs(uint32_t& Inputs)
{
    return readProcData(&Inputs, sizeof(Inputs), H60FD_DIGITAL_INPUTS, 0, CONSIDER_ENDIAN, PDO_TRANSFER);
}

TErrCode CDriveDevice::readInput(uint8_t Channel, bool& bOn)
{
    if (Channel >= 32)
        return ERR_INVALID_ARGUMENT;
    uint32_t Inputs = 0;
    const TErrCode Result = readInputs(Inputs);
    // Channel n is bit n: Inputs 0x20 gives true for channel 5.
    bOn = ((Inputs >> Channel) & 1U) != 0;
    return Result;
}

TErrCode CDriveDevice::writeOutputs(uint32_t Outputs, uint32_t Mask)
{
    // The mask is written without sending, then the outputs write sends. Example: writeOutput(3,
    // true) writes mask 0x8 and outputs 0x8, while false writes outputs 0 with the same mask.
    TErrCode Result = writeProcData(&Mask, sizeof(Mask), H60FE_DIGITAL_OUTPUTS, SUB_H60FE_02_BITMASK, TRANSMIT_LATER,
                                    CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return writeProcData(&Outputs, sizeof(Outputs), H60FE_DIGITAL_OUTPUTS, SUB_H60FE_01_PHYSICAL_OUTPUTS,
                         TRANSMIT_NOW, CONSIDER_ENDIAN);
}

TErrCode CDriveDevice::writeOutput(uint8_t Channel, bool bOn)
{
    if (Channel >= 32)
        return ERR_INVALID_ARGUMENT;
    const uint32_t Bit = 1U << Channel;
    return writeOutputs(bOn ? Bit : 0, Bit);
}

TErrCode CDriveDevice::readSoftwarePositionLimit(eSoftwarePositionLimit Limit, int32_t& Position)
{
    // The limit value is used as the sub-index of the object.
    return readObjDicEntry(&Position, sizeof(Position), H607D_SW_POS_LIMITS, Limit, CONSIDER_ENDIAN);
}

TErrCode CDriveDevice::writeSoftwarePositionLimit(eSoftwarePositionLimit Limit, int32_t Position)
{
    return writeObjDicEntry(&Position, sizeof(Position), H607D_SW_POS_LIMITS, Limit, CONSIDER_ENDIAN);
}

void CDriveDevice::traceUnsupportedRegister(const char* Quantity) const
{
    opaloLog(log4cplus::TRACE_LOG_LEVEL, "%s requested for Node %d, logical device %dbut register is not supported.",
             Quantity, m_CANopenNode != nullptr ? m_CANopenNode->getNodeId() : 0, m_LogicalDeviceIndex);
}

} // namespace DS402
} // namespace Kelvo
