/*
 * Adapts CiA 402 profile position mode to a TMCM axis. The profile velocity is cached and written
 * only when it changes. Activation writes the mode of operation and waits for it, with no halt
 * first. A halt drops to disable operation and returns to enable operation, so the next move can
 * start without a state change. moveToPos ties these together under one access guard: activate,
 * halt on velocity 0, enable operation, wait for the set-point acknowledge to clear, write the
 * set-point, trigger.
 */
#include "TmcmProfilePositionMode.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/TmcmLogicalDrive.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

#include <limits>

namespace Kelvo {
namespace Trinamic {

using DS402::CControlWord;
using DS402::CStatusWord;

CTmcmProfilePositionMode::CTmcmProfilePositionMode(CTmcmLogicalDrive* pDrive)
    : CProfilePositionMode(pDrive), m_CachedVelocity(std::numeric_limits<uint32_t>::max())
{
}

TErrCode CTmcmProfilePositionMode::writeProfileVelocity(uint32_t Velocity, eTimeOfTransmission TimeOfTransmission)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    // The comparison runs under the access guard, so two callers cannot both pass it before the
    // cache is updated.
    if (Velocity == m_CachedVelocity.load())
        return 0;
    const TErrCode Result = CProfilePositionMode::writeProfileVelocity(Velocity, TimeOfTransmission);
    // Only a velocity the drive took is cached: after a refused write the
    // same value is written again.
    if (Result >= 0)
        m_CachedVelocity = Velocity;
    return Result;
}

TErrCode CTmcmProfilePositionMode::writeActivateMode()
{
    // A result of 1 means the mode is already active, and nothing is sent.
    const TErrCode Result = readIsModeActive();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    if (Result == 1)
        return 0;
    // No halt first: the module takes the mode while it stands.
    m_pDriveDevice->writeOperationMode(m_OpModeId, TRANSMIT_NOW);
    // The write's own result is not checked; failure shows up as the wait's result.
    return waitForOperationModeActivated(DefaultTimeoutMsec);
}

TErrCode CTmcmProfilePositionMode::haltMovement()
{
    TErrCode Result = m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::DISABLE_OPERATION), TRANSMIT_NOW);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // Enable operation is sent back only after the drive reports operation enabled cleared. A
    // timeout returns with the axis left in the disabled state.
    Result = waitForStatusWordBitsCleared(CStatusWord::BIT_OPERATION_ENABLED, DefaultTimeoutMsec);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
}

TErrCode CTmcmProfilePositionMode::moveToPos(int32_t TargetPosition, uint32_t Velocity, bool bRelative,
                                             bool bImmediately)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    TErrCode Result = writeActivateMode();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // A velocity of 0 is a halt request: the mode is activated but no set-point is written.
    if (Velocity == 0)
        return haltMovement();
    CStatusWord Word;
    Result = m_pDriveDevice->readStatusWord(Word, PDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // A new set-point is only written once the acknowledge of the previous one has cleared.
    Result = waitForStatusWordBitsCleared(BIT_SETPOINT_ACKNOWLEDGE, DefaultTimeoutMsec);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = writeSetPoint(TargetPosition, Velocity);
    if (Result < 0)
        return Result;
    // moveControlWord picks the control word for the relative and immediate flags. That word then
    // starts the move.
    return triggerSetPoint(moveControlWord(bRelative, bImmediately));
}

} // namespace Trinamic
} // namespace Kelvo
