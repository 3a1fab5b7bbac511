// Fuzz target: bytes as the brake output channel text of an EPOS axis's
// configuration.
// Invariants: the channel is -1 (no brake) or 0 to 15; a channel of 0 to 15
// comes only from a text that is that non-negative integer (blanks around
// it, a '+' and leading zeros allowed); a refusal comes only from such an
// integer above 15 and names the text; every other text means no brake.
#include <driver/canopen/Axis/EposAxis.h>

#include <common/Exceptions.h>

#include <testsupport/fuzz/FuzzCheck.h>
#include <testsupport/fuzz/QuietLog.h>

#include <boost/property_tree/ptree.hpp>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

std::string trimmed(const std::string& Text)
{
    const auto First = Text.find_first_not_of(" \t\r\n");
    if (First == std::string::npos)
        return std::string();
    return Text.substr(First, Text.find_last_not_of(" \t\r\n") - First + 1);
}

// The digits of a non-negative integer text without its sign, else empty.
std::string unsignedDigits(const std::string& Text)
{
    const std::string Digits = !Text.empty() && Text[0] == '+' ? Text.substr(1) : Text;
    if (Digits.empty() || Digits.find_first_not_of("0123456789") != std::string::npos)
        return std::string();
    return Digits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    VxlFuzz::quietLog();
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    boost::property_tree::ptree Properties;
    Properties.put("Brake.<xmlattr>.DigitalOutChannel", Text);
    const std::string Digits = unsignedDigits(trimmed(Text));
    const std::string Significant =
        Digits.empty() ? std::string() : Digits.substr(std::min(Digits.find_first_not_of('0'), Digits.size() - 1));
    const bool Small = !Significant.empty() && Significant.size() <= 2 && std::stoi(Significant) <= 15;
    try {
        const int Channel = Vxl::EposAxisConfig::brakeOutputChannel(Properties);
        FUZZ_CHECK(Channel >= -1 && Channel <= 15, "the channel is -1 or 0 to 15");
        if (Small)
            FUZZ_CHECK(Channel == std::stoi(Significant), "an integer of 0 to 15 is the channel");
        else
            FUZZ_CHECK(Channel == -1 && Digits.empty(), "any other text is no brake, but no large integer");
    } catch (const Vxl::CConfigurationException& E) {
        FUZZ_CHECK(!Digits.empty() && !Small, "only an integer above 15 is refused");
        const std::string Expected =
            "BrakeOutputChannel " + trimmed(Text) + " out of range.Maximum channel number is 15.";
        // what() is a C string: it ends at a NUL of the text.
        FUZZ_CHECK(std::string(E.what()) == Expected.c_str(), "the refusal names the text");
    }
    return 0;
}
