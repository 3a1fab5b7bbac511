/*
 * Checks and stores the settings of the two-pump pair and derives its figures from the limits of
 * both pumps. Index look-ups check their range and log before they throw. Each pair figure
 * converts each pump's own value into the unit asked for, then takes the weaker side: the smaller
 * maximum or the larger minimum. The timing figures build on one another, since refill time and
 * cross-flow duration feed maximumFlow, and every division goes through ratio, so a zero divisor
 * gives 0.
 */
#include "device/pump/FluxanaParam.h"

#include "device/pump/ISyringePumpInterface.h"
#include "device/pump/PumpSiUnits.h"

#include <common/Exceptions.h>
#include <device/valve/IValve.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Vxl {

using SiUnits::CUnit;
using SiUnits::CValueWithUnit;

namespace {

// Logs under Kind before throwing, so every refused setting leaves a log entry even when the
// caller swallows the exception.
template <class Exception>
[[noreturn]] void throwLogged(const char* Kind, const std::string& Message)
{
    logExceptionThrown(Kind, Message);
    throw Exception(Message);
}

// Only 0 and 1 pass; a negative int cast to unsigned becomes huge and fails as well.
void checkPumpIndex(unsigned Index)
{
    if (Index > 1) {
        throwLogged<std::range_error>("std::range_error", "Invalid pump index " + std::to_string(Index));
    }
}

void checkPositionIndex(const IValve* Valve, const char* What, int Index)
{
    if (!Valve) {
        return;
    }
    const int Count = Valve->numberOfValvePositions();
    // Only the upper bound is tested: with 4 positions, index 4 throws and 3 passes.
    if (Index >= Count) {
        throwLogged<std::out_of_range>("std::out_of_range", std::string(What) + " " + std::to_string(Index) +
                                                                " out of range [0-" + std::to_string(Count) + "]");
    }
}

// Quotient, 0 where the divisor is 0 or the result is not finite.
double ratio(double Numerator, double Divisor)
{
    // ratio(10, 0) gives 0, and a quotient that overflows or is NaN also becomes 0, so derived
    // figures stay finite.
    if (Divisor == 0.0) {
        return 0.0;
    }
    const double Result = Numerator / Divisor;
    return std::isfinite(Result) ? Result : 0.0;
}

// Takes the acceleration unit from the pump's SI-unit object, while the volume and flow helpers
// ask the pump directly.
double toAccelerationUnit(double Value, ISyringePumpInterface* Pump, const CUnit& Unit)
{
    return CValueWithUnit(Value, Pump->siUnits()->flowAccelerationUnit()).convertTo(Unit);
}

} // namespace

void stValveConfig::setValve(IValve* NewValve, int AspiratingPos, int DispensingPos, int ClosedPos)
{
    Valve = NewValve;
    checkPositionIndex(Valve, "Aspirating position index", AspiratingPos);
    PosIndex[Fluxana::ValvePosAspirating] = AspiratingPos;
    checkPositionIndex(Valve, "Dispensing position index", DispensingPos);
    PosIndex[Fluxana::ValvePosDispensing] = DispensingPos;
    checkPositionIndex(Valve, "Closed position index", ClosedPos);
    PosIndex[Fluxana::ValvePosClosed] = ClosedPos;
}

void stValveConfig::setValvePositionIndex(Fluxana::eValvePosition Position, int Index)
{
    // Refuses any position outside the three logical ones before the valve check, so PosIndex is
    // never written out of bounds.
    if (Position < Fluxana::ValvePosAspirating || Position > Fluxana::ValvePosClosed) {
        throwLogged<std::out_of_range>("std::out_of_range", "Valve position " + std::to_string(Position) +
                                                                " out of range [0-2]");
    }
    checkPositionIndex(Valve, "Valve position index", Index);
    PosIndex[Position] = Index;
}

// The refill flow starts at 0, so refill time stays 0 through dosingProfileDuration_s until a flow
// is set.
CFluxanaParam::CFluxanaParam() : m_RefillFlow(0.0, SiUnits::UNIT, 1, 1)
{
}

void CFluxanaParam::setPump(uint8_t Index, ISyringePumpInterface* Pump)
{
    checkPumpIndex(Index);
    // Only the index is checked; a null pump clears that side, which then counts as 0 in the pair
    // figures.
    m_Config[Index].Pump = Pump;
}

void CFluxanaParam::setValveConfig(uint8_t PumpIndex, uint8_t ValveIndex, const stValveConfig& Config)
{
    checkPumpIndex(PumpIndex);
    if (ValveIndex > 1) {
        throwLogged<std::range_error>("std::range_error", "Invalid valve index " + std::to_string(ValveIndex));
    }
    // The valve configuration is copied in whole as given; its position indices are not checked
    // again here.
    m_Config[PumpIndex].ValveConfig[ValveIndex] = Config;
}

ISyringePumpInterface* CFluxanaParam::pumpForIndex(uint8_t Index) const
{
    // An index above 1 throws std::range_error through pumpConfigForIndex.
    return pumpConfigForIndex(Index).Pump;
}

const stPumpConfig& CFluxanaParam::pumpConfigForIndex(uint8_t Index) const
{
    checkPumpIndex(Index);
    return m_Config[Index];
}

stPumpConfig& CFluxanaParam::pumpConfigForIndex(uint8_t Index)
{
    checkPumpIndex(Index);
    return m_Config[Index];
}

int CFluxanaParam::indexOfPump(const ISyringePumpInterface* Pump) const
{
    for (int Index = 0; Index < 2; ++Index) {
        // A null pump never matches, even when a side has no pump, so null always gives -1.
        if (Pump && m_Config[Index].Pump == Pump) {
            return Index;
        }
    }
    return -1;
}

const stPumpConfig& CFluxanaParam::configForPump(const ISyringePumpInterface* Pump) const
{
    const int Index = indexOfPump(Pump);
    if (Index < 0) {
        throwLogged<std::invalid_argument>("std::invalid_argument",
                                           "Pump is not part of the continuous flow pump configuration");
    }
    return m_Config[Index];
}

stPumpConfig& CFluxanaParam::configForPump(const ISyringePumpInterface* Pump)
{
    // Reuses the const look-up; casting constness away is sound here because this object is
    // non-const.
    return const_cast<stPumpConfig&>(static_cast<const CFluxanaParam*>(this)->configForPump(Pump));
}

const stPumpConfig& CFluxanaParam::configForOtherPump(const ISyringePumpInterface* Pump) const
{
    const int Index = indexOfPump(Pump);
    if (Index < 0) {
        throwLogged<std::invalid_argument>("std::invalid_argument",
                                           "Pump is not part of the continuous flow pump configuration");
    }
    // With two sides, 1 - Index picks the partner: 0 gives 1 and 1 gives 0.
    return m_Config[1 - Index];
}

double CFluxanaParam::toVolumeUnit(double Value, ISyringePumpInterface* Pump, const CUnit& Unit)
{
    return CValueWithUnit(Value, Pump->volumeUnit()).convertTo(Unit);
}

double CFluxanaParam::toFlowUnit(double Value, ISyringePumpInterface* Pump, const CUnit& Unit)
{
    return CValueWithUnit(Value, Pump->flowUnit()).convertTo(Unit);
}

double CFluxanaParam::volumeStroke(const CUnit& Unit) const
{
    double Volume[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        if (ISyringePumpInterface* Pump = m_Config[i].Pump) {
            Volume[i] = toVolumeUnit(Pump->maximumVolume(), Pump, Unit);
        }
    }
    // A side without a pump stays at 0, so the stroke is 0 until both pumps are set; pumps of 10
    // ml and 25 ml give a 10 ml stroke.
    return std::min(Volume[0], Volume[1]);
}

CValueWithUnit CFluxanaParam::refillVolume(const CUnit& Unit) const
{
    return CValueWithUnit(volumeStroke(Unit), Unit);
}

double CFluxanaParam::safePressurizingVolume(int PumpIndex, const CUnit& Unit) const
{
    checkPumpIndex(static_cast<unsigned>(PumpIndex));
    // Cross-flow switching reserves no volume for pressurizing.
    if (m_SwitchingMode == Fluxana::SwitchingCrossFlow) {
        return 0.0;
    }
    // Reserves the configured volume times the safety factor, e.g. 0.5 ml × 3 = 1.5 ml, then
    // converts it to Unit.
    return CValueWithUnit(m_Config[PumpIndex].PressurizingVolume_ml * m_PressurizingSafetyFactor, ml).convertTo(Unit);
}

double CFluxanaParam::dispensableVolume(const CUnit& Unit) const
{
    double Volume[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        if (ISyringePumpInterface* Pump = m_Config[i].Pump) {
            Volume[i] = toVolumeUnit(Pump->maximumVolume(), Pump, Unit);
        }
        // The reserve is subtracted for each side, with or without a pump: two 10 ml syringes that
        // reserve 1.5 ml each leave 8.5 ml.
        Volume[i] -= safePressurizingVolume(i, Unit);
    }
    return std::min(Volume[0], Volume[1]);
}

double CFluxanaParam::maximumSyringePumpFlow(const CUnit& Unit) const
{
    double Flow[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        if (ISyringePumpInterface* Pump = m_Config[i].Pump) {
            Flow[i] = toFlowUnit(Pump->maximumFlow(), Pump, Unit);
        }
    }
    // The slower pump sets the top flow of the pair.
    return std::min(Flow[0], Flow[1]);
}

double CFluxanaParam::minimumSyringePumpFlow(const CUnit& Unit) const
{
    double Flow[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        if (ISyringePumpInterface* Pump = m_Config[i].Pump) {
            Flow[i] = toFlowUnit(Pump->minimumFlow(), Pump, Unit);
        }
    }
    // The larger minimum is the lowest flow both pumps can reach, so the 0 of an absent side does
    // not hide the minimum of a set pump.
    return std::max(Flow[0], Flow[1]);
}

double CFluxanaParam::maxFlowChangeRate(const CUnit& Unit) const
{
    double Rate[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        if (ISyringePumpInterface* Pump = m_Config[i].Pump) {
            Rate[i] = toAccelerationUnit(Pump->maximumFlowAcceleration(), Pump, Unit);
        }
    }
    return std::min(Rate[0], Rate[1]);
}

// The same value as maxFlowChangeRate, under the name the pump interface uses.
double CFluxanaParam::maximumFlowAcceleration(const CUnit& Unit) const
{
    return maxFlowChangeRate(Unit);
}

double CFluxanaParam::minimumFlowAcceleration(const CUnit& Unit) const
{
    double Rate[2] = {0.0, 0.0};
    for (int i = 0; i < 2; ++i) {
        if (ISyringePumpInterface* Pump = m_Config[i].Pump) {
            Rate[i] = toAccelerationUnit(Pump->minimumFlowAcceleration(), Pump, Unit);
        }
    }
    return std::max(Rate[0], Rate[1]);
}

double CFluxanaParam::minimumFlow(const CUnit& Unit) const
{
    return minimumSyringePumpFlow(Unit);
}

double CFluxanaParam::dosingProfileDuration_s(double Volume_ml, double Flow_ml_s, double FlowChangeRate_ml_s2)
{
    // If either value is zero, the result is 0 instead of a division result.
    if (Flow_ml_s == 0.0 || FlowChangeRate_ml_s2 == 0.0) {
        return 0.0;
    }
    // Constant-flow time plus one ramp time: 10 ml at 2 ml/s with 4 ml/s² gives 5 + 0.5 = 5.5 s.
    return ratio(Volume_ml, Flow_ml_s) + ratio(Flow_ml_s, FlowChangeRate_ml_s2);
}

double CFluxanaParam::refillSecondsForVolume(double Volume_ml) const
{
    // The negated test makes negative, zero and NaN volumes all give 0.
    if (!(Volume_ml > 0.0)) {
        return 0.0;
    }
    // Refilling uses the configured refill flow and the limiting acceleration of the pair.
    return dosingProfileDuration_s(Volume_ml, m_RefillFlow.convertTo(ml_s), maxFlowChangeRate(ml_s2));
}

double CFluxanaParam::refillTime_s() const
{
    return refillSecondsForVolume(volumeStroke(ml));
}

double CFluxanaParam::realCrossFlowDuration_s() const
{
    // A configured duration wins; only 0 falls back to the ramp time from the pair's maximum flow,
    // e.g. 2 ml/s at 4 ml/s² gives 0.5 s.
    if (m_CrossFlowSeconds != 0.0) {
        return m_CrossFlowSeconds;
    }
    return ratio(maximumSyringePumpFlow(ml_s), maxFlowChangeRate(ml_s2));
}

double CFluxanaParam::constantFlowDuration_s(double Flow_ml_s) const
{
    // The time a full stroke lasts at Flow, minus the cross-flow phase; for high flows it can come
    // out negative.
    return ratio(volumeStroke(ml), Flow_ml_s) - realCrossFlowDuration_s();
}

double CFluxanaParam::minDispenseFillLevelForDuration_ml(double Flow_ml_s, double Duration_s) const
{
    // RampTime is the time needed to reach Flow at the limiting acceleration.
    const double RampTime = ratio(Flow_ml_s, maxFlowChangeRate(ml_s2));
    const double CrossFlow = realCrossFlowDuration_s();
    // Full flow for the time left after ramp and cross-flow, plus half flow during each of those
    // phases: Flow 2 ml/s, Duration 10 s, ramp 0.5 s and cross-flow 1 s give 17 + 0.5 + 1 = 18.5
    // ml.
    const double Level = (Duration_s - RampTime - CrossFlow) * Flow_ml_s + 0.5 * RampTime * Flow_ml_s +
                         0.5 * Flow_ml_s * CrossFlow;
    return Level > 0.0 ? Level : 0.0;
}

double CFluxanaParam::flowChangeRate_ml_s2(double Flow_ml_s) const
{
    // The rate that brings Flow to zero within the cross-flow duration: 2 ml/s over 0.5 s gives 4
    // ml/s².
    return ratio(Flow_ml_s, realCrossFlowDuration_s());
}

double CFluxanaParam::maximumFlow(const CUnit& Unit) const
{
    // One cycle is two overlaps, one cross-flow, one refill and the safety time; a 10 ml stroke
    // over 0 + 1 + 5.5 + 2 = 8.5 s gives about 1.18 ml/s.
    const double CycleTime = 2.0 * m_OverlapSeconds + realCrossFlowDuration_s() + refillTime_s() + m_SafetySeconds;
    return CValueWithUnit(ratio(volumeStroke(ml), CycleTime), ml_s).convertTo(Unit);
}

} // namespace Vxl
