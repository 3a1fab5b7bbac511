// The pump C API over a configured, running system of simulated devices.
#include "PumpSimulatedSystem.h"

#include <c_api/pump/PumpBatch.h>
#include <c_api/vorlixCAN_Valve_API.h>

#include <device/axis/IAxisInterface.h>
#include <device/io/AnalogOutChannel.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/ISyringePumpInterface.h>
#include <device/valve/IValve.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/IO/SimIoDevice.h>

#include <common/Exceptions.h>
#include <kelvo/AlarmTimer.h>

#include <testsupport/LogCapture.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

using namespace PumpSystemTest;

namespace {

double fillLevel(dev_hdl Pump)
{
    double level = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(VXP_GetFillLevel(Pump, &level), 0);
    return level;
}

double thresholdOutput()
{
    return Vxl::CAnalogOutChannel::NameServer.getObject("ForceThreshold")->getOutputValue();
}

} // namespace

TEST_F(PumpSystem, SyringePumpDosesOnItsSimulatedDrive)
{
    const dev_hdl sp1 = pumpHandle("SP1");
    ASSERT_EQ(VXP_Enable(sp1), 0) << lastErrorText();
    double maxVolume = 0;
    ASSERT_EQ(VXP_GetVolumeMax(sp1, &maxVolume), 0);
    ASSERT_EQ(VXP_SetFillLevel(sp1, maxVolume / 2, 120), 0) << lastErrorText();
    ASSERT_TRUE(waitUntilIdle(sp1));
    const double start = fillLevel(sp1);
    EXPECT_NEAR(start, maxVolume / 2, maxVolume * 0.01);

    ASSERT_EQ(VXP_Aspirate(sp1, 0.2, 120), 0) << lastErrorText();
    ASSERT_TRUE(waitUntilIdle(sp1));
    EXPECT_NEAR(fillLevel(sp1), start + 0.2, 0.2 * 0.01);

    // A negative volume aspirates the same way.
    ASSERT_EQ(VXP_PumpVolume(sp1, -0.2, 120), 0) << lastErrorText();
    ASSERT_TRUE(waitUntilIdle(sp1));
    EXPECT_NEAR(fillLevel(sp1), start + 0.4, 0.4 * 0.01);

    // Refused by the pump model before anything moves.
    const double before = fillLevel(sp1);
    std::string modelText;
    try {
        dynamic_cast<Vxl::ISyringePumpInterface*>(
            Vxl::IPumpInterface::NameServer.getObject("SP1"))->setSyringeFillLevel(maxVolume * 2, 120);
    } catch (const std::exception& e) {
        modelText = e.what();
    }
    ASSERT_FALSE(modelText.empty());
    EXPECT_EQ(VXP_SetFillLevel(sp1, maxVolume * 2, 120), -513);
    EXPECT_EQ(lastErrorText(), modelText);
    EXPECT_EQ(VXP_PumpVolume(sp1, std::numeric_limits<double>::quiet_NaN(), 1), -513);
    EXPECT_EQ(VXP_IsPumping(sp1), 0);
    EXPECT_DOUBLE_EQ(fillLevel(sp1), before);

    // The pump reports its limits in the flow unit set.
    double millilitresPerMinute = 0, microlitresPerMinute = 0;
    ASSERT_EQ(VXP_GetFlowRateMax(sp1, &millilitresPerMinute), 0);
    ASSERT_GT(millilitresPerMinute, 0);
    ASSERT_EQ(VXP_SetFlowUnit(sp1, -6, 68, 60), 0);
    ASSERT_EQ(VXP_GetFlowRateMax(sp1, &microlitresPerMinute), 0);
    EXPECT_NEAR(microlitresPerMinute, millilitresPerMinute * 1000, millilitresPerMinute * 1e-6);
    EXPECT_EQ(VXP_SetFlowUnit(sp1, -6, 68, 0), -22);
}

TEST_F(PumpSystem, ValvesDrivesAndTheAbsoluteEncoder)
{
    VxlTest::LogCapture log({"CApiLogger"});
    const dev_hdl sp1 = pumpHandle("SP1");
    const dev_hdl pp1 = pumpHandle("PP1");

    // The valve handle works with the valve functions.
    EXPECT_EQ(VXP_HasValve(sp1), 1);
    dev_hdl valve = 0;
    EXPECT_EQ(VXP_GetValveHandle(sp1, &valve), 0);
    EXPECT_EQ(valve, handleOf(Vxl::IValve::NameServer.getObject("SP1_Valve")));
    EXPECT_EQ(VXV_NumberOfValvePositions(valve), 3);
    EXPECT_EQ(VXP_HasValve(pp1), 0);
    valve = 77;
    EXPECT_EQ(VXP_GetValveHandle(pp1, &valve), -19);
    EXPECT_EQ(valve, 0);
    EXPECT_EQ(lastErrorText(), "sentinel");

    // A peristaltic pump hands out its axis and bears its drive's name.
    EXPECT_EQ(VXP_GetPumpDriveHandle(pp1), handleOf(Vxl::IAxisInterface::NameServer.getObject("PP1_Drive")));
    char name[16] = {};
    EXPECT_EQ(VXP_GetPumpName(pp1, name, sizeof(name)), 0);
    EXPECT_STREQ(name, "PP1_Drive");

    // An absolute encoder needs neither calibration nor a restored counter.
    const dev_hdl sp2 = pumpHandle("SP2");
    Vxl::IAxisInterface* drive = Vxl::IAxisInterface::NameServer.getObject("SP2_Drive");
    const int64_t counter = drive->readPositionCounter();
    EXPECT_EQ(VXP_SyringePumpCalibrate(sp2), -202);
    EXPECT_EQ(lastErrorText(), "The pump has an absolute encoder. Calibration is therefore not needed and not possible.");
    EXPECT_EQ(VXP_RestoreDrivePosCnt(sp2, 1234), -202);
    EXPECT_EQ(lastErrorText(),
              "The pump has an absolute encoder. Restoring position counter is therefore not needed and not possible.");
    EXPECT_EQ(drive->readPositionCounter(), counter);
    long read = -1;
    EXPECT_EQ(VXP_GetDrivePosCnt(sp2, &read), 0);
    EXPECT_EQ(read, counter);
    EXPECT_TRUE(log.records("CApiLogger").empty());

    // Without the flag the counter is restored.
    EXPECT_EQ(VXP_RestoreDrivePosCnt(sp1, 1234), 0) << lastErrorText();
    EXPECT_EQ(VXP_GetDrivePosCnt(sp1, &read), 0);
    EXPECT_EQ(read, 1234);
}

TEST_F(PumpSystem, ForceMonitoringOfTheDrive)
{
    const dev_hdl spf = pumpHandle("SPF");
    EXPECT_EQ(VXP_HasForceMonitoring(spf), 1);
    int prefix = 0, unit = 0;
    EXPECT_EQ(VXP_GetForceUnit(spf, &prefix, &unit), 0);
    EXPECT_EQ(prefix, 3);
    EXPECT_EQ(unit, 33);
    double value = 0;
    EXPECT_EQ(VXP_GetMaxDeviceForce(spf, &value), 0);
    EXPECT_DOUBLE_EQ(value, 0.48);

    // The drive keeps the limit within its bounds.
    EXPECT_EQ(VXP_WriteForceLimit(spf, 0.05), 0) << lastErrorText();
    EXPECT_EQ(VXP_GetForceLimit(spf, &value), 0);
    EXPECT_DOUBLE_EQ(value, 0.11);
    EXPECT_EQ(VXP_WriteForceLimit(spf, 1.0), 0);
    EXPECT_EQ(VXP_GetForceLimit(spf, &value), 0);
    EXPECT_DOUBLE_EQ(value, 0.48);
    EXPECT_EQ(VXP_WriteForceLimit(spf, std::numeric_limits<double>::quiet_NaN()), -513);

    // Switching off raises the threshold by 0.1 kN, at most to the maximum.
    EXPECT_EQ(VXP_EnableForceMonitoring(spf, 2), 0);
    EXPECT_EQ(VXP_IsForceMonitoringEnabled(spf), 1);
    EXPECT_EQ(VXP_WriteForceLimit(spf, 0.3), 0);
    EXPECT_DOUBLE_EQ(thresholdOutput(), 0.3);
    EXPECT_EQ(VXP_EnableForceMonitoring(spf, 0), 0);
    EXPECT_EQ(VXP_IsForceMonitoringEnabled(spf), 0);
    EXPECT_NEAR(thresholdOutput(), 0.4, 1e-12);
    EXPECT_EQ(VXP_EnableForceMonitoring(spf, 1), 0);
    EXPECT_EQ(VXP_WriteForceLimit(spf, 0.45), 0);
    EXPECT_EQ(VXP_EnableForceMonitoring(spf, 0), 0);
    EXPECT_DOUBLE_EQ(thresholdOutput(), 0.48);

    // Clearing a safety stop pulses the threshold for 50 ms, then writes
    // the normal limit.
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(VXP_ClearForceSafetyStop(spf), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(50));
    EXPECT_DOUBLE_EQ(thresholdOutput(), 0.45);

    EXPECT_EQ(VXP_IsForceSafetyStopActive(spf), 0);
    auto* io = dynamic_cast<Vxl::CSimIoDevice*>(Vxl::CEnvironment::getInstance()->deviceRegistry().getVal("Force_IO").get());
    ASSERT_NE(io, nullptr);
    dynamic_cast<Vxl::CSimDigitalIn*>(io->DigIn())->setOn(0, true);
    EXPECT_EQ(VXP_IsForceSafetyStopActive(spf), 1);

    // The sensor reads the simulated 100 raw units, 0.1 kN, with its noise.
    EXPECT_EQ(VXP_ReadForceSensor(spf, &value), 0) << lastErrorText();
    EXPECT_GE(value, 0.095);
    EXPECT_LT(value, 0.105);

    // A drive without force monitoring.
    VXB_SetLastErrorString("sentinel");
    const dev_hdl sp1 = pumpHandle("SP1");
    EXPECT_EQ(VXP_HasForceMonitoring(sp1), 0);
    EXPECT_EQ(lastErrorText(), "sentinel");
    EXPECT_EQ(VXP_GetForceLimit(sp1, &value), -22);
    EXPECT_EQ(lastErrorText(), "The given pump does not support force monitoring.");
}

TEST_F(PumpSystem, TimedDosagesRunOnTheDrive)
{
    const dev_hdl sp1 = pumpHandle("SP1");
    ASSERT_EQ(VXP_Enable(sp1), 0);
    double maxVolume = 0;
    ASSERT_EQ(VXP_GetVolumeMax(sp1, &maxVolume), 0);
    ASSERT_EQ(VXP_SetFillLevel(sp1, maxVolume / 2, 120), 0);
    ASSERT_TRUE(waitUntilIdle(sp1));
    const double start = fillLevel(sp1);

    unsigned long now = 0;
    ASSERT_EQ(VXB_GetCurrentTime(&now), 0);
    ASSERT_EQ(VXP_AddBatchEntry(sp1, 0.05, 120, now + 1, 2, 1), 0);
    ASSERT_EQ(VXP_StartBatchProcessing(sp1), 0);
    EXPECT_EQ(VXP_IsBatchRunning(sp1), 1);
    ASSERT_TRUE(VxlTest::waitUntil([sp1] { return VXP_IsBatchRunning(sp1) == 0; }));
    ASSERT_TRUE(waitUntilIdle(sp1));
    EXPECT_NEAR(fillLevel(sp1), start - 0.1, 0.1 * 0.02);
    EXPECT_EQ(VXP_GetBatchListSize(sp1), 0);
}

TEST_F(PumpSystem, ClosingDuringARunningBatchEndsIt)
{
    const dev_hdl sp1 = pumpHandle("SP1");
    ASSERT_EQ(VXP_Enable(sp1), 0);
    unsigned long now = 0;
    ASSERT_EQ(VXB_GetCurrentTime(&now), 0);
    ASSERT_EQ(VXP_AddBatchEntry(sp1, 0.01, 120, now, 0, 1), 0);
    ASSERT_EQ(VXP_StartBatchProcessing(sp1), 0);
    ASSERT_TRUE(VxlTest::waitUntil([sp1] {
        double dosed = 0;
        return VXP_GetDosedVolume(sp1, &dosed) == 0 && dosed > 0;
    }));

    // The pump and its scheduler go; no dosage reaches the freed pump.
    EXPECT_EQ(VXB_Close(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));

    // Opening again while a batch runs ends it the same way.
    open();
    const dev_hdl again = pumpHandle("SP1");
    ASSERT_EQ(VXP_Enable(again), 0);
    ASSERT_EQ(VXB_GetCurrentTime(&now), 0);
    ASSERT_EQ(VXP_AddBatchEntry(again, 0.01, 120, now, 0, 1), 0);
    ASSERT_EQ(VXP_StartBatchProcessing(again), 0);
    EXPECT_EQ(VXP_IsBatchRunning(again), 1);
    open();
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const dev_hdl third = pumpHandle("SP1");
    EXPECT_EQ(VXP_GetBatchListSize(third), 0);
    EXPECT_EQ(VXP_IsBatchRunning(third), 0);
}

namespace {

// 0.01 in the direction the pump's fill level allows: dispensed from a
// syringe at least half full, drawn in otherwise.
double small(dev_hdl Pump)
{
    double level = 0, maximum = 0;
    if (VXP_GetFillLevel(Pump, &level) != 0 || VXP_GetVolumeMax(Pump, &maximum) != 0) {
        return 0.01;
    }
    return level >= maximum / 2 ? 0.01 : -0.01;
}

} // namespace

// Each pump's own rule decides when a timed dosage is added, with the code
// and text that VXP_PumpVolume gives for the same values; what depends on
// the state when it runs (fill level, travel left) is left to then.
TEST_F(PumpSystem, TimedDosageIsRefusedWhenAddedExactlyWhenThePumpWouldRefuseIt)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    unsigned long now = 0;
    ASSERT_EQ(VXB_GetCurrentTime(&now), 0);
    for (const char* name : {"SP1", "PP1"}) {
        const dev_hdl pump = pumpHandle(name);
        double maxFlow = 0;
        ASSERT_EQ(VXP_GetFlowRateMax(pump, &maxFlow), 0);
        ASSERT_GT(maxFlow, 0);
        // A volume the fill level allows, so that only the flow is wrong.
        const double v = small(pump);
        const struct {
            double volume;
            double flow;
        } refused[] = {{v, -1.0}, {v, -maxFlow}, {v, maxFlow * 1.01}, {nan, 1.0},
                       {inf, 1.0}, {v, nan},     {v, inf},            {v, 0.0}};
        for (const auto& c : refused) {
            const long direct = VXP_PumpVolume(pump, c.volume, c.flow);
            const std::string directText = lastErrorText();
            EXPECT_EQ(direct, -513) << name << " " << c.volume << " " << c.flow;
            VXB_SetLastErrorString("sentinel");
            EXPECT_EQ(VXP_AddBatchEntry(pump, c.volume, c.flow, now + 60, 1, 0), direct)
                << name << " " << c.volume << " " << c.flow;
            EXPECT_EQ(lastErrorText(), directText) << name << " " << c.volume << " " << c.flow;
            EXPECT_EQ(VXP_IsPumping(pump), 0) << name;
        }
        EXPECT_EQ(VXP_GetBatchListSize(pump), 0) << name;
    }

    // No volume rule of either pump refuses these: the syringe pump checks
    // the fill level a volume within its whole syringe leaves when it runs
    // (the full syringe cannot take the whole syringe in now), the
    // peristaltic pump checks no volume at all and runs one above half its
    // drive's travel at once.
    const dev_hdl sp1 = pumpHandle("SP1");
    const dev_hdl pp1 = pumpHandle("PP1");
    double syringeVolume = 0, halfTravel = 0, ppMaxFlow = 0;
    ASSERT_EQ(VXP_GetVolumeMax(sp1, &syringeVolume), 0);
    ASSERT_EQ(VXP_GetVolumeMax(pp1, &halfTravel), 0);
    ASSERT_EQ(VXP_GetFlowRateMax(pp1, &ppMaxFlow), 0);
    ASSERT_NEAR(fillLevel(sp1), syringeVolume, syringeVolume * 1e-6);
    EXPECT_EQ(VXP_PumpVolume(sp1, -syringeVolume, 1), -513);
    EXPECT_EQ(VXP_AddBatchEntry(sp1, syringeVolume, 1, now + 60, 1, 0), 0) << lastErrorText();
    EXPECT_EQ(VXP_AddBatchEntry(sp1, -syringeVolume, 1, now + 61, 1, 0), 0) << lastErrorText();
    EXPECT_EQ(VXP_AddBatchEntry(pp1, halfTravel * 1.5, ppMaxFlow, now + 60, 1, 0), 0) << lastErrorText();
    ASSERT_EQ(VXP_PumpVolume(pp1, halfTravel * 1.5, ppMaxFlow), 0) << lastErrorText();
    EXPECT_EQ(VXP_StopPumping(pp1), 0);
    ASSERT_TRUE(waitUntilIdle(pp1));
    EXPECT_EQ(VXP_ClearBatchList(sp1), 0);
    EXPECT_EQ(VXP_ClearBatchList(pp1), 0);

    // The dosages taken at the pumps' limits run when due: none is dropped.
    ASSERT_EQ(VXP_Enable(sp1), 0);
    double spMaxFlow = 0;
    ASSERT_EQ(VXP_GetFlowRateMax(sp1, &spMaxFlow), 0);
    ASSERT_EQ(VXB_GetCurrentTime(&now), 0);
    const struct {
        dev_hdl pump;
        double volume;
        double flow;
    } taken[] = {{sp1, small(sp1), spMaxFlow}, {pp1, halfTravel * 1.5, ppMaxFlow}};
    for (const auto& c : taken) {
        ASSERT_EQ(VXP_AddBatchEntry(c.pump, c.volume, c.flow, now + 2, 1, 0), 0) << lastErrorText();
        ASSERT_EQ(VXP_StartBatchProcessing(c.pump), 0);
    }
    for (const auto& c : taken) {
        EXPECT_TRUE(VxlTest::waitUntil([&] { return VXP_GetBatchListSize(c.pump) == 0; }));
        double target = 0;
        ASSERT_EQ(VXP_GetTargetVolume(c.pump, &target), 0);
        EXPECT_NEAR(target, c.volume, std::fabs(c.volume) * 1e-3) << "the dosage ran";
        EXPECT_EQ(VXP_StopPumping(c.pump), 0);
    }
}

// A volume larger than the whole syringe (4.71 ml) can run from no fill
// level: it is refused when added as VXP_PumpVolume refuses it, and the
// refusal leaves the dosing as it was. Within the fill-level tolerance at
// either end the fill level decides when the dosage runs.
TEST_F(PumpSystem, VolumeBeyondTheWholeSyringeIsRefusedWhenAdded)
{
    const dev_hdl sp1 = pumpHandle("SP1");
    double syringeVolume = 0;
    ASSERT_EQ(VXP_GetVolumeMax(sp1, &syringeVolume), 0);
    ASSERT_NEAR(syringeVolume, 4.712, 0.001);
    unsigned long now = 0;
    ASSERT_EQ(VXB_GetCurrentTime(&now), 0);
    const double tolerance = syringeVolume * 0.001;
    for (double volume : {2 * syringeVolume, -2 * syringeVolume, syringeVolume + 2.5 * tolerance,
                          -syringeVolume - 2.5 * tolerance}) {
        EXPECT_EQ(VXP_PumpVolume(sp1, volume, 60), -513) << volume;
        const std::string direct = lastErrorText();
        EXPECT_EQ(direct.rfind("Provided syringe fill level out of range.", 0), 0u) << direct;
        VXB_SetLastErrorString("sentinel");
        EXPECT_EQ(VXP_AddBatchEntry(sp1, volume, 60, now + 60, 1, 0), -513) << volume;
        EXPECT_EQ(lastErrorText(), direct);
        double target = -1;
        EXPECT_EQ(VXP_GetTargetVolume(sp1, &target), 0);
        EXPECT_EQ(target, 0.0) << "the refused dosage left its target";
        EXPECT_EQ(VXP_IsPumping(sp1), 0);
    }
    EXPECT_EQ(VXP_GetBatchListSize(sp1), 0);
    for (double volume : {syringeVolume + 1.5 * tolerance, -syringeVolume - 1.5 * tolerance}) {
        EXPECT_EQ(VXP_AddBatchEntry(sp1, volume, 60, now + 60, 1, 0), 0) << volume << " " << lastErrorText();
    }
    EXPECT_EQ(VXP_GetBatchListSize(sp1), 2);
    EXPECT_EQ(VXP_ClearBatchList(sp1), 0);
}

// A fill level at flow 0 would keep the pump moving forever without getting
// anywhere; it is refused like the other volume dosages at flow 0.
TEST_F(PumpSystem, FillLevelAtFlowZeroIsRefused)
{
    const dev_hdl sp1 = pumpHandle("SP1");
    ASSERT_EQ(VXP_Enable(sp1), 0);
    double maxVolume = 0;
    ASSERT_EQ(VXP_GetVolumeMax(sp1, &maxVolume), 0);
    double maxFlow = 0;
    ASSERT_EQ(VXP_GetFlowRateMax(sp1, &maxFlow), 0);
    const double before = fillLevel(sp1);
    for (double flow : {0.0, -0.0}) {
        EXPECT_EQ(VXP_SetFillLevel(sp1, maxVolume / 2, flow), -513);
        EXPECT_EQ(lastErrorText(),
                  Vxl::COutOfRangeException::buildErrorMessage(
                      "Flow of pump SP1 out of range. A volume dosage at flow 0 never ends.", 0, flow, maxFlow));
        EXPECT_EQ(VXP_IsPumping(sp1), 0);
        EXPECT_DOUBLE_EQ(fillLevel(sp1), before);
    }
    // A flow moves it there.
    ASSERT_EQ(VXP_SetFillLevel(sp1, maxVolume / 2, 120), 0) << lastErrorText();
    ASSERT_TRUE(waitUntilIdle(sp1));
    EXPECT_NEAR(fillLevel(sp1), maxVolume / 2, maxVolume * 0.01);
}

namespace {

// Opens the laboratory with one edit of its configuration; restores
// nothing, since the open is expected to fail.
class PumpSystemConfiguration : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1); }
    // A failed open leaves what it built until the next open or close.
    void TearDown() override { VXB_Close(); }

    long openWith(const std::string& From, const std::string& To)
    {
        std::string text = deviceProperties();
        const std::size_t at = text.find(From);
        EXPECT_NE(at, std::string::npos) << From;
        if (at != std::string::npos) {
            text.replace(at, From.size(), To);
        }
        m_Config.write("device_properties.xml", text);
        VXB_SetLastErrorString("sentinel");
        return VXB_Open(m_Config.path().c_str(), nullptr);
    }

    std::string file() const { return m_Config.path() + "/device_properties.xml"; }

    VxlTest::TempDir m_DataHome, m_Config;
};

} // namespace

TEST_F(PumpSystemConfiguration, EndTagNamingAnotherElementFailsTheOpen)
{
    EXPECT_EQ(openWith("    </DeviceList>", "    </DeviceLst>"), -515);
    const std::string text = lastErrorText();
    EXPECT_EQ(text.rfind(file() + "(", 0), 0u) << text;
    EXPECT_NE(text.find("): invalid closing tag name </DeviceLst>, expected </DeviceList>"), std::string::npos)
        << text;
    // The line of the end tag.
    const std::string config = deviceProperties();
    const std::size_t line =
        1 + static_cast<std::size_t>(std::count(config.begin(), config.begin() + config.find("</DeviceList>"), '\n'));
    EXPECT_EQ(text.rfind(file() + "(" + std::to_string(line) + "): ", 0), 0u) << text;
    EXPECT_EQ(Vxl::IPumpInterface::NameServer.size(), 0u);
}

TEST_F(PumpSystemConfiguration, SyringeWithUnusableGeometryFailsTheOpen)
{
    const std::string good = R"(<Syringe InnerDiameter_mm="10" PistonStroke_mm="60"/>)";
    // Zero, negative, and finite values whose derived geometry is not finite
    // or too small to divide by.
    const std::string cases[] = {
        R"(<Syringe InnerDiameter_mm="0" PistonStroke_mm="60"/>)",
        R"(<Syringe InnerDiameter_mm="-10" PistonStroke_mm="60"/>)",
        R"(<Syringe InnerDiameter_mm="1e200" PistonStroke_mm="60"/>)",
        R"(<Syringe InnerDiameter_mm="10" PistonStroke_mm="0"/>)",
        R"(<Syringe InnerDiameter_mm="10" PistonStroke_mm="-60"/>)",
        R"(<Syringe InnerDiameter_mm="10" PistonStroke_mm="1e-320"/>)",
        "<SyringeMillilitersPerMillimeter>0</SyringeMillilitersPerMillimeter>",
        "<SyringeMillilitersPerMillimeter>-0.1</SyringeMillilitersPerMillimeter>",
        "<SyringeMillilitersPerMillimeter>0.1</SyringeMillilitersPerMillimeter>"
        "<SyringeMaxPistonStroke_mm>-60</SyringeMaxPistonStroke_mm>",
        "<SyringeMillilitersPerMillimeter>1e300</SyringeMillilitersPerMillimeter>"
        "<SyringeMaxPistonStroke_mm>1e300</SyringeMaxPistonStroke_mm>",
    };
    for (const std::string& syringe : cases) {
        EXPECT_EQ(openWith(good, syringe), -515) << syringe;
        EXPECT_EQ(lastErrorText().rfind("Syringe of pump SP1 is not usable (", 0), 0u) << lastErrorText();
    }
    // The same keys with usable values open.
    ASSERT_EQ(openWith(good, "<SyringeMillilitersPerMillimeter>0.1</SyringeMillilitersPerMillimeter>"), 0)
        << lastErrorText();
}

namespace {

// The laboratory with the batch schedulers on a timer manager the test
// steps: a timed dosage that is due runs within advance().
class PumpSystemSteppedBatch : public PumpSystem {
protected:
    PumpSystemSteppedBatch() { Vxl::PumpApi::setSchedulerTimerManager(&manager); }
    // Closing the laboratory has dropped the schedulers by now.
    ~PumpSystemSteppedBatch() override { Vxl::PumpApi::setSchedulerTimerManager(nullptr); }

    Kelvo::CManualAlarmTimerManager manager;
};

} // namespace

// Whether force monitoring is on is the drive's state when a timed dosage is
// due, not a value of the dosage: with monitoring off an aspiration is taken
// when added. Due while monitoring is still off, it is refused then with the
// guard's text, the pump's dosing as it was; added with monitoring off and
// due after it is on again, it runs.
TEST_F(PumpSystemSteppedBatch, TimedAspirationAddedWithForceMonitoringOffIsJudgedWhenDue)
{
    VxlTest::LogCapture log({"ActionSchedulerLogger"});
    const dev_hdl spf = pumpHandle("SPF");
    Vxl::IPumpInterface* pump = Vxl::IPumpInterface::NameServer.getObject("SPF");
    ASSERT_EQ(VXP_Enable(spf), 0) << lastErrorText();
    double maxVolume = 0, maxFlow = 0;
    ASSERT_EQ(VXP_GetVolumeMax(spf, &maxVolume), 0);
    ASSERT_EQ(VXP_GetFlowRateMax(spf, &maxFlow), 0);
    const double flow = maxFlow / 2;
    ASSERT_EQ(VXP_SetFillLevel(spf, maxVolume / 2, flow), 0) << lastErrorText();
    ASSERT_TRUE(waitUntilIdle(spf));
    double targetBefore = 0;
    ASSERT_EQ(VXP_GetTargetVolume(spf, &targetBefore), 0);
    ASSERT_NE(targetBefore, 0.0);
    const double flowBefore = pump->targetFlow();
    const double levelBefore = fillLevel(spf);

    ASSERT_EQ(VXP_EnableForceMonitoring(spf, 0), 0) << lastErrorText();
    // Refused by the dosing call now.
    EXPECT_EQ(VXP_PumpVolume(spf, -0.05, flow), -515);
    const std::string guard = lastErrorText();
    EXPECT_EQ(guard,
              "Force monitoring disabled for SPF_Drive - moving axis in positive direction is therefore now allowed.");
    unsigned long now = 0;
    ASSERT_EQ(VXB_GetCurrentTime(&now), 0);
    VXB_SetLastErrorString("sentinel");
    EXPECT_EQ(VXP_AddBatchEntry(spf, -0.05, flow, now, 1, 0), 0) << lastErrorText();
    EXPECT_EQ(lastErrorText(), "sentinel");
    ASSERT_EQ(VXP_GetBatchListSize(spf), 1);

    ASSERT_EQ(VXP_StartBatchProcessing(spf), 0);
    manager.advance(0);
    EXPECT_EQ(VXP_GetBatchListSize(spf), 0);
    EXPECT_TRUE(log.containsFragment("ActionSchedulerLogger", "Timed action failed: " + guard));
    EXPECT_EQ(VXP_IsPumping(spf), 0);
    double target = 0;
    EXPECT_EQ(VXP_GetTargetVolume(spf, &target), 0);
    EXPECT_DOUBLE_EQ(target, targetBefore);
    EXPECT_DOUBLE_EQ(pump->targetFlow(), flowBefore);
    EXPECT_DOUBLE_EQ(fillLevel(spf), levelBefore);

    ASSERT_EQ(VXB_GetCurrentTime(&now), 0);
    ASSERT_EQ(VXP_AddBatchEntry(spf, -0.05, flow, now, 1, 0), 0) << lastErrorText();
    ASSERT_EQ(VXP_EnableForceMonitoring(spf, 1), 0) << lastErrorText();
    ASSERT_EQ(VXP_StartBatchProcessing(spf), 0);
    manager.advance(0);
    EXPECT_EQ(VXP_GetBatchListSize(spf), 0);
    EXPECT_EQ(VXP_GetTargetVolume(spf, &target), 0);
    EXPECT_NEAR(target, -0.05, 1e-9);
    ASSERT_TRUE(waitUntilIdle(spf));
    EXPECT_NEAR(fillLevel(spf), levelBefore + 0.05, 0.05 * 0.02);
}
