// Second-generation pump functions against the scripted device.
#include <dosira_rs232/dzr4_rs232_api.h>

#include <ScriptedDevice.h>

#include <dwen/dwen_dev.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using SerialTest::ScriptedDevice;
using Strings = std::vector<std::string>;

namespace {

// Abort code that the scripted device answers with. The pump functions then return -1036, which
// the tests expect.
constexpr uint32_t NOT_EXIST = 0x06020000;
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Truncates to whole milliseconds, so it is used only as a lower bound for waits.
long ms(SerialTest::Clock::duration d)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A low-force drive: software limits -1000 and 50000, 2000 encoder counts, a
// 3:1 gear and velocities in 10^-3 units.
class Dzr4Test : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The objects are scripted before the port opens, so the first access already sees them.
        configure();
        Bus.SerChannel.pPriv = nullptr;
        ASSERT_EQ(0, DwenOpen(&Bus, Dev.portName().c_str(), DWEN_BAUD_38400, 1000));
    }
    void TearDown() override { EXPECT_EQ(0, DwenClose(&Bus)); }

    void configure()
    {
        // Maximum velocity 5000, software limits -1000 and 50000, 2000 encoder counts and a 3:1
        // gear. Together these give MinPos 49000 and 6000 position units per millimetre (2000 × 3
        // / 1) in the init test.
        Dev.set(0x607F, 0, 5000);
        Dev.set(0x607D, 1, static_cast<uint32_t>(-1000));
        Dev.set(0x607D, 2, 50000);
        Dev.set(0x3000, 5, 2000);
        Dev.set(0x3003, 1, 3);
        Dev.set(0x3003, 2, 1);
        // A prefix of 0xFD in the top byte gives 3000 velocity units per mm/min, as does +3; -4
        // gives 30000.
        Dev.set(0x60A9, 0, 0xFDu << 24);
        // Bits 10 and up hold the product type: 7 is low force, which init gives a maximum of 0.48
        // kN.
        Dev.set(0x210C, 3, 7u << 10);
        Dev.set(0x60FE, 1, 0);
        // 4000 mV on analog output 1 corresponds to output bits 0 under 4000 - 500 * bits, so the
        // shadow register starts at 0.
        Dev.set(0x3182, 1, 4000);
    }
    // Initialises the record, then forgets the accesses.
    void ready()
    {
        // Clearing the log afterwards lets each test's trace show only its own accesses.
        ASSERT_EQ(0, DzrV4DevInit(&Bus, 1, &Pump));
        Dev.clearLog();
    }

    ScriptedDevice Dev;
    DwenBus Bus;
    // Value-initialised, so every field starts at 0 and OpMode 0 shows that the mode was never
    // written.
    TDosiraV4 Pump{};
};

} // namespace

// Ten reads in a fixed order, then the mode write as the only write.
TEST_F(Dzr4Test, InitReadsTheDriveInOrder)
{
    EXPECT_EQ(0, DzrV4DevInit(&Bus, 1, &Pump));
    EXPECT_EQ((Strings{"r607F/0", "r607D/2", "r607D/1", "r3000/5", "r3003/1", "r3003/2", "r60A9/0", "r210C/3",
                       "r60FE/1", "r3182/1", "w6060/0=1"}),
              Dev.trace());
    EXPECT_EQ(5000u, Pump.MaxVelocity);
    EXPECT_EQ(49000, Pump.MinPos);
    EXPECT_EQ(0, Pump.MaxPos);
    EXPECT_DOUBLE_EQ(6000.0, Pump.PosUnitsPerRevolution);
    EXPECT_DOUBLE_EQ(3000.0, Pump.VelUnitsPerRPM);
    EXPECT_EQ(7, Pump.ProductType);
    EXPECT_FLOAT_EQ(0.48f, Pump.MaxForce_kN);
    EXPECT_EQ(0u, Pump.DigOutShadowRegister);
    EXPECT_EQ(1, Pump.OpMode);
    EXPECT_EQ(0, Pump.LastVelocity);
    // Init sets a default syringe diameter and its area π d² / 4.
    EXPECT_DOUBLE_EQ(7.28366, Pump.InnerSyringeDiameter_mm);
    EXPECT_DOUBLE_EQ(7.28366 * 7.28366 * M_PI * 0.25, Pump.InnerSyringeArea_mm2);
}

// Each case reconfigures and changes one object. A refused case leaves OpMode at 0 because the
// mode write comes last.
TEST_F(Dzr4Test, InitVariants)
{
    struct Case {
        const char* What;
        uint16_t Index;
        uint8_t Sub;
        uint32_t Value;
        long Result;
        std::function<void(const TDosiraV4&)> Check;
    };
    // (4000 - 3400) / 500 = 1.2 gives bit value 1; (4000 + 3500) / 500 gives 15. The low bits of
    // the outputs word are dropped because they come from the voltage. A gear denominator of 0
    // fails after MinPos is already set.
    const Case Cases[] = {
        {"product code 5", 0x210C, 3, 5u << 10, -516, [](const TDosiraV4& p) { EXPECT_EQ(5, p.ProductType); }},
        {"high force", 0x210C, 3, (6u << 10) | 0x3FF, 0,
         [](const TDosiraV4& p) {
             EXPECT_EQ(6, p.ProductType);
             EXPECT_FLOAT_EQ(1.3f, p.MaxForce_kN);
             EXPECT_FLOAT_EQ(-1.0f / 2270.0f, p.ForceLimitScaling.Factor);
         }},
        {"prefix +3", 0x60A9, 0, 0x03u << 24, 0, [](const TDosiraV4& p) { EXPECT_DOUBLE_EQ(3000.0, p.VelUnitsPerRPM); }},
        {"prefix -4", 0x60A9, 0, 0xFCu << 24, 0, [](const TDosiraV4& p) { EXPECT_DOUBLE_EQ(30000.0, p.VelUnitsPerRPM); }},
        {"prefix +5", 0x60A9, 0, 0x05u << 24, -516, nullptr},
        {"prefix -128", 0x60A9, 0, 0x80u << 24, -516, nullptr},
        {"3400 mV on output 1", 0x3182, 1, 3400, 0, [](const TDosiraV4& p) { EXPECT_EQ(1u, p.DigOutShadowRegister); }},
        {"-3500 mV on output 1", 0x3182, 1, static_cast<uint32_t>(-3500), 0,
         [](const TDosiraV4& p) { EXPECT_EQ(15u, p.DigOutShadowRegister); }},
        {"outputs word", 0x60FE, 1, 0x3000F, 0, [](const TDosiraV4& p) { EXPECT_EQ(0x30000u, p.DigOutShadowRegister); }},
        {"gear denominator 0", 0x3003, 2, 0, -516, [](const TDosiraV4& p) { EXPECT_EQ(49000, p.MinPos); }},
        {"gear numerator 0", 0x3003, 1, 0, -516, nullptr},
        {"encoder resolution 0", 0x3000, 5, 0, -516, nullptr},
        {"limits at the ends", 0x607D, 1, 0x7FFFFFFF, 0,
         [](const TDosiraV4& p) { EXPECT_EQ(std::numeric_limits<int32_t>::max(), p.MinPos); }},
    };
    for (const Case& c : Cases) {
        configure();
        Dev.set(c.Index, c.Sub, c.Value);
        Pump = TDosiraV4{};
        EXPECT_EQ(c.Result, DzrV4DevInit(&Bus, 1, &Pump)) << c.What;
        if (c.Check)
            c.Check(Pump);
        if (c.Result != 0) {
            EXPECT_EQ(0, Pump.OpMode) << c.What;
        }
    }
}

TEST_F(Dzr4Test, InitStopsAtAnAbort)
{
    // The abort hits the fourth read, after 0x607F and both limits, so MinPos is already 49000.
    Dev.abortOn(0x3000, 5, NOT_EXIST);
    EXPECT_EQ(-1036, DzrV4DevInit(&Bus, 1, &Pump));
    EXPECT_EQ("r3000/5!", Dev.trace().back());
    EXPECT_EQ(4u, Dev.trace().size());
    EXPECT_EQ(49000, Pump.MinPos);
    EXPECT_EQ(-22, DzrV4DevInit(&Bus, 1, nullptr));
    EXPECT_EQ(-22, DzrV4DevInit(nullptr, 1, &Pump));
}

TEST_F(Dzr4Test, EnableSequence)
{
    ready();
    struct Case {
        uint16_t Status;
        Strings Trace;
        long Result;
    };
    // 0x40 needs shutdown (6), then enable with halt (271 = 0x10F). 0x21 and 0x23 go straight to
    // 271, and bit 9 in 0x223 is ignored. 0x27 is already enabled. 0x00 has no command and gives
    // -1602 after a single read. 0x08 and 0x0F are faults.
    const Case Cases[] = {
        {0x40, {"r6041/0", "w6040/0=6", "r6041/0", "w6040/0=271", "r6041/0"}, 0},
        {0x21, {"r6041/0", "w6040/0=271", "r6041/0"}, 0},
        {0x23 | 0x200, {"r6041/0", "w6040/0=271", "r6041/0"}, 0},
        {0x27, {"r6041/0"}, 0},
        {0x00, {"r6041/0"}, -1602},
        {0x08, {"r6041/0"}, -1604},
        {0x0F, {"r6041/0"}, -1604},
    };
    for (const Case& c : Cases) {
        Dev.setStatus(c.Status);
        Dev.clearLog();
        EXPECT_EQ(c.Result, DzrV4SetEnabled(&Pump)) << c.Status;
        EXPECT_EQ(c.Trace, Dev.trace()) << c.Status;
    }
    // Every command is followed by a wait of 10 ms before the status is read.
    Dev.setStatus(0x40);
    Dev.clearLog();
    ASSERT_EQ(0, DzrV4SetEnabled(&Pump));
    // Entries 1 and 3 are the writes, and 2 and 4 are the status reads that follow them.
    const auto Log = Dev.log();
    ASSERT_EQ(5u, Log.size());
    EXPECT_GE(ms(Log[2].Time - Log[1].Time), 10);
    EXPECT_GE(ms(Log[4].Time - Log[3].Time), 10);
}

TEST_F(Dzr4Test, EnableGivesUpAfterElevenAttemptsAndHandsOnFailures)
{
    ready();
    // Quick stop active: the scripted drive never leaves it.
    Dev.setStatus(0x07);
    EXPECT_EQ(-1602, DzrV4SetEnabled(&Pump));
    int Writes = 0;
    for (const std::string& t : Dev.trace())
        Writes += t == "w6040/0=15" ? 1 : 0;
    EXPECT_EQ(11, Writes);

    Dev.setStatus(0x40);
    // A trailing "!" marks the aborted access. Enabling stops at the first failed command.
    Dev.abortOn(0x6040, 0, NOT_EXIST);
    Dev.clearLog();
    EXPECT_EQ(-1036, DzrV4SetEnabled(&Pump));
    EXPECT_EQ((Strings{"r6041/0", "w6040/0=6!"}), Dev.trace());
}

TEST_F(Dzr4Test, Conversions)
{
    // With 4 units per mm, 2 velocity units per mm/min and 2 mm²: 0.125 mm is 0.5 units and rounds
    // away from zero to 1, and 0.375 mm is 1.5 units and rounds to 2. 1 µl is 0.5 mm, or 2 units,
    // negated to -2. Position INT32_MIN is 2^31 / 4 mm × 2 mm².
    Pump.PosUnitsPerRevolution = 4.0;
    Pump.VelUnitsPerRPM = 2.0;
    Pump.InnerSyringeArea_mm2 = 2.0;
    EXPECT_EQ(1, DzrV4MillimetresToDevicePos(&Pump, 0.125));
    EXPECT_EQ(-1, DzrV4MillimetresToDevicePos(&Pump, -0.125));
    EXPECT_EQ(2, DzrV4MillimetresToDevicePos(&Pump, 0.375));
    EXPECT_EQ(1, DzrV4MillimetresPerMinuteToDeviceVel(&Pump, 0.25));
    EXPECT_EQ(-1, DzrV4MillimetresPerMinuteToDeviceVel(&Pump, -0.25));
    EXPECT_DOUBLE_EQ(1.5, DzrV4DevicePosToMillimetres(&Pump, 6));
    EXPECT_DOUBLE_EQ(-3.0, DzrV4DeviceVelToMillimetresPerMinute(&Pump, -6));
    EXPECT_EQ(-2, DzrV4MicrolitresToDevicePos(&Pump, 1.0));
    EXPECT_DOUBLE_EQ(1.0, DzrV4DevicePosToMicrolitres(&Pump, -2));
    EXPECT_EQ(1, DzrV4MicrolitresPerMinuteToDeviceVel(&Pump, 1.0));
    EXPECT_DOUBLE_EQ(1.0, DzrV4DeviceVelToMicrolitresPerMinute(&Pump, 1));
    EXPECT_DOUBLE_EQ(2147483648.0 / 2.0, DzrV4DevicePosToMicrolitres(&Pump, std::numeric_limits<int32_t>::min()));

    EXPECT_EQ(0, DzrV4MillimetresToDevicePos(&Pump, NaN));
    EXPECT_EQ(0, DzrV4MicrolitresPerMinuteToDeviceVel(&Pump, NaN));
    EXPECT_EQ(2147483647, DzrV4MillimetresToDevicePos(&Pump, 1e12));
    EXPECT_EQ(2147483647, DzrV4MillimetresToDevicePos(&Pump, HUGE_VAL));
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), DzrV4MillimetresPerMinuteToDeviceVel(&Pump, -1e12));
    EXPECT_EQ(2147483647, DzrV4MicrolitresToDevicePos(&Pump, -1e12));
    // 536870911.9 × 4 = 2147483647.6 rounds to 2^31 and saturates to INT32_MAX.
    EXPECT_EQ(2147483647, DzrV4MillimetresToDevicePos(&Pump, 536870911.9));

    // Zero, negative, NaN and infinite diameters leave the area at 2.
    for (double Bad : {0.0, -1.0, NaN, HUGE_VAL}) {
        DzrV4SetSyringe(&Pump, Bad);
        EXPECT_DOUBLE_EQ(2.0, Pump.InnerSyringeArea_mm2) << Bad;
    }
    DzrV4SetSyringe(&Pump, 2.0);
    EXPECT_DOUBLE_EQ(M_PI, Pump.InnerSyringeArea_mm2);
    EXPECT_DOUBLE_EQ(2.0, Pump.InnerSyringeDiameter_mm);

    // A zero area gives no usable value.
    Pump.InnerSyringeArea_mm2 = 0.0;
    // 1 µl over 0 mm² is infinite and, negated, saturates to INT32_MIN. 0 / 0 is NaN and gives 0.
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), DzrV4MicrolitresToDevicePos(&Pump, 1.0));
    EXPECT_EQ(0, DzrV4MicrolitresToDevicePos(&Pump, 0.0));

    EXPECT_EQ(0, DzrV4MillimetresToDevicePos(nullptr, 1.0));
    EXPECT_EQ(0.0, DzrV4DevicePosToMicrolitres(nullptr, 1));
    // A null record is accepted here too.
    DzrV4SetSyringe(nullptr, 1.0);
}

TEST_F(Dzr4Test, MovesToAbsolutePositions)
{
    ready();
    // Target 5 is clamped to MaxPos 0. Enable (15) comes before the new set-point (63).
    EXPECT_EQ(0, DzrV4MoveToPos(&Pump, 5, 100));
    EXPECT_EQ((Strings{"w607A/0=0", "w6081/0=100", "w6040/0=15", "w6040/0=63"}), Dev.trace());

    // No lower bound; a mode other than profile position is left first.
    Pump.OpMode = 6;
    Dev.clearLog();
    // OpMode 6 forces the mode write first, and -100000 passes unclamped.
    EXPECT_EQ(0, DzrV4MoveToPos(&Pump, -100000, 7));
    EXPECT_EQ((Strings{"w6060/0=1", "w607A/0=-100000", "w6081/0=7", "w6040/0=15", "w6040/0=63"}), Dev.trace());
    EXPECT_EQ(1, Pump.OpMode);

    Pump.OpMode = 6;
    Dev.abortOn(0x6060, 0, NOT_EXIST);
    Dev.clearLog();
    EXPECT_EQ(-1036, DzrV4MoveToPos(&Pump, -1, 7));
    EXPECT_EQ((Strings{"w6060/0=1!"}), Dev.trace());
    // A failed mode write leaves the cached mode untouched.
    EXPECT_EQ(6, Pump.OpMode);

    Pump.OpMode = 1;
    Dev.abortOn(0x6081, 0, NOT_EXIST);
    Dev.clearLog();
    EXPECT_EQ(-1036, DzrV4MoveToPos(&Pump, -1, 7));
    EXPECT_EQ((Strings{"w607A/0=-1", "w6081/0=7!"}), Dev.trace());
}

TEST_F(Dzr4Test, MovesByDistanceAndVelocity)
{
    ready();
    Dev.set(0x6064, 0, static_cast<uint32_t>(-1000));
    // From -1000, a distance of -100 targets -1100. A falling position raises the level, so the
    // recorded velocity is -50.
    EXPECT_EQ(0, DzrV4MoveDistance(&Pump, -100, 50));
    EXPECT_EQ(-50, Pump.LastVelocity);
    EXPECT_EQ((Strings{"r6064/0", "w607A/0=-1100", "w6081/0=50", "w6040/0=15", "w6040/0=63"}), Dev.trace());

    // A target beyond the 32-bit range is refused after the position read.
    Dev.set(0x6064, 0, static_cast<uint32_t>(std::numeric_limits<int32_t>::min() + 10));
    Dev.clearLog();
    // 0xFFFFFFFF negated saturates to INT32_MIN in LastVelocity, and INT32_MIN + 10 - 100 is out
    // of range.
    EXPECT_EQ(-22, DzrV4MoveDistance(&Pump, -100, 0xFFFFFFFF));
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), Pump.LastVelocity);
    EXPECT_EQ((Strings{"r6064/0"}), Dev.trace());

    // The velocity is set before the position read, which may fail.
    Dev.abortOn(0x6064, 0, NOT_EXIST);
    Pump.LastVelocity = 0;
    EXPECT_EQ(-1036, DzrV4MoveDistance(&Pump, 100, 9));
    EXPECT_EQ(9, Pump.LastVelocity);

    Dev.clearLog();
    // The velocity goes out as the bit pattern 0x80000000, and the trace shows it signed.
    EXPECT_EQ(0, DzrV4MoveWithVelocity(&Pump, std::numeric_limits<int32_t>::min()));
    EXPECT_EQ(std::numeric_limits<int32_t>::min(), Pump.LastVelocity);
    EXPECT_EQ("w6081/0=-2147483648", Dev.trace()[1]);
    EXPECT_EQ(0x80000000u, Dev.get(0x6081, 0));

    Pump.MinPos = -49000;
    Dev.clearLog();
    // A negative velocity heads for MinPos at its magnitude. Stop sends enable with halt (271).
    EXPECT_EQ(0, DzrV4MoveWithVelocity(&Pump, -30));
    EXPECT_EQ((Strings{"w607A/0=-49000", "w6081/0=30", "w6040/0=15", "w6040/0=63"}), Dev.trace());
    Dev.clearLog();
    EXPECT_EQ(0, DzrV4Stop(&Pump));
    EXPECT_EQ(0, Pump.LastVelocity);
    EXPECT_EQ((Strings{"w6040/0=271"}), Dev.trace());
}

TEST_F(Dzr4Test, FillingReportsANegativeFlowUntilTheTargetIsReached)
{
    ready();
    Dev.set(0x6064, 0, 0);
    const double Area = Pump.InnerSyringeArea_mm2;
    // Expected values through the conversions: a level of 100 µl is a position of -(100 / area ×
    // 6000), and 10 µl/min is 10 / area × 3000.
    const int32_t Target = -static_cast<int32_t>(std::lround(100.0 / Area * 6000.0));
    const int32_t Speed = static_cast<int32_t>(std::lround(10.0 / Area * 3000.0));
    ASSERT_EQ(0, DzrV4SetSyringeLevel(&Pump, 100.0, 10.0));
    EXPECT_EQ((Strings{"r6064/0", "w607A/0=" + std::to_string(Target), "w6081/0=" + std::to_string(Speed), "w6040/0=15",
                       "w6040/0=63"}),
              Dev.trace());
    EXPECT_EQ(-Speed, Pump.LastVelocity);

    double Flow = 0.0;
    EXPECT_EQ(0, DzrV4GetCurrentFlow(&Pump, &Flow));
    EXPECT_NEAR(-10.0, Flow, 0.01);
    int32_t Velocity = 1;
    EXPECT_EQ(0, DzrV4GetCurrentVelocity(&Pump, &Velocity));
    EXPECT_EQ(-Speed, Velocity);

    Dev.setTargetReached(true);
    // Once the target is reached, GetCurrentFlow returns 0, while GetCurrentVelocity returns 1 and
    // clears LastVelocity.
    EXPECT_EQ(0, DzrV4GetCurrentFlow(&Pump, &Flow));
    EXPECT_EQ(0.0, Flow);
    Pump.LastVelocity = 5;
    Velocity = 7;
    EXPECT_EQ(1, DzrV4GetCurrentVelocity(&Pump, &Velocity));
    EXPECT_EQ(0, Velocity);
    EXPECT_EQ(0, Pump.LastVelocity);

    // Dispensing back down: the level falls, the velocity is positive.
    Dev.set(0x6064, 0, static_cast<uint32_t>(Target));
    EXPECT_EQ(0, DzrV4SetSyringeLevel(&Pump, 0.0, 10.0));
    EXPECT_EQ(Speed, Pump.LastVelocity);
    double Level = 0.0;
    EXPECT_EQ(0, DzrV4GetSyringeLevel(&Pump, &Level));
    EXPECT_NEAR(100.0, Level, 0.01);
}

TEST_F(Dzr4Test, RefusedVolumesAndFlowsReachNoDevice)
{
    ready();
    Dev.set(0x6064, 0, 0);
    // NaN, an unreachable level, or a negative flow for a level or a dose are refused before any
    // access.
    EXPECT_EQ(-22, DzrV4SetSyringeLevel(&Pump, 10.0, NaN));
    EXPECT_EQ(-22, DzrV4SetSyringeLevel(&Pump, NaN, 10.0));
    EXPECT_EQ(-22, DzrV4SetSyringeLevel(&Pump, 1e12, 10.0));
    EXPECT_EQ(-22, DzrV4SetSyringeLevel(&Pump, 10.0, -10.0));
    EXPECT_EQ(-22, DzrV4DoseVolume(&Pump, HUGE_VAL, 10.0));
    EXPECT_EQ(-22, DzrV4DoseVolume(&Pump, 10.0, NaN));
    EXPECT_EQ(-22, DzrV4DoseVolume(&Pump, 10.0, -10.0));
    EXPECT_EQ(-22, DzrV4GenerateFlow(&Pump, NaN));
    EXPECT_EQ(-22, DzrV4GenerateFlow(&Pump, -1e15));
    EXPECT_TRUE(Dev.trace().empty());

    // A volume raises the level: the position falls by its device value.
    EXPECT_EQ(0, DzrV4DoseVolume(&Pump, 10.0, 10.0));
    // From position 0, the dose target equals the device value of the volume.
    const int32_t Distance = DzrV4MicrolitresToDevicePos(&Pump, 10.0);
    EXPECT_EQ("w607A/0=" + std::to_string(Distance), Dev.trace()[1]);
    EXPECT_EQ(-DzrV4MicrolitresPerMinuteToDeviceVel(&Pump, 10.0), Pump.LastVelocity);

    Dev.clearLog();
    EXPECT_EQ(0, DzrV4GenerateFlow(&Pump, 10.0));
    // A positive flow dispenses toward position 0.
    EXPECT_EQ("w607A/0=0", Dev.trace()[0]);
    EXPECT_EQ(DzrV4MicrolitresPerMinuteToDeviceVel(&Pump, 10.0), Pump.LastVelocity);
}

TEST_F(Dzr4Test, ReadingsOfTheRecordAndTheDrive)
{
    ready();
    double v = 0.0;
    // 5000 velocity units are 5000 / 3000 mm/min, times the area. The maximum level is MinPos
    // 49000 through the position conversion, whose sign change gives a negative value here.
    EXPECT_EQ(0, DzrV4GetMaxFlow(&Pump, &v));
    EXPECT_DOUBLE_EQ(5000.0 / 3000.0 * Pump.InnerSyringeArea_mm2, v);
    EXPECT_EQ(0, DzrV4GetMaxSyringeLevel(&Pump, &v));
    EXPECT_DOUBLE_EQ(-49000.0 / 6000.0 * Pump.InnerSyringeArea_mm2, v);

    // The error word is reinterpreted as signed.
    Dev.set(0x1003, 1, 0x80001234);
    int32_t Err = 0;
    EXPECT_EQ(0, DzrV4GetLastDevErr(&Pump, &Err));
    EXPECT_EQ(static_cast<int32_t>(0x80001234), Err);
    Dev.set(0x6064, 0, static_cast<uint32_t>(-42));
    int32_t Pos = 0;
    EXPECT_EQ(0, DzrV4GetPosIs(&Pump, &Pos));
    EXPECT_EQ(-42, Pos);

    // Only the low 16 bits of the word are the status word.
    Dev.set(0x6041, 0, 0xFFFF0008);
    uint16_t Status = 0;
    EXPECT_EQ(0, DzrV4ReadStatusWord(&Pump, &Status));
    EXPECT_EQ(0x0008, Status);
    EXPECT_EQ(0u, DzrV4IsEnabled(&Pump));
    EXPECT_EQ(1u, DzrV4IsInFaultState(&Pump));
    Dev.setStatus(0x27);
    EXPECT_EQ(1u, DzrV4IsEnabled(&Pump));
    EXPECT_EQ(0u, DzrV4IsInFaultState(&Pump));
    // Bit 10 turns 0x27 into 0x427, and IsStopped reads that bit.
    Dev.setTargetReached(true);
    EXPECT_EQ(0, DzrV4ReadStatusWord(&Pump, &Status));
    EXPECT_EQ(0x427, Status);
    EXPECT_EQ(1, DzrV4IsStopped(&Pump));

    // A failed status read is the answer, cut to 32 bits for the queries.
    Dev.abortOn(0x6041, 0, NOT_EXIST);
    // On a failed read the output keeps its old value, while GetCurrentVelocity zeroes its output.
    Status = 0xAAAA;
    EXPECT_EQ(-1036, DzrV4ReadStatusWord(&Pump, &Status));
    EXPECT_EQ(0xAAAA, Status);
    EXPECT_EQ(static_cast<uint32_t>(-1036), DzrV4IsEnabled(&Pump));
    EXPECT_EQ(static_cast<uint32_t>(-1036), DzrV4IsInFaultState(&Pump));
    EXPECT_EQ(-1036, DzrV4IsStopped(&Pump));
    int32_t Velocity = 5;
    EXPECT_EQ(-1036, DzrV4GetCurrentVelocity(&Pump, &Velocity));
    EXPECT_EQ(0, Velocity);
    EXPECT_EQ(-1036, DzrV4GetCurrentFlow(&Pump, &v));
}

TEST_F(Dzr4Test, MaskedOutputs)
{
    ready();
    // External 3 (4) and the LED (8) travel as voltages: bits 4 give 2000 mV and bits 12 give
    // -2000 mV, sent as 0xFFFFF830.
    EXPECT_EQ(0, DzrV4WriteDigitalOutput(&Pump, DZR4_DIG_OUT_EXTERNAL_3, 1));
    EXPECT_EQ(0, DzrV4WriteDigitalOutput(&Pump, DZR4_DIG_OUT_BLUE_LED, 1));
    EXPECT_EQ(0xCu, Pump.DigOutShadowRegister);
    EXPECT_EQ(0, DzrV4WriteDigitalOutput(&Pump, DZR4_DIG_OUT_BLUE_LED, 0));
    EXPECT_EQ(0x4u, Pump.DigOutShadowRegister);
    EXPECT_EQ((Strings{"w3182/1=2000", "w3182/1=-2000", "w3182/1=2000"}), Dev.trace());
    EXPECT_EQ(0xFFFFF830u, Dev.log()[1].Value);

    Dev.clearLog();
    // Valve position 2 sets external 2 (0x20000) and 0xFD sets external 1, and each keeps bit 4 of
    // the shadow.
    EXPECT_EQ(0, DzrV4SwitchValve(&Pump, 2));
    EXPECT_EQ((Strings{"w60FE/1=131072"}), Dev.trace());
    EXPECT_EQ(0x20004u, Pump.DigOutShadowRegister);
    Dev.clearLog();
    EXPECT_EQ(0, DzrV4SwitchValve(&Pump, 0xFD));
    EXPECT_EQ((Strings{"w60FE/1=65536"}), Dev.trace());

    Dev.clearLog();
    // An empty mask writes nothing and leaves the shadow as it is.
    EXPECT_EQ(0, DzrV4WriteDigitalOutputs(&Pump, 0, 0xFFFFFFFF));
    EXPECT_TRUE(Dev.trace().empty());
    EXPECT_EQ(0x10004u, Pump.DigOutShadowRegister);

    // Both carriers; the shadow changes only when both writes succeeded.
    EXPECT_EQ(0, DzrV4WriteDigitalOutputs(&Pump, 0xFFFFFFFF, 0x2000F));
    EXPECT_EQ((Strings{"w60FE/1=131072", "w3182/1=-3500"}), Dev.trace());
    Dev.abortOn(0x3182, 1, NOT_EXIST);
    EXPECT_EQ(-1036, DzrV4WriteDigitalOutputs(&Pump, 0x10001, 0x10000));
    EXPECT_EQ(0x2000Fu, Pump.DigOutShadowRegister);
}

TEST_F(Dzr4Test, Inputs)
{
    ready();
    // Sixteen bits, sign-extended: 0xFFFF8000 reads as -32768. The inputs word sets the
    // emergency-stop and safety bits but not external 1.
    Dev.set(0x3160, 1, 0xFFFF8000);
    Dev.set(0x60FD, 0, 0x10040000);
    int16_t mV = 0;
    EXPECT_EQ(0, DzrV4ReadAnalogInput(&Pump, DZR4_ANALOG_IN_EXTERNAL, &mV));
    EXPECT_EQ(-32768, mV);
    Dev.set(0x3160, 1, 0x7FFF);
    EXPECT_EQ(0, DzrV4ReadAnalogInput(&Pump, DZR4_ANALOG_IN_EXTERNAL, &mV));
    EXPECT_EQ(32767, mV);
    uint32_t Inputs = 0;
    EXPECT_EQ(0, DzrV4ReadDigitalInputs(&Pump, &Inputs));
    EXPECT_EQ(0x10040000u, Inputs);
    EXPECT_EQ(1, DzrV4ReadDigitalInput(&Pump, DZR4_DIG_IN_EMCY_STOP));
    EXPECT_EQ(0, DzrV4ReadDigitalInput(&Pump, DZR4_DIG_IN_EXTERNAL_1));
    EXPECT_EQ(1, DzrV4IsSafetyStopActive(&Pump));
    Dev.abortOn(0x60FD, 0, NOT_EXIST);
    EXPECT_EQ(-1036, DzrV4IsSafetyStopActive(&Pump));
}

TEST_F(Dzr4Test, ForceLimitAndSensor)
{
    ready();
    // The limit must lie above 0.11 kN and at most the 0.48 kN maximum. The scaling maps 0.48 kN
    // to 500 mV with -1/3000 kN per mV, so 590 mV is 0.45 kN.
    EXPECT_EQ(-22, DzrV4WriteForceLimit(&Pump, 0.11f));
    EXPECT_EQ(-22, DzrV4WriteForceLimit(&Pump, 0.49f));
    EXPECT_EQ(-22, DzrV4WriteForceLimit(&Pump, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(-22, DzrV4WriteForceLimit(&Pump, -std::numeric_limits<float>::infinity()));
    EXPECT_TRUE(Dev.trace().empty());
    EXPECT_EQ(0, DzrV4WriteForceLimit(&Pump, 0.11000001f));
    EXPECT_EQ(0, DzrV4WriteForceLimit(&Pump, 0.48f));
    EXPECT_EQ((Strings{"w3182/2=1610", "w3182/2=500"}), Dev.trace());

    Dev.set(0x3182, 2, 590);
    float kN = 0.0f;
    EXPECT_EQ(0, DzrV4ReadForceLimit(&Pump, &kN));
    EXPECT_NEAR(0.45, kN, 1e-6);

    // 3750 mV is 0.5 kN, and the negative 16-bit reading gives -0.5 kN.
    Dev.set(0x3160, 2, 3750);
    EXPECT_EQ(0, DzrV4ReadForceSensor(&Pump, &kN));
    EXPECT_FLOAT_EQ(0.5f, kN);
    Dev.set(0x3160, 2, static_cast<uint32_t>(-3750) & 0xFFFF);
    EXPECT_EQ(0, DzrV4ReadForceSensor(&Pump, &kN));
    EXPECT_FLOAT_EQ(-0.5f, kN);

    // Read-modify-write of bit 0: 5 becomes 4 to enable and goes back to 5 to disable.
    Dev.set(0x3141, 2, 0x5);
    Dev.clearLog();
    EXPECT_EQ(0, DzrV4EnableForceMonitoring(&Pump, 1));
    EXPECT_EQ(0, DzrV4EnableForceMonitoring(&Pump, 0));
    EXPECT_EQ((Strings{"r3141/2", "w3141/2=4", "r3141/2", "w3141/2=5"}), Dev.trace());
}

TEST_F(Dzr4Test, ClearingASafetyStopRaisesTheLimitFor50ms)
{
    ready();
    // 590 mV (0.45 kN) plus 0.09 kN caps at 0.48 kN (500 mV). The old limit is restored after at
    // least 50 ms.
    Dev.set(0x3182, 2, 590);
    EXPECT_EQ(0, DzrV4ClearForceSafetyStop(&Pump));
    EXPECT_EQ((Strings{"r3182/2", "w3182/2=500", "w3182/2=590"}), Dev.trace());
    const auto Log = Dev.log();
    EXPECT_GE(ms(Log[2].Time - Log[1].Time), 50);

    // Below the maximum the limit rises by 0.09 kN.
    Dev.set(0x3182, 2, 1000);
    Dev.clearLog();
    EXPECT_EQ(0, DzrV4ClearForceSafetyStop(&Pump));
    EXPECT_EQ((Strings{"r3182/2", "w3182/2=730", "w3182/2=1000"}), Dev.trace());

    // The eighth access to the limit is its raise in the third clearing.
    Dev.abortOn(0x3182, 2, NOT_EXIST, 8);
    Dev.clearLog();
    EXPECT_EQ(-1036, DzrV4ClearForceSafetyStop(&Pump));
    EXPECT_EQ((Strings{"r3182/2", "w3182/2=730!"}), Dev.trace());
}

TEST_F(Dzr4Test, ClearFault)
{
    ready();
    Dev.setStatus(0x27);
    // An enabled drive needs only the status read.
    EXPECT_EQ(0, DzrV4ClearFault(&Pump));
    EXPECT_EQ((Strings{"r6041/0"}), Dev.trace());

    Dev.setStatus(0x08);
    Dev.clearLog();
    EXPECT_EQ(0, DzrV4ClearFault(&Pump));
    EXPECT_EQ((Strings{"r6041/0", "w1003/0=0", "w6040/0=128"}), Dev.trace());
    // After the reset, the scripted drive reports switch-on disabled.
    EXPECT_EQ(0x40u, Dev.get(0x6041, 0));

    // A failed status read still leads to the clearing writes.
    Dev.abortOn(0x6041, 0, NOT_EXIST);
    Dev.clearLog();
    EXPECT_EQ(0, DzrV4ClearFault(&Pump));
    EXPECT_EQ((Strings{"r6041/0!", "w1003/0=0", "w6040/0=128"}), Dev.trace());
    Dev.abortOn(0x1003, 0, NOT_EXIST);
    Dev.clearLog();
    EXPECT_EQ(-1036, DzrV4ClearFault(&Pump));
    EXPECT_EQ((Strings{"r6041/0!", "w1003/0=0!"}), Dev.trace());
}

TEST_F(Dzr4Test, NullPointersAreRefused)
{
    ready();
    TDosiraV4* No = nullptr;
    uint16_t w = 0;
    int32_t i = 0;
    double d = 0.0;
    uint32_t u = 0;
    int16_t s = 0;
    float f = 0.0f;
    // Each entry passes a null record or a null output and must return -22.
    const long Results[] = {
        DzrV4ReadStatusWord(No, &w), DzrV4ReadStatusWord(&Pump, nullptr), DzrV4SetEnabled(No), DzrV4IsStopped(No),
        DzrV4ClearFault(No), DzrV4GetLastDevErr(&Pump, nullptr), DzrV4GetPosIs(&Pump, nullptr),
        DzrV4MoveToPos(No, 0, 0), DzrV4MoveDistance(No, 0, 0), DzrV4MoveWithVelocity(No, 0),
        DzrV4SetSyringeLevel(No, 0, 0), DzrV4DoseVolume(No, 0, 0), DzrV4GenerateFlow(No, 0), DzrV4Stop(No),
        DzrV4GetCurrentVelocity(&Pump, nullptr), DzrV4GetSyringeLevel(&Pump, nullptr),
        DzrV4GetMaxSyringeLevel(No, &d), DzrV4GetCurrentFlow(&Pump, nullptr), DzrV4GetMaxFlow(&Pump, nullptr),
        DzrV4WriteDigitalOutputs(No, 1, 1), DzrV4WriteDigitalOutput(No, DZR4_DIG_OUT_BLUE_LED, 1),
        DzrV4SwitchValve(No, 1), DzrV4ReadAnalogInput(&Pump, DZR4_ANALOG_IN_EXTERNAL, nullptr),
        DzrV4ReadDigitalInputs(&Pump, nullptr), DzrV4ReadDigitalInput(No, DZR4_DIG_IN_EXTERNAL_1),
        DzrV4ReadForceSensor(&Pump, nullptr), DzrV4EnableForceMonitoring(No, 1), DzrV4WriteForceLimit(No, 0.2f),
        DzrV4ReadForceLimit(&Pump, nullptr), DzrV4IsSafetyStopActive(No), DzrV4ClearForceSafetyStop(No),
        DzrV4GetCurrentVelocity(No, &i), DzrV4ReadDigitalInputs(No, &u), DzrV4ReadAnalogInput(No, DZR4_ANALOG_IN_EXTERNAL, &s),
        DzrV4ReadForceLimit(No, &f),
    };
    for (size_t k = 0; k < sizeof(Results) / sizeof(Results[0]); ++k)
        EXPECT_EQ(-22, Results[k]) << k;
    // The uint32_t queries give -22 as 0xFFFFFFEA, and nothing reaches the device.
    EXPECT_EQ(static_cast<uint32_t>(-22), DzrV4IsEnabled(No));
    EXPECT_EQ(static_cast<uint32_t>(-22), DzrV4IsInFaultState(No));
    EXPECT_TRUE(Dev.trace().empty());
}
