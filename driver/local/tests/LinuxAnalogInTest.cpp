/*
 * Tests for CLinuxAnalogIn built from XML by the LocalEnvironment fixture, where each child of
 * ADCList becomes one channel, in list order, read from the named file. They check that every
 * readInput reads its file again, so a rewrite shows on the next read. They check that channels
 * past the list throw std::invalid_argument and log it, and that a missing or unparsable file
 * fails the read rather than the connect. A later setProperties appends channels instead of
 * replacing them.
 */
#include "LocalTestSupport.h"

#include <driver/local/AnalogIn/LinuxAnalogIn.h>

#include <common/Exceptions.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <boost/property_tree/exceptions.hpp>

#include <stdexcept>
#include <string>
#include <vector>

using VxlLocalTest::element;

namespace {

class LinuxAnalogIn : public VxlLocalTest::LocalEnvironment {
protected:
    // Creates the device through the fixture's factory; the result is null if the created object
    // is not a CLinuxAnalogIn.
    std::unique_ptr<Vxl::CLinuxAnalogIn> device(const std::vector<std::string>& Paths)
    {
        std::string Xml = "<Device><DeviceName>Adc</DeviceName><ADCList>";
        for (const auto& Path : Paths) {
            // Each path becomes one File child, so the channel index follows the order of Paths.
            Xml += "<File>" + Path + "</File>";
        }
        auto Device = create("Vxl::CLinuxAnalogIn", Xml + "</ADCList></Device>");
        return std::unique_ptr<Vxl::CLinuxAnalogIn>(dynamic_cast<Vxl::CLinuxAnalogIn*>(Device.release()));
    }

    VxlTest::TempDir m_Dir;
};

TEST_F(LinuxAnalogIn, EveryReadPollsTheFile)
{
    const std::string First = m_Dir.write("in0", "1.5\n");
    const std::string Second = m_Dir.write("in1", "-3\n");
    auto Adc = device({First, Second});
    ASSERT_TRUE(Adc);
    // Every device of this driver is placed on the bus named LocalBus.
    EXPECT_EQ("LocalBus", Adc->getBus()->getName());
    Adc->connectToDevice();
    EXPECT_EQ(2u, Adc->getNoOfChannels());
    EXPECT_EQ(1.5, Adc->readInput(0));
    EXPECT_EQ(-3.0, Adc->readInput(1));
    m_Dir.write("in0", "0.1");
    // The expected value is 0.1 rounded to float, so the file text is parsed at float precision.
    EXPECT_EQ(static_cast<double>(0.1f), Adc->readInput(0));

    // readStatus answers 0 even for channel 7, which lies past the two files.
    EXPECT_EQ(0u, Adc->readStatus(0));
    EXPECT_EQ(0u, Adc->readStatus(7));
    // Calibration leaves later readings unchanged.
    Adc->startCalibration(3);
    EXPECT_EQ(static_cast<double>(0.1f), Adc->readInput(0));
}

TEST_F(LinuxAnalogIn, ChannelsBeyondTheListAreRefused)
{
    auto Adc = device({m_Dir.write("in0", "1"), m_Dir.write("in1", "2")});
    VxlTest::LogCapture Log({"ExceptionLogger"});
    try {
        // Channel 2 is one past the last of the two files.
        Adc->readInput(2);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& Error) {
        EXPECT_STREQ("Channel 2 out of range.", Error.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception std::invalid_argument thrown: Channel 2 out of range."));
    // The refused call leaves the device usable.
    EXPECT_EQ(2.0, Adc->readInput(1));

    // An ADCList holding only text has no child elements, so it yields zero channels without an
    // error.
    auto Empty = create("Vxl::CLinuxAnalogIn", "<Device Name=\"E\"><ADCList>/tmp/x</ADCList></Device>");
    EXPECT_EQ(0u, dynamic_cast<Vxl::CLinuxAnalogIn*>(Empty.get())->getNoOfChannels());
    EXPECT_THROW(dynamic_cast<Vxl::CLinuxAnalogIn*>(Empty.get())->readInput(0), std::invalid_argument);
}

TEST_F(LinuxAnalogIn, UnreadableFilesFailTheReadNotTheConnect)
{
    // The first path names a file that is not yet written; the second holds text that is not a
    // number.
    auto Adc = device({m_Dir.file("missing"), m_Dir.write("text", "abc\n")});
    Adc->connectToDevice();
    struct Case {
        uint8_t Channel;
        TErrCode Code;
        const char* Text;
    };
    // The error code is an errno value, and the message shows it in hex and in decimal: 22 is
    // 0x16.
    for (const Case& C : {Case{0, 2, "Error 0x2 (2d) - No such file or directory"},
                          Case{1, 22, "Error 0x16 (22d) - Invalid argument"}}) {
        try {
            Adc->readInput(C.Channel);
            FAIL() << "no exception";
        } catch (const Vxl::CDeviceAccessException& Error) {
            EXPECT_EQ(C.Code, Error.getErrorCode());
            EXPECT_STREQ(C.Text, Error.what());
        }
    }
    m_Dir.write("missing", "4");
    // Once the file exists, the same channel reads without reconnecting.
    EXPECT_EQ(4.0, Adc->readInput(0));
}

TEST_F(LinuxAnalogIn, ListsAppendAndTheDeviceBaseAnswers)
{
    // Nothing reads these paths here, so they need not exist.
    auto Adc = device({"a", "b"});
    // Any child of ADCList counts, whatever its tag, and the two new entries follow a and b,
    // giving 4 channels.
    Adc->setProperties(element("<Device><ADCList><X>c</X><Y>d</Y></ADCList></Device>"));
    EXPECT_EQ(4u, Adc->getNoOfChannels());
    // A property tree without ADCList throws ptree_bad_path.
    EXPECT_THROW(Adc->setProperties(element("<Device><Other/></Device>")), boost::property_tree::ptree_bad_path);
    EXPECT_EQ("No error - error resolved", Adc->getDevErrMsg(7));
    EXPECT_EQ(0u, Adc->readLastDevErr());
    try {
        Adc->getObjectDictionaryInterface();
        FAIL() << "no exception";
    } catch (const std::runtime_error& Error) {
        EXPECT_STREQ("CLinuxAnalogIn does not support object dictionary access", Error.what());
    }
    // A second device with an empty list, built while Adc exists, is refused with
    // CConfigurationException.
    EXPECT_THROW(device({}), Vxl::CConfigurationException);
}

} // namespace
