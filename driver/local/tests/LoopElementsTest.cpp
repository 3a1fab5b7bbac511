/*
 * Tests the loop elements that wrap analog and digital IO channels. The fixture builds fake
 * devices and channels, and the elements find them by the names given in their XML. It checks sign
 * patterns, hex pattern parsing, PWM duty cycles, clipping, event-refreshed inputs, and failures
 * at construction.
 */
#include "IoTestDoubles.h"
#include "LoopTestDoubles.h"

#include <driver/local/controller/LoopElements.h>

#include <common/Exceptions.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/AnalogOutChannel.h>
#include <device/io/DigitalOutChannel.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace {

using VxlLoopTest::FakeAnalogIn;
using VxlLoopTest::FakeAnalogOut;
using VxlLoopTest::OutputsWrite;
using VxlLoopTest::parseXml;
using VxlLoopTest::RecordingDigitalOut;

class LoopElements : public ::testing::Test {
protected:
    // A -10..10 range on the analog out channel makes clipping visible: 12 is written as 10.
    LoopElements()
    {
        boost::property_tree::ptree Range;
        Range.put("OutputValueMax", 10);
        Range.put("OutputValueMin", -10);
        AnalogOut.setProperties(Range);
    }

    RecordingDigitalOut DigitalDevice{"loopdo"};
    FakeAnalogOut AnalogDevice{"loopao"};
    FakeAnalogIn AnalogInDevice{"loopai"};
    Vxl::CAnalogOutChannel AnalogOut{"loop_aout", &AnalogDevice, 2};
    Vxl::CAnalogInChannel AnalogIn{"loop_ain", &AnalogInDevice, 1};
    Vxl::CDigitalOutChannel DigitalOut{"loop_dout", &DigitalDevice, 4, false};
};

TEST_F(LoopElements, AnalogTwoQuadrantOutput)
{
    // Negative pattern 1 and Positive pattern 2 go to device loopdo, while the analog channel gets
    // the magnitude of U.
    Vxl::CAnalogTwoQuadrantLoopOut Output(
        parseXml("<Output><DigitalOut Device=\"loopdo\" Negative=\"1\" Positive=\"2\"/><Channel>loop_aout</Channel>"
                 "</Output>")
            .get_child("Output"));
    for (const double U : {5.0, 3.0, -2.0, 0.0, std::numeric_limits<double>::quiet_NaN()}) {
        Output.writeOutputValue(U);
    }
    // Trace: 5 writes the positive pattern and 3 keeps the sign, so no write. -2 switches to the
    // negative pattern; 0 and NaN write no pattern. The analog side gets 5, 3, 2 (|-2|) and 0, and
    // nothing for NaN.
    EXPECT_EQ((std::vector<OutputsWrite>{{3, 2}, {3, 1}}), DigitalDevice.Writes);
    EXPECT_EQ((std::vector<double>{5, 3, 2, 0}), AnalogDevice.Written);

    // The first value writes its pattern even when it is the device's state.
    Vxl::CAnalogTwoQuadrantLoopOut Second(
        parseXml("<Output><DigitalOut Device=\"loopdo\" Negative=\"0x1\" Positive=\"2\"/><Channel>loop_aout</Channel>"
                 "</Output>")
            .get_child("Output"));
    // A new element writes its negative pattern on its first value, although loopdo already holds
    // it, giving a third write. "0x1" parses to the same pattern as "1".
    Second.writeOutputValue(-1.0);
    EXPECT_EQ((OutputsWrite{3, 1}), DigitalDevice.Writes.back());
    EXPECT_EQ(3u, DigitalDevice.Writes.size());
}

TEST_F(LoopElements, HexPatterns)
{
    // Parsing stops at the first non-hex character and ignores case: "aBz" gives 0xAB. "zz" and ""
    // give 0, and nine digits overflow 32 bits and saturate at 0xFFFFFFFF.
    EXPECT_EQ(16u, Vxl::CAbstractTwoQuadrantLoopOut::intFromHexString("0x10"));
    EXPECT_EQ(0u, Vxl::CAbstractTwoQuadrantLoopOut::intFromHexString("zz"));
    EXPECT_EQ(0xABu, Vxl::CAbstractTwoQuadrantLoopOut::intFromHexString("aBz"));
    EXPECT_EQ(0u, Vxl::CAbstractTwoQuadrantLoopOut::intFromHexString(""));
    EXPECT_EQ(0xFFFFFFFFu, Vxl::CAbstractTwoQuadrantLoopOut::intFromHexString("123456789"));
}

TEST_F(LoopElements, PwmDutyCycles)
{
    struct Case {
        double U;
        uint32_t Percent;
    };
    // The duty cycle is clamped to 0..100 and truncated: 150 gives 100, -20 gives 0, 55.9 gives 55
    // and 0.9 gives 0.
    for (const Case& C : {Case{150, 100}, Case{0.9, 0}, Case{55.9, 55}, Case{-20, 0}, Case{100, 100}}) {
        EXPECT_EQ(C.Percent, Vxl::CPWMLoopOut::dutyCycleOf(C.U)) << C.U;
    }
}

TEST_F(LoopElements, PwmOutputsSwitchPwmModeOnAtInit)
{
    DigitalOut.setProperties(boost::property_tree::ptree());
    Vxl::CPWMLoopOut Output(parseXml("<O><Channel>loop_dout</Channel></O>").get_child("O"));
    // Construction leaves PWM mode off; only init turns it on.
    EXPECT_FALSE(DigitalOut.pwmModeActive());
    Output.init();
    EXPECT_TRUE(DigitalOut.pwmModeActive());
    // Switched off again so that the two-quadrant element's init is what turns it on.
    DigitalOut.setPWMMode(false);

    Vxl::CPWMTwoQuadrantLoopOut TwoQuadrant(
        parseXml("<O><DigitalOut Device=\"loopdo\" Negative=\"1\" Positive=\"2\"/><Channel>loop_dout</Channel></O>")
            .get_child("O"));
    TwoQuadrant.init();
    EXPECT_TRUE(DigitalOut.pwmModeActive());
    // -30 selects the negative pattern, written as {3, 1}.
    TwoQuadrant.writeOutputValue(-30.0);
    EXPECT_EQ((OutputsWrite{3, 1}), DigitalDevice.Writes.back());
    DigitalOut.setPWMMode(false);
}

TEST_F(LoopElements, DigitalOutput)
{
    VxlTest::LogCapture Log({"LocalLogger"});
    Vxl::CDigitalChannelLoopOut Output(parseXml("<O><Channel>loop_dout</Channel></O>").get_child("O"));
    // 0.5 switches the channel on and 0 switches it off. NaN and infinity leave it off, and the
    // four writes log one record in all.
    Output.writeOutputValue(0.5);
    EXPECT_TRUE(DigitalOut.isOn());
    Output.writeOutputValue(0.0);
    EXPECT_FALSE(DigitalOut.isOn());
    Output.writeOutputValue(std::numeric_limits<double>::quiet_NaN());
    Output.writeOutputValue(std::numeric_limits<double>::infinity());
    EXPECT_FALSE(DigitalOut.isOn());
    EXPECT_EQ(1u, Log.records("LocalLogger").size());
}

TEST_F(LoopElements, AnalogOutputIsLimitedToTheChannelRange)
{
    // Built from the channel pointer, not from XML. 12 is clipped to OutputValueMax 10, while -4
    // is inside the range and passes unchanged.
    Vxl::CAnalogChannelLoopOut Output(&AnalogOut);
    Output.writeOutputValue(12.0);
    Output.writeOutputValue(-4.0);
    EXPECT_EQ((std::vector<double>{10, -4}), AnalogDevice.Written);
}

TEST_F(LoopElements, AnalogInputReadsTheChannelUnlessAnEventRefreshedIt)
{
    AnalogInDevice.Raw[1] = 2.0;
    Vxl::CAnalogChannelLoopIn Input(parseXml("<I><Channel>loop_ain</Channel></I>").get_child("I"));
    // init reads the channel once, taking Reads to 1.
    Input.init();
    EXPECT_EQ(1, AnalogInDevice.Reads);

    // Without events every read reads the channel.
    AnalogInDevice.Raw[1] = 3.0;
    EXPECT_EQ(3.0, Input.readInputValue());
    EXPECT_EQ(2, AnalogInDevice.Reads);

    // An input-changed event refreshes the value; the read after it takes
    // the cached value; other ids are ignored.
    AnalogInDevice.Raw[1] = 4.0;
    // Trace: event 1 reads the channel (Reads 3) and caches 4. Event 2 is ignored, so the later
    // raw 5 is never seen. The next readInputValue returns 4 without a read.
    AnalogIn.deviceEvent(1);
    AnalogInDevice.Raw[1] = 5.0;
    AnalogIn.deviceEvent(2);
    EXPECT_EQ(3, AnalogInDevice.Reads);
    EXPECT_EQ(4.0, Input.readInputValue());
    EXPECT_EQ(3, AnalogInDevice.Reads);
}

TEST_F(LoopElements, AnalogInputOutlivingItsChannel)
{
    FakeAnalogIn Device("loopai2");
    std::unique_ptr<Vxl::CAnalogInChannel> Channel(new Vxl::CAnalogInChannel("loop_ain2", &Device, 0));
    Vxl::CAnalogChannelLoopIn Input(Channel.get());
    // The channel is destroyed while Input still refers to it. The read then throws logic_error.
    Channel.reset();
    EXPECT_THROW(Input.readInputValue(), std::logic_error);
}

TEST_F(LoopElements, UnknownNamesFailAtConstruction)
{
    try {
        Vxl::CAnalogChannelLoopIn Input(parseXml("<I><Channel>nothing</Channel></I>").get_child("I"));
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& Error) {
        // The message continues with a hex address that varies, so only its start is checked.
        EXPECT_EQ(0u, std::string(Error.what()).find("Object nothing is not registered on this name server 0x"))
            << Error.what();
    }
    // loop_ain is an analog in channel, not a digital out, so the PWM output refuses it at
    // construction.
    EXPECT_THROW(Vxl::CPWMLoopOut(parseXml("<O><Channel>loop_ain</Channel></O>").get_child("O")),
                 Vxl::CConfigurationException);
    // Without the Positive attribute, the property tree's ptree_bad_path escapes the constructor.
    EXPECT_THROW(Vxl::CAnalogTwoQuadrantLoopOut(
                     parseXml("<O><DigitalOut Device=\"loopdo\" Negative=\"1\"/><Channel>loop_aout</Channel></O>")
                         .get_child("O")),
                 boost::property_tree::ptree_bad_path);
}

TEST(LoopElementRegistriesFill, InputsAndOutputsInOrder)
{
    // The names are listed alphabetically: one input and six outputs.
    EXPECT_EQ((std::vector<std::string>{"Vxl::CAnalogChannelLoopIn"}),
              Vxl::CLoopElementRegistries::loopInFactories().getAllNames());
    EXPECT_EQ((std::vector<std::string>{"Vxl::CAnalogChannelLoopOut", "Vxl::CAnalogTwoQuadrantLoopOut",
                                        "Vxl::CDigitalChannelLoopOut", "Vxl::CPWMLoopOut",
                                        "Vxl::CPWMTwoQuadrantLoopOut", "Vxl::CPumpLoopOut"}),
              Vxl::CLoopElementRegistries::loopOutFactories().getAllNames());
}

} // namespace
