/*
 * Drives one syringe pump of a continuous-flow pair through substates Initial, Refilling, Waiting
 * and Dispensing, with a deep history state so that re-entering the pumping state resumes where
 * the pump was interrupted. The state class owns a private data object holding the timers, the
 * start levels and the dispense phase, and the timer timeouts and the entry and do activities all
 * work on it. A pump starts its ramp-down when PumpSwitchTimer runs out. It emits
 * pumpSwitchingStarts, then or from the overlap timer, which moves its linked partner from Waiting
 * to Dispensing. Its stroke ends when the cross-flow timer runs out or the syringe stops, after
 * which it refills and waits again; every handler passes exceptions to handleException.
 */
#include "device/pump/FluxanaPumpingState.h"

#include "device/pump/FluxanaControlQt.h"
#include "device/pump/FluxanaPumpingStatePrivate.h"
#include "device/pump/FluxanaValve.h"
#include "device/pump/ISyringePumpInterface.h"
#include "device/pump/PumpSiUnits.h"

#include <common/Exceptions.h>
#include <core/DeviceAccessInterlock.h>
#include <core/IDeviceInterface.h>
#include <qtrellis/StateWithDoActivity.h>
#include <qtrellis/Transitions.h>

#include <QThread>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <exception>

namespace Vxl {

using SiUnits::CValueWithUnit;

namespace {

// Holds the controller's interlock, when there is a controller.
class CInterlockGuard {
public:
    // Locks only when both the controller and its interlock exist; a null controller, as for a
    // state not yet inside a CFluxanaControlQt machine, gives a guard that does nothing.
    explicit CInterlockGuard(const CFluxanaControlQt* Control)
        : m_Interlock(Control ? Control->deviceAccessInterlock() : nullptr)
    {
        if (m_Interlock) {
            m_Interlock->lockDeviceAccess();
        }
    }
    ~CInterlockGuard()
    {
        if (m_Interlock) {
            m_Interlock->unlockDeviceAccess();
        }
    }
    // Not copyable, so the lock taken in the constructor is released once, by the one guard that
    // took it.
    CInterlockGuard(const CInterlockGuard&) = delete;
    CInterlockGuard& operator=(const CInterlockGuard&) = delete;

private:
    const IDeviceAccessInterlock* m_Interlock;
};

} // namespace

// ---------------------------------------------------------------------------
// Private data: helpers of the state

FluxanaPumpingStatePrivate::FluxanaPumpingStatePrivate(CFluxanaPumpingState* State)
    : _this(State), PumpSwitchTimer(State), OverlapStartTimer(State), VolumeTimer(State), CrossFlowTimer(State)
{
}

// Creates the substates and transitions once, from the constructor. Initial finishes to Refilling
// unless setInitialStateDispensing retargets it, Refilling finishes to Waiting, and Dispensing
// finishes back to Refilling, reporting the stroke through onStrokeFinished. Waiting reaches
// Dispensing only by the partner's signal, added in setLinkedState, or by the manual PendingSwitch
// transition.
void FluxanaPumpingStatePrivate::buildState()
{
    using namespace QtVorlix;
    State.Initial = new CStateEx(QStringLiteral("Initial"), _this);
    State.Initial->setEntryActivity(_this, SLOT(onInitialEntered()));
    State.Refilling = new CStateWithDoActivity(QStringLiteral("Refilling"), _this, 100);
    State.Refilling->setEntryActivity(_this, SLOT(onRefillingEntered()));
    State.Refilling->setDoActivity(_this, SLOT(doRefilling()));
    State.Waiting = new CStateEx(QStringLiteral("Waiting"), _this);
    State.Waiting->setEntryActivity(_this, SLOT(onWaitingEntered()));
    State.Dispensing = new CStateWithDoActivity(QStringLiteral("Dispensing"), _this, 100);
    State.Dispensing->setEntryActivity(_this, SLOT(onDispensingEntered()));
    State.Dispensing->setDoActivity(_this, SLOT(doDispensing()));
    // Deep history, so that entering the pumping state through it restores the substate that was
    // active; Refilling is used when there is none.
    State.History = new CHistoryStateEx(_this->objectName() + QStringLiteral("History "), QHistoryState::DeepHistory, _this);
    State.History->setDefaultState(State.Refilling);

    Transition.InitalFinished = State.Initial->addActivityFinishedTransition(State.Refilling);
    Transition.InitalFinished->setObjectName(QStringLiteral("InitalFinished"));
    State.Refilling->addActivityFinishedTransition(State.Waiting);
    CSignalTransitionEx* StrokeEnd = State.Dispensing->addActivityFinishedTransition(State.Refilling);
    QObject::connect(StrokeEnd, &QSignalTransition::triggered, _this, [this]() { onStrokeFinished(); });
    // A switch signal of the partner that came while this pump still
    // refilled is honoured as soon as the refill is over.
    PendingSwitch = State.Waiting->addManualTransition(State.Dispensing, QStringLiteral("PendingPumpSwitch"));
    _this->setInitialState(State.Initial);
}

// DispenseState records the phase of the dispense cycle (ConstantFlow, CrossFlowDecelerating or
// CrossFlowAccelerating), which onDispensingEntered reads to choose how flow starts or resumes.
void FluxanaPumpingStatePrivate::setDispenseState(int NewState)
{
    LOG4CPLUS_TRACE(_this->logger(), prefix() << ": setDispenseState(" << NewState << ")");
    DispenseState = NewState;
}

// Throws CNullPointerException until setSyringePump has given a pump; every helper that commands
// the pump goes through here.
ISyringePumpInterface* FluxanaPumpingStatePrivate::pump() const
{
    ISyringePumpInterface* Pump = SyringePump.load();
    CNullPointerException::throwIfNull(Pump, _this->objectName().toStdString() + " has no syringe pump");
    return Pump;
}

// Only for log lines: the syringe pump's device name, or the state's object name when there is no
// pump or no device, so a missing pump does not make it throw.
std::string FluxanaPumpingStatePrivate::prefix() const
{
    ISyringePumpInterface* Pump = SyringePump.load();
    IDeviceInterface* Device = Pump ? Pump->device() : nullptr;
    return Device ? Device->getName() : _this->objectName().toStdString();
}

// The syringe's current fill level in ml, read from the pump on each call.
double FluxanaPumpingStatePrivate::fillLevel_ml() const
{
    return pump()->syringeFillLevelWithUnit(ml).value();
}

// A default CFluxanaParam when the state is in no controller, so callers need no check of their
// own.
CFluxanaParam FluxanaPumpingStatePrivate::parameters() const
{
    const CFluxanaControlQt* Control = _this->fluxanaControl();
    return Control ? Control->copyOfParameters() : CFluxanaParam();
}

// The valve index is 0 when this state's pump is the first configured pump and 1 otherwise, so a
// pump matching neither entry gets valve 1.
CFluxanaValve* FluxanaPumpingStatePrivate::ownValve(const CFluxanaParam& Parameters) const
{
    const CFluxanaControlQt* Control = _this->fluxanaControl();
    CNullPointerException::throwIfNull(Control, _this->objectName().toStdString() + " has no controller");
    return Control->fluxanaValve(Parameters.m_Config[0].Pump == SyringePump.load() ? 0 : 1);
}

// Held under the controller's interlock, so the valve does not move while another holder of the
// device access is working with it.
void FluxanaPumpingStatePrivate::switchOwnValve(int Position)
{
    const CFluxanaControlQt* Control = _this->fluxanaControl();
    CInterlockGuard Guard(Control);
    ownValve(Control->parameters())->switchToPosition(Position);
}

CValueWithUnit FluxanaPumpingStatePrivate::targetFlow() const
{
    const CFluxanaControlQt* Control = _this->fluxanaControl();
    CNullPointerException::throwIfNull(Control, _this->objectName().toStdString() + " has no controller");
    return Control->targetFlow();
}

double FluxanaPumpingStatePrivate::targetFlow_ml_s() const
{
    return targetFlow().convertTo(ml_s);
}

// The real flow reported by the device, not the cached one, since the timing computations start
// from the flow actually running.
double FluxanaPumpingStatePrivate::currentFlowFromDevice_ml_s() const
{
    return pump()->currentFlowWithUnit(ml_s, ACTUAL_FLOW_REAL).value();
}

// The switch point of the stroke has come. Without overlap the partner is told to start now; with
// an overlap above 0 that signal came earlier from the overlap timer. This pump then ramps to 0
// with the deceleration set by setFlowProfile, and the cross-flow timer measures the change-over.
void FluxanaPumpingStatePrivate::onPumpSwitchTimeout()
{
    try {
        LOG4CPLUS_DEBUG(_this->logger(), prefix() << ": d->PumpSwitchTimer.timeout()");
        if (!(parameters().m_OverlapSeconds > 0.0)) {
            LOG4CPLUS_TRACE(_this->logger(), prefix() << ": emit _this->pumpSwitchingStarts()");
            emit _this->pumpSwitchingStarts();
        }
        pump()->stopPumping();
        setDispenseState(CrossFlowDecelerating);
        LOG4CPLUS_TRACE(_this->logger(), prefix() << ": startCrossFlowTimer()");
        CrossFlowTimer.start(QtVorlix::CPausableQTimer::StartTryResume);
    } catch (...) {
        handleException("PumpSwitchTimer");
    }
}

// Fires only when startPumpSwitchTimer found an overlap was needed; it starts the partner
// dispensing before this pump begins its ramp-down.
void FluxanaPumpingStatePrivate::onOverlapStartTimeout()
{
    try {
        LOG4CPLUS_DEBUG(_this->logger(), prefix() << ": d->OverlapStartTimer.timeout()");
        LOG4CPLUS_TRACE(_this->logger(), prefix() << ": emit _this->pumpSwitchingStarts()");
        emit _this->pumpSwitchingStarts();
    } catch (...) {
        handleException("OverlapStartTimer");
    }
}

// End of the change-over. The decelerating pump leaves Dispensing, which leads to Refilling and
// the stroke report. For the accelerating pump the ramp-up is over and the phase becomes
// ConstantFlow, so a later resume through history restarts constant flow rather than a ramp.
void FluxanaPumpingStatePrivate::onCrossFlowTimeout()
{
    try {
        LOG4CPLUS_DEBUG(_this->logger(), prefix() << ": onCrossFlowFinished()");
        if (DispenseState == CrossFlowDecelerating) {
            State.Dispensing->leave();
            setDispenseState(CrossFlowAccelerating);
        } else {
            setDispenseState(ConstantFlow);
        }
    } catch (...) {
        handleException("CrossFlowTimer");
    }
}

// Ends a dosed volume: both ramps are set to the pump's maximum, so the stop takes as little time
// and volume as the pump allows. doDispensing then finds the pump idle and, on the last cycle,
// leaves the parent state.
void FluxanaPumpingStatePrivate::onVolumeTimeout()
{
    try {
        LOG4CPLUS_DEBUG(_this->logger(), prefix() << ": Volume timer timed out");
        ISyringePumpInterface* Pump = pump();
        const double Acceleration = Pump->maximumFlowAcceleration();
        Pump->setFlowProfile(Acceleration, Acceleration);
        Pump->stopPumping();
    } catch (...) {
        handleException("VolumeTimer");
    }
}

// Runs when Dispensing finishes into Refilling. Dosed counts from DosageStartLevel_ml, which
// resetDosedVolume may move, and Dispensed from StartLevel_ml; e.g. start levels 5.0 and 4.0 ml
// with 1.0 ml left give Dispensed 4.0 and Dosed 3.0.
void FluxanaPumpingStatePrivate::onStrokeFinished()
{
    try {
        // Under the interlock, so that a volume query never sees the stroke
        // neither in this state nor in the controller's counters.
        CInterlockGuard Guard(_this->fluxanaControl());
        // Cleared before the signal, so dosedVolume_ml and dispensedVolume_ml already return 0
        // while the signal is handled.
        IsDispensing = false;
        const double Dosed = DosageStartLevel_ml - fillLevel_ml();
        const double Dispensed = StartLevel_ml - fillLevel_ml();
        emit _this->dispensingFinished(Dispensed, Dosed);
    } catch (...) {
        handleException("StrokeFinished");
    }
}

// Must be called from inside a catch block: the bare rethrow recovers the active exception to read
// its message, and with no active exception the program would terminate. The machine is then told
// where the failure happened, if the state belongs to one.
void FluxanaPumpingStatePrivate::handleException(const char* Where)
{
    try {
        std::string What = "unknown exception";
        try {
            throw;
        } catch (const std::exception& Exception) {
            What = Exception.what();
        } catch (...) {
        }
        LOG4CPLUS_ERROR(_this->logger(), prefix() << ": exception in " << Where << ": " << What);
        if (QtVorlix::CStateMachine* Machine = QtVorlix::CStateMachine::machineEx(_this)) {
            Machine->handleException(_this, QString::fromUtf8(Where));
        }
    } catch (...) {
        // Nothing may leave a handler of the machine's thread.
    }
}

// ---------------------------------------------------------------------------
// Private data: commanding the pump while dispensing

void FluxanaPumpingStatePrivate::setFlowProfile(eFlowRamp Acceleration, eFlowRamp Deceleration)
{
    // Both rates come from FluxanaTiming::rampRates, given the ramp kinds, the maximum change rate
    // and the cross-flow rate for the current target. They are stored in the pump's own units
    // because startPumpSwitchTimer converts them back to ml/s² for its timing.
    const CFluxanaParam Parameters = parameters();
    const double MaximumRate = Parameters.maxFlowChangeRate(ml_s2);
    const double CrossFlowRate = Parameters.flowChangeRate_ml_s2(targetFlow_ml_s());
    const FluxanaTiming::stRampRates Rates =
        FluxanaTiming::rampRates(Acceleration, Deceleration, MaximumRate, CrossFlowRate);
    ISyringePumpInterface* Pump = pump();
    CPumpSiUnits* Units = Pump->siUnits();
    FlowIncreaseRate = CValueWithUnit(Rates.Increase_ml_s2, ml_s2).convertToUnit(Units->flowAccelerationUnit());
    if (Deceleration == FlowRampAuto) {
        Deceleration = FlowRampCross;
    }
    LOG4CPLUS_TRACE(_this->logger(), prefix() << ": DecelerationMode " << static_cast<int>(Deceleration));
    FlowDecreaseRate = CValueWithUnit(Rates.Decrease_ml_s2, ml_s2).convertToUnit(Units->flowDecelerationUnit());
    Pump->setFlowProfile(FlowIncreaseRate.value(), FlowDecreaseRate.value());
}

// Records the commanded flow in LastTargetFlow, which the cross-flow recomputations compare with
// the new target to tell a rising change from a falling one.
void FluxanaPumpingStatePrivate::generateFlow(const CValueWithUnit& Flow)
{
    LOG4CPLUS_TRACE(_this->logger(), prefix() << ": generateFlow()");
    pump()->generateFlow(Flow);
    LastTargetFlow = Flow;
}

// Drives the syringe down to a fill level at the given flow, after which the pump stops by itself;
// a negative level is raised to 0, e.g. -0.2 ml becomes 0 ml.
void FluxanaPumpingStatePrivate::setSyringeLevel(const CValueWithUnit& Level, const CValueWithUnit& Flow)
{
    CValueWithUnit Target = Level;
    if (Target.value() < 0.0) {
        Target.setValue(0.0);
    }
    pump()->setSyringeFillLevel(Target, Flow);
    LastTargetFlow = Flow;
}

// Starts the last stroke of a dose. The flow runs, the switch timer is set as for a normal stroke,
// and the volume timer, sized by FluxanaTiming::volumeStroke, stops the pump once the remaining
// volume is out.
void FluxanaPumpingStatePrivate::pumpVolume(const CValueWithUnit& Volume, const CValueWithUnit& Flow)
{
    LOG4CPLUS_TRACE(_this->logger(), prefix() << ": pumpVolume()");
    pump()->generateFlow(Flow);
    LastTargetFlow = Flow;
    startPumpSwitchTimer();
    const double Volume_ml = Volume.convertTo(ml);
    const uint32_t Msecs = FluxanaTiming::volumeStroke(Volume_ml, Volume_ml, Flow.convertTo(ml_s)).VolumeTimer_ms;
    VolumeTimer.start(static_cast<int>(Msecs));
    LOG4CPLUS_TRACE(_this->logger(), prefix() << ": VolumeStimer->start: " << Msecs);
}

void FluxanaPumpingStatePrivate::startCrossFlowTimer()
{
    LOG4CPLUS_TRACE(_this->logger(), prefix() << ": startCrossFlowTimer()");
    CrossFlowTimer.start(QtVorlix::CPausableQTimer::StartTryResume);
}

// Gathers the target, device flow, stored ramp rates, stroke, fill level, cross-flow time, maximum
// flow and overlap, and lets FluxanaTiming::pumpSwitchTiming work out when this pump must begin
// its ramp-down. It is called again after each flow change, and since QTimer::start restarts a
// running timer, the newest deadline replaces the earlier one.
void FluxanaPumpingStatePrivate::startPumpSwitchTimer()
{
    log4cplus::Logger Logger = _this->logger();
    LOG4CPLUS_DEBUG(Logger, prefix() << ": FluxanaPumpingStatePrivate::startPumpSwitchTimer");
    const CFluxanaParam Parameters = parameters();
    FluxanaTiming::stPumpSwitchInput In{};
    In.TargetFlow_ml_s = targetFlow_ml_s();
    In.CurrentFlow_ml_s = currentFlowFromDevice_ml_s();
    In.IncreaseRate_ml_s2 = FlowIncreaseRate.convertTo(ml_s2);
    In.DecreaseRate_ml_s2 = FlowDecreaseRate.convertTo(ml_s2);
    In.Stroke_ml = Parameters.volumeStroke(ml);
    In.FillLevel_ml = fillLevel_ml();
    In.CrossFlowDuration_s = Parameters.realCrossFlowDuration_s();
    In.MaximumFlow_ml_s = Parameters.maximumFlow(ml_s);
    In.Overlap_s = Parameters.m_OverlapSeconds;
    const FluxanaTiming::stPumpSwitchTiming T = FluxanaTiming::pumpSwitchTiming(In);

    const std::string Prefix = prefix();
    LOG4CPLUS_TRACE(Logger, Prefix << ": TargetFlow_ml_s " << In.TargetFlow_ml_s);
    LOG4CPLUS_TRACE(Logger, Prefix << ": CurrentFlow_ml_s " << In.CurrentFlow_ml_s);
    LOG4CPLUS_TRACE(Logger, Prefix << ": AccelerationTime_s " << T.AccelerationTime_s);
    LOG4CPLUS_TRACE(Logger, Prefix << ": DecelerationTime_s " << T.DecelerationTime_s);
    LOG4CPLUS_TRACE(Logger, Prefix << ": DecelerationVolume_ml " << T.DecelerationVolume_ml);
    LOG4CPLUS_TRACE(Logger, Prefix << ": AccelerationVolume_ml " << T.AccelerationVolume_ml);
    LOG4CPLUS_TRACE(Logger, Prefix << ": ConstantFlowVolume_ml " << T.ConstantFlowVolume_ml);
    LOG4CPLUS_TRACE(Logger, Prefix << ": ConstantFlowTime_s " << T.ConstantFlowTime_s);
    LOG4CPLUS_DEBUG(Logger, Prefix << ": TimeToCrossFlowStart_s " << T.TimeToCrossFlowStart_s);

    PumpSwitchTimer.start(static_cast<int>(T.PumpSwitchTimer_ms));
    // The overlap timer is started only when the computed timing asks for it.
    if (T.StartOverlapTimer) {
        OverlapStartTimer.start(static_cast<int>(T.OverlapStartTimer_ms));
    }
}

// Sets the flow of a new stroke. For a volume dose the remainder, e.g. 10 ml target less 7.5 ml
// dosed giving 2.5 ml, is classed by FluxanaTiming::volumeStroke against the fill level. A
// completed dose stops the pump, and a last stroke doses only the remainder; both mark LastCycle,
// so doDispensing ends the parent state. Every other case, flow mode included, runs a NormalCycle
// at the target flow.
void FluxanaPumpingStatePrivate::generateTargetFlow(eFlowRamp Ramp)
{
    LOG4CPLUS_TRACE(_this->logger(), prefix() << ": generateTargetFlow()");
    const CFluxanaControlQt* Control = _this->fluxanaControl();
    CNullPointerException::throwIfNull(Control, _this->objectName().toStdString() + " has no controller");
    const CValueWithUnit Flow = Control->targetFlow();
    const stDosingParameters& Dosing = Control->dosingParamaters();
    if (Dosing.Mode == ModePumpVolume) {
        const double Remaining_ml = Dosing.TargetVolume.convertTo(ml) - Control->dosedVolume().convertTo(ml);
        const FluxanaTiming::stVolumeStroke Stroke =
            FluxanaTiming::volumeStroke(Remaining_ml, fillLevel_ml(), Flow.convertTo(ml_s));
        if (Stroke.Kind == FluxanaTiming::DoseComplete) {
            // Nothing is left to dose: the pump stops, and the dose ends with it.
            PumpCycle = LastCycle;
            LOG4CPLUS_TRACE(_this->logger(), prefix() << " RemainingVolume_ml: " << Remaining_ml);
            onVolumeTimeout();
            return;
        }
        if (Stroke.Kind == FluxanaTiming::LastStroke) {
            PumpCycle = LastCycle;
            setFlowProfile(Ramp, FlowRampAuto);
            LOG4CPLUS_TRACE(_this->logger(), prefix() << " CurrentFlow: " << pump()->actualFlow(ACTUAL_FLOW_CACHED)
                                                      << " RemainingVolume_ml: " << Remaining_ml);
            pumpVolume(CValueWithUnit(Remaining_ml, ml), Flow);
            return;
        }
    }
    PumpCycle = NormalCycle;
    setFlowProfile(Ramp, FlowRampAuto);
    generateFlow(Flow);
    startPumpSwitchTimer();
}

// Used when Dispensing is entered in the ConstantFlow phase; the target is approached with the
// FlowRampMax acceleration rather than the cross-flow ramp.
void FluxanaPumpingStatePrivate::startConstantFlow()
{
    LOG4CPLUS_DEBUG(_this->logger(),
                    prefix() << ": " << prefix() << ": startConstantFlow " << targetFlow().value());
    generateTargetFlow(FlowRampMax);
}

// Starts or resumes the ramp-up of a change-over. When the cross-flow timer is not running, the
// target is approached along the cross-flow ramp and the timer is started.
void FluxanaPumpingStatePrivate::startAcceleratingFlow()
{
    log4cplus::Logger Logger = _this->logger();
    if (!CrossFlowTimer.isActive()) {
        LOG4CPLUS_TRACE(Logger, prefix() << ": !CrossFlowTimer->isActive()");
        generateTargetFlow(FlowRampCross);
        startCrossFlowTimer();
        return;
    }
    // The change-over was interrupted: reach the new target when the rest of
    // the cross-flow time runs out.
    const CFluxanaParam Parameters = parameters();
    // Remaining cross-flow time in seconds, with a negative remaining time taken as 0; e.g. 1500
    // ms gives tcr 1.5 s.
    const double tcr = std::max(CrossFlowTimer.remainingTime(), 0) / 1000.0;
    const double V0 = currentFlowFromDevice_ml_s();
    const double V2 = targetFlow_ml_s();
    const double a2 = Parameters.flowChangeRate_ml_s2(V2);
    double a1 = Parameters.maxFlowChangeRate(ml_s2);
    // In a falling change, where the last commanded flow lies above the new target, the first ramp
    // rate is negative.
    if (LastTargetFlow.convertTo(ml_s) > V2) {
        a1 = -a1;
    }
    // acceleratingRecompute yields an interim flow V1 to be reached at the maximum rate, and the
    // wait before the cross-flow ramp to V2 takes over.
    const FluxanaTiming::stRampRecompute Ramp = FluxanaTiming::acceleratingRecompute(V0, V2, a1, a2, tcr);
    const std::string Prefix = prefix();
    LOG4CPLUS_TRACE(Logger, Prefix << ": setAccelerationStateFlowProfile");
    LOG4CPLUS_TRACE(Logger, Prefix << ": V0: " << V0 << "  V1: " << Ramp.V1_ml_s << "  V2: " << V2 << "  a2: " << a2
                                   << "  a1: " << a1 << "  tcr: " << tcr << "  t1: " << Ramp.t1_s);
    setFlowProfile(FlowRampMax, FlowRampMax);
    // An interim flow below 0 would draw liquid back from the outlet.
    generateFlow(CValueWithUnit(std::max(Ramp.V1_ml_s, 0.0), ml_s));
    startPumpSwitchTimer();
    startCrossFlowTimer();
    LOG4CPLUS_TRACE(Logger, Prefix << ": t1 * 1000 + 20: " << Ramp.Sleep_ms);
    // Blocks the thread that runs the state's activities for the interim ramp, so no timer or
    // transition of this state is handled meanwhile. generateTargetFlow then restarts the switch
    // timer from the flow reached.
    QThread::msleep(Ramp.Sleep_ms);
    generateTargetFlow(FlowRampCross);
}

// Resumes an interrupted ramp-down in the CrossFlowDecelerating phase.
// FluxanaTiming::deceleratingRecompute gives the fill level at which the syringe must stand still
// when the remaining cross-flow time ends. The pump is commanded to that level rather than to a
// flow, so it stops there by itself.
void FluxanaPumpingStatePrivate::startDeceleratingFlow()
{
    log4cplus::Logger Logger = _this->logger();
    const std::string Prefix = prefix();
    const CValueWithUnit Target = targetFlow();
    const double tcr = std::max(CrossFlowTimer.remainingTime(), 0) / 1000.0;
    LOG4CPLUS_TRACE(Logger, Prefix << ": TargetFlow: " << Target.value() << " LastTargetFlow: " << LastTargetFlow.value());

    const CFluxanaParam Parameters = parameters();
    const double s = fillLevel_ml();
    const double V0 = currentFlowFromDevice_ml_s();
    const double CrossFlowRate = Parameters.flowChangeRate_ml_s2(Target.convertTo(ml_s));
    const double MaximumRate = Parameters.maxFlowChangeRate(ml_s2);
    const FluxanaTiming::stDecelerationRecompute Recompute =
        FluxanaTiming::deceleratingRecompute(fillLevel_ml(), V0, MaximumRate, CrossFlowRate, tcr);
    const FluxanaTiming::stRampRecompute& Ramp = Recompute.Ramp;
    LOG4CPLUS_TRACE(Logger, Prefix << ": setDeceleratingStateFlowProfile");
    LOG4CPLUS_TRACE(Logger, Prefix << ": s: " << s << "V0: " << V0 << "  V1: " << Ramp.V1_ml_s << "  V2: " << 0.0
                                   << "  a2: " << -CrossFlowRate << "  a1: " << MaximumRate << "  tcr: " << tcr
                                   << "  t1: " << Ramp.t1_s << " t2: " << (tcr - Ramp.t1_s));
    const double TargetVolume_ml = Recompute.TargetVolume_ml;
    LOG4CPLUS_TRACE(Logger, Prefix << ": TargetVolume_ml: " << TargetVolume_ml);

    const double FillLevel = fillLevel_ml();
    // A stop level above the current fill level cannot be reached by dispensing, so the pump is
    // left as it is.
    if (TargetVolume_ml > FillLevel) {
        LOG4CPLUS_TRACE(Logger, Prefix << ": dispensePumpSwitchFillLevel_ml() " << TargetVolume_ml << " fillLevel: "
                                       << FillLevel << " diff: " << (TargetVolume_ml - FillLevel));
        return;
    }
    const CValueWithUnit StopLevel(TargetVolume_ml, ml);
    // Still running and not below the new target: first the interim flow V1 at the maximum rates,
    // then, after the wait, the cross-flow ramp to the target with the same stop level.
    if (pump()->isPumping() && !(LastTargetFlow < Target)) {
        setFlowProfile(FlowRampMax, FlowRampMax);
        setSyringeLevel(StopLevel, CValueWithUnit(std::max(Ramp.V1_ml_s, 0.0), ml_s));
        startPumpSwitchTimer();
        startCrossFlowTimer();
        QThread::msleep(Ramp.Sleep_ms);
        setFlowProfile(FlowRampCross, FlowRampAuto);
        setSyringeLevel(StopLevel, Target);
        startPumpSwitchTimer();
    } else {
        // From standstill or a rising flow, the target is set at once with the maximum
        // acceleration, and the stop level ends the stroke.
        LOG4CPLUS_TRACE(Logger, Prefix << ": !SyringePump->isPumping()");
        setFlowProfile(FlowRampMax, FlowRampAuto);
        setSyringeLevel(StopLevel, Target);
        startPumpSwitchTimer();
        startCrossFlowTimer();
    }
}

// ---------------------------------------------------------------------------
// The state

CFluxanaPumpingState::CFluxanaPumpingState(const QString& Name, QState* Parent)
    : QtVorlix::CStateEx(Name, Parent), d(new FluxanaPumpingStatePrivate(this))
{
    // The cross-flow timer is a pausable timer whose interval is set in onInitialEntered. The
    // other three are single-shot precise timers, so each switch or dose deadline fires once and
    // close to its time.
    for (QTimer* Timer : {&d->PumpSwitchTimer, &d->OverlapStartTimer, &d->VolumeTimer}) {
        Timer->setSingleShot(true);
        Timer->setTimerType(Qt::PreciseTimer);
    }
    connect(&d->PumpSwitchTimer, &QTimer::timeout, this, [this]() { d->onPumpSwitchTimeout(); });
    connect(&d->OverlapStartTimer, &QTimer::timeout, this, [this]() { d->onOverlapStartTimeout(); });
    connect(&d->VolumeTimer, &QTimer::timeout, this, [this]() { d->onVolumeTimeout(); });
    connect(&d->CrossFlowTimer, &QtVorlix::CPausableQTimer::timeout, this, [this]() { d->onCrossFlowTimeout(); });
    // d has to exist first, since buildState makes this state the parent of every substate it
    // creates.
    d->buildState();
}

CFluxanaPumpingState::~CFluxanaPumpingState()
{
    delete d;
    d = nullptr;
}

// Only stores the pointer; all helpers read it through load().
void CFluxanaPumpingState::setSyringePump(ISyringePumpInterface* Pump)
{
    d->SyringePump = Pump;
}

ISyringePumpInterface* CFluxanaPumpingState::syringePump() const
{
    return d->SyringePump.load();
}

// Couples this state to its partner, so that the partner's pumpSwitchingStarts moves this pump
// from Waiting to Dispensing. A null partner is only stored and adds nothing.
void CFluxanaPumpingState::setLinkedState(CFluxanaPumpingState* Linked)
{
    d->LinkedState = Linked;
    if (!Linked) {
        return;
    }
    d->State.Waiting->addSignalTransition(Linked, SIGNAL(pumpSwitchingStarts()), d->State.Dispensing);
    // Only Waiting has the signal transition, so a signal while Refilling is kept in
    // SwitchPending; in any other substate it has no effect.
    connect(Linked, &CFluxanaPumpingState::pumpSwitchingStarts, this, [this]() {
        if (d->State.Refilling->isActive()) {
            LOG4CPLUS_DEBUG(logger(), d->prefix() << ": pump switch while refilling, dispensing follows the refill");
            d->SwitchPending = true;
        }
    });
}

// Chooses the first substate after Initial for both the transition and the history default.
// Dispensing starts in the ConstantFlow phase, while Refilling sets CrossFlowAccelerating so the
// first stroke ramps up. The initial state goes back to Initial, so the next entry runs
// onInitialEntered.
void CFluxanaPumpingState::setInitialStateDispensing(bool Dispensing)
{
    setInitialState(d->State.Initial);
    QAbstractState* First = Dispensing ? static_cast<QAbstractState*>(d->State.Dispensing)
                                       : static_cast<QAbstractState*>(d->State.Refilling);
    d->setDispenseState(Dispensing ? ConstantFlow : CrossFlowAccelerating);
    d->Transition.InitalFinished->setTargetState(First);
    d->State.History->setDefaultState(First);
}

// 0 outside Dispensing or without a pump; otherwise the drop in fill level since
// DosageStartLevel_ml, e.g. 5.0 ml at the start and 3.5 ml now give 1.5 ml.
double CFluxanaPumpingState::dosedVolume_ml() const
{
    if (!d->IsDispensing || !d->SyringePump.load()) {
        return 0.0;
    }
    return d->DosageStartLevel_ml - d->fillLevel_ml();
}

// Counted like dosedVolume_ml, but from StartLevel_ml, which resetDosedVolume does not move.
double CFluxanaPumpingState::dispensedVolume_ml() const
{
    if (!d->IsDispensing || !d->SyringePump.load()) {
        return 0.0;
    }
    return d->StartLevel_ml - d->fillLevel_ml();
}

// Null when the state is in no machine, or in one that is not a CFluxanaControlQt.
CFluxanaControlQt* CFluxanaPumpingState::fluxanaControl() const
{
    return qobject_cast<CFluxanaControlQt*>(machine());
}

log4cplus::Logger CFluxanaPumpingState::logger() const
{
    if (CFluxanaControlQt* Control = fluxanaControl()) {
        return Control->logger();
    }
    return stateMachineLogger();
}

// The initial state becomes History first, so later entries of the pumping state resume the
// interrupted substate until resetHistory turns it back. The cross-flow timer takes its interval
// from the real cross-flow duration and is stopped. leave() lets the activity-finished transition
// fire, and both start levels take the current fill level.
void CFluxanaPumpingState::onInitialEntered()
{
    try {
        setInitialState(d->State.History);
        const CFluxanaParam Parameters = d->parameters();
        d->CrossFlowTimer.setInterval(
            static_cast<int>(FluxanaTiming::crossFlowTimerInterval_ms(Parameters.realCrossFlowDuration_s())));
        d->CrossFlowTimer.stop();
        d->State.Initial->leave();
        const double Level = d->fillLevel_ml();
        d->StartLevel_ml = Level;
        d->DosageStartLevel_ml = Level;
    } catch (...) {
        d->handleException("Initial");
    }
}

// The valve moves to aspirating before the syringe does. The refill runs at the pump's maximum
// acceleration up to the refill volume at the refill flow. The phase is set to
// CrossFlowAccelerating so that the next stroke begins with a ramp-up.
void CFluxanaPumpingState::onRefillingEntered()
{
    try {
        d->IsDispensing = false;
        d->CrossFlowTimer.stop();
        d->setDispenseState(CrossFlowAccelerating);
        LOG4CPLUS_DEBUG(logger(), d->prefix() << ": resetDrispensState CrossFlowTimer->isActive(): "
                                              << d->CrossFlowTimer.isActive());
        const CFluxanaParam Parameters = d->parameters();
        d->switchOwnValve(Fluxana::ValvePosAspirating);
        ISyringePumpInterface* Pump = d->pump();
        const double Acceleration = Pump->maximumFlowAcceleration();
        Pump->setFlowProfile(Acceleration, Acceleration);
        Pump->setSyringeFillLevel(Parameters.refillVolume(ml), Parameters.refillFlow());
    } catch (...) {
        d->handleException("Refilling");
    }
}

// Polled do activity: once the syringe has stopped, the refill is complete and leave() goes on to
// Waiting.
void CFluxanaPumpingState::doRefilling()
{
    try {
        if (!d->pump()->isPumping()) {
            d->State.Refilling->leave();
        }
    } catch (...) {
        d->handleException("doRefilling");
    }
}

// Both start levels are taken from the refilled syringe, so the next stroke's volumes count from
// here. A switch remembered while refilling is then honoured at once through the manual
// transition.
void CFluxanaPumpingState::onWaitingEntered()
{
    try {
        const double Level = d->fillLevel_ml();
        d->StartLevel_ml = Level;
        d->DosageStartLevel_ml = Level;
    } catch (...) {
        d->handleException("Waiting");
    }
    if (d->SwitchPending) {
        d->SwitchPending = false;
        d->PendingSwitch->trigger();
    }
}

// The valve moves to dispensing before any flow starts. The recorded phase then chooses constant
// flow, a resumed ramp-down or a ramp-up, and any other value starts no flow.
void CFluxanaPumpingState::onDispensingEntered()
{
    try {
        d->IsDispensing = true;
        d->SwitchPending = false;
        LOG4CPLUS_DEBUG(logger(), d->prefix() << ": CFluxanaPumpingState::onDispensingEntered");
        d->switchOwnValve(Fluxana::ValvePosDispensing);
        switch (d->DispenseState) {
        case ConstantFlow:
            LOG4CPLUS_DEBUG(logger(), d->prefix() << ": ConstantFlow");
            d->startConstantFlow();
            break;
        case CrossFlowDecelerating:
            LOG4CPLUS_DEBUG(logger(), d->prefix() << ": CrossFlowDecelerating");
            d->startDeceleratingFlow();
            break;
        case CrossFlowAccelerating:
            LOG4CPLUS_DEBUG(logger(), d->prefix() << ": CrossFlowAccelerating");
            d->startAcceleratingFlow();
            break;
        default:
            break;
        }
    } catch (...) {
        d->handleException("Dispensing");
    }
}

// Polled while dispensing; it acts only once the syringe stands still. A normal stroke goes back
// to Refilling through the stroke-end transition, while a last cycle leaves the parent state
// instead.
void CFluxanaPumpingState::doDispensing()
{
    try {
        if (d->pump()->isPumping()) {
            return;
        }
        if (d->PumpCycle == NormalCycle) {
            d->State.Dispensing->leave();
        } else if (auto* Parent = qobject_cast<QtVorlix::CStateEx*>(parentState())) {
            Parent->leave();
        }
    } catch (...) {
        d->handleException("doDispensing");
    }
}

// Forgets the interrupted position: the cross-flow timer and any pending switch are dropped, and
// the next entry starts through Initial again.
void CFluxanaPumpingState::resetHistory()
{
    d->CrossFlowTimer.stop();
    d->SwitchPending = false;
    setInitialState(d->State.Initial);
}

// Moves only DosageStartLevel_ml, so the dosed volume restarts from the present level while the
// stroke's dispensed volume keeps counting; without a pump it does nothing.
void CFluxanaPumpingState::resetDosedVolume()
{
    try {
        if (d->SyringePump.load()) {
            d->DosageStartLevel_ml = d->fillLevel_ml();
        }
    } catch (...) {
        d->handleException("resetDosedVolume");
    }
}

// On each exit of the pumping state the switch, overlap and volume timers stop, while the
// cross-flow timer is only paused, so a resume through history can finish the change-over in its
// remaining time.
void CFluxanaPumpingState::onExit(QEvent* Event)
{
    d->PumpSwitchTimer.stop();
    d->OverlapStartTimer.stop();
    // A dose that was stopped or replaced must not be ended by its timer later.
    d->VolumeTimer.stop();
    d->CrossFlowTimer.pause();
    QtVorlix::CStateEx::onExit(Event);
}

} // namespace Vxl
