// The analog I/O, digital I/O and valve C APIs over a configured system of
// simulated I/O devices, channels and a valve on digital outputs.
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_DigIO_API.h>
#include <c_api/vorlixCAN_Valve_API.h>

#include <core/Environment.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/DigitalOutInterface.h>

#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Copies the extended last-error text into a 512-byte buffer and stops at the first zero byte or
// at the buffer's end, for printing and comparing.
std::string lastErrorText()
{
    char Buffer[512];
    VXB_GetExtendedLastErrorString(Buffer, sizeof(Buffer));
    return std::string(Buffer, strnlen(Buffer, sizeof(Buffer)));
}

// Builds one <Channel> element from its type, name, device and channel number, and appends Extra
// verbatim as more child elements.
std::string channel(const char* Type, const char* Name, const char* Device, int Number, const char* Extra = "")
{
    return std::string("<Channel><Type>") + Type + "</Type><ChannelName>" + Name + "</ChannelName><Device>" + Device +
           "</Device><ChannelNo>" + std::to_string(Number) + "</ChannelNo>" + Extra + "</Channel>";
}

// Opens a configured system per test and looks up handles for the channels and the valve; the bus
// is not started here, so each test decides whether to call VXB_Start.
class IoSystem : public ::testing::Test {
protected:
    // Points XDG_DATA_HOME at an empty temporary directory, so that no logging properties of the
    // user are read.
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
        // ain0 is plain and ainPt has a Pt100 scaling; aout0 is channel 3 of AO0, capped at 10;
        // din0 to din2 are bits 0 to 2 of DI0; dout0 is inverted on bit 4 and dout1 is on bit 5 of
        // DO0.
        const std::string Channels =
            channel("Vxl::CAnalogInChannel", "ain0", "AI0", 0) +
            channel("Vxl::CAnalogInChannel", "ainPt", "AI0", 1, "<Scaling Type=\"Vxl::CTolvexPt100Scaling\"/>") +
            channel("Vxl::CAnalogOutChannel", "aout0", "AO0", 3, "<OutputValueMax>10</OutputValueMax>") +
            channel("Vxl::CAnalogOutChannel", "aout1", "AOdev", 0) +
            channel("Vxl::CDigitalInChannel", "din0", "DI0", 0) + channel("Vxl::CDigitalInChannel", "din1", "DI0", 1) +
            channel("Vxl::CDigitalInChannel", "din2", "DI0", 2) +
            channel("Vxl::CDigitalOutChannel", "dout0", "DO0", 4, "<Inverted>true</Inverted>") +
            channel("Vxl::CDigitalOutChannel", "dout1", "DO0", 5) + channel("Vxl::CDigitalOutChannel", "dout2", "DOdev", 0);
        // Rack0 serves all four I/O names; DigitalInStates 0x5 turns on din0 and din2; valve V1
        // drives DO0 bits 0, 1 and 2 (0x1, 0x2, 0x4) for positions 0, 1 and 2.
        m_Config.write("device_properties.xml",
                       "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/><BusList/><DeviceList>"
                       "<Device Name=\"Rack0\"><Type>Vxl::CSimIoDevice</Type><AnalogInName>AI0</AnalogInName>"
                       "<AnalogOutName>AO0</AnalogOutName><DigitalInName>DI0</DigitalInName>"
                       "<DigitalOutName>DO0</DigitalOutName><DigitalInStates>0x5</DigitalInStates></Device>"
                       "<Device Name=\"AOdev\"><Type>Vxl::CSimAnalogOutDevice</Type></Device>"
                       "<Device Name=\"DOdev\"><Type>Vxl::CSimDigitalOutDevice</Type></Device>"
                       "<Device Name=\"V1\"><Type>Vxl::CDigitalIoValve</Type><DigitalOutDevice>DO0</DigitalOutDevice>"
                       "<PositionBitfields P0=\"0x1\" P1=\"0x2\" P2=\"0x4\"/><NamedPositions In=\"0\" Out=\"1\"/>"
                       "</Device></DeviceList><ChannelList>" +
                           Channels + "</ChannelList></vorlixCAN></Properties>");
        // ASSERT in SetUp ends the setup early, so every later lookup assumes a successful open.
        ASSERT_EQ(0, VXB_Open(m_Config.path().c_str(), nullptr)) << lastErrorText();
        // Set only after a successful open, so that TearDown closes exactly once; a test that
        // closes by itself clears the flag.
        m_Opened = true;
        ASSERT_EQ(0, VXAIO_LookupOutChanByName("aout0", &Aout0));
        ASSERT_EQ(0, VXAIO_LookupInChanByName("ain0", &Ain0));
        ASSERT_EQ(0, VXDIO_LookupInChanByName("din0", &Din0));
        ASSERT_EQ(0, VXDIO_LookupOutChanByName("dout0", &Dout0));
        ASSERT_EQ(0, VXDIO_LookupOutChanByName("dout1", &Dout1));
        ASSERT_EQ(0, VXV_LookupValveByName("V1", &Valve));
    }
    void TearDown() override
    {
        if (m_Opened) {
            EXPECT_EQ(0, VXB_Close());
        }
    }

    // Reads DO0's output word from the digital-out name server directly rather than through the C
    // API, so the bits the channels and the valve set can be checked.
    static uint32_t do0Outputs()
    {
        return Vxl::IDigitalOutInterface::NameServer.getObject("DO0")->readOutputs();
    }

    VxlTest::TempDir m_DataHome, m_Config;
    bool m_Opened = false;
    dev_hdl Aout0 = 0, Ain0 = 0, Din0 = 0, Dout0 = 0, Dout1 = 0, Valve = 0;
};

TEST_F(IoSystem, BeforeStartTheBusRefusesAccess)
{
    // Counts come from the configuration: aout0 and aout1 are the two analog outputs, dout0 to
    // dout2 the three digital outputs.
    EXPECT_EQ(2, VXAIO_GetNoOfInputChannels());
    EXPECT_EQ(2, VXAIO_GetNoOfOutputChannels());
    EXPECT_EQ(3, VXDIO_GetNoOfInputChannels());
    EXPECT_EQ(3, VXDIO_GetNoOfOutputChannels());
    EXPECT_EQ(1, VXV_GetNoOfValves());

    // Before VXB_Start, device writes fail with -515 and a bus-not-connected text, yet reading the
    // stored output value succeeds and returns 0.
    EXPECT_EQ(-515, VXAIO_WriteOutput(Aout0, 1.0));
    EXPECT_EQ("Data link layer error - bus SimulatedBus not connected", lastErrorText());
    double Value = 1;
    EXPECT_EQ(0, VXAIO_GetOutputValue(Aout0, &Value));
    EXPECT_EQ(0, Value);
    EXPECT_EQ(-515, VXDIO_IsInputOn(Din0));
    // The valve position query returns -2 before start, not -515.
    EXPECT_EQ(-2, VXV_ActualValvePosition(Valve));
    EXPECT_EQ(-515, VXV_SwitchValveToPosition(Valve, 0));
    EXPECT_EQ("Data link layer error - bus SimulatedBus not connected", lastErrorText());
}

TEST_F(IoSystem, RunningSystem)
{
    ASSERT_EQ(0, VXB_Start());

    // Analog output with its range and scaling.
    EXPECT_EQ(0, VXAIO_WriteOutput(Aout0, 2.5));
    // The value 2.5 is within the 0 to 10 range and lands unscaled on channel 3 of AO0.
    EXPECT_DOUBLE_EQ(2.5, Vxl::IAnalogOutInterface::NameServer.getObject("AO0")->readOutput(3));
    // 10.0002 is just above OutputValueMax 10 and is refused.
    EXPECT_EQ(-515, VXAIO_WriteOutput(Aout0, 10.0002));
    // With the scaling parameters 2 and 1, writing 5 puts 2.0 on the device channel.
    EXPECT_EQ(0, VXAIO_SetOutputSwScalingParam(Aout0, 2, 1));
    EXPECT_EQ(0, VXAIO_WriteOutput(Aout0, 5));
    EXPECT_DOUBLE_EQ(2.0, Vxl::IAnalogOutInterface::NameServer.getObject("AO0")->readOutput(3));

    // Simulated noise grid of the analog input.
    double Input = NAN;
    EXPECT_EQ(0, VXAIO_ReadInput(Ain0, &Input));
    // The simulated input lies on a 0.1 grid: ten times the value is within 1e-6 of an integer.
    EXPECT_NEAR(std::round(Input * 10), Input * 10, 1e-6);
    unsigned long Status = 9;
    EXPECT_EQ(0, VXAIO_ReadStatus(Ain0, &Status));
    EXPECT_EQ(0u, Status);

    dev_hdl PtHandle = 0;
    ASSERT_EQ(0, VXAIO_LookupInChanByName("ainPt", &PtHandle));
    // A channel with a configured Pt100 scaling refuses software scaling parameters with -95.
    EXPECT_EQ(-95, VXAIO_SetInputSwScalingParam(PtHandle, 2, 1));

    // One device behind the rack's channels and names.
    dev_hdl A = 0, B = 0, C = 0, D = 0;
    // ain0, aout0, din0 and the name AO0 all resolve to one device handle, whose name is Rack0.
    EXPECT_EQ(0, VXAIO_GetAnalogIoDevice(Ain0, &A));
    EXPECT_EQ(0, VXAIO_GetAnalogIoDevice(Aout0, &B));
    EXPECT_EQ(0, VXAIO_GetAnalogIoDevice(Din0, &C));
    EXPECT_EQ(0, VXAIO_LookupAnalogIoDeviceByName(const_cast<char*>("AO0"), &D));
    EXPECT_EQ(A, B);
    EXPECT_EQ(A, C);
    EXPECT_EQ(A, D);
    char Name[16] = {};
    EXPECT_EQ(0, VXB_GetDevName(A, Name, sizeof(Name)));
    EXPECT_STREQ("Rack0", Name);

    // Digital inputs and outputs.
    dev_hdl Din1 = 0, Din2 = 0;
    ASSERT_EQ(0, VXDIO_GetInChanHandle(1, &Din1));
    ASSERT_EQ(0, VXDIO_GetInChanHandle(2, &Din2));
    EXPECT_EQ(1, VXDIO_IsInputOn(Din0));
    EXPECT_EQ(0, VXDIO_IsInputOn(Din1));
    EXPECT_EQ(1, VXDIO_IsInputOn(Din2));
    // As with the fakes, 2 counts as on, and inverted dout0 clears bit 4.
    EXPECT_EQ(0, VXDIO_WriteOn(Dout0, 2));
    EXPECT_EQ(1, VXDIO_IsOutputOn(Dout0));
    EXPECT_EQ(0u, do0Outputs() & (1u << 4));
    EXPECT_EQ(0, VXDIO_WriteOn(Dout1, 1));
    EXPECT_EQ(1u << 5, do0Outputs() & (1u << 5));

    // The valve on DO0 leaves the channels' bits alone.
    EXPECT_EQ(3, VXV_NumberOfValvePositions(Valve));
    // Each position sets exactly its own bit among bits 0 to 2 of DO0, while bits 4 and 5 stay as
    // the channels left them: only bit 5 (dout1 on).
    for (int Position = 0; Position < 3; ++Position) {
        EXPECT_EQ(0, VXV_SwitchValveToPosition(Valve, Position));
        EXPECT_EQ(Position, VXV_ActualValvePosition(Valve));
        EXPECT_EQ(1u << Position, do0Outputs() & 0x7u);
        EXPECT_EQ(1u << 5, do0Outputs() & (3u << 4));
    }
    // There are three positions (0 to 2), so 3 and -1 are refused with -513.
    EXPECT_EQ(-513, VXV_SwitchValveToPosition(Valve, 3));
    EXPECT_EQ(-513, VXV_SwitchValveToPosition(Valve, -1));
    EXPECT_EQ(0, VXB_GetDevName(Valve, Name, sizeof(Name)));
    EXPECT_STREQ("V1", Name);

    // Every handle is gone with the environment.
    EXPECT_EQ(0, VXB_Close());
    // Cleared because the system is already closed here and TearDown must not close it again.
    m_Opened = false;
    double Value = 0;
    // After VXB_Close, handles of every kind are refused with -22.
    EXPECT_EQ(-22, VXAIO_GetOutputValue(Aout0, &Value));
    EXPECT_EQ(-22, VXDIO_IsOutputOn(Dout0));
    EXPECT_EQ(-22, VXV_ActualValvePosition(Valve));
}

} // namespace
