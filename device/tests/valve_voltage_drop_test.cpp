/*
 * Tests of the valve that raises an extra output while switching and lowers it after a delay,
 * written through the recording output device D. The fixture installs a manual alarm timer manager
 * as the default for each test, so lowerings fire only when a test advances time, and removes it
 * afterwards. Valves are configured with patterns 0x01 and 0x02, high-voltage channel 4,
 * switch-off position 0 and a 200 ms lowering time. The tests read the mask and value writes to
 * check when the high and low selections are written, when the timer starts, stops or is left
 * alone, and how bad configuration fails.
 */
#include "valve_test_doubles.h"

#include <common/Exceptions.h>
#include <device/valve/ValveWithVoltageDrop.h>

#include <kelvo/AlarmTimer.h>

#include <boost/property_tree/exceptions.hpp>

#include <gtest/gtest.h>

#include <memory>

using namespace Vxl;
using VxlTest::OutputsWrite;

namespace {

typedef boost::property_tree::ptree ptree;
typedef std::vector<OutputsWrite> Writes;

// Lowerings run on a stepped timer manager.
class VoltageDrop : public ::testing::Test {
protected:
    // Set here so that valves built during the test take their timers from Manager. TearDown
    // clears it so that no later test uses this fixture's manager.
    void SetUp() override { Kelvo::CAlarmTimerManager::setDefaultManager(&Manager); }
    void TearDown() override { Kelvo::CAlarmTimerManager::setDefaultManager(nullptr); }

    ptree properties()
    {
        ptree Properties;
        Properties.put("PositionBitfields.<xmlattr>.P0", "0x01");
        Properties.put("PositionBitfields.<xmlattr>.P1", "0x02");
        Properties.put("NamedPositions.<xmlattr>.In", "1");
        Properties.put("DigitalOutDevice", "D");
        Properties.put("DigitalOutHighVoltage", "4");
        Properties.put("SwitchOffPositionIndex", "0");
        Properties.put("VoltageLowerageTime", "200");
        return Properties;
    }
    // Returns a unique_ptr so that tests can destroy the valve early.
    std::unique_ptr<CValveWithVoltageDrop> makeValve(const ptree& Properties, const std::string& Name = "V1")
    {
        std::unique_ptr<CValveWithVoltageDrop> Valve(new CValveWithVoltageDrop(Name));
        Valve->setProperties(Properties);
        return Valve;
    }

    Kelvo::CManualAlarmTimerManager Manager;
    std::shared_ptr<VxlTest::TestBus> Bus = std::make_shared<VxlTest::TestBus>("B");
    VxlTest::RecordingOutputDevice D{"D", Bus};
};

TEST_F(VoltageDrop, SwitchWritesHighAndTheTimerLowers)
{
    auto Valve = makeValve(properties());
    Valve->switchToPosition(1);
    // Mask 0x13 joins the pattern bits 0x03 with channel 4's bit 0x10. The first write sets
    // position 1's bit 0x02 together with the high bit, giving 0x12.
    EXPECT_EQ((Writes{{0x13, 0x12}}), D.writes());
    Manager.advance(199);
    EXPECT_EQ(1u, D.writes().size());
    // At exactly 200 ms the lowering clears the high bit, writing 0x02 under the same mask, and no
    // further write follows.
    Manager.advance(1);
    EXPECT_EQ((Writes{{0x13, 0x12}, {0x13, 0x02}}), D.writes());
    Manager.advance(1000);
    EXPECT_EQ(2u, D.writes().size());

    // A switch to the held position writes nothing.
    Valve->switchToPosition(1);
    EXPECT_EQ(2u, D.writes().size());

    // Switching to the switch-off position writes its pattern 0x01 without the high bit.
    Valve->switchToPosition(0);
    EXPECT_EQ((OutputsWrite{0x13, 0x01}), D.writes().back());
    EXPECT_TRUE(D.Lock.balanced());
}

TEST_F(VoltageDrop, SwitchOffStopsAPendingLowering)
{
    auto Valve = makeValve(properties());
    Valve->switchToPosition(1);
    Manager.advance(100);
    // Switching off at 100 ms stops the pending lowering, so no low write comes later.
    Valve->switchToPosition(0);
    Manager.advance(1000);
    EXPECT_EQ((Writes{{0x13, 0x12}, {0x13, 0x01}}), D.writes());
}

TEST_F(VoltageDrop, SelectionFromMaskAndValue)
{
    ptree Properties = properties();
    Properties.erase("DigitalOutHighVoltage");
    // Mask 48 is 0x30 and value 16 is 0x10. The low selection is the masked bit outside the value,
    // 0x20, and the write mask grows to 0x33.
    Properties.put("HighVoltage.<xmlattr>.Mask", "48");
    Properties.put("HighVoltage.<xmlattr>.Value", "16");
    auto Valve = makeValve(Properties);
    Valve->switchToPosition(1);
    Manager.advance(200);
    // High: output 4 on, 5 off; low: 4 off, 5 on.
    EXPECT_EQ((Writes{{0x33, 0x12}, {0x33, 0x22}}), D.writes());
}

TEST_F(VoltageDrop, DisabledDropKeepsTheHighVoltage)
{
    ptree Properties = properties();
    Properties.put("VoltageDropEnabled", "false");
    auto Valve = makeValve(Properties);
    // The false from the tree is read back, and the high write is never followed by a lowering.
    EXPECT_FALSE(Valve->isVoltageDropEnabled());
    Valve->switchToPosition(1);
    Manager.advance(1000);
    EXPECT_EQ((Writes{{0x13, 0x12}}), D.writes());
}

TEST_F(VoltageDrop, OutOfRangeSwitchTouchesNeitherTimerNorOutputs)
{
    auto Valve = makeValve(properties());
    // 2 is past the two positions, and -1 and 256 are outside the index range too. None of them
    // starts the timer or writes.
    for (int Position : {2, -1, 256}) {
        EXPECT_THROW(Valve->switchToPosition(Position), COutOfRangeException) << Position;
    }
    Manager.advance(1000);
    EXPECT_TRUE(D.writes().empty());
    EXPECT_TRUE(D.Lock.balanced());
}

TEST_F(VoltageDrop, ConfigurationErrors)
{
    ptree Wide = properties();
    // Channel 32 is refused as a configuration error, while 256 fails conversion to the byte-sized
    // field.
    Wide.put("DigitalOutHighVoltage", "32");
    EXPECT_THROW(makeValve(Wide, "V2"), CConfigurationException);

    ptree Huge = properties();
    Huge.put("DigitalOutHighVoltage", "256");
    EXPECT_THROW(makeValve(Huge, "V3"), boost::property_tree::ptree_bad_data);

    ptree Missing = properties();
    Missing.erase("VoltageLowerageTime");
    // A missing lowering time fails on the path. The setter refuses channel 32 with
    // COutOfRangeException.
    EXPECT_THROW(makeValve(Missing, "V4"), boost::property_tree::ptree_bad_path);

    CValveWithVoltageDrop Valve("V5");
    EXPECT_THROW(Valve.setHighVoltageDigOutChannelNumber(32, true), COutOfRangeException);
}

// A number that cannot be read names the element's own type in the tree's
// code: j for the 32-bit numbers, h for the byte-sized ones.
TEST_F(VoltageDrop, ConversionErrorsNameTheElementsType)
{
    struct Case {
        const char* Key;
        const char* Text;
        const char* Type;
    };
    // Only the pattern attributes accept hexadecimal; 0x80 fails for the lowering time and the
    // mask, and 0x04 fails for the channel.
    const Case Cases[] = {
        {"VoltageLowerageTime", "0x80", "j"},
        {"VoltageLowerageTime", "4294967296", "j"},
        {"HighVoltage.<xmlattr>.Mask", "0x80", "j"},
        {"HighVoltage.<xmlattr>.Mask", "-1", "j"},
        {"HighVoltage.<xmlattr>.Value", "4294967296", "j"},
        {"PositionBitfields.<xmlattr>.P1", "0x100000000", "j"},
        {"PositionBitfields.<xmlattr>.P1", "zz", "j"},
        {"DigitalOutHighVoltage", "0x04", "h"},
        {"DigitalOutHighVoltage", "256", "h"},
        {"SwitchOffPositionIndex", "-1", "h"},
        {"InputPositionIndex", "1.5", "h"},
        {"OutputPositionIndex", "256", "h"},
    };
    for (const Case& C : Cases) {
        ptree Properties = properties();
        // Keys under HighVoltage first get a valid Mask and Value of 128, so the element exists
        // and only the case's text is bad.
        if (std::string(C.Key).compare(0, 11, "HighVoltage") == 0) {
            Properties.put("HighVoltage.<xmlattr>.Mask", "128");
            Properties.put("HighVoltage.<xmlattr>.Value", "128");
        }
        // For the input and output index keys, but not SwitchOffPositionIndex, the roles are taken
        // from index elements instead of NamedPositions, so the tested element is actually read.
        if (std::string(C.Key).find("PositionIndex") != std::string::npos && C.Key[0] != 'S') {
            Properties.erase("NamedPositions");
            Properties.put("InputPositionIndex", "0");
            Properties.put("OutputPositionIndex", "1");
        }
        Properties.put(C.Key, C.Text);
        try {
            makeValve(Properties);
            ADD_FAILURE() << C.Key << "=" << C.Text << " was taken";
        } catch (const boost::property_tree::ptree_bad_data& e) {
            // The message names the target type, and the exception carries the rejected text.
            EXPECT_EQ(std::string("conversion of data to type \"") + C.Type + "\" failed", e.what())
                << C.Key << "=" << C.Text;
            EXPECT_EQ(e.data<std::string>(), C.Text) << C.Key;
        }
    }
}

TEST_F(VoltageDrop, SettersInPlaceOfConfiguration)
{
    CValveWithVoltageDrop Valve("V6");
    Valve.setDigitalOutputDevice(&D);
    Valve.addValvePosition(0x01);
    Valve.addValvePosition(0x02);
    // Channel 3 adds bit 0x08. The high write is 0x0A under mask 0x0B, and after 50 ms the low
    // write is 0x02.
    Valve.setHighVoltageDigOutChannelNumber(3, true);
    Valve.setSwitchOffPositionIndex(0);
    Valve.setVoltageLowerageMsecs(50);
    Valve.switchToPosition(1);
    Manager.advance(50);
    EXPECT_EQ((Writes{{0x0B, 0x0A}, {0x0B, 0x02}}), D.writes());

    // After the channel is set with false and the drop is disabled, switching to 0 writes only the
    // pattern bits: mask 0x03, value 0x01.
    Valve.setHighVoltageDigOutChannelNumber(3, false);
    Valve.enableVoltageDrop(false);
    Valve.switchToPosition(0);
    EXPECT_EQ((OutputsWrite{0x03, 0x01}), D.writes().back());
}

TEST_F(VoltageDrop, LoweringAfterAFailedFirstSwitchWritesOnlyTheSelection)
{
    auto Valve = makeValve(properties());
    D.FailWrites = true;
    // The first switch throws from the failed write. The lowering still fires at 200 ms, even on a
    // disconnected bus, and writes only the selection: mask 0x10, value 0.
    EXPECT_THROW(Valve->switchToPosition(1), std::runtime_error);
    D.FailWrites = false;
    Bus->Connected = false;
    Manager.advance(200);
    EXPECT_EQ((Writes{{0x10, 0x00}}), D.writes());
}

TEST_F(VoltageDrop, LoweringErrorsAreCaught)
{
    auto Valve = makeValve(properties());
    Valve->switchToPosition(1);
    D.FailWrites = true;
    // A write failure during the lowering does not escape advance, and the lock is released.
    EXPECT_NO_THROW(Manager.advance(200));
    EXPECT_TRUE(D.Lock.balanced());
}

TEST_F(VoltageDrop, DisconnectLowersAtOnce)
{
    auto Valve = makeValve(properties());
    Valve->switchToPosition(1);
    // Disconnecting writes the low selection immediately and cancels the timer, so advancing later
    // writes nothing.
    Valve->disconnectFromDevice();
    EXPECT_EQ((Writes{{0x13, 0x12}, {0x13, 0x02}}), D.writes());
    Manager.advance(1000);
    EXPECT_EQ(2u, D.writes().size());
}

TEST_F(VoltageDrop, DestroyingTheValveWithALoweringDue)
{
    auto Valve = makeValve(properties());
    Valve->switchToPosition(1);
    // Destroying the valve drops its pending lowering, so advancing afterwards writes nothing.
    Valve.reset();
    Manager.advance(1000);
    EXPECT_EQ(1u, D.writes().size());
}

// Exposes the lowering timer.
class InspectableValve : public CValveWithVoltageDrop {
public:
    using CValveWithVoltageDrop::CValveWithVoltageDrop;
    // d_func gives access to the valve's private data, whose ValveSwitchTmr is the lowering timer.
    const Kelvo::CAlarmTimer& timer() { return d_func()->ValveSwitchTmr; }
};

TEST_F(VoltageDrop, TimerIsNamedAfterTheValve)
{
    InspectableValve Valve("V1");
    Valve.setProperties(properties());
    // The timer is named after the valve, takes its 200 ms interval from VoltageLowerageTime and
    // is not started by configuration.
    EXPECT_EQ("V1_ValveSwitchTmr", Valve.timer().getName());
    EXPECT_EQ(200u, Valve.timer().getInterval());
    EXPECT_FALSE(Valve.timer().isStarted());

    CValveWithVoltageDropFactory Factory;
    EXPECT_EQ("Vxl::CValveWithVoltageDrop", Factory.getTypeName());
    ptree Element;
    Element.put("<xmlattr>.Name", "V7");
    std::unique_ptr<IDeviceInterface> Built(Factory.createObject(Element));
    EXPECT_NE(nullptr, dynamic_cast<CValveWithVoltageDrop*>(Built.get()));
}

TEST_F(VoltageDrop, SwitchToTheHeldPositionLeavesThePendingLowering)
{
    auto Valve = makeValve(properties());
    Valve->switchToPosition(1);
    Manager.advance(100);
    // The repeated switch at 100 ms neither writes nor restarts the timer, so the lowering still
    // comes 200 ms after the first switch.
    Valve->switchToPosition(1);
    Manager.advance(100);
    EXPECT_EQ((Writes{{0x13, 0x12}, {0x13, 0x02}}), D.writes());
}

} // namespace
