#include <kelvo/LinuxPollingADC.h>

#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using Kelvo::CLinuxPollingADC;

namespace {

TEST(LinuxPollingADC, ReadsTheFileAnewOnEveryCall)
{
    VxlTest::TempDir Dir;
    const CLinuxPollingADC Adc(Dir.write("in_voltage0_raw", "1.5\n"));
    EXPECT_EQ(1.5f, Adc.read());
    Dir.write("in_voltage0_raw", "  -2047 \n");
    float Value = 0.0f;
    EXPECT_EQ(0, Adc.tryRead(Value));
    EXPECT_EQ(-2047.0f, Value);
}

TEST(LinuxPollingADC, ContentThatIsNotOneNumberIsRefused)
{
    VxlTest::TempDir Dir;
    for (const std::string& Text : std::vector<std::string>{"", "\n", "abc", "1.5 2", "12V", "nan", "inf", "1e60", "0x10",
                                   std::string(CLinuxPollingADC::MAX_CONTENT_SIZE + 1, ' ') + "1"}) {
        SCOPED_TRACE("content \"" + Text + "\"");
        const CLinuxPollingADC Adc(Dir.write("value", Text));
        float Value = 7.0f;
        EXPECT_EQ(-22, Adc.tryRead(Value));
        EXPECT_EQ(7.0f, Value);
        EXPECT_TRUE(std::isnan(Adc.read()));
    }
}

TEST(LinuxPollingADC, UnreadableFilesGiveTheNegatedErrorNumber)
{
    VxlTest::TempDir Dir;
    float Value = 0.0f;
    EXPECT_EQ(-2, CLinuxPollingADC(Dir.file("missing")).tryRead(Value));
    // A directory opens but cannot be read.
    EXPECT_EQ(-21, CLinuxPollingADC(Dir.path()).tryRead(Value));
    EXPECT_TRUE(std::isnan(CLinuxPollingADC(Dir.file("missing")).read()));
}

TEST(LinuxPollingADC, ParsesTheLongestAcceptedContent)
{
    float Value = 0.0f;
    const std::string Text = std::string(CLinuxPollingADC::MAX_CONTENT_SIZE - 4, ' ') + "0.25";
    VxlTest::TempDir Dir;
    EXPECT_EQ(0, CLinuxPollingADC(Dir.write("value", Text)).tryRead(Value));
    EXPECT_EQ(0.25f, Value);
}

} // namespace
