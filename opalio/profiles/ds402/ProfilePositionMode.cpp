/*
 * Drives profile position moves through the CiA 402 set-point handshake. Target position and
 * profile velocity are written into the process image with TRANSMIT_LATER. A control word with the
 * new-set-point bit then goes out, the drive's set-point acknowledge bit is awaited, and the word
 * is sent again without the new-set-point bit so the drive can take the next set-point. moveToPos
 * and startMove first clear an acknowledge that is still set by sending plain enable-operation and
 * waiting for the bit to fall. Both hold the logical-device access guard for the whole sequence.
 */
#include "ProfilePositionMode.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

namespace Kelvo {
namespace DS402 {

using namespace ObjDicEntry;

CProfilePositionMode::CProfilePositionMode(CDriveDevice* pDriveDevice)
    : CProfiledMotionMode(pDriveDevice, PROFILE_POSITION)
{
}

CProfilePositionMode::~CProfilePositionMode() = default;

// Starts from the enable-operation word so the move keeps the drive enabled. The relative and
// immediate bits are each set or cleared explicitly, so the result depends only on the two flags.
// Example: bRelative true and bImmediately false gives ENABLE_OPERATION with 0x0010 and 0x0040 set
// and 0x0020 cleared.
uint16_t CProfilePositionMode::moveControlWord(bool bRelative, bool bImmediately)
{
    CControlWord Word(CControlWord::ENABLE_OPERATION);
    if (bRelative) {
        Word.setBits(BIT_NEW_SET_POINT | BIT_RELATIVE);
    } else {
        Word.setBits(BIT_NEW_SET_POINT);
        Word.clearBits(BIT_RELATIVE);
    }
    if (bImmediately)
        Word.setBits(BIT_IMMEDIATELY);
    else
        Word.clearBits(BIT_IMMEDIATELY);
    return Word.data();
}

// The caller picks the time of transmission. writeSetPoint passes TRANSMIT_LATER so the target
// waits in the image for the control word that triggers the move.
TErrCode CProfilePositionMode::writeTargetPosition(int32_t TargetPosition, eTimeOfTransmission TimeOfTransmission)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    return m_pDriveDevice->writeProcData(&TargetPosition, sizeof(TargetPosition), H607A_TARGET_POSITION, 0,
                                         TimeOfTransmission, CONSIDER_ENDIAN);
}

TErrCode CProfilePositionMode::writeProfileVelocity(uint32_t Velocity, eTimeOfTransmission TimeOfTransmission)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    return m_pDriveDevice->writeProcData(&Velocity, sizeof(Velocity), H6081_PROFILE_VELOCITY, 0, TimeOfTransmission,
                                         CONSIDER_ENDIAN);
}

// Reads the status word from the process image. A failed read is logged and its negative code
// returned; otherwise the result is 1 when Mask is set and 0 when not, which gives the
// 1/0/negative contract of the public readers.
TErrCode CProfilePositionMode::readStatusBit(uint16_t Mask)
{
    CStatusWord Word;
    const TErrCode Result = m_pDriveDevice->readStatusWord(Word, PDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return Word.isBitmaskSet(Mask) ? 1 : 0;
}

TErrCode CProfilePositionMode::readTargetReachedFlag()
{
    return readStatusBit(CStatusWord::BIT_TARGET_REACHED);
}

TErrCode CProfilePositionMode::readSetPointAcknowledge()
{
    return readStatusBit(BIT_SETPOINT_ACKNOWLEDGE);
}

TErrCode CProfilePositionMode::waitForSetPointAcknowlegeCleared(uint32_t TimeoutMs)
{
    return waitForStatusWordBitsCleared(BIT_SETPOINT_ACKNOWLEDGE, TimeoutMs);
}

// Stops at the first failure, so a failed target write leaves the velocity unwritten. A velocity
// failure is logged and returned as the final result.
TErrCode CProfilePositionMode::writeSetPoint(int32_t TargetPosition, uint32_t Velocity)
{
    TErrCode Result = writeTargetPosition(TargetPosition, TRANSMIT_LATER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = writeProfileVelocity(Velocity, TRANSMIT_LATER);
    if (Result < 0)
        logReturnCode(Result);
    return Result;
}

// Used by startMove. Sends the move word at once, waits up to DefaultTimeoutMsec for the drive to
// raise set-point acknowledge, then drops the new-set-point bit so a later rising edge can start
// another set-point.
TErrCode CProfilePositionMode::triggerSetPoint(uint16_t MoveWord)
{
    TErrCode Result = m_pDriveDevice->writeCtrlWord(CControlWord(MoveWord), TRANSMIT_NOW);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = waitForStatusWordBitsSet(BIT_SETPOINT_ACKNOWLEDGE, DefaultTimeoutMsec);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Only the new-set-point bit is removed, so the relative and immediate bits stay as sent.
    // Example: a word with 0x0050 set goes out again with 0x0040 still set.
    return m_pDriveDevice->writeCtrlWord(CControlWord(static_cast<uint16_t>(MoveWord & ~BIT_NEW_SET_POINT)),
                                         TRANSMIT_NOW);
}

namespace {

// The word that the failed handshake wait left in the image, for the warning.
uint16_t lastStatusWord(CDriveDevice* pDrive)
{
    CStatusWord Word;
    pDrive->readStatusWord(Word, PDO_TRANSFER);
    return Word.data();
}

} // namespace

TErrCode CProfilePositionMode::moveToPos(int32_t TargetPosition, uint32_t Velocity, bool bRelative,
                                         bool bImmediately)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    TErrCode Result = writeActivateMode();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // A zero velocity is treated as a stop: haltMovement is returned instead of starting a move
    // with no speed.
    if (Velocity == 0)
        return haltMovement();
    // The acknowledge bit in this word decides whether a handshake left over from an earlier move
    // must be finished before the new set-point.
    CStatusWord Word;
    Result = m_pDriveDevice->readStatusWord(Word, PDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    if (!Word.isBitmaskSet(BIT_SETPOINT_ACKNOWLEDGE)) {
        Result = writeSetPoint(TargetPosition, Velocity);
        if (Result < 0)
            return Result;
    } else {
        // Enable-operation without the new-set-point bit is the falling edge that lets the drive
        // lower the acknowledge.
        Result = m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        Result = writeSetPoint(TargetPosition, Velocity);
        if (Result < 0)
            return Result;
        // The acknowledge must fall before new-set-point rises again, so that the drive sees a
        // fresh edge. The warning includes the status word found after the failed wait.
        Result = waitForStatusWordBitsCleared(BIT_SETPOINT_ACKNOWLEDGE, DefaultTimeoutMsec);
        if (Result < 0) {
            opaloLog(log4cplus::WARN_LOG_LEVEL,
                     "1st wait for status word bit cleared failed. Bitmask: 0x%x, status word: 0x%x",
                     static_cast<unsigned>(BIT_SETPOINT_ACKNOWLEDGE), lastStatusWord(m_pDriveDevice));
            logReturnCode(Result);
            return Result;
        }
    }
    const uint16_t MoveWord = moveControlWord(bRelative, bImmediately);
    Result = m_pDriveDevice->writeCtrlWord(CControlWord(MoveWord), TRANSMIT_NOW);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // This wait confirms that the drive took the set-point. The function returns here or after the
    // final word, not when the target is reached.
    Result = waitForStatusWordBitsSet(BIT_SETPOINT_ACKNOWLEDGE, DefaultTimeoutMsec);
    if (Result < 0) {
        opaloLog(log4cplus::WARN_LOG_LEVEL,
                 "2nd wait for status word bit set failed. Bitmask: 0x%x, status word: 0x%x",
                 static_cast<unsigned>(BIT_SETPOINT_ACKNOWLEDGE), lastStatusWord(m_pDriveDevice));
        logReturnCode(Result);
        return Result;
    }
    return m_pDriveDevice->writeCtrlWord(CControlWord(static_cast<uint16_t>(MoveWord & ~BIT_NEW_SET_POINT)),
                                         TRANSMIT_NOW);
}

// Runs the same handshake as moveToPos but writes no set-point, so target and velocity must
// already be in the image, for example from writeTargetPosition with TRANSMIT_LATER.
TErrCode CProfilePositionMode::startMove(bool bRelative, bool bImmediately)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    writeActivateMode();
    CStatusWord Word;
    TErrCode Result = m_pDriveDevice->readStatusWord(Word, PDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // An acknowledge that is still set is cleared first, so that the move word sent by
    // triggerSetPoint produces a new rising edge.
    if (Word.isBitmaskSet(BIT_SETPOINT_ACKNOWLEDGE)) {
        Result = m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
        Result = waitForStatusWordBitsCleared(BIT_SETPOINT_ACKNOWLEDGE, DefaultTimeoutMsec);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return triggerSetPoint(moveControlWord(bRelative, bImmediately));
}

} // namespace DS402
} // namespace Kelvo
