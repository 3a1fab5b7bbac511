// Digital input channels: reading, inversion, events and their factory.
#include "io_test_devices.h"

#include <common/Exceptions.h>
#include <device/io/DigitalInChannel.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

using namespace Vxl;
using boost::property_tree::ptree;
using VxlIoTest::RecordingDigitalIn;
using VxlIoTest::RecordingDigitalOut;
using VxlIoTest::TaggedListener;

namespace {

// Pairs of listener tag and event id.
typedef std::vector<std::pair<int, int>> tEventLog;

// Only the keys that are given are put into the tree, so the factory meets genuinely missing
// nodes.
ptree channelElement(const std::optional<std::string>& Device, const std::optional<std::string>& Name,
                     const std::optional<std::string>& ChannelNo, const std::optional<std::string>& Inverted = {})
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
    if (Inverted) {
        Tree.put("Inverted", *Inverted);
    }
    return Tree;
}

// The channel is owned by the returned pointer, so each case destroys its channel and frees its
// name.
std::unique_ptr<IIoChannelInterface> create(const ptree& Tree)
{
    CDigitalInChannelFactory Factory;
    return std::unique_ptr<IIoChannelInterface>(Factory.createObject(Tree));
}

} // namespace

TEST(DigitalInChannel, ReportsTheInputExclusiveOrTheInversion)
{
    RecordingDigitalIn Device("DI", 8);
    Device.setInput(3, true);
    // isOn is the input XOR the inversion: an input that is on reads true when plain and false
    // when inverted.
    CDigitalInChannel Plain("DI3", &Device, 3, false);
    CDigitalInChannel Inverted(&Device, 3, true);
    EXPECT_TRUE(Plain.isOn());
    EXPECT_FALSE(Inverted.isOn());
    EXPECT_FALSE(Plain.isInverted());
    EXPECT_TRUE(Inverted.isInverted());
    Device.setInput(3, false);
    EXPECT_FALSE(Plain.isOn());
    EXPECT_TRUE(Inverted.isOn());
}

TEST(DigitalInChannel, InvertedKeyAcceptsTrueAndOneOnly)
{
    RecordingDigitalIn Device("DI", 8);
    // Only "true" and "1" set the inversion; any other text, and a missing key, leave it off.
    const std::pair<std::optional<std::string>, bool> Cases[] = {
        {std::string("true"), true},   {std::string("1"), true},      {std::string("false"), false},
        {std::string("0"), false},     {std::string("maybe"), false}, {std::nullopt, false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.first.value_or("<absent>"));
        auto Channel = create(channelElement(std::string("DI"), std::string("In"), std::string("2"), C.first));
        auto* DigIn = dynamic_cast<CDigitalInChannel*>(Channel.get());
        ASSERT_NE(DigIn, nullptr);
        EXPECT_EQ(DigIn->isInverted(), C.second);
        // Input 2 is never set, so isOn equals the inversion flag.
        EXPECT_EQ(DigIn->isOn(), C.second); // the input is off
    }
}

TEST(DigitalInChannel, DeviceSeesTheLow8BitsWhileTablesUseAll16)
{
    RecordingDigitalIn Device("DI", 8);
    CDigitalInChannel Channel("DI300", &Device, 300, false);
    Channel.isOn();
    // Channel 300 reaches the device as uint8_t 300 mod 256 = 44, while both tables are indexed by
    // 300 and slot 44 stays empty.
    EXPECT_EQ(Device.asked(), std::vector<uint8_t>{44});
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(300), &Channel);
    EXPECT_EQ(Device.channelEventListeners()->at(300), static_cast<Kelvo::IEventListener*>(&Channel));
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(44), nullptr);
}

TEST(DigitalInChannel, ConstantChannelReportsItsValueWhateverItsFlag)
{
    for (bool Invert : {false, true}) {
        // A constant channel returns its value whatever its inversion flag says, and it has no
        // device.
        CDigitalInChannel On(true, Invert);
        CDigitalInChannel Off(false, Invert);
        EXPECT_TRUE(On.isOn());
        EXPECT_FALSE(Off.isOn());
        EXPECT_EQ(On.isInverted(), Invert);
        EXPECT_EQ(On.IoInterface(), nullptr);
    }
}

TEST(DigitalInChannel, EventsReachTheListenersOfThatInputOnly)
{
    RecordingDigitalIn Device("DI", 8);
    tEventLog Log;
    TaggedListener A(1, &Log);
    TaggedListener B(2, &Log);
    TaggedListener Other(3, &Log);
    CDigitalInChannel In3(&Device, 3, false);
    CDigitalInChannel In4(&Device, 4, false);
    In3.addEventListener(&A);
    In3.addEventListener(&B);
    In4.addEventListener(&Other);

    Device.emitChannelEvent(3, IRemoteIoChannel::EVENT_INPUT_CHANGED);
    // Sorted because the order among the listeners of one input is not part of the check.
    std::sort(Log.begin(), Log.end());
    // Only In3's listeners appear; Other, on input 4, gets nothing.
    EXPECT_EQ(Log, (tEventLog{{1, 1}, {2, 1}}));
}

TEST(DigitalInChannel, SecondChannelOnAnInputTakesOverTheSlot)
{
    RecordingDigitalIn Device("DI", 8);
    tEventLog Log;
    TaggedListener First(1, &Log);
    TaggedListener Second(2, &Log);
    CDigitalInChannel A(&Device, 3, false);
    A.addEventListener(&First);
    CDigitalInChannel B(&Device, 3, false);
    B.addEventListener(&Second);
    // B takes over slot 3, so A's listener no longer receives events for that input.
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(3), &B);
    Device.emitChannelEvent(3, 1);
    EXPECT_EQ(Log, (tEventLog{{2, 1}}));
}

TEST(DigitalInChannel, DetachedChannelReportsItsConstantValue)
{
    auto Device = std::make_unique<RecordingDigitalIn>("DI", 8);
    Device->setInput(1, true);
    CDigitalInChannel Plain("DIPlain", Device.get(), 1, false);
    CDigitalInChannel Inverted("DIInv", Device.get(), 1, true);
    // The input was on, but once detached the plain channel reads false and the inverted one true,
    // so a detached channel reports its inversion flag.
    Device.reset();
    EXPECT_EQ(Plain.IoInterface(), nullptr);
    EXPECT_FALSE(Plain.isOn());
    EXPECT_TRUE(Inverted.isOn());
}

TEST(DigitalInChannel, NamedChannelLeavesItsNameServerWhenDestroyed)
{
    RecordingDigitalIn Device("DI", 8);
    {
        CDigitalInChannel Channel("Limit", &Device, 1, false);
        EXPECT_EQ(CDigitalInChannel::NameServer.getObject("Limit"), &Channel);
    }
    // Destruction removes the name and both table entries for input 1.
    EXPECT_FALSE(CDigitalInChannel::NameServer.isNameRegistered("Limit"));
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(1), nullptr);
    EXPECT_EQ(Device.channelEventListeners()->at(1), nullptr);
}

TEST(DigitalInChannelFactory, BuildsTheNamedChannel)
{
    RecordingDigitalIn Device("DI", 8);
    auto Channel = create(channelElement(std::string("DI"), std::string("Sensor"), std::string("5")));
    EXPECT_EQ(Channel->getName(), "Sensor");
    EXPECT_EQ(CDigitalInChannel::NameServer.getObject("Sensor"), Channel.get());
    // The factory registers the channel under ChannelName and in the device's table at ChannelNo.
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(5), dynamic_cast<IRemoteIoChannel*>(Channel.get()));
    EXPECT_EQ(CDigitalInChannelFactory().getTypeName(), "Vxl::CDigitalInChannel");
}

TEST(DigitalInChannelFactory, ReportsConfigurationErrorsInOrder)
{
    RecordingDigitalIn Device("DI", 8);
    RecordingDigitalOut Output("DO", 8);

    try {
        // Keys are read in order, Device first, then ChannelName, then ChannelNo; the first
        // missing one is the one reported.
        create(channelElement(std::nullopt, std::nullopt, std::nullopt));
        FAIL() << "no exception";
    } catch (const boost::property_tree::ptree_bad_path& e) {
        EXPECT_STREQ(e.what(), "No such node (Device)");
    }
    EXPECT_THROW(create(channelElement(std::string("DI"), std::nullopt, std::nullopt)),
                 boost::property_tree::ptree_bad_path);
    try {
        create(channelElement(std::string("DI"), std::string("In"), std::nullopt));
        FAIL() << "no exception";
    } catch (const boost::property_tree::ptree_bad_path& e) {
        EXPECT_STREQ(e.what(), "No such node (ChannelNo)");
    }
    // Each of these is refused as bad data: too large for 16 bits, not a number, negative,
    // fractional, or empty.
    for (const char* Bad : {"70000", "x", "-1", "3.5", ""}) {
        SCOPED_TRACE(Bad);
        EXPECT_THROW(create(channelElement(std::string("DI"), std::string("In"), std::string(Bad))),
                     boost::property_tree::ptree_bad_data);
    }
    try {
        // "DO" exists only as a digital output, so the lookup fails. The message ends in a part
        // that varies between runs, so only its prefix is compared.
        create(channelElement(std::string("DO"), std::string("In"), std::string("1")));
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        const std::string Prefix = "Object DO is not registered on this name server 0x";
        EXPECT_EQ(std::string(e.what()).substr(0, Prefix.size()), Prefix);
    }
    // No failed attempt leaves the name "In" registered.
    EXPECT_FALSE(CDigitalInChannel::NameServer.isNameRegistered("In"));
}

TEST(DigitalInChannelFactory, DuplicateNameLeavesTheFirstChannelInPlace)
{
    RecordingDigitalIn Device("DI", 8);
    auto First = create(channelElement(std::string("DI"), std::string("Dup"), std::string("2")));
    try {
        // The duplicate is refused while the first channel still holds the name.
        create(channelElement(std::string("DI"), std::string("Dup"), std::string("2")));
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        EXPECT_STREQ(e.what(), "Object Dup is already registered on this name server");
    }
    EXPECT_EQ(CDigitalInChannel::NameServer.getObject("Dup"), First.get());
    // The refused duplicate on the same number leaves the first channel in both tables.
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(2), dynamic_cast<IRemoteIoChannel*>(First.get()));
    EXPECT_EQ(Device.channelEventListeners()->at(2), dynamic_cast<Kelvo::IEventListener*>(First.get()));

    // A failed channel on a free number leaves no table entry either.
    EXPECT_THROW(create(channelElement(std::string("DI"), std::string("Dup"), std::string("6"))),
                 CConfigurationException);
    // The entry the refused channel would have made is undone, so slot 6 stays empty.
    EXPECT_EQ(Device.findRegisteredRemoteIoChannel(6), nullptr);
}
