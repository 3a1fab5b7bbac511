// The example laboratory on a CANopen bus (config/examples/canopen_lab),
// opened the way its comments tell a user: as shipped every device runs
// simulated and a short dosage works through the C API; with a device
// switched to hardware the bus must open its CAN interface, and where it
// cannot, the error of VXB_Start names the bus and the interface.
#include <c_api/checks/CheckSupport.h>
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Controller_API.h>
#include <c_api/vorlixCAN_DigIO_API.h>
#include <c_api/vorlixCAN_Pump_API.h>

#include <testsupport/TempDir.h>
#include <testsupport/Wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

namespace {

const std::string ExampleDir = std::string(VXL_SOURCE_DIR) + "/config/examples/canopen_lab";

std::string lastError()
{
    char Text[1024] = {};
    VXB_GetExtendedLastErrorString(Text, sizeof(Text));
    return std::string(VxlCheck::bufferText(Text));
}

// Replaces the one occurrence of From in Text; a missing or second one fails
// the test, so that a changed example cannot silently leave the copy as it is.
std::string replaceOnce(std::string Text, const std::string& From, const std::string& To)
{
    const std::size_t Pos = Text.find(From);
    EXPECT_NE(Pos, std::string::npos) << From;
    if (Pos == std::string::npos) {
        return Text;
    }
    EXPECT_EQ(Text.find(From, Pos + 1), std::string::npos) << From;
    return Text.replace(Pos, From.size(), To);
}

class ExampleLaboratory : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1); }

    VxlTest::TempDir m_DataHome;
};

} // namespace

TEST_F(ExampleLaboratory, RunsSimulatedAndDosesThroughTheCApi)
{
    ASSERT_EQ(VXB_Open(ExampleDir.c_str(), nullptr), 0) << lastError();
    ASSERT_EQ(VXB_Start(), 0) << lastError();

    // The syringe pump on the simulated CiA 402 drive starts full and
    // dispenses 0.05 ml.
    dev_hdl Pump = 0;
    ASSERT_EQ(VXP_LookupPumpByName("Pump_1", &Pump), 0) << lastError();
    ASSERT_EQ(VXP_Enable(Pump), 0) << lastError();
    double MaxVolume = 0.0;
    double Start = 0.0;
    ASSERT_EQ(VXP_GetVolumeMax(Pump, &MaxVolume), 0) << lastError();
    ASSERT_EQ(VXP_GetFillLevel(Pump, &Start), 0) << lastError();
    EXPECT_NEAR(Start, MaxVolume, MaxVolume * 1e-3);
    ASSERT_EQ(VXP_Dispense(Pump, 0.05, 6.0), 0) << lastError();
    ASSERT_TRUE(VxlTest::waitUntil([Pump] { return VXP_IsPumping(Pump) == 0; }, 60000));
    double Level = 0.0;
    double Dosed = 0.0;
    ASSERT_EQ(VXP_GetFillLevel(Pump, &Level), 0) << lastError();
    ASSERT_EQ(VXP_GetDosedVolume(Pump, &Dosed), 0) << lastError();
    EXPECT_NEAR(Level, Start - 0.05, 0.05 * 0.02);
    EXPECT_NEAR(Dosed, 0.05, 0.05 * 0.02);

    // The CiA 401 module's channels and the KS Vario controller's channel.
    dev_hdl Stirrer = 0;
    ASSERT_EQ(VXDIO_LookupOutChanByName("IO_1_DO0_Stirrer", &Stirrer), 0) << lastError();
    ASSERT_EQ(VXDIO_WriteOn(Stirrer, 1), 0) << lastError();
    EXPECT_EQ(VXDIO_IsOutputOn(Stirrer), 1);
    dev_hdl Input = 0;
    double Volts = -1.0;
    ASSERT_EQ(VXAIO_LookupInChanByName("IO_1_AI3", &Input), 0) << lastError();
    ASSERT_EQ(VXAIO_ReadInput(Input, &Volts), 0) << lastError();
    // The simulated input stands at 0 counts, with a little noise.
    EXPECT_NEAR(Volts, 0.0, 0.05);
    dev_hdl Thermostat = 0;
    double SetPoint = 0.0;
    ASSERT_EQ(VXC_LookupChanByName("Thermostat_1_Ch0", &Thermostat), 0) << lastError();
    ASSERT_EQ(VXC_WriteSetPoint(Thermostat, 37.0), 0) << lastError();
    ASSERT_EQ(VXC_GetSetPoint(Thermostat, &SetPoint), 0) << lastError();
    EXPECT_EQ(SetPoint, 37.0);

    EXPECT_EQ(VXB_Stop(), 0) << lastError();
    EXPECT_EQ(VXB_Close(), 0) << lastError();
}

// The example pump's limits are those of its syringe (10 mm bore, 60 mm
// stroke) and its drive (at most 10 mm/s), not of an axis without limits,
// which would report a flow of more than 100 l/min.
TEST_F(ExampleLaboratory, ThePumpReportsTheLimitsOfItsSyringeAndDrive)
{
    ASSERT_EQ(VXB_Open(ExampleDir.c_str(), nullptr), 0) << lastError();
    dev_hdl Pump = 0;
    ASSERT_EQ(VXP_LookupPumpByName("Pump_1", &Pump), 0) << lastError();
    double MaxVolume = 0.0;
    double MaxFlow = 0.0;
    ASSERT_EQ(VXP_GetVolumeMax(Pump, &MaxVolume), 0) << lastError();
    ASSERT_EQ(VXP_GetFlowRateMax(Pump, &MaxFlow), 0) << lastError();
    const double Area_mm2 = 3.14159265358979 * 5.0 * 5.0;
    EXPECT_NEAR(MaxVolume, Area_mm2 * 60.0 / 1000.0, 1e-3);
    EXPECT_NEAR(MaxFlow, Area_mm2 * 10.0 * 60.0 / 1000.0, 1e-2);
    EXPECT_EQ(VXB_Close(), 0) << lastError();
}

// A device that is not simulated puts a node on the bus, which must then open
// its CAN interface. The copies name an interface that no machine has, so
// that the test never reaches a real bus.
TEST_F(ExampleLaboratory, WithoutItsCanInterfaceTheStartErrorNamesIt)
{
    const std::string Properties = VxlTest::readFile(ExampleDir + "/device_properties.xml");
    const std::string OnTestInterface =
        replaceOnce(Properties, "<CANDevice>can0</CANDevice>", "<CANDevice>vxlnocan7</CANDevice>");
    const struct {
        const char* What;
        std::string DeviceProperties;
    } Cases[] = {
        {"the drive switched to hardware",
         replaceOnce(OnTestInterface,
                     "<Type>Vxl::CAxisCANopenDS402</Type>\n        <Simulated>true</Simulated>",
                     "<Type>Vxl::CAxisCANopenDS402</Type>\n        <Simulated>false</Simulated>")},
        {"the CiA 434 pump listed",
         replaceOnce(OnTestInterface, "<!-- <Plugin>cia434_pump</Plugin> -->", "<Plugin>cia434_pump</Plugin>")},
    };
    for (const auto& Case : Cases) {
        SCOPED_TRACE(Case.What);
        VxlTest::TempDir Config;
        Config.write("device_properties.xml", Case.DeviceProperties);
        Config.write("cia434_pump.xml", VxlTest::readFile(ExampleDir + "/cia434_pump.xml"));
        ASSERT_EQ(VXB_Open(Config.path().c_str(), nullptr), 0) << lastError();
        EXPECT_LT(VXB_Start(), 0);
        const std::string Error = lastError();
        EXPECT_NE(Error.find("CANopenBus"), std::string::npos) << Error;
        EXPECT_NE(Error.find("vxlnocan7"), std::string::npos) << Error;
        EXPECT_EQ(VXB_Close(), 0) << lastError();
    }
}
