// The drive profile's words, mode bits, event names and emergency texts.
#include <kelvo/ErrorCodes.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/profiles/CANopenIOEvents.h>
#include <opalio/profiles/ds402/DS402ControlWord.h>
#include <opalio/profiles/ds402/DS402Emergency.h>
#include <opalio/profiles/ds402/DS402StatusWord.h>
#include <opalio/profiles/ds402/DS402Types.h>
#include <opalio/profiles/ds402/SupportedDriveModes.h>
#include <opalio/profiles/ds402/events.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Kelvo;
using namespace Kelvo::DS402;

namespace {

struct StateCase {
    uint16_t Word;
    const char* State;
};

std::string stateOf(const CStatusWord& W)
{
    std::string S;
    if (W.isNotReadyToSwitchOn())
        S += "notready ";
    if (W.isSwitchOnDisabled())
        S += "disabled ";
    if (W.isReadyToSwitchOn())
        S += "ready ";
    if (W.isSwitchedOn())
        S += "switchedon ";
    if (W.isOperationEnabled())
        S += "enabled ";
    if (W.isQuickStop())
        S += "quickstop ";
    if (W.isFaultReaction())
        S += "faultreaction ";
    if (W.isFault())
        S += "fault ";
    return S;
}

} // namespace

// Each table row pairs a status word with the names stateOf must return for it, so a row also
// fails if a second predicate matches the same word.
TEST(Ds402StatusWordTest, PowerStatesUseTheirMasks)
{
    // Each word is in exactly one state; the bits outside the masks (voltage,
    // warning, remote, target reached, mode bits) change nothing.
    const StateCase Cases[] = {
        {0x0000, "notready "},     {0xFF30, "notready "},    {0x0040, "disabled "},
        {0x0260, "disabled "},     {0x0021, "ready "},       {0x0631, "ready "},
        {0x0023, "switchedon "},   {0x0027, "enabled "},     {0x1637, "enabled "},
        {0x0007, "quickstop "},    {0x0017, "quickstop "},   {0x000F, "faultreaction "},
        {0x002F, "faultreaction "}, {0x0008, "fault "},       {0x0638, "fault "},
        {0x0001, ""},              {0x0067, ""},
    };
    // The last two words, 0x0001 and 0x0067, match none of the eight predicates, so their expected
    // text is empty; streaming std::hex makes a failure show the word in hex.
    for (const auto& C : Cases)
        EXPECT_EQ(stateOf(CStatusWord(C.Word)), C.State) << std::hex << C.Word;
    // A default-constructed status word holds zero, which the table above decodes as not ready.
    EXPECT_EQ(CStatusWord().data(), 0);
}

TEST(Ds402StatusWordTest, BitmaskTestsAndChangedBits)
{
    const CStatusWord W(0x1437);
    // 0x1437 has bits 0x1000 and 0x0400 set and 0x0800 clear, so 0x1400 is fully set, 0x1800 is
    // not, 0x0800 is fully cleared and 0x0C00 is not; an empty mask counts as both set and
    // cleared.
    EXPECT_TRUE(W.isBitmaskSet(0x1400));
    EXPECT_FALSE(W.isBitmaskSet(0x1800));
    EXPECT_TRUE(W.isBitmaskCleared(0x0800));
    EXPECT_FALSE(W.isBitmaskCleared(0x0C00));
    EXPECT_TRUE(W.isBitmaskSet(0));
    EXPECT_TRUE(W.isBitmaskCleared(0));
    EXPECT_FALSE(W.isFaultBitSet());
    // 0x000F is a fault-reaction word in the table above, yet it still reports the fault bit.
    EXPECT_TRUE(CStatusWord(0x000F).isFaultBitSet());
    // changedBits yields the bits that differ: 0x0237 and 0x0637 differ only in 0x0400, and a word
    // compared with itself gives 0.
    EXPECT_EQ(CStatusWord(0x0237).changedBits(CStatusWord(0x0637)), 0x0400);
    EXPECT_EQ(CStatusWord(0x0237).changedBits(CStatusWord(0x0237)), 0);
}

TEST(Ds402ControlWordTest, CommandCoding)
{
    // One row per control word, with the value each command predicate must return for it.
    struct Case {
        uint16_t Word;
        bool Shutdown, SwitchOn, DisableVoltage, QuickStop, EnableOperation, FaultReset;
    };
    // 0x010F is enable operation with the halt bit added, 0x007F still decodes as enable operation
    // despite its extra bits, 0x000E decodes as shutdown and 0x0005 as disable voltage.
    const Case Cases[] = {
        {CControlWord::DISABLE_VOLTAGE, false, false, true, false, false, false},
        {CControlWord::QUICK_STOP, false, false, false, true, false, false},
        {CControlWord::SHUTDOWN, true, false, false, false, false, false},
        {CControlWord::SWITCH_ON, false, true, false, false, false, false},
        {CControlWord::ENABLE_OPERATION, false, false, false, false, true, false},
        {0x010F, false, false, false, false, true, false},
        {0x007F, false, false, false, false, true, false},
        {CControlWord::FAULT_RESET, false, false, false, false, false, true},
        {0x000E, true, false, false, false, false, false},
        {0x0005, false, false, true, false, false, false},
    };
    for (const auto& C : Cases) {
        const CControlWord W(C.Word);
        EXPECT_EQ(W.isShutdown(), C.Shutdown) << std::hex << C.Word;
        EXPECT_EQ(W.isSwitchOn(), C.SwitchOn) << std::hex << C.Word;
        // isDisableOperation is checked against the SwitchOn column because DISABLE_OPERATION and
        // SWITCH_ON are one value, as the line after the loop pins.
        EXPECT_EQ(W.isDisableOperation(), C.SwitchOn) << std::hex << C.Word;
        EXPECT_EQ(W.isDisableVoltage(), C.DisableVoltage) << std::hex << C.Word;
        EXPECT_EQ(W.isQuickStop(), C.QuickStop) << std::hex << C.Word;
        EXPECT_EQ(W.isEnableOperation(), C.EnableOperation) << std::hex << C.Word;
        EXPECT_EQ(W.isFaultReset(), C.FaultReset) << std::hex << C.Word;
    }
    EXPECT_EQ(int(CControlWord::DISABLE_OPERATION), int(CControlWord::SWITCH_ON));

    CControlWord W(CControlWord::ENABLE_OPERATION);
    // Adding BIT_HALT to ENABLE_OPERATION gives 0x010F, the halted row of the table.
    W.setBits(CControlWord::BIT_HALT);
    EXPECT_EQ(W.data(), 0x010F);
    EXPECT_TRUE(W.isBitSet(CControlWord::BIT_HALT));
    // Clearing 0x0101 from 0x010F leaves 0x000E, which the table decodes as shutdown.
    W.clearBits(0x0101);
    EXPECT_EQ(W.data(), 0x000E);
    // data() returns a writable reference, so assigning through it changes m_Data directly.
    W.data() = 0x1234;
    EXPECT_EQ(W.m_Data, 0x1234);
}

TEST(Ds402SupportedDriveModesTest, BitIsIdMinusOne)
{
    // 0x25 has bits 0, 2 and 5 set, so with bit = id - 1 the supported modes are 1, 3 and 6; ids 0
    // and below have no bit.
    const CSupportedDriveModes Modes(0x25);
    EXPECT_TRUE(Modes.isModeSupported(1));
    EXPECT_FALSE(Modes.isModeSupported(2));
    EXPECT_TRUE(Modes.isModeSupported(3));
    EXPECT_FALSE(Modes.isModeSupported(4));
    EXPECT_TRUE(Modes.isModeSupported(6));
    EXPECT_FALSE(Modes.isModeSupported(0));
    EXPECT_FALSE(Modes.isModeSupported(-1));
    // With all 32 bits set, id 32 uses the top bit, while 33, 127 and -128 fall outside the word
    // and report unsupported.
    const CSupportedDriveModes All(0xFFFFFFFFu);
    EXPECT_TRUE(All.isModeSupported(32));
    EXPECT_FALSE(All.isModeSupported(33));
    EXPECT_FALSE(All.isModeSupported(127));
    EXPECT_FALSE(All.isModeSupported(-128));
}

TEST(Ds402ObjectsTest, IndicesAndIds)
{
    // Pins the numeric values of object indices, subindices and event ids as the code defines
    // them; EVENT_DS402_MAX bounds the name loop below.
    EXPECT_EQ(ObjDicEntry::H608B_ACCELERATION_NOTATION_INDEX, 0x608D);
    EXPECT_EQ(ObjDicEntry::H6502_SUPPORTED_DRV_MODES, 0x6502);
    EXPECT_EQ(ObjDicEntry::SUB_H60FE_02_BITMASK, 2);
    EXPECT_EQ(SW_POS_LIMIT_MIN, 1);
    EXPECT_EQ(SW_POS_LIMIT_MAX, 2);
    EXPECT_EQ(CANopenIO::EVENT_INPUT_CHANGED, 1);
    EXPECT_EQ(CANopenIO::EVENT_STATE_CHANGED, 2);
    EXPECT_EQ(EVENT_DS402_MAX, 10);
}

TEST(Ds402EventNamesTest, NamesFromTwoToTen)
{
    const char* Names[] = {"EVENT_TARGET_REACHED", "EVENT_MOVE_STARTED",  "EVENT_FAULT",
                           "EVENT_FAULT_RESET",    "EVENT_HOMING_ATTAINED", "EVENT_ENABLED",
                           "EVENT_DISABLED",       "EVENT_ACTUAL_POSITION_CHANGED", "EVENT_QUICK_STOP_ACTIVE"};
    // Nine names cover the ids EVENT_TARGET_REACHED through EVENT_DS402_MAX, indexed from the
    // first id; ids 1 and 11 lie outside and return the supplied default.
    for (int Id = EVENT_TARGET_REACHED; Id <= EVENT_DS402_MAX; ++Id)
        EXPECT_EQ(eventIdStringMap().toString(Id), Names[Id - EVENT_TARGET_REACHED]);
    EXPECT_EQ(eventIdStringMap().toString(1, "none"), "none");
    EXPECT_EQ(eventIdStringMap().toString(11, "none"), "none");
}

TEST(Ds402EventNamesTest, ConcurrentFirstCallsShareOneMap)
{
    // In its own process the first call may be any of these.
    std::vector<const CEnumStringMap*> Seen(8, nullptr);
    std::vector<std::thread> Threads;
    // Eight threads make the calls at once; each must record the same address that a later call
    // returns, so concurrent first calls build one map.
    for (size_t i = 0; i < Seen.size(); ++i)
        Threads.emplace_back([&Seen, i] { Seen[i] = &eventIdStringMap(); });
    for (auto& T : Threads)
        T.join();
    for (const auto* P : Seen)
        EXPECT_EQ(P, &eventIdStringMap());
}

TEST(Ds402ErrorTextsTest, EveryCodeHasItsOwnText)
{
    const std::set<std::string> Unknown = {"Unknown error code"};
    std::set<std::string> Texts;
    // Each of the seven codes must have a text other than the unknown one, and a set of seven
    // proves the texts are all distinct.
    for (long Code : {-1601L, -1602L, -1603L, -1604L, -1606L, -1607L, -302L}) {
        const std::string Text = ErrorToString(Code);
        EXPECT_EQ(Unknown.count(Text), 0u) << Code;
        Texts.insert(Text);
    }
    EXPECT_EQ(Texts.size(), 7u);
    // -517 is checked against its exact text.
    EXPECT_STREQ(ErrorToString(-517), "CAN controller not open");
}

namespace {

// One expected pair of emergency code and its text.
struct EmcyText {
    uint16_t Code;
    const char* Text;
};

// Every code of the profile with its text.
const EmcyText EmcyTexts[] = {
#include "Ds402EmcyTexts.inc"
};

} // namespace

TEST(Ds402EmergencyTextsTest, TableOfAllCodes)
{
    std::set<std::string> Distinct;
    for (const auto& E : EmcyTexts) {
        EXPECT_STREQ(EmcyErrCode::toString(E.Code), E.Text) << std::hex << E.Code;
        Distinct.insert(E.Text);
    }
    // The table holds 147 codes but only 139 distinct texts, so 8 entries repeat a text of an
    // earlier code.
    EXPECT_EQ(sizeof(EmcyTexts) / sizeof(EmcyTexts[0]), 147u);
    EXPECT_EQ(Distinct.size(), 139u);
}

TEST(Ds402EmergencyTextsTest, SharedTextsHintsAndFallBack)
{
    // 0x2340 carries a hint text, while the more specific 0x2341 names the phase pair.
    EXPECT_STREQ(EmcyErrCode::toString(0x2340),
                 "Short circuit - motor or its wiring may be defective, or drive is faulty");
    EXPECT_STREQ(EmcyErrCode::toString(0x2341), "Short circuit phase U-V");
    // 0x2230 and 0x2320 share the text of 0x2110.
    EXPECT_STREQ(EmcyErrCode::toString(0x2230), EmcyErrCode::toString(0x2110));
    EXPECT_STREQ(EmcyErrCode::toString(0x2320), EmcyErrCode::toString(0x2110));
    const std::string T3310 = EmcyErrCode::toString(0x3310);
    ASSERT_FALSE(T3310.empty());
    // The text of 0x3310 ends in a space, and the test keeps that trailing space.
    EXPECT_EQ(T3310.back(), ' ');
    // Codes without a text of the profile: the general texts.
    for (int32_t Code : {0x3134, 0x1000, 0x0000, 0x8110, 0x2100, 0x12345, -1})
        EXPECT_STREQ(EmcyErrCode::toString(Code), DS301::EmcyErrCode::toString(Code)) << std::hex << Code;
    // MAINS_PHASE_SEQUENCE is a named code that still resolves to the unknown-code text.
    EXPECT_STREQ(EmcyErrCode::toString(EmcyErrCode::MAINS_PHASE_SEQUENCE), "Unknown emergency error code");
    // The whole code is selected: no masking to the group.
    EXPECT_STREQ(EmcyErrCode::toString(0x12341), DS301::EmcyErrCode::toString(0x12341));
}
