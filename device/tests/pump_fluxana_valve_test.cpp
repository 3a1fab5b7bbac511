/*
 * Tests the logical three-position valve, which forwards each switch to the real valves set in its
 * config entries. Recording valves show which real index each entry receives. The fixture maps
 * logical positions 0, 1 and 2 of entry 0 to real indices 2, 3 and 0 on a four-position valve.
 */
#include "pump_test_doubles.h"

#include <device/pump/FluxanaValve.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cfloat>
#include <stdexcept>

using namespace Vxl;

namespace {

class FluxanaValveTest : public ::testing::Test {
protected:
    FluxanaValveTest() : Valve("V"), Real("R1", 4)
    {
        stValveConfig Config;
        Config.setValve(&Real, 2, 3, 0);
        Valve.setConfig(0, Config);
    }

    CFluxanaValve Valve;
    PumpTest::RecordingValve Real;
};

} // namespace

TEST_F(FluxanaValveTest, NewValveIsUninitializedWithThreePositions)
{
    CFluxanaValve Fresh("W");
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Fresh.actualValvePosition());
    EXPECT_EQ(3, Fresh.numberOfValvePositions());
    EXPECT_EQ(DBL_MAX, Fresh.maximumPressure_bar());
    EXPECT_EQ(2, Fresh.portCount());
    // Construction alone registers the valve under its name.
    EXPECT_EQ(&Fresh, IValve::NameServer.getObject("W"));
}

TEST_F(FluxanaValveTest, SwitchingMovesTheConfiguredRealValves)
{
    Valve.switchToPosition(Fluxana::ValvePosDispensing);
    EXPECT_EQ(std::vector<int>{3}, Real.switches());
    // Logical position 1 maps to real index 3.
    EXPECT_EQ(1, Valve.actualValvePosition());

    // Position -1 is accepted but moves no real valve.
    Valve.switchToPosition(-1);
    EXPECT_EQ(std::vector<int>{3}, Real.switches());
    EXPECT_EQ(-1, Valve.actualValvePosition());

    // A second real valve without an index for this position gets -1.
    PumpTest::RecordingValve Second("R2", 2);
    stValveConfig Config;
    Config.Valve = &Second;
    Config.PosIndex[Fluxana::ValvePosAspirating] = 1;
    Valve.setConfig(1, Config);
    Valve.switchToPosition(Fluxana::ValvePosAspirating);
    Valve.switchToPosition(Fluxana::ValvePosClosed);
    // Aspirating sends real index 2 to R1 and 1 to R2. Closed sends 0 to R1 and the unset -1 to
    // R2.
    EXPECT_EQ((std::vector<int>{3, 2, 0}), Real.switches());
    EXPECT_EQ((std::vector<int>{1, -1}), Second.switches());
}

TEST_F(FluxanaValveTest, ToggleStepsThroughTheThreePositions)
{
    // From the uninitialized state a toggle goes to -1 without moving the real valve. The next
    // toggle goes to 0, which is real index 2.
    Valve.toggle();
    EXPECT_EQ(-1, Valve.actualValvePosition());
    EXPECT_TRUE(Real.switches().empty());
    Valve.toggle();
    EXPECT_EQ(0, Valve.actualValvePosition());
    Valve.switchToPosition(2);
    // From 2 a toggle returns to 0, so the three moves send real indices 2, 0 and 2.
    Valve.toggle();
    EXPECT_EQ(0, Valve.actualValvePosition());
    EXPECT_EQ((std::vector<int>{2, 0, 2}), Real.switches());
}

TEST_F(FluxanaValveTest, NamedPositionsMapOntoTheLogicalOnes)
{
    const std::vector<std::pair<eNamedValvePosition, int>> Cases = {
        {ValvePositionIn, 0},     {ValvePositionOut, 1},    {ValvePositionReservoir, 0},
        {ValvePositionApplication, 1}, {ValvePositionClosed, 2}, {ValvePositionOpen, -1},
        {ValvePositionCnt, -1}};
    for (const auto& Case : Cases) {
        // Inlet and reservoir map to 0, outlet and application to 1, and closed to 2. Open and the
        // count value have no logical position.
        EXPECT_EQ(Case.second, Valve.namedPositionIndex(Case.first)) << Case.first;
    }
}

TEST_F(FluxanaValveTest, PositionsAndEntriesOutsideTheModelAreRefused)
{
    Valve.switchToPosition(1);
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        Valve.switchToPosition(3);
        FAIL() << "position 3 accepted";
    } catch (const std::out_of_range& e) {
        // Position 3 is refused, and the exception is also logged to ExceptionLogger at ERROR
        // level.
        EXPECT_STREQ("V: Valve position index 3 out of range [0-3].", e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::out_of_range thrown: V: Valve position index 3 out of range [0-3]."));
    EXPECT_THROW(Valve.switchToPosition(-2), std::out_of_range);
    // Refused switches leave the last position, 1, in place.
    EXPECT_EQ(1, Valve.actualValvePosition());

    try {
        Valve.setConfig(2, stValveConfig());
        FAIL() << "entry 2 accepted";
    } catch (const std::out_of_range& e) {
        // Only config entries 0 and 1 exist.
        EXPECT_STREQ("V: Valve index 2 out of range [0-1].", e.what());
    }
    EXPECT_THROW(Valve.setConfig(-1, stValveConfig()), std::out_of_range);
    // Entry 0 is unchanged.
    Valve.switchToPosition(0);
    // The refused setConfig calls left entry 0 intact: switching to 0 still sends real index 2,
    // after the earlier 3.
    EXPECT_EQ((std::vector<int>{3, 2}), Real.switches());
}
