#pragma once
// Profile position mode of the EPOS drives: with the drive's simplified
// handshake on, a move is commanded without waiting for the set-point
// acknowledge.
#include <opalio/profiles/ds402/ProfilePositionMode.h>

namespace Kelvo {
namespace Epos {

class CEposDriveBase;

class CEposProfilePositionMode : public DS402::CProfilePositionMode {
public:
    explicit CEposProfilePositionMode(CEposDriveBase* pEposDrive);
    ~CEposProfilePositionMode() override;

    TErrCode moveToPos(int32_t TargetPosition, uint32_t Velocity, bool bRelative, bool bImmediately) override;

private:
    CEposDriveBase* m_EposDrive;
};

} // namespace Epos
} // namespace Kelvo
