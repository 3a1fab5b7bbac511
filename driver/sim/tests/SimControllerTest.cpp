/*
 * Tests the simulated controller device with 32 channels. A setpoint is copied at once into the
 * actual and control values. Manual control values change only the control value, and the loop
 * flag, manual mode and calibration change no value. Each access checks the bus before the channel
 * range. The fixture builds device C1 through the factory and connects the bus, so every test
 * starts from zeroed channels with all loops enabled.
 */
#include "SimTestSupport.h"

#include <driver/sim/Controller/SimControllerDevice.h>

#include <common/Exceptions.h>
#include <testsupport/LogCapture.h>

#include <stdexcept>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

class SimControllerTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_Device = create<CSimControllerDevice>(m_Factory, deviceTree("C1"));
        bus().connect();
    }
    void TearDown() override
    {
        m_Device.reset();
        SimFixture::TearDown();
    }

    // Checks setpoint, actual and control value of one channel; the channel is streamed as
    // unsigned so a failure prints a number, not a character.
    void expectChannel(uint8_t Channel, double SetPoint, double Actual, double Control)
    {
        EXPECT_EQ(SetPoint, m_Device->readSetpoint(Channel)) << unsigned(Channel);
        EXPECT_EQ(Actual, m_Device->readActualValue(Channel)) << unsigned(Channel);
        EXPECT_EQ(Control, m_Device->readControlValue(Channel)) << unsigned(Channel);
    }

    CSimControllerDeviceFactory m_Factory;
    std::unique_ptr<CSimControllerDevice> m_Device;
};

TEST_F(SimControllerTest, NewDeviceStartsAtZeroWithLoopsEnabled)
{
    for (uint8_t Channel = 0; Channel < 32; ++Channel) {
        expectChannel(Channel, 0.0, 0.0, 0.0);
        EXPECT_EQ(0u, m_Device->readStatus(Channel));
        EXPECT_TRUE(m_Device->isControlLoopEnabled(Channel));
    }
    EXPECT_EQ(m_Device.get(), IControllerInterface::NameServer.getObject("C1"));
    EXPECT_EQ(static_cast<IDeviceInterface*>(m_Device.get()), m_Device->device());
}

TEST_F(SimControllerTest, SetPointTakesEffectAtOnce)
{
    LogCapture Log({"SimLogger"});
    m_Device->writeSetPoint(2, 37.5);
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL,
                             "CSimControllerDevice C1 writeSetPoint(Channel 2, SetPointValue 37.5)"));
    for (int i = 0; i < 3; ++i) {
        // Repeated reads give the same values: nothing settles over time.
        expectChannel(2, 37.5, 37.5, 37.5);
    }
    expectChannel(1, 0.0, 0.0, 0.0);
    expectChannel(3, 0.0, 0.0, 0.0);

    m_Device->writeManualControlValue(2, 10.0);
    // A manual control value changes only the control value, and the next setpoint overwrites it.
    expectChannel(2, 37.5, 37.5, 10.0);
    m_Device->writeSetPoint(2, 40.0);
    expectChannel(2, 40.0, 40.0, 40.0);
    Log.clear();
    m_Device->readSetpoint(2);
    EXPECT_EQ(std::vector<std::string>{"CSimControllerDevice C1 readSetpoint(Channel 2) returns 40"},
              Log.texts("SimLogger"));
}

TEST_F(SimControllerTest, LoopFlagAndManualModeChangeNoValue)
{
    LogCapture Log({"SimLogger"});
    m_Device->enableControlLoop(5, false);
    EXPECT_FALSE(m_Device->isControlLoopEnabled(5));
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL,
                             "CSimControllerDevice C1 enableControlLoop(Channel 5 Enable false"));
    m_Device->writeSetPoint(5, 1.0);
    // Even with the loop disabled, the setpoint is copied into both values.
    expectChannel(5, 1.0, 1.0, 1.0);

    m_Device->setManualMode(5, true);
    m_Device->startCalibration(5);
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL, "CSimControllerDevice C1 startCalibration(Channel 5)"));
    expectChannel(5, 1.0, 1.0, 1.0);
    EXPECT_EQ(0u, m_Device->readStatus(5));
    // Manual mode and calibration leave values, status and loop flag as they were.
    EXPECT_FALSE(m_Device->isControlLoopEnabled(5));
}

TEST_F(SimControllerTest, BusDownFailsChannelOperationsAndChangesNothing)
{
    m_Device->writeSetPoint(0, 3.0);
    bus().disconnect();
    LogCapture Log({"SimLogger"});
    try {
        m_Device->writeSetPoint(0, 9.0);
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_STREQ("Data link layer error - bus SimulatedBus not connected", e.what());
    }
    EXPECT_THROW(m_Device->writeManualControlValue(0, 9.0), CDeviceAccessException);
    EXPECT_THROW(m_Device->enableControlLoop(0, false), CDeviceAccessException);
    EXPECT_THROW(m_Device->readActualValue(0), CDeviceAccessException);
    // Channel 32 is out of range, yet the bus error is raised.
    EXPECT_THROW(m_Device->readActualValue(32), CDeviceAccessException) << "the bus check comes first";
    EXPECT_EQ(32, m_Device->getNoOfChannels());
    EXPECT_EQ(32, m_Device->getNoOfChannels());
    // getNoOfChannels works without the bus and traces every call; the failed calls added no
    // lines.
    EXPECT_EQ((std::vector<std::string>{"CSimControllerDevice C1 getNoOfChannels() returns 32",
                                        "CSimControllerDevice C1 getNoOfChannels() returns 32"}),
              Log.texts("SimLogger"));
    bus().connect();
    expectChannel(0, 3.0, 3.0, 3.0);
    // Nothing tried while the bus was down took effect.
    EXPECT_TRUE(m_Device->isControlLoopEnabled(0));
}

TEST_F(SimControllerTest, ChannelBeyondTheTableIsOutOfRange)
{
    try {
        m_Device->readActualValue(32);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        // Channel 32 is the first one past the 32-entry table.
        EXPECT_STREQ("Controller channel 32 out of range (32)", e.what());
    }
    EXPECT_THROW(m_Device->writeSetPoint(255, 1.0), std::out_of_range);
    EXPECT_THROW(m_Device->enableControlLoop(40, false), std::out_of_range);
}

TEST_F(SimControllerTest, DeviceOffTheSimulatedBusFailsItsChecks)
{
    // Built directly by name instead of through the factory, so it sits on no simulated bus.
    CSimControllerDevice Loose("Loose");
    try {
        Loose.writeSetPoint(0, 1.0);
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_STREQ("Data link layer error - device Loose is not on a simulated bus", e.what());
    }
}

TEST_F(SimControllerTest, DuplicateNameIsRefused)
{
    try {
        CSimControllerDevice Second("C1");
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        EXPECT_STREQ("Object C1 is already registered on this name server", e.what());
    }
    // The refused second object leaves the first registered under C1.
    EXPECT_EQ(m_Device.get(), IControllerInterface::NameServer.getObject("C1"));
}

} // namespace VxlSimTest
