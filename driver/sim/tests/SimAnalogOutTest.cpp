/*
 * Tests the simulated analog output device. Values written to a channel read back unchanged and
 * are traced. Channel numbers past the table throw std::out_of_range, and registering remote I/O
 * channels above the table grows it. A disconnected bus fails reads and writes but keeps the
 * stored value. Each test gets a fresh device AO1 from the factory, and TearDown releases it
 * before the base fixture's own teardown.
 */
#include "SimTestSupport.h"

#include <driver/sim/AnalogOut/SimAnalogOut.h>

#include <common/Exceptions.h>
#include <testsupport/LogCapture.h>

#include <limits>
#include <stdexcept>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

namespace {

// Takes over the IRemoteIoChannel constructors so a test can place channel objects on a device;
// constructing one with a device and a channel number registers it there, which is what grows the
// table below.
struct TestChannel : IRemoteIoChannel {
    using IRemoteIoChannel::IRemoteIoChannel;
};

} // namespace

class SimAnalogOutTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_Device = create<CSimAnalogOutDevice>(m_Factory, deviceTree("AO1"));
    }
    void TearDown() override
    {
        m_Device.reset();
        SimFixture::TearDown();
    }

    CSimAnalogOutDeviceFactory m_Factory;
    std::unique_ptr<CSimAnalogOutDevice> m_Device;
};

TEST_F(SimAnalogOutTest, WrittenValuesReadBackExactly)
{
    bus().connect();
    LogCapture Log({"SimLogger"});
    m_Device->writeOutput(3, 2.5);
    EXPECT_EQ(2.5, m_Device->readOutput(3));
    m_Device->writeOutput(4, 2500000.0);
    m_Device->writeOutput(5, -1e300);
    m_Device->writeOutput(6, std::numeric_limits<double>::max());
    EXPECT_EQ(-1e300, m_Device->readOutput(5));
    EXPECT_EQ(std::numeric_limits<double>::max(), m_Device->readOutput(6));
    const auto Texts = Log.texts("SimLogger");
    // Four writes give four trace lines; the reads in between add none.
    ASSERT_EQ(4u, Texts.size());
    EXPECT_EQ("Analog out channel[3] = 2.5", Texts[0]);
    EXPECT_EQ("Analog out channel[4] = 2.5e+06", Texts[1]);
}

TEST_F(SimAnalogOutTest, ChannelsBeyondTheTableAreOutOfRange)
{
    bus().connect();
    EXPECT_THROW(m_Device->readOutput(32), std::out_of_range);
    EXPECT_THROW(m_Device->writeOutput(32, 1.0), std::out_of_range);
    EXPECT_THROW(m_Device->getSimulatedOutput(200), std::out_of_range);
    // The failed accesses leave the count at its initial 32, so channels 0 to 31 are valid.
    EXPECT_EQ(32, m_Device->getNoOfChannels());
}

TEST_F(SimAnalogOutTest, AddingHigherChannelsGrowsTheTable)
{
    bus().connect();
    m_Device->writeOutput(31, 4.0);
    TestChannel Forty(m_Device.get(), 40);
    // Registering channel 40 on a 32-channel table doubles it to 64; new slots read 0.0 and
    // channel 31 keeps the 4.0 written before the growth.
    EXPECT_EQ(64, m_Device->getNoOfChannels());
    EXPECT_EQ(0.0, m_Device->readOutput(40));
    EXPECT_EQ(4.0, m_Device->readOutput(31));
    EXPECT_EQ(&Forty, m_Device->findRegisteredRemoteIoChannel(40));
    // 70 lies below twice the count of 64.
    TestChannel Seventy(m_Device.get(), 70);
    EXPECT_EQ(128, m_Device->getNoOfChannels());
    TestChannel Low(m_Device.get(), 2);
    EXPECT_EQ(128, m_Device->getNoOfChannels());
    // 300 does not: twice the number.
    TestChannel ThreeHundred(m_Device.get(), 300);
    EXPECT_EQ(600, m_Device->getNoOfChannels());
    TestChannel Highest(m_Device.get(), 0xFFFE);
    // Twice 0xFFFE would pass 0xFFFF, and the test expects the count to stop at 0xFFFF, which
    // still covers channel 0xFFFE.
    EXPECT_EQ(0xFFFF, m_Device->getNoOfChannels());
    EXPECT_EQ(0.0, m_Device->readOutput(0xFFFE));
}

TEST_F(SimAnalogOutTest, BusDownFailsWriteBeforeTheTraceAndKeepsTheValue)
{
    bus().connect();
    m_Device->writeOutput(2, 1.5);
    bus().disconnect();
    LogCapture Log({"SimLogger"});
    // The write throws before its trace line, so the captured log stays empty and the stored 1.5
    // is not replaced by 9.0.
    EXPECT_THROW(m_Device->writeOutput(2, 9.0), CDeviceAccessException);
    EXPECT_THROW(m_Device->readOutput(2), CDeviceAccessException);
    EXPECT_TRUE(Log.records("SimLogger").empty());
    // getSimulatedOutput reads the stored value without the bus check.
    EXPECT_EQ(1.5, m_Device->getSimulatedOutput(2));
    bus().connect();
    EXPECT_EQ(1.5, m_Device->readOutput(2));
}

TEST_F(SimAnalogOutTest, OnStateIsAlwaysOnAndNameIsServed)
{
    // Runs without connecting the bus; writeOn(false) is ignored and isOn still reports true.
    m_Device->writeOn(1, false);
    EXPECT_TRUE(m_Device->isOn(1));
    EXPECT_EQ(m_Device.get(), IAnalogOutInterface::NameServer.getObject("AO1"));
    EXPECT_EQ(static_cast<IDeviceInterface*>(m_Device.get()), m_Device->device());
    EXPECT_THROW(CSimAnalogOut("AO1", nullptr), CConfigurationException);
}

} // namespace VxlSimTest
