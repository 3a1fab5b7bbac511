/*
 * Turns flows, ramp rates, stroke and fill level into ramp rates, the pump-switch delay, the
 * last-stroke interval of a dose and the two-phase split of an interrupted ramp. The functions
 * keep no state, and every timer interval goes through one millisecond conversion that maps
 * negative or NaN times to 0.
 */
#include "device/pump/FluxanaTiming.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Vxl {
namespace FluxanaTiming {

namespace {

// A division by 0 gives 0; anything not finite passes on to the interval,
// which then becomes 0.
double quotient(double Numerator, double Divisor)
{
    return Divisor == 0.0 ? 0.0 : Numerator / Divisor;
}

// Milliseconds of a time in seconds, truncated; below 0 or not finite: 0.
uint32_t truncatedMsecs(double Seconds)
{
    const double Msecs = 1000.0 * Seconds;
    // The test is negated so that a NaN time also gives 0, like a negative one.
    if (!(Msecs > 0.0)) {
        return 0;
    }
    // Capped at the largest int32_t value; below that the fraction is cut, e.g. 1.2345 s gives
    // 1234 ms.
    if (Msecs >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return static_cast<uint32_t>(std::numeric_limits<int32_t>::max());
    }
    return static_cast<uint32_t>(Msecs);
}

double rateFor(eFlowRamp Ramp, double MaximumRate, double CrossFlowRate)
{
    return Ramp == FlowRampMax ? MaximumRate : CrossFlowRate;
}

stRampRecompute twoPhaseRamp(double V0, double V2, double a1, double a2, double tcr, uint32_t ExtraSleep_ms)
{
    // Solves V0 + a1 t1 + a2 (tcr - t1) = V2 for t1. For example, V0 0, V2 1, a1 2, a2 0.5 and tcr
    // 1 give t1 = 0.5 / 1.5 = 0.333 s and V1 = 0.667 ml/s.
    double t1 = a1 == a2 ? 0.0 : quotient(V2 - V0 - tcr * a2, a1 - a2);
    const double Limit = std::isfinite(tcr) && tcr > 0.0 ? tcr : 0.0;
    // A non-finite t1 becomes 0; otherwise t1 is clamped to [0, tcr], and a non-finite or negative
    // tcr clamps it to 0.
    t1 = std::isfinite(t1) ? std::min(std::max(t1, 0.0), Limit) : 0.0;
    stRampRecompute Result;
    Result.t1_s = t1;
    Result.V1_ml_s = a1 * t1 + V0;
    Result.Sleep_ms = truncatedMsecs(t1) + ExtraSleep_ms;
    return Result;
}

} // namespace

stRampRates rampRates(eFlowRamp Acceleration, eFlowRamp Deceleration, double MaximumRate_ml_s2,
                      double CrossFlowRate_ml_s2)
{
    if (Deceleration == FlowRampAuto) {
        Deceleration = FlowRampCross;
    }
    return stRampRates{rateFor(Acceleration, MaximumRate_ml_s2, CrossFlowRate_ml_s2),
                       rateFor(Deceleration, MaximumRate_ml_s2, CrossFlowRate_ml_s2)};
}

stPumpSwitchTiming pumpSwitchTiming(const stPumpSwitchInput& In)
{
    const double F = In.TargetFlow_ml_s;
    const double c = In.CrossFlowDuration_s;
    stPumpSwitchTiming T{};
    T.AccelerationTime_s = quotient(std::fabs(F - In.CurrentFlow_ml_s), In.IncreaseRate_ml_s2);
    T.DecelerationTime_s = quotient(F, In.DecreaseRate_ml_s2);
    T.DecelerationVolume_ml = 0.5 * F * T.DecelerationTime_s;
    T.AccelerationVolume_ml = 0.5 * (In.CurrentFlow_ml_s + F) * T.AccelerationTime_s;
    // Equals L + c (F - maximum flow) / 2 minus both ramp volumes. With F and F_c 1, rates 1, S
    // and L 10, c 2 and maximum 1, this gives a ramp-down of 0.5 ml and a constant volume of 9.5
    // ml, so the switch timer is 9500 ms, or 9000 ms for an overlap of 0.5 s.
    T.ConstantFlowVolume_ml = 0.5 * c * F + (In.Stroke_ml - 0.5 * c * In.MaximumFlow_ml_s) -
                              (In.Stroke_ml - In.FillLevel_ml) - T.DecelerationVolume_ml - T.AccelerationVolume_ml;
    T.ConstantFlowTime_s = quotient(T.ConstantFlowVolume_ml, F);
    T.TimeToCrossFlowStart_s = T.AccelerationTime_s + T.ConstantFlowTime_s;
    T.PumpSwitchTimer_ms = truncatedMsecs(T.TimeToCrossFlowStart_s);
    T.StartOverlapTimer = In.Overlap_s > 0.0;
    T.OverlapStartTimer_ms = T.StartOverlapTimer ? truncatedMsecs(T.TimeToCrossFlowStart_s - In.Overlap_s) : 0;
    return T;
}

stVolumeStroke volumeStroke(double Remaining_ml, double FillLevel_ml, double Flow_ml_s)
{
    // The negated test also ends the dose on a NaN remainder.
    if (!(Remaining_ml > 0.0)) {
        return stVolumeStroke{DoseComplete, 0};
    }
    if (Remaining_ml > FillLevel_ml) {
        return stVolumeStroke{NormalStroke, 0};
    }
    // This interval is rounded, not truncated like the others; e.g. 2.5 ml at 0.4 ml/s gives 6250
    // ms.
    const float Msecs = std::roundf(static_cast<float>(1000.0 * quotient(Remaining_ml, Flow_ml_s)));
    const uint32_t Interval =
        Msecs > 0.0f ? static_cast<uint32_t>(std::min<double>(Msecs, std::numeric_limits<int32_t>::max())) : 0;
    return stVolumeStroke{LastStroke, Interval};
}

stRampRecompute acceleratingRecompute(double V0_ml_s, double V2_ml_s, double a1_ml_s2, double a2_ml_s2,
                                      double tcr_s)
{
    return twoPhaseRamp(V0_ml_s, V2_ml_s, a1_ml_s2, a2_ml_s2, tcr_s, 20);
}

stDecelerationRecompute deceleratingRecompute(double FillLevel_ml, double V0_ml_s, double MaximumRate_ml_s2,
                                              double CrossFlowRate_ml_s2, double tcr_s)
{
    stDecelerationRecompute Result;
    // The ramp ends at 0 and its second phase runs at minus the cross-flow rate. The wait adds 100
    // ms to the first phase, against 20 ms for a ramp-up.
    Result.Ramp = twoPhaseRamp(V0_ml_s, 0.0, MaximumRate_ml_s2, -CrossFlowRate_ml_s2, tcr_s, 100);
    const double V1 = Result.Ramp.V1_ml_s;
    // Subtracts the run-down volume V1^2 / (2 r); e.g. V1 1.4 ml/s and r 0.5 ml/s^2 take 1.96 ml
    // off the fill level.
    const double Level = FillLevel_ml - quotient(V1, CrossFlowRate_ml_s2) * V1 * 0.5;
    Result.TargetVolume_ml = Level > 0.0 ? Level : 0.0;
    return Result;
}

uint32_t crossFlowTimerInterval_ms(double CrossFlowDuration_s)
{
    return truncatedMsecs(CrossFlowDuration_s);
}

} // namespace FluxanaTiming
} // namespace Vxl
