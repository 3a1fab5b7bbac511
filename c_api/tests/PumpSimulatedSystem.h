/*
 * Shared fixture and helpers for the pump C API tests. deviceProperties gives the configuration,
 * PumpSystem writes it into a temporary directory, points XDG_DATA_HOME at another, and opens and
 * starts the C API on it for each test, closing it afterwards. Handles are object addresses cast
 * to dev_hdl, which handleOf rebuilds for comparison. After opening, the last-error text is set to
 * "sentinel", so a test can tell whether a later call wrote a text.
 */
#pragma once
// A small configured laboratory of simulated devices for the pump C API:
// syringe pumps SP1 (with a three-position valve on a digital output
// module) and SP3 on simulated axes, SP2 on an axis with an absolute
// encoder, the peristaltic pump PP1, and the syringe pump SPF whose drive
// monitors force through five channels of a simulated multi-I/O module.
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Pump_API.h>

#include <core/Environment.h>

#include <testsupport/TempDir.h>
#include <testsupport/Wait.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace PumpSystemTest {

// Returned as one raw string; the configuration tests find and replace text in it, so its exact
// spacing and line breaks matter.
inline const char* deviceProperties()
{
    // Worked numbers: a 10 mm bore and 60 mm stroke hold pi·5²·60 mm³ ≈ 4.71 ml; MaxPosition 60000
    // at 1000 units per revolution and 1000 revolutions per metre is 0.06 m, the 60 mm stroke; raw
    // force 100 scaled by 0.001 gives 0.1.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<Properties>
  <Core><PluginList/></Core>
  <vorlixCAN>
    <Environment/>
    <DeviceList>
      <Device Name="Valve_IO"><Type>Vxl::CSimDigitalOutDevice</Type></Device>
      <Device Name="SP1_Valve">
        <Type>Vxl::CDigitalIoValve</Type>
        <DigitalOutDevice>Valve_IO</DigitalOutDevice>
        <PositionBitfields Position0="0x01" Position1="0x02" Position2="0x04"/>
        <NamedPositions In="1" Out="0"/>
      </Device>
      <Device Name="SP1_Drive"><Type>Vxl::CSimAxis</Type><RevolutionsPerMeter>1000</RevolutionsPerMeter><PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution><MinPosition>0</MinPosition><MaxPosition>60000</MaxPosition></Device>
      <Device Name="SP2_Drive"><Type>Vxl::CSimAxis</Type><RevolutionsPerMeter>1000</RevolutionsPerMeter><PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution><MinPosition>0</MinPosition><MaxPosition>60000</MaxPosition><AxisFlags AbsoluteEncoder="true"/></Device>
      <Device Name="SP3_Drive"><Type>Vxl::CSimAxis</Type><RevolutionsPerMeter>1000</RevolutionsPerMeter><PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution><MinPosition>0</MinPosition><MaxPosition>60000</MaxPosition></Device>
      <Device Name="PP1_Drive"><Type>Vxl::CSimAxis</Type></Device>
      <Device Name="SP1">
        <Type>Vxl::CSyringePump</Type>
        <DriveDevice>SP1_Drive</DriveDevice>
        <Valve>SP1_Valve</Valve>
        <Syringe InnerDiameter_mm="10" PistonStroke_mm="60"/>
      </Device>
      <Device Name="SP2">
        <Type>Vxl::CSyringePump</Type>
        <DriveDevice>SP2_Drive</DriveDevice>
        <Syringe InnerDiameter_mm="10" PistonStroke_mm="60"/>
      </Device>
      <Device Name="SP3">
        <Type>Vxl::CSyringePump</Type>
        <DriveDevice>SP3_Drive</DriveDevice>
        <Syringe InnerDiameter_mm="10" PistonStroke_mm="60"/>
      </Device>
      <Device Name="PP1"><Type>Vxl::CPeristalticPump</Type><DriveDevice>PP1_Drive</DriveDevice></Device>
      <Device Name="Force_IO">
        <Type>Vxl::CSimIoDevice</Type>
        <AnalogInName>Force_AI</AnalogInName>
        <AnalogOutName>Force_AO</AnalogOutName>
        <DigitalInName>Force_DI</DigitalInName>
        <DigitalOutName>Force_DO</DigitalOutName>
        <AnalogInValues><Channel0>100</Channel0></AnalogInValues>
      </Device>
      <Device Name="SPF_Drive">
        <Type>Vxl::CDosira4SimAxis</Type>
        <RevolutionsPerMeter>1000</RevolutionsPerMeter><PositionUnitsPerRevolution>1000</PositionUnitsPerRevolution><MaxPosition>60000</MaxPosition>
        <ForceLimitOutput Max_kN="0.48" Channel="ForceThreshold"/>
        <ForceSensor Channel="ForceSensor"/>
        <SafetyStopInput Channel="SafetyStop"/>
        <EmergencyStopInput Channel="EmergencyStop"/>
        <LedOutput Channel="PowerLed"/>
      </Device>
      <Device Name="SPF">
        <Type>Vxl::CSyringePump</Type>
        <DriveDevice>SPF_Drive</DriveDevice>
        <Syringe InnerDiameter_mm="10" PistonStroke_mm="60"/>
      </Device>
    </DeviceList>
    <ChannelList>
      <Channel Name="ForceThreshold"><Type>Vxl::CAnalogOutChannel</Type><Device>Force_AO</Device><ChannelNo>0</ChannelNo></Channel>
      <Channel Name="ForceSensor"><Type>Vxl::CAnalogInChannel</Type><Device>Force_AI</Device><ChannelNo>0</ChannelNo><ScalingFactor>0.001</ScalingFactor><ScalingOffset>0</ScalingOffset></Channel>
      <Channel Name="SafetyStop"><Type>Vxl::CDigitalInChannel</Type><Device>Force_DI</Device><ChannelNo>0</ChannelNo></Channel>
      <Channel Name="EmergencyStop"><Type>Vxl::CDigitalInChannel</Type><Device>Force_DI</Device><ChannelNo>1</ChannelNo></Channel>
      <Channel Name="PowerLed"><Type>Vxl::CDigitalOutChannel</Type><Device>Force_DO</Device><ChannelNo>0</ChannelNo></Channel>
    </ChannelList>
  </vorlixCAN>
</Properties>
)";
}

// Zeroed buffer with one byte held back as terminator; the call's code is ignored, so if nothing
// is written the result is empty.
inline std::string lastErrorText()
{
    char text[512] = {};
    VXB_GetExtendedLastErrorString(text, sizeof(text) - 1);
    return text;
}

// The pointer must be of the type whose address the API uses as handle (for example the pump
// interface), since a base-class pointer can differ from the concrete one.
template <class T>
dev_hdl handleOf(T* Object)
{
    return static_cast<dev_hdl>(reinterpret_cast<uintptr_t>(Object));
}

// A failed lookup is recorded with the name but does not stop the test; the handle is then 0.
inline dev_hdl pumpHandle(const char* Name)
{
    dev_hdl handle = 0;
    EXPECT_EQ(VXP_LookupPumpByName(Name, &handle), 0) << Name;
    return handle;
}

// Returns what VxlTest::waitUntil returns, so callers can assert that the pump stopped in time.
inline bool waitUntilIdle(dev_hdl Pump)
{
    return VxlTest::waitUntil([Pump] { return VXP_IsPumping(Pump) == 0; });
}

// Opens the laboratory (and starts it unless told otherwise) for each test
// and closes it afterwards; the last-error text starts as "sentinel".
class PumpSystem : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
        // The configuration file is written before open, and the data directory set just above, so
        // each test opens on fresh files.
        m_Config.write("device_properties.xml", deviceProperties());
        open();
    }
    // Closing must succeed, so a test that closes the laboratory itself has to open it again
    // before it ends.
    void TearDown() override { EXPECT_EQ(VXB_Close(), 0); }

    // A failed ASSERT here returns from open only, not from the calling test.
    void open(bool Start = true)
    {
        ASSERT_EQ(VXB_Open(m_Config.path().c_str(), nullptr), 0) << lastErrorText();
        if (Start) {
            ASSERT_EQ(VXB_Start(), 0) << lastErrorText();
        }
        // Set after start, so texts left by opening or starting are not taken for texts of the
        // calls a test makes.
        VXB_SetLastErrorString("sentinel");
    }

    // Both directories live as long as the fixture; m_Config holds device_properties.xml.
    VxlTest::TempDir m_DataHome, m_Config;
};

} // namespace PumpSystemTest
