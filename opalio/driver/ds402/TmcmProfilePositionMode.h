#pragma once
// Profile position mode of a TMCM axis: the profile velocity is written only
// when it changes, activation does not halt, a halt leaves the state
// operation enabled, and a move always passes through a cleared set-point
// acknowledge.
#include <opalio/profiles/ds402/ProfilePositionMode.h>

#include <atomic>
#include <cstdint>

namespace Kelvo {
namespace Trinamic {

class CTmcmLogicalDrive;

class CTmcmProfilePositionMode : public DS402::CProfilePositionMode {
public:
    explicit CTmcmProfilePositionMode(CTmcmLogicalDrive* pDrive);

    TErrCode writeActivateMode() override;
    // Control word 0x0007 until operation enabled clears, then 0x000F.
    TErrCode haltMovement() override;
    TErrCode moveToPos(int32_t TargetPosition, uint32_t Velocity, bool bRelative, bool bImmediately) override;
    // Nothing written when the velocity equals the last one the drive took.
    TErrCode writeProfileVelocity(uint32_t Velocity, eTimeOfTransmission TimeOfTransmission) override;

protected:
    // The last profile velocity the drive took; the largest value at first.
    std::atomic<uint32_t> m_CachedVelocity;
};

} // namespace Trinamic
} // namespace Kelvo
