#include <c_api/checks/CheckSupport.h>

#include <kelvo/ErrorCodes.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <sstream>
#include <string>

namespace {

std::string emergencyLine(std::string_view Name, long Code, std::string_view Message)
{
    std::ostringstream Out;
    VxlCheck::writeEmergencyLine(Out, Name, Code, Message);
    return Out.str();
}

std::string dataLinkLine(long Code, std::string_view Message)
{
    std::ostringstream Out;
    VxlCheck::writeDataLinkLine(Out, Code, Message);
    return Out.str();
}

std::string guardLine(std::string_view Name, long Kind)
{
    std::ostringstream Out;
    VxlCheck::writeGuardLine(Out, Name, Kind);
    return Out.str();
}

TEST(CheckEventLines, EmergencyCodeIsLowerCaseHexAndTheStreamReturnsToDecimal)
{
    std::ostringstream Out;
    VxlCheck::writeEmergencyLine(Out, "Pump_1_Drive", 0x8110, "T");
    Out << ' ' << 255;
    EXPECT_EQ(Out.str(), "Device Pump_1_Drive emitted emergency event 0x8110 - T 255");

    EXPECT_EQ(emergencyLine("D", 0xABCDEF, ""), "Device D emitted emergency event 0xabcdef - ");
    EXPECT_EQ(emergencyLine("D", 1, "Simulated Drive Error"), "Device D emitted emergency event 0x1 - Simulated Drive Error");
    EXPECT_EQ(emergencyLine("", 0, ""), "Device  emitted emergency event 0x0 - ");
}

TEST(CheckEventLines, DataLinkShowsTheMagnitudeInHex)
{
    const std::string Text255 = ErrorToString(255);
    EXPECT_EQ(dataLinkLine(255, Text255), "Data link layer error 0xff - " + Text255);
    EXPECT_EQ(dataLinkLine(-255, "x"), "Data link layer error 0xff - x");
    EXPECT_EQ(dataLinkLine(LONG_MIN, "x"), "Data link layer error 0x8000000000000000 - x");

    std::ostringstream Out;
    VxlCheck::writeDataLinkLine(Out, 0x1F, "m");
    Out << 31;
    EXPECT_EQ(Out.str(), "Data link layer error 0x1f - m31");
}

TEST(CheckEventLines, GuardKindsAndTheirTexts)
{
    const struct {
        long Kind;
        const char* Text;
    } Cases[] = {
        {0, "node guarding error occurred"},
        {1, "node guarding error resolved"},
        {2, "heartbeat error occurred"},
        {3, "heartbeat error resolved"},
        {4, "node state error"},
        {5, "node state changed"},
        {6, ""},
        {7, ""},
        {-1, ""},
        {LONG_MAX, ""},
    };
    for (const auto& Case : Cases) {
        EXPECT_EQ(guardLine("X", Case.Kind), std::string("Device guard event from device X: ") + Case.Text)
            << "kind " << Case.Kind;
    }
}

TEST(CheckEventLines, AFullNameBufferPrintsItsBytesAndNoMore)
{
    // The name fills its buffer without a terminator; the bytes behind it
    // belong to something else and must not appear.
    struct {
        char Name[64];
        char Behind[16];
    } Memory;
    std::memset(Memory.Name, 'N', sizeof(Memory.Name));
    std::memset(Memory.Behind, 'B', sizeof(Memory.Behind));
    Memory.Behind[15] = '\0';

    const std::string_view Name = VxlCheck::bufferText(Memory.Name);
    EXPECT_EQ(Name, std::string(64, 'N'));
    EXPECT_EQ(guardLine(Name, 5), "Device guard event from device " + std::string(64, 'N') + ": node state changed");
    EXPECT_EQ(emergencyLine(Name, 1, ""), "Device " + std::string(64, 'N') + " emitted emergency event 0x1 - ");
}

TEST(CheckEventLines, BufferTextStopsAtTheFirstZero)
{
    char Buffer[8] = {'a', 'b', '\0', 'c', 'd', '\0', '\0', '\0'};
    EXPECT_EQ(VxlCheck::bufferText(Buffer), "ab");
    char Empty[4] = {};
    EXPECT_EQ(VxlCheck::bufferText(Empty), "");
    EXPECT_EQ(VxlCheck::bufferText(nullptr, 10), "");
    EXPECT_EQ(VxlCheck::bufferText("xyz", 0), "");
}

const char* textOnlyForMinus20(long Code)
{
    return Code == -20 ? "Not a directory" : nullptr;
}

long LastLookedUp = 1;
const char* recordLookup(long Code)
{
    LastLookedUp = Code;
    return "recorded";
}

TEST(CheckStatusMessage, CodeWithTextGivesTheText)
{
    EXPECT_EQ(VxlCheck::statusMessage(-20, &textOnlyForMinus20), "Not a directory");
    EXPECT_EQ(VxlCheck::statusMessage(-20), ErrorToString(-20));
    EXPECT_EQ(VxlCheck::statusMessage(-515), ErrorToString(-515));
}

TEST(CheckStatusMessage, CodeWithoutTextGivesUnknownStatus)
{
    EXPECT_EQ(VxlCheck::statusMessage(-19, &textOnlyForMinus20), "unknown status -19");
    EXPECT_EQ(VxlCheck::statusMessage(LONG_MIN, &textOnlyForMinus20), "unknown status " + std::to_string(LONG_MIN));
    EXPECT_EQ(VxlCheck::statusMessage(-5, nullptr), "unknown status -5");
}

TEST(CheckStatusMessage, PositiveResultIsGivenAsZero)
{
    for (long Result : {1L, 3L, LONG_MAX}) {
        LastLookedUp = 1;
        EXPECT_EQ(VxlCheck::statusMessage(Result, &recordLookup), "recorded");
        EXPECT_EQ(LastLookedUp, 0) << "result " << Result;
    }
    EXPECT_EQ(VxlCheck::statusMessage(7, &textOnlyForMinus20), "unknown status 0");
    LastLookedUp = 1;
    VxlCheck::statusMessage(-3, &recordLookup);
    EXPECT_EQ(LastLookedUp, -3);
}

} // namespace
