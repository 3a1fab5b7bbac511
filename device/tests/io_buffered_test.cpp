// Buffered analog input: sample buffers and the channel that hands its
// scaling to the device.
#include "io_analog_test_devices.h"

#include <common/Exceptions.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/BufferedAnalogIn.h>
#include <device/io/SampleBuffer.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Vxl;
using boost::property_tree::ptree;
using VxlIoTest::ProbeScaling;
using VxlIoTest::RecordingBufferedAnalogIn;

namespace {

// Copies the data between beginAccess and endAccess, so the copy is taken while access is held and
// the test compares it after release.
std::vector<double> contents(const CStdVectorSampleBuffer& Buffer)
{
    Buffer.beginAccess();
    std::vector<double> Copy = Buffer.data();
    Buffer.endAccess();
    return Copy;
}

} // namespace

TEST(SampleBuffer, NewBufferHasItsDefaults)
{
    CStdVectorSampleBuffer Buffer;
    // Defaults: 0.1 s sample time, 0 ms cycle time, a default-constructed time point and no data.
    EXPECT_EQ(Buffer.sampleTime_s(), 0.1);
    EXPECT_EQ(Buffer.cycleTime_ms(), 0);
    EXPECT_EQ(Buffer.timeStamp(), tSampleTimePoint());
    EXPECT_TRUE(contents(Buffer).empty());
}

TEST(SampleBuffer, KeepsExactlyTheLastBlockAndItsTime)
{
    CStdVectorSampleBuffer Buffer;
    const std::vector<double> First = {1, 2, 3, 4, 5};
    const std::vector<double> Second = {7, 8, 9};
    const tSampleTimePoint T(std::chrono::nanoseconds(123456789));
    Buffer.storeSampleData(First, tSampleTimePoint());
    // Each store replaces the data rather than appending to it: after {1..5} and then {7,8,9},
    // only {7,8,9} remains, stamped with T.
    Buffer.storeSampleData(Second, T);
    EXPECT_EQ(contents(Buffer), Second);
    EXPECT_EQ(Buffer.timeStamp(), T);
    // Storing an empty span leaves the buffer empty.
    Buffer.storeSampleData(gsl::span<const double>(), T);
    EXPECT_TRUE(contents(Buffer).empty());
}

TEST(SampleBuffer, AssignmentCopiesTheTimesAndKeepsTheData)
{
    CStdVectorSampleBuffer Source;
    const tSampleTimePoint T(std::chrono::seconds(5));
    Source.setSampleTime(0.25);
    Source.setCycleTime(40);
    Source.storeSampleData(std::vector<double>{1, 2}, T);

    CStdVectorSampleBuffer Target;
    Target.storeSampleData(std::vector<double>{9}, tSampleTimePoint());
    // Assignment copies sample time, cycle time and timestamp but not the samples, so Target still
    // holds {9} rather than {1,2}.
    Target = Source;
    EXPECT_EQ(Target.sampleTime_s(), 0.25);
    EXPECT_EQ(Target.cycleTime_ms(), 40);
    EXPECT_EQ(Target.timeStamp(), T);
    EXPECT_EQ(contents(Target), std::vector<double>{9});

    // Self-assignment must leave both the times and the data as they were.
    Target = Target;
    EXPECT_EQ(Target.cycleTime_ms(), 40);
    EXPECT_EQ(contents(Target), std::vector<double>{9});
}

TEST(SampleBuffer, ReaderSeesWholeBlocksWhileAWriterStores)
{
    CStdVectorSampleBuffer Buffer;
    std::atomic<bool> Done{false};
    std::thread Writer([&] {
        for (int i = 1; i <= 2000; ++i) {
            // Block i holds i % 50 + 1 copies of i; for example, i = 51 gives two values of 51.0.
            // A torn block, mixing two stores, would hold unequal values.
            const std::vector<double> Block(std::size_t(i % 50 + 1), double(i));
            Buffer.storeSampleData(Block, tSampleTimePoint(std::chrono::milliseconds(i)));
        }
        Done = true;
    });
    // The reader polls until the writer has stored its last block, checking every block it sees
    // under access.
    while (!Done) {
        Buffer.beginAccess();
        const std::vector<double>& Data = Buffer.data();
        for (double Value : Data) {
            ASSERT_EQ(Value, Data.front());
        }
        Buffer.endAccess();
    }
    Writer.join();
}

TEST(BufferedAnalogInChannel, ReadsTheDeviceValueUnscaled)
{
    RecordingBufferedAnalogIn Device("BAI");
    CBufferedAnalogInChannel Channel("BAI1", &Device, 1);
    Channel.setDefaultScaling(new CLinearScaling(3, 1));
    // The default scaling (factor 3, offset 1) is handed to the device for channel 1, yet
    // readInput returns the device's 10 unchanged, so scaling is left to the device.
    EXPECT_EQ(Channel.readInput(), 10);
    EXPECT_EQ(Device.lastInputScaling(), Channel.scaling());
    EXPECT_EQ(Device.InputScalings.back().first, 1);
}

TEST(BufferedAnalogInChannel, ConfiguredScalingReachesTheDevice)
{
    RecordingBufferedAnalogIn Device("BAI");
    CBufferedAnalogInChannel Channel(&Device, 2);
    ptree Tree;
    Tree.put("ScalingFactor", 2);
    Tree.put("ScalingOffset", 1);
    // ScalingFactor and ScalingOffset create a linear scaling that becomes both the channel's
    // scaling and the one handed to the device.
    Channel.setProperties(Tree);
    auto* Linear = dynamic_cast<CLinearScaling*>(Device.lastInputScaling());
    ASSERT_NE(Linear, nullptr);
    EXPECT_EQ(Linear, Channel.scaling());
    EXPECT_EQ(Linear->getScalingFactor(), 2);
    EXPECT_EQ(Channel.readInput(), 10);
}

TEST(BufferedAnalogInChannel, UserScalingLeavesTheDeviceScalingCurrent)
{
    RecordingBufferedAnalogIn Device("BAI");
    CBufferedAnalogInChannel Channel(&Device, 0);
    Channel.setDefaultScaling(new CLinearScaling(2, 0));
    IScalingInterface* DeviceScaling = Channel.scaling();
    CUserScaling User;
    User.setUserScaling(new CLinearScaling(10, 1));
    // Registering a user scaling does not replace the channel's scaling; the device keeps the
    // default, and the user scaling reports that default as its device scaling.
    User.registerAt(&Channel);
    EXPECT_EQ(Channel.scaling(), DeviceScaling);
    EXPECT_EQ(Device.lastInputScaling(), DeviceScaling);
    EXPECT_EQ(User.deviceScaling(), DeviceScaling);
}

// A custom scaling taken over by a user scaling and then installed by the
// channel has one owner at every moment.
TEST(BufferedAnalogInChannel, InstalledDeviceScalingOfAUserScalingBelongsToTheChannel)
{
    int Destroyed = 0;
    RecordingBufferedAnalogIn Device("BAI");
    auto User = std::make_unique<CUserScaling>();
    {
        CBufferedAnalogInChannel Channel(&Device, 0);
        auto* Custom = new ProbeScaling(4, &Destroyed);
        Channel.setScaling(Custom);
        User->registerAt(&Channel);
        EXPECT_EQ(Channel.scaling(), Custom);
        EXPECT_EQ(Device.lastInputScaling(), Custom);
        // Destroying the user scaling while the channel lives must not delete Custom. It is
        // destroyed exactly once, when the channel leaves its scope.
        User.reset();
        EXPECT_EQ(Destroyed, 0);
    }
    EXPECT_EQ(Destroyed, 1);
}

TEST(BufferedAnalogInChannel, RemoveScalingHandsTheDefaultToTheDevice)
{
    RecordingBufferedAnalogIn Device("BAI");
    CBufferedAnalogInChannel Channel(&Device, 0);
    IScalingInterface* Default = Channel.scaling();
    // With only the default installed, removeScaling returns nullptr and hands the default to the
    // device again.
    EXPECT_EQ(Channel.removeScaling(), nullptr);
    EXPECT_EQ(Device.lastInputScaling(), Default);

    auto* Custom = new CLinearScaling(3, 0);
    Channel.setScaling(Custom);
    // The removed custom scaling now belongs to the caller through the unique_ptr, and the device
    // gets the default again.
    std::unique_ptr<IScalingInterface> Removed(Channel.removeScaling());
    EXPECT_EQ(Removed.get(), Custom);
    EXPECT_EQ(Device.lastInputScaling(), Default);
    const std::size_t Handed = Device.InputScalings.size();
    static_cast<CLinearScaling*>(Removed.get())->setScalingFactor(7); // no longer the channel's
    // Changing the removed scaling causes no new hand-over, because the channel no longer reacts
    // to its changes.
    EXPECT_EQ(Device.InputScalings.size(), Handed);
}

TEST(BufferedAnalogInChannel, ParameterChangeOfTheScalingReachesTheDevice)
{
    RecordingBufferedAnalogIn Device("BAI");
    CBufferedAnalogInChannel Channel(&Device, 3);
    auto* Linear = new CLinearScaling(1, 0);
    Channel.setScaling(Linear);
    // The log is cleared, so only the hand-over caused by the parameter change is counted.
    Device.InputScalings.clear();
    Linear->setScalingFactor(5);
    ASSERT_EQ(Device.InputScalings.size(), 1u);
    EXPECT_EQ(Device.InputScalings[0].first, 3);
    EXPECT_EQ(Device.InputScalings[0].second, Linear);
}

TEST(BufferedAnalogInChannel, ResetDefaultScalingHandsTheDefaultToTheDevice)
{
    RecordingBufferedAnalogIn Device("BAI");
    CBufferedAnalogInChannel Channel(&Device, 0);
    auto* Probe = new ProbeScaling(1);
    Channel.setDefaultScaling(Probe);
    Channel.setScaling(new CLinearScaling(9, 0));
    // The custom (9, 0) scaling replaced Probe; the reset makes Probe current again, configures it
    // once through setProperties and hands it to the device.
    Channel.resetDefaultScaling();
    EXPECT_EQ(Channel.scaling(), Probe);
    EXPECT_EQ(Probe->SetPropertiesCalls, 1);
    EXPECT_EQ(Device.lastInputScaling(), Probe);
    Device.InputScalings.clear();
    Probe->setScalingFactor(2);
    // A later change to Probe still reaches the device, so the channel watches the restored
    // default again.
    EXPECT_EQ(Device.InputScalings.size(), 1u);
}

TEST(BufferedAnalogInChannel, BuffersAndRangesGoToTheDevice)
{
    RecordingBufferedAnalogIn Device("BAI");
    // Channel 260 reaches the device as uint8_t 260 mod 256 = 4, so both the buffer and the range
    // are set on channel 4.
    CBufferedAnalogInChannel Channel(&Device, 260);
    auto Buffer = std::make_shared<CStdVectorSampleBuffer>();
    Channel.setBuffer(Buffer);
    EXPECT_EQ(Channel.sampleBuffer(), Buffer);
    EXPECT_EQ(Device.Buffers.count(4), 1u);
    Channel.setInputRangeRaw(-5, 5);
    ASSERT_EQ(Device.Ranges.size(), 1u);
    EXPECT_EQ(Device.Ranges[0].first, 4);
    EXPECT_EQ(Device.Ranges[0].second, std::make_pair(-5.0, 5.0));
}

TEST(BufferedAnalogInDevice, IsFoundAsAnalogAndAsBufferedInput)
{
    RecordingBufferedAnalogIn Device("BAIBoth");
    // One device object is registered on both name servers under the same name, and a plain analog
    // channel can read it.
    EXPECT_EQ(IAnalogInInterface::NameServer.getObject("BAIBoth"), static_cast<IAnalogInInterface*>(&Device));
    EXPECT_EQ(IBufferedAnalogInInterface::NameServer.getObject("BAIBoth"), &Device);
    CAnalogInChannel Plain(&Device, 0);
    EXPECT_EQ(Plain.readInput(), 10);
}

TEST(BufferedAnalogInDevice, NameTakenOnTheSecondServerUndoesTheFirst)
{
    class Blocker : public VxlIoTest::CountingLockDevice, public IBufferedAnalogInInterface {
    public:
        // Only the CountingLockDevice base gets a name, so the blocker is placed on the buffered
        // name server by hand.
        Blocker() : VxlIoTest::CountingLockDevice("Blocker") {}
        uint16_t getNoOfChannels() const override { return 1; }
        IDeviceInterface* device() override { return this; }
        double readInput(uint8_t) override { return 0; }
        void setBuffer(std::shared_ptr<ISampleBufferInterface>, uint8_t) override {}
        std::shared_ptr<ISampleBufferInterface> buffer(uint8_t) const override { return nullptr; }
        int64_t samplesPerChannel() const override { return 0; }
        const tSampleTimePoint& timeStamp() const override { return m_T; }
        void setInputScaling(uint8_t, IScalingInterface*) override {}
        void setChannelRange(uint8_t, CDoubleRange) override {}
        const CBufferedAnalogInDeviceFlags& flags() const override { return m_F; }
        void setSampleRate_Hz(double) override {}
        double sampleRate_Hz() const override { return 0; }
        CDoubleRange sampleRateRange_Hz() const override { return CDoubleRange(0, 0); }

    private:
        tSampleTimePoint m_T{};
        CBufferedAnalogInDeviceFlags m_F{0};
    };
    Blocker Unnamed;
    IBufferedAnalogInInterface::NameServer.registerObject(&Unnamed, "Taken");
    // The name is free on the analog-in server but taken on the buffered one; construction throws,
    // and the first registration is undone.
    EXPECT_THROW(RecordingBufferedAnalogIn("Taken"), CConfigurationException);
    EXPECT_FALSE(IAnalogInInterface::NameServer.isNameRegistered("Taken"));
    // The name servers are static, so the name is released for later tests.
    IBufferedAnalogInInterface::NameServer.unregisterObject(&Unnamed);
}

TEST(BufferedAnalogInChannel, NamedChannelIsOnBothChannelNameServers)
{
    RecordingBufferedAnalogIn Device("BAI");
    {
        CBufferedAnalogInChannel Channel("Flow", &Device, 1);
        EXPECT_EQ(CAnalogInChannel::NameServer.getObject("Flow"), &Channel);
        EXPECT_EQ(CBufferedAnalogInChannel::NameServer.getObject("Flow"), &Channel);

        // Registering nullptr only reserves the name, so the second channel fails on it.
        CBufferedAnalogInChannel::NameServer.registerObject(nullptr, "Second");
        EXPECT_THROW(CBufferedAnalogInChannel("Second", &Device, 2), CConfigurationException);
        // The failed channel leaves no name on the other server and no table or listener entry for
        // channel 2.
        EXPECT_FALSE(CAnalogInChannel::NameServer.isNameRegistered("Second"));
        EXPECT_EQ(Device.findRegisteredRemoteIoChannel(2), nullptr);
        EXPECT_EQ(Device.channelEventListeners()->at(2), nullptr);
        CBufferedAnalogInChannel::NameServer.unregisterName("Second");
    }
    // Leaving the scope removes the channel from both name servers.
    EXPECT_FALSE(CAnalogInChannel::NameServer.isNameRegistered("Flow"));
    EXPECT_FALSE(CBufferedAnalogInChannel::NameServer.isNameRegistered("Flow"));
}

TEST(BufferedAnalogInChannelFactory, LooksTheDeviceUpAmongBufferedDevices)
{
    RecordingBufferedAnalogIn Device("BAI");
    VxlIoTest::RecordingAnalogIn Plain("PlainAI");
    CBufferedAnalogInChannelFactory Factory;
    // The type name is the qualified class name.
    EXPECT_EQ(Factory.getTypeName(), "Vxl::CBufferedAnalogInChannel");
    ptree Tree;
    Tree.put("Device", "BAI");
    Tree.put("ChannelName", "Buffered");
    Tree.put("ChannelNo", "1");
    std::unique_ptr<IIoChannelInterface> Channel(Factory.createObject(Tree));
    EXPECT_NE(dynamic_cast<CBufferedAnalogInChannel*>(Channel.get()), nullptr);

    Tree.put("Device", "PlainAI");
    Tree.put("ChannelName", "NotBuffered");
    // "PlainAI" is only a plain analog input, so the lookup among buffered devices fails with
    // CConfigurationException.
    EXPECT_THROW(Factory.createObject(Tree), CConfigurationException);
}
