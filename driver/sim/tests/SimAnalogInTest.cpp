/*
 * Tests the unbuffered simulated analog input with 32 channels. Each reading is the ideal value
 * plus an offset of (rand() % 100) / 10 - 5, drawn from std::rand, so expected readings are
 * computed by reseeding the generator before the device draws. Reads, connect, status and
 * calibration need a connected simulated bus. Channel events come from a timer that the fixture's
 * m_Timers advances by hand.
 */
#include "SimTestSupport.h"

#include <driver/sim/AnalogIn/SimAnalogIn.h>

#include <common/Exceptions.h>
#include <testsupport/LogCapture.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

namespace {

// The noisy reading of Value for the first number drawn after srand(Seed);
// leaves the generator seeded with Seed again.
double expectedReading(double Value, unsigned Seed)
{
    std::srand(Seed);
    const int Random = std::rand();
    // Reseeding again makes the device's next draw equal Random.
    std::srand(Seed);
    // Worked example: Value 2.0 and a draw of 1234 give (2 - 5) + 34 × 10 / 100 = 0.4. The offset
    // spans -5.0 (remainder 0) to +4.9 (remainder 99).
    return (Value - 5.0) + (Random % 100) * 10.0 / 100.0;
}

} // namespace

class SimAnalogInTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_Device = create<CSimAnalogInDevice>(m_Factory, deviceTree("AI1", "<AnalogInValues><Channel0>7.5</Channel0></AnalogInValues>"));
    }
    void TearDown() override
    {
        m_Device.reset();
        SimFixture::TearDown();
    }

    void listenOnAllChannels(ChannelRecorder& Recorder)
    {
        for (uint16_t Channel = 0; Channel < 32; ++Channel) {
            // Registers the recorder's listener for each channel, 0 to 31.
            m_Device->setChannelEventListener(Channel, Recorder.listener(Channel));
        }
    }

    CSimAnalogInDeviceFactory m_Factory;
    std::unique_ptr<CSimAnalogInDevice> m_Device;
};

TEST_F(SimAnalogInTest, ReadingsAreTheIdealValueWithAnOffsetOfMinusFiveToPlusFourNine)
{
    bus().connect();
    m_Device->connectToDevice();
    m_Device->setSimulatedInput(4, 2.0);
    bool SawLowest = false;
    bool SawHighest = false;
    for (int i = 0; i < 1000; ++i) {
        const double Reading = m_Device->readInput(4);
        // For ideal 2.0, Reading + 3 is the offset + 5, i.e. (rand() % 100) / 10, so times 10 it
        // must be a whole step from 0 to 99.
        const double Step = (Reading + 3.0) * 10.0;
        ASSERT_NEAR(std::round(Step), Step, 1e-9) << Reading;
        ASSERT_GE(std::round(Step), 0.0) << Reading;
        ASSERT_LE(std::round(Step), 99.0) << Reading;
        SawLowest = SawLowest || std::round(Step) == 0.0;
        SawHighest = SawHighest || std::round(Step) == 99.0;
    }
    EXPECT_TRUE(SawLowest);
    EXPECT_TRUE(SawHighest);
    // The ideal value did not move.
    const double Expected = expectedReading(2.0, 99);
    EXPECT_DOUBLE_EQ(Expected, m_Device->readInput(4));
}

// The first read on a connected bus seeds with 0 once. Both readings follow the first two draws
// after srand(0), even though 12345 was set just before.
TEST_F(SimAnalogInTest, StartingTheNoiseReseedsTheGeneratorOnce)
{
    std::srand(0);
    const int R0 = std::rand();
    const int R1 = std::rand();
    std::srand(12345);

    m_Device->setSimulatedInput(1, 1.5);
    bus().connect();
    EXPECT_DOUBLE_EQ((1.5 - 5.0) + (R0 % 100) * 10.0 / 100.0, m_Device->readInput(1));
    EXPECT_DOUBLE_EQ((1.5 - 5.0) + (R1 % 100) * 10.0 / 100.0, m_Device->readInput(1));
}

TEST_F(SimAnalogInTest, DisconnectedReadFailsAndStartsNoTimer)
{
    std::srand(777);
    const int Next = std::rand();
    std::srand(777);
    ChannelRecorder Recorder;
    listenOnAllChannels(Recorder);

    // Each call fails before drawing or seeding, so the next draw is still the first one after
    // srand(777).
    EXPECT_THROW(m_Device->readInput(0), CDeviceAccessException);
    EXPECT_THROW(m_Device->connectToDevice(), CDeviceAccessException);
    EXPECT_THROW(m_Device->readStatus(0), CDeviceAccessException);
    EXPECT_THROW(m_Device->startCalibration(0), CDeviceAccessException);
    EXPECT_EQ(Next, std::rand()) << "the generator was reseeded";

    bus().connect();
    m_Timers.advance(1000);
    EXPECT_TRUE(Recorder.channels().empty());
}

TEST_F(SimAnalogInTest, TicksReachEveryListeningChannelInOrderWhileConnected)
{
    ChannelRecorder Recorder;
    listenOnAllChannels(Recorder);
    bus().connect();
    m_Device->connectToDevice();

    // Ticks come every 200 ms: 199 ms give nothing, and the 200th delivers id 1 to channels 0 to
    // 31 in ascending order.
    m_Timers.advance(199);
    EXPECT_TRUE(Recorder.channels().empty());
    m_Timers.advance(1);
    EXPECT_EQ(ascending(32), Recorder.channels());
    EXPECT_EQ(std::vector<int>(32, 1), Recorder.eventIds());
    m_Timers.advance(200);
    EXPECT_EQ(64u, Recorder.channels().size());

    Recorder.clear();
    // Disconnecting stops the ticks. After reconnecting, they resume only after a readInput, 200
    // ms later.
    bus().disconnect();
    m_Timers.advance(600);
    EXPECT_TRUE(Recorder.channels().empty());

    bus().connect();
    m_Timers.advance(400);
    EXPECT_TRUE(Recorder.channels().empty());
    m_Device->readInput(0);
    m_Timers.advance(200);
    EXPECT_EQ(ascending(32), Recorder.channels());
}

TEST_F(SimAnalogInTest, ValuesFromPropertiesSetEveryChannelAndEmitInOrder)
{
    ChannelRecorder Recorder;
    listenOnAllChannels(Recorder);
    bus().connect();
    m_Device->connectToDevice();
    m_Device->setSimulatedInput(5, 9.0);
    Recorder.clear();

    // All 32 channels get one event. Parsable numbers, including the padded " 1.25 ", are taken.
    // "abc", "2.5V", missing channels and channel 5's earlier 9.0 all end up at 0.0, and Channel32
    // sets nothing.
    m_Device->setInputsFromProperties(parseXml("<AnalogInValues><Channel3>2.5</Channel3><Channel4>abc</Channel4>"
                                               "<Channel6> 1.25 </Channel6><Channel7>2.5V</Channel7>"
                                               "<Channel32>8</Channel32></AnalogInValues>"));
    EXPECT_EQ(ascending(32), Recorder.channels());

    const struct {
        uint8_t Channel;
        double Ideal;
    } Cases[] = {{3, 2.5}, {4, 0.0}, {5, 0.0}, {6, 1.25}, {7, 0.0}, {31, 0.0}};
    for (const auto& Case : Cases) {
        const double Expected = expectedReading(Case.Ideal, 4242);
        EXPECT_DOUBLE_EQ(Expected, m_Device->readInput(Case.Channel)) << unsigned(Case.Channel);
    }
}

TEST_F(SimAnalogInTest, StandAloneDeviceKeepsZeroDespiteConfiguredValues)
{
    bus().connect();
    m_Device->connectToDevice();
    // The 7.5 from the fixture's device tree is not used: channel 0 reads around 0.0.
    const double Expected = expectedReading(0.0, 31);
    EXPECT_DOUBLE_EQ(Expected, m_Device->readInput(0));
}

TEST_F(SimAnalogInTest, ChannelsBeyondThirtyOneAreOutOfRange)
{
    RecordingListener Listener;
    m_Device->setChannelEventListener(0, &Listener);
    try {
        m_Device->setSimulatedInput(32, 1.0);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("Channel number 32 out of range (max. channel 31).", e.what());
    }
    // setSimulatedInput refuses channel 32 even off the bus, but readInput checks the bus first.
    EXPECT_THROW(m_Device->readInput(32), CDeviceAccessException) << "the bus check comes first";
    bus().connect();
    try {
        m_Device->readInput(255);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("Channel number 255 out of range (max. channel 31).", e.what());
    }
    // No refused call raised an event.
    EXPECT_EQ(0u, Listener.count());
}

TEST_F(SimAnalogInTest, StatusCalibrationAndChannelCount)
{
    bus().connect();
    LogCapture Log({"SimLogger"});
    EXPECT_EQ(0u, m_Device->readStatus(3));
    m_Device->startCalibration(3);
    EXPECT_EQ(std::vector<std::string>{"CSimAnalogIn::startCalibration(Channel 3)"}, Log.texts("SimLogger"));

    struct Channel : IRemoteIoChannel {
        using IRemoteIoChannel::IRemoteIoChannel;
    };
    // A channel numbered 40 can be made on the device, and the count stays 32.
    Channel High(m_Device.get(), 40);
    EXPECT_EQ(32, m_Device->getNoOfChannels());
    EXPECT_EQ(static_cast<IDeviceInterface*>(m_Device.get()), m_Device->device());
    EXPECT_EQ(m_Device.get(), IAnalogInInterface::NameServer.getObject("AI1"));
}

TEST_F(SimAnalogInTest, DuplicateNameIsRefused)
{
    try {
        // A second input under the same name throws CConfigurationException, and the first stays
        // registered.
        CSimAnalogIn Second("AI1", nullptr);
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        EXPECT_STREQ("Object AI1 is already registered on this name server", e.what());
    }
    EXPECT_EQ(m_Device.get(), IAnalogInInterface::NameServer.getObject("AI1"));
}

TEST_F(SimAnalogInTest, InputWithoutSimulatedBusNeitherReadsNorTicks)
{
    bus().connect();
    // Made directly rather than from a device tree, it is on no simulated bus, so reads and
    // connect fail even with the bus connected. Its noise start and processAlarm raise no events.
    CSimAnalogInDevice Loose("Loose");
    RecordingListener Listener;
    Loose.setChannelEventListener(0, &Listener);
    try {
        Loose.readInput(0);
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_STREQ("Data link layer error - device Loose is not on a simulated bus", e.what());
    }
    EXPECT_THROW(Loose.connectToDevice(), CDeviceAccessException);
    Loose.startNoiseSimulation();
    m_Timers.advance(1000);
    EXPECT_EQ(0u, Listener.count());
    EXPECT_FALSE(Loose.processAlarm(nullptr));
    EXPECT_EQ(0u, Listener.count());
}

TEST_F(SimAnalogInTest, DestroyedDeviceGetsNoFurtherTicks)
{
    ChannelRecorder Recorder;
    listenOnAllChannels(Recorder);
    bus().connect();
    m_Device->connectToDevice();
    m_Device.reset();
    // Destroying the device stops its ticks: no channel gets an event in the following 1000 ms.
    m_Timers.advance(1000);
    EXPECT_TRUE(Recorder.channels().empty());
}

} // namespace VxlSimTest
