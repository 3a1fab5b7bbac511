// Controller devices and controller channels: set-point limits, scaling,
// the set-point cache, name servers and the channel factory.
#include "io_test_devices.h"

#include <common/Exceptions.h>
#include <common/LinearScaling.h>
#include <device/controller/ControllerChannel.h>
#include <device/controller/ControllerInterface.h>
#include <device/io/DigitalOutInterface.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

using namespace Vxl;
using boost::property_tree::ptree;
using VxlIoTest::CountingLockDevice;
using VxlIoTest::TaggedListener;

namespace {

// An unranged channel writes a NaN set point as this value.
const double LARGEST = std::numeric_limits<double>::max();

// Device double with 8 channels. It logs calls and stores values per channel in maps, and derives
// the control value (0.5 + channel) and the status (0x40 | channel) from the channel number.
class RecordingController : public CountingLockDevice, public IControllerInterface {
public:
    // With a null Private the base still ends up with private data, as
    // PrivateDataIsOwnedByTheDevice checks.
    explicit RecordingController(const std::string& Name, IControllerInterfacePrivate* Private = nullptr)
        : CountingLockDevice(Name), IControllerInterface(Name, Private)
    {
    }
    uint16_t getNoOfChannels() const override { return 8; }
    IDeviceInterface* device() override { return this; }

    void writeSetPoint(uint8_t Channel, double SetPointValue) override
    {
        Calls.push_back("writeSetPoint " + std::to_string(Channel));
        // The call is logged before the refusal, but SetPoints and Written stay unchanged, so a
        // refused write leaves the previous value in place.
        if (FailWrites) {
            throw CDeviceAccessException(std::string("set point refused"));
        }
        SetPoints[Channel] = SetPointValue;
        Written.push_back(SetPointValue);
    }
    void writeManualControlValue(uint8_t Channel, double ControlValue) override { Manual[Channel] = ControlValue; }
    double readSetpoint(uint8_t Channel) override
    {
        Calls.push_back("readSetpoint " + std::to_string(Channel));
        return SetPoints[Channel];
    }
    double readActualValue(uint8_t Channel) override { return Actual[Channel]; }
    double readControlValue(uint8_t Channel) override { return 0.5 + Channel; }
    uint32_t readStatus(uint8_t Channel) override { return 0x40u | Channel; }
    void startCalibration(uint8_t Channel) override { Calls.push_back("calibrate " + std::to_string(Channel)); }
    void enableControlLoop(uint8_t Channel, bool Enable) override { Enabled[Channel] = Enable; }
    void setManualMode(uint8_t Channel, bool IsManual) override { ManualMode[Channel] = IsManual; }
    bool isControlLoopEnabled(uint8_t Channel) override { return Enabled[Channel]; }

    IControllerInterfacePrivate* privateData() const { return d_ptr; }

    std::vector<std::string> Calls;
    std::vector<double> Written;
    std::map<uint8_t, double> SetPoints;
    std::map<uint8_t, double> Actual;
    std::map<uint8_t, double> Manual;
    std::map<uint8_t, bool> Enabled;
    std::map<uint8_t, bool> ManualMode;
    bool FailWrites = false;
};

// Counts its own destruction, so tests can see when the owning device deletes it.
class CountedPrivate : public IControllerInterfacePrivate {
public:
    explicit CountedPrivate(int* Destroyed) : m_Destroyed(Destroyed) {}
    ~CountedPrivate() override { ++*m_Destroyed; }

private:
    int* m_Destroyed;
};

} // namespace

TEST(ControllerChannel, SetPointsAreLimitedToTheRange)
{
    RecordingController Device("Ctrl");
    CControllerChannel Channel(&Device, 1);
    Channel.writeSetPoint(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(Device.Written.back(), LARGEST);

    // Each set point is clamped to [10, 80]. NaN and +infinity go to 80 and -infinity to 10.
    Channel.setSetpointRange(10, 80);
    const std::pair<double, double> Cases[] = {
        {95, 80},
        {5, 10},
        {10, 10},
        {40, 40},
        {std::numeric_limits<double>::quiet_NaN(), 80},
        {std::numeric_limits<double>::infinity(), 80},
        {-std::numeric_limits<double>::infinity(), 10},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.first);
        Channel.writeSetPoint(C.first);
        EXPECT_EQ(Device.Written.back(), C.second);
    }
    // The unscaled write skips the limits and sends 95 as is.
    Channel.writeSetPointUnscaled(95);
    EXPECT_EQ(Device.Written.back(), 95);
}

TEST(ControllerChannel, ARangeThatIsNoRangeIsRefusedAndTheOldOneKept)
{
    RecordingController Device("Ctrl");
    CControllerChannel Channel("ranged", &Device, 0);
    Channel.setSetpointRange(10, 80);
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    // A minimum above the maximum, or NaN on either side, is refused.
    const std::pair<double, double> Refused[] = {{80, 10}, {NaN, 80}, {10, NaN}};
    for (const auto& R : Refused) {
        SCOPED_TRACE(R.first);
        EXPECT_THROW(Channel.setSetpointRange(R.first, R.second), CConfigurationException);
        EXPECT_EQ(10, Channel.minimumSetpoint());
        EXPECT_EQ(80, Channel.maximumSetpoint());
    }
    // The range kept from before still clamps 95 to 80.
    Channel.writeSetPoint(95);
    EXPECT_EQ(80, Device.Written.back());
}

TEST(ControllerChannel, RangeAndSetPointsFollowTheScaling)
{
    RecordingController Device("Ctrl");
    CControllerChannel Channel(&Device, 0);
    // With this scaling a channel value is twice the device value. The range is given in channel
    // values, so 300 is clamped to 100 and written as 50, and 60 is written as 30.
    Channel.setDefaultScaling(new CLinearScaling(2, 0));
    Channel.setSetpointRange(0, 100);
    EXPECT_EQ(Channel.maximumSetpoint(), 100);
    EXPECT_EQ(Channel.minimumSetpoint(), 0);
    Channel.writeSetPoint(300);
    EXPECT_EQ(Device.Written.back(), 50);
    Channel.writeSetPoint(60);
    EXPECT_EQ(Device.Written.back(), 30);
    // getSetPoint returns the channel value, 60, not the written 30.
    EXPECT_EQ(Channel.getSetPoint(), 60);

    Device.Actual[0] = 7;
    EXPECT_EQ(Channel.readActualValueUnscaled(), 7);
    EXPECT_EQ(Channel.readActualValue(), 14);
}

TEST(ControllerChannel, CacheHoldsTheLastAcceptedSetPoint)
{
    RecordingController Device("Ctrl");
    Device.SetPoints[2] = 21;
    CControllerChannel Channel(&Device, 2);
    Channel.setDefaultScaling(new CLinearScaling(2, 0));
    // Before connecting, the cache holds 0.
    EXPECT_EQ(Channel.getSetPoint(), 0);
    // Connecting reads the device's 21 once and caches it scaled, as 42. The empty call log shows
    // that getSetPoint then answers from the cache.
    Channel.connectToDevice();
    Device.Calls.clear();
    EXPECT_EQ(Channel.getSetPoint(), 42);
    EXPECT_TRUE(Device.Calls.empty());

    Device.FailWrites = true;
    EXPECT_THROW(Channel.writeSetPoint(10), CDeviceAccessException);
    // The refused write leaves the cached 42.
    EXPECT_EQ(Channel.getSetPoint(), 42);
}

TEST(ControllerChannel, OperationsReachTheDeviceChannel)
{
    RecordingController Device("Ctrl");
    // The channel registers under 260, yet the device methods receive channel 4. The maps, the
    // status 0x44 (0x40 | 4) and the control value 4.5 (0.5 + 4) all show this.
    CControllerChannel Channel(&Device, 260);
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(260), &Channel);
    EXPECT_EQ(Device.channelEventListeners()->at(260), static_cast<Kelvo::IEventListener*>(&Channel));

    Channel.setEnabled(true);
    EXPECT_TRUE(Device.Enabled[4]);
    EXPECT_TRUE(Channel.isControlLoopEnabled());
    Channel.setManualMode(true);
    EXPECT_TRUE(Device.ManualMode[4]);
    Channel.writeManualControlValue(3.5);
    EXPECT_EQ(Device.Manual[4], 3.5);
    EXPECT_EQ(Channel.readControlValue(), 4.5);
    EXPECT_EQ(Channel.readStatus(), 0x44u);
    Channel.startCalibration();
    EXPECT_EQ(Device.Calls.back(), "calibrate 4");
}

TEST(ControllerChannel, EventsAreForwarded)
{
    RecordingController Device("Ctrl");
    std::vector<std::pair<int, int>> Log;
    TaggedListener Listener(1, &Log);
    CControllerChannel Channel(&Device, 3);
    Channel.addEventListener(&Listener);
    Device.emitChannelEvent(3, 9);
    Device.emitChannelEvent(4, 9);
    // Only the event on channel 3 arrives, logged as {1, 9}: the listener's tag 1 and the event
    // value 9. The event on channel 4 is not forwarded.
    EXPECT_EQ(Log, (std::vector<std::pair<int, int>>{{1, 9}}));
}

TEST(ControllerChannel, NamedChannelIsOnBothNameServersUntilDestroyed)
{
    RecordingController Device("Ctrl");
    {
        // A named channel is registered on both the interface name server and the class name
        // server.
        CControllerChannel Channel("Loop1", &Device, 1);
        EXPECT_EQ(IControllerChannel::NameServer.getObject("Loop1"), &Channel);
        EXPECT_EQ(CControllerChannel::NameServer.getObject("Loop1"), &Channel);
    }
    EXPECT_FALSE(IControllerChannel::NameServer.isNameRegistered("Loop1"));
    EXPECT_FALSE(CControllerChannel::NameServer.isNameRegistered("Loop1"));
    // Destruction unregisters both names and empties the device's channel slot and listener slot.
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(1), nullptr);
    EXPECT_EQ(Device.channelEventListeners()->at(1), nullptr);
}

TEST(ControllerChannel, NameTakenOnTheSecondServerLeavesNoTrace)
{
    RecordingController Device("Ctrl");
    CControllerChannel First(&Device, 5);
    // Reserving "Busy" with a null object on the class server forces the second registration step
    // to fail.
    CControllerChannel::NameServer.registerObject(nullptr, "Busy");
    EXPECT_THROW(CControllerChannel("Busy", &Device, 5), CConfigurationException);
    // The failed construction leaves nothing behind: the name is not on the interface server, and
    // channel 5 still belongs to First.
    EXPECT_FALSE(IControllerChannel::NameServer.isNameRegistered("Busy"));
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(5), &First);
    EXPECT_EQ(Device.channelEventListeners()->at(5), static_cast<Kelvo::IEventListener*>(&First));
    // Frees the reserved name so later tests can use it.
    CControllerChannel::NameServer.unregisterName("Busy");
}

TEST(ControllerChannel, DetachedChannelRefusesDeviceOperations)
{
    auto Device = std::make_unique<RecordingController>("CtrlGone");
    CControllerChannel Channel(Device.get(), 0);
    // Destroys the device while the channel still refers to it.
    Device.reset();
    EXPECT_THROW(Channel.writeSetPoint(1), CNullPointerException);
    EXPECT_THROW(Channel.readActualValue(), CNullPointerException);
    // The cached set point still answers without the device.
    EXPECT_EQ(Channel.getSetPoint(), 0);
}

TEST(ControllerDevice, PrivateDataIsOwnedByTheDevice)
{
    {
        RecordingController Device("CtrlPlain");
        ASSERT_NE(Device.privateData(), nullptr);
        // The private data points back to the device through q_ptr.
        EXPECT_EQ(Device.privateData()->q_ptr, static_cast<IControllerInterface*>(&Device));
    }
    int Destroyed = 0;
    {
        auto* Private = new CountedPrivate(&Destroyed);
        RecordingController Device("CtrlOwn", Private);
        EXPECT_EQ(Device.privateData(), Private);
    }
    // Private data handed to the constructor is deleted with the device.
    EXPECT_EQ(Destroyed, 1);

    // A taken name frees the private data handed over.
    RecordingController Holder("CtrlTaken");
    // The clashing name makes construction throw, yet the handed-over data is still deleted,
    // raising the count to 2, and Holder keeps the name.
    EXPECT_THROW(RecordingController("CtrlTaken", new CountedPrivate(&Destroyed)), CConfigurationException);
    EXPECT_EQ(Destroyed, 2);
    EXPECT_EQ(IControllerInterface::NameServer.getObject("CtrlTaken"), &Holder);
}

namespace {

// Puts only the keys that are given into the tree. The unique_ptr destroys the created channel,
// and with it its registrations, when the caller is done.
std::unique_ptr<IIoChannelInterface> createController(const std::optional<std::string>& Device,
                                                      const std::optional<std::string>& Name,
                                                      const std::optional<std::string>& ChannelNo)
{
    ptree Tree;
    if (Device) {
        Tree.put("Device", *Device);
    }
    if (Name) {
        Tree.put("ChannelName", *Name);
    }
    if (ChannelNo) {
        Tree.put("ChannelNo", *ChannelNo);
    }
    CControllerChannelFactory Factory;
    return std::unique_ptr<IIoChannelInterface>(Factory.createObject(Tree));
}

// Returns the exception text, or "created" if nothing was thrown.
std::string errorOf(const std::optional<std::string>& Device, const std::optional<std::string>& Name,
                    const std::optional<std::string>& ChannelNo)
{
    try {
        createController(Device, Name, ChannelNo);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "created";
}

} // namespace

TEST(ControllerChannelFactory, ReportsConfigurationErrorsInOrder)
{
    RecordingController Device("Ctrl");
    VxlIoTest::RecordingDigitalOut Output("DOx", 4);
    EXPECT_EQ(CControllerChannelFactory().getTypeName(), "Vxl::CControllerChannel");
    // Missing keys are reported in order: Device, then the name, then ChannelNo. With no
    // ChannelName key, the error names <xmlattr>.Name.
    EXPECT_EQ(errorOf(std::nullopt, std::nullopt, std::nullopt), "No such node (Device)");
    EXPECT_EQ(errorOf(std::string("Ctrl"), std::nullopt, std::nullopt), "No such node (<xmlattr>.Name)");
    EXPECT_EQ(errorOf(std::string("Ctrl"), std::string("L"), std::nullopt), "No such node (ChannelNo)");
    // The channel number 70000 is refused as bad data.
    EXPECT_THROW(createController(std::string("Ctrl"), std::string("L"), std::string("70000")),
                 boost::property_tree::ptree_bad_data);
    // DOx exists only as a digital output, so the controller lookup fails. Only the prefix is
    // compared, because the message ends in an address.
    const std::string Prefix = "Object DOx is not registered on this name server 0x";
    EXPECT_EQ(errorOf(std::string("DOx"), std::string("L"), std::string("1")).substr(0, Prefix.size()), Prefix);

    auto Channel = createController(std::string("Ctrl"), std::string("Loop"), std::string("2"));
    // A complete tree creates a channel, registered under its channel name.
    EXPECT_EQ(CControllerChannel::NameServer.getObject("Loop"), Channel.get());
}
