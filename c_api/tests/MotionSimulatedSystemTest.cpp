// The motion-control C API over a configured, running system: simulated
// axes X and Y and the multi-axis system XY over them.
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_MotionControl_API.h>

#include <device/axis/IAxisInterface.h>
#include <driver/sim/Axis/SimAxis.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>
#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <thread>

namespace {

// Millimetres: 1000 counts per revolution, one revolution per millimetre;
// velocities up to 60000 revolutions per minute, 1000 mm/s.
const char* const DeviceProperties = R"(<?xml version="1.0" encoding="UTF-8"?>
<Properties>
  <Core><PluginList/></Core>
  <vorlixCAN>
    <Environment/>
    <DeviceList>
      <Device Name="X">
        <Type>Vxl::CSimAxis</Type>
        <RevolutionsPerMeter>1000</RevolutionsPerMeter>
        <PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution>
        <VelocityUnitsPerRPM>1</VelocityUnitsPerRPM>
        <MaxVelocity>60000</MaxVelocity>
        <MinPosition>-20000</MinPosition>
        <MaxPosition>60000</MaxPosition>
      </Device>
      <Device Name="Y">
        <Type>Vxl::CSimAxis</Type>
        <RevolutionsPerMeter>1000</RevolutionsPerMeter>
        <PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution>
        <VelocityUnitsPerRPM>1</VelocityUnitsPerRPM>
        <MaxVelocity>60000</MaxVelocity>
        <MinPosition>-20000</MinPosition>
        <MaxPosition>60000</MaxPosition>
      </Device>
      <Device Name="XY">
        <Type>Vxl::CMultiAxisSystem</Type>
        <AxisList>
          <Axis Device="X"/>
          <Axis Device="Y"/>
        </AxisList>
      </Device>
    </DeviceList>
  </vorlixCAN>
</Properties>
)";

// The buffer is zeroed and one byte less than its size is offered, so the last byte stays zero as
// the terminator.
std::string lastErrorText()
{
    char Text[512] = {};
    VXB_GetExtendedLastErrorString(Text, sizeof(Text) - 1);
    return Text;
}

double positionOf(dev_hdl Axis)
{
    // Starts as NaN so a failed read also fails any later EXPECT_NEAR on the result.
    double Position = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(0, VXA_GetAxisPosIs(Axis, &Position));
    return Position;
}

// Opens and starts the system for each test and closes it
// afterwards; the last-error text starts as "sentinel".
class MotionSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
        m_Config.write("device_properties.xml", DeviceProperties);
        ASSERT_EQ(0, VXB_Open(m_Config.path().c_str(), nullptr)) << lastErrorText();
        ASSERT_EQ(0, VXB_Start()) << lastErrorText();
        ASSERT_EQ(0, VXA_LookupAxisByName("X", &X));
        ASSERT_EQ(0, VXA_LookupAxisByName("Y", &Y));
        ASSERT_EQ(0, VXA_LookupAxisSystemByName("XY", &XY));
        // Set after a successful start, so a test can tell whether a later call replaced the error
        // text.
        VXB_SetLastErrorString("sentinel");
    }
    void TearDown() override
    {
        // Closing must remove every axis and axis system, so both counts return to 0.
        EXPECT_EQ(0, VXB_Close());
        EXPECT_EQ(0, VXA_AxisCount());
        EXPECT_EQ(0, VXA_GetNoOfAxisSystems());
    }

    VxlTest::TempDir m_DataHome, m_Config;
    dev_hdl X = 0, Y = 0, XY = 0;
};

TEST_F(MotionSystem, SingleAxisMoves)
{
    // Only X and Y count; XY is an axis system, not an axis.
    ASSERT_EQ(2, VXA_AxisCount());
    double MaxVelocity = 0;
    // At 1000 counts per revolution and one revolution per millimetre, 60000 rpm is 1000
    // revolutions per second, which is 1000 mm/s.
    ASSERT_EQ(0, VXA_GetAxisVelMax(X, &MaxVelocity));
    ASSERT_GT(MaxVelocity, 0);
    ASSERT_LT(MaxVelocity, 4294967295.0);

    ASSERT_EQ(0, VXA_EnableAxis(X)) << lastErrorText();
    EXPECT_EQ(1, VXA_IsAxisEnabled(X));
    // MoveToPos accepts this velocity, whereas MoveWithVelocity refuses the same value with -513
    // further down.
    ASSERT_EQ(0, VXA_MoveToPos(X, 10.0, 4294967295.0, 0)) << lastErrorText();
    EXPECT_TRUE(VxlTest::waitUntil([&] { return VXA_IsAxisTargetPosReached(X) == 1; }));
    EXPECT_NEAR(10.0, positionOf(X), 0.01);

    // Beyond every velocity: refused by the axis, nothing moves.
    {
        VxlTest::LogCapture Log({"CApiLogger"});
        // The refusal is logged once and leaves the axis stopped at 10 mm.
        EXPECT_EQ(-513, VXA_MoveWithVelocity(X, 4294967295.0, 0));
        EXPECT_EQ(1u, Log.records("CApiLogger").size());
        EXPECT_NE(std::string::npos, lastErrorText().find("velocity out of range"));
        EXPECT_EQ(1, VXA_IsAxisStopped(X));
        EXPECT_NEAR(10.0, positionOf(X), 0.01);
        // Reset so the NaN case shows its own refusal sets the error text.
        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(-513, VXA_MoveToPos(X, 0.0, std::numeric_limits<double>::quiet_NaN(), 0));
        EXPECT_NE("sentinel", lastErrorText());
    }

    // Negative half the maximum: to the minimum position.
    double MinPosition = 0;
    ASSERT_EQ(0, VXA_GetAxisPosMin(X, &MinPosition));
    // -20000 counts / 1000 counts per revolution gives -20 revolutions, which is -20 mm at one
    // revolution per millimetre.
    EXPECT_NEAR(-20.0, MinPosition, 1e-9);
    // At -500 mm/s the axis runs until it reaches its minimum position, which counts as target
    // reached.
    ASSERT_EQ(0, VXA_MoveWithVelocity(X, -MaxVelocity / 2, 0)) << lastErrorText();
    EXPECT_TRUE(VxlTest::waitUntil([&] { return VXA_IsAxisTargetPosReached(X) == 1; }));
    EXPECT_NEAR(MinPosition, positionOf(X), 0.01);

    // The distance is relative: -20 + 5 gives -15 mm.
    ASSERT_EQ(0, VXA_MoveDistance(X, 5.0, MaxVelocity, 0)) << lastErrorText();
    EXPECT_TRUE(VxlTest::waitUntil([&] { return VXA_IsAxisTargetPosReached(X) == 1; }));
    EXPECT_NEAR(MinPosition + 5.0, positionOf(X), 0.01);
    EXPECT_EQ(0, VXA_DisableAxis(X));
    EXPECT_EQ(0, VXA_IsAxisEnabled(X));
}

TEST_F(MotionSystem, AxisSystemMovesAndHomes)
{
    EXPECT_EQ(2, VXA_GetAxisSystemAxisNumber(XY));
    dev_hdl Second = 0;
    // Indexes are zero-based in AxisList order, so index 1 is Y.
    ASSERT_EQ(0, VXA_GetAxisHandle(XY, 1, &Second));
    EXPECT_EQ(Y, Second);

    // Enabling the system enables both of its axes.
    ASSERT_EQ(0, VXA_Enable(XY)) << lastErrorText();
    EXPECT_EQ(1, VXA_IsAxisEnabled(X));
    EXPECT_EQ(1, VXA_IsAxisEnabled(Y));
    ASSERT_EQ(0, VXA_MoveToPosXY(XY, 5, 7, 0.5, 123)) << lastErrorText();
    EXPECT_TRUE(VxlTest::waitUntil([&] { return VXA_IsTargetPosReached(XY) == 1; }));
    double PosX = 0, PosY = 0;
    ASSERT_EQ(0, VXA_GetActualPostitionXY(XY, &PosX, &PosY));
    EXPECT_NEAR(5.0, PosX, 0.01);
    EXPECT_NEAR(7.0, PosY, 0.01);

    ASSERT_EQ(0, VXA_FindHome(XY)) << lastErrorText();
    EXPECT_TRUE(VxlTest::waitUntil([&] { return VXA_IsHomingPosAttained(XY) == 1; }));
    EXPECT_EQ(1, VXA_IsAxisHomingPosAttained(X));
    EXPECT_EQ(0, VXA_StopMove(XY));
    EXPECT_EQ(0, VXA_Disable(XY));
    EXPECT_EQ(0, VXA_IsAxisEnabled(Y));
    // None of the successful system calls touched the error text.
    EXPECT_EQ("sentinel", lastErrorText());
}

TEST_F(MotionSystem, FaultDeviceErrorAndPositionCounter)
{
    // Fetched by name from the axis name server; dynamic_cast gives null if "X" is not a simulated
    // axis.
    auto* Simulated = dynamic_cast<Vxl::CSimAxis*>(Vxl::IAxisInterface::NameServer.getObject("X"));
    ASSERT_NE(nullptr, Simulated);
    Simulated->setToFaultState();
    EXPECT_EQ(1, VXA_IsAxisInFaultState(X));
    long Code = 0;
    ASSERT_EQ(0, VXA_ReadLastAxisDevErr(X, &Code));
    EXPECT_EQ(1, Code);
    char Text[64];
    ASSERT_EQ(0, VXA_GetDevErrMsg(X, Code, Text, sizeof(Text)));
    EXPECT_STREQ("Simulated Drive Error", Text);
    EXPECT_EQ(0, VXA_ClearAxisFault(X));
    EXPECT_EQ(0, VXA_IsAxisInFaultState(X));

    // 2^32 + 5 = 4294967301, and the counter keeps only the low 32 bits, which read back as 5.
    ASSERT_EQ(0, VXA_RestoreAxisPosCnt(X, (1L << 32) + 5)) << lastErrorText();
    long Count = 0;
    ASSERT_EQ(0, VXA_GetAxisPosCnt(X, &Count));
    EXPECT_EQ(5u, static_cast<uint32_t>(Count));

    // A simulated axis has no position marker.
    EXPECT_EQ(0, VXA_IsPosMarkerSupported(X));
    // Preset to 9 so the check shows the refused read leaves it untouched.
    unsigned short Counter = 9;
    EXPECT_EQ(-22, VXA_ReadPosMarkerCounter(X, &Counter));
    EXPECT_EQ(9, Counter);
    EXPECT_EQ(-22, VXA_GetPositionHistorySize(X));
    // The -22 refusals here leave the error text unchanged.
    EXPECT_EQ("sentinel", lastErrorText());
}

} // namespace
