#pragma once
// Velocity mode of a CiA 402 drive: target velocity 0x6042, actual 0x6044.
#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/ds402/DS402OperationMode.h>

namespace Kelvo {
namespace DS402 {

class CVelocityMode : public COperationMode {
public:
    explicit CVelocityMode(CDriveDevice* pDriveDevice);

    TErrCode isMoving(bool& bMoving) override;
    // 0x6044 sign-extended; 0 when the read fails.
    TErrCode readActualVelocity(int32_t& Velocity) override;
    // Every change passes through a halt.
    virtual TErrCode moveWithVelocity(int16_t Velocity);

    TErrCode writeTargetVelocity(int16_t Velocity, eTimeOfTransmission TimeOfTransmission);
};

} // namespace DS402
} // namespace Kelvo
