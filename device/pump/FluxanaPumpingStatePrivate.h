#pragma once
// Private data of the pumping state and the operations by which it commands
// its syringe pump while dispensing: ramps, the pump-switch timing, the last
// stroke of a volume dose and the recomputation of an interrupted ramp.
#include <common/SiUnits.h>
#include <device/pump/FluxanaParam.h>
#include <device/pump/FluxanaPumpingState.h>
#include <device/pump/FluxanaTiming.h>
#include <qtfundra/PausableQTimer.h>

#include <QTimer>

#include <atomic>
#include <string>

namespace QtVorlix {
class CHistoryStateEx;
class CManualTransition;
class CSignalTransitionEx;
class CStateWithDoActivity;
} // namespace QtVorlix

namespace Vxl {

class CFluxanaValve;

class FluxanaPumpingStatePrivate {
public:
    typedef SiUnits::CValueWithUnit CValueWithUnit;

    explicit FluxanaPumpingStatePrivate(CFluxanaPumpingState* State);

    // Only the controller's thread reads and writes it.
    int DispenseState = ConstantFlow;
    CFluxanaPumpingState* _this;
    QTimer PumpSwitchTimer;
    QTimer OverlapStartTimer;
    QTimer VolumeTimer;
    // The ramps last given to the pump, in its acceleration units.
    CValueWithUnit FlowIncreaseRate{0.0, 0, 1, 1};
    CValueWithUnit FlowDecreaseRate{0.0, 0, 1, 1};
    // Set by the controller under its interlock, read on its thread.
    std::atomic<ISyringePumpInterface*> SyringePump{nullptr};
    CFluxanaPumpingState* LinkedState = nullptr;
    QtVorlix::CPausableQTimer CrossFlowTimer;
    CValueWithUnit LastTargetFlow{0.0, ml_s};
    ePumpCycle PumpCycle = NormalCycle;
    // Read by the volume queries from other threads.
    std::atomic<double> StartLevel_ml{0.0};
    std::atomic<double> DosageStartLevel_ml{0.0};
    std::atomic<bool> IsDispensing{false};

    struct {
        QtVorlix::CStateEx* Initial = nullptr;
        QtVorlix::CStateWithDoActivity* Refilling = nullptr;
        QtVorlix::CStateEx* Waiting = nullptr;
        QtVorlix::CStateWithDoActivity* Dispensing = nullptr;
        QtVorlix::CHistoryStateEx* History = nullptr;
    } State;
    struct {
        QtVorlix::CSignalTransitionEx* InitalFinished = nullptr;
    } Transition;
    // A switch signal of the partner that arrived while this pump refilled;
    // taken through PendingSwitch once Waiting is entered.
    bool SwitchPending = false;
    QtVorlix::CManualTransition* PendingSwitch = nullptr;

    // Helpers of the state.
    void buildState();
    void setDispenseState(int State);
    ISyringePumpInterface* pump() const;
    // The pump's device name, the prefix of every log text.
    std::string prefix() const;
    double fillLevel_ml() const;
    CFluxanaParam parameters() const;
    // The controller's valve object of this pump's side.
    CFluxanaValve* ownValve(const CFluxanaParam& Parameters) const;
    void switchOwnValve(int Position);
    void onPumpSwitchTimeout();
    void onOverlapStartTimeout();
    void onCrossFlowTimeout();
    void onVolumeTimeout();
    void onStrokeFinished();
    void handleException(const char* Where);

    // Commanding the pump while dispensing.
    void setFlowProfile(eFlowRamp Acceleration, eFlowRamp Deceleration);
    void generateFlow(const CValueWithUnit& Flow);
    void setSyringeLevel(const CValueWithUnit& Level, const CValueWithUnit& Flow);
    void pumpVolume(const CValueWithUnit& Volume, const CValueWithUnit& Flow);
    void startCrossFlowTimer();
    void startPumpSwitchTimer();
    void generateTargetFlow(eFlowRamp Ramp);
    void startConstantFlow();
    void startAcceleratingFlow();
    void startDeceleratingFlow();

private:
    // The target flow of the current command in ml/s.
    double targetFlow_ml_s() const;
    CValueWithUnit targetFlow() const;
    double currentFlowFromDevice_ml_s() const;
};

} // namespace Vxl
