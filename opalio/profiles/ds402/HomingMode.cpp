/*
 * Runs the drive's homing mode. It reads and writes the homing parameters, starts a homing run by
 * raising the homing-start bit after a word without it, and emits the homing-attained event. It
 * can also set the actual position to a given value: it runs homing on the current position with a
 * negated home offset, then writes the saved method and offset back. Runs and restores hold the
 * drive's access guard for their whole sequence.
 */
#include "HomingMode.h"

#include <kelvo/Thread.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

namespace Kelvo {
namespace DS402 {

using namespace ObjDicEntry;

namespace {
// This pause separates the word without the start bit from the word with it, so the bit goes from
// low to high at the drive.
constexpr unsigned HomingStartDelayMs = 50;
}

// Method 1 is kept until init reads the drive's own method.
CHomingMode::CHomingMode(CDriveDevice* pDriveDevice) : COperationMode(pDriveDevice, HOMING), m_HomingMethod(1) {}

CHomingMode::~CHomingMode() = default;

void CHomingMode::handleStatuswordChange(const CStatusWord& StatusWord, uint16_t ChangedMask)
{
    // The event fires only when the bit changes to set, not while it stays set or when it clears.
    if ((ChangedMask & BIT_HOMING_ATTAINED) && StatusWord.isBitmaskSet(BIT_HOMING_ATTAINED))
        m_pDriveDevice->emitDeviceEvent(EVENT_HOMING_ATTAINED);
}

TErrCode CHomingMode::init()
{
    // The drive's method becomes the default that findHomeWithDefaultMethod uses.
    return readHomingMethod(m_HomingMethod);
}

TErrCode CHomingMode::writeHomingMethod(int8_t Method)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    return m_pDriveDevice->writeProcData(&Method, sizeof(Method), H6098_HOMING_METHOD, 0, TRANSMIT_LATER,
                                         CONSIDER_ENDIAN);
}

TErrCode CHomingMode::readHomingMethod(int8_t& Method)
{
    return m_pDriveDevice->readProcData(&Method, sizeof(Method), H6098_HOMING_METHOD, 0, CONSIDER_ENDIAN,
                                        PDO_TRANSFER);
}

TErrCode CHomingMode::writeSwitchSearchSpeed(uint32_t Speed)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    // Sub-index 1 holds the switch search speed; the zero search speed below uses sub-index 2.
    return m_pDriveDevice->writeProcData(&Speed, sizeof(Speed), H6099_HOMING_SPEEDS, 1, TRANSMIT_LATER,
                                         CONSIDER_ENDIAN);
}

TErrCode CHomingMode::readSwitchSearchSpeed(uint32_t& Speed)
{
    return m_pDriveDevice->readProcData(&Speed, sizeof(Speed), H6099_HOMING_SPEEDS, 1, CONSIDER_ENDIAN,
                                        PDO_TRANSFER);
}

TErrCode CHomingMode::writeZeroSearchSpeed(uint32_t Speed)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    return m_pDriveDevice->writeProcData(&Speed, sizeof(Speed), H6099_HOMING_SPEEDS, 2, TRANSMIT_LATER,
                                         CONSIDER_ENDIAN);
}

TErrCode CHomingMode::writeHomeOffset(int32_t Offset)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    return m_pDriveDevice->writeProcData(&Offset, sizeof(Offset), H607C_HOME_OFFSET, 0, TRANSMIT_LATER,
                                         CONSIDER_ENDIAN);
}

TErrCode CHomingMode::readHomeOffset(int32_t& Offset)
{
    return m_pDriveDevice->readProcData(&Offset, sizeof(Offset), H607C_HOME_OFFSET, 0, CONSIDER_ENDIAN,
                                        PDO_TRANSFER);
}

TErrCode CHomingMode::isHomingAttained(bool& bAttained)
{
    CStatusWord Word;
    const TErrCode Result = m_pDriveDevice->readStatusWord(Word, PDO_TRANSFER);
    // False unless the read returned 0, so bAttained is never taken from an unread word.
    bAttained = Result == 0 && Word.isBitmaskSet(BIT_HOMING_ATTAINED);
    return Result;
}

TErrCode CHomingMode::runHoming(bool bWriteMethod, int8_t Method)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    // Activation halts the drive and waits for 0x6061 to show the homing mode; it does nothing if
    // homing is already active.
    TErrCode Result = writeActivateMode();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    if (bWriteMethod) {
        Result = writeHomingMethod(Method);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    Result = m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The run is only started, not awaited. Callers follow it through EVENT_HOMING_ATTAINED or
    // isHomingAttained.
    CThread::sleep(HomingStartDelayMs);
    return m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION | BIT_HOMING_START),
                                         TRANSMIT_NOW);
}

TErrCode CHomingMode::findHome()
{
    // No method is written, so the drive uses whatever 0x6098 holds.
    return runHoming(false, 0);
}

TErrCode CHomingMode::findHomeWithMethod(int8_t Method)
{
    return runHoming(true, Method);
}

TErrCode CHomingMode::findHomeWithDefaultMethod()
{
    return findHomeWithMethod(m_HomingMethod);
}

TErrCode CHomingMode::resetPosition()
{
    // The method is written and stays in the drive after the run.
    return findHomeWithMethod(CURRENT_POSITION_OLD);
}

TErrCode CHomingMode::beginRestore(int8_t& SavedMethod)
{
    bool bFault = false;
    TErrCode Result = m_pDriveDevice->readFaultState(bFault);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // A drive in fault is not switched into homing; -ERR_RESTORE_IN_FAULT is returned without any
    // write.
    if (bFault)
        return ERR_RESTORE_IN_FAULT;
    Result = writeActivateMode();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The method is read after activation so it can be written back when the restore ends.
    Result = readHomingMethod(SavedMethod);
    if (Result < 0)
        logReturnCode(Result);
    return Result;
}

TErrCode CHomingMode::pulseHomingStart()
{
    TErrCode Result = m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
    // The pause is taken even when the first write failed.
    CThread::sleep(HomingStartDelayMs);
    if (Result >= 0) {
        Result = m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION | BIT_HOMING_START),
                                               TRANSMIT_NOW);
        CThread::sleep(HomingStartDelayMs);
    }
    if (Result < 0)
        logReturnCode(Result);
    return Result;
}

TErrCode CHomingMode::restoreActualPosition(int32_t Position)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    int8_t SavedMethod = 0;
    TErrCode Result = beginRestore(SavedMethod);
    // beginRestore has already logged its own failures.
    if (Result < 0)
        return Result;
    int32_t SavedOffset = 0;
    Result = readHomeOffset(SavedOffset);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Example: Position 1000 writes a home offset of -1000 before the run on the current position.
    Result = writeHomingMethod(CURRENT_POSITION_OLD);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The negation of INT32_MIN wraps, as the drive's own arithmetic would.
    Result = writeHomeOffset(static_cast<int32_t>(0U - static_cast<uint32_t>(Position)));
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The homing run is given its time, not awaited; a failed start word is
    // reported once method and offset are back.
    const TErrCode StartResult = pulseHomingStart();
    // The method is written back even when the start pulse failed.
    Result = writeHomingMethod(SavedMethod);
    if (Result < 0) {
        logReturnCode(Result);
        // An error from the start pulse is reported ahead of an error from the write-back.
        return StartResult < 0 ? StartResult : Result;
    }
    // Reached only when the method write-back succeeded.
    Result = writeHomeOffset(SavedOffset);
    // Returns the start error if there was one, else the result of the offset write.
    return StartResult < 0 ? StartResult : Result;
}

} // namespace DS402
} // namespace Kelvo
