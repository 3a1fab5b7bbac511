#pragma once
// Support of the C-API check programs: the message shown for a failed status
// check, the lines written for device emergencies, data-link-layer errors and
// device guard events, a sleep that outlasts signals, the reading phases of
// the controller check and the guard that leaves its heater in the safe
// state. Header only; the programs and their unit tests include it.
//
// Texts handed out by the C API fill the caller's buffer without a
// terminating zero when they are as long as the buffer or longer, so every
// buffer is read through bufferText, which never reads past its end.

#include <kelvo/ErrorCodes.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <sstream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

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

// How a reading phase ended.
enum class PhaseEnd {
    Crossed,    // the value reached the bound
    ReadFailed, // a reading answered a negative status
    TimedOut    // the time limit passed first
};

// Which side of the bound ends a phase: Rising ends at a value at or above
// the bound (the phase repeats while the value is below it), Falling at a
// value at or below it.
enum class PhaseDirection { Rising, Falling };

struct PhaseResult {
    PhaseEnd End = PhaseEnd::Crossed;
    // The status of the last reading.
    long Status = 0;
    double LastValue = 0.0;
    unsigned Readings = 0;
};

// What a reading phase calls; every member must be set.
struct PhaseCalls {
    // Reads the value into its argument and answers the status.
    std::function<long(double*)> Read;
    // Monotonic milliseconds.
    std::function<uint64_t()> NowMs;
    // Pauses for the given number of seconds.
    std::function<void(unsigned)> Sleep;
    // Writes one message line.
    std::function<void(const std::string&)> Message;
};

// The default time limit of a reading phase, in seconds.
constexpr unsigned DefaultPhaseLimit_s = 1800;

// "Actual value: <value>", the value in the stream's default format.
inline std::string actualValueMessage(double Value)
{
    std::ostringstream Text;
    Text << "Actual value: " << Value;
    return Text.str();
}

// One reading phase: read; a negative status ends the phase at once;
// otherwise the message "Actual value: " with the value and a pause of one
// second; the phase repeats while the bound has not been crossed (a value
// that is not a number never crosses it), and ends
// when Limit_s seconds have passed since its start (checked after each
// pause). The first reading, message and pause always happen.
inline PhaseResult runPhase(const PhaseCalls& Calls, double Bound, PhaseDirection Direction,
                            unsigned Limit_s = DefaultPhaseLimit_s)
{
    PhaseResult Result;
    const uint64_t Start_ms = Calls.NowMs();
    const uint64_t Limit_ms = static_cast<uint64_t>(Limit_s) * 1000U;
    for (;;) {
        double Value = 0.0;
        Result.Status = Calls.Read(&Value);
        ++Result.Readings;
        if (Result.Status < 0) {
            Result.End = PhaseEnd::ReadFailed;
            return Result;
        }
        Result.LastValue = Value;
        Calls.Message(actualValueMessage(Value));
        Calls.Sleep(1);
        // A value that is not a number crosses no bound.
        const bool Crossed = Direction == PhaseDirection::Rising ? Value >= Bound : Value <= Bound;
        if (Crossed) {
            Result.End = PhaseEnd::Crossed;
            return Result;
        }
        const uint64_t Now_ms = Calls.NowMs();
        if (Now_ms >= Start_ms && Now_ms - Start_ms >= Limit_ms) {
            Result.End = PhaseEnd::TimedOut;
            return Result;
        }
    }
}

// "<Phase> phase timed out after <Limit_s> s".
inline std::string phaseTimeoutMessage(const std::string& Phase, unsigned Limit_s)
{
    return Phase + " phase timed out after " + std::to_string(Limit_s) + " s";
}

// The safe state of the controller check: the control loop switched off
// (when a channel was built), then the heater output, each call's status
// handed to Check; then the message "Heater output switched off". Entered
// once; later calls do nothing.
class CSafeState {
public:
    struct Calls {
        std::function<bool()> ChannelBuilt;
        std::function<long()> DisableLoop;
        std::function<long()> SwitchHeaterOff;
        std::function<void(long)> Check;
        std::function<void(const std::string&)> Message;
    };

    explicit CSafeState(Calls TheCalls) : m_Calls(std::move(TheCalls)) {}

    // Never throws: what a call throws is swallowed, and the rest still runs.
    void enter() noexcept
    {
        if (m_Done) {
            return;
        }
        m_Done = true;
        try {
            if (m_Calls.ChannelBuilt && m_Calls.ChannelBuilt() && m_Calls.DisableLoop) {
                const long Status = m_Calls.DisableLoop();
                if (m_Calls.Check) {
                    m_Calls.Check(Status);
                }
            }
        } catch (...) {
        }
        try {
            if (m_Calls.SwitchHeaterOff) {
                const long Status = m_Calls.SwitchHeaterOff();
                if (m_Calls.Check) {
                    m_Calls.Check(Status);
                }
            }
            if (m_Calls.Message) {
                m_Calls.Message("Heater output switched off");
            }
        } catch (...) {
        }
    }

    bool entered() const { return m_Done; }

private:
    Calls m_Calls;
    bool m_Done = false;
};

// Enters the safe state when it goes out of scope, also when a failed
// required check ends the case by an exception.
class CSafeStateGuard {
public:
    explicit CSafeStateGuard(CSafeState& State) : m_State(State) {}
    ~CSafeStateGuard() { m_State.enter(); }
    CSafeStateGuard(const CSafeStateGuard&) = delete;
    CSafeStateGuard& operator=(const CSafeStateGuard&) = delete;

private:
    CSafeState& m_State;
};

} // namespace VxlCheck
