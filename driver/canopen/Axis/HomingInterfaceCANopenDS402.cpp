/*
 * Maps the homing calls of an axis onto the drive proxy's homing mode. Speeds and offset go
 * through the axis's SI conversion and a range check for the object's integer type. Every call
 * first looks up the mode, raising when the drive or its mode is missing.
 */
#include <driver/canopen/Axis/HomingInterfaceCANopenDS402.h>

#include <driver/canopen/Axis/AxisCANopenDS402.h>
#include <driver/canopen/Axis/AxisErrors.h>

#include <device/axis/AxisSiUnits.h>

#include <opalio/profiles/ds402/DS402DriveDevice.h>
#include <opalio/profiles/ds402/HomingMode.h>

namespace Vxl {

using AxisDetail::checkedDeviceValue;

CHomingInterfaceCANopenDS402::CHomingInterfaceCANopenDS402(CAxisCANopenDS402* pAxis,
                                                           Kelvo::DS402::CDriveDevice* pDrive)
    : m_CANopenDrive(pDrive), m_Axis(pAxis)
{
}

CHomingInterfaceCANopenDS402::~CHomingInterfaceCANopenDS402() = default;

Kelvo::DS402::CHomingMode* CHomingInterfaceCANopenDS402::homingMode() const
{
    Kelvo::DS402::CHomingMode* pMode = m_CANopenDrive ? m_CANopenDrive->homingMode() : nullptr;
    VXL_AXIS_THROW_IF_NULL(pMode, "Homing mode not available yet or not initialized.");
    return pMode;
}

void CHomingInterfaceCANopenDS402::setHomingSwitchSpeed(double Speed)
{
    Kelvo::DS402::CHomingMode* pMode = homingMode();
    // The mode is looked up before the conversion, so a missing mode raises ahead of any range
    // error; a device speed outside uint32_t, such as a negative one, is refused rather than
    // wrapped.
    const uint32_t Units = checkedDeviceValue<uint32_t>(m_Axis->siUnits()->toDeviceVelocityUnit(Speed));
    VXL_AXIS_CHECK(pMode->writeSwitchSearchSpeed(Units));
}

double CHomingInterfaceCANopenDS402::getHomingSwitchSpeed()
{
    uint32_t Units = 0;
    VXL_AXIS_CHECK(homingMode()->readSwitchSearchSpeed(Units));
    return m_Axis->siUnits()->toVelocityUnit(static_cast<double>(Units));
}

void CHomingInterfaceCANopenDS402::setHomingIndexSpeed(double Speed)
{
    Kelvo::DS402::CHomingMode* pMode = homingMode();
    const uint32_t Units = checkedDeviceValue<uint32_t>(m_Axis->siUnits()->toDeviceVelocityUnit(Speed));
    VXL_AXIS_CHECK(pMode->writeZeroSearchSpeed(Units));
}

void CHomingInterfaceCANopenDS402::setHomingOffset(double Offset)
{
    Kelvo::DS402::CHomingMode* pMode = homingMode();
    // Signed 32 bits here, so a negative offset reaches the drive.
    const int32_t Units = checkedDeviceValue<int32_t>(m_Axis->siUnits()->toDevicePositionUnit(Offset));
    VXL_AXIS_CHECK(pMode->writeHomeOffset(Units));
}

double CHomingInterfaceCANopenDS402::getHomingOffset()
{
    int32_t Units = 0;
    VXL_AXIS_CHECK(homingMode()->readHomeOffset(Units));
    return m_Axis->siUnits()->toPositionUnit(static_cast<double>(Units));
}

void CHomingInterfaceCANopenDS402::findHome()
{
    VXL_AXIS_CHECK(homingMode()->findHome());
}

void CHomingInterfaceCANopenDS402::findHome(int Method)
{
    // Method 35 goes through as 35 and 291 as 35; -1 becomes 0xFF, which the int8_t cast gives
    // back as -1.
    VXL_AXIS_CHECK(homingMode()->findHomeWithMethod(static_cast<int8_t>(Method & 0xFF)));
}

void CHomingInterfaceCANopenDS402::setHomingMethod(int Method)
{
    VXL_AXIS_CHECK(homingMode()->writeHomingMethod(static_cast<int8_t>(Method & 0xFF)));
}

bool CHomingInterfaceCANopenDS402::isHomingAttained()
{
    bool Attained = false;
    // The attained flag is read from the drive on each call; nothing is cached.
    VXL_AXIS_CHECK(homingMode()->isHomingAttained(Attained));
    return Attained;
}

} // namespace Vxl
