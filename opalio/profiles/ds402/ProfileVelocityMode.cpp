/*
 * Runs profile velocity mode. moveWithVelocity activates the mode when needed, writes the signed
 * target velocity at once and sends enable-operation. isMoving decides from the status word
 * whether the drive is turning.
 */
#include "ProfileVelocityMode.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

namespace Kelvo {
namespace DS402 {

using namespace ObjDicEntry;

CProfileVelocityMode::CProfileVelocityMode(CDriveDevice* pDriveDevice)
    : CProfiledMotionMode(pDriveDevice, PROFILE_VELOCITY)
{
}

TErrCode CProfileVelocityMode::moveWithVelocity(int32_t Velocity)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    TErrCode Result = activateModeIfInactive();
    if (Result < 0)
        return Result;
    Result = m_pDriveDevice->writeProcData(&Velocity, sizeof(Velocity), H60FF_TARGET_VELOCITY, 0, TRANSMIT_NOW,
                                           CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
}

TErrCode CProfileVelocityMode::isMoving(bool& bMoving)
{
    const TErrCode Active = readIsModeActive();
    if (Active < 0) {
        logReturnCode(Active);
        return Active;
    }
    // Bit 12 means speed-zero only in this mode, so while another mode is active the base class
    // answers.
    if (Active == 0)
        return COperationMode::isMoving(bMoving);
    CStatusWord Word;
    const TErrCode Result = m_pDriveDevice->readStatusWord(Word, PDO_TRANSFER);
    // Moving means operation is enabled and speed-zero is clear, so a drive that is not enabled
    // counts as standing still.
    bMoving = Word.isOperationEnabled() && Word.isBitmaskCleared(BIT_SPEED_ZERO);
    return Result;
}

} // namespace DS402
} // namespace Kelvo
