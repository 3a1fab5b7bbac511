/*
 * Tests the exception classes by the text each returns from what(), the error code it keeps and
 * the lines it writes to the ExceptionLogger logger, captured per test with LogCapture. Some
 * classes log one WARN line when constructed, others log nothing, and the free throw-site
 * functions log at ERROR. Table-driven tests use SCOPED_TRACE so that a failure names its case.
 */
#include <common/Exceptions.h>
#include <common/NamedObject.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <typeinfo>

using namespace Vxl;
using VxlTest::LogCapture;

namespace {

// Error-text functions for the exception constructor, one returning "X" and one returning null.
const char* textX(TErrCode) { return "X"; }
const char* textNull(TErrCode) { return nullptr; }

// Expected text for a code, with a null from ErrorToString read as empty.
std::string errorText(TErrCode Code)
{
    const char* Text = ErrorToString(Code);
    return Text ? Text : "";
}

class CNamed : public INamedObject {
public:
    explicit CNamed(std::string Name) : m_Name(std::move(Name)) {}
    const std::string& getName() const override { return m_Name; }

private:
    std::string m_Name;
};

} // namespace

TEST(DeviceAccessException, MessagesCodesAndConstructionLines)
{
    struct Case {
        const char* label;
        std::function<CDeviceAccessException()> make;
        std::string message;
        TErrCode code;
    };
    // Negative codes are stored and printed as their magnitude, so -10 shows as 0xa and 10d. A
    // message without a code stores 515, and a null text function leaves the text after the dash
    // empty.
    const Case cases[] = {
        {"code only", [] { return CDeviceAccessException(-10); },
         "Error 0xa (10d) - " + errorText(-10), 10},
        {"code and text function", [] { return CDeviceAccessException(-10, &textX); },
         "Error 0xa (10d) - X", 10},
        {"text function returning null", [] { return CDeviceAccessException(-10, &textNull); },
         "Error 0xa (10d) - ", 10},
        {"message only", [] { return CDeviceAccessException("m"); }, "m", 515},
        {"code and message", [] { return CDeviceAccessException(7, "m"); }, "m", 7},
        {"negative code and message", [] { return CDeviceAccessException(-7, "m"); }, "m", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        LogCapture capture({"ExceptionLogger"});
        const CDeviceAccessException e = c.make();
        EXPECT_EQ(c.message, e.what());
        EXPECT_EQ(c.code, e.getErrorCode());
        const auto records = capture.records("ExceptionLogger");
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ(log4cplus::WARN_LOG_LEVEL, records[0].level);
        // Each construction writes exactly one WARN line: "Exception: " followed by the message.
        EXPECT_EQ("Exception: " + c.message, records[0].text);
    }
}

TEST(DeviceAccessException, WritesNothingWhenLoggerIsAboveWarning)
{
    // With the logger set to ERROR, the WARN construction lines are dropped.
    LogCapture capture({"ExceptionLogger"}, log4cplus::ERROR_LOG_LEVEL);
    CDeviceAccessException e(-10);
    CConfigurationException c("x");
    EXPECT_TRUE(capture.records().empty());
}

TEST(DeviceAccessException, MostNegativeCodeDoesNotOverflow)
{
    const TErrCode Min = std::numeric_limits<TErrCode>::min();
    CDeviceAccessException e(Min, &textX);
    // The minimum 32-bit code is shown as its magnitude, 2147483648, which exceeds the signed
    // 32-bit range, and the stored code still comes back non-negative.
    EXPECT_EQ(std::string("Error 0x80000000 (2147483648d) - X"), e.what());
    EXPECT_GE(e.getErrorCode(), 0);
}

TEST(SdoTransferException, AddsEntrySentenceOnlyForTransferAbortCodes)
{
    const std::string entry =
        " when accessing object dictionary entry 6040sub0 of CANopen node  0x5 (5d).";
    struct Case {
        TErrCode code;
        std::string head;
        bool withEntry;
    };
    // The entry sentence appears only for magnitudes from 1024 to 1279 (0x400 to 0x4ff), both ends
    // included; the stored code is 515 whatever was passed.
    const Case cases[] = {
        {1030, "Error 0x406 (1030d) - ", true},
        {1279, "Error 0x4ff (1279d) - ", true},
        {-1030, "Error 0x406 (1030d) - ", true},
        {1024, "Error 0x400 (1024d) - ", true},
        {1023, "Error 0x3ff (1023d) - ", false},
        {1280, "Error 0x500 (1280d) - ", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        LogCapture capture({"ExceptionLogger"});
        CSdoTransferException e(c.code, 5, 0x6040, 0);
        const std::string expected = c.head + errorText(c.code) + (c.withEntry ? entry : "");
        EXPECT_EQ(expected, e.what());
        EXPECT_EQ(515, e.getErrorCode());
        EXPECT_EQ(std::vector<std::string>{"Exception: " + expected},
                  capture.texts("ExceptionLogger"));
    }
}

TEST(SdoTransferException, IndexUpperCaseHexAndNodeLowerCase)
{
    // The object index is printed in upper-case hex and the node in lower-case hex plus decimal,
    // with two blanks after "node".
    CSdoTransferException e(1030, 0x7e, 0x1a0b, 17);
    const std::string text = e.what();
    EXPECT_NE(std::string::npos,
              text.find(" entry 1A0Bsub17 of CANopen node  0x7e (126d)."))
        << text;
}

TEST(OutOfRangeException, MessageAccessorsAndNoLine)
{
    LogCapture capture({"ExceptionLogger"});
    try {
        throw COutOfRangeException(0, 12.5, 10, "Speed too high");
    } catch (const std::range_error& e) {
        // COutOfRangeException is caught as std::range_error, and its message appends the value
        // and range to the given text.
        EXPECT_EQ(std::string("Speed too high Value 12.5 - range [0...10]"), e.what());
        const auto& r = dynamic_cast<const COutOfRangeException&>(e);
        EXPECT_EQ(0, r.minimum());
        EXPECT_EQ(12.5, r.value());
        EXPECT_EQ(10, r.maximum());
    }
    COutOfRangeException big(0, 1234567, 10, "M");
    // Large values print with six significant digits, so 1234567 becomes 1.23457e+06; neither
    // construction writes a line.
    EXPECT_EQ(std::string("M Value 1.23457e+06 - range [0...10]"), big.what());
    EXPECT_TRUE(capture.records().empty());
}

TEST(ConfigurationException, NamedFormWritesNoLine)
{
    LogCapture capture({"ExceptionLogger"});
    CNamed source("P");
    CConfigurationException e(&source, "M");
    // The source's name leads the message.
    EXPECT_EQ(std::string("P caused exception: M"), e.what());
    EXPECT_TRUE(capture.records().empty());

    // A null source leaves the name empty before " caused exception".
    CConfigurationException noSource(nullptr, "M");
    EXPECT_EQ(std::string(" caused exception: M"), noSource.what());
}

TEST(Exceptions, ConstructionLinesAndBaseClasses)
{
    LogCapture capture({"ExceptionLogger"});
    EXPECT_THROW(throw CParserException("a"), std::logic_error);
    EXPECT_THROW(throw CUnsupportedOperation("b"), std::logic_error);
    EXPECT_THROW(throw CConfigurationException("c"), std::logic_error);
    EXPECT_THROW(throw CPropertyException("d"), std::logic_error);
    EXPECT_THROW(throw CPluginLoadingException("x"), std::runtime_error);
    try {
        throw CBadCastException("e");
    } catch (const std::bad_cast& e) {
        EXPECT_EQ(std::string("e"), e.what());
    }
    // Each construction above logs one WARN line, and only CPluginLoadingException uses its own
    // prefix instead of "Exception: ".
    const std::vector<std::string> expected = {"Exception: a", "Exception: b", "Exception: c",
                                               "Exception: d", "PluginLoadingException: x",
                                               "Exception: e"};
    EXPECT_EQ(expected, capture.texts("ExceptionLogger"));
    for (const auto& r : capture.records())
        EXPECT_EQ(log4cplus::WARN_LOG_LEVEL, r.level);
}

TEST(NullPointerException, ThrowIfNullIsSilent)
{
    LogCapture capture({"ExceptionLogger"});
    int value = 0;
    EXPECT_NO_THROW(CNullPointerException::throwIfNull(&value, "M"));
    try {
        // throwIfNull throws only for null and writes no log line in either case.
        CNullPointerException::throwIfNull(nullptr, "M");
        FAIL() << "no exception";
    } catch (const CNullPointerException& e) {
        EXPECT_EQ(std::string("M"), e.what());
    }
    EXPECT_TRUE(capture.records().empty());
}

TEST(ThrowSiteLines, PlainAndRangeForms)
{
    LogCapture capture({"ExceptionLogger"});
    logExceptionThrown("std::invalid_argument", "bad");
    logOutOfRangeThrown("COutOfRangeException", 12.5, 0, 10, "Speed too high");
    const auto records = capture.records("ExceptionLogger");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL, records[0].level);
    // Both throw-site functions log at ERROR, and the range form's layout is checked character for
    // character.
    EXPECT_EQ("Exception std::invalid_argument thrown: bad", records[0].text);
    EXPECT_EQ(log4cplus::ERROR_LOG_LEVEL, records[1].level);
    EXPECT_EQ("Exception COutOfRangeExceptionthrown - value 12.5 out of range [0 - 10] - "
              "Speed too high",
              records[1].text);
}
