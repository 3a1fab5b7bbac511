/*
 * Checks the CiA 434 pump unit converter: device units are set per quantity, start as the
 * placeholder unit (0, 1, 1), and each conversion scales between the application's unit and the
 * device's in both directions. The expected values hold with millilitres and millilitres per
 * minute as the application's defaults, e.g. 1.5 ml becomes 1500 µl and 6 ml/min becomes 100 µl/s.
 * A change of an application unit applies to the conversions after it, also through a CPumpSiUnits
 * reference.
 */
#include <driver/canopen/Pump/DS434PumpSiUnits.h>

#include <common/SiUnits.h>

#include <gtest/gtest.h>

namespace {

using Vxl::CDS434PumpSiUnits;
using Vxl::SiUnits::CUnit;
namespace Si = Vxl::SiUnits;

const CUnit Microlitre(Si::MICRO, Si::LITRES, Si::PER_SECOND);
const CUnit MicrolitrePerSecond(Si::MICRO, Si::LITRES, Si::PER_SECOND);
const CUnit MicrolitrePerSecond2(Si::MICRO, Si::LITRES, Si::PER_SECOND2);

TEST(DS434PumpSiUnitsTest, ConvertsBetweenApplicationAndDeviceUnits)
{
    CDS434PumpSiUnits Units;
    Units.setDeviceVolumeUnit(Microlitre);
    Units.setDeviceFlowUnit(MicrolitrePerSecond);
    Units.setDeviceFlowChangeRateUnit(MicrolitrePerSecond2);

    EXPECT_DOUBLE_EQ(1500.0, Units.volumeToDeviceUnit(1.5));
    EXPECT_DOUBLE_EQ(1.5, Units.deviceToVolumeUnit(1500.0));
    // 6 ml/min are 100 µl/s.
    EXPECT_DOUBLE_EQ(100.0, Units.flowToDeviceUnit(6.0));
    EXPECT_DOUBLE_EQ(6.0, Units.deviceToFlowUnit(100.0));
    EXPECT_DOUBLE_EQ(500.0, Units.flowAccelerationToDeviceUnit(0.5));
    EXPECT_DOUBLE_EQ(0.5, Units.deviceToFlowAccelerationUnit(500.0));
    EXPECT_DOUBLE_EQ(250.0, Units.flowDecelerationToDeviceUnit(0.25));
    EXPECT_DOUBLE_EQ(0.25, Units.deviceToFlowDecelerationUnit(250.0));
}

TEST(DS434PumpSiUnitsTest, DeviceUnitsArePlaceholdersUntilSet)
{
    CDS434PumpSiUnits Units;
    // With the placeholder only the application side scales: 1 ml is 0.001 in a unit of prefix 0,
    // and 60 ml/min is 1 ml/s, also 0.001.
    const CUnit Placeholder(0, 1, 1);
    EXPECT_EQ(Placeholder, Units.deviceVolumeUnit());
    EXPECT_EQ(Placeholder, Units.deviceFlowUnit());
    EXPECT_EQ(Placeholder, Units.deviceFlowAccelerationUnit());
    EXPECT_EQ(Placeholder, Units.deviceFlowDecelerationUnit());
    // Only the application unit's prefix and time factors apply.
    EXPECT_DOUBLE_EQ(0.001, Units.volumeToDeviceUnit(1.0));
    EXPECT_DOUBLE_EQ(0.001, Units.flowToDeviceUnit(60.0));
    EXPECT_DOUBLE_EQ(60.0, Units.deviceToFlowUnit(0.001));
}

TEST(DS434PumpSiUnitsTest, ChangeRateSetterSetsBothRampUnits)
{
    CDS434PumpSiUnits Units;
    Units.setDeviceFlowChangeRateUnit(MicrolitrePerSecond2);
    EXPECT_EQ(MicrolitrePerSecond2, Units.deviceFlowAccelerationUnit());
    EXPECT_EQ(MicrolitrePerSecond2, Units.deviceFlowDecelerationUnit());
    // The others are untouched.
    EXPECT_EQ(CUnit(0, 1, 1), Units.deviceVolumeUnit());
    EXPECT_EQ(CUnit(0, 1, 1), Units.deviceFlowUnit());
}

TEST(DS434PumpSiUnitsTest, ApplicationUnitChangesApplyToConversions)
{
    CDS434PumpSiUnits Units;
    Units.setDeviceFlowUnit(CUnit(Si::MILLI, Si::LITRES, Si::PER_MINUTE));
    Units.setFlowUnit(CUnit(Si::MILLI, Si::LITRES, Si::PER_HOUR));
    // 6 ml/h are 0.1 ml/min.
    EXPECT_DOUBLE_EQ(0.1, Units.flowToDeviceUnit(6.0));
    EXPECT_DOUBLE_EQ(6.0, Units.deviceToFlowUnit(0.1));

    // Conversions go through the virtual table of the pump unit converter.
    Vxl::CPumpSiUnits& Base = Units;
    Units.setDeviceVolumeUnit(Microlitre);
    Units.setVolumeUnit(CUnit(0, Si::LITRES, Si::PER_SECOND));
    // The override runs through the base reference: 2 litres in a microlitre device unit are 2e6.
    EXPECT_DOUBLE_EQ(2e6, Base.volumeToDeviceUnit(2.0));
}

} // namespace
