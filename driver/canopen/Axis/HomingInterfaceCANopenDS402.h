#pragma once
// Homing of a CiA 402 axis over the drive proxy's homing mode.
#include <device/axis/IHomingInterface.h>

namespace Kelvo {
namespace DS402 {
class CDriveDevice;
class CHomingMode;
} // namespace DS402
} // namespace Kelvo

namespace Vxl {

class CAxisCANopenDS402;

class CHomingInterfaceCANopenDS402 : public IHomingInterface {
public:
    CHomingInterfaceCANopenDS402(CAxisCANopenDS402* pAxis, Kelvo::DS402::CDriveDevice* pDrive);
    ~CHomingInterfaceCANopenDS402() override;

    // Speeds and offset in the axis's SI units, without polarity or offset.
    void setHomingSwitchSpeed(double Speed) override;
    double getHomingSwitchSpeed() override;
    void setHomingIndexSpeed(double Speed) override;
    void setHomingOffset(double Offset) override;
    double getHomingOffset() override;
    void findHome() override;
    // Only the method's low 8 bits reach the drive.
    void findHome(int Method) override;
    void setHomingMethod(int Method) override;
    bool isHomingAttained() override;

protected:
    Kelvo::DS402::CDriveDevice* m_CANopenDrive;
    CAxisCANopenDS402* m_Axis;

private:
    // The drive's homing mode; CNullPointerException when it has none.
    Kelvo::DS402::CHomingMode* homingMode() const;
};

} // namespace Vxl
