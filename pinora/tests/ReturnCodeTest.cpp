/*
 * Tests the return-code logging helpers through a capture of the DiagLogger log: level, text
 * layout, caller file and line, and the cut at 255 characters.
 */
#include <pinora/common/ReturnCode.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <string>

TEST(ReturnCodeTest, LineCarriesCodeNegatedHexTextAndCallersPlace)
{
    VxlTest::LogCapture log({"DiagLogger"});
    // __LINE__ + 1 is the line of the macro call below, which its record must carry.
    const int line = __LINE__ + 1;
    EXPECT_EQ(PINORA_LOG_RETURN_CODE(-22), -22);
    PINORA_LOG_ERROR_CODE(-110);
    Pinora::logReturnCode(-70000, "x.cpp", 7);

    auto records = log.records("DiagLogger");
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].level, log4cplus::ERROR_LOG_LEVEL);
    // The text holds the code, its negation in lowercase hex padded to four digits, and the error
    // text; the error macro differs only in its prefix.
    EXPECT_EQ(records[0].text, "Return code  -22 0x0016 - Invalid argument");
    EXPECT_NE(records[0].file.find("ReturnCodeTest.cpp"), std::string::npos) << records[0].file;
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(records[1].text, std::string("Error code  -110 0x006e - ") + ErrorToString(-110));
    EXPECT_EQ(records[2].text, std::string("Return code  -70000 0x11170 - ") + ErrorToString(-70000))
        << "more than four digits kept";
    EXPECT_EQ(records[2].file, "x.cpp");
    EXPECT_EQ(records[2].line, 7);
}

TEST(ReturnCodeTest, LineIsCutAt255Characters)
{
    VxlTest::LogCapture log({"DiagLogger"});
    const std::string prefix(400, 'p');
    // The 400-character prefix alone is cut to 255 characters, so nothing of the code or its text
    // remains.
    Pinora::logCodeLine(prefix.c_str(), -5, __FILE__, __LINE__);
    auto texts = log.texts("DiagLogger");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], std::string(255, 'p'));
}
