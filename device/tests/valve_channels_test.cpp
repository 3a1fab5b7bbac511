/*
 * Checks CDigOutChannelsValve, whose positions are bit patterns over its output channels, with bit
 * 0 meaning the first channel added. Channels on one device are set with a single masked write of
 * that device's output word. Channels on several devices, or with numbers beyond the word, are
 * written one by one in the order they were added. The current position is read back from the
 * channel outputs. A feedback input holds the position at unknown until that input is set and its
 * event arrives. The valve copes with its feedback channel being destroyed first, and with being
 * destroyed first itself.
 */
#include "valve_test_doubles.h"

#include <common/Exceptions.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>
#include <device/valve/DigOutChannelsValve.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Vxl;
using VxlTest::OutputsWrite;

namespace {

// Each entry is one masked write of a device's output word.
typedef std::vector<OutputsWrite> Writes;

class ChannelsValve : public ::testing::Test {
protected:
    std::shared_ptr<VxlTest::TestBus> Bus = std::make_shared<VxlTest::TestBus>("B");
    VxlTest::RecordingOutputDevice D{"D", Bus};
    VxlTest::RecordingInputDevice I{"I", Bus};
};

TEST_F(ChannelsValve, OneDeviceGetsOneWrite)
{
    CDigitalOutChannel C4(&D, 4, false), C5(&D, 5, false), C6(&D, 6, false);
    CDigOutChannelsValve Valve("CV1");
    for (CDigitalOutChannel* Channel : {&C4, &C5, &C6}) {
        Valve.addDigOutChannel(*Channel);
    }
    // Each pattern switches on exactly one of the channels 4, 5 and 6.
    for (uint8_t Pattern : {0x01, 0x02, 0x04}) {
        Valve.addValvePosition(Pattern);
    }
    Valve.switchToPosition(2);
    // Position 2 is pattern 0x04, so only the third channel, 6, is on. The single write covers
    // bits 4 to 6 (0x70) and sets only bit 6 (0x40).
    EXPECT_EQ((Writes{{0x70, 0x40}}), D.writes());
    EXPECT_EQ(2, Valve.actualValvePosition());
    EXPECT_TRUE(D.channelWrites().empty());
}

TEST_F(ChannelsValve, SeveralDevicesAreWrittenChannelByChannel)
{
    std::vector<std::string> Journal;
    VxlTest::RecordingOutputDevice D1("D1", Bus), D2("D2", Bus), D3("D3", Bus);
    CDigitalOutChannel C1(&D1, 0, false), C2(&D2, 7, false), C3(&D3, 1, false);
    CDigOutChannelsValve Valve("CV2");
    for (VxlTest::RecordingOutputDevice* Device : {&D1, &D2, &D3}) {
        Device->Journal = &Journal;
    }
    for (CDigitalOutChannel* Channel : {&C1, &C2, &C3}) {
        Valve.addDigOutChannel(*Channel);
    }
    for (uint8_t Pattern : {0x01, 0x02, 0x04}) {
        Valve.addValvePosition(Pattern);
    }
    Valve.switchToPosition(2);
    // With one channel per device, each channel gets its own write, in the order the channels were
    // added. Pattern 0x04 switches on only D3's channel 1.
    EXPECT_EQ((std::vector<std::string>{"D1:0=0", "D2:7=0", "D3:1=1"}), Journal);
}

TEST_F(ChannelsValve, ChannelNumbersBeyondTheOutputWordAreWrittenOneByOne)
{
    CDigitalOutChannel C0(&D, 0, false), C40(&D, 40, false);
    CDigOutChannelsValve Valve("CV3");
    Valve.addDigOutChannel(C0);
    Valve.addDigOutChannel(C40);
    Valve.addValvePosition(0x01);
    Valve.addValvePosition(0x02);
    Valve.switchToPosition(1);
    EXPECT_TRUE(D.writes().empty());
    // Because channel 40 lies beyond the output word, channel 0 is also written on its own.
    // Position 1 (0x02) switches channel 40 on and channel 0 off.
    EXPECT_EQ((std::vector<std::pair<uint8_t, bool>>{{0, false}, {40, true}}), D.channelWrites());
}

TEST_F(ChannelsValve, SingleChannel)
{
    CDigitalOutChannel C(&D, 3, false);
    CDigOutChannelsValve Valve("CV4");
    Valve.addDigOutChannel(C);
    Valve.addValvePosition(0x00);
    Valve.addValvePosition(0x01);
    Valve.switchToPosition(1);
    Valve.switchToPosition(0);
    // Each switch writes the single channel 3 on its own.
    EXPECT_EQ((std::vector<std::pair<uint8_t, bool>>{{3, true}, {3, false}}), D.channelWrites());
}

TEST_F(ChannelsValve, PositionIsReadFromTheChannels)
{
    CDigitalOutChannel C0(&D, 0, false), C1(&D, 1, false);
    CDigOutChannelsValve Valve("CV5");
    Valve.addDigOutChannel(C0);
    Valve.addDigOutChannel(C1);
    Valve.addValvePosition(0x01);
    Valve.addValvePosition(0x02);
    // Outputs 0x02 switch channel 1 on and channel 0 off, which matches the pattern of position 1.
    D.Outputs = 0x02;
    Bus->Connected = false;
    // While the bus is disconnected, the position cannot be read.
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Valve.actualValvePosition());
    Bus->Connected = true;
    EXPECT_EQ(1, Valve.actualValvePosition());
}

TEST_F(ChannelsValve, RemovingAChannelShiftsTheBits)
{
    CDigitalOutChannel C0(&D, 0, false), C1(&D, 1, false), C2(&D, 2, false);
    CDigOutChannelsValve Valve("CV6");
    for (CDigitalOutChannel* Channel : {&C0, &C1, &C2}) {
        Valve.addDigOutChannel(*Channel);
    }
    Valve.addValvePosition(0x01);
    Valve.addValvePosition(0x02);
    Valve.removeDigOutChannel(C0);
    // A second removal of the same channel changes nothing.
    Valve.removeDigOutChannel(C0);
    Valve.switchToPosition(0);
    // C1 and C2 now hold bits 0 and 1, so position 0 (0x01) writes mask 0x06 and switches on only
    // channel 1 (0x02).
    EXPECT_EQ((Writes{{0x06, 0x02}}), D.writes());
}

TEST_F(ChannelsValve, DeviceSideAndErrors)
{
    CDigOutChannelsValve Valve("CV7");
    // The valve is not a bus device, so these are fixed defaults.
    EXPECT_EQ("unknown error", Valve.getDevErrMsg(5));
    EXPECT_EQ(0u, Valve.readLastDevErr());
    EXPECT_EQ(nullptr, Valve.getObjectDictionaryInterface());
    EXPECT_EQ(nullptr, Valve.getBus());

    // A position defined with no channel fails as a configuration error and leaves the position
    // uninitialised.
    Valve.addValvePosition(0x01);
    try {
        Valve.switchToPosition(0);
        FAIL() << "no exception";
    } catch (const CConfigurationException& e) {
        EXPECT_STREQ("Valve CV7 has no output channel", e.what());
    }
    EXPECT_EQ(IValve::POS_NOT_INITIALIZED, Valve.actualValvePosition());
    // Only position 0 exists.
    EXPECT_THROW(Valve.switchToPosition(1), COutOfRangeException);
    EXPECT_THROW(Valve.setNamedPositionIndex(static_cast<eNamedValvePosition>(7), 0), COutOfRangeException);
    // An invalid named position is refused on set and reads back as -1.
    EXPECT_EQ(-1, Valve.namedPositionIndex(static_cast<eNamedValvePosition>(7)));
    Valve.setNamedPositionIndex(ValvePositionOpen, 0);
    EXPECT_EQ(0, Valve.namedPositionIndex(ValvePositionOpen));
}

class FeedbackValve : public ChannelsValve {
protected:
    void SetUp() override
    {
        // Every test starts with two channels and two positions, and counts each
        // switchingPositionReached signal in Arrivals.
        Valve.addDigOutChannel(C0);
        Valve.addDigOutChannel(C1);
        Valve.addValvePosition(0x01);
        Valve.addValvePosition(0x02);
        Valve.switchingPositionReached().connect([this] { ++Arrivals; });
    }

    // These are built before SetUp runs and write to the base fixture's device D.
    CDigitalOutChannel C0{&D, 0, false};
    CDigitalOutChannel C1{&D, 1, false};
    CDigOutChannelsValve Valve{"FV"};
    int Arrivals = 0;
};

TEST_F(FeedbackValve, ASwitchWaitsForTheFeedbackInput)
{
    CDigitalInChannel Feedback(&I, 5, false);
    Valve.setPositioningFeedBackChannel(Feedback);
    EXPECT_TRUE(Valve.valveFlags().isBitNoSet(CValveFlags::PositioningFeedback));
    // Input bit 5 (0x20) is already high before the switch, yet the position stays unknown until
    // an event arrives.
    I.Inputs = 0x20;
    Valve.switchToPosition(1);
    EXPECT_EQ(IValve::POS_UNKNOWN, Valve.actualValvePosition());

    I.Inputs = 0;
    // An event that arrives while the input is low does not complete the switch.
    I.emitChannelEvent(5, 1);
    EXPECT_EQ(IValve::POS_UNKNOWN, Valve.actualValvePosition());
    EXPECT_EQ(0, Arrivals);

    I.Inputs = 0x20;
    // Only an event with the input high sets the position and emits the signal once.
    I.emitChannelEvent(5, 1);
    EXPECT_EQ(1, Valve.actualValvePosition());
    EXPECT_EQ(1, Arrivals);
}

TEST_F(FeedbackValve, InputOffAtStartGivesUnknown)
{
    CDigitalInChannel Feedback(&I, 5, false);
    Valve.setPositioningFeedBackChannel(Feedback);
    D.Outputs = 0x01;
    // These outputs would read as position 0, but while the feedback input is low the position
    // reads as unknown.
    EXPECT_EQ(IValve::POS_UNKNOWN, Valve.actualValvePosition());
}

TEST_F(FeedbackValve, DestroyedFeedbackChannelIsForgotten)
{
    {
        CDigitalInChannel Feedback(&I, 5, false);
        Valve.setPositioningFeedBackChannel(Feedback);
        EXPECT_FALSE(Valve.isSwitchingPositionReached());
    }
    // Once the feedback channel is destroyed, its flag is cleared, the position counts as reached,
    // and switches complete at once.
    EXPECT_FALSE(Valve.valveFlags().isBitNoSet(CValveFlags::PositioningFeedback));
    EXPECT_TRUE(Valve.isSwitchingPositionReached());
    Valve.switchToPosition(1);
    EXPECT_EQ(1, Valve.actualValvePosition());
}

TEST_F(FeedbackValve, FeedbackOnASimulatedDeviceIsNotInstalled)
{
    VxlTest::RecordingInputDevice Simulated("SimI", Bus);
    boost::property_tree::ptree Properties;
    // On a device set as simulated, the feedback channel is accepted without error but never
    // installed.
    Properties.put("Simulated", "true");
    Simulated.setProperties(Properties);
    CDigitalInChannel Feedback(&Simulated, 0, false);
    EXPECT_NO_THROW(Valve.setPositioningFeedBackChannel(Feedback));
    EXPECT_FALSE(Valve.valveFlags().isBitNoSet(CValveFlags::PositioningFeedback));
    Valve.switchToPosition(1);
    EXPECT_EQ(1, Valve.actualValvePosition());
}

TEST_F(FeedbackValve, ValveDestroyedBeforeItsFeedbackChannel)
{
    CDigitalInChannel Feedback(&I, 5, false);
    {
        CDigOutChannelsValve Short("Short");
        Short.addDigOutChannel(C0);
        Short.setPositioningFeedBackChannel(Feedback);
    }
    I.Inputs = 0x20;
    // An event from a feedback channel that outlived its valve does not throw.
    EXPECT_NO_THROW(I.emitChannelEvent(5, 1));
}

} // namespace
