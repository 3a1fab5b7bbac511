// Fuzz target: the text parser of value files of the polling A/D input.
// Input: the file's text.
// Invariants: the result is 0 or -22; on 0 the value is finite and the text
// holds one number (a second parse of the same text agrees); on -22 the
// value is left as it was.
#include <kelvo/LinuxPollingADC.h>

#include <testsupport/fuzz/FuzzCheck.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Kelvo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    const std::string Text(reinterpret_cast<const char*>(Data), Size);
    const float Sentinels[2] = {-12345.5f, NAN};
    for (float Sentinel : Sentinels) {
        float Value = Sentinel;
        const TErrCode Result = CLinuxPollingADC::parseValue(Text, Value);
        FUZZ_CHECK(Result == 0 || Result == -22, "the parser answers 0 or -22");
        if (Result == 0) {
            FUZZ_CHECK(std::isfinite(Value), "a parsed value is finite");
            float Again = 0.0f;
            FUZZ_CHECK(CLinuxPollingADC::parseValue(Text, Again) == 0 && std::memcmp(&Again, &Value, sizeof Value) == 0,
                       "a text parses the same each time");
            // White space around the number changes nothing.
            float Padded = 0.0f;
            FUZZ_CHECK(CLinuxPollingADC::parseValue(" \n" + Text + "\n", Padded) == 0
                           && std::memcmp(&Padded, &Value, sizeof Value) == 0,
                       "surrounding white space changes nothing");
        } else {
            FUZZ_CHECK(std::memcmp(&Value, &Sentinel, sizeof Value) == 0, "a refused text leaves the value unchanged");
        }
    }
    return 0;
}
