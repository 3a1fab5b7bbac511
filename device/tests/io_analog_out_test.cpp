// Analog output channels: limits, scaling, switching, the cache and their
// factory.
#include "io_analog_test_devices.h"

#include <common/Exceptions.h>
#include <device/io/AnalogOutChannel.h>
#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

using namespace Vxl;
using boost::property_tree::ptree;
using VxlIoTest::PlainAnalogOut;
using VxlIoTest::RecordingAnalogIn;
using VxlIoTest::RecordingAnalogOut;

namespace {

// Records event ids in the order they arrive.
class EventRecorder : public Kelvo::IEventListener {
public:
    void deviceEvent(int EventId) override { Ids.push_back(EventId); }
    std::vector<int> Ids;
};

class AnalogOutChannelTest : public ::testing::Test {
protected:
    // Every channel drives device channel 3; the listener is attached only after configuration.
    std::unique_ptr<CAnalogOutChannel> channel(const ptree& Properties)
    {
        auto Channel = std::make_unique<CAnalogOutChannel>("AO1", &Device, 3);
        Channel->setProperties(Properties);
        Channel->addEventListener(&Events);
        return Channel;
    }

    // The minimum and maximum are raw device values; Factor sets the linear scaling that converts
    // them to channel units.
    static ptree limits(double Min, double Max, double Factor = 1)
    {
        ptree Tree;
        Tree.put("OutputValueMin", Min);
        Tree.put("OutputValueMax", Max);
        Tree.put("Scaling.<xmlattr>.Factor", Factor);
        return Tree;
    }

    // Returns the out_of_range message or "accepted"; any other exception propagates to the test.
    std::string failure(CAnalogOutChannel& Channel, double Value)
    {
        try {
            Channel.writeOutput(Value);
        } catch (const std::out_of_range& e) {
            return e.what();
        }
        return "accepted";
    }

    RecordingAnalogOut Device{"AODev"};
    EventRecorder Events;
};

} // namespace

TEST_F(AnalogOutChannelTest, NegativeValuesAreRefusedWithoutAMinimum)
{
    VxlTest::LogCapture Capture({"ExceptionLogger"});
    // With no configured minimum the lower limit is 0.
    auto Channel = channel(ptree());
    const std::string Message = "The output value -0.5 is smaller than the minimum output value of analog channel AO1";
    EXPECT_EQ(failure(*Channel, -0.5), Message);
    EXPECT_TRUE(Capture.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception std::out_of_range thrown: " + Message));
    EXPECT_TRUE(Device.Written.empty());
    EXPECT_TRUE(Events.Ids.empty());
    // The refused write must not leave the device locked.
    EXPECT_EQ(Device.locks(), Device.unlocks());
    EXPECT_EQ(failure(*Channel, 0), "accepted");
    EXPECT_EQ(Device.Written, std::vector<double>{0});
}

TEST_F(AnalogOutChannelTest, MaximumHasARelativeToleranceAndNoClipping)
{
    ptree Tree;
    Tree.put("OutputValueMax", 10);
    auto Channel = channel(Tree);
    // 10.00005 passes the maximum of 10 and is written unchanged, not clipped; 10.0002 fails, so
    // the relative tolerance lies between 5e-6 and 2e-5.
    EXPECT_EQ(failure(*Channel, 10.00005), "accepted");
    EXPECT_EQ(Device.Written.back(), 10.00005);
    EXPECT_EQ(failure(*Channel, 10.0002),
              "The output value 10.0002 is greater than the maximum output value of analog channel AO1");
    // The refused write leaves the cached value at the last accepted one.
    EXPECT_EQ(Channel->getOutputValue(), 10.00005);
}

TEST_F(AnalogOutChannelTest, LimitsAreRawAndFollowTheScaling)
{
    // Raw 0..10 with factor 2 gives channel limits 0..20.
    auto Channel = channel(limits(0, 10, 2));
    EXPECT_EQ(Channel->maxOutputValue(), 20);
    EXPECT_EQ(Channel->minOutputValue(), 0);
    Channel->writeOutput(20);
    // Channel value 20 is written to the device as raw 10.
    EXPECT_EQ(Device.Written.back(), 10);
    // safeWriteOutput clamps 25 to 20, so raw 10 is written and 20 is cached.
    Channel->safeWriteOutput(25);
    EXPECT_EQ(Device.Written.back(), 10);
    EXPECT_EQ(Channel->getOutputValue(), 20);
    Channel->safeWriteOutput(-3);
    EXPECT_EQ(Device.Written.back(), 0);
}

TEST_F(AnalogOutChannelTest, LimitsBeforeConfiguration)
{
    CAnalogOutChannel Channel("AO2", &Device, 0);
    // Before configuration the maximum is the largest float and the channel counts as on; an empty
    // configuration then raises it to the largest double.
    EXPECT_EQ(Channel.maxOutputValue(), 3.4028234663852886e+38);
    EXPECT_EQ(Channel.minOutputValue(), 0);
    EXPECT_TRUE(Channel.isOn());
    Channel.setProperties(ptree());
    EXPECT_EQ(Channel.maxOutputValue(), std::numeric_limits<double>::max());
}

TEST_F(AnalogOutChannelTest, NonFiniteValuesAreRefused)
{
    auto Channel = channel(ptree());
    const double Inf = std::numeric_limits<double>::infinity();
    const std::pair<double, const char*> Cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), "greater than the maximum"},
        {Inf, "greater than the maximum"},
        {-Inf, "smaller than the minimum"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.first);
        const std::string Message = failure(*Channel, C.first);
        EXPECT_NE(Message.find(C.second), std::string::npos) << Message;
        // safeWriteOutput limits the infinities and passes NaN on to be refused.
        if (std::isnan(C.first)) {
            EXPECT_THROW(Channel->safeWriteOutput(C.first), std::out_of_range);
        } else {
            EXPECT_NO_THROW(Channel->safeWriteOutput(C.first));
        }
    }
    // The clamped infinities write the largest double (no maximum configured) and 0; each write
    // emits event 1.
    EXPECT_EQ(Device.Written, (std::vector<double>{std::numeric_limits<double>::max(), 0}));
    EXPECT_EQ(Events.Ids, (std::vector<int>{1, 1}));
    EXPECT_EQ(Device.locks(), Device.unlocks());
    // Depth 0 means every lock taken during the refusals was released.
    EXPECT_EQ(Device.depth(), 0);
}

TEST_F(AnalogOutChannelTest, SwitchedOffChannelCachesAndWritesWhenSwitchedOn)
{
    auto Channel = channel(limits(0, 10));
    Channel->setOn(false);
    // Switching off first writes 0 to the device and then switches channel 3 off, emitting event
    // 2.
    EXPECT_EQ(Device.Calls, (std::vector<std::string>{"write 3", "off 3"}));
    EXPECT_EQ(Device.Written, std::vector<double>{0});
    EXPECT_EQ(Events.Ids, std::vector<int>{2});

    Device.Calls.clear();
    Channel->writeOutput(4);
    // While off, a write only updates the cache and emits event 1; the device is not touched.
    EXPECT_TRUE(Device.Calls.empty());
    EXPECT_EQ(Channel->getOutputValue(), 4);
    EXPECT_EQ(Events.Ids, (std::vector<int>{2, 1}));
    EXPECT_FALSE(Channel->isOn());

    Channel->setOn(true);
    // Switching on writes the cached 4 before switching the device on.
    EXPECT_EQ(Device.Calls, (std::vector<std::string>{"write 3", "on 3"}));
    EXPECT_EQ(Device.Written.back(), 4);
    Channel->setOn(true);
    // A second setOn(true) emits event 2 again although the state did not change.
    EXPECT_EQ(Events.Ids, (std::vector<int>{2, 1, 2, 2}));
    EXPECT_EQ(Device.locks(), Device.unlocks());
}

TEST_F(AnalogOutChannelTest, FailingDeviceWriteLeavesTheCache)
{
    auto Channel = channel(limits(0, 10));
    Channel->writeOutput(2);
    Device.FailWrites = true;
    EXPECT_THROW(Channel->writeOutput(3), std::runtime_error);
    // The device write threw, so the cache keeps 2.
    EXPECT_EQ(Channel->getOutputValue(), 2);
    EXPECT_EQ(Device.locks(), Device.unlocks());
}

TEST_F(AnalogOutChannelTest, UpdateCacheEmitsOnlyForChanges)
{
    auto Channel = channel(limits(0, 10, 2));
    // Same state (on) and value 0 as before, so no event.
    Channel->updateCache(true, 0, true);
    EXPECT_TRUE(Events.Ids.empty());
    Channel->updateCache(false, 3, true);
    // The raw 3 is scaled to 6; the value change emits event 1 and the switch to off emits event
    // 2.
    EXPECT_EQ(Events.Ids, (std::vector<int>{1, 2}));
    EXPECT_EQ(Channel->getOutputValue(), 6);
    EXPECT_FALSE(Channel->isOn());
    // With the last argument false the value becomes 8, but no event follows.
    Channel->updateCache(true, 4, false);
    EXPECT_EQ(Events.Ids.size(), 2u);
    EXPECT_EQ(Channel->getOutputValue(), 8);
    EXPECT_TRUE(Device.Written.empty());
}

TEST_F(AnalogOutChannelTest, ConnectTakesTheDeviceState)
{
    Device.Outputs[3] = 1.5;
    Device.States[3] = false;
    auto Channel = channel(limits(0, 10, 2));
    // Connecting reads raw 1.5 (channel 3.0) and the off state from the device without emitting
    // events.
    Channel->connectToDevice();
    EXPECT_EQ(Channel->getOutputValue(), 3);
    EXPECT_FALSE(Channel->isOn());
    EXPECT_TRUE(Events.Ids.empty());
}

TEST_F(AnalogOutChannelTest, DeviceWithoutSwitchingReportsOn)
{
    // This device offers no switching, so the channel reports on after connecting and takes 2.5
    // from the device's output.
    PlainAnalogOut Plain("AOPlain");
    CAnalogOutChannel Channel("AO3", &Plain, 1);
    Channel.setProperties(limits(0, 10));
    Channel.connectToDevice();
    EXPECT_TRUE(Channel.isOn());
    EXPECT_EQ(Channel.getOutputValue(), 2.5);
    Channel.setOn(false);
    Channel.setOn(true);
    // Switching off writes 0 and switching on writes back the cached 2.5.
    EXPECT_EQ(Plain.Written, (std::vector<double>{0, 2.5}));
}

TEST_F(AnalogOutChannelTest, ResetDefaultScalingReconfiguresFromTheStoredTree)
{
    auto Channel = channel(limits(0, 10, 2));
    Channel->setScaling(new CLinearScaling(5, 0));
    EXPECT_EQ(Channel->maxOutputValue(), 50);
    // Resetting reapplies the stored configuration's Factor 2, so the maximum returns from 50 to
    // 20.
    Channel->resetDefaultScaling();
    EXPECT_EQ(Channel->maxOutputValue(), 20);
}

TEST_F(AnalogOutChannelTest, MalformedLimitIsAConfigurationError)
{
    CAnalogOutChannel Channel("AO4", &Device, 0);
    ptree Tree;
    Tree.put("OutputValueMax", "ten");
    // A non-numeric limit surfaces as the property tree's bad-data error.
    EXPECT_THROW(Channel.setProperties(Tree), boost::property_tree::ptree_bad_data);
}

TEST_F(AnalogOutChannelTest, DetachedChannelRefusesDeviceOperations)
{
    auto Own = std::make_unique<RecordingAnalogOut>("AOGone");
    CAnalogOutChannel Channel("AOGoneCh", Own.get(), 0);
    // The channel's device pointer is null once the device is destroyed; writes and switching
    // throw, while reading the cache still returns 0.
    Own.reset();
    EXPECT_EQ(Channel.analogOutDevice(), nullptr);
    EXPECT_THROW(Channel.writeOutput(1), CNullPointerException);
    EXPECT_THROW(Channel.setOn(true), CNullPointerException);
    EXPECT_EQ(Channel.getOutputValue(), 0);
}

TEST_F(AnalogOutChannelTest, FactoryBuildsOnAnalogOutputDevicesOnly)
{
    RecordingAnalogIn Input("AIOnly");
    CAnalogOutChannelFactory Factory;
    EXPECT_EQ(Factory.getTypeName(), "Vxl::CAnalogOutChannel");
    ptree Tree;
    // AODev is the fixture's output device.
    Tree.put("Device", "AODev");
    Tree.put("ChannelName", "Heater");
    Tree.put("ChannelNo", "2");
    std::unique_ptr<IIoChannelInterface> Channel(Factory.createObject(Tree));
    EXPECT_EQ(CAnalogOutChannel::NameServer.getObject("Heater"), Channel.get());
    EXPECT_THROW(Factory.createObject(Tree), CConfigurationException); // name taken
    // The channel is registered with the device under channel number 2.
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(2), dynamic_cast<IRemoteIoChannel*>(Channel.get()));

    Tree.put("Device", "AIOnly");
    Tree.put("ChannelName", "Other");
    // An analog input device cannot host an output channel.
    EXPECT_THROW(Factory.createObject(Tree), CConfigurationException);
}
