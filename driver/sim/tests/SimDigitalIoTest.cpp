/*
 * Checks the simulated digital input and output devices on the simulated bus that SimFixture
 * provides. The input tests cover hex parsing of configured state words, name registration,
 * channel range checks, failures while the bus is down, and per-channel events from setOn. The
 * output tests cover masked word writes, trace output, single-output switching with events, and
 * which calls still work with the bus down. Each fixture builds its device through the matching
 * factory in SetUp. It releases the device in TearDown before the fixture's own teardown.
 */
#include "SimTestSupport.h"

#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/DigitalOut/SimDigitalOut.h>

#include <common/Exceptions.h>
#include <testsupport/LogCapture.h>

#include <stdexcept>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

TEST(SimDigitalInStates, ParsesLikeHexadecimalStreamInput)
{
    // Parsing skips leading spaces, accepts an optional 0x or 0X, and stops at the first non-hex
    // character, so "1fz" gives 0x1f = 31. Text with no digits, such as "XYZ" or "", gives 0. The
    // nine digits of "123456789" overflow 32 bits and saturate to 0xFFFFFFFF.
    const struct {
        const char* Text;
        uint32_t Word;
    } Cases[] = {{"F", 15u},           {"0xF", 15u},  {" 0X1f", 31u}, {"80000000", 0x80000000u},
                 {"123456789", 0xFFFFFFFFu}, {"XYZ", 0u}, {"", 0u},      {"1fz", 31u}};
    for (const auto& Case : Cases) {
        // The streamed text names the failing case, since several cases share one loop.
        EXPECT_EQ(Case.Word, CSimDigitalIn::parseInputStates(Case.Text)) << '"' << Case.Text << '"';
    }
}

class SimDigitalInTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        // The configured states 0xFF are not applied by factory creation alone, as the first test
        // below shows.
        m_Device = create<CSimDigitalInDevice>(m_Factory, deviceTree("DI1", "<DigitalInStates>0xFF</DigitalInStates>"));
    }
    void TearDown() override
    {
        // The device is released while the bus and names set up by the fixture still exist.
        m_Device.reset();
        SimFixture::TearDown();
    }

    CSimDigitalInDeviceFactory m_Factory;
    std::unique_ptr<CSimDigitalInDevice> m_Device;
};

TEST_F(SimDigitalInTest, StandAloneDeviceIgnoresConfiguredStates)
{
    bus().connect();
    // Reads 0 even though 0xFF is configured, because creation through the factory leaves the word
    // untouched.
    EXPECT_EQ(0u, m_Device->getInputs());
    EXPECT_EQ(m_Device.get(), IDigitalInInterface::NameServer.getObject("DI1"));
    EXPECT_EQ(static_cast<IDeviceInterface*>(m_Device.get()), m_Device->device());
    // One channel per bit of the 32-bit input word.
    EXPECT_EQ(32, m_Device->getNoOfChannels());
}

TEST_F(SimDigitalInTest, StatesFromPropertiesAbsentKeyGivesZero)
{
    bus().connect();
    m_Device->setInputs(0xFFFF);
    // A tree without DigitalInStates resets the word to 0 rather than keeping the earlier 0xFFFF.
    m_Device->setInputsFromProperties(boost::property_tree::ptree());
    EXPECT_EQ(0u, m_Device->getInputs());
    // 80000000 sets only bit 31, the top channel.
    m_Device->setInputsFromProperties(deviceTree("x", "<DigitalInStates>80000000</DigitalInStates>"));
    EXPECT_TRUE(m_Device->isOn(31));
    EXPECT_FALSE(m_Device->isOn(30));
}

TEST_F(SimDigitalInTest, ChannelBeyondTheWordIsOutOfRange)
{
    bus().connect();
    // Captures ExceptionLogger because the range error must also be logged at error level, not
    // only thrown.
    LogCapture Log({"ExceptionLogger"});
    try {
        m_Device->isOn(32);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("Digital input channel 32 out of range (32)", e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::out_of_range thrown: Digital input channel 32 out of range (32)"));
}

TEST_F(SimDigitalInTest, BusDownFailsReadsButNotSimulationSetters)
{
    // With the bus never connected, channel 40 yields CDeviceAccessException rather than
    // out_of_range, so the bus check comes before the range check.
    EXPECT_THROW(m_Device->isOn(40), CDeviceAccessException);
    EXPECT_THROW(m_Device->getInputs(), CDeviceAccessException);
    // Simulation setters work without a bus: 0x5 with bit 1 added gives the 0x7 read after
    // connecting.
    m_Device->setInputs(0x5);
    m_Device->setOn(1, true);
    bus().connect();
    EXPECT_EQ(0x7u, m_Device->getInputs());
}

TEST_F(SimDigitalInTest, SetOnChangesOneBitAndEmitsOnItsChannel)
{
    RecordingListener Listener;
    RecordingListener Other;
    // Listeners are per channel and can be attached before the bus connects.
    m_Device->setChannelEventListener(3, &Listener);
    m_Device->setChannelEventListener(4, &Other);
    bus().connect();

    m_Device->setOn(3, true);
    EXPECT_EQ(8u, m_Device->getInputs());
    // setOn emits event code 1 on its own channel, for switching off as well as on.
    EXPECT_EQ(std::vector<int>{1}, Listener.events());
    m_Device->setOn(3, false);
    EXPECT_EQ(0u, m_Device->getInputs());
    EXPECT_EQ((std::vector<int>{1, 1}), Listener.events());
    // The listener on channel 4 sees none of channel 3's changes.
    EXPECT_EQ(0u, Other.count());

    // Bit 3 stays clear in 0xF0, and channel 3's listener gets no further event.
    m_Device->setInputs(0xF0);
    EXPECT_EQ(2u, Listener.count());
    // A rejected channel leaves the whole word unchanged.
    EXPECT_THROW(m_Device->setOn(32, true), std::out_of_range);
    EXPECT_EQ(0xF0u, m_Device->getInputs());
}

TEST_F(SimDigitalInTest, DuplicateNameIsRefused)
{
    try {
        // Constructing a second device under a taken name throws, and the first device stays
        // registered.
        CSimDigitalInDevice Second("DI1");
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        EXPECT_STREQ("Object DI1 is already registered on this name server", e.what());
    }
    EXPECT_EQ(m_Device.get(), IDigitalInInterface::NameServer.getObject("DI1"));
}

class SimDigitalOutTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_Device = create<CSimDigitalOutDevice>(m_Factory, deviceTree("DO1"));
    }
    void TearDown() override
    {
        m_Device.reset();
        SimFixture::TearDown();
    }

    CSimDigitalOutDeviceFactory m_Factory;
    std::unique_ptr<CSimDigitalOutDevice> m_Device;
};

TEST_F(SimDigitalOutTest, MaskedWriteKeepsOutputsOutsideTheMask)
{
    bus().connect();
    const struct {
        uint32_t Old, Mask, States, New;
    } Cases[] = {{0xF0, 0x0F, 0x05, 0xF5}, {0x00, 0x01, 0x02, 0x00}, {0xFF, 0xFFFFFFFF, 0, 0}, {0, 0xFF, 0x0F, 0x0F}};
    for (const auto& Case : Cases) {
        // A full-mask write first sets the starting word to Old.
        m_Device->writeOutputs(0xFFFFFFFF, Case.Old);
        m_Device->writeOutputs(Case.Mask, Case.States);
        EXPECT_EQ(Case.New, m_Device->readOutputs()) << std::hex << Case.Old << ' ' << Case.Mask << ' ' << Case.States;
    }
}

TEST_F(SimDigitalOutTest, WriteTracesTheNewWordInHex)
{
    bus().connect();
    LogCapture Log({"SimLogger"});
    m_Device->writeOutputs(0xFF, 0x0F);
    // The trace prints the new word in hex without a prefix, so 0x0F appears as "f".
    EXPECT_EQ(std::vector<std::string>{"m_SimulatedOutputs f"}, Log.texts("SimLogger"));
}

TEST_F(SimDigitalOutTest, WriteOutputSwitchesOneOutputAndAlwaysEmits)
{
    RecordingListener Listener;
    m_Device->setChannelEventListener(5, &Listener);
    bus().connect();
    LogCapture Log({"SimLogger"});
    // writeOutput emits event code 2 and traces the channel and its state as 1 or 0.
    m_Device->writeOutput(5, true);
    EXPECT_EQ(0x20u, m_Device->readOutputs());
    EXPECT_TRUE(m_Device->isOn(5));
    EXPECT_EQ(std::vector<int>{2}, Listener.events());
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL, "Digital out channel[5]  1"));
    // Writing the state the output already has still emits an event.
    m_Device->writeOutput(5, true);
    EXPECT_EQ(0x20u, m_Device->outputStates());
    EXPECT_EQ((std::vector<int>{2, 2}), Listener.events());
    m_Device->writeOutput(5, false);
    EXPECT_TRUE(Log.contains("SimLogger", log4cplus::TRACE_LOG_LEVEL, "Digital out channel[5]  0"));
    EXPECT_EQ(0u, m_Device->readOutputs());
}

TEST_F(SimDigitalOutTest, BusDownFailsWritesButReadsAnswer)
{
    bus().connect();
    m_Device->writeOutputs(0xFF, 0x81);
    bus().disconnect();
    RecordingListener Listener;
    m_Device->setChannelEventListener(1, &Listener);
    // Writes fail with the bus down and emit no events, while reads keep answering with the last
    // word 0x81.
    EXPECT_THROW(m_Device->writeOutput(1, true), CDeviceAccessException);
    EXPECT_THROW(m_Device->writeOutputs(0xFF, 0), CDeviceAccessException);
    EXPECT_EQ(0u, Listener.count());
    EXPECT_EQ(0x81u, m_Device->readOutputs());
    EXPECT_EQ(0x81u, m_Device->outputStates());
    EXPECT_TRUE(m_Device->isOn(0));
    // Reads skip the bus check, so an out-of-range channel reports out_of_range here.
    EXPECT_THROW(m_Device->isOn(40), std::out_of_range);
}

TEST_F(SimDigitalOutTest, ChannelBeyondTheWordIsOutOfRange)
{
    bus().connect();
    try {
        m_Device->isOn(32);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("Digital output channel 32 out of range (32)", e.what());
    }
    // A rejected write leaves the word at 0.
    EXPECT_THROW(m_Device->writeOutput(32, true), std::out_of_range);
    EXPECT_EQ(0u, m_Device->readOutputs());
}

} // namespace VxlSimTest
