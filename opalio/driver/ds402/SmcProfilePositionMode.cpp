/*
 * Adds range checks and a reset-based path for relative moves to the generic profile position
 * move. The target, or a relative distance, is first checked against the limits cached by
 * CSmcDrive. Relative immediate moves are then turned into absolute ones: the actual position is
 * read and added to the distance. When the sum leaves the limits, the movement is halted, the
 * position is reset through the homing mode, and the position is polled until it reads 0. The
 * distance is then commanded as an absolute target. A drive that is not a CSmcDrive gets the base
 * behaviour unchanged.
 */
#include "SmcProfilePositionMode.h"

#include <kelvo/Thread.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds402/SmcDrive.h>
#include <opalio/profiles/ds402/HomingMode.h>

#include <limits>

namespace Kelvo {
namespace Nanotec {

namespace {
constexpr TErrCode ERR_OUT_OF_RANGE = -513;
constexpr TErrCode ERR_POSITION_NOT_RESET = -1608;
} // namespace

// dynamic_cast gives null when the mode's drive is some other CDriveDevice subclass.
CSmcDrive* SmcProfilePositionModePrivate::smcDriveDevice() const
{
    return dynamic_cast<CSmcDrive*>(_this->driveDevice());
}

CSmcProfilePositionMode::CSmcProfilePositionMode(DS402::CDriveDevice* pDriveDevice)
    : CProfilePositionMode(pDriveDevice), d(new SmcProfilePositionModePrivate(this))
{
}

CSmcProfilePositionMode::~CSmcProfilePositionMode()
{
    delete d;
}

TErrCode CSmcProfilePositionMode::moveToPos(int32_t TargetPosition, uint32_t Velocity, bool bRelative,
                                            bool bImmediately)
{
    CSmcDrive* pDrive = d->smcDriveDevice();
    if (pDrive == nullptr)
        return CProfilePositionMode::moveToPos(TargetPosition, Velocity, bRelative, bImmediately);
    const int32_t Min = pDrive->softwarePositionLimitMin();
    const int32_t Max = pDrive->softwarePositionLimitMax();
    // Also a relative move's distance is held against the limits.
    if (TargetPosition < Min || TargetPosition > Max)
        return ERR_OUT_OF_RANGE;
    // Absolute moves and queued relative moves skip the reset logic and go straight to the base.
    if (!(bRelative && bImmediately))
        return CProfilePositionMode::moveToPos(TargetPosition, Velocity, bRelative, bImmediately);

    int32_t Position = 0;
    TErrCode Result = pDrive->readActualPosition(Position);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // In 64 bits: a sum beyond the 32-bit range lies outside every limit.
    const int64_t Sum = static_cast<int64_t>(Position) + TargetPosition;
    // Example: at position 900 with limits -1000..1000, a distance of 50 becomes the absolute
    // target 950. A distance of 200 gives 1100, so the reset path runs.
    if (Sum >= Min && Sum <= Max)
        return CProfilePositionMode::moveToPos(static_cast<int32_t>(Sum), Velocity, false, true);

    // From a zeroed position the absolute target covers the distance.
    Result = haltMovement();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    DS402::CHomingMode* pHoming = pDrive->homingMode();
    // A drive without a homing mode fails here with ERR_INVALID_ARGUMENT, after the halt has
    // already been sent.
    Result = pHoming != nullptr ? pHoming->resetPosition() : TErrCode(DS402::ERR_INVALID_ARGUMENT);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    // A position that was already 0 needs no wait for the reset to show up.
    if (Position != 0) {
        // The zeroed position comes with a frame from the drive.
        Result = pDrive->refuseWaitOnDispatchThread("Drive status wait");
        if (Result < 0)
            return Result;
        const CLogicalDevice::CWaitScope Wait(pDrive);
        // Each round sleeps 10 ms and then reads. The count check comes before the zero check, so
        // a 0 must be read within the first ResetPollCount - 1 rounds, about 990 ms. Otherwise the
        // move ends with -1608.
        for (int Poll = 1;; ++Poll) {
            CThread::sleep(ResetPollIntervalMs);
            Result = pDrive->readActualPosition(Position);
            if (Result < 0) {
                logReturnCode(Result);
                return Result;
            }
            if (Poll == ResetPollCount) {
                logReturnCode(ERR_POSITION_NOT_RESET);
                return ERR_POSITION_NOT_RESET;
            }
            if (Position == 0)
                break;
        }
    }
    return CProfilePositionMode::moveToPos(TargetPosition, Velocity, false, true);
}

} // namespace Nanotec
} // namespace Kelvo
