// Analog input channels: raw value, filter, scaling, events and their factory.
#include "io_analog_test_devices.h"

#include <common/Exceptions.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogInFilter.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace Vxl;
using boost::property_tree::ptree;
using VxlIoTest::CalibratingAnalogIn;
using VxlIoTest::ProbeScaling;
using VxlIoTest::RecordingAnalogIn;
using VxlIoTest::RecordingAnalogOut;
using VxlIoTest::TaggedListener;

namespace {

// Takes the tree by value, so the caller's tree is not changed, and adds a Filter element with the
// given type and window size.
ptree withFilter(ptree Tree, const char* Type, const char* Values)
{
    Tree.put("Filter.<xmlattr>.Type", Type);
    Tree.put("Filter.<xmlattr>.Values", Values);
    return Tree;
}

} // namespace

TEST(AnalogInChannel, WithoutFilterReadsTheScaledRawValue)
{
    RecordingAnalogIn Device("AI");
    Device.Values[2] = 3;
    CAnalogInChannel Channel("AI2", &Device, 2);
    EXPECT_EQ(Channel.readInput(), 3);

    ptree Tree;
    Tree.put("ScalingFactor", 2);
    Tree.put("ScalingOffset", 1);
    // The filter runs on the raw value before scaling. The first read after this fills the window
    // with raw 1, giving 1*2+1=3.
    Channel.setProperties(withFilter(Tree, "Vxl::CAnalogInAverageFilter", "4"));
    Device.Values[2] = 1;
    EXPECT_EQ(Channel.readInput(), 3);
    Device.Values[2] = 5;
    EXPECT_EQ(Channel.readInput(), 5); // average 2, scaled
    // Without the filter the raw 5 is scaled directly: 5*2+1=11.
    Channel.clearFilter();
    EXPECT_EQ(Channel.readInput(), 11);
}

TEST(AnalogInChannel, ScalingKeys)
{
    struct Case {
        const char* Name;
        std::function<void(ptree&)> Fill;
        double Expected; // raw 3
    };
    // All cases start from raw 3. A ScalingFactor without ScalingOffset leaves the identity.
    // Factor and offset give 3*2+1=7. A Scaling element through (0,0) and (1,10) has slope 10 and
    // overrides the keys: 30.
    const Case Cases[] = {
        {"no keys", [](ptree&) {}, 3},
        {"factor only", [](ptree& T) { T.put("ScalingFactor", 2); }, 3},
        {"factor and offset",
         [](ptree& T) {
             T.put("ScalingFactor", 2);
             T.put("ScalingOffset", 1);
         },
         7},
        {"all three: Scaling wins",
         [](ptree& T) {
             T.put("ScalingFactor", 2);
             T.put("ScalingOffset", 1);
             T.put("Scaling.<xmlattr>.x1", 0);
             T.put("Scaling.<xmlattr>.y1", 0);
             T.put("Scaling.<xmlattr>.x2", 1);
             T.put("Scaling.<xmlattr>.y2", 10);
         },
         30},
    };
    RecordingAnalogIn Device("AI");
    Device.Values[0] = 3;
    for (const Case& C : Cases) {
        SCOPED_TRACE(C.Name);
        // A fresh channel each case, so the scaling set by one case cannot carry into the next.
        CAnalogInChannel Channel(&Device, 0);
        ptree Tree;
        C.Fill(Tree);
        Channel.setProperties(Tree);
        EXPECT_DOUBLE_EQ(Channel.readInput(), C.Expected);
    }
}

TEST(AnalogInChannel, DeviceSeesTheLow8BitsOfTheChannelNumber)
{
    CalibratingAnalogIn Device("AICal");
    // Channel numbers above 255 reach the device truncated: 256 as 0 and 300 as 44.
    CAnalogInChannel C256(&Device, 256);
    CAnalogInChannel C300(&Device, 300);
    C256.readInput();
    C300.readInput();
    EXPECT_EQ(Device.Asked, (std::vector<uint8_t>{0, 44}));
    EXPECT_EQ(C300.readStatus(), 0x100u + 44);
    C300.startCalibration();
    EXPECT_EQ(Device.Calibrated, std::vector<uint8_t>{44});
    // The device still finds the channel under its full number 300.
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(300), &C300);
}

TEST(AnalogInChannel, DeviceWithoutStatusOrCalibration)
{
    RecordingAnalogIn Device("AI");
    CAnalogInChannel Channel(&Device, 1);
    // A device with no status or calibration support reports status 0, and calibration does
    // nothing.
    EXPECT_EQ(Channel.readStatus(), 0u);
    EXPECT_NO_THROW(Channel.startCalibration());
}

TEST(AnalogInChannel, EventsReachTheListenersOfThatChannelOnly)
{
    RecordingAnalogIn Device("AI");
    std::vector<std::pair<int, int>> Log;
    TaggedListener A(1, &Log);
    TaggedListener B(2, &Log);
    TaggedListener Other(3, &Log);
    CAnalogInChannel Channel(&Device, 4);
    CAnalogInChannel Neighbour(&Device, 5);
    Channel.addEventListener(&A);
    Channel.addEventListener(&B);
    Neighbour.addEventListener(&Other);
    // Only the two listeners of channel 4 receive event 7; the neighbour's listener stays silent.
    Device.emitChannelEvent(4, 7);
    // Sorted because the order in which listeners are called is not checked.
    std::sort(Log.begin(), Log.end());
    EXPECT_EQ(Log, (std::vector<std::pair<int, int>>{{1, 7}, {2, 7}}));
}

TEST(AnalogInChannel, FilterErrorKeepsThePreviousFilterAndSkipsTheScalingKeys)
{
    RecordingAnalogIn Device("AI");
    CAnalogInChannel Channel(&Device, 0);
    // The first read fills the median-3 window with 9.
    Channel.setProperties(withFilter(ptree(), "Vxl::CAnalogInMedianFilter", "3"));
    Device.Values[0] = 9;
    EXPECT_EQ(Channel.readInput(), 9);

    ptree Bad;
    Bad.put("ScalingFactor", 2);
    Bad.put("ScalingOffset", 1);
    // Both bad filters throw before the scaling keys are read, so the median filter and the
    // identity scaling stay in force.
    EXPECT_THROW(Channel.setProperties(withFilter(Bad, "Median", "3")), std::invalid_argument);
    EXPECT_THROW(Channel.setProperties(withFilter(Bad, "Vxl::CAnalogInMedianFilter", "0")), std::invalid_argument);
    Device.Values[0] = 1;
    // The window 9,9,1 gives 9; the next read, 9,1,1, gives 1.
    EXPECT_EQ(Channel.readInput(), 9); // median of 9, 9, 1; identity scaling
    EXPECT_EQ(Channel.readInput(), 1);
}

TEST(AnalogInChannel, FailingReadDoesNotFeedTheFilter)
{
    RecordingAnalogIn Device("AI");
    CAnalogInChannel Channel(&Device, 0);
    Channel.setFilter(new CAnalogInAverageFilter(2));
    Device.Values[0] = 4;
    // Window 2 now holds 4,4.
    EXPECT_EQ(Channel.readInput(), 4);
    Device.FailReads = true;
    EXPECT_THROW(Channel.readInput(), std::runtime_error);
    Device.FailReads = false;
    Device.Values[0] = 0;
    // The failed read added nothing, so the window is 4,0 and the average is 2.
    EXPECT_EQ(Channel.readInput(), 2); // window 4, 0
}

TEST(AnalogInChannel, SetFilterRefusesNullAndKeepsTheHeldFilter)
{
    RecordingAnalogIn Device("AI");
    CAnalogInChannel Channel(&Device, 0);
    auto* Filter = new CAnalogInAverageFilter(2);
    Channel.setFilter(Filter);
    Device.Values[0] = 4;
    Channel.readInput();
    // Passing the filter already held keeps its window (4,4), so the next read averages 4 and 0.
    Channel.setFilter(Filter); // the same filter: nothing changes
    Device.Values[0] = 0;
    EXPECT_EQ(Channel.readInput(), 2);
    // A null filter is refused and the held filter keeps running: the window 0,0 gives 0.
    EXPECT_THROW(Channel.setFilter(nullptr), CNullPointerException);
    EXPECT_EQ(Channel.readInput(), 0);
}

TEST(AnalogInChannel, ResetDefaultScalingReconfiguresFromTheStoredTree)
{
    RecordingAnalogIn Device("AI");
    Device.Values[0] = 3;
    CAnalogInChannel Channel(&Device, 0);
    auto* Probe = new ProbeScaling(1);
    Channel.setDefaultScaling(Probe);
    ptree Tree;
    Tree.put("Scaling.<xmlattr>.Factor", 5);
    // Calling the base-class setProperties stores the tree with Factor 5 for later resets.
    Channel.IIoChannelInterface::setProperties(Tree);
    Channel.setScaling(new CLinearScaling(100, 0));
    EXPECT_EQ(Channel.readInput(), 300);

    Channel.resetDefaultScaling();
    EXPECT_EQ(Channel.scaling(), Probe);
    EXPECT_EQ(Probe->SetPropertiesCalls, 1);
    // resetDefaultScaling reinstates the probe and configures it once from the stored tree: raw 3
    // times Factor 5 is 15.
    EXPECT_EQ(Channel.readInput(), 15);
}

TEST(AnalogInChannel, DetachedChannelRefusesToRead)
{
    auto Device = std::make_unique<RecordingAnalogIn>("AIGone");
    CAnalogInChannel Channel("AIGoneCh", Device.get(), 0);
    // Destroying the device leaves the channel's device pointer null, and every device operation
    // throws instead.
    Device.reset();
    EXPECT_EQ(Channel.analogInDevice(), nullptr);
    EXPECT_THROW(Channel.readInput(), CNullPointerException);
    EXPECT_THROW(Channel.readStatus(), CNullPointerException);
}

TEST(AnalogInChannelFactory, BuildsNamedChannelsOnAnalogInputDevicesOnly)
{
    RecordingAnalogIn Device("AI");
    RecordingAnalogOut Output("AO");
    CAnalogInChannelFactory Factory;
    EXPECT_EQ(Factory.getTypeName(), "Vxl::CAnalogInChannel");

    ptree Tree;
    Tree.put("Device", "AI");
    Tree.put("ChannelName", "Pressure");
    Tree.put("ChannelNo", "3");
    // Device names the input device, ChannelName the channel and ChannelNo the device channel; the
    // new channel is entered in the name server under its name.
    std::unique_ptr<IIoChannelInterface> Channel(Factory.createObject(Tree));
    EXPECT_EQ(CAnalogInChannel::NameServer.getObject("Pressure"), Channel.get());

    // The same name again fails and leaves the first channel in place.
    EXPECT_THROW(Factory.createObject(Tree), CConfigurationException);
    EXPECT_EQ(CAnalogInChannel::NameServer.getObject("Pressure"), Channel.get());
    // The factory also registers the channel with its device under the configured number.
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(3), dynamic_cast<IRemoteIoChannel*>(Channel.get()));

    // AO is an output device and is not known to the analog-input name server.
    Tree.put("Device", "AO");
    Tree.put("ChannelName", "Wrong");
    try {
        Factory.createObject(Tree);
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        // The message goes on after 0x with a value that varies from run to run, so only the fixed
        // prefix is compared.
        const std::string Prefix = "Object AO is not registered on this name server 0x";
        EXPECT_EQ(std::string(e.what()).substr(0, Prefix.size()), Prefix);
    }
}

TEST(AnalogInChannelFactory, DerivedFactoriesBuildTheirOwnChannels)
{
    // Overrides the hook createObject uses to build the channel; the _x suffix proves the channel
    // came through this override.
    class CountingFactory : public CAnalogInChannelFactory {
    public:
        CAnalogInChannel* createAnalogInChannel(const std::string& Name, IAnalogInInterface* Device,
                                                uint16_t ChannelNr) override
        {
            ++Calls;
            return CAnalogInChannelFactory::createAnalogInChannel(Name + "_x", Device, ChannelNr);
        }
        int Calls = 0;
    };
    RecordingAnalogIn Device("AI");
    CountingFactory Factory;
    ptree Tree;
    Tree.put("Device", "AI");
    // With no ChannelName key the name is taken from the Name attribute.
    Tree.put("<xmlattr>.Name", "Temp");
    Tree.put("ChannelNo", "1");
    std::unique_ptr<IIoChannelInterface> Channel(Factory.createObject(Tree));
    EXPECT_EQ(Factory.Calls, 1);
    EXPECT_EQ(Channel->getName(), "Temp_x");
}
