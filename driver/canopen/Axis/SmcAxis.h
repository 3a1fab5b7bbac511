#pragma once
// Axis of a Nanotec SMC stepper drive: constant-velocity moves in the CiA 402
// velocity mode, travel range limited by the drive's software limits.
#include <driver/canopen/Axis/AxisCANopenDS402.h>

namespace Kelvo {
namespace Nanotec {
class CSmcDrive;
}
} // namespace Kelvo

namespace Vxl {

class CSmcAxis : public CAxisCANopenDS402 {
public:
    CSmcAxis(Kelvo::Nanotec::CSmcDrive* pDrive, const std::string& Name);

    // The velocity mode's 16-bit target velocity (0x6042): a velocity beyond
    // +-maxVelocity() or beyond 16 bits is refused.
    void checkMoveWithVelocityValue(double Velocity) override;
    void moveWithVelocity(double Velocity) override;
    // The narrower of the drive's software limits and the configured range.
    double maxPosition() override;
    double minPosition() override;

private:
    Kelvo::Nanotec::CSmcDrive* smcDrive() const;
};

} // namespace Vxl
