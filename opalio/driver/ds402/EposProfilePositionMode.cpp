/*
 * Profile position mode for EPOS drives. With the simplified handshake off, moveToPos is the CiA
 * 402 one. With it on, moveToPos activates the mode, halts on a velocity of 0, otherwise reads the
 * status word, writes the set-point and sends the move control word at once, all under the drive's
 * device-access lock.
 */
#include "EposProfilePositionMode.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/EposDriveBase.h>

namespace Kelvo {
namespace Epos {

CEposProfilePositionMode::CEposProfilePositionMode(CEposDriveBase* pEposDrive)
    : DS402::CProfilePositionMode(pEposDrive), m_EposDrive(pEposDrive)
{
}

CEposProfilePositionMode::~CEposProfilePositionMode() = default;

TErrCode CEposProfilePositionMode::moveToPos(int32_t TargetPosition, uint32_t Velocity, bool bRelative,
                                             bool bImmediately)
{
    if (!m_EposDrive->isSimplifiedHandshakeEnabled())
        return DS402::CProfilePositionMode::moveToPos(TargetPosition, Velocity, bRelative, bImmediately);

    // The set-point goes out with the control word; nothing waits for the
    // drive's acknowledge.
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    TErrCode Result = writeActivateMode();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // A velocity of 0 halts instead of moving, and no set-point is written.
    if (Velocity == 0)
        return haltMovement();
    DS402::CStatusWord Word;
    // If the status word cannot be read, the move stops here, before the set-point is written.
    Result = m_pDriveDevice->readStatusWord(Word, PDO_TRANSFER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = writeSetPoint(TargetPosition, Velocity);
    if (Result < 0)
        return Result;
    // The control word is built from the relative and immediate flags and sent without waiting for
    // a cycle.
    return m_pDriveDevice->writeCtrlWord(DS402::CControlWord(moveControlWord(bRelative, bImmediately)),
                                         TRANSMIT_NOW);
}

} // namespace Epos
} // namespace Kelvo
