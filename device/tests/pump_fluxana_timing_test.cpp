/*
 * Tests the pump-switch timing, volume-stroke, ramp-rate and interrupted-ramp calculations, each a
 * free function fed plain inputs and checked through the struct it returns. Most cases start from
 * the fullStroke() input and change single fields, so each expected number can be traced by hand
 * from it.
 */
#include <device/pump/FluxanaTiming.h>

#include <gtest/gtest.h>

#include <limits>

using namespace Vxl;
using namespace Vxl::FluxanaTiming;

namespace {

// F 1 ml/s, c 5 s, ramps 0.2 ml/s^2, starting from standstill with a full
// 10 ml syringe; the pair's maximum continuous flow is 1 ml/s.
stPumpSwitchInput fullStroke()
{
    stPumpSwitchInput In{};
    In.TargetFlow_ml_s = 1.0;
    In.CurrentFlow_ml_s = 0.0;
    In.IncreaseRate_ml_s2 = 0.2;
    In.DecreaseRate_ml_s2 = 0.2;
    In.Stroke_ml = 10.0;
    In.FillLevel_ml = 10.0;
    In.CrossFlowDuration_s = 5.0;
    In.MaximumFlow_ml_s = 1.0;
    In.Overlap_s = 0.0;
    return In;
}

} // namespace

TEST(PumpSwitchTiming, RampDownStartsWhenTheSyringeStillHoldsTheRampVolume)
{
    stPumpSwitchInput In = fullStroke();
    stPumpSwitchTiming T = pumpSwitchTiming(In);
    // Each ramp takes (1 - 0) / 0.2 = 5 s and moves 1 x 5 / 2 = 2.5 ml. That leaves 10 - 2.5 - 2.5
    // = 5 ml for constant flow, which takes 5 s at 1 ml/s, so cross-flow starts after 5 + 5 = 10
    // s.
    EXPECT_DOUBLE_EQ(5.0, T.AccelerationTime_s);
    EXPECT_DOUBLE_EQ(5.0, T.DecelerationTime_s);
    EXPECT_DOUBLE_EQ(2.5, T.DecelerationVolume_ml);
    EXPECT_DOUBLE_EQ(2.5, T.AccelerationVolume_ml);
    EXPECT_DOUBLE_EQ(5.0, T.ConstantFlowVolume_ml);
    EXPECT_DOUBLE_EQ(5.0, T.ConstantFlowTime_s);
    EXPECT_DOUBLE_EQ(10.0, T.TimeToCrossFlowStart_s);
    EXPECT_EQ(10000u, T.PumpSwitchTimer_ms);
    EXPECT_FALSE(T.StartOverlapTimer);

    In.Overlap_s = 2.0;
    T = pumpSwitchTiming(In);
    EXPECT_TRUE(T.StartOverlapTimer);
    // The overlap timer fires the overlap length before the switch, 10000 - 2000 = 8000 ms, while
    // the switch timer stays at 10000 ms.
    EXPECT_EQ(8000u, T.OverlapStartTimer_ms);
    EXPECT_EQ(10000u, T.PumpSwitchTimer_ms);
}

TEST(PumpSwitchTiming, IntervalsThatWouldBeNegativeOrNotFiniteSwitchAtOnce)
{
    stPumpSwitchInput In = fullStroke();
    In.CurrentFlow_ml_s = 1.0;
    In.FillLevel_ml = 1.0; // less than the ramp-down needs
    In.Overlap_s = 30.0;
    stPumpSwitchTiming T = pumpSwitchTiming(In);
    // Already at 1 ml/s there is no acceleration, and 1 - 2.5 ml gives a negative constant-flow
    // volume, so the cross-flow start lies in the past. Both timers are then 0.
    EXPECT_LT(T.TimeToCrossFlowStart_s, 0.0);
    EXPECT_EQ(0u, T.PumpSwitchTimer_ms);
    EXPECT_EQ(0u, T.OverlapStartTimer_ms);

    In = fullStroke();
    In.IncreaseRate_ml_s2 = 0.0;
    In.DecreaseRate_ml_s2 = 0.0;
    In.TargetFlow_ml_s = 0.0;
    T = pumpSwitchTiming(In);
    // With zero rates and a zero target, divisions such as 0 / 0 are not finite, and the times
    // come out as 0.
    EXPECT_EQ(0.0, T.AccelerationTime_s);
    EXPECT_EQ(0.0, T.ConstantFlowTime_s);

    In = fullStroke();
    In.FillLevel_ml = std::numeric_limits<double>::quiet_NaN();
    // A NaN fill level also gives a switch timer of 0.
    EXPECT_EQ(0u, pumpSwitchTiming(In).PumpSwitchTimer_ms);
    // Seconds become milliseconds by truncation: 5.0009 s is 5000.9 ms, reported as 5000. Negative
    // intervals give 0.
    EXPECT_EQ(5000u, crossFlowTimerInterval_ms(5.0009));
    EXPECT_EQ(0u, crossFlowTimerInterval_ms(-1.0));
}

TEST(VolumeDoseStrokes, RemainingVolumeDecidesTheStroke)
{
    const stVolumeStroke Last = volumeStroke(3.0, 8.0, 0.5);
    EXPECT_EQ(LastStroke, Last.Kind);
    // 3 ml left is no more than the 8 ml stroke, so this is the last stroke, timed at 3 / 0.5 = 6
    // s.
    EXPECT_EQ(6000u, Last.VolumeTimer_ms);
    EXPECT_EQ(NormalStroke, volumeStroke(9.0, 8.0, 0.5).Kind);
    // The bound is inclusive: exactly one full stroke left is still the last stroke.
    EXPECT_EQ(LastStroke, volumeStroke(8.0, 8.0, 0.5).Kind);
    // This timer rounds: 0.6173 / 0.5 = 1.2346 s gives 1235 ms, where truncation would give 1234.
    EXPECT_EQ(1235u, volumeStroke(0.6173, 8.0, 0.5).VolumeTimer_ms);
    // Nothing left, an overdose or NaN all finish the dose.
    for (double Remaining : {0.0, -0.5, -2.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(DoseComplete, volumeStroke(Remaining, 8.0, 0.5).Kind) << Remaining;
    }
}

TEST(FlowRamps, AutoDecelerationIsTheCrossFlowRate)
{
    const stRampRates Cross = rampRates(FlowRampCross, FlowRampAuto, 0.2, 0.1);
    // An automatic deceleration rate takes the cross-flow rate (0.1) whatever the acceleration
    // mode is. An explicit maximum takes 0.2.
    EXPECT_EQ(0.1, Cross.Increase_ml_s2);
    EXPECT_EQ(0.1, Cross.Decrease_ml_s2);
    const stRampRates Max = rampRates(FlowRampMax, FlowRampAuto, 0.2, 0.1);
    EXPECT_EQ(0.2, Max.Increase_ml_s2);
    EXPECT_EQ(0.1, Max.Decrease_ml_s2);
    EXPECT_EQ(0.2, rampRates(FlowRampAuto, FlowRampMax, 0.2, 0.1).Decrease_ml_s2);
}

TEST(InterruptedRamps, AcceleratingRampStillEndsAtTheNewTarget)
{
    // From 0.2 at 0.5 for t1, then at 0.1 to 1.0 within 4 s.
    const stRampRecompute R = acceleratingRecompute(0.2, 1.0, 0.5, 0.1, 4.0);
    // t1 solves 0.2 + 0.5 t1 + 0.1 (4 - t1) = 1.0, giving t1 = 1 s and V1 = 0.2 + 0.5 x 1 = 0.7.
    EXPECT_DOUBLE_EQ(1.0, R.t1_s);
    EXPECT_DOUBLE_EQ(0.7, R.V1_ml_s);
    EXPECT_DOUBLE_EQ(1.0, R.V1_ml_s + 0.1 * (4.0 - R.t1_s));
    EXPECT_EQ(1020u, R.Sleep_ms);

    // Equal rates, or a t1 outside [0, tcr], never sleep beyond tcr.
    EXPECT_EQ(0.0, acceleratingRecompute(0.2, 1.0, 0.1, 0.1, 4.0).t1_s);
    // (100 - 0 - 0.4) / 0.4 = 249 s exceeds tcr and is clamped to 4. Starting above the target
    // gives a negative t1, which is clamped to 0.
    EXPECT_EQ(4.0, acceleratingRecompute(0.0, 100.0, 0.5, 0.1, 4.0).t1_s);
    EXPECT_EQ(0.0, acceleratingRecompute(2.0, 1.0, 0.5, 0.1, 4.0).t1_s);
    // An infinite tcr also yields t1 = 0.
    EXPECT_EQ(0.0, acceleratingRecompute(0.2, 1.0, 0.5, 0.1, std::numeric_limits<double>::infinity()).t1_s);
    EXPECT_LE(acceleratingRecompute(0.0, 100.0, 0.5, 0.1, 4.0).Sleep_ms, 4100u);
}

TEST(InterruptedRamps, DeceleratingRampReachesStandstillAtTheStopLevel)
{
    // From 1.0, maximum rate 0.4, cross-flow rate 0.2, 4 s left.
    const stDecelerationRecompute R = deceleratingRecompute(6.0, 1.0, 0.4, 0.2, 4.0);
    // t1 = (0 - 1 + 4 x 0.2) / (0.4 + 0.2) = -1/3 s, clamped to 0.
    EXPECT_EQ(0.0, R.Ramp.t1_s);
    EXPECT_DOUBLE_EQ(1.0, R.Ramp.V1_ml_s);
    // The stop level is lowered by the volume of the cross-flow ramp from 1 ml/s, 1 x 5 s / 2 =
    // 2.5 ml, leaving 3.5 ml.
    EXPECT_DOUBLE_EQ(6.0 - (1.0 / 0.2) * 1.0 * 0.5, R.TargetVolume_ml);
    EXPECT_EQ(100u, R.Ramp.Sleep_ms);

    const stDecelerationRecompute Short = deceleratingRecompute(6.0, 0.2, 0.4, 0.2, 4.0);
    // From 0.2: t1 = (0 - 0.2 + 0.8) / 0.6 = 1 s at the maximum rate reaches 0.6. The remaining 3
    // s at 0.2 then bring the flow to 0.
    EXPECT_NEAR(1.0, Short.Ramp.t1_s, 1e-12);
    EXPECT_NEAR(0.6, Short.Ramp.V1_ml_s, 1e-12);

    // A stop level below 0 is 0.
    EXPECT_EQ(0.0, deceleratingRecompute(0.5, 1.0, 0.4, 0.2, 4.0).TargetVolume_ml);
    // A cross-flow rate of 0 leaves the stop level at 6.
    EXPECT_EQ(6.0, deceleratingRecompute(6.0, 1.0, 0.4, 0.0, 4.0).TargetVolume_ml);
}
