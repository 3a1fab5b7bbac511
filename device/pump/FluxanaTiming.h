#pragma once
// Flow ramps and pump-switch timing of a continuous-flow pump: the arithmetic
// by which a dispensing syringe pump hands over to its partner, ends a volume
// dose and recomputes an interrupted ramp. Quantities are in ml, ml/s, ml/s^2
// and s. Timer intervals below 0 or not finite become 0, divisions by 0 give
// 0.
#include <cstdint>

namespace Vxl {

// The ramp rate asked for.
enum eFlowRamp {
    // The largest rate both syringe pumps allow.
    FlowRampMax = 0,
    // The cross-flow rate of the target flow.
    FlowRampCross = 1,
    // Treated as FlowRampCross.
    FlowRampAuto = 2
};

namespace FluxanaTiming {

struct stRampRates {
    double Increase_ml_s2;
    double Decrease_ml_s2;
};

// The acceleration and deceleration rates for the ramps asked for.
stRampRates rampRates(eFlowRamp Acceleration, eFlowRamp Deceleration, double MaximumRate_ml_s2,
                      double CrossFlowRate_ml_s2);

struct stPumpSwitchInput {
    // Target flow F, the pump's current flow F_c.
    double TargetFlow_ml_s;
    double CurrentFlow_ml_s;
    // Ramps given to the pump.
    double IncreaseRate_ml_s2;
    double DecreaseRate_ml_s2;
    // Stroke S of the pair and fill level L of this syringe.
    double Stroke_ml;
    double FillLevel_ml;
    // Cross-flow duration c, maximum continuous flow of the pair, overlap o.
    double CrossFlowDuration_s;
    double MaximumFlow_ml_s;
    double Overlap_s;
};

struct stPumpSwitchTiming {
    double AccelerationTime_s;
    double DecelerationTime_s;
    double DecelerationVolume_ml;
    double AccelerationVolume_ml;
    double ConstantFlowVolume_ml;
    double ConstantFlowTime_s;
    double TimeToCrossFlowStart_s;
    // 1000 T truncated, never below 0.
    uint32_t PumpSwitchTimer_ms;
    // Only with an overlap above 0: 1000 (T - o) truncated, never below 0.
    bool StartOverlapTimer;
    uint32_t OverlapStartTimer_ms;
};

// When the dispensing pump must start its ramp-down so that the syringe
// still holds the ramp-down volume.
stPumpSwitchTiming pumpSwitchTiming(const stPumpSwitchInput& In);

enum eStrokeKind {
    // Nothing is left to dose: the dose ends at once.
    DoseComplete,
    // The rest of the dose fits into this syringe.
    LastStroke,
    // More is left than the syringe holds.
    NormalStroke
};

struct stVolumeStroke {
    eStrokeKind Kind;
    // For the last stroke: roundf(1000 R / F), never below 0.
    uint32_t VolumeTimer_ms;
};

// How a stroke of a volume dose runs, for the remaining volume R, the fill
// level L and the flow F.
stVolumeStroke volumeStroke(double Remaining_ml, double FillLevel_ml, double Flow_ml_s);

struct stRampRecompute {
    // Time at the interim rate a1, within [0, tcr].
    double t1_s;
    // Flow reached after t1: a1 t1 + V0.
    double V1_ml_s;
    // How long the controller waits before it gives the final command.
    uint32_t Sleep_ms;
};

// An interrupted ramp-up that must still end at V2 when the remaining
// cross-flow time tcr runs out: from V0 at a1 for t1, then at a2 to V2.
stRampRecompute acceleratingRecompute(double V0_ml_s, double V2_ml_s, double a1_ml_s2, double a2_ml_s2,
                                      double tcr_s);

struct stDecelerationRecompute {
    stRampRecompute Ramp;
    // Fill level at which the syringe stops when it runs down from V1 at the
    // cross-flow rate; never below 0.
    double TargetVolume_ml;
};

// An interrupted ramp-down that must reach 0 at the end of tcr: from V0 at
// the maximum rate a1 for t1, then down at the cross-flow rate r.
stDecelerationRecompute deceleratingRecompute(double FillLevel_ml, double V0_ml_s, double MaximumRate_ml_s2,
                                              double CrossFlowRate_ml_s2, double tcr_s);

// Cross-flow timer interval: c x 1000 truncated, never below 0.
uint32_t crossFlowTimerInterval_ms(double CrossFlowDuration_s);

} // namespace FluxanaTiming

} // namespace Vxl
