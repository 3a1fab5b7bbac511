/*
 * Checks the parameter set of the two-syringe continuous-flow pump: its defaults, the figures it
 * derives from the two syringe pumps and the refill flow, the look-ups between slot indices,
 * configurations and pumps, and the range checks on pump, valve and position indices. The
 * fixture's fake syringe pumps are changed field by field between expectations, and the derived
 * figures follow at once, so the parameters read the pumps on every query instead of keeping their
 * figures. Refused indices throw standard exceptions, which are also logged, so the exception
 * logger is captured where they occur.
 */
#include "pump_test_doubles.h"

#include <device/pump/FluxanaParam.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

using namespace Vxl;
using PumpTest::FakeSyringePump;

namespace {

// Two syringe pumps of 10 ml, 1 ml/s (60 ml/min) and 0.2 ml/s^2; refill at
// 2 ml/s.
class FluxanaParameters : public ::testing::Test {
protected:
    FluxanaParameters() : First("S1"), Second("S2")
    {
        Param.setPump(0, &First);
        Param.setPump(1, &Second);
        // Without a refill flow the refill time reads 0, as the derived-figures test shows once it
        // sets the flow to 0.
        Param.setRefillFlow(SiUnits::CValueWithUnit(2.0, ml_s));
    }

    FakeSyringePump First;
    FakeSyringePump Second;
    CFluxanaParam Param;
};

} // namespace

// With no pumps set, the figures derived from them read 0 rather than undefined values.
TEST(FluxanaParameterDefaults, CrossFlowWithDerivedTimingAndNoPumps)
{
    const CFluxanaParam Param;
    EXPECT_EQ(Fluxana::SwitchingCrossFlow, Param.switchingMode());
    EXPECT_EQ(0.0, Param.crossFlowDuration_s());
    EXPECT_EQ(0.0, Param.realCrossFlowDuration_s());
    EXPECT_EQ(2.0, Param.safetyDuration_s());
    EXPECT_EQ(0.0, Param.overlapDuration_s());
    EXPECT_EQ(3.0, Param.m_PressurizingSafetyFactor);
    EXPECT_EQ(0.0, Param.refillFlow().value());
    for (const stPumpConfig& Config : Param.m_Config) {
        EXPECT_EQ(nullptr, Config.Pump);
        EXPECT_EQ(nullptr, Config.PressureSensor);
        EXPECT_EQ(5.0, Config.PressurizingTime_s);
        EXPECT_EQ(0.0, Config.PressurizingVolume_ml);
        EXPECT_EQ(0.001, Config.ProportionalGain);
        for (const stValveConfig& Valve : Config.ValveConfig) {
            EXPECT_EQ(nullptr, Valve.Valve);
            // -1 marks an unset position, one entry each for aspirating, dispensing and closed.
            EXPECT_EQ((std::vector<int>{-1, -1, -1}),
                      std::vector<int>(std::begin(Valve.PosIndex), std::end(Valve.PosIndex)));
        }
    }
    EXPECT_EQ(0.0, Param.volumeStroke(ml));
    EXPECT_EQ(0.0, Param.maximumFlow(ml_s));
    EXPECT_EQ(0.0, Param.refillTime_s());
}

// Worked figures: the cross-flow lasts 1 ml/s / 0.2 ml/s^2 = 5 s; the refill of 10 ml / 2 ml/s
// plus 2 ml/s / 0.2 ml/s^2 of ramping gives 15 s, matching dosingProfileDuration_s(5, 0.5, 0.2) =
// 10 + 2.5 s; one stroke of 10 ml over 15 s refill, 5 s cross-flow and 2 s safety gives 10/22
// ml/s.
TEST_F(FluxanaParameters, DerivedFiguresOfThePair)
{
    EXPECT_DOUBLE_EQ(10.0, Param.volumeStroke(ml));
    EXPECT_DOUBLE_EQ(10000.0, Param.refillVolume(SiUnits::CUnit(SiUnits::MICRO, SiUnits::LITRES, 1)).value());
    EXPECT_DOUBLE_EQ(1.0, Param.maximumSyringePumpFlow(ml_s));
    EXPECT_DOUBLE_EQ(0.2, Param.maxFlowChangeRate(ml_s2));
    EXPECT_DOUBLE_EQ(5.0, Param.realCrossFlowDuration_s());
    EXPECT_DOUBLE_EQ(15.0, Param.refillTime_s());
    EXPECT_DOUBLE_EQ(10.0 / 22.0, Param.maximumFlow(ml_s));
    EXPECT_DOUBLE_EQ(600.0 / 22.0, Param.maximumFlow(SiUnits::CUnit(SiUnits::MILLI, SiUnits::LITRES, 60)));
    // 15 s matches the 20 s that 10 ml last at 0.5 ml/s less the 5 s cross-flow, and 0.1 ml/s^2 is
    // 0.5 ml/s ramped over those 5 s.
    EXPECT_DOUBLE_EQ(15.0, Param.constantFlowDuration_s(0.5));
    EXPECT_DOUBLE_EQ(0.1, Param.flowChangeRate_ml_s2(0.5));
    EXPECT_DOUBLE_EQ(8.125, Param.minDispenseFillLevelForDuration_ml(0.5, 20.0));
    // For a duration of only 1 s the required fill level is 0.
    EXPECT_EQ(0.0, Param.minDispenseFillLevelForDuration_ml(0.5, 1.0));
    EXPECT_EQ(0.0, Param.refillSecondsForVolume(0.0));
    EXPECT_DOUBLE_EQ(12.5, CFluxanaParam::dosingProfileDuration_s(5.0, 0.5, 0.2));
    // A flow of 0 yields a duration of 0 rather than an infinite one.
    EXPECT_EQ(0.0, CFluxanaParam::dosingProfileDuration_s(5.0, 0.0, 0.2));

    Param.setRefillFlow(SiUnits::CValueWithUnit(0.0, ml_s));
    EXPECT_EQ(0.0, Param.refillTime_s());

    // The minimum flows are read per minute: the larger one, 1.2, gives 0.02 ml/s for the pair,
    // while the acceleration bounds come out as 0.05 and 0.2 ml/s^2.
    First.MinFlow = 0.6;
    Second.MinFlow = 1.2;
    Second.MinAcceleration = 0.05;
    EXPECT_DOUBLE_EQ(0.02, Param.minimumFlow(ml_s));
    EXPECT_DOUBLE_EQ(0.02, Param.minimumSyringePumpFlow(ml_s));
    EXPECT_DOUBLE_EQ(0.05, Param.minimumFlowAcceleration(ml_s2));
    EXPECT_DOUBLE_EQ(0.2, Param.maximumFlowAcceleration(ml_s2));
}

TEST_F(FluxanaParameters, StrokeAndDispensableVolume)
{
    // The smaller syringe sets the stroke of the pair.
    Second.MaxVolume = 5.0;
    EXPECT_DOUBLE_EQ(5.0, Param.volumeStroke(ml));
    EXPECT_DOUBLE_EQ(5.0, Param.dispensableVolume(ml));

    // Pressurizing volumes count only in pressure-controlled switching, scaled there by the safety
    // factor 3: 0.1 ml reserves 0.3 ml, and the dispensable volume falls from 5 to 4.7 ml.
    Param.m_Config[0].PressurizingVolume_ml = 0.1;
    Param.m_Config[1].PressurizingVolume_ml = 0.1;
    EXPECT_EQ(0.0, Param.safePressurizingVolume(0, ml));
    EXPECT_DOUBLE_EQ(5.0, Param.dispensableVolume(ml));
    Param.setSwitchingMode(Fluxana::SwitchingPressureControlled);
    EXPECT_DOUBLE_EQ(0.3, Param.safePressurizingVolume(1, ml));
    EXPECT_DOUBLE_EQ(4.7, Param.dispensableVolume(ml));

    // Without the second pump the stroke falls to 0.
    Param.setPump(1, nullptr);
    EXPECT_EQ(0.0, Param.volumeStroke(ml));
}

// A set cross-flow duration wins over the one derived from the pumps, even when their figures
// change; setting 0 returns to the derived 5 s.
TEST_F(FluxanaParameters, CrossFlowDurationSetOrDerived)
{
    Param.setCrossFlowDuration_s(2.5);
    EXPECT_EQ(2.5, Param.realCrossFlowDuration_s());
    First.MaxFlow = 600.0;
    EXPECT_EQ(2.5, Param.realCrossFlowDuration_s());
    Param.setCrossFlowDuration_s(0.0);
    EXPECT_DOUBLE_EQ(5.0, Param.realCrossFlowDuration_s());
}

// With one pump unable to accelerate, the ramp-based durations read 0, and the maximum flow falls
// back to 10 ml over the 2 s safety margin alone.
TEST_F(FluxanaParameters, WithoutAccelerationEveryFigureStaysFinite)
{
    First.MaxAcceleration = 0.0;
    EXPECT_EQ(0.0, Param.realCrossFlowDuration_s());
    EXPECT_EQ(0.0, Param.flowChangeRate_ml_s2(0.5));
    // A dose without ramp rate has no duration.
    EXPECT_EQ(0.0, Param.refillTime_s());
    EXPECT_DOUBLE_EQ(10.0 / 2.0, Param.maximumFlow(ml_s));
    EXPECT_TRUE(std::isfinite(Param.minDispenseFillLevelForDuration_ml(0.5, 20.0)));
    EXPECT_TRUE(std::isfinite(Param.constantFlowDuration_s(0.0)));
}

// configForOtherPump returns the slot that does not hold the given pump. A pump in neither slot
// gives -1 from indexOfPump but an exception from configForPump, and an index past the two slots
// throws as well.
TEST_F(FluxanaParameters, LookUpsBetweenIndexConfigurationAndPump)
{
    EXPECT_EQ(&Second, Param.pumpForIndex(1));
    EXPECT_EQ(&Param.m_Config[0], &Param.pumpConfigForIndex(0));
    EXPECT_EQ(1, Param.indexOfPump(&Second));
    EXPECT_EQ(&Param.m_Config[1], &Param.configForPump(&Second));
    EXPECT_EQ(&Param.m_Config[0], &Param.configForOtherPump(&Second));

    FakeSyringePump Stranger("S3");
    EXPECT_EQ(-1, Param.indexOfPump(&Stranger));
    VxlTest::LogCapture Log({"ExceptionLogger"});
    EXPECT_THROW(Param.configForPump(&Stranger), std::invalid_argument);
    EXPECT_THROW(Param.pumpForIndex(2), std::range_error);
}

// Each refused index throws before the configuration is touched, so the valve slot stays empty,
// and the error also reaches the exception logger.
TEST(FluxanaParameterErrors, IndicesAreCheckedBeforeAnythingIsStored)
{
    CFluxanaParam Param;
    FakeSyringePump Pump("S1");
    PumpTest::RecordingValve Valve("V1", 3);
    stValveConfig Config;
    Config.Valve = &Valve;
    VxlTest::LogCapture Log({"ExceptionLogger"});

    const auto expectError = [](auto Call, const std::string& Message) {
        try {
            Call();
            ADD_FAILURE() << "no error: " << Message;
        } catch (const std::range_error& e) {
            EXPECT_EQ(Message, e.what());
        }
    };
    expectError([&] { Param.setPump(2, &Pump); }, "Invalid pump index 2");
    expectError([&] { Param.setValveConfig(2, 0, Config); }, "Invalid pump index 2");
    expectError([&] { Param.setValveConfig(0, 2, Config); }, "Invalid valve index 2");
    EXPECT_EQ(nullptr, Param.m_Config[0].ValveConfig[0].Valve);
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::range_error thrown: Invalid valve index 2"));

    // Valid indices store the valve pointer as given.
    Param.setValveConfig(1, 1, Config);
    EXPECT_EQ(&Valve, Param.m_Config[1].ValveConfig[1].Valve);
}

// Position indices are checked against the valve's position count, here 3, so 0 to 2 pass; the
// message names the range as [0-3].
TEST(FluxanaValveConfiguration, PositionIndicesMustLieBelowTheValvesPositions)
{
    PumpTest::RecordingValve Old("V0", 3);
    PumpTest::RecordingValve Valve("V1", 3);
    stValveConfig Config;
    Config.setValve(&Old, 0, 1, 2);
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Config.setValve(&Valve, 3, 0, 0);
        FAIL() << "index 3 accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("Aspirating position index 3 out of range [0-3]", e.what());
    }
    // The pointer is replaced, the later indices are not.
    EXPECT_EQ(&Valve, Config.Valve);
    EXPECT_EQ(1, Config.PosIndex[Fluxana::ValvePosDispensing]);
    EXPECT_EQ(2, Config.PosIndex[Fluxana::ValvePosClosed]);
    EXPECT_THROW(Config.setValve(&Valve, 0, 5, 0), std::out_of_range);
    EXPECT_THROW(Config.setValve(&Valve, 0, 0, 3), std::out_of_range);

    try {
        Config.setValvePositionIndex(Fluxana::ValvePosClosed, 3);
        FAIL() << "index 3 accepted";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("Valve position index 3 out of range [0-3]", e.what());
    }
    // -1 passes the check and clears the position.
    Config.setValvePositionIndex(Fluxana::ValvePosClosed, -1);
    EXPECT_EQ(-1, Config.PosIndex[Fluxana::ValvePosClosed]);
    // Only the three positions aspirating, dispensing and closed exist, so a fourth is refused.
    EXPECT_THROW(Config.setValvePositionIndex(static_cast<Fluxana::eValvePosition>(3), 0), std::out_of_range);

    // Without a valve nothing is checked.
    stValveConfig Unset;
    // The indices are stored unchecked, and the later single-position call then overwrites the
    // aspirating one with 12.
    Unset.setValve(nullptr, 7, 8, 9);
    Unset.setValvePositionIndex(Fluxana::ValvePosAspirating, 12);
    EXPECT_EQ(nullptr, Unset.Valve);
    EXPECT_EQ(12, Unset.PosIndex[0]);
    EXPECT_EQ(8, Unset.PosIndex[1]);
}
