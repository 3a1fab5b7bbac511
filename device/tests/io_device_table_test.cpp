// Channel tables of I/O devices, channel-event delivery and the binding of
// channel objects to their device.
#include "io_test_devices.h"

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Vxl;
using VxlIoTest::TaggedListener;
using VxlIoTest::TestIoDevice;

namespace {

// Pairs of channel number and event id, in the order they were delivered.
typedef std::vector<std::pair<int, int>> tEventLog;

// A channel object that listens for its own number and counts what it gets.
class TestChannel : public IRemoteIoChannel, public Kelvo::IEventListener {
public:
    TestChannel(IIoDeviceInterface* Device, uint16_t Number, tEventLog* Log = nullptr)
        : IRemoteIoChannel(Device, Number), m_Log(Log)
    {
        // The listener slot is set before establish() and released in the destructor.
        Device->setChannelEventListener(Number, this);
        establish();
    }
    // Passing this releases the slot only if it still holds this channel, so a successor on the
    // same number keeps its slot.
    ~TestChannel() override { releaseChannelEventListener(this); }
    void deviceEvent(int EventId) override
    {
        ++m_Count;
        if (m_Log) {
            m_Log->emplace_back(getChannelNr(), EventId);
        }
    }
    int count() const { return m_Count; }

private:
    tEventLog* m_Log;
    // Atomic because events arrive on the emitting thread while the test thread reads the counts.
    std::atomic<int> m_Count{0};
};

std::size_t listenerSlots(const IIoDeviceInterface& Device)
{
    return Device.channelEventListeners()->size();
}

std::size_t channelSlots(const IIoDeviceInterface& Device)
{
    return Device.channelTable()->size();
}

} // namespace

TEST(IoDeviceTables, NewDeviceHas32EmptyListenerAndChannelEntries)
{
    TestIoDevice Device("Dev", 8);
    ASSERT_EQ(listenerSlots(Device), 32u);
    ASSERT_EQ(channelSlots(Device), 32u);
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ((*Device.channelEventListeners())[i], nullptr);
        EXPECT_EQ((*Device.channelTable())[i], nullptr);
    }
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(1000), nullptr);
}

TEST(IoDeviceTables, ListenerTableGrowsToTheNextMultipleOf32AboveTheChannel)
{
    TestIoDevice Device("Dev", 8);
    tEventLog Log;
    TaggedListener Listener(1, &Log);
    // Channel 40 needs the next multiple of 32 above it, so the table grows from 32 to 64 slots.
    // Channel 64 then needs 96, because 64 itself is one past the end.
    Device.setChannelEventListener(40, &Listener);
    EXPECT_EQ(listenerSlots(Device), 64u);
    EXPECT_EQ((*Device.channelEventListeners())[40], &Listener);
    Device.setChannelEventListener(64, &Listener);
    EXPECT_EQ(listenerSlots(Device), 96u);
}

TEST(IoDeviceTables, ChannelTableDoublesOrGrowsToTwiceTheNumber)
{
    TestIoDevice Device("Dev", 8);
    // Channel 40 on a 32-slot table doubles it to 64; channel 100 doubles 64 to 128, which is
    // enough.
    TestChannel At40(&Device, 40);
    EXPECT_EQ(channelSlots(Device), 64u);
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(40), &At40);
    TestChannel At100(&Device, 100);
    EXPECT_EQ(channelSlots(Device), 128u);

    TestIoDevice Fresh("Fresh", 8);
    // On a fresh 32-slot table, doubling to 64 would not reach 100, so the table grows to twice
    // the number: 200.
    TestChannel Far(&Fresh, 100);
    EXPECT_EQ(channelSlots(Fresh), 200u);
    EXPECT_EQ(Fresh.findRegisteredRemoteIoChannel(100), &Far);
    // A number beyond the table gives nullptr instead of throwing.
    EXPECT_EQ(Fresh.findRegisteredRemoteIoChannel(1000), nullptr);
}

TEST(IoDeviceEvents, PackedEventsAddressChannelsZeroTo255)
{
    TestIoDevice Device("Dev", 256);
    tEventLog Log;
    TestChannel Three(&Device, 3, &Log);
    TestChannel Last(&Device, 255, &Log);

    // The low byte is the event id and the next byte the channel: 0x0302 is channel 3, event 2.
    // 0x10302 drops bit 16 and gives the same event. 0xFF02 is channel 255, event 2.
    Device.emitChannelEvent(0x0302);
    Device.emitChannelEvent(0x10302); // higher bits are ignored
    Device.emitChannelEvent(0xFF02);  // channel 255, never all channels
    EXPECT_EQ(Log, (tEventLog{{3, 2}, {3, 2}, {255, 2}}));
}

TEST(IoDeviceEvents, ChannelAtOrBeyondTheChannelCountIsRefused)
{
    TestIoDevice Device("Dev", 8);
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    try {
        // With 8 channels, the highest valid number is 7. The refusal is thrown as
        // std::out_of_range and also logged at error level by ExceptionLogger.
        Device.emitChannelEvent(8, 1);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Channel number 8 out of range (max. channel 7).");
    }
    EXPECT_TRUE(Capture.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception std::out_of_range thrown: Channel number 8 out of range (max. channel 7)."));
}

TEST(IoDeviceEvents, AllChannelsServesTheSetListenersInOrder)
{
    TestIoDevice Device("Dev", 8);
    tEventLog Log;
    TestChannel C5(&Device, 5, &Log);
    TestChannel C0(&Device, 0, &Log);
    TestChannel C7(&Device, 7, &Log);
    TestChannel C2(&Device, 2, &Log);
    TestChannel Beyond(&Device, 9, &Log); // beyond the channel count

    Device.emitChannelEvent(IIoDeviceInterface::ALL_CHANNELS, 1);
    // Listeners are served in channel order, not in binding order. Channel 9, beyond the channel
    // count of 8, gets nothing.
    EXPECT_EQ(Log, (tEventLog{{0, 1}, {2, 1}, {5, 1}, {7, 1}}));
}

TEST(IoDeviceEvents, ChannelsBeyondTheListenerTableHaveNoListener)
{
    TestIoDevice Device("Dev", 40);
    tEventLog Log;
    std::vector<std::unique_ptr<TaggedListener>> Listeners;
    for (int i = 0; i < 32; ++i) {
        Listeners.push_back(std::make_unique<TaggedListener>(i, &Log));
        Device.setChannelEventListener(uint16_t(i), Listeners.back().get());
    }
    // Listeners on channels 0 to 31 fit the initial 32 slots, so the table never grows even though
    // the device has 40 channels.
    ASSERT_EQ(listenerSlots(Device), 32u);

    EXPECT_NO_THROW(Device.emitChannelEvent(IIoDeviceInterface::ALL_CHANNELS, 4));
    ASSERT_EQ(Log.size(), 32u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(Log[i], std::make_pair(i, 4));
    }
    Log.clear();
    // Channel 35 is inside the channel count but beyond the listener table, so it has no listener
    // and no error. Channel 40 is outside the count and throws.
    EXPECT_NO_THROW(Device.emitChannelEvent(35, 4));
    EXPECT_TRUE(Log.empty());
    EXPECT_THROW(Device.emitChannelEvent(40, 4), std::out_of_range);
}

TEST(IoChannelBinding, DestroyedChannelLeavesNoEntriesBehind)
{
    TestIoDevice Device("Dev", 8);
    tEventLog Log;
    auto Channel = std::make_unique<TestChannel>(&Device, 3, &Log);
    Channel.reset();
    EXPECT_EQ((*Device.channelEventListeners())[3], nullptr);
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(3), nullptr);
    // After its channel is destroyed, an event on channel 3 reaches nobody.
    Device.emitChannelEvent(3, 1);
    EXPECT_TRUE(Log.empty());
}

TEST(IoChannelBinding, DestroyingAReplacedChannelKeepsItsSuccessor)
{
    TestIoDevice Device("Dev", 8);
    tEventLog Log;
    auto First = std::make_unique<TestChannel>(&Device, 3, &Log);
    TestChannel Second(&Device, 3, &Log);
    // The second channel on 3 took over both entries, and destroying the first must not clear
    // them.
    First.reset();
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(3), &Second);
    Device.emitChannelEvent(3, 2);
    EXPECT_EQ(Second.count(), 1);
}

TEST(IoChannelBinding, ChannelOutlivingItsDeviceIsDetached)
{
    auto Device = std::make_unique<TestIoDevice>("Dev", 8);
    TestChannel Channel(Device.get(), 3);
    TestChannel Replaced(Device.get(), 4);
    TestChannel Replacement(Device.get(), 4);
    // Destroying the device detaches every channel bound to it, including one that was replaced on
    // its number.
    Device.reset();
    EXPECT_EQ(Channel.IoInterface(), nullptr);
    EXPECT_EQ(Replaced.IoInterface(), nullptr);
    EXPECT_EQ(Replacement.IoInterface(), nullptr);
}

TEST(IoChannelBinding, NullDeviceIsRefused)
{
    // The constructor refuses a null device with CNullPointerException.
    EXPECT_THROW(TestChannel(nullptr, 1), CNullPointerException);
}

// Emission takes a snapshot of the tables, so binding and unbinding channels
// on another thread is safe as long as the channels stay alive. The emitter
// goes on until the binder has done all its rounds, and the binder waits for
// events between its rounds, so they overlap also on one busy CPU.
TEST(IoChannelBinding, EventsWhileChannelsAreBoundAndUnbound)
{
    constexpr int Rounds = 20000;
    constexpr int RoundsPerWait = 50;
    TestIoDevice Device("Dev", 8);
    std::atomic<long> Emitted{0};
    std::atomic<int> RoundsDone{0};
    // Channels stay alive until after the join, so an emission never reaches a destroyed listener.
    std::vector<std::unique_ptr<TestChannel>> Channels;
    Channels.reserve(Rounds);

    std::thread Binder([&] {
        for (int Round = 0; Round < Rounds; ++Round) {
            const auto Number = uint16_t(Round % 8);
            Channels.push_back(std::make_unique<TestChannel>(&Device, Number));
            // Clearing the listener three numbers ahead interleaves unbinding with binding across
            // all eight numbers.
            Device.setChannelEventListener(uint16_t((Number + 3) % 8), nullptr);
            if ((Round + 1) % RoundsPerWait == 0) {
                // The emission that ends this wait began after these bindings.
                const long Seen = Emitted.load();
                // The emission under way when Emitted was read may have begun before these
                // bindings. Waiting for a second increment guarantees that one full emission
                // started after them.
                while (Emitted.load() < Seen + 2) {
                    std::this_thread::yield();
                }
            }
            RoundsDone.store(Round + 1);
        }
    });
    // The emitter keeps running until the binder reports every round done.
    for (long i = 0; RoundsDone.load() < Rounds; ++i) {
        Device.emitChannelEvent(uint16_t(i % 8), 1);
        Device.emitChannelEvent(IIoDeviceInterface::ALL_CHANNELS, 2);
        Emitted.store(i + 1);
    }
    Binder.join();

    ASSERT_EQ(Channels.size(), std::size_t(Rounds));
    int Received = 0;
    for (const auto& Channel : Channels) {
        Received += Channel->count();
    }
    // Each wait of the binder was ended by an emission to all channels that
    // found at least the channel bound last.
    EXPECT_GE(Received, Rounds / RoundsPerWait);
}
