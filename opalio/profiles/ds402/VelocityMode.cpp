/*
 * Controls the velocity mode whose target and actual velocity are 16-bit process data.
 * moveWithVelocity activates the mode, holds the drive with the halt bit while the new target is
 * queued, then releases the halt with plain enable-operation. isMoving and readActualVelocity read
 * the actual value from the process image.
 */
#include "VelocityMode.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>

namespace Kelvo {
namespace DS402 {

using namespace ObjDicEntry;

CVelocityMode::CVelocityMode(CDriveDevice* pDriveDevice) : COperationMode(pDriveDevice, VELOCITY) {}

TErrCode CVelocityMode::writeTargetVelocity(int16_t Velocity, eTimeOfTransmission TimeOfTransmission)
{
    return m_pDriveDevice->writeProcData(&Velocity, sizeof(Velocity), H6042_VL_TARGET_VELOCITY, 0,
                                         TimeOfTransmission, CONSIDER_ENDIAN);
}

TErrCode CVelocityMode::readActualVelocity(int32_t& Velocity)
{
    int16_t Value = 0;
    const TErrCode Result = m_pDriveDevice->readProcData(&Value, sizeof(Value), H6044_VL_VELOCITY_ACTUAL_VALUE, 0,
                                                         CONSIDER_ENDIAN, PDO_TRANSFER);
    // The 16-bit value is sign-extended, so -5 stays -5. On a failed read the output is forced to
    // 0, which makes isMoving report not moving while still passing the error code on.
    Velocity = Result == 0 ? Value : 0;
    return Result;
}

TErrCode CVelocityMode::isMoving(bool& bMoving)
{
    int32_t Velocity = 0;
    const TErrCode Result = readActualVelocity(Velocity);
    // Any nonzero actual velocity, in either direction, counts as moving.
    bMoving = Velocity != 0;
    return Result;
}

TErrCode CVelocityMode::moveWithVelocity(int16_t Velocity)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    TErrCode Result = writeActivateMode();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // The halt bit stops the drive before the target changes. Enable-operation alone afterwards
    // releases it toward the queued target.
    m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION | CControlWord::BIT_HALT), TRANSMIT_NOW);
    // TRANSMIT_LATER keeps the target in the image until the following control word is sent.
    Result = writeTargetVelocity(Velocity, TRANSMIT_LATER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return m_pDriveDevice->writeCtrlWord(CControlWord(CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
}

} // namespace DS402
} // namespace Kelvo
