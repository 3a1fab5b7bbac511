#pragma once
// Support of the C-API check programs: the message shown for a failed status
// check, the lines written for device emergencies, data-link-layer errors and
// device guard events, and a sleep that outlasts signals. Header only; the
// programs and their unit tests include it.
//
// Texts handed out by the C API fill the caller's buffer without a
// terminating zero when they are as long as the buffer or longer, so every
// buffer is read through bufferText, which never reads past its end.

#include <kelvo/ErrorCodes.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <ostream>
#include <string>
#include <string_view>

namespace VxlCheck {

// Looks up the text of a status code; may answer null.
using StatusTextLookup = const char* (*)(long);

// The message for a failed check of Result: the text of the status, where a
// positive Result counts as 0 (success). A status without text is shown as
// "unknown status " and its code.
inline std::string statusMessage(long Result, StatusTextLookup Lookup = &ErrorToString)
{
    const long Code = Result < 0 ? Result : 0;
    const char* Text = Lookup ? Lookup(Code) : nullptr;
    if (!Text) {
        return "unknown status " + std::to_string(Code);
    }
    return Text;
}

// The text in a buffer of Size bytes: up to the first zero byte, or all Size
// bytes when there is none.
inline std::string_view bufferText(const char* Buffer, std::size_t Size)
{
    if (!Buffer) {
        return {};
    }
    const void* End = std::memchr(Buffer, '\0', Size);
    return {Buffer, End ? static_cast<std::size_t>(static_cast<const char*>(End) - Buffer) : Size};
}

template <std::size_t N>
std::string_view bufferText(const char (&Buffer)[N])
{
    return bufferText(Buffer, N);
}

// Text of a device guard event kind (0 to 5); empty for any other kind.
inline std::string_view guardEventText(long Kind)
{
    static constexpr std::string_view Texts[] = {
        "node guarding error occurred", // NODEGUARD_ERR_OCCURED
        "node guarding error resolved", // NODEGUARD_ERR_RESOLVED
        "heartbeat error occurred",     // HEARTBEAT_ERR_OCCURED
        "heartbeat error resolved",     // HEARTBEAT_ERR_RESOLVED
        "node state error",             // NODESTATE_ERR
        "node state changed",           // NODESTATE_CHANGED
    };
    if (Kind < 0 || static_cast<unsigned long>(Kind) >= sizeof(Texts) / sizeof(Texts[0])) {
        return {};
    }
    return Texts[Kind];
}

// Magnitude of a code as an unsigned number; defined for the most negative
// value too.
inline unsigned long magnitude(long Code)
{
    return Code < 0 ? 0UL - static_cast<unsigned long>(Code) : static_cast<unsigned long>(Code);
}

// "Device <name> emitted emergency event 0x<code> - <message>": the code in
// lower-case hexadecimal without leading zeros; the stream is left decimal.
// No line end is written.
inline void writeEmergencyLine(std::ostream& Out, std::string_view DeviceName, long Code,
                               std::string_view ErrorMessage)
{
    Out << "Device " << DeviceName << " emitted emergency event 0x" << std::hex << std::nouppercase << Code
        << std::dec << " - " << ErrorMessage;
}

// "Data link layer error 0x<|code|> - <message>", the magnitude of the code
// in lower-case hexadecimal; the stream is left decimal. No line end.
inline void writeDataLinkLine(std::ostream& Out, long Code, std::string_view ErrorMessage)
{
    Out << "Data link layer error 0x" << std::hex << std::nouppercase << magnitude(Code) << std::dec << " - "
        << ErrorMessage;
}

// "Device guard event from device <name>: <text of the kind>"; for an
// unknown kind the line ends after ": ". No line end.
inline void writeGuardLine(std::ostream& Out, std::string_view DeviceName, long Kind)
{
    Out << "Device guard event from device " << DeviceName << ": " << guardEventText(Kind);
}

// Puts the calling thread to sleep for Seconds, resuming the sleep for the
// time left when a signal interrupts it.
inline void sleepResumingAfterSignal(unsigned Seconds)
{
    timespec Left{static_cast<time_t>(Seconds), 0};
    while (nanosleep(&Left, &Left) == -1 && errno == EINTR) {
    }
}

} // namespace VxlCheck
