/*
 * Tests for CLinuxDigitalIn and CLinuxDigitalOut run against the fixture's fake GPIO, hw.gpio,
 * which records each connect, read and write as text and can be told to fail one call on one line.
 * The line numbers come from the Pin children of LinuxPins, and channel i is the i-th Pin. The
 * tests check that masked writes touch only the masked lines and that range checks fire before any
 * line is touched. An input word holds the first 32 lines, yet every line is read. Further lists
 * append, and a connect stops at the first failing line. Also covered are the base-class answers,
 * name uniqueness, the simulated variant and a missing bus.
 */
#include "LocalTestSupport.h"

#include <driver/local/DigitalIn/LinuxDigitalIn.h>
#include <driver/local/DigitalOut/LinuxDigitalOut.h>
#include <driver/sim/DigitalIn/SimDigitalIn.h>
#include <driver/sim/RegisterSimFactories.h>

#include <common/Exceptions.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/exceptions.hpp>

#include <stdexcept>
#include <string>
#include <vector>

using VxlLocalTest::element;

namespace {

// Wraps each line number in a Pin element; an empty vector gives a LinuxPins element with no
// children.
std::string pins(const std::vector<std::string>& Lines)
{
    std::string Xml = "<LinuxPins>";
    for (const auto& Line : Lines) {
        Xml += "<Pin>" + Line + "</Pin>";
    }
    return Xml + "</LinuxPins>";
}

class LinuxDigitalIo : public VxlLocalTest::LocalEnvironment {
protected:
    std::unique_ptr<Vxl::CLinuxDigitalOut> output(const std::vector<std::string>& Lines)
    {
        auto Device = create("Vxl::CLinuxDigitalOut", "<Device Name=\"Out\">" + pins(Lines) + "</Device>");
        return std::unique_ptr<Vxl::CLinuxDigitalOut>(dynamic_cast<Vxl::CLinuxDigitalOut*>(Device.release()));
    }
    std::unique_ptr<Vxl::CLinuxDigitalIn> input(const std::vector<std::string>& Lines)
    {
        auto Device = create("Vxl::CLinuxDigitalIn", "<Device Name=\"In\">" + pins(Lines) + "</Device>");
        return std::unique_ptr<Vxl::CLinuxDigitalIn>(dynamic_cast<Vxl::CLinuxDigitalIn*>(Device.release()));
    }
};

TEST_F(LinuxDigitalIo, OutputsWriteTheMaskedLinesOnly)
{
    auto Out = output({"17", "27", "22"});
    ASSERT_TRUE(Out);
    EXPECT_EQ(3u, Out->getNoOfChannels());
    // The output device serves as its own device().
    EXPECT_EQ(Out.get(), Out->device());
    EXPECT_EQ("LocalBus", Out->getBus()->getName());
    Out->connectToDevice();
    // Connecting sets each listed line's direction.
    EXPECT_EQ(Kelvo::OUTPUT_PIN, hw.gpio->direction(17));
    hw.gpio->clearCalls();

    Out->writeOutputs(5, 1);
    EXPECT_EQ((std::vector<std::string>{"write 17 1", "write 22 0"}), hw.gpio->calls());
    hw.gpio->clearCalls();
    // With mask 0 no line is written, whatever the states.
    Out->writeOutputs(0, 0xFFFFFFFF);
    EXPECT_TRUE(hw.gpio->calls().empty());

    Out->writeOutput(1, true);
    EXPECT_EQ(1, hw.gpio->level(27));
    // 3 is 0b11: channel 0 is still on from the masked write and channel 1 was just set, so
    // readOutputs reflects earlier writes.
    EXPECT_EQ(3u, Out->readOutputs());
    EXPECT_TRUE(Out->isOn(1));
    EXPECT_FALSE(Out->isOn(2));
}

TEST_F(LinuxDigitalIo, ChannelsBeyondTheListAreRefusedBeforeAnyLineIsTouched)
{
    auto Out = output({"17", "27", "22"});
    VxlTest::LogCapture Log({"ExceptionLogger"});
    hw.gpio->clearCalls();
    try {
        // Channel 3 is the first past the three listed lines.
        Out->writeOutput(3, true);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& Error) {
        EXPECT_STREQ("Channel 3 out of range.", Error.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: Channel 3 out of range."));
    EXPECT_THROW(Out->isOn(3), std::invalid_argument);
    // Neither refused call reached the GPIO.
    EXPECT_TRUE(hw.gpio->calls().empty());
    // The lock was released on the way out.
    Out->writeOutput(0, true);
}

TEST_F(LinuxDigitalIo, InputsReadEveryLineAndReportTheFirst32)
{
    std::vector<std::string> Lines;
    for (unsigned i = 0; i < 40; ++i) {
        Lines.push_back(std::to_string(100 + i));
        hw.gpio->setLevel(100 + i, (i % 3 == 0 || i == 35) ? 1 : 0);
    }
    auto In = input(Lines);
    EXPECT_EQ(40u, In->getNoOfChannels());
    In->connectToDevice();
    EXPECT_EQ(Kelvo::INPUT_PIN, hw.gpio->direction(139));
    hw.gpio->clearCalls();
    EXPECT_TRUE(In->isOn(35));
    EXPECT_FALSE(In->isOn(34));
    // Each isOn reads exactly its own line once, in call order.
    EXPECT_EQ((std::vector<std::string>{"read 135 1", "read 134 0"}), hw.gpio->calls());

    hw.gpio->clearCalls();
    uint32_t Expected = 0;
    for (unsigned i = 0; i < 32; ++i) {
        Expected |= (i % 3 == 0) ? (1u << i) : 0u;
    }
    EXPECT_EQ(Expected, In->getInputs());
    // getInputs still reads all 40 lines, one call each.
    EXPECT_EQ(40u, hw.gpio->calls().size());
}

TEST_F(LinuxDigitalIo, EmptyOrTextOnlyListsGiveNoChannels)
{
    // Both lists have no Pin children: one is self-closing and the other holds bare text.
    for (const std::string List : {"<LinuxPins/>", "<LinuxPins>17</LinuxPins>"}) {
        SCOPED_TRACE(List);
        auto Device = create("Vxl::CLinuxDigitalIn", "<Device Name=\"In\">" + List + "</Device>");
        auto* In = dynamic_cast<Vxl::CLinuxDigitalIn*>(Device.get());
        EXPECT_EQ(0u, In->getNoOfChannels());
        EXPECT_EQ(0u, In->getInputs());
        try {
            In->isOn(0);
            FAIL() << "no exception";
        } catch (const std::invalid_argument& Error) {
            EXPECT_STREQ("Channel 0 out of range.", Error.what());
        }
    }
    auto Out = output({});
    // A full mask on an output with no channels is ignored, while writeOutput(0) is refused.
    Out->writeOutputs(0xFFFFFFFF, 0xFFFFFFFF);
    EXPECT_EQ(0u, Out->readOutputs());
    EXPECT_THROW(Out->writeOutput(0, true), std::invalid_argument);
}

TEST_F(LinuxDigitalIo, FurtherListsAppendAndBadLineNumbersKeepEarlierPins)
{
    auto In = input({"1", "2"});
    In->setProperties(element("<Device>" + pins({"3", "3"}) + "</Device>"));
    EXPECT_EQ(4u, In->getNoOfChannels());

    for (const std::string Bad : {"<LinuxPins><Pin>5</Pin><!-- spare --><Pin>6</Pin></LinuxPins>",
                                  "<LinuxPins><Pin>5</Pin><Pin>-1</Pin></LinuxPins>",
                                  "<LinuxPins><Pin>5</Pin><Pin>65536</Pin></LinuxPins>",
                                  "<LinuxPins><Pin>5</Pin><Pin>x</Pin></LinuxPins>"}) {
        // The lists fail on an XML comment child, on -1 and 65536 (outside 0 to 65535), and on
        // text that is not a number.
        SCOPED_TRACE(Bad);
        const uint16_t Before = In->getNoOfChannels();
        EXPECT_THROW(In->setProperties(element("<Device>" + Bad + "</Device>")),
                     boost::property_tree::ptree_bad_data);
        // The Pin 5 that precedes the bad entry stays, so each failed call still adds one channel.
        EXPECT_EQ(Before + 1, In->getNoOfChannels());
    }
    // A tree without LinuxPins throws ptree_bad_path.
    EXPECT_THROW(In->setProperties(element("<Device><Other/></Device>")), boost::property_tree::ptree_bad_path);

    // Line 65535 is a line number.
    auto Out = output({"65535"});
    Out->connectToDevice();
    EXPECT_TRUE(hw.gpio->connected(65535));
}

TEST_F(LinuxDigitalIo, ConnectStopsAtTheFirstFailingLine)
{
    auto In = input({"4", "5", "6"});
    hw.gpio->failCall("connect", 5, -5);
    try {
        In->connectToDevice();
        FAIL() << "no exception";
    } catch (const Vxl::CDeviceAccessException& Error) {
        EXPECT_EQ(5, Error.getErrorCode());
        EXPECT_STREQ("Error 0x5 (5d) - Input/output error", Error.what());
    }
    EXPECT_TRUE(hw.gpio->connected(4));
    EXPECT_FALSE(hw.gpio->connected(6));

    hw.gpio->failCall("read", 4, -16);
    EXPECT_THROW(In->getInputs(), Vxl::CDeviceAccessException);
    EXPECT_THROW(In->isOn(0), Vxl::CDeviceAccessException);
}

TEST_F(LinuxDigitalIo, FailedWritesStopTheMaskedWrite)
{
    auto Out = output({"1", "2", "3"});
    hw.gpio->failCall("write", 2, -13);
    VxlTest::LogCapture Log({"ExceptionLogger"});
    EXPECT_THROW(Out->writeOutputs(7, 7), Vxl::CDeviceAccessException);
    EXPECT_EQ(std::vector<int>{1}, hw.gpio->writes(1));
    EXPECT_TRUE(hw.gpio->writes(3).empty());
    EXPECT_TRUE(Log.containsFragment("ExceptionLogger",
                                     "Exception Vxl::CDeviceAccessException thrown: Error 0xd (13d)"));
}

TEST_F(LinuxDigitalIo, DeviceBaseAnswers)
{
    auto In = input({"1"});
    auto Out = output({"2"});
    // Any error code gets the same no-error text.
    EXPECT_EQ("No error - error resolved", In->getDevErrMsg(12345));
    EXPECT_EQ(0u, In->readLastDevErr());
    EXPECT_EQ("No error - error resolved", Out->getDevErrMsg(7));
    EXPECT_TRUE(In->properties().empty());
    EXPECT_FALSE(In->isSimulated());
    VxlTest::LogCapture Log({"ExceptionLogger"});
    // Each class throws std::runtime_error with its own class name and logs it at ERROR.
    for (Vxl::IDeviceInterface* Device : std::vector<Vxl::IDeviceInterface*>{In.get(), Out.get()}) {
        const std::string Text = std::string(Device == In.get() ? "CLinuxDigitalIn" : "CLinuxDigitalOut") +
                                 " does not support object dictionary access";
        try {
            Device->getObjectDictionaryInterface();
            FAIL() << "no exception";
        } catch (const std::runtime_error& Error) {
            EXPECT_EQ(Text, Error.what());
        }
        EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                                 "Exception std::runtime_error thrown: " + Text));
    }
}

TEST_F(LinuxDigitalIo, NamesAreUniquePerInterface)
{
    auto In = input({"1"});
    // A second input named In is refused.
    EXPECT_THROW(input({"2"}), Vxl::CConfigurationException);
    auto Out = output({"2"});
    EXPECT_TRUE(Out);
}

TEST_F(LinuxDigitalIo, SimulatedDevicesAndMissingBus)
{
    Vxl::registerSimPlugin();
    // The registration runs after the simulation plugin so that the factories include it.
    env()->registerFactories()();
    const auto Factory = env()->getDeviceFactoryRegistry().getVal("Vxl::CLinuxDigitalIn");
    std::unique_ptr<Vxl::IDeviceInterface> Sim(
        Factory->createObject(element("<Device Name=\"Sim\"><Simulated>true</Simulated></Device>")));
    EXPECT_TRUE(dynamic_cast<Vxl::CSimDigitalInDevice*>(Sim.get()) != nullptr);
    EXPECT_EQ("SimulatedBus", Sim->getBus()->getName());

    // A real device looks up LocalBus when it is created, so an empty bus registry makes creation
    // fail.
    env()->busRegistry().clear();
    try {
        Factory->createObject(element("<Device Name=\"In\"><LinuxPins/></Device>"));
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& Error) {
        EXPECT_STREQ("Bus LocalBus does not exist in bus registry", Error.what());
    }
}

} // namespace
