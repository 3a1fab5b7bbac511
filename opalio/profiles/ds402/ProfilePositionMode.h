#pragma once
// Profile position mode of a CiA 402 drive: moves to a target through the
// set-point handshake.
#include <opalio/device/LogicalDevice.h>
#include <opalio/profiles/ds402/DS402OperationMode.h>

namespace Kelvo {
namespace DS402 {

class CProfilePositionMode : public CProfiledMotionMode {
public:
    enum eCtrlWordBits : uint16_t {
        BIT_NEW_SET_POINT = 0x0010,
        BIT_IMMEDIATELY = 0x0020,
        BIT_RELATIVE = 0x0040
    };
    enum eStatusWordBits : uint16_t {
        BIT_SETPOINT_ACKNOWLEDGE = 0x1000,
        BIT_FOLLOWING_ERROR = 0x2000
    };

    explicit CProfilePositionMode(CDriveDevice* pDriveDevice);

    // Returns once the drive acknowledged the set-point, not at the target.
    virtual TErrCode moveToPos(int32_t TargetPosition, uint32_t Velocity, bool bRelative, bool bImmediately);
    // Starts a move to the target written before.
    virtual TErrCode startMove(bool bRelative, bool bImmediately);
    // 1 set, 0 clear, negative on a failed read.
    virtual TErrCode readTargetReachedFlag();
    virtual TErrCode readSetPointAcknowledge();
    virtual TErrCode waitForSetPointAcknowlegeCleared(uint32_t TimeoutMs);
    virtual TErrCode writeProfileVelocity(uint32_t Velocity, eTimeOfTransmission TimeOfTransmission);
    ~CProfilePositionMode() override;

    TErrCode writeTargetPosition(int32_t TargetPosition, eTimeOfTransmission TimeOfTransmission);

    // The move's control word with the new-set-point bit set.
    static uint16_t moveControlWord(bool bRelative, bool bImmediately);

protected:
    // Target position, then profile velocity, both left in the image for the
    // move's control word; a failure is logged.
    TErrCode writeSetPoint(int32_t TargetPosition, uint32_t Velocity);
    // The move's control word, the wait for the set-point acknowledge and the
    // word again without the new-set-point bit; a failure is logged.
    TErrCode triggerSetPoint(uint16_t MoveWord);

private:
    TErrCode readStatusBit(uint16_t Mask);
};

} // namespace DS402
} // namespace Kelvo
