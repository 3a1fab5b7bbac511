// The bus library over a configured system of simulated devices: an axis
// "Ax", a controller "C1" and a digital output device "DOs".
#include <c_api/vorlixCAN_Bus_API.h>

#include <core/Environment.h>
#include <device/axis/IAxisInterface.h>
#include <driver/sim/Axis/SimAxis.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string lastErrorText()
{
    char Buffer[512];
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer));
    return std::string(Buffer, strnlen(Buffer, sizeof(Buffer)));
}

// A handle here is the object's address converted to dev_hdl. The address therefore depends on
// which base-class pointer is passed in.
template <class T>
dev_hdl handleOf(T* Object)
{
    return static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Object));
}

// Opens a configuration with three devices: a CSimAxis "Ax" with its unit scaling, a simulated
// controller "C1", and "DOs" with Simulated set to true. Ax is found through the axis name server,
// and its device handle is taken from its IDeviceInterface view, which may differ from the axis
// address. C1 and DOs come from the registry.
class SimulatedSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
        m_Config.write("device_properties.xml",
                       "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/><BusList/><DeviceList>"
                       "<Device Name=\"Ax\"><Type>Vxl::CSimAxis</Type>"
                       "<RevolutionsPerMeter>1000</RevolutionsPerMeter>"
                       "<PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution>"
                       "<VelocityUnitsPerRPM>1</VelocityUnitsPerRPM></Device>"
                       "<Device Name=\"C1\"><Type>Vxl::CSimControllerDevice</Type></Device>"
                       "<Device Name=\"DOs\"><Type>Vxl::CSimDigitalOutDevice</Type><Simulated>true</Simulated>"
                       "</Device>"
                       "</DeviceList><ChannelList/></vorlixCAN></Properties>");
        ASSERT_EQ(0, VXB_Open(m_Config.path().c_str(), nullptr)) << lastErrorText();
        Axis = Vxl::IAxisInterface::NameServer.getObjectOrDefault("Ax", nullptr);
        ASSERT_NE(nullptr, Axis);
        AxDevice = handleOf(dynamic_cast<Vxl::IDeviceInterface*>(Axis));
        C1 = deviceHandle("C1");
        DOs = deviceHandle("DOs");
    }
    void TearDown() override { EXPECT_EQ(0, VXB_Close()); }

    static dev_hdl deviceHandle(const std::string& Name)
    {
        return handleOf(Vxl::CEnvironment::getInstance()->deviceRegistry().getVal(Name).get());
    }

    VxlTest::TempDir m_DataHome, m_Config;
    Vxl::IAxisInterface* Axis = nullptr;
    dev_hdl AxDevice = 0, C1 = 0, DOs = 0;
};

// Before VXB_Start, a dictionary write to C1 fails with -515 because SimulatedBus is not
// connected. VXB_IsSimulated works without a start and reflects the configured flag: 1 for DOs, 0
// for C1.
TEST_F(SimulatedSystem, BeforeStartTheBusRefusesDeviceAccess)
{
    uint8_t Data[4] = {1, 2, 3, 4};
    EXPECT_EQ(-515, VXB_WriteDevParam(C1, 0x20000001, Data, 4, 0));
    EXPECT_EQ("Data link layer error - bus SimulatedBus not connected", lastErrorText());
    EXPECT_EQ(1, VXB_IsSimulated(DOs));
    EXPECT_EQ(0, VXB_IsSimulated(C1));
}

TEST_F(SimulatedSystem, DevicesAndEventsWhileRunning)
{
    ASSERT_EQ(0, VXB_Start());

    // Object dictionary of the simulated controller.
    uint8_t Data[4] = {1, 2, 3, 4};
    uint8_t Read[4] = {};
    EXPECT_EQ(0, VXB_WriteDevParam(C1, 0x20000001, Data, 4, 0));
    // 0x2000FF01 reaches the same entry as the write at 0x20000001, because bits 8-15 of the
    // address are ignored.
    EXPECT_EQ(0, VXB_ReadDevParam(C1, 0x2000FF01, Read, 4, 1));
    EXPECT_EQ(0, std::memcmp(Data, Read, 4));
    {
        VxlTest::LogCapture Log({"SimLogger"});
        EXPECT_EQ(0, VXB_SetCommState(C1, 1));
        EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL,
                                 "CSimDeviceInterface C1 Communication state request: START"));
    }
    // The simulated controller has an object dictionary but is no CANopen device, so it has no
    // node id to report.
    EXPECT_EQ(-95, VXB_GetNodeId(C1));

    // The axis has no object dictionary.
    EXPECT_EQ(-95, VXB_ReadDevParam(AxDevice, 0x20000001, Read, 4, 0));
    EXPECT_EQ("The device Ax does not support object dictionary access.", lastErrorText());
    VXB_SetLastErrorString("kept");
    EXPECT_EQ(-95, VXB_SetCommState(AxDevice, 1));
    EXPECT_EQ(-95, VXB_GetNodeId(AxDevice));
    EXPECT_EQ("kept", lastErrorText());

    double Value = 4.5;
    EXPECT_EQ(-95, VXB_GetDeviceProperty(C1, 7, &Value));
    EXPECT_EQ("Device property 7 not supported by the device C1.", lastErrorText());
    EXPECT_EQ(4.5, Value);

    // A drive fault arrives as an emergency event from the axis.
    dynamic_cast<Vxl::CSimAxis*>(Axis)->setToFaultState();
    long Id = 0, D1 = 0, D2 = 9;
    dev_hdl Sender = 0;
    char Text[256] = {};
    ASSERT_EQ(0, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, sizeof(Text)));
    // The fault arrives as exactly one event: id 5 (emergency), sent by the axis's device handle,
    // with error code 1 in D1. The final -11 confirms the queue is then empty.
    EXPECT_EQ(5, Id);
    EXPECT_EQ(AxDevice, Sender);
    EXPECT_EQ(1, D1);
    EXPECT_EQ(0, D2);
    EXPECT_STREQ("Device emergency event emitted from Ax with emergency error code 0x1 (1d) - Simulated Drive Error",
                 Text);

    char Name[16] = {};
    EXPECT_EQ(0, VXB_GetDevName(Sender, Name, sizeof(Name)));
    EXPECT_STREQ("Ax", Name);
    // The axis's own handle (its name-server address) serves as well.
    std::memset(Name, 0, sizeof(Name));
    EXPECT_EQ(0, VXB_GetDevName(handleOf(Axis), Name, sizeof(Name)));
    EXPECT_STREQ("Ax", Name);

    unsigned long Err = 0;
    EXPECT_EQ(0, VXB_ReadLastDevErr(AxDevice, &Err));
    EXPECT_EQ(1u, Err);
    char Message[64] = {};
    EXPECT_EQ(0, VXB_GetDevErrMsg(AxDevice, Err, Message, sizeof(Message)));
    EXPECT_STREQ("Simulated Drive Error", Message);
    // Messages are looked up per device. Code 1 means "Simulated Drive Error" on Ax, but C1 does
    // not know it and answers "unknown error".
    EXPECT_EQ(0, VXB_GetDevErrMsg(C1, Err, Message, sizeof(Message)));
    EXPECT_STREQ("unknown error", Message);

    EXPECT_EQ(-11, VXB_ReadEventEx(&Id, &Sender, &D1, &D2, Text, sizeof(Text)));
}

} // namespace
