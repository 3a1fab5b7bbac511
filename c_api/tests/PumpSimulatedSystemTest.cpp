// The pump C API over a configured, running system of simulated devices.
#include "PumpSimulatedSystem.h"

#include <c_api/vorlixCAN_Valve_API.h>

#include <device/axis/IAxisInterface.h>
#include <device/io/AnalogOutChannel.h>
#include <device/pump/IPumpInterface.h>
#include <device/pump/ISyringePumpInterface.h>
#include <device/valve/IValve.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/IO/SimIoDevice.h>

#include <testsupport/LogCapture.h>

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
