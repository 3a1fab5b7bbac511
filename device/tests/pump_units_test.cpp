/*
 * Checks the pump unit converter CPumpSiUnits. It covers its default units, the shared unit of the
 * flow ramps, identity conversions on its own, and conversions from device units that invert a
 * replaced conversion to device units. With a CSyringePumpWithDrive it also checks conversions
 * through the syringe's ml per mm into the axis's mm units. A new syringe takes effect at the next
 * conversion. A syringe with no usable ml per mm makes every conversion throw a configuration
 * exception.
 */
#include "pump_test_doubles.h"

#include <common/Exceptions.h>
#include <device/pump/PumpSiUnits.h>
#include <device/pump/SyringePumpWithDrive.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Vxl;
using SiUnits::CUnit;

namespace {

// The volume unit also carries a time part. The default volume unit therefore compares equal to ml
// with per second, and ML and ML_PER_S are the same unit.
const CUnit ML(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND);
const CUnit ML_PER_MIN(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_MINUTE);
const CUnit ML_PER_S(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND);
const CUnit ML_PER_S2(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND2);

// A converter whose device units are four times the pump units.
class QuadrupleUnits : public CPumpSiUnits {
public:
    // Only the conversions to device units are replaced, each by a factor of 4.
    double volumeToDeviceUnit(double Value) override { return 4.0 * Value; }
    double flowToDeviceUnit(double Value) override { return 4.0 * Value; }
};

class DriveUnits : public ::testing::Test {
protected:
    DriveUnits() : Axis("X1", 0.0, 60.0), Pump(&Axis, "P1")
    {
        // 0.5 ml per mm of stroke over 60 mm, so 1 ml equals 2 mm of axis travel.
        Pump.setSyringe(CSyringe::fromMillilitersPerMillimeter(0.5, 60.0));
    }

    CPumpSiUnits& units() { return *Pump.siUnits(); }

    PumpTest::TestAxis Axis;
    CSyringePumpWithDrive Pump;
};

} // namespace

TEST(PumpUnits, DefaultsAndRampUnits)
{
    // Defaults: volume in ml, flow in ml/min, both ramps in ml/s².
    CPumpSiUnits Units;
    EXPECT_EQ(ML, Units.volumeUnit());
    EXPECT_EQ(ML_PER_MIN, Units.flowUnit());
    EXPECT_EQ(ML_PER_S2, Units.flowAccelerationUnit());
    EXPECT_EQ(ML_PER_S2, Units.flowDecelerationUnit());

    const CUnit MicroPerMinute2(SiUnits::MICRO, SiUnits::LITRES, SiUnits::PER_MINUTE_SECOND);
    // Setting the flow change rate unit sets the acceleration unit and the deceleration unit
    // together.
    Units.setFlowChangeRateUnit(MicroPerMinute2);
    EXPECT_EQ(MicroPerMinute2, Units.flowAccelerationUnit());
    EXPECT_EQ(MicroPerMinute2, Units.flowDecelerationUnit());

    Units.setFlowUnit(CUnit(SiUnits::MICRO, SiUnits::LITRES, SiUnits::PER_MINUTE));
    // For a flow in µl/min, the matching ramp unit keeps the µl prefix and uses per second².
    EXPECT_EQ(CUnit(SiUnits::MICRO, SiUnits::LITRES, SiUnits::PER_SECOND2), Units.adequateFlowChangeRateUnit());

    // Identity conversions.
    EXPECT_EQ(3.5, Units.volumeToDeviceUnit(3.5));
    EXPECT_EQ(3.5, Units.deviceToFlowDecelerationUnit(3.5));
}

TEST(PumpUnits, ConversionFromDeviceFollowsAReplacedConversionToDevice)
{
    QuadrupleUnits Units;
    // 8 device units convert back to 2 because the reverse follows the factor 4. Acceleration was
    // not replaced, so it stays the identity.
    EXPECT_EQ(2.0, Units.deviceToVolumeUnit(8.0));
    EXPECT_EQ(2.0, Units.deviceToFlowUnit(8.0));
    EXPECT_EQ(8.0, Units.deviceToFlowAccelerationUnit(8.0));
}

TEST_F(DriveUnits, ConvertsThroughTheSyringeAndTheAxisUnits)
{
    // 1 ml/min at 0.5 ml/mm is 2 mm/min, and 1 ml is 2 mm.
    EXPECT_DOUBLE_EQ(2.0, units().flowToDeviceUnit(1.0));
    EXPECT_DOUBLE_EQ(2.0, units().volumeToDeviceUnit(1.0));

    units().setFlowUnit(ML_PER_S);
    // 1 ml/s is 60 ml/min, which is 120 mm/min.
    EXPECT_DOUBLE_EQ(120.0, units().flowToDeviceUnit(1.0));

    units().setVolumeUnit(CUnit(SiUnits::MICRO, SiUnits::LITRES, SiUnits::PER_SECOND));
    // 100 µl is 0.1 ml, which is 0.2 mm.
    EXPECT_DOUBLE_EQ(0.2, units().volumeToDeviceUnit(100.0));

    // The axis acceleration unit is mm/(min s): 1 ml/s^2 is 120 of it.
    EXPECT_DOUBLE_EQ(120.0, units().flowAccelerationToDeviceUnit(1.0));

    // The round trip holds for zero, negative and large values in every direction.
    for (double Value : {0.0, 1.0, -3.25, 1234.5}) {
        EXPECT_DOUBLE_EQ(Value, units().deviceToVolumeUnit(units().volumeToDeviceUnit(Value)));
        EXPECT_DOUBLE_EQ(Value, units().deviceToFlowUnit(units().flowToDeviceUnit(Value)));
        EXPECT_DOUBLE_EQ(Value, units().deviceToFlowAccelerationUnit(units().flowAccelerationToDeviceUnit(Value)));
        EXPECT_DOUBLE_EQ(Value, units().deviceToFlowDecelerationUnit(units().flowDecelerationToDeviceUnit(Value)));
    }
}

TEST_F(DriveUnits, DecelerationUsesTheAccelerationUnit)
{
    const double Before = units().flowDecelerationToDeviceUnit(2.0);
    const double BeforeBack = units().deviceToFlowDecelerationUnit(2.0);
    // Setting a deceleration unit leaves the deceleration conversions unchanged: they keep using
    // the acceleration unit.
    units().setFlowDecelerationUnit(CUnit(SiUnits::MICRO, SiUnits::LITRES, SiUnits::PER_MINUTE_SECOND));
    EXPECT_EQ(Before, units().flowDecelerationToDeviceUnit(2.0));
    EXPECT_EQ(BeforeBack, units().deviceToFlowDecelerationUnit(2.0));
    EXPECT_EQ(units().flowAccelerationToDeviceUnit(2.0), units().flowDecelerationToDeviceUnit(2.0));
}

TEST_F(DriveUnits, ANewSyringeTakesEffectAtTheNextConversion)
{
    // At 2 ml/mm, 1 ml is 0.5 mm. No factor from the earlier syringe is kept.
    Pump.setSyringe(CSyringe::fromMillilitersPerMillimeter(2.0, 10.0));
    EXPECT_DOUBLE_EQ(0.5, units().volumeToDeviceUnit(1.0));
}

TEST_F(DriveUnits, ASyringeWithoutUsableVolumePerMillimeterIsAConfigurationError)
{
    // Zero, negative, NaN and infinite ml per mm are accepted by setSyringe, and the error appears
    // only once a conversion runs.
    for (double MilliLiters : {0.0, -0.5, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity()}) {
        Pump.setSyringe(CSyringe::fromMillilitersPerMillimeter(MilliLiters, 60.0));
        // The capture is created inside the loop, so each value's log entry is checked on its own.
        VxlTest::LogCapture Log({"ExceptionLogger"});
        try {
            units().flowToDeviceUnit(1.0);
            ADD_FAILURE() << "no error for " << MilliLiters;
        } catch (const CConfigurationException& e) {
            EXPECT_STREQ("Pump P1 has no valid container", e.what());
        }
        // The conversion from device units fails the same way.
        EXPECT_THROW(units().deviceToVolumeUnit(1.0), CConfigurationException);
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception CConfigurationException thrown: Pump P1 has no valid container"));
    }
}
