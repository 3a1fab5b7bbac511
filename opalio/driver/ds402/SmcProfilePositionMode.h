#pragma once
// Profile position mode of the SMC: relative moves that would leave the
// software position limits are made from a position reset to zero.
#include <opalio/profiles/ds402/ProfilePositionMode.h>

namespace Kelvo {
namespace Nanotec {

class CSmcDrive;
class CSmcProfilePositionMode;

struct SmcProfilePositionModePrivate {
    explicit SmcProfilePositionModePrivate(CSmcProfilePositionMode* pThis) : _this(pThis) {}
    // The mode's drive as an SMC drive, or none.
    CSmcDrive* smcDriveDevice() const;

    CSmcProfilePositionMode* _this;
};

class CSmcProfilePositionMode : public DS402::CProfilePositionMode {
public:
    // Polls of the position after the reset, and their interval.
    static constexpr int ResetPollCount = 100;
    static constexpr uint32_t ResetPollIntervalMs = 10;

    explicit CSmcProfilePositionMode(DS402::CDriveDevice* pDriveDevice);
    ~CSmcProfilePositionMode() override;

    // -513 for a target (or a relative distance) outside the cached limits;
    // -1608 when the position does not read 0 after a reset.
    TErrCode moveToPos(int32_t TargetPosition, uint32_t Velocity, bool bRelative, bool bImmediately) override;

private:
    SmcProfilePositionModePrivate* d;
};

} // namespace Nanotec
} // namespace Kelvo
