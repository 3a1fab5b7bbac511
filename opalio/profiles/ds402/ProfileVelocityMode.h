#pragma once
// Profile velocity mode of a CiA 402 drive: target velocity 0x60FF.
#include <opalio/profiles/ds402/DS402OperationMode.h>

namespace Kelvo {
namespace DS402 {

class CProfileVelocityMode : public CProfiledMotionMode {
public:
    enum eStatusWordBits : uint16_t {
        BIT_SPEED_ZERO = 0x1000,
        BIT_MAX_SLIPPAGE_ERROR = 0x2000
    };

    explicit CProfileVelocityMode(CDriveDevice* pDriveDevice);

    TErrCode isMoving(bool& bMoving) override;
    virtual TErrCode moveWithVelocity(int32_t Velocity);
};

} // namespace DS402
} // namespace Kelvo
