/*
 * Checks a velocity against the axis's maximum and the 16-bit device range before commanding it in
 * the velocity mode. It also narrows the configured position range by the drive's software limits,
 * comparing both in device units.
 */
#include <driver/canopen/Axis/SmcAxis.h>
#include <driver/canopen/Axis/SmcAxisPrivate.h>

#include <driver/canopen/Axis/AxisErrors.h>

#include <core/DeviceAccessInterlock.h>

#include <opalio/driver/ds402/SmcDrive.h>
#include <opalio/profiles/ds402/VelocityMode.h>

#include <algorithm>

namespace Vxl {

CSmcAxis::CSmcAxis(Kelvo::Nanotec::CSmcDrive* pDrive, const std::string& Name)
    : CAxisCANopenDS402(pDrive, Name, new CSmcAxisPrivate())
{
}

Kelvo::Nanotec::CSmcDrive* CSmcAxis::smcDrive() const
{
    return static_cast<Kelvo::Nanotec::CSmcDrive*>(ds402CANopenDrive());
}

void CSmcAxis::checkMoveWithVelocityValue(double Velocity)
{
    const double MaxVelocity = maxVelocity();
    throwIfVelocityOutOfRange(Velocity, -MaxVelocity, MaxVelocity);
    // The velocity mode takes 16 bits: a velocity beyond them is refused.
    AxisDetail::checkedDeviceValue<int16_t>(toDeviceVelocity(Velocity));
}

void CSmcAxis::moveWithVelocity(double Velocity)
{
    CDeviceAcessGuard Guard(this);
    checkMoveWithVelocityValue(Velocity);
    // Converted again after the check, inside the same lock, so the value sent is the one just
    // checked.
    const int16_t DeviceVelocity = AxisDetail::checkedDeviceValue<int16_t>(toDeviceVelocity(Velocity));
    Kelvo::DS402::CVelocityMode* pMode = smcDrive()->velocityMode();
    VXL_AXIS_THROW_IF_NULL(pMode, "Velocity mode not available yet or not initialized.");
    VXL_AXIS_CHECK(pMode->moveWithVelocity(DeviceVelocity));
}

double CSmcAxis::maxPosition()
{
    // Compared in device units before conversion: a software limit of 100000 with PosMax 80000
    // gives 80000, converted to SI.
    return toSiPosition(std::min(smcDrive()->softwarePositionLimitMax(), d_func()->PosMax));
}

double CSmcAxis::minPosition()
{
    return toSiPosition(std::max(smcDrive()->softwarePositionLimitMin(), d_func()->PosMin));
}

} // namespace Vxl
