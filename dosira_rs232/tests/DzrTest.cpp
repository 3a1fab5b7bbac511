// First-generation pump functions against the scripted device.
#include <dosira_rs232/dzr_rs232_api.h>

#include <ScriptedDevice.h>

#include <dwen/dwen_dev.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using SerialTest::ScriptedDevice;
using Strings = std::vector<std::string>;

namespace {

// Abort code the scripted device is told to raise; the pump functions report it as -1036, as the
// tests below expect.
constexpr uint32_t NOT_EXIST = 0x06020000;

// A drive with a home offset of 100 on an axis of 10000: fill levels 0 to
// 9800.
class DzrTest : public ::testing::Test {
protected:
    // Runs before each test: seeds the home offset (0x607C) and the two axis objects (0x200C/2 and
    // /3) that DzrDevInit reads, then opens the bus at 38400 baud; ASSERT_EQ ends the test here if
    // the port cannot be opened.
    void SetUp() override
    {
        Dev.set(0x607C, 0, 100);
        Dev.set(0x200C, 2, 10000);
        Dev.set(0x200C, 3, 0);
        Bus.SerChannel.pPriv = nullptr;
        ASSERT_EQ(0, DwenOpen(&Bus, Dev.portName().c_str(), DWEN_BAUD_38400, 1000));
    }
    void TearDown() override { EXPECT_EQ(0, DwenClose(&Bus)); }

    // Initialises node 1 and drops Init's accesses from the log, so a test's trace starts with the
    // call under test; access counts used by abortOn are not reset by clearLog.
    void ready()
    {
        ASSERT_EQ(0, DzrDevInit(&Bus, 1, &Pump));
        Dev.clearLog();
    }
    // Stores the level negated in object 0x6064: atLevel(200) puts 0xFFFFFF38 (-200) there, and
    // DzrGetSyringeLevel reads 1234 back after atLevel(1234).
    void atLevel(int32_t Level) { Dev.set(0x6064, 0, static_cast<uint32_t>(-Level)); }

    ScriptedDevice Dev;
    DwenBus Bus;
    // Value-initialised, so the Valve test can use its fields before DzrDevInit fills them.
    TDosira Pump{};
};

} // namespace

TEST_F(DzrTest, Init)
{
    // Cleared first so the check below shows that DzrDevInit sets it to 1.
    Pump.ValveStateDisp = 0;
    EXPECT_EQ(0, DzrDevInit(&Bus, 1, &Pump));
    EXPECT_EQ((Strings{"r607C/0", "r200C/3", "r200C/2", "w6060/0=1"}), Dev.trace());
    // 9800 equals the 10000 axis minus 2 x 100 offset, matching the fill range named on the
    // fixture.
    EXPECT_EQ(9800u, Pump.MaxPos);
    EXPECT_EQ(100, Pump.HomeOffset);
    EXPECT_EQ(1, Pump.ValveStateDisp);
    EXPECT_EQ(1, Pump.OpMode);
    EXPECT_EQ(0, Pump.LastVelocity);

    // A home offset beyond half the axis leaves no stroke.
    Dev.set(0x607C, 0, 6000);
    // 6000 twice exceeds the 10000 axis, and MaxPos comes out as 0 rather than a wrapped unsigned
    // value.
    EXPECT_EQ(0, DzrDevInit(&Bus, 1, &Pump));
    EXPECT_EQ(0u, Pump.MaxPos);

    // An abort on the first axis read stops Init at once: 0x200C/2 is never read and the mode is
    // not written.
    Dev.abortOn(0x200C, 3, NOT_EXIST);
    Dev.clearLog();
    EXPECT_EQ(-1036, DzrDevInit(&Bus, 1, &Pump));
    EXPECT_EQ((Strings{"r607C/0", "r200C/3!"}), Dev.trace());
    EXPECT_EQ(-22, DzrDevInit(&Bus, 1, nullptr));
}

TEST_F(DzrTest, EnableSequence)
{
    ready();
    // Each case starts the drive in one status and lists the exact accesses DzrSetEnabled makes
    // from it.
    struct Case {
        uint16_t Status;
        Strings Trace;
        long Result;
    };
    // With the scripted state machine, 6 moves to 0x21, 7 to 0x23 and 0x10F (271) to 0x27, so 0x40
    // needs all three writes, 0x21 skips the first and 0x27 needs none; 0x00 fails with -1602, and
    // 0x08 and 0x0F, both with bit 0x08 set, fail with -1604 after one read.
    const Case Cases[] = {
        {0x21, {"r6041/0", "w6040/0=7", "r6041/0", "w6040/0=271", "r6041/0"}, 0},
        {0x40, {"r6041/0", "w6040/0=6", "r6041/0", "w6040/0=7", "r6041/0", "w6040/0=271", "r6041/0"}, 0},
        {0x27, {"r6041/0"}, 0},
        {0x00, {"r6041/0"}, -1602},
        {0x08, {"r6041/0"}, -1604},
        {0x0F, {"r6041/0"}, -1604},
    };
    for (const Case& c : Cases) {
        Dev.setStatus(c.Status);
        // setStatus keeps the target-reached and homing bits, so only the state bits change
        // between cases; the log is cleared so each trace holds a single call.
        Dev.clearLog();
        EXPECT_EQ(c.Result, DzrSetEnabled(&Pump)) << c.Status;
        EXPECT_EQ(c.Trace, Dev.trace()) << c.Status;
    }
    // 0x07 matches none of the cases above; the call ends with -1602 and the test fixes its length
    // at 23 accesses.
    Dev.setStatus(0x07);
    Dev.clearLog();
    EXPECT_EQ(-1602, DzrSetEnabled(&Pump));
    EXPECT_EQ(23u, Dev.trace().size());

    Dev.setStatus(0x21);
    // A failing control-word write ends the sequence with -1036 and no further status read.
    Dev.abortOn(0x6040, 0, NOT_EXIST);
    Dev.clearLog();
    EXPECT_EQ(-1036, DzrSetEnabled(&Pump));
    EXPECT_EQ((Strings{"r6041/0", "w6040/0=7!"}), Dev.trace());
}

TEST_F(DzrTest, DosingMovesToClampedLevels)
{
    ready();
    // The level stays 200 throughout: writing a target does not change 0x6064 on the scripted
    // device, so every call below starts from 200.
    atLevel(200);
    // Negative velocity fills: 200 + 100 gives target -300 (targets are negated levels), the
    // velocity object gets the magnitude 50, and LastVelocity keeps the signed -50.
    EXPECT_EQ(0, DzrDoseVolume(&Pump, 100, -50));
    EXPECT_EQ((Strings{"r6064/0", "w607A/0=-300", "w6081/0=50", "w6040/0=63"}), Dev.trace());
    EXPECT_EQ(-50, Pump.LastVelocity);

    // More than the syringe holds: the level stops at empty, not at full.
    Dev.clearLog();
    // Positive velocity empties: 200 - 300 would be -100, so the target is clamped to 0.
    EXPECT_EQ(0, DzrDoseVolume(&Pump, 300, 50));
    EXPECT_EQ("w607A/0=0", Dev.trace()[1]);
    EXPECT_EQ(50, Pump.LastVelocity);
    Dev.clearLog();
    // Filling by 0xFFFFFFFF from 200 is clamped to MaxPos 9800; the velocity written for INT32_MIN
    // shows as -2147483648 in the trace.
    EXPECT_EQ(0, DzrDoseVolume(&Pump, 0xFFFFFFFF, std::numeric_limits<int32_t>::min()));
    EXPECT_EQ((Strings{"r6064/0", "w607A/0=-9800", "w6081/0=-2147483648", "w6040/0=63"}), Dev.trace());

    Dev.clearLog();
    // Set-level takes an absolute level: 20000 is clamped to 9800, and since 9800 is above the
    // current 200, LastVelocity becomes -10.
    EXPECT_EQ(0, DzrSetSyringeLevel(&Pump, 20000, 10));
    EXPECT_EQ((Strings{"r6064/0", "w607A/0=-9800", "w6081/0=10", "w6040/0=63"}), Dev.trace());
    EXPECT_EQ(-10, Pump.LastVelocity);
    Dev.clearLog();
    // An all-ones velocity shows up as INT32_MIN in LastVelocity, with the target again clamped to
    // full.
    EXPECT_EQ(0, DzrSetSyringeLevel(&Pump, 0xFFFFFFFF, 0xFFFFFFFF));
    EXPECT_EQ("w607A/0=-9800", Dev.trace()[1]);
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), Pump.LastVelocity);
    Dev.clearLog();
    // Level 100 is below 200, so the signed velocity is +10.
    EXPECT_EQ(0, DzrSetSyringeLevel(&Pump, 100, 10));
    EXPECT_EQ(10, Pump.LastVelocity);

    Dev.clearLog();
    // Constant flow makes no position read: flows of 0 and 5 target level 0, INT32_MIN targets
    // full (-9800), and the velocity object gets the magnitude.
    EXPECT_EQ(0, DzrGenerateConstantFlow(&Pump, 0));
    EXPECT_EQ((Strings{"w607A/0=0", "w6081/0=0", "w6040/0=63"}), Dev.trace());
    Dev.clearLog();
    EXPECT_EQ(0, DzrGenerateConstantFlow(&Pump, std::numeric_limits<int32_t>::min()));
    EXPECT_EQ((Strings{"w607A/0=-9800", "w6081/0=-2147483648", "w6040/0=63"}), Dev.trace());
    // The raw stored value shows 0x80000000 went over the bus.
    EXPECT_EQ(0x80000000u, Dev.get(0x6081, 0));
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), Pump.LastVelocity);
}

TEST_F(DzrTest, FailedStepsEndTheSequence)
{
    ready();
    atLevel(200);
    // The flow is taken before the position read, the level's after it.
    Dev.abortOn(0x6064, 0, NOT_EXIST, 1);
    EXPECT_EQ(-1036, DzrDoseVolume(&Pump, 10, 33));
    EXPECT_EQ(33, Pump.LastVelocity);
    Dev.abortOn(0x6064, 0, NOT_EXIST, 2);
    // LastVelocity stays 33 from the failed dose: set-level updates it only after the read, which
    // here aborts.
    EXPECT_EQ(-1036, DzrSetSyringeLevel(&Pump, 10, 44));
    EXPECT_EQ(33, Pump.LastVelocity);

    // Constant flow writes the target first, so aborting that write leaves it as the only access.
    Dev.abortOn(0x607A, 0, NOT_EXIST);
    Dev.clearLog();
    EXPECT_EQ(-1036, DzrGenerateConstantFlow(&Pump, 5));
    EXPECT_EQ((Strings{"w607A/0=0!"}), Dev.trace());
}

TEST_F(DzrTest, CalibrationAndRestore)
{
    ready();
    // Calibrate switches to mode 6, writes method 18, the speed 77 to 0x6099/1 and 0 to 0x2081,
    // then sends control words 15 and 31.
    EXPECT_EQ(0, DzrCalibrate(&Pump, 77));
    EXPECT_EQ((Strings{"w6060/0=6", "w6098/0=18", "w6099/1=77", "w2081/0=0", "w6040/0=15", "w6040/0=31"}),
              Dev.trace());
    EXPECT_EQ(6, Pump.OpMode);
    const auto Log = Dev.log();
    // The last two control words must be at least 50 ms apart; log() keeps the timestamps that
    // trace() drops.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Log[5].Time - Log[4].Time).count(), 50);

    // Finished only once the homing-attained bit is set in the status word.
    EXPECT_EQ(0, DzrIsCalibrationFinished(&Pump));
    Dev.setHomingAttained(true);
    EXPECT_EQ(1, DzrIsCalibrationFinished(&Pump));

    Dev.clearLog();
    // OpMode was 6, so the next flow first writes mode 1 back before its target.
    EXPECT_EQ(0, DzrGenerateConstantFlow(&Pump, 1));
    EXPECT_EQ("w6060/0=1", Dev.trace()[0]);
    EXPECT_EQ(1, Pump.OpMode);

    Dev.clearLog();
    // Restore uses method 35, writes -500 to 0x2081 for position 500 and makes no speed write.
    EXPECT_EQ(0, DzrRestorePos(&Pump, 500));
    EXPECT_EQ((Strings{"w6060/0=6", "w6098/0=35", "w2081/0=-500", "w6040/0=15", "w6040/0=31"}), Dev.trace());
    Dev.clearLog();
    EXPECT_EQ(0, DzrRestorePos(&Pump, std::numeric_limits<int32_t>::min()));
    // For INT32_MIN the stored object holds 0x80000000.
    EXPECT_EQ(0x80000000u, Dev.get(0x2081, 0));

    // An abort on the method write stops calibration before the speed write.
    Dev.abortOn(0x6098, 0, NOT_EXIST);
    Dev.clearLog();
    EXPECT_EQ(-1036, DzrCalibrate(&Pump, 1));
    EXPECT_EQ((Strings{"w6060/0=6", "w6098/0=18!"}), Dev.trace());
}

TEST_F(DzrTest, StatusQueriesAndFlow)
{
    ready();
    // Fault bit only: the state machine accepts 0x80 from here and moves to 0x40.
    Dev.setStatus(0x08);
    EXPECT_EQ(1u, DzrIsInFaultState(&Pump));
    EXPECT_EQ(0u, DzrIsEnabled(&Pump));
    EXPECT_EQ(0, DzrClearFault(&Pump));
    // The two status reads come from the fault and enable queries above, as the log is not cleared
    // between them; clearing then writes 0 to 0x1003/0 and control word 128.
    EXPECT_EQ((Strings{"r6041/0", "r6041/0", "w1003/0=0", "w6040/0=128"}), Dev.trace());
    uint16_t Status = 0;
    EXPECT_EQ(0, DzrReadStatusWord(&Pump, &Status));
    EXPECT_EQ(0x40, Status);

    atLevel(1234);
    int32_t Level = 0;
    EXPECT_EQ(0, DzrGetSyringeLevel(&Pump, &Level));
    EXPECT_EQ(1234, Level);
    // 0xFFFFFFFE comes back as the signed -2.
    Dev.set(0x1003, 1, 0xFFFFFFFE);
    int32_t Err = 0;
    EXPECT_EQ(0, DzrGetLastDevErr(&Pump, &Err));
    EXPECT_EQ(-2, Err);

    Pump.LastVelocity = 25;
    int32_t Flow = 0;
    // Target-reached is clear, so dosing is not finished and the flow rate is the remembered 25
    // with result 0.
    EXPECT_EQ(0, DzrIsDosingFinished(&Pump));
    EXPECT_EQ(0, DzrGetFlowRate(&Pump, &Flow));
    EXPECT_EQ(25, Flow);
    Dev.setTargetReached(true);
    // Once the target is reached the result is 1, and both the reported flow and LastVelocity drop
    // to 0.
    EXPECT_EQ(1, DzrGetFlowRate(&Pump, &Flow));
    EXPECT_EQ(0, Flow);
    EXPECT_EQ(0, Pump.LastVelocity);

    Pump.LastVelocity = 3;
    EXPECT_EQ(0, DzrStop(&Pump));
    EXPECT_EQ(0, Pump.LastVelocity);
    // Stop writes 0x10F to the control word and sets the remembered velocity to 0.
    EXPECT_EQ(0x10Fu, Dev.get(0x6040, 0));

    // With the status read aborting, the flow output is still zeroed, and the unsigned queries
    // return -1036 converted to uint32_t.
    Dev.abortOn(0x6041, 0, NOT_EXIST);
    Flow = 9;
    EXPECT_EQ(-1036, DzrGetFlowRate(&Pump, &Flow));
    EXPECT_EQ(0, Flow);
    EXPECT_EQ(static_cast<uint32_t>(-1036), DzrIsInFaultState(&Pump));
    EXPECT_EQ(static_cast<uint32_t>(-1036), DzrIsEnabled(&Pump));
    EXPECT_EQ(-1036, DzrIsCalibrationFinished(&Pump));
}

TEST_F(DzrTest, Valve)
{
    struct Case {
        uint32_t DevCfg;
        uint8_t Installed;
    };
    // Bit 31 selects which bit decides: with it set bit 0 counts, without it bit 9 counts.
    const Case Cases[] = {{1u << 9, 1}, {(1u << 31) | (1u << 9), 0}, {(1u << 31) | 1u, 1}, {1u, 0}, {0, 0}};
    for (const Case& c : Cases) {
        Pump.DevCfg = c.DevCfg;
        EXPECT_EQ(c.Installed, DzrIsValveInstalled(&Pump)) << c.DevCfg;
    }
    // Installation is judged from DevCfg alone, with no bus access.
    EXPECT_TRUE(Dev.trace().empty());

    ready();
    EXPECT_EQ(0, DzrSwitchValve(&Pump, 0));
    EXPECT_EQ(0u, DzrIsValveStateDispense(&Pump));
    EXPECT_EQ(0, DzrSwitchValve(&Pump, 1));
    EXPECT_EQ(1u, DzrIsValveStateDispense(&Pump));
    // Switching writes 0x2078/1: 0 for state 0, 12288 for dispense; the remembered state is read
    // back without a bus access.
    EXPECT_EQ((Strings{"w2078/1=0", "w2078/1=12288"}), Dev.trace());
    EXPECT_EQ(0, DzrSwitchValve(&Pump, 0xFF));
    // An out-of-range command 0xFF is remembered and reported as 0xFFFFFFFF.
    EXPECT_EQ(0xFFFFFFFFu, DzrIsValveStateDispense(&Pump));

    // The remembered state follows the command even when the write fails.
    Dev.abortOn(0x2078, 1, NOT_EXIST);
    EXPECT_EQ(-1036, DzrSwitchValve(&Pump, 0));
    EXPECT_EQ(0u, DzrIsValveStateDispense(&Pump));
}

TEST_F(DzrTest, NullPointersAreRefused)
{
    ready();
    TDosira* No = nullptr;
    uint16_t w = 0;
    int32_t i = 0;
    // Braced initialisers run left to right, so the calls happen in this order; each pointer
    // parameter, pump or output, is passed null once.
    const long Results[] = {
        DzrCalibrate(No, 1), DzrRestorePos(No, 1), DzrClearFault(No), DzrReadStatusWord(No, &w),
        DzrReadStatusWord(&Pump, nullptr), DzrSetEnabled(No), DzrIsDosingFinished(No),
        DzrIsCalibrationFinished(No), DzrSetSyringeLevel(No, 1, 1), DzrDoseVolume(No, 1, 1),
        DzrGenerateConstantFlow(No, 1), DzrGetSyringeLevel(No, &i), DzrGetSyringeLevel(&Pump, nullptr), DzrStop(No),
        DzrGetFlowRate(No, &i), DzrGetFlowRate(&Pump, nullptr), DzrSwitchValve(No, 1), DzrGetLastDevErr(No, &i),
        DzrGetLastDevErr(&Pump, nullptr),
    };
    for (size_t k = 0; k < sizeof(Results) / sizeof(Results[0]); ++k)
        EXPECT_EQ(-22, Results[k]) << k;
    // Queries with unsigned results return -22 converted to uint32_t; DzrIsValveInstalled answers
    // 0 instead.
    EXPECT_EQ(static_cast<uint32_t>(-22), DzrIsInFaultState(No));
    EXPECT_EQ(static_cast<uint32_t>(-22), DzrIsEnabled(No));
    EXPECT_EQ(static_cast<uint32_t>(-22), DzrIsValveStateDispense(No));
    EXPECT_EQ(0, DzrIsValveInstalled(No));
    // No call with a null argument touches the bus.
    EXPECT_TRUE(Dev.trace().empty());
}
