/*
 * Tests the buffered simulated analog input and the buffered IO rack that holds one. The tests
 * start acquisition with connectToDevice and block on a CycleWatcher until the acquisition thread
 * has raised enough channel events. They then stop it with disconnectFromDevice and compare what
 * each RecordingBuffer received: block sizes, sample values and the stamps taken at each event. At
 * the default 6250 Hz and a 200 ms cycle, each block holds 6250 × 0.2 = 1250 samples per channel.
 */
#include "SimTestSupport.h"

#include <driver/sim/AnalogIn/BufferedSimAnalogIn.h>
#include <driver/sim/IO/BufferedSimIoDevice.h>

#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>

#include <common/Exceptions.h>
#include <common/LinearScaling.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Vxl;
using namespace std::chrono;

namespace VxlSimTest {

namespace {

// This is only an upper bound: each wait returns as soon as its condition holds, so the long value
// costs time only when the device stalls.
const auto WAIT = seconds(30);

// Keeps every block it receives.
class RecordingBuffer : public ISampleBufferInterface {
public:
    // Called on the acquisition thread while the test thread reads blocks(), hence the mutex. Each
    // block is kept as its own vector so its size can be checked.
    void storeSampleDataImpl(gsl::span<const double> Data) override
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        m_Blocks.emplace_back(Data.begin(), Data.end());
    }
    std::vector<std::vector<double>> blocks() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_Blocks;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::vector<double>> m_Blocks;
};

// Counts the events of one channel and records when each came and the stamp
// of its buffer at each of them.
class CycleWatcher : public Kelvo::IEventListener {
public:
    explicit CycleWatcher(std::shared_ptr<ISampleBufferInterface> Buffer = nullptr) : m_Buffer(std::move(Buffer)) {}
    // Runs on the acquisition thread. The buffer's stamp is read inside the event, so each entry
    // in m_Stamps is what the buffer held when that event came.
    void deviceEvent(int EventId) override
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        m_EventIds.push_back(EventId);
        m_Times.push_back(steady_clock::now());
        if (m_Buffer) {
            m_Stamps.push_back(m_Buffer->timeStamp());
        }
        m_Changed.notify_all();
    }
    // Returns false on timeout. The predicate counts all recorded events, so events that arrived
    // before the wait began still count, and spurious wakeups are absorbed.
    bool waitFor(std::size_t Count, nanoseconds Timeout = WAIT)
    {
        std::unique_lock<std::mutex> Lock(m_Mutex);
        return m_Changed.wait_for(Lock, Timeout, [&] { return m_EventIds.size() >= Count; });
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_EventIds.size();
    }
    steady_clock::time_point lastEventTime() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        // Gives the default time point when no event has come yet.
        return m_Times.empty() ? steady_clock::time_point() : m_Times.back();
    }
    std::vector<int> eventIds() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_EventIds;
    }
    std::vector<tSampleTimePoint> stamps() const
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_Stamps;
    }

private:
    std::shared_ptr<ISampleBufferInterface> m_Buffer;
    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<int> m_EventIds;
    std::vector<steady_clock::time_point> m_Times;
    std::vector<tSampleTimePoint> m_Stamps;
};

struct SquareScaling : IScalingInterface {
    // With input 3.0 this would yield 9, which lies outside channel 5's expected band of 6.9 to
    // 7.098 in the noise test.
    double getScaledValue(double Raw) const override { return Raw * Raw; }
    double getUnscaledValue(double Scaled) const override { return Scaled; }
};

// Whole microseconds, so exact cycle steps compare as integers, e.g. 200000 for 200 ms.
int64_t micros(tSampleTimePoint Later, tSampleTimePoint Earlier)
{
    return duration_cast<microseconds>(Later - Earlier).count();
}

} // namespace

class BufferedSimAnalogInTest : public SimFixture {
protected:
    void SetUp() override
    {
        SimFixture::SetUp();
        m_Device = create<CBufferedSimAnalogInDevice>(m_Factory, deviceTree("BufAI"));
    }
    void TearDown() override
    {
        // The device goes first, so its acquisition thread has ended before the base fixture tears
        // down the simulation.
        m_Device.reset();
        SimFixture::TearDown();
    }

    // One recording buffer per channel, channel 0 watched.
    void recordAllChannels()
    {
        // Eight channels, matching getNoOfChannels. Each gets its own buffer so channels can be
        // checked apart from the shared default one.
        for (uint8_t Channel = 0; Channel < 8; ++Channel) {
            m_Buffers.push_back(std::make_shared<RecordingBuffer>());
            m_Device->setBuffer(m_Buffers.back(), Channel);
        }
        // The watcher samples channel 0's buffer stamp, which is what the stamp checks rely on.
        m_Watcher = std::make_unique<CycleWatcher>(m_Buffers[0]);
        m_Device->setChannelEventListener(0, m_Watcher.get());
    }

    CBufferedSimAnalogInDeviceFactory m_Factory;
    std::unique_ptr<CBufferedSimAnalogInDevice> m_Device;
    // What the acquisition thread calls lives here, not on a test's stack: a
    // test that ends early leaves the device running until TearDown.
    std::vector<std::shared_ptr<RecordingBuffer>> m_Buffers;
    std::unique_ptr<CycleWatcher> m_Watcher;
    std::vector<std::unique_ptr<CycleWatcher>> m_Others;
    // Members, so pointers handed to setInputScaling stay valid for as long as the device can run.
    CLinearScaling m_Linear{2.0, 1.0};
    SquareScaling m_Square;
};

// Two cycles from every channel: 1250-sample blocks, a sample time of 1/6250 s and a cycle time of
// 200 ms in every buffer, plus events on channels 1 to 7.
TEST_F(BufferedSimAnalogInTest, EachCycleFeedsEveryBufferAndListener)
{
    recordAllChannels();
    for (uint8_t Channel = 1; Channel < 8; ++Channel) {
        m_Others.push_back(std::make_unique<CycleWatcher>());
        m_Device->setChannelEventListener(Channel, m_Others.back().get());
    }
    // Brackets the start so the first stamp can be shown to lie between two wall-clock readings.
    const auto Before = system_clock::now();
    m_Device->connectToDevice();
    ASSERT_TRUE(m_Watcher->waitFor(2));
    const auto After = system_clock::now();
    m_Device->disconnectFromDevice();

    for (const auto& Buffer : m_Buffers) {
        const auto Blocks = Buffer->blocks();
        ASSERT_GE(Blocks.size(), 2u);
        EXPECT_EQ(1250u, Blocks[0].size());
        EXPECT_EQ(1250u, Blocks[1].size());
        EXPECT_DOUBLE_EQ(1.0 / 6250.0, Buffer->sampleTime_s());
        EXPECT_EQ(200, Buffer->cycleTime_ms());
    }
    for (const auto& Other : m_Others) {
        EXPECT_GE(Other->count(), 2u);
        // The first event on each of the other channels carries id 1.
        EXPECT_EQ(1, Other->eventIds()[0]);
    }
    const auto Stamps = m_Watcher->stamps();
    // Consecutive stamps are exactly one 200 ms cycle apart, not measured times.
    EXPECT_EQ(200000, micros(Stamps[1], Stamps[0]));
    // The first block is stamped with the wall time of its cycle.
    EXPECT_LE(Before, Stamps[0]);
    EXPECT_LE(Stamps[0], After);
    EXPECT_EQ(1250, m_Device->samplesPerChannel());
}

// The bands in Cases are about 0.2 wide for channels left at their default range and about 1 wide
// for channel 2 with its 0..100 range, one percent of each range. Inputs of -25 and infinity land
// near -10 and 10, and channel 2's 25 lands near 10 even though its range was widened after the
// input was set.
TEST_F(BufferedSimAnalogInTest, SamplesCarryNoiseOfOnePercentOfTheRangeAndTheSignOfTheIdealValue)
{
    recordAllChannels();
    m_Device->setSimulatedInput(1, -3.0);
    m_Device->setSimulatedInput(2, 25.0);
    m_Device->setChannelRange(2, CDoubleRange(0.0, 100.0));
    m_Device->setSimulatedInput(3, -25.0);
    m_Device->setSimulatedInput(5, 3.0);
    m_Device->setInputScaling(5, &m_Linear);
    m_Device->setInputScaling(5, nullptr);
    m_Device->setInputScaling(5, &m_Square);
    m_Device->setSimulatedInput(6, std::numeric_limits<double>::infinity());

    m_Device->connectToDevice();
    ASSERT_TRUE(m_Watcher->waitFor(1));
    m_Device->disconnectFromDevice();

    const struct {
        uint8_t Channel;
        double Min, Max;
    } Cases[] = {{0, 0.0, 0.1}, {1, -3.1, -2.902}, {2, 9.5, 10.49}, {3, -10.1, -9.902}, {5, 6.9, 7.098}, {6, 9.9, 10.098}};
    for (const auto& Case : Cases) {
        const auto Block = m_Buffers[Case.Channel]->blocks().at(0);
        for (double Sample : Block) {
            ASSERT_GE(Sample, Case.Min - 1e-9) << unsigned(Case.Channel);
            ASSERT_LE(Sample, Case.Max + 1e-9) << unsigned(Case.Channel);
        }
    }
    // Noise never pushes a negative ideal value (-3.0) to zero or above.
    const auto Negative = m_Buffers[1]->blocks().at(0);
    for (double Sample : Negative) {
        ASSERT_LT(Sample, 0.0);
    }
}

// Without setBuffer, all eight channels write into one default buffer. Samples near 7 (channel 7's
// input) show that it ends a cycle holding channel 7's block.
TEST_F(BufferedSimAnalogInTest, AllChannelsShareTheDefaultBufferUntilSet)
{
    for (uint8_t Channel = 0; Channel < 8; ++Channel) {
        m_Device->setSimulatedInput(Channel, Channel);
    }
    m_Watcher = std::make_unique<CycleWatcher>();
    m_Device->setChannelEventListener(7, m_Watcher.get());
    EXPECT_EQ(m_Device->buffer(0), m_Device->buffer(7));
    m_Device->connectToDevice();
    ASSERT_TRUE(m_Watcher->waitFor(1));
    m_Device->disconnectFromDevice();

    auto* Shared = dynamic_cast<CStdVectorSampleBuffer*>(m_Device->buffer(3).get());
    ASSERT_NE(nullptr, Shared);
    Shared->beginAccess();
    // The copy is taken inside the access bracket, so the checks below run on a snapshot.
    const std::vector<double> Data = Shared->data();
    Shared->endAccess();
    ASSERT_EQ(1250u, Data.size());
    for (double Sample : Data) {
        ASSERT_GE(Sample, 6.9 - 1e-9);
        ASSERT_LE(Sample, 7.098 + 1e-9);
    }
}

// Before any cycle, readInput throws with code 515. After one, it equals the last sample of the
// channel's latest block.
TEST_F(BufferedSimAnalogInTest, ReadInputIsTheLastSampleOfTheCurrentBlock)
{
    try {
        m_Device->readInput(2);
        FAIL() << "no exception";
    } catch (const CDeviceAccessException& e) {
        EXPECT_STREQ("CBufferedSimAnalogIn BufAI: no samples acquired yet", e.what());
        EXPECT_EQ(515, e.getErrorCode());
    }
    recordAllChannels();
    m_Device->connectToDevice();
    ASSERT_TRUE(m_Watcher->waitFor(1));
    m_Device->disconnectFromDevice();
    const auto Blocks = m_Buffers[2]->blocks();
    EXPECT_EQ(Blocks.back().back(), m_Device->readInput(2));

    try {
        m_Device->readInput(8);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ("CBufferedSimAnalogIn BufAI: Channel accessed: 8. Channels available: 8", e.what());
    }
    // The failed read released the device lock.
    auto Other = std::async(std::launch::async, [this] {
        m_Device->lockDeviceAccess();
        m_Device->unlockDeviceAccess();
    });
    EXPECT_EQ(std::future_status::ready, Other.wait_for(WAIT));
}

// 1000 Hz gives 1000 × 0.2 s = 200-sample blocks. At 3000 Hz the stamp step is 199800 µs, which is
// 600 samples (3000 × 0.2) of 333 µs each, not a full 200000.
TEST_F(BufferedSimAnalogInTest, RateChangeWhileRunningRestartsWithTheNewBlockSize)
{
    recordAllChannels();
    m_Device->connectToDevice();
    ASSERT_TRUE(m_Watcher->waitFor(1));
    m_Device->setSampleRate_Hz(1000.0);
    EXPECT_EQ(1000.0, m_Device->sampleRate_Hz());
    EXPECT_EQ(1.0, m_Device->sampleRateRange_Hz().m_Min);
    EXPECT_EQ(6250.0, m_Device->sampleRateRange_Hz().m_Max);
    EXPECT_DOUBLE_EQ(0.001, m_Buffers[4]->sampleTime_s());
    // Counted after the change, so the awaited block comes from the restarted acquisition.
    const std::size_t Seen = m_Watcher->count();
    ASSERT_TRUE(m_Watcher->waitFor(Seen + 1));
    EXPECT_EQ(200u, m_Buffers[4]->blocks().back().size());

    m_Device->setSampleRate_Hz(3000.0);
    const std::size_t AtThreeThousand = m_Watcher->count();
    ASSERT_TRUE(m_Watcher->waitFor(AtThreeThousand + 2));
    const auto Stamps = m_Watcher->stamps();
    EXPECT_EQ(199800, micros(Stamps[AtThreeThousand + 1], Stamps[AtThreeThousand]));
    m_Device->disconnectFromDevice();
}

// 2 Hz over a 200 ms cycle is 0.4 of a sample, so no block, no event and no value for readInput
// appear within 600 ms.
TEST_F(BufferedSimAnalogInTest, RatesBelowFiveYieldNoBlocks)
{
    recordAllChannels();
    m_Device->setSampleRate_Hz(2.0);
    m_Device->connectToDevice();
    std::this_thread::sleep_for(milliseconds(600));
    m_Device->disconnectFromDevice();
    EXPECT_EQ(0u, m_Watcher->count());
    EXPECT_TRUE(m_Buffers[0]->blocks().empty());
    EXPECT_THROW(m_Device->readInput(0), CDeviceAccessException);
}

TEST_F(BufferedSimAnalogInTest, RatesOutsideTheRangeAreRefused)
{
    recordAllChannels();
    m_Device->connectToDevice();
    // NaN and infinity are refused just like 0, negative rates and rates above 6250. The running
    // rate stays 6250 and acquisition goes on.
    for (double Rate : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), 6251.0, 20000.0,
                        std::numeric_limits<double>::infinity()}) {
        EXPECT_THROW(m_Device->setSampleRate_Hz(Rate), COutOfRangeException) << Rate;
    }
    EXPECT_EQ(6250.0, m_Device->sampleRate_Hz());
    ASSERT_TRUE(m_Watcher->waitFor(1)) << "acquisition still runs";
    m_Device->disconnectFromDevice();
    EXPECT_EQ(1250u, m_Buffers[0]->blocks().back().size());
}

// A stop ends the pause between two blocks: each stop here comes right after
// a block and ends long before the next block would be due, 200 ms after it.
TEST_F(BufferedSimAnalogInTest, StopIsQuickAndARestartContinuesTheStamps)
{
    recordAllChannels();
    const auto Start = steady_clock::now();
    m_Device->connectToDevice();
    // A second connect while running must not start a second acquisition thread, as the timing
    // check below shows.
    m_Device->connectToDevice();
    ASSERT_TRUE(m_Watcher->waitFor(3));
    // A second acquisition thread would produce blocks twice as fast.
    EXPECT_GE(steady_clock::now() - Start, milliseconds(380));

    // From a block to the end of the stop that follows it.
    auto Quickest = steady_clock::duration::max();
    // Five stops. Every try after the first restarts and waits for a fresh block, so each stop
    // follows a block closely.
    for (int Try = 0; Try < 5; ++Try) {
        if (Try > 0) {
            const std::size_t Before = m_Watcher->count();
            m_Device->connectToDevice();
            ASSERT_TRUE(m_Watcher->waitFor(Before + 1));
        }
        const auto Block = m_Watcher->lastEventTime();
        // Stopped from another thread so a hanging stop ends in the bounded wait below.
        auto Stop = std::async(std::launch::async, [this] {
            m_Device->disconnectFromDevice();
            return steady_clock::now();
        });
        ASSERT_EQ(std::future_status::ready, Stop.wait_for(WAIT));
        Quickest = std::min(Quickest, Stop.get() - Block);
        // Only after the first stop: 300 ms is longer than a 200 ms cycle, so a thread still
        // running would add a block.
        if (Try == 0) {
            const std::size_t Stopped = m_Watcher->count();
            std::this_thread::sleep_for(milliseconds(300));
            EXPECT_EQ(Stopped, m_Watcher->count()) << "no block after the stop";
        }
    }
    // A busy machine slows some stops, not the quickest of five; one that
    // waited out the pause would end a whole cycle after its block.
    EXPECT_LT(duration_cast<microseconds>(Quickest).count(), 100000);

    // Each restart continues from the last block's stamp, without the gap.
    const auto Stamps = m_Watcher->stamps();
    // Three blocks before the loop plus one per restart (4) give at least 7 stamps.
    ASSERT_GE(Stamps.size(), 7u);
    for (std::size_t Index = 1; Index < Stamps.size(); ++Index) {
        EXPECT_EQ(200000, micros(Stamps[Index], Stamps[Index - 1])) << Index;
    }
}

TEST_F(BufferedSimAnalogInTest, NullBufferIsRefusedAndTheOldOneStays)
{
    recordAllChannels();
    // The refused call must leave channel 0 on its recording buffer, which still gets blocks.
    EXPECT_THROW(m_Device->setBuffer(nullptr, 0), CNullPointerException);
    EXPECT_EQ(m_Buffers[0], m_Device->buffer(0));
    m_Device->connectToDevice();
    ASSERT_TRUE(m_Watcher->waitFor(1));
    m_Device->disconnectFromDevice();
    EXPECT_FALSE(m_Buffers[0]->blocks().empty());
}

TEST_F(BufferedSimAnalogInTest, BadRangesAndChannelsAreRefused)
{
    const double Inf = std::numeric_limits<double>::infinity();
    // Ranges with min above max or an infinite or NaN end throw COutOfRangeException, as does a
    // NaN input. Channels 8 and up throw std::out_of_range.
    EXPECT_THROW(m_Device->setChannelRange(0, CDoubleRange(5.0, 1.0)), COutOfRangeException);
    EXPECT_THROW(m_Device->setChannelRange(0, CDoubleRange(-Inf, 1.0)), COutOfRangeException);
    EXPECT_THROW(m_Device->setChannelRange(0, CDoubleRange(0.0, std::numeric_limits<double>::quiet_NaN())),
                 COutOfRangeException);
    EXPECT_THROW(m_Device->setSimulatedInput(0, std::numeric_limits<double>::quiet_NaN()), COutOfRangeException);
    EXPECT_THROW(m_Device->setSimulatedInput(8, 1.0), std::out_of_range);
    EXPECT_THROW(m_Device->setChannelRange(9, CDoubleRange(0.0, 1.0)), std::out_of_range);
    EXPECT_THROW(m_Device->buffer(8), std::out_of_range);
    EXPECT_THROW(m_Device->setBuffer(std::make_shared<RecordingBuffer>(), 8), std::out_of_range);
}

TEST_F(BufferedSimAnalogInTest, DeviceFacts)
{
    // Before any cycle, the sample count is 0 and the stamp is the default time point.
    EXPECT_EQ(2u, m_Device->flags().m_Data);
    EXPECT_EQ(0u, m_Device->readStatus(3));
    EXPECT_NO_THROW(m_Device->startCalibration(3));
    EXPECT_EQ(8, m_Device->getNoOfChannels());
    EXPECT_EQ(0, m_Device->samplesPerChannel());
    EXPECT_EQ(tSampleTimePoint(), m_Device->timeStamp());
    // The device is registered under its name on both analog-in name servers.
    EXPECT_EQ(m_Device.get(), IAnalogInInterface::NameServer.getObject("BufAI"));
    EXPECT_EQ(m_Device.get(), IBufferedAnalogInInterface::NameServer.getObject("BufAI"));
    EXPECT_EQ(static_cast<IDeviceInterface*>(m_Device.get()), m_Device->device());
}

TEST_F(BufferedSimAnalogInTest, DestroyingARunningDeviceEndsItsThread)
{
    recordAllChannels();
    m_Device->connectToDevice();
    ASSERT_TRUE(m_Watcher->waitFor(1));
    // No event arrives in the 250 ms after destruction, which is longer than one cycle.
    m_Device.reset();
    const std::size_t Seen = m_Watcher->count();
    std::this_thread::sleep_for(milliseconds(250));
    EXPECT_EQ(Seen, m_Watcher->count());
}

class BufferedSimIoDeviceTest : public SimFixture {
protected:
    CBufferedSimIoDeviceFactory m_Factory;
};

TEST_F(BufferedSimIoDeviceTest, PartsComeFromTheElementsPresent)
{
    // Outlives the rack, whose thread delivers to it.
    CycleWatcher Watcher;
    // Only the parts named in the tree are built and registered as Rack1_AnalogIn and
    // Rack1_DigitalIn. Channel 0 starts at 2.5 from AnalogInValues, and the digital inputs read
    // 0x5 from DigitalInStates.
    auto Rack = create<CBufferedSimIoDevice>(
        m_Factory, deviceTree("Rack1", "<AnalogIn/><DigitalIn/><DigitalInStates>0x5</DigitalInStates>"
                                       "<AnalogInValues><Channel0>2.5</Channel0></AnalogInValues>"));
    ASSERT_NE(nullptr, Rack->bufferedSimAnalogIn());
    EXPECT_EQ(Rack->AnalogIn(), IBufferedAnalogInInterface::NameServer.getObject("Rack1_AnalogIn"));
    EXPECT_EQ(Rack->DigIn(), IDigitalInInterface::NameServer.getObject("Rack1_DigitalIn"));
    EXPECT_EQ(nullptr, Rack->AnalogOut());
    EXPECT_EQ(nullptr, Rack->DigOut());

    CBufferedSimAnalogIn* Input = Rack->bufferedSimAnalogIn();
    auto Buffer = std::make_shared<RecordingBuffer>();
    Input->setBuffer(Buffer, 0);
    Input->setChannelEventListener(0, &Watcher);
    // Blocks arrive while the simulated bus is disconnected. The digital input, by contrast, fails
    // until bus().connect().
    EXPECT_FALSE(bus().isConnected());
    Rack->connectToDevice();
    ASSERT_TRUE(Watcher.waitFor(1));
    Rack->disconnectFromDevice();
    const auto Block = Buffer->blocks().at(0);
    for (double Sample : Block) {
        ASSERT_GE(Sample, 2.4 - 1e-9);
        ASSERT_LE(Sample, 2.598 + 1e-9);
    }
    EXPECT_THROW(Rack->DigIn()->getInputs(), CDeviceAccessException);
    bus().connect();
    EXPECT_EQ(0x5u, Rack->DigIn()->getInputs());
}

TEST_F(BufferedSimIoDeviceTest, WithoutAnalogInputConnectDoesNothing)
{
    // With only outputs, no buffered analog input exists, and connect and disconnect do not throw.
    auto Rack = create<CBufferedSimIoDevice>(m_Factory, deviceTree("Rack6", "<AnalogOut/><DigitalOut/>"));
    EXPECT_EQ(nullptr, Rack->bufferedSimAnalogIn());
    EXPECT_NE(nullptr, IAnalogOutInterface::NameServer.getObjectOrDefault("Rack6_AnalogOut", nullptr));
    EXPECT_NE(nullptr, IDigitalOutInterface::NameServer.getObjectOrDefault("Rack6_DigitalOut", nullptr));
    EXPECT_NO_THROW(Rack->connectToDevice());
    EXPECT_NO_THROW(Rack->disconnectFromDevice());
}

TEST_F(BufferedSimIoDeviceTest, DestroyingARunningDeviceEndsItsThread)
{
    // Declared before the rack, so it is destroyed after it.
    CycleWatcher Watcher;
    auto Rack = create<CBufferedSimIoDevice>(m_Factory, deviceTree("Rack7", "<AnalogIn/>"));
    Rack->bufferedSimAnalogIn()->setChannelEventListener(3, &Watcher);
    Rack->connectToDevice();
    ASSERT_TRUE(Watcher.waitFor(1));
    Rack.reset();
    // Destroying a running rack also removes its analog input's name.
    EXPECT_FALSE(IAnalogInInterface::NameServer.isNameRegistered("Rack7_AnalogIn"));
}

} // namespace VxlSimTest
