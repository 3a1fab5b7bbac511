// Digital output channels: switching, inversion, software PWM and pulses,
// and their factory. PWM timing runs on a manually stepped timer manager.
#include "io_test_devices.h"

#include <common/Exceptions.h>
#include <device/io/DigitalOutChannel.h>
#include <device/io/DigitalOutPWMTimer.h>
#include <kelvo/AlarmTimer.h>
#include <kelvo/Thread.h>
#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>

using namespace Vxl;
using boost::property_tree::ptree;
using VxlIoTest::RecordingDigitalIn;
using VxlIoTest::RecordingDigitalOut;
using VxlIoTest::TaggedListener;

namespace {

// Each pair holds the manual-timer time of a write and the level written to the device. Tests
// compare whole vectors, so both the order and the number of writes are checked.
typedef std::vector<std::pair<uint64_t, bool>> tEdges;

// Every test gets a fresh manual timer manager, so PWM and pulse alarms fire only inside advance()
// calls and every write time is set by the test.
class DigitalOutChannelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Manager = std::make_shared<Kelvo::CManualAlarmTimerManager>();
        // The PWM timer manager is a static shared by all channels. TearDown clears it so that no
        // later test, such as the real-timer one, inherits this test's manual manager.
        CDigitalOutPWMTimer::PwmTimerManager = Manager;
        // The clock reads Manager at each write instead of capturing a time once. Each recorded
        // edge therefore carries the manual time current when the timer fired.
        Device.setClock([this] { return Manager->now(); });
    }
    void TearDown() override { CDigitalOutPWMTimer::PwmTimerManager.reset(); }

    std::unique_ptr<CDigitalOutChannel> configured(bool Invert = false, const ptree& Properties = ptree())
    {
        auto Channel = std::make_unique<CDigitalOutChannel>(&Device, 2, Invert);
        // Even empty properties give the channel a usable cycle. The tests show a 100 ms cycle
        // afterwards, so a 50% duty switches every 50 ms. A channel never configured refuses duty
        // cycles because its cycle duration is zero.
        Channel->setProperties(Properties);
        return Channel;
    }

    // (time, state) of every write since the last call.
    tEdges newEdges()
    {
        tEdges Edges;
        const auto Writes = Device.writes();
        // Starting at m_Seen returns only the writes made since the previous call. writes() hands
        // back a copy taken under the device's record mutex.
        for (std::size_t i = m_Seen; i < Writes.size(); ++i) {
            Edges.emplace_back(Writes[i].At, Writes[i].On);
        }
        m_Seen = Writes.size();
        return Edges;
    }

    std::shared_ptr<Kelvo::CManualAlarmTimerManager> Manager;
    RecordingDigitalOut Device{"DO", 8};

private:
    // Index of the first write that newEdges() has not yet returned.
    std::size_t m_Seen = 0;
};

} // namespace

TEST_F(DigitalOutChannelTest, InvertedChannelWritesTheOppositeAndReportsItsOwnState)
{
    auto Channel = configured(true);
    EXPECT_TRUE(newEdges().empty()); // creation and configuration write nothing
    EXPECT_FALSE(Channel->pwmModeActive());
    // The channel is inverted, so a logical on becomes a device write of false. isOn() still
    // reports the channel's own logical state.
    Channel->writeOn(true);
    ASSERT_EQ(Device.writes().size(), 1u);
    EXPECT_EQ(Device.writes()[0].Channel, 2);
    EXPECT_FALSE(Device.writes()[0].On);
    EXPECT_TRUE(Channel->isOn());
    EXPECT_FALSE(Device.isOn(2));
}

TEST_F(DigitalOutChannelTest, DutyCyclesOfZeroAndHundredHoldTheOutput)
{
    auto Channel = configured();
    // No duty cycle has been set, so entering PWM mode holds the output off. The result is one
    // write of false at time 0 and nothing during the next 500 ms.
    Channel->setPWMMode(true);
    EXPECT_TRUE(Channel->pwmModeActive());
    EXPECT_EQ(newEdges(), (tEdges{{0, false}}));
    Manager->advance(500);
    EXPECT_TRUE(newEdges().empty());

    // 100% switches on at once (at time 500) and then produces no further edges, just as 0% held
    // the output off.
    Channel->setPWMDutyCycle(100);
    EXPECT_EQ(newEdges(), (tEdges{{500, true}}));
    Manager->advance(500);
    EXPECT_TRUE(newEdges().empty());

    Channel->setPWMDutyCycle(50);
    // advance(0) first fires the alarm due at the current time. The 150 ms step then shows the
    // full pattern: on at 1000, off after 50 ms of the 100 ms cycle, on again at 1100.
    Manager->advance(0);
    Manager->advance(150);
    EXPECT_EQ(newEdges(), (tEdges{{1000, true}, {1050, false}, {1100, true}, {1150, false}}));
}

TEST_F(DigitalOutChannelTest, DutyCycleAboveHundred)
{
    auto Channel = configured();
    Channel->setPWMMode(true);
    // The safe variant does not throw for 250%. The output is switched on at once and then held,
    // as for 100%.
    Channel->safeWritePWMDutyCycle(250);
    Manager->advance(300);
    EXPECT_EQ(newEdges(), (tEdges{{0, false}, {0, true}}));

    Channel->setPWMDutyCycle(50);
    try {
        // With the 100 ms default cycle, 250% asks for a 250 ms on duration, and the range check
        // reports both values.
        Channel->setPWMDutyCycle(250);
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "Cycle duration [100] less than on-duration[250].");
    }
    // 42949673 times the 100 ms cycle is 4294967300, just beyond the 32-bit unsigned range. The
    // test expects this call to be refused as well.
    EXPECT_THROW(Channel->setPWMDutyCycle(42949673), std::range_error);
    Manager->advance(100);
    // The failed calls left the 50% duty in place: on at 300, off at 350, on at 400.
    EXPECT_EQ(newEdges(), (tEdges{{300, true}, {350, false}, {400, true}}));
}

TEST_F(DigitalOutChannelTest, ValuesSetOutsidePwmModeAreOnlyStored)
{
    auto Channel = configured();
    // Outside PWM mode the duty cycle is only stored, so 200 ms pass without any write.
    Channel->setPWMDutyCycle(30);
    Manager->advance(200);
    EXPECT_TRUE(newEdges().empty());
    Channel->setPWMMode(true);
    Manager->advance(100);
    // Entering PWM mode at 200 starts a cycle there: on at 200, off 30 ms later for 30%, and the
    // next cycle at 300.
    EXPECT_EQ(newEdges(), (tEdges{{200, true}, {230, false}, {300, true}}));
}

TEST_F(DigitalOutChannelTest, NewCycleDurationKeepsTheOnDuration)
{
    auto Channel = configured();
    Channel->setPWMDutyCycle(50);
    Channel->setPWMMode(true);
    // Fires the first on edge at 0 before the cycle is changed.
    Manager->advance(0);
    // The 50 ms on duration is kept, so the duty drops to 25% of the new 200 ms cycle: on at 0,
    // off at 50, on at 200, off at 250.
    Channel->setPWMCycleDuration(200);
    Manager->advance(250);
    EXPECT_EQ(newEdges(), (tEdges{{0, true}, {50, false}, {200, true}, {250, false}}));
}

TEST_F(DigitalOutChannelTest, LeavingPwmModeStopsTheTimerAndSwitchesOff)
{
    auto Channel = configured();
    Channel->setPWMMode(false); // also when PWM mode was off
    EXPECT_EQ(newEdges(), (tEdges{{0, false}}));

    Channel->setPWMDutyCycle(50);
    Channel->setPWMMode(true);
    Manager->advance(10);
    // Leaving PWM mode at 10 writes off at once and cancels the pending alarm, so the following
    // 500 ms add nothing.
    Channel->setPWMMode(false);
    EXPECT_FALSE(Channel->pwmModeActive());
    Manager->advance(500);
    EXPECT_EQ(newEdges(), (tEdges{{0, true}, {10, false}}));
}

TEST_F(DigitalOutChannelTest, PulseTrainRunsUnderTheDeviceLockAndStops)
{
    auto Channel = configured();
    const int LocksBefore = Device.locks();
    // Judged by the edges, this is 10 ms on, three pulses and 20 ms off. The 30 ms period gives on
    // at 0, 30 and 60 and off at 10, 40 and 70, and nothing is written after that.
    Channel->pulse(10, 3, 20);
    // The call itself takes the device lock exactly once and releases it before returning. Writes
    // made later during advance() take the lock through writeOutput.
    EXPECT_EQ(Device.locks(), LocksBefore + 1);
    EXPECT_EQ(Device.unlocks(), Device.locks());
    // A pulse train does not count as PWM mode, either while it runs or after it ends.
    EXPECT_FALSE(Channel->pwmModeActive());
    Manager->advance(300);
    EXPECT_EQ(newEdges(), (tEdges{{0, true}, {10, false}, {30, true}, {40, false}, {60, true}, {70, false}}));
    EXPECT_FALSE(Channel->pwmModeActive());
}

TEST_F(DigitalOutChannelTest, ZeroCycleDurationIsRefused)
{
    {
        // Built without setProperties, this channel has a zero cycle duration and refuses to
        // derive an on duration from a duty cycle.
        auto Unconfigured = std::make_unique<CDigitalOutChannel>(&Device, 1, false);
        try {
            Unconfigured->setPWMDutyCycle(50);
            FAIL() << "no exception";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "Cycle duration [0ms] not allowed");
        }
    }
    ptree Properties;
    Properties.put("PWMCycleDuration_ms", 0);
    CDigitalOutChannel Channel(&Device, 1, false);
    try {
        // A configured zero cycle is refused with the same message, and neither failure writes to
        // the device.
        Channel.setProperties(Properties);
        FAIL() << "no exception";
    } catch (const std::range_error& e) {
        EXPECT_STREQ(e.what(), "Cycle duration [0ms] not allowed");
    }
    EXPECT_TRUE(newEdges().empty());
}

TEST_F(DigitalOutChannelTest, ConfiguredDurationsAreUsed)
{
    ptree Properties;
    Properties.put("PWMCycleDuration_ms", 40);
    Properties.put("PWMOnDuration_ms", 10);
    auto Channel = configured(false, Properties);
    Channel->setPWMMode(true);
    Manager->advance(40);
    // A 40 ms cycle with 10 ms on gives on at 0, off at 10 and on at 40.
    EXPECT_EQ(newEdges(), (tEdges{{0, true}, {10, false}, {40, true}}));

    // An on duration beyond the cycle fails and keeps the previous one.
    ptree TooLong;
    TooLong.put("PWMCycleDuration_ms", 40);
    TooLong.put("PWMOnDuration_ms", 50);
    EXPECT_THROW(Channel->setProperties(TooLong), std::range_error);
    Manager->advance(40);
    // The edges continue the 10-of-40 pattern (off at 50, on at 80), so the rejected 50 ms on
    // duration changed nothing.
    EXPECT_EQ(newEdges(), (tEdges{{50, false}, {80, true}}));
}

TEST_F(DigitalOutChannelTest, ThrowingPwmOperationsReleaseTheLock)
{
    auto Channel = configured();
    // There is one operation for each range check: a duty above 100%, an on duration longer than
    // the 100 ms cycle, and a zero cycle.
    const std::vector<std::function<void()>> Throwing = {
        [&] { Channel->setPWMDutyCycle(101); },
        [&] { Channel->setPWMOnDuration(1000); },
        [&] { Channel->setPWMCycleDuration(0); },
    };
    for (const auto& Operation : Throwing) {
        EXPECT_THROW(Operation(), std::range_error);
        // After every throw the lock counts must match and the nesting depth must be back at 0.
        EXPECT_EQ(Device.locks(), Device.unlocks());
        EXPECT_EQ(Device.depth(), 0);
    }
}

TEST_F(DigitalOutChannelTest, FailingSwitchIsLoggedAndLaterEdgesFollow)
{
    VxlTest::LogCapture Capture({"VxlDeviceLogger"});
    auto Channel = configured();
    Channel->setPWMDutyCycle(50);
    Channel->setPWMMode(true);
    // The third write, the on edge at 100, throws inside writeOutput. It is neither recorded nor
    // applied, so the edge list jumps from 50 to 150, and the timer goes on with later edges.
    Device.failWrite(3);
    Manager->advance(200);
    EXPECT_EQ(newEdges(), (tEdges{{0, true}, {50, false}, {150, false}, {200, true}}));
    // The failure reaches the device logger with the exception's text.
    EXPECT_TRUE(Capture.containsFragment("VxlDeviceLogger", "output write failed"));
}

TEST_F(DigitalOutChannelTest, ChannelDeletedWhileASwitchIsDue)
{
    auto Channel = configured();
    Channel->setPWMDutyCycle(50);
    Channel->setPWMMode(true);
    // This is one ms before the off edge due at 50. Deleting the channel must cancel that edge, so
    // only the on edge at 0 is ever written.
    Manager->advance(49);
    Channel.reset();
    Manager->advance(200);
    EXPECT_EQ(newEdges(), (tEdges{{0, true}}));
}

TEST(DigitalOutChannelRealTimer, ChannelDeletedWhileItsTimerRuns)
{
    // The shared_ptr takes ownership of the manager that the factory returns. Time here is real,
    // so the test sleeps instead of advancing.
    auto Manager = std::shared_ptr<Kelvo::CAlarmTimerManager>(Kelvo::CAlarmTimer::createTimerManager());
    CDigitalOutPWMTimer::PwmTimerManager = Manager;
    RecordingDigitalOut Device("DOReal", 8);
    // Each of the five rounds runs 2 ms cycles with 1 ms on. After the channel is deleted, 5 ms of
    // sleep must add no write. Repeating the round raises the chance of deleting while an alarm is
    // in flight.
    for (int Round = 0; Round < 5; ++Round) {
        auto Channel = std::make_unique<CDigitalOutChannel>(&Device, 0, false);
        Channel->setPWMCycleDuration(2);
        Channel->setPWMOnDuration(1);
        Channel->setPWMMode(true);
        Kelvo::CThread::sleep(5);
        Channel.reset();
        const std::size_t Written = Device.writes().size();
        Kelvo::CThread::sleep(5);
        EXPECT_EQ(Device.writes().size(), Written);
    }
    CDigitalOutPWMTimer::PwmTimerManager.reset();
}

TEST_F(DigitalOutChannelTest, DetachedChannelRefusesDeviceOperations)
{
    auto Own = std::make_unique<RecordingDigitalOut>("DOGone", 8);
    // This constructor also takes a name. The device is destroyed while the channel still lives.
    CDigitalOutChannel Channel("Gone", Own.get(), 1, false);
    Channel.setProperties(ptree());
    Own.reset();
    // The channel no longer reports a device, and each operation that needs one throws
    // CNullPointerException.
    EXPECT_EQ(Channel.IoInterface(), nullptr);
    EXPECT_THROW(Channel.writeOn(true), CNullPointerException);
    EXPECT_THROW(Channel.isOn(), CNullPointerException);
    EXPECT_THROW(Channel.setPWMMode(true), CNullPointerException);
}

TEST_F(DigitalOutChannelTest, DeviceEventsAreForwarded)
{
    std::vector<std::pair<int, int>> Log;
    TaggedListener Listener(7, &Log);
    auto Channel = configured();
    Channel->addEventListener(&Listener);
    // Only the event for channel 2, the channel's own number, reaches the listener. The event for
    // channel 3 is dropped, leaving one log entry tagged 7.
    Device.emitChannelEvent(2, IRemoteIoChannel::EVENT_ON_STATE_CHANGED);
    Device.emitChannelEvent(3, IRemoteIoChannel::EVENT_ON_STATE_CHANGED);
    EXPECT_EQ(Log, (std::vector<std::pair<int, int>>{{7, 2}}));
}

TEST_F(DigitalOutChannelTest, FactoryBuildsOnDigitalOutputDevicesOnly)
{
    RecordingDigitalIn Input("DIOnly", 8);
    CDigitalOutChannelFactory Factory;
    EXPECT_EQ(Factory.getTypeName(), "Vxl::CDigitalOutChannel");

    ptree Tree;
    Tree.put("Device", "DO");
    Tree.put("ChannelName", "Valve1");
    // Channel 258 lands on device channel 2 (258 − 256), as the write check below shows.
    Tree.put("ChannelNo", "258");
    // Inverted "1" makes writeOn(false) write true to the device.
    Tree.put("Inverted", "1");
    std::unique_ptr<IIoChannelInterface> Channel(Factory.createObject(Tree));
    auto* Out = dynamic_cast<CDigitalOutChannel*>(Channel.get());
    ASSERT_NE(Out, nullptr);
    // The created channel is registered under its ChannelName.
    EXPECT_EQ(CDigitalOutChannel::NameServer.getObject("Valve1"), Out);
    Out->writeOn(false);
    EXPECT_EQ(Device.writes().back().Channel, 2);
    EXPECT_TRUE(Device.writes().back().On);

    // An input-only device with this name exists, yet creation fails with a configuration error.
    // The channel name is changed first so that the failure cannot come from "Valve1" being taken.
    Tree.put("Device", "DIOnly");
    Tree.put("ChannelName", "Valve2");
    EXPECT_THROW(Factory.createObject(Tree), CConfigurationException);
}
