/*
 * Checks CSyringe: its factories and defaults, the range checks on maximum and minimum volume, and
 * its tolerant equality. It also checks how CSyringePumpWithDrive reads a syringe from a property
 * tree and how it bounds the volume a single pump call may move. The syringe tests work on
 * standalone CSyringe values. The fixture tests build a pump on a PumpTest::TestAxis and steer the
 * fill level by setting the axis position directly.
 */
#include "pump_test_doubles.h"

#include <common/Exceptions.h>
#include <core/IDeviceIoInterface.h>
#include <device/pump/Syringe.h>
#include <device/pump/SyringePumpWithDrive.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vxl;

namespace {
// Used to check the cross-section of a syringe given by inner diameter.
const double PI = 3.14159265358979323846;
}

TEST(Syringe, Factories)
{
    // A 10 mm bore has a radius of 5 mm, so its area is 25·π mm². As 1 ml is 1000 mm³, that is
    // 0.0785398 ml per mm, and over a 60 mm stroke it holds 4.712389 ml.
    const CSyringe ByDiameter = CSyringe::fromInnerDiameter_mm(10.0, 60.0);
    EXPECT_NEAR(25.0 * PI / 1000.0, ByDiameter.milliLitersPerMillimeter(), 1e-12);
    EXPECT_NEAR(0.0785398, ByDiameter.milliLitersPerMillimeter(), 1e-7);
    EXPECT_NEAR(4.712389, ByDiameter.syringeVolume_ml(), 1e-6);
    EXPECT_NEAR(10.0, ByDiameter.innerDiameter_mm(), 1e-12);
    EXPECT_DOUBLE_EQ(ByDiameter.milliLitersPerMillimeter(), ByDiameter.milliLitersPerPositionUnit());

    // Given 0.5 ml/mm and 25 ml, the stroke comes out as 25 / 0.5 = 50 mm.
    EXPECT_DOUBLE_EQ(50.0, CSyringe::fromMaximumVolume(0.5, 25.0).maximumPistonStroke_mm());
    // 10 ml spread over a 40 mm scale length gives 0.25 ml/mm.
    EXPECT_DOUBLE_EQ(0.25, CSyringe::fromScaleLengthAnVolume(40.0, 10.0, 60.0).milliLitersPerMillimeter());
    EXPECT_TRUE(std::isnan(CSyringe::invalid().innerDiameter_mm()));

    // A default syringe has 0.1 ml/mm over 50 mm, so it holds 5 ml, with a 1 bar pressure limit
    // and no flow limit.
    const CSyringe Default;
    EXPECT_DOUBLE_EQ(0.1, Default.milliLitersPerMillimeter());
    EXPECT_DOUBLE_EQ(50.0, Default.maximumPistonStroke_mm());
    EXPECT_DOUBLE_EQ(5.0, Default.maximumVolume_ml());
    EXPECT_EQ(0.0, Default.minimumVolume_ml());
    EXPECT_EQ(1.0, Default.maximumPressure_bar());
    EXPECT_EQ(IPumpInterface::UNLIMITED, Default.maximumFlow_ml_s());
}

TEST(Syringe, MaximumVolumeIsRangeTestedWithRelativeTolerance)
{
    // The relative tolerance is tested against this full volume of 0.5 ml/mm · 20 mm = 10 ml.
    CSyringe Syringe(0.5, 20.0); // 10 ml
    // An excess of 5e-6 relative lies inside the tolerance and is stored as given, not clamped to
    // 10 ml.
    Syringe.setMaximumVolume(10.0 * (1.0 + 0.000005));
    EXPECT_DOUBLE_EQ(10.0 * (1.0 + 0.000005), Syringe.maximumVolume_ml());

    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        // 10.001 is 1e-4 relative above 10 ml, which lies outside the tolerance.
        Syringe.setMaximumVolume(10.001);
        FAIL() << "0.01 % above accepted";
    } catch (const COutOfRangeException& e) {
        EXPECT_EQ(0, std::string(e.what()).find("Cannot set maximum syringe volume.")) << e.what();
        EXPECT_EQ(0.0, e.minimum());
        EXPECT_EQ(10.001, e.value());
        EXPECT_EQ(10.0, e.maximum());
    }
    // The rejected value is also written to the ExceptionLogger at error level.
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception COutOfRangeExceptionthrown - value 10.001 out of range [0 - 10] - "
                             "Cannot set maximum syringe volume."));
    // A rejected set leaves the earlier maximum in place.
    EXPECT_DOUBLE_EQ(10.0 * (1.0 + 0.000005), Syringe.maximumVolume_ml());

    // NaN and infinity fail the range check of both setters.
    for (double Bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(Syringe.setMaximumVolume(Bad), COutOfRangeException);
        EXPECT_THROW(Syringe.setMinimumVolume(Bad), COutOfRangeException);
    }

    // 0 stands for the full stroke.
    Syringe.setMaximumVolume(0.0);
    EXPECT_DOUBLE_EQ(10.0, Syringe.maximumVolume_ml());
    // The full 10 ml, read in microlitres, is 10000.
    EXPECT_DOUBLE_EQ(10000.0, Syringe.maximumDosableVolume(SiUnits::CUnit(SiUnits::MICRO, SiUnits::LITRES, 60)));

    // The maximum may not lie below the minimum.
    Syringe.setMinimumVolume(2.0);
    // 2 ml read in litres is 0.002.
    EXPECT_DOUBLE_EQ(0.002, Syringe.minimumVolume(SiUnits::CUnit(SiUnits::UNIT, SiUnits::LITRES, 1)));
    // 1 ml lies below the 2 ml minimum, so it is refused.
    EXPECT_THROW(Syringe.setMaximumVolume(1.0), COutOfRangeException);
}

TEST(Syringe, MinimumVolumeMustLieWithinTheSyringe)
{
    CSyringe Syringe(0.5, 20.0);
    try {
        // The minimum may range from 0 up to the full syringe volume of 10 ml.
        Syringe.setMinimumVolume(-1.0);
        FAIL() << "negative minimum accepted";
    } catch (const COutOfRangeException& e) {
        EXPECT_EQ(0, std::string(e.what()).find("Cannot set minimum syringe volume.")) << e.what();
        EXPECT_EQ(0.0, e.minimum());
        EXPECT_EQ(10.0, e.maximum());
    }
    EXPECT_THROW(Syringe.setMinimumVolume(10.1), COutOfRangeException);
    // After both failed calls the minimum still has its starting value of 0.
    EXPECT_EQ(0.0, Syringe.minimumVolume_ml());
}

TEST(Syringe, EqualityIgnoresTheDiameterAndUsesRelativeTolerance)
{
    const CSyringe Base(0.5, 60.0);
    // A 1e-6 relative difference in ml/mm still compares equal.
    CSyringe Close(0.5 * (1.0 + 1e-6), 60.0);
    EXPECT_TRUE(Base == Close);
    // A stroke that is 0.1 % longer does not compare equal.
    CSyringe LongerStroke(0.5, 60.0 * 1.001);
    EXPECT_FALSE(Base == LongerStroke);
    EXPECT_TRUE(Base != LongerStroke);
    // The maximum pressure is part of the comparison.
    CSyringe HigherPressure = Base;
    HigherPressure.setMaximumPressure(2.0);
    EXPECT_FALSE(Base == HigherPressure);
}

namespace {

class SyringeConfiguration : public ::testing::Test {
protected:
    // The axis runs from 0 to 60 and is the pump's drive.
    SyringeConfiguration() : Axis("X1", 0.0, 60.0), Pump(&Axis, "P1") {}

    PumpTest::TestAxis Axis;
    CSyringePumpWithDrive Pump;
    boost::property_tree::ptree Properties;
};

} // namespace

TEST_F(SyringeConfiguration, DefaultsWithoutSyringeKeys)
{
    // An empty tree gives the default syringe of 1 ml/mm over 10 mm, a maximum force of -1 and no
    // digital or analog inputs.
    Pump.setProperties(Properties);
    EXPECT_EQ(CSyringe(1.0, 10.0), Pump.syringe());
    EXPECT_EQ(-1.0, Pump.deviceProperty(ISyringePumpInterface::PropertyMaximumForce_N));
    EXPECT_EQ(nullptr, Pump.ioInterface()->digitalIn());
    EXPECT_EQ(nullptr, Pump.ioInterface()->analogIn());
}

TEST_F(SyringeConfiguration, SyringeElementAndPlainKeys)
{
    // The Syringe element's attributes give the syringe by bore and stroke.
    Properties.put("Syringe.<xmlattr>.PistonStroke_mm", 60.0);
    Properties.put("Syringe.<xmlattr>.InnerDiameter_mm", 10.0);
    Properties.put("MaximumForce_N", 150.0);
    Pump.setProperties(Properties);
    EXPECT_EQ(CSyringe::fromInnerDiameter_mm(10.0, 60.0), Pump.syringe());
    EXPECT_EQ(150.0, Pump.deviceProperty(ISyringePumpInterface::PropertyMaximumForce_N));

    boost::property_tree::ptree Plain;
    // The plain keys replace the syringe with 0.25 ml/mm over 40 mm.
    Plain.put("SyringeMillilitersPerMillimeter", 0.25);
    Plain.put("SyringeMaxPistonStroke_mm", 40.0);
    Pump.setProperties(Plain);
    EXPECT_EQ(CSyringe(0.25, 40.0), Pump.syringe());
    // Not configured again: the force stays.
    EXPECT_EQ(150.0, Pump.deviceProperty(ISyringePumpInterface::PropertyMaximumForce_N));
}

TEST_F(SyringeConfiguration, SyringeElementNeedsBothAttributes)
{
    // Without PistonStroke_mm, reading the element fails with ptree_bad_path.
    Properties.put("Syringe.<xmlattr>.InnerDiameter_mm", 10.0);
    EXPECT_THROW(Pump.setProperties(Properties), boost::property_tree::ptree_bad_path);
    // An attribute that is not numeric fails with ptree_bad_data.
    Properties.put("Syringe.<xmlattr>.PistonStroke_mm", "long");
    EXPECT_THROW(Pump.setProperties(Properties), boost::property_tree::ptree_bad_data);
}

TEST_F(SyringeConfiguration, CanPumpVolumeAllowsAToleranceOfAThousandthOfTheMaximum)
{
    Pump.setSyringe(CSyringe(1.0, 10.0)); // 10 ml
    // The fill level is counted from the axis maximum: (60 - 55) mm · 1 ml/mm = 5 ml.
    Axis.Position = 55.0;                  // holds 5 ml
    EXPECT_DOUBLE_EQ(5.0, Pump.syringeFillLevel());
    // The tolerance is 1/1000 of the 10 ml maximum, i.e. 0.01 ml. So 5.005 ml fits and 5.02 ml
    // does not, and the same bound holds for a negative volume of the same size.
    EXPECT_TRUE(Pump.canPumpVolume(5.005));
    EXPECT_FALSE(Pump.canPumpVolume(5.02));
    EXPECT_TRUE(Pump.canPumpVolume(-5.005));
    EXPECT_FALSE(Pump.canPumpVolume(-5.02));
    EXPECT_TRUE(Pump.canPumpVolume(0.0));
    // NaN and negative infinity are refused, not treated as in range.
    EXPECT_FALSE(Pump.canPumpVolume(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(Pump.canPumpVolume(-std::numeric_limits<double>::infinity()));
}
