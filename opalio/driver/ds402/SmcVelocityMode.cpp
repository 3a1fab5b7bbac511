/*
 * Adds two SMC rules to the generic velocity mode. Without an encoder, actual velocity is the
 * 16-bit velocity demand value. A speed change first activates the mode if needed. A fresh
 * activation sends enable operation with the halt bit and then pauses. After that, the target
 * velocity is written and a plain enable-operation control word releases it. The access guard
 * holds the drive for the whole sequence.
 */
#include "SmcVelocityMode.h"

#include <kelvo/Thread.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/SmcDrive.h>

namespace Kelvo {
namespace Nanotec {

using namespace DS402::ObjDicEntry;

CSmcVelocityMode::CSmcVelocityMode(DS402::CDriveDevice* pDriveDevice) : CVelocityMode(pDriveDevice) {}

CSmcDrive* CSmcVelocityMode::smcDrive() const
{
    // Null when the drive is not a CSmcDrive. readActualVelocity then treats it like a drive
    // without an encoder.
    return dynamic_cast<CSmcDrive*>(m_pDriveDevice);
}

TErrCode CSmcVelocityMode::readActualVelocity(int32_t& Velocity)
{
    const CSmcDrive* pDrive = smcDrive();
    if (pDrive != nullptr && pDrive->hasEncoder())
        return CVelocityMode::readActualVelocity(Velocity);
    int16_t Value = 0;
    const TErrCode Result = m_pDriveDevice->readProcData(&Value, sizeof(Value), H6043_VL_VELOCITY_DEMAND, 0,
                                                         CONSIDER_ENDIAN, PDO_TRANSFER);
    // The 16-bit demand value is sign-extended into Velocity, which is assigned whatever the read
    // returned.
    Velocity = Value;
    return Result;
}

TErrCode CSmcVelocityMode::moveWithVelocity(int16_t Velocity)
{
    CLogicalDeviceAccessGuard Guard(m_pDriveDevice);
    TErrCode Result = activateModeIfInactive();
    if (Result < 0)
        return Result;
    // A result of 1 takes this branch: the drive is held halted for ActivationPauseMs before any
    // target is set.
    if (Result == 1) {
        m_pDriveDevice->writeCtrlWord(DS402::CControlWord(DS402::CControlWord::ENABLE_OPERATION |
                                                          DS402::CControlWord::BIT_HALT),
                                      TRANSMIT_NOW);
        CThread::sleep(ActivationPauseMs);
    }
    // The target is only queued. The control word sent next clears the halt bit, and the failure
    // of that write is what the caller gets back.
    Result = writeTargetVelocity(Velocity, TRANSMIT_LATER);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return m_pDriveDevice->writeCtrlWord(DS402::CControlWord(DS402::CControlWord::ENABLE_OPERATION), TRANSMIT_NOW);
}

} // namespace Nanotec
} // namespace Kelvo
