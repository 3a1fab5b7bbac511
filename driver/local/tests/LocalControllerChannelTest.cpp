/*
 * Tests for CLocalControllerChannel, built from XML through its factory, around a PID loop on a
 * first-order plant element. With InputSameAsOutput, the loop's output element also serves as its
 * input, which closes the loop on the plant. The timing tests hang a listener on the loop, which
 * is called on the loop's thread each sample, and check the sample interval, parameter changes,
 * enable and disable, and a prompt destruction. The remaining tests check refused XML, the cascade
 * depth limit of 16, set point range clamping, unique names and the ChipF40 variant switching its
 * enable output.
 */
#include "IoTestDoubles.h"
#include "LoopTestDoubles.h"

#include <driver/local/controller/LocalControllerChannel.h>
#include <driver/local/controller/PIDControlLoop.h>

#include <common/Exceptions.h>
#include <core/Environment.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/DigitalOutChannel.h>

#include <testsupport/Wait.h>

#include <boost/property_tree/exceptions.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using VxlLoopTest::parseXml;

// PID with K 2, Ti 0.2 s and Td 0, control value bounds 0 to 10, a 20 ms sample time and set point
// 5.
const std::string PidLoop = "<Type>Vxl::CPIDControlLoop</Type><Enabled>true</Enabled>"
                            "<PIDParam Name=\"p\" K=\"2\" Ti=\"0.2\" Td=\"0\" DerivativeGainLimit=\"1\" MinU=\"0\" "
                            "MaxU=\"10\" DisabledU=\"0\" SampleTime_ms=\"20\" Setpoint=\"5\"/>";
// First-order element with a 0.2 s time constant, standing in for the plant.
const std::string PlantInput = "<Input><Type>Vxl::CPT1Element</Type><TimeConstant_s>0.2</TimeConstant_s></Input>";

// Extra goes after ControlLoop inside Channel, for example a SetpointRange element.
std::string channelXml(const std::string& Name, const std::string& Loop, const std::string& Extra = "")
{
    return "<Channel><Type>Vxl::CLocalControllerChannel</Type><ChannelName>" + Name + "</ChannelName><ControlLoop>" +
           Loop + "</ControlLoop>" + Extra + "</Channel>";
}

// The factory is taken by rvalue so a temporary of a derived factory, such as the ChipF40 one, can
// be passed. The result is null if the created object is not a CLocalControllerChannel.
std::unique_ptr<Vxl::CLocalControllerChannel> build(const std::string& Xml,
                                                    Vxl::CLocalControllerChannelFactory&& Factory =
                                                        Vxl::CLocalControllerChannelFactory())
{
    const auto Tree = parseXml(Xml);
    return std::unique_ptr<Vxl::CLocalControllerChannel>(
        dynamic_cast<Vxl::CLocalControllerChannel*>(Factory.createObject(Tree.get_child("Channel"))));
}

// An inner PID loop on the plant, wrapped in Depth - 1 further loops.
std::string cascade(int Depth)
{
    // Recursion ends at the innermost loop; cascade(2) is an outer PID whose Output holds
    // cascade(1).
    if (Depth == 1) {
        return PidLoop + PlantInput + "<InputSameAsOutput>true</InputSameAsOutput>";
    }
    return PidLoop + PlantInput + "<Output>" + cascade(Depth - 1) + "</Output>";
}

// Records when and on which thread the loop sampled.
class SampleRecorder : public Vxl::IControlLoopValueListener {
public:
    // Runs once per sample on the loop's thread, stamping the time and the thread id.
    void onActualValueChanged(double) override
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        Times.push_back(Clock::now());
        Threads.insert(std::this_thread::get_id());
    }
    size_t count()
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        return Times.size();
    }
    // Waits generously until Count samples are in.
    bool waitFor(size_t Count)
    {
        // Returns false if the count is not reached before waitUntil gives up.
        return VxlTest::waitUntil([this, Count] { return count() >= Count; });
    }
    Clock::duration interval(size_t Index)
    {
        std::lock_guard<std::mutex> Lock(Mutex);
        // at() throws std::out_of_range when sample Index + 1 has not been recorded yet.
        return Times.at(Index + 1) - Times.at(Index);
    }
    // The shortest of the intervals From to To - 1, in ms.
    double shortestInterval_ms(size_t From, size_t To)
    {
        // Starts at the maximum so any interval is shorter; if From equals To the maximum is
        // returned, converted to ms.
        Clock::duration Shortest = Clock::duration::max();
        for (size_t Index = From; Index < To; ++Index) {
            Shortest = std::min(Shortest, interval(Index));
        }
        return std::chrono::duration<double, std::milli>(Shortest).count();
    }

    // Public so the test can read Threads under the same lock.
    std::mutex Mutex;
    std::vector<Clock::time_point> Times;
    std::set<std::thread::id> Threads;
};

TEST(LocalControllerChannelTiming, PidOnAFirstOrderPlant)
{
    // Outlives the channel, whose loop thread calls it.
    SampleRecorder Recorder;
    auto Channel = build(channelXml("PT1Ctrl", PidLoop + PlantInput + "<InputSameAsOutput>true</InputSameAsOutput>"));
    ASSERT_TRUE(Channel);
    // The channel starts disabled until setEnabled(true).
    EXPECT_FALSE(Channel->isControlLoopEnabled());
    Channel->controlLoop()->addActualValueListener(&Recorder);

    Channel->setEnabled(true);
    EXPECT_TRUE(Channel->isControlLoopEnabled());
    VxlTest::waitUntil([&] { return std::fabs(Channel->readActualValue() - 5.0) <= 0.02; });
    // The wait's result is not checked, so this looser 0.05 check decides.
    EXPECT_NEAR(5.0, Channel->readActualValue(), 0.05);
    // Sampled every 20 ms: a busy machine stretches some intervals, not the
    // least of ten; a doubled wait would stretch them all to 40 ms.
    ASSERT_TRUE(Recorder.waitFor(11));
    // Eleven samples give the ten intervals 0 to 9.
    EXPECT_LT(Recorder.shortestInterval_ms(0, 10), 30.0);

    // A sample time of 500 ms applies after the next sample: neither of the
    // two intervals that follow is shorter, and the lesser of them is close
    // to it.
    Vxl::CPIDParameters Parameters = dynamic_cast<Vxl::CPIDParameters&>(Channel->parameters());
    Parameters.setSampleTime(500);
    Channel->setParameters(Parameters);
    const size_t Before = Recorder.count();
    // Waiting for three more samples makes sure intervals Before and Before + 1 both exist.
    ASSERT_TRUE(Recorder.waitFor(Before + 3));
    EXPECT_GE(Recorder.interval(Before), milliseconds(490));
    EXPECT_GE(Recorder.interval(Before + 1), milliseconds(490));
    EXPECT_LT(Recorder.shortestInterval_ms(Before, Before + 2), 750.0);

    // Disabled, the loop keeps being sampled on the same worker.
    Channel->setEnabled(false);
    EXPECT_FALSE(Channel->isControlLoopEnabled());
    EXPECT_TRUE(Recorder.waitFor(Recorder.count() + 1));
    Channel->setEnabled(true);
    EXPECT_TRUE(Channel->isControlLoopEnabled());
    EXPECT_TRUE(Recorder.waitFor(Recorder.count() + 1));
    {
        std::lock_guard<std::mutex> Lock(Recorder.Mutex);
        // Enabling and disabling never moved sampling to another thread.
        EXPECT_EQ(1u, Recorder.Threads.size());
    }

    // Destruction ends the pending wait of a long sample time at once.
    Parameters.setSampleTime(60000);
    Channel->setParameters(Parameters);
    // A sample after the change means the loop is now waiting out the 60 s interval.
    ASSERT_TRUE(Recorder.waitFor(Recorder.count() + 1));
    // The reset runs on another thread so its duration can be bounded at 30 s, half of the sample
    // time.
    auto Destroyed = std::async(std::launch::async, [&Channel] { Channel.reset(); });
    EXPECT_EQ(std::future_status::ready, Destroyed.wait_for(std::chrono::seconds(30)));
}

TEST(LocalControllerChannelTiming, CascadeFeedsTheInnerSetpoint)
{
    auto Channel = build(channelXml("cascade2", cascade(2)));
    // The outer loop's output element is the inner loop.
    const auto Inner = std::dynamic_pointer_cast<Vxl::IControlLoop>(Channel->controlLoop()->outputElement());
    ASSERT_TRUE(Inner);
    // The inner loop is enabled on its own here.
    Inner->setEnabled(true);
    Channel->setEnabled(true);
    VxlTest::waitUntil(
        [&] { return Channel->controlLoop()->readControlValue() != 0.0 && Inner->readControlValue() != 0.0; });
    // stop disables the loop but leaves its last control value in place.
    Channel->stop();
    EXPECT_FALSE(Channel->isControlLoopEnabled());
    EXPECT_NE(0.0, Channel->controlLoop()->readControlValue());
    // The outer control value became the inner set point.
    EXPECT_EQ(Channel->controlLoop()->readControlValue(), Inner->readSetpoint());
    // The inner loop ran on its own: its plant moved.
    EXPECT_NE(0.0, Inner->readControlValue());
}

TEST(LocalControllerChannel, ConfigurationErrors)
{
    // The text yes is refused with ptree_bad_path, while 1 padded with spaces is accepted.
    EXPECT_THROW(build(channelXml("c_yes", PidLoop + PlantInput + "<InputSameAsOutput>yes</InputSameAsOutput>")),
                 boost::property_tree::ptree_bad_path);
    EXPECT_TRUE(build(channelXml("c_one", PidLoop + PlantInput + "<InputSameAsOutput> 1 </InputSameAsOutput>")));
    // A loop without an Input element throws ptree_bad_path.
    EXPECT_THROW(build(channelXml("c_none", PidLoop)), boost::property_tree::ptree_bad_path);

    try {
        // An unknown loop type names the factory it could not find.
        build(channelXml("c_type", "<Type>Vxl::CFuzzy</Type>"));
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& Error) {
        EXPECT_STREQ("Factory Vxl::CFuzzy does not exist in factory registry", Error.what());
    }

    VxlLoopTest::FakeAnalogIn Device("cfg_ai");
    // Registers cfg_ain so that the input element below can resolve its channel. The refusal is
    // therefore about using an input-only element as the output.
    Vxl::CAnalogInChannel Input("cfg_ain", &Device, 0);
    try {
        build(channelXml("c_in", PidLoop +
                                     "<Input><Type>Vxl::CAnalogChannelLoopIn</Type><Channel>cfg_ain</Channel></Input>"
                                     "<InputSameAsOutput>true</InputSameAsOutput>"));
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& Error) {
        EXPECT_STREQ("Input element Vxl::CAnalogChannelLoopIn cannot be the output of the control loop", Error.what());
    }
    // Nothing of a refused channel stays registered.
    EXPECT_EQ(nullptr, Vxl::IControllerChannel::NameServer.getObjectOrDefault("c_in", nullptr));
}

TEST(LocalControllerChannel, CascadeDepthIsLimited)
{
    // Sixteen nested loops are accepted; one more is refused.
    EXPECT_TRUE(build(channelXml("depth16", cascade(16))));
    try {
        build(channelXml("depth17", cascade(17)));
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& Error) {
        EXPECT_STREQ("Control loop cascade deeper than 16 levels", Error.what());
    }
}

TEST(LocalControllerChannel, SetpointRange)
{
    const std::string Loop = PidLoop + PlantInput + "<InputSameAsOutput>true</InputSameAsOutput>";
    auto Ranged = build(channelXml("ranged", Loop, "<SetpointRange Minimum=\"0\" Maximum=\"100\"/>"));
    // writeSetPoint clamps 150 to the maximum of 100.
    Ranged->writeSetPoint(150);
    EXPECT_EQ(100.0, Ranged->getSetPoint());
    // The unscaled write bypasses the clamp.
    Ranged->writeSetPointUnscaled(150);
    EXPECT_EQ(150.0, Ranged->getSetPoint());
    Ranged->writeSetPoint(-5);
    EXPECT_EQ(0.0, Ranged->getSetPoint());

    auto Open = build(channelXml("open", Loop));
    // Without a range nothing is clamped, even 1e300.
    Open->writeSetPoint(1e300);
    EXPECT_EQ(1e300, Open->getSetPoint());
    // The initial set point is the PIDParam Setpoint, 5.
    EXPECT_EQ(5.0, build(channelXml("initial", Loop))->getSetPoint());
}

TEST(LocalControllerChannel, AnInvertedSetpointRangeIsAConfigurationError)
{
    const std::string Loop = PidLoop + PlantInput + "<InputSameAsOutput>true</InputSameAsOutput>";
    try {
        // A minimum above the maximum is refused, and the name is not left registered.
        build(channelXml("inverted", Loop, "<SetpointRange Minimum=\"100\" Maximum=\"0\"/>"));
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& Error) {
        EXPECT_STREQ("Set point range of channel inverted is not a range: minimum 100, maximum 0", Error.what());
    }
    EXPECT_EQ(nullptr, Vxl::IControllerChannel::NameServer.getObjectOrDefault("inverted", nullptr));
    // A range of one value is a range.
    EXPECT_EQ(7.0, build(channelXml("single", Loop, "<SetpointRange Minimum=\"7\" Maximum=\"7\"/>"))
                       ->maximumSetpoint());
}

TEST(LocalControllerChannel, NamesAreUnique)
{
    const std::string Loop = PidLoop + PlantInput + "<InputSameAsOutput>true</InputSameAsOutput>";
    auto First = build(channelXml("twice", Loop));
    try {
        build(channelXml("twice", Loop));
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& Error) {
        // The duplicate is refused while the first stays registered.
        EXPECT_STREQ("Object twice is already registered on this name server", Error.what());
    }
    EXPECT_EQ(First.get(), Vxl::CLocalControllerChannel::NameServer.getObject("twice"));
    First.reset();
    // Destroying the channel removes it from both the interface's and the class's name servers.
    EXPECT_EQ(nullptr, Vxl::IControllerChannel::NameServer.getObjectOrDefault("twice", nullptr));
    EXPECT_EQ(nullptr, Vxl::CLocalControllerChannel::NameServer.getObjectOrDefault("twice", nullptr));
}

TEST(LocalControllerChannel, ChipF40SwitchesItsEnableOutput)
{
    VxlLoopTest::RecordingDigitalOut Device("f40_do");
    // Channel 0 of the recording device is the PWM enable, and channel 1 is the loop output.
    Vxl::CDigitalOutChannel Enable("dout_en", &Device, 0, false);
    Vxl::CDigitalOutChannel LoopOutput("f40_out", &Device, 1, false);
    const std::string Xml =
        "<Channel><Type>Vxl::CTolvexChipF40Controller</Type><ChannelName>f40</ChannelName><PwmOutputEnable>dout_en"
        "</PwmOutputEnable><ControlLoop>" +
        PidLoop + PlantInput +
        "<Output><Type>Vxl::CDigitalChannelLoopOut</Type><Channel>f40_out</Channel></Output></ControlLoop></Channel>";
    // The ChipF40 factory builds the CTolvexChipF40Controller subclass.
    auto Channel = build(Xml, Vxl::CTolvexChipF40ControlChannelFactory());
    ASSERT_TRUE(dynamic_cast<Vxl::CTolvexChipF40Controller*>(Channel.get()));

    // The same XML is applied again through setProperties before enabling.
    Channel->setProperties(parseXml(Xml).get_child("Channel"));
    Channel->setEnabled(true);
    const auto Enabled = Device.singleWrites();
    ASSERT_FALSE(Enabled.empty());
    // Enabling first switches the enable output, channel 0, on.
    EXPECT_EQ((std::pair<int, bool>(0, true)), Enabled.front());
    // Set point 5 above the plant's starting value gives a positive control value, which turns the
    // digital loop output on.
    EXPECT_TRUE(VxlTest::waitUntil([&] { return LoopOutput.isOn(); }));
    Device.clearSingleWrites();
    Channel->setEnabled(false);
    const auto Disabled = Device.singleWrites();
    // On disable, the enable output goes off first and then the loop output.
    ASSERT_LE(2u, Disabled.size());
    EXPECT_EQ((std::pair<int, bool>(0, false)), Disabled[0]);
    EXPECT_EQ((std::pair<int, bool>(1, false)), Disabled[1]);
    Channel.reset();

    // The name f40 is free again after the reset.
    auto Unbound = build(Xml, Vxl::CTolvexChipF40ControlChannelFactory());
    // A PwmOutputEnable naming no registered channel throws CConfigurationException.
    EXPECT_THROW(Unbound->setProperties(parseXml("<C><PwmOutputEnable>nothing</PwmOutputEnable></C>").get_child("C")),
                 Vxl::CConfigurationException);
}

} // namespace
