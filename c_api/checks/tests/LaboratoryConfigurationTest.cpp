// The bundled simulated laboratory, opened through the C API: the objects the
// check programs rely on are there, and a drive fault reaches the event queue
// and reads as the event-queue check prints it.
#include <c_api/checks/CheckSupport.h>
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Pump_API.h>
#include <c_api/vorlixCAN_Valve_API.h>

#include <device/axis/IAxisInterface.h>
#include <driver/sim/Axis/SimAxis.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

namespace {

// `VXL_CHECK_CONFIG_DIR` is defined by the build and names the folder of the bundled laboratory.
const char* const ConfigDir = VXL_CHECK_CONFIG_DIR;
// The status `VXB_ReadEventEx` returns when no event waits.
const long EventQueueEmpty = -11;

std::string lastError()
{
    char Text[512] = {};
    VXB_GetExtendedLastErrorString(Text, sizeof(Text));
    return std::string(VxlCheck::bufferText(Text));
}

std::string deviceName(dev_hdl Handle)
{
    char Name[64] = {};
    // `EXPECT` rather than `ASSERT` lets the test go on and compare the returned name even if the
    // call failed.
    EXPECT_EQ(VXB_GetDevName(Handle, Name, sizeof(Name)), 0) << lastError();
    return std::string(VxlCheck::bufferText(Name));
}

class LaboratoryConfiguration : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(VXB_Open(ConfigDir, nullptr), 0) << lastError(); }

    void TearDown() override
    {
        // `TearDown` stops the bus even after a test that never started it, so `VXB_Stop` must
        // return 0 in that case too.
        EXPECT_EQ(VXB_Stop(), 0);
        EXPECT_EQ(VXB_Close(), 0);
    }
};

TEST_F(LaboratoryConfiguration, PumpValvesAndAnalogChannelsAreThere)
{
    dev_hdl Pump = 0;
    ASSERT_EQ(VXP_GetPumpHandle(0, &Pump), 0);
    char PumpName[64] = {};
    ASSERT_EQ(VXP_GetPumpName(Pump, PumpName, sizeof(PumpName)), 0);
    EXPECT_EQ(VxlCheck::bufferText(PumpName), "doSIRA_Low_Pressure_1_Pump");
    EXPECT_EQ(VXP_HasValve(Pump), 1);
    dev_hdl PumpValve = 0;
    ASSERT_EQ(VXP_GetValveHandle(Pump, &PumpValve), 0);
    EXPECT_EQ(deviceName(PumpValve), "doSIRA_Low_Pressure_1_Valve");

    // Valves in name order, with their positions.
    dev_hdl Valve = 0;
    // Valves are indexed in name order, so index 0 is the pump's own valve and yields the same
    // handle.
    ASSERT_EQ(VXV_GetValveHandle(0, &Valve), 0);
    EXPECT_EQ(Valve, PumpValve);
    EXPECT_EQ(deviceName(Valve), "doSIRA_Low_Pressure_1_Valve");
    EXPECT_EQ(VXV_NumberOfValvePositions(Valve), 3);
    ASSERT_EQ(VXV_GetValveHandle(1, &Valve), 0);
    EXPECT_EQ(deviceName(Valve), "doSIRA_Low_Pressure_2_Valve");
    EXPECT_EQ(VXV_NumberOfValvePositions(Valve), 2);
    // Index 2 lies past the two valves and gives -513.
    EXPECT_EQ(VXV_GetValveHandle(2, &Valve), -513);

    // Both analog channels belong to the one remote I/O module.
    dev_hdl AnalogIn = 0;
    dev_hdl AnalogOut = 0;
    ASSERT_EQ(VXAIO_LookupInChanByName("TolvexIO_1_AI0", &AnalogIn), 0);
    ASSERT_EQ(VXAIO_LookupOutChanByName("TolvexIO_1_AO0_PWM", &AnalogOut), 0);
    dev_hdl InDevice = 0;
    dev_hdl OutDevice = 0;
    ASSERT_EQ(VXAIO_GetAnalogIoDevice(AnalogIn, &InDevice), 0) << lastError();
    ASSERT_EQ(VXAIO_GetAnalogIoDevice(AnalogOut, &OutDevice), 0) << lastError();
    EXPECT_NE(InDevice, 0);
    // Both channels must report the same non-zero device handle.
    EXPECT_EQ(InDevice, OutDevice);
    EXPECT_EQ(deviceName(InDevice), "TolvexIO_1");
}

TEST_F(LaboratoryConfiguration, SyringeStartsFullOnceTheBusRuns)
{
    ASSERT_EQ(VXB_Start(), 0) << lastError();
    dev_hdl Pump = 0;
    ASSERT_EQ(VXP_LookupPumpByName("doSIRA_Low_Pressure_1_Pump", &Pump), 0);
    double FillLevel = -1.0;
    // The fill level is read only after `VXB_Start`, the point from which the syringe is expected
    // to be full.
    ASSERT_EQ(VXP_GetFillLevel(Pump, &FillLevel), 0) << lastError();
    EXPECT_GT(FillLevel, 0.0);
    EXPECT_EQ(VXP_IsPumping(Pump), 0);
}

TEST_F(LaboratoryConfiguration, DriveFaultIsReadAsOneEmergencyEvent)
{
    ASSERT_EQ(VXB_Start(), 0) << lastError();

    long Id = 0;
    dev_hdl Device = 0;
    long Data1 = 0;
    long Data2 = 0;
    char EventString[256] = {};
    // Whatever starting the system queued is not part of this test.
    for (int i = 0; i < 1024 && VXB_ReadEventEx(&Id, &Device, &Data1, &Data2, EventString, sizeof(EventString)) == 0;
         ++i) {
    }
    ASSERT_EQ(VXB_ReadEventEx(&Id, &Device, &Data1, &Data2, EventString, sizeof(EventString)), EventQueueEmpty);

    // The cast gives null if the drive named here is not a `CSimAxis`, and the assertion below
    // stops the test in that case.
    auto* Axis = dynamic_cast<Vxl::CSimAxis*>(Vxl::IAxisInterface::NameServer.getObject("doSIRA_Low_Pressure_1_Drive"));
    ASSERT_NE(Axis, nullptr);
    Axis->setToFaultState();

    // The event must already be queued when `setToFaultState` returns, because it is read at once
    // without waiting.
    ASSERT_EQ(VXB_ReadEventEx(&Id, &Device, &Data1, &Data2, EventString, sizeof(EventString)), 0) << lastError();
    EXPECT_EQ(Id, VXB_EVENT_DEVICE_EMERGENCY);
    // The handle in the event is the address of the axis's device object.
    EXPECT_EQ(Device, static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Axis->device())));
    EXPECT_EQ(Data1, 1);
    EXPECT_EQ(Data2, 0);

    char DeviceName[64] = {};
    char ErrorMessage[128] = {};
    EXPECT_EQ(VXB_GetDevName(Device, DeviceName, sizeof(DeviceName)), 0);
    // Data1 is the error code that the device's message lookup expects.
    EXPECT_EQ(VXB_GetDevErrMsg(Device, static_cast<unsigned long>(Data1), ErrorMessage, sizeof(ErrorMessage)), 0);
    std::ostringstream Line;
    VxlCheck::writeEmergencyLine(Line, VxlCheck::bufferText(DeviceName), Data1, VxlCheck::bufferText(ErrorMessage));
    EXPECT_EQ(Line.str(), "Device doSIRA_Low_Pressure_1_Drive emitted emergency event 0x1 - Simulated Drive Error");

    // After the one emergency event, the queue is empty again.
    EXPECT_EQ(VXB_ReadEventEx(&Id, &Device, &Data1, &Data2, EventString, sizeof(EventString)), EventQueueEmpty);
}

} // namespace
