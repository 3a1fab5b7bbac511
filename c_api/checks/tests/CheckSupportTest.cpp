/*
 * Tests for the check-support helpers. They cover the text of the emergency, data-link and guard
 * event lines, `bufferText` reading a character buffer only up to its size, and `statusMessage`
 * mapping a result code to text through a lookup function. Further tests run `runPhase` against a
 * scripted reader, a clock that only its pauses move, and a message log. The last group shows the
 * order in which `CSafeState` and its guard call their callbacks. `ScriptedPhase` and
 * `FakeSafeState` record every call as text, so each expectation compares one vector of events,
 * and `LastLookedUp` is global state that only the status tests reset.
 */
#include <c_api/checks/CheckSupport.h>

#include <kelvo/ErrorCodes.h>

#include <gtest/gtest.h>

#include <climits>
#include <limits>
#include <cstdint>
#include <stdexcept>
#include <vector>
#include <cstring>
#include <sstream>
#include <string>

namespace {

// Each helper writes into a fresh stream and returns its text, so an expectation sees exactly one
// line.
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
    // Appending 255 shows that the hex code does not leave the stream in hex mode: it must print
    // "255", not "ff".
    Out << ' ' << 255;
    EXPECT_EQ(Out.str(), "Device Pump_1_Drive emitted emergency event 0x8110 - T 255");

    // Letters come out lower case, and an empty message still leaves the " - " separator.
    EXPECT_EQ(emergencyLine("D", 0xABCDEF, ""), "Device D emitted emergency event 0xabcdef - ");
    EXPECT_EQ(emergencyLine("D", 1, "Simulated Drive Error"), "Device D emitted emergency event 0x1 - Simulated Drive Error");
    // An empty name leaves two spaces between "Device" and "emitted".
    EXPECT_EQ(emergencyLine("", 0, ""), "Device  emitted emergency event 0x0 - ");
}

TEST(CheckEventLines, DataLinkShowsTheMagnitudeInHex)
{
    // The message is taken from `ErrorToString`, so the test does not depend on the text for code
    // 255.
    const std::string Text255 = ErrorToString(255);
    EXPECT_EQ(dataLinkLine(255, Text255), "Data link layer error 0xff - " + Text255);
    // A negative code prints its magnitude without a sign, so -255 reads as 0xff.
    EXPECT_EQ(dataLinkLine(-255, "x"), "Data link layer error 0xff - x");
    // The magnitude of `LONG_MIN` is 2^63, which a 64-bit signed long cannot hold as a positive
    // value; the expected text demands that it still print in full.
    EXPECT_EQ(dataLinkLine(LONG_MIN, "x"), "Data link layer error 0x8000000000000000 - x");

    std::ostringstream Out;
    VxlCheck::writeDataLinkLine(Out, 0x1F, "m");
    // 31 follows "m" directly as "31", which confirms that decimal output is back.
    Out << 31;
    EXPECT_EQ(Out.str(), "Data link layer error 0x1f - m31");
}

TEST(CheckEventLines, GuardKindsAndTheirTexts)
{
    // Kinds 0 to 5 have texts. Every other kind, negative or `LONG_MAX` included, gives the prefix
    // alone.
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
        // Name is filled with 64 'N' bytes and no terminator, while Behind holds 'B' bytes ending
        // in a zero. Reading past Name would therefore pick up 'B's and show in the result.
        char Name[64];
        char Behind[16];
    } Memory;
    std::memset(Memory.Name, 'N', sizeof(Memory.Name));
    std::memset(Memory.Behind, 'B', sizeof(Memory.Behind));
    Memory.Behind[15] = '\0';

    // Given an array, `bufferText` takes the bound from its type, here 64.
    const std::string_view Name = VxlCheck::bufferText(Memory.Name);
    EXPECT_EQ(Name, std::string(64, 'N'));
    EXPECT_EQ(guardLine(Name, 5), "Device guard event from device " + std::string(64, 'N') + ": node state changed");
    EXPECT_EQ(emergencyLine(Name, 1, ""), "Device " + std::string(64, 'N') + " emitted emergency event 0x1 - ");
}

TEST(CheckEventLines, BufferTextStopsAtTheFirstZero)
{
    // The text ends at the first zero, so the "cd" after it is never read.
    char Buffer[8] = {'a', 'b', '\0', 'c', 'd', '\0', '\0', '\0'};
    EXPECT_EQ(VxlCheck::bufferText(Buffer), "ab");
    char Empty[4] = {};
    EXPECT_EQ(VxlCheck::bufferText(Empty), "");
    // A null pointer with a non-zero length, and a zero length, both give empty text.
    EXPECT_EQ(VxlCheck::bufferText(nullptr, 10), "");
    EXPECT_EQ(VxlCheck::bufferText("xyz", 0), "");
}

// This lookup knows only code -20 and returns null for every other code.
const char* textOnlyForMinus20(long Code)
{
    return Code == -20 ? "Not a directory" : nullptr;
}

// Holds the last code passed to `recordLookup`. It starts at 1 so that a lookup of 0 can be seen.
long LastLookedUp = 1;
const char* recordLookup(long Code)
{
    LastLookedUp = Code;
    return "recorded";
}

TEST(CheckStatusMessage, CodeWithTextGivesTheText)
{
    EXPECT_EQ(VxlCheck::statusMessage(-20, &textOnlyForMinus20), "Not a directory");
    // Without a lookup argument, the result matches `ErrorToString` for the same code.
    EXPECT_EQ(VxlCheck::statusMessage(-20), ErrorToString(-20));
    EXPECT_EQ(VxlCheck::statusMessage(-515), ErrorToString(-515));
}

TEST(CheckStatusMessage, CodeWithoutTextGivesUnknownStatus)
{
    // A lookup that returns null, or no lookup at all, gives "unknown status" followed by the code
    // in decimal.
    EXPECT_EQ(VxlCheck::statusMessage(-19, &textOnlyForMinus20), "unknown status -19");
    EXPECT_EQ(VxlCheck::statusMessage(LONG_MIN, &textOnlyForMinus20), "unknown status " + std::to_string(LONG_MIN));
    EXPECT_EQ(VxlCheck::statusMessage(-5, nullptr), "unknown status -5");
}

TEST(CheckStatusMessage, PositiveResultIsGivenAsZero)
{
    // A positive result counts as success and is looked up as 0. For each of 1, 3 and `LONG_MAX`,
    // the recorded code is therefore 0.
    for (long Result : {1L, 3L, LONG_MAX}) {
        LastLookedUp = 1;
        EXPECT_EQ(VxlCheck::statusMessage(Result, &recordLookup), "recorded");
        EXPECT_EQ(LastLookedUp, 0) << "result " << Result;
    }
    EXPECT_EQ(VxlCheck::statusMessage(7, &textOnlyForMinus20), "unknown status 0");
    LastLookedUp = 1;
    // Negative codes reach the lookup unchanged.
    VxlCheck::statusMessage(-3, &recordLookup);
    EXPECT_EQ(LastLookedUp, -3);
}

} // namespace

namespace {

// A scripted reading phase: values (or statuses) in turn, a clock that only
// the pauses move, and a record of what the phase did.
struct ScriptedPhase {
    struct Reading {
        long Status;
        double Value;
    };
    // Consumed in order through Next; once it runs out, each read returns status 0 with Repeat.
    std::vector<Reading> Script;
    // The value read once the script is used up.
    double Repeat = 0.0;
    std::size_t Next = 0;
    // Starts at 5000 ms and moves only through the pause callback, so elapsed time equals the sum
    // of the pauses.
    uint64_t Now_ms = 5000;
    std::vector<std::string> Events;

    // The four lambdas capture this, so the ScriptedPhase must outlive the phase run that uses
    // them.
    VxlCheck::PhaseCalls calls()
    {
        return {[this](double* Value) {
                    Events.push_back("read");
                    const Reading R = Next < Script.size() ? Script[Next++] : Reading{0, Repeat};
                    *Value = R.Value;
                    return R.Status;
                },
                [this] { return Now_ms; },
                [this](unsigned Seconds) {
                    Events.push_back("pause " + std::to_string(Seconds));
                    Now_ms += Seconds * 1000U;
                },
                [this](const std::string& Text) { Events.push_back(Text); }};
    }
};

} // namespace

TEST(CheckRunPhase, AValueAlreadyAtTheBoundGivesOneReadingMessageAndPause)
{
    ScriptedPhase Phase;
    Phase.Script = {{0, 49.0}};
    // A rising phase treats a value equal to the bound as crossed. The phase still logs the value
    // and pauses 1 s before it ends.
    const VxlCheck::PhaseResult Result = VxlCheck::runPhase(Phase.calls(), 49.0, VxlCheck::PhaseDirection::Rising);
    EXPECT_EQ(Result.End, VxlCheck::PhaseEnd::Crossed);
    EXPECT_EQ(Result.Status, 0);
    EXPECT_EQ(Result.Readings, 1u);
    EXPECT_EQ(Phase.Events, (std::vector<std::string>{"read", "Actual value: 49", "pause 1"}));
}

TEST(CheckRunPhase, RepeatsUntilTheBoundIsCrossedInEitherDirection)
{
    struct Case {
        VxlCheck::PhaseDirection Direction;
        double Bound;
        std::vector<double> Values;
        unsigned Readings;
    };
    // Rising: 48.99 is below 49 and goes on, 49.5 crosses. Falling: 40.01 goes on, 40.0 crosses,
    // and 39 crosses on the first reading. Each reading logs read, message and pause, hence 3
    // events per reading.
    const Case Cases[] = {
        {VxlCheck::PhaseDirection::Rising, 49.0, {20.0, 48.99, 49.5}, 3},
        {VxlCheck::PhaseDirection::Falling, 40.0, {49.0, 40.01, 40.0}, 3},
        {VxlCheck::PhaseDirection::Falling, 40.0, {39.0}, 1},
    };
    for (const Case& C : Cases) {
        ScriptedPhase Phase;
        for (double Value : C.Values) {
            Phase.Script.push_back({1, Value}); // a positive status is success
        }
        // Repeat is only read if the phase goes past the script, which would then show in the
        // reading count.
        Phase.Repeat = -1000.0;
        const VxlCheck::PhaseResult Result = VxlCheck::runPhase(Phase.calls(), C.Bound, C.Direction);
        EXPECT_EQ(Result.End, VxlCheck::PhaseEnd::Crossed);
        EXPECT_EQ(Result.Readings, C.Readings);
        EXPECT_EQ(Result.LastValue, C.Values.back());
        EXPECT_EQ(Phase.Events.size(), 3u * C.Readings);
    }
}

TEST(CheckRunPhase, AFailedFirstReadingEndsThePhaseWithoutMessage)
{
    ScriptedPhase Phase;
    // A failed read passes its status through, and the phase ends before any message or pause.
    Phase.Script = {{-19, 0.0}};
    const VxlCheck::PhaseResult Result = VxlCheck::runPhase(Phase.calls(), 49.0, VxlCheck::PhaseDirection::Rising);
    EXPECT_EQ(Result.End, VxlCheck::PhaseEnd::ReadFailed);
    EXPECT_EQ(Result.Status, -19);
    EXPECT_EQ(Phase.Events, std::vector<std::string>{"read"});
}

TEST(CheckRunPhase, AValueThatNeverCrossesTimesOutAtTheLimit)
{
    ScriptedPhase Phase;
    Phase.Repeat = 30.0;
    const VxlCheck::PhaseResult Result =
        VxlCheck::runPhase(Phase.calls(), 49.0, VxlCheck::PhaseDirection::Rising, 10);
    EXPECT_EQ(Result.End, VxlCheck::PhaseEnd::TimedOut);
    EXPECT_EQ(Result.Status, 0);
    EXPECT_EQ(Result.Readings, 10u);
    EXPECT_EQ(Phase.Now_ms, 15000u);
    EXPECT_EQ(VxlCheck::phaseTimeoutMessage("Heating", 1800), "Heating phase timed out after 1800 s");
    EXPECT_EQ(VxlCheck::phaseTimeoutMessage("Cooling", 1800), "Cooling phase timed out after 1800 s");
}

TEST(CheckRunPhase, NonFiniteValuesDoNotCountAsCrossing)
{
    ScriptedPhase Phase;
    // A NaN reading does not end the phase. The next value, 50, crosses the bound, so there are 2
    // readings.
    Phase.Script = {{0, std::numeric_limits<double>::quiet_NaN()}};
    Phase.Repeat = 50.0;
    const VxlCheck::PhaseResult Result = VxlCheck::runPhase(Phase.calls(), 49.0, VxlCheck::PhaseDirection::Rising);
    EXPECT_EQ(Result.Readings, 2u);
    EXPECT_EQ(Result.LastValue, 50.0);
}

namespace {

// The statuses set here are what the loop-off and heater-off calls return, and Calls logs every
// callback in order.
struct FakeSafeState {
    bool ChannelBuilt = true;
    long LoopStatus = 0;
    long HeaterStatus = 0;
    std::vector<std::string> Calls;

    VxlCheck::CSafeState::Calls calls()
    {
        return {[this] { return ChannelBuilt; },
                [this] {
                    Calls.push_back("loop off");
                    return LoopStatus;
                },
                [this] {
                    Calls.push_back("heater off");
                    return HeaterStatus;
                },
                [this](long Status) { Calls.push_back("check " + std::to_string(Status)); },
                [this](const std::string& Text) { Calls.push_back(Text); }};
    }
};

} // namespace

TEST(CheckSafeState, LoopFirstThenHeaterThenTheMessageOnlyOnce)
{
    FakeSafeState Fake;
    VxlCheck::CSafeState State(Fake.calls());
    State.enter();
    State.enter();
    EXPECT_TRUE(State.entered());
    // The loop is switched off before the heater, each status goes to the check callback, and a
    // second `enter` adds nothing.
    EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"loop off", "check 0", "heater off", "check 0",
                                                    "Heater output switched off"}));
}

TEST(CheckSafeState, WithoutABuiltChannelOnlyTheHeaterIsSwitchedOff)
{
    FakeSafeState Fake;
    Fake.ChannelBuilt = false;
    Fake.HeaterStatus = -22;
    VxlCheck::CSafeState State(Fake.calls());
    State.enter();
    // With no channel built, the loop call is skipped. A failing heater status is still checked,
    // and the message still follows.
    EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"heater off", "check -22", "Heater output switched off"}));
}

TEST(CheckSafeState, TheGuardEntersItWhenACaseEndsByAnExceptionAndNotAgainLater)
{
    FakeSafeState Fake;
    Fake.LoopStatus = -5;
    VxlCheck::CSafeState State(Fake.calls());
    try {
        // Leaving the scope during unwinding makes the guard enter the safe state. The later
        // explicit `enter` then records nothing more.
        VxlCheck::CSafeStateGuard Guard(State);
        throw std::runtime_error("required check failed");
    } catch (const std::runtime_error&) {
    }
    State.enter(); // the closing case
    EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"loop off", "check -5", "heater off", "check 0",
                                                    "Heater output switched off"}));
}

TEST(CheckSafeState, AThrowingCallDoesNotStopTheRestNorLeaveTheGuard)
{
    FakeSafeState Fake;
    VxlCheck::CSafeState::Calls Calls = Fake.calls();
    // Replacing DisableLoop removes its "loop off" record and its status check. The heater is
    // still switched off, and the guard's destructor lets no exception out of the block.
    Calls.DisableLoop = []() -> long { throw std::runtime_error("loop gone"); };
    VxlCheck::CSafeState State(Calls);
    {
        VxlCheck::CSafeStateGuard Guard(State);
    }
    EXPECT_EQ(Fake.Calls, (std::vector<std::string>{"heater off", "check 0", "Heater output switched off"}));
}
