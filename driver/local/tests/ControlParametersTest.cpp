/*
 * Tests the parameter sets. It covers how a PID set is read from a PIDParam element, how its
 * sample time is clamped and truncated, protection, validity, equality and the defaults of a
 * conditional loop's set. pidFromXml wraps a string of attributes into such an element.
 * FullPidAttributes holds every needed attribute except Ti, so each test adds Ti and whatever it
 * varies.
 */
#include "LoopTestDoubles.h"

#include <driver/local/controller/ConditionalControlLoop.h>
#include <driver/local/controller/ControlParameters.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace {

using VxlLoopTest::parseXml;

const std::string FullPidAttributes =
    "K=\"1\" Td=\"0\" DerivativeGainLimit=\"0\" MinU=\"0\" MaxU=\"1\" DisabledU=\"0\" SampleTime_ms=\"20\" "
    "Setpoint=\"0\" ";

Vxl::CPIDParameters pidFromXml(const std::string& Attributes)
{
    return Vxl::CPIDParameters(parseXml("<PIDParam Name=\"p\" " + Attributes + "/>").get_child("PIDParam"));
}

// Without Tt, the tracking time follows from Ti: Ti 10 gives 8 and Ti 0 gives 0. An explicit Tt of
// 3 wins, and an unparsable Tt with Ti 0 still gives 0.
TEST(ControlParameters, TrackingTimeFromTheIntegralTime)
{
    EXPECT_EQ(8.0, pidFromXml(FullPidAttributes + "Ti=\"10\"").getTt());
    EXPECT_EQ(0.0, pidFromXml(FullPidAttributes + "Ti=\"0\"").getTt());
    EXPECT_EQ(3.0, pidFromXml(FullPidAttributes + "Ti=\"10\" Tt=\"3\"").getTt());
    EXPECT_EQ(0.0, pidFromXml(FullPidAttributes + "Ti=\"0\" Tt=\"abc\"").getTt());
}

// Stored values below 20 ms, NaN and minus infinity read as 20. Other values lose their fraction
// (20.9 gives 20, 40.9 gives 40) and are capped at the largest int.
TEST(ControlParameters, PidSampleTime)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    const double Inf = std::numeric_limits<double>::infinity();
    struct Case {
        double Stored;
        int Ms;
    };
    for (const Case& C : {Case{5, 20}, Case{0, 20}, Case{-3, 20}, Case{19.9, 20}, Case{NaN, 20}, Case{20.9, 20},
                          Case{250, 250}, Case{1e300, std::numeric_limits<int>::max()}, Case{Inf, 2147483647},
                          Case{-Inf, 20}}) {
        Vxl::CPIDParameters Parameters("p");
        Parameters.setValue(Vxl::CPIDParameters::PARAM_SAMPLE_TIME, C.Stored);
        EXPECT_EQ(C.Ms, Parameters.sampleTime_ms()) << C.Stored;
    }
    Vxl::CPIDParameters Parameters("p");
    Parameters.setSampleTime(250);
    EXPECT_EQ(0.25, Parameters.sampleTime_s());
    // Seconds become whole milliseconds: 0.0255 s is 25.5 ms, stored as 25. NaN stores 0, and 1e12
    // s is capped at the largest int.
    Parameters.setSampleTimeInSeconds(0.0255);
    EXPECT_EQ(25.0, Parameters.data()[Vxl::CPIDParameters::PARAM_SAMPLE_TIME]);
    Parameters.setSampleTimeInSeconds(NaN);
    EXPECT_EQ(0.0, Parameters.data()[Vxl::CPIDParameters::PARAM_SAMPLE_TIME]);
    Parameters.setSampleTimeInSeconds(1e12);
    EXPECT_EQ(2147483647.0, Parameters.data()[Vxl::CPIDParameters::PARAM_SAMPLE_TIME]);
    EXPECT_EQ(20, Vxl::CPIDParameters().sampleTime_ms());
    EXPECT_EQ(40, pidFromXml("K=\"1\" Td=\"0\" Ti=\"0\" DerivativeGainLimit=\"0\" MinU=\"0\" MaxU=\"1\" "
                             "DisabledU=\"0\" SampleTime_ms=\"40.9\" Setpoint=\"0\"")
                      .sampleTime_ms());
}

// K and the proportional band in percent are reciprocal: a band of 50 gives K 2, and K 4 gives a
// band of 25.
TEST(ControlParameters, ProportionalBand)
{
    Vxl::CPIDParameters Parameters("p");
    Parameters.setProportionalBand(50);
    EXPECT_EQ(2.0, Parameters.getK());
    Parameters.setK(4);
    EXPECT_EQ(25.0, Parameters.getProportionalBand());
}

// A missing Protected attribute counts as protected; yes, true and 1 protect, while false and 0 do
// not.
TEST(ControlParameters, ProtectionFromXml)
{
    struct Case {
        const char* Attribute;
        bool Protected;
    };
    for (const Case& C : {Case{"", true}, Case{"Protected=\"yes\"", true}, Case{"Protected=\"true\"", true},
                          Case{"Protected=\"1\"", true}, Case{"Protected=\"false\"", false},
                          Case{"Protected=\"0\"", false}}) {
        EXPECT_EQ(C.Protected, pidFromXml(FullPidAttributes + "Ti=\"0\" " + C.Attribute).isImmutable())
            << C.Attribute;
    }
}

// A named set of all zeros is invalid, and one non-zero value makes it valid. A NaN in that place
// still counts as valid. A set with an empty name or no values is invalid.
TEST(ControlParameters, Validity)
{
    Vxl::CControlParameters Named("p", Vxl::tDoubleVector(10, 0.0));
    EXPECT_FALSE(Named.isValid());
    Named.setValue(3, 0.001);
    EXPECT_TRUE(Named.isValid());
    Named.setValue(3, std::numeric_limits<double>::quiet_NaN());
    EXPECT_TRUE(Named.isValid());
    EXPECT_FALSE(Vxl::CControlParameters("", {1.0, 2.0}).isValid());
    EXPECT_FALSE(Vxl::CControlParameters("p", {}).isValid());
}

// Equality compares name, count and each value but not protection. Since NaN never equals itself,
// a set holding NaN is unequal to itself.
TEST(ControlParameters, Equality)
{
    const Vxl::CControlParameters A("a", {1.0, 2.0});
    EXPECT_FALSE(A == Vxl::CControlParameters("b", {1.0, 2.0}));
    EXPECT_FALSE(A == Vxl::CControlParameters("a", {1.0, 2.0, 0.0}));
    EXPECT_FALSE(A == Vxl::CControlParameters("a", {1.0, 2.5}));
    Vxl::CControlParameters Protected = A;
    Protected.setImmutable(true);
    EXPECT_TRUE(A == Protected);
    const Vxl::CControlParameters WithNaN("a", {std::numeric_limits<double>::quiet_NaN()});
    EXPECT_FALSE(WithNaN == WithNaN);
}

// Missing or unparsable limits read as 4294967295, and the threshold reads as 0. The set has eight
// values, an empty name and no protection.
TEST(ControlParameters, ConditionalLimitsDefaultToNoLimit)
{
    Vxl::CConditionalControlLoop Loop(
        parseXml("<Loop><Parameters SampleTime_ms=\"5\" Setpoint=\"7\" LowerLimit=\"abc\" U_Disabled=\"0\"/></Loop>")
            .get_child("Loop"));
    const Vxl::CConditionalParameters Parameters = Loop.parameters();
    EXPECT_EQ(4294967295.0, Parameters.getUpperLimit());
    EXPECT_EQ(4294967295.0, Parameters.getLowerLimit());
    EXPECT_EQ(0.0, Parameters.getThreshold());
    EXPECT_EQ(8u, Parameters.data().size());
    EXPECT_EQ("", Parameters.name());
    EXPECT_FALSE(Parameters.isImmutable());
}

// Index 10 of a ten-value set throws out_of_range and changes nothing. A two-value set still
// serves index 0 but throws for an accessor whose index lies beyond its values.
TEST(ControlParameters, IndexBeyondTheCountIsRefused)
{
    Vxl::CPIDParameters Parameters("p");
    const Vxl::tDoubleVector Before = Parameters.data();
    EXPECT_THROW(Parameters.setValue(10, 1.0), std::out_of_range);
    EXPECT_EQ(Before, Parameters.data());

    // A PID set holding fewer values refuses its accessors instead of reading
    // beyond them.
    Vxl::CPIDParameters Short({1.0, 2.0}, "short");
    EXPECT_EQ(1.0, Short.getK());
    EXPECT_THROW(Short.getDisabledU(), std::out_of_range);
    EXPECT_THROW(Short.setSampleTime(20), std::out_of_range);
}

// A missing attribute raises ptree_bad_path and an unparsable one ptree_bad_data; the last case
// lacks only the Name attribute.
TEST(ControlParameters, PidXmlErrors)
{
    EXPECT_THROW(pidFromXml("Td=\"0\" Ti=\"0\" DerivativeGainLimit=\"0\" MinU=\"0\" MaxU=\"1\" DisabledU=\"0\" "
                            "SampleTime_ms=\"20\" Setpoint=\"0\""),
                 boost::property_tree::ptree_bad_path);
    EXPECT_THROW(pidFromXml("K=\"abc\" Td=\"0\" Ti=\"0\" DerivativeGainLimit=\"0\" MinU=\"0\" MaxU=\"1\" "
                            "DisabledU=\"0\" SampleTime_ms=\"20\" Setpoint=\"0\""),
                 boost::property_tree::ptree_bad_data);
    EXPECT_THROW(Vxl::CPIDParameters(parseXml("<PIDParam " + FullPidAttributes + "Ti=\"0\"/>").get_child("PIDParam")),
                 boost::property_tree::ptree_bad_path);
}

TEST(ControlParameters, PidXmlValuesByIndex)
{
    const Vxl::CPIDParameters Parameters =
        pidFromXml("K=\"1.5\" Ti=\"2\" Td=\"3\" DerivativeGainLimit=\"4\" Tt=\"5\" MaxU=\"6\" MinU=\"7\" "
                   "DisabledU=\"8\" Setpoint=\"9\" SampleTime_ms=\"100\"");
    EXPECT_EQ((Vxl::tDoubleVector{1.5, 2, 3, 4, 5, 6, 7, 8, 9, 100}), Parameters.data());
    EXPECT_EQ("p", Parameters.name());
    EXPECT_EQ(8.0, Parameters.getDisabledU());
}

} // namespace
