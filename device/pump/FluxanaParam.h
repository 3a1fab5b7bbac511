#pragma once
// Settings of a continuous-flow pump (two syringe pumps taking turns, with
// their valves) and the figures derived from them.
#include <common/SiUnits.h>

#include <cstdint>

namespace Vxl {

class CAnalogInChannel;
class ISyringePumpInterface;
class IValve;

// The units the continuous-flow figures are computed in: millilitres,
// millilitres per second and per second squared share one representation,
// since the time denominator only scales flows and accelerations.
inline const SiUnits::CUnit ml{SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND};
inline const SiUnits::CUnit ml_s{SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND};
inline const SiUnits::CUnit ml_s2{SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND2};

namespace Fluxana {

enum eSwitchingMode {
    SwitchingPressureControlled = 0,
    SwitchingCrossFlow = 1
};

// Index into the position indices of a valve configuration.
enum eValvePosition {
    // Syringe connected to the reservoir.
    ValvePosAspirating = 0,
    // Syringe connected to the outlet.
    ValvePosDispensing = 1,
    ValvePosClosed = 2
};

} // namespace Fluxana

// One real valve and its position index for each of the three logical
// positions; -1: no position configured.
struct stValveConfig {
    // Not owned; null: no valve.
    IValve* Valve = nullptr;
    int32_t PosIndex[3] = {-1, -1, -1};

    // Stores the valve, then checks and stores the indices in the order
    // aspirating, dispensing, closed: each must lie below the valve's number
    // of positions (std::out_of_range; what was stored before stays). A null
    // valve stores the indices unchecked.
    void setValve(IValve* NewValve, int AspiratingPos, int DispensingPos, int ClosedPos);
    // With a valve, the index must lie below its number of positions.
    void setValvePositionIndex(Fluxana::eValvePosition Position, int Index);
};

// One syringe pump of the pair with its valves and pressurizing data.
struct stPumpConfig {
    // Not owned.
    CAnalogInChannel* PressureSensor = nullptr;
    // Not owned.
    ISyringePumpInterface* Pump = nullptr;
    stValveConfig ValveConfig[2];
    double PressurizingTime_s = 5.0;
    double PressurizingVolume_ml = 0.0;
    double ProportionalGain = 0.001;
};

// A plain value, copied whole; it owns none of the pumps, valves and sensors
// it points to. Figures of a side without pump count as 0, and a division by
// 0 in a derived figure gives 0.
class CFluxanaParam {
public:
    typedef SiUnits::CUnit CUnit;
    typedef SiUnits::CValueWithUnit CValueWithUnit;

    CFluxanaParam();

    // Index above 1: std::range_error "Invalid pump index <i>".
    void setPump(uint8_t Index, ISyringePumpInterface* Pump);
    // std::range_error "Invalid pump index <i>" or "Invalid valve index <i>".
    void setValveConfig(uint8_t PumpIndex, uint8_t ValveIndex, const stValveConfig& Config);

    Fluxana::eSwitchingMode switchingMode() const { return m_SwitchingMode; }
    void setSwitchingMode(Fluxana::eSwitchingMode Mode) { m_SwitchingMode = Mode; }
    // As set; 0 selects the derived duration (realCrossFlowDuration_s).
    double crossFlowDuration_s() const { return m_CrossFlowSeconds; }
    void setCrossFlowDuration_s(double Seconds) { m_CrossFlowSeconds = Seconds; }
    double overlapDuration_s() const { return m_OverlapSeconds; }
    void setOverlapDuration_s(double Seconds) { m_OverlapSeconds = Seconds; }
    double safetyDuration_s() const { return m_SafetySeconds; }
    const CValueWithUnit& refillFlow() const { return m_RefillFlow; }
    void setRefillFlow(const CValueWithUnit& Flow) { m_RefillFlow = Flow; }

    // Look-ups between the index 0/1, its configuration and its pump. Indices
    // above 1 throw std::range_error; a pump in neither configuration has
    // index -1, and its configuration look-ups throw std::invalid_argument.
    ISyringePumpInterface* pumpForIndex(uint8_t Index) const;
    const stPumpConfig& pumpConfigForIndex(uint8_t Index) const;
    stPumpConfig& pumpConfigForIndex(uint8_t Index);
    int indexOfPump(const ISyringePumpInterface* Pump) const;
    const stPumpConfig& configForPump(const ISyringePumpInterface* Pump) const;
    stPumpConfig& configForPump(const ISyringePumpInterface* Pump);
    const stPumpConfig& configForOtherPump(const ISyringePumpInterface* Pump) const;

    // Figures of the pair in the unit asked for.
    double volumeStroke(const CUnit& Unit) const;
    CValueWithUnit refillVolume(const CUnit& Unit) const;
    double dispensableVolume(const CUnit& Unit) const;
    double safePressurizingVolume(int PumpIndex, const CUnit& Unit) const;
    double maximumSyringePumpFlow(const CUnit& Unit) const;
    double minimumSyringePumpFlow(const CUnit& Unit) const;
    double maxFlowChangeRate(const CUnit& Unit) const;
    double maximumFlowAcceleration(const CUnit& Unit) const;
    double minimumFlowAcceleration(const CUnit& Unit) const;
    double minimumFlow(const CUnit& Unit) const;
    double maximumFlow(const CUnit& Unit) const;

    // A value in the pump's own volume or flow unit, in Unit.
    static double toVolumeUnit(double Value, ISyringePumpInterface* Pump, const CUnit& Unit);
    static double toFlowUnit(double Value, ISyringePumpInterface* Pump, const CUnit& Unit);

    // Duration of a dose of Volume at Flow with linear ramps at Rate; 0 when
    // Flow or Rate is 0.
    static double dosingProfileDuration_s(double Volume_ml, double Flow_ml_s, double FlowChangeRate_ml_s2);
    double refillSecondsForVolume(double Volume_ml) const;
    double refillTime_s() const;
    double realCrossFlowDuration_s() const;
    double constantFlowDuration_s(double Flow_ml_s) const;
    // Never below 0.
    double minDispenseFillLevelForDuration_ml(double Flow_ml_s, double Duration_s) const;
    double flowChangeRate_ml_s2(double Flow_ml_s) const;

    stPumpConfig m_Config[2];
    CValueWithUnit m_RefillFlow;
    Fluxana::eSwitchingMode m_SwitchingMode = Fluxana::SwitchingCrossFlow;
    double m_SafetySeconds = 2.0;
    double m_CrossFlowSeconds = 0.0;
    double m_OverlapSeconds = 0.0;
    double m_PressurizingSafetyFactor = 3.0;
};

} // namespace Vxl
