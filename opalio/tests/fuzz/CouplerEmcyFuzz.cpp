// Fuzz target: emergency frames of a Beckhoff bus coupler turned into text.
// Input: records of 8 data bytes.
// Invariants: an error names its code's text, " | " and the trigger after
// "   | EMCY Trigger: "; a resolved error (code 0) begins with the resolved
// trigger and ends with the remaining errors or the all-clear; the trigger
// part is "0x<trigger in hex> - "; the text is the same every time and
// bounded in length.
#include <opalio/driver/BeckhoffBK51xx.h>
#include <opalio/emcy/EmcyMsg.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace Kelvo;

namespace {

bool startsWith(const std::string& Text, const std::string& Head)
{
    return Text.compare(0, Head.size(), Head) == 0;
}

bool endsWith(const std::string& Text, const std::string& Tail)
{
    return Text.size() >= Tail.size() && Text.compare(Text.size() - Tail.size(), Tail.size(), Tail) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    CBeckhoffBK51xx Coupler(nullptr);
    for (size_t at = 0; at + 8 <= Size; at += 8) {
        CEmcyMsg Msg(0x85);
        Msg.m_DLC = 8;
        for (unsigned i = 0; i < 8; ++i)
            Msg.m_Data.bytes[i] = Data[at + i];
        const std::string Text = Coupler.getEmcyErrMsgEx(Msg);
        FUZZ_CHECK(Text == Coupler.getEmcyErrMsgEx(Msg), "the text depends on the frame only");
        FUZZ_CHECK(Text.size() < 2048, "the text is bounded");
        char Trigger[16];
        std::snprintf(Trigger, sizeof(Trigger), "0x%x - ", Msg.m_Data.bytes[5]);
        const uint16_t Code = Msg.emergencyErrorCode();
        if (Code != 0) {
            FUZZ_CHECK(startsWith(Text, std::string(DS401::EmcyErrCode::toString(Code)) + " | "),
                       "an error begins with its code's text");
            FUZZ_CHECK(Text.find(std::string("   | EMCY Trigger: ") + Trigger) != std::string::npos,
                       "an error names its trigger");
        } else {
            FUZZ_CHECK(startsWith(Text, std::string("The following error has been resolved: ") + Trigger),
                       "a resolved error begins with its trigger");
            FUZZ_CHECK(endsWith(Text, " | All previous errors have been resolved and the device is now working "
                                      "properly.") ||
                           Text.find(" | The following errors are still present: ") != std::string::npos,
                       "a resolved error ends with what remains");
        }
    }
    return 0;
}
