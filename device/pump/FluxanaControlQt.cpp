/*
 * Runs two syringe pumps as one continuous-flow pump through a Qt state machine. Public commands
 * post custom events, and the states NotInitialized, Initializing and Initialized (containing
 * Idle, Pumping and ReenterPumping) react through entry, do and exit slots. The private object
 * holds the pump configuration, the two valves, the dosing parameters and the volume totals, read
 * and written under the device access interlock. Initializing chooses the dispensing and
 * aspirating pump by fill level and prefills the dispensing syringe. Pumping runs one pumping
 * state per pump in parallel, each linked to the other, and their finished portions are added to
 * the totals.
 */
#include "device/pump/FluxanaControlQt.h"

#include "device/pump/FluxanaControlQtPrivate.h"
#include "device/pump/FluxanaPumpingState.h"
#include "device/pump/FluxanaValve.h"
#include "device/pump/ISyringePumpInterface.h"

#include <common/Exceptions.h>
#include <qtrellis/StateEx.h>
#include <qtrellis/StateWithDoActivity.h>
#include <qtrellis/Transitions.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>

namespace Vxl {

using SiUnits::CValueWithUnit;

// Registered once when the library loads, in this order.
const int Initialize = QEvent::registerEventType();
// Each call yields a distinct custom event type; the commands post these values and the
// transitions match on them.
const int InitializingFailed = QEvent::registerEventType();
const int InitializationRequired = QEvent::registerEventType();
const int StartPumping = QEvent::registerEventType();
const int StopPumping = QEvent::registerEventType();

namespace {

// Passed where a command carries no flow or volume.
const CValueWithUnit NoValue(0.0, 0, 1, 1);

} // namespace

// ---------------------------------------------------------------------------
// Events

CFluxanaEvent::CFluxanaEvent(int Type, ePumpMode Mode, const CValueWithUnit& Flow, const CValueWithUnit& Volume)
    : QEvent(static_cast<QEvent::Type>(Type))
{
    m_Param.TargetFlow = Flow;
    m_Param.TargetVolume = Volume;
    m_Param.Mode = static_cast<uint8_t>(Mode);
}

CFluxanaEvent::~CFluxanaEvent() = default;

CFluxanaEvent* CFluxanaEvent::clone() const
{
    // The clone copies type, mode, flow and volume, so ReenterPumping can post the same command
    // again after the triggering event is consumed.
    return new CFluxanaEvent(type(), static_cast<ePumpMode>(m_Param.Mode), m_Param.TargetFlow, m_Param.TargetVolume);
}

CFluxanaEvent* CFluxanaEvent::pumpVolumeEvent(const CValueWithUnit& Volume, const CValueWithUnit& Flow)
{
    return new CFluxanaEvent(StartPumping, ModePumpVolume, Flow, Volume);
}

CFluxanaEvent* CFluxanaEvent::generateFlowEvent(const CValueWithUnit& Flow)
{
    return new CFluxanaEvent(StartPumping, ModeGenerateFlow, Flow, NoValue);
}

CFluxanaEvent* CFluxanaEvent::initializeEvent()
{
    // Initializing reads no field of this event, only its type.
    return new CFluxanaEvent(Initialize, ModeGenerateFlow, NoValue, NoValue);
}

// ---------------------------------------------------------------------------
// Private data

void FluxanaControlQtPrivate::buildStateMachine()
{
    using namespace QtVorlix;
    CFluxanaControlQt* q = _this;
    State.NotInitialized = new CStateEx(QStringLiteral("NotInitialized"), q);
    State.NotInitialized->setStateInfo(CFluxanaControlQt::tr("Not Initialized"));

    // doInitializing is the do activity: it returns while a pump still moves, posts a failure on a
    // faulted pump, and otherwise leaves the state.
    State.Initializing = new CStateWithDoActivity(QStringLiteral("Initializing"), q, 100);
    State.Initializing->setStateInfo(CFluxanaControlQt::tr("Initializing"));
    State.Initializing->setEntryActivity(q, SLOT(onInitializingEntered()));
    State.Initializing->setDoActivity(q, SLOT(doInitializing()));
    State.Initializing->setExitActivity(q, SLOT(onInitializingExited()));

    State.Initialized = new CStateEx(QStringLiteral("Initialized"), q);
    State.Initialized->setStateInfo(CFluxanaControlQt::tr("Initialized"));
    // Idle and Pumping lie inside Initialized, so Initialize or InitializationRequired takes
    // effect from either of them.
    State.Idle = new CStateEx(QStringLiteral("Idle"), State.Initialized);
    State.Idle->setStateInfo(CFluxanaControlQt::tr("Idle"));
    State.Idle->setEntryActivity(q, SLOT(onIdleEntered(QEvent*)));
    // Parallel, so both syringe pumps' pumping states are active at the same time.
    State.Pumping = new CStateEx(QStringLiteral("Pumping"), QState::ParallelStates, State.Initialized);
    State.Pumping->setStateInfo(CFluxanaControlQt::tr("Pumping"));
    State.Pumping->setEntryActivity(q, SLOT(onPumpingEntered(QEvent*)));
    buildPumpingState();
    // A StartPumping while pumping passes through this state and back, which runs Pumping's entry
    // activity again with the new command.
    State.ReenterPumping = new CStateEx(QStringLiteral("ReenterPumping"), State.Initialized);
    QObject::connect(State.ReenterPumping, &CStateEx::entered, q, [this](QEvent* Event) {
        try {
            // Ahead of every queued command, so that a stop posted after the
            // change is handled in Pumping and not dropped here.
            if (auto* Command = dynamic_cast<CFluxanaEvent*>(Event)) {
                post(Command->clone(), QStateMachine::HighPriority);
            }
            for (CFluxanaPumpingState* Pumping : State.SyringePumpPumping) {
                // The per-state dosed volumes restart for the new command; the accumulated total
                // in the private object is untouched.
                Pumping->resetDosedVolume();
            }
        } catch (...) {
            logException("ReenterPumping");
        }
    });
    State.Initialized->setInitialState(State.Idle);

    State.NotInitialized->addEventTransition(Initialize, State.Initializing, QStringLiteral("Initialize"));
    // Initialize while initialized restarts initialization from Idle or Pumping.
    State.Initialized->addEventTransition(Initialize, State.Initializing, QStringLiteral("Reinitialize"));
    State.Initializing->addEventTransition(StopPumping, State.NotInitialized, QStringLiteral("StopInitialization"));
    State.Initializing->addEventTransition(InitializingFailed, State.NotInitialized,
                                           QStringLiteral("InitializingFailed"));
    // The activity-finished transition is the success path; both initializing slots call leave()
    // when nothing more is needed.
    State.Initializing->addActivityFinishedTransition(State.Initialized);
    State.Initialized->addEventTransition(InitializationRequired, State.NotInitialized,
                                          QStringLiteral("InitializationRequired"));
    State.Idle->addEventTransition(StartPumping, State.Pumping, QStringLiteral("StartPumping"), q,
                                   SLOT(onStartPumpingTriggered()));
    State.Pumping->addEventTransition(StopPumping, State.Idle, QStringLiteral("StopPumping"));
    // A Pumping activity that finishes by itself returns to Idle, whose entry stops the pumps.
    State.Pumping->addActivityFinishedTransition(State.Idle);
    State.Pumping->addEventTransition(StartPumping, State.ReenterPumping, QStringLiteral("ChangePumping"));
    State.ReenterPumping->addEventTransition(StartPumping, State.Pumping, QStringLiteral("ChangePumping"));

    q->setInitialState(State.NotInitialized);
}

void FluxanaControlQtPrivate::buildPumpingState()
{
    // Index i of the pumping states matches Parameters.m_Config[i] and FluxanaValves[i].
    for (int Index = 0; Index < 2; ++Index) {
        State.SyringePumpPumping[Index] =
            new CFluxanaPumpingState(QStringLiteral("SyringePumpPumping%1").arg(Index), State.Pumping);
    }
    State.SyringePumpPumping[0]->setLinkedState(State.SyringePumpPumping[1]);
    State.SyringePumpPumping[1]->setLinkedState(State.SyringePumpPumping[0]);
    for (CFluxanaPumpingState* Pumping : State.SyringePumpPumping) {
        QObject::connect(Pumping, SIGNAL(dispensingFinished(double, double)), _this,
                         SLOT(onPumpFinishedDispensing(double, double)));
    }
}

void FluxanaControlQtPrivate::initialSelectAsipiratingDispensingPump()
{
    // Both pumps must be set; the message numbers them from 1.
    ISyringePumpInterface* Pumps[2] = {_this->syringePump(0), _this->syringePump(1)};
    for (int Index = 0; Index < 2; ++Index) {
        CNullPointerException::throwIfNull(Pumps[Index], _this->objectName().toStdString() + ": syringe pump " +
                                                             std::to_string(Index + 1) + " is not set");
    }
    const double Level0 = Pumps[0]->syringeFillLevelWithUnit(ml).value();
    const double Level1 = Pumps[1]->syringeFillLevelWithUnit(ml).value();
    // The fuller syringe dispenses first. With 30 ml in pump 1 and 10 ml in pump 2, index 0
    // dispenses and index 1 aspirates; equal levels make pump 2 dispense.
    if (Level0 > Level1) {
        AspiratingPumpIndex = 1;
        DispensingPumpIndex = 0;
    } else {
        AspiratingPumpIndex = 0;
        DispensingPumpIndex = 1;
    }
    State.SyringePumpPumping[DispensingPumpIndex]->setInitialStateDispensing(true);
    State.SyringePumpPumping[AspiratingPumpIndex]->setInitialStateDispensing(false);
}

int FluxanaControlQtPrivate::deviceIndexForMode(Fluxana::ePumpModeId Mode) const
{
    // Any mode other than Dispensing maps to the aspirating pump.
    return Mode == Fluxana::Dispensing ? DispensingPumpIndex : AspiratingPumpIndex;
}

const stPumpConfig& FluxanaControlQtPrivate::pumpConfigForMode(Fluxana::ePumpModeId Mode) const
{
    // Any index other than 0 selects configuration 1.
    return Parameters.m_Config[deviceIndexForMode(Mode) == 0 ? 0 : 1];
}

ISyringePumpInterface* FluxanaControlQtPrivate::syringePumpForMode(Fluxana::ePumpModeId Mode) const
{
    return pumpConfigForMode(Mode).Pump;
}

CFluxanaValve* FluxanaControlQtPrivate::valve(Fluxana::ePumpModeId Mode) const
{
    return FluxanaValves[deviceIndexForMode(Mode) == 0 ? 0 : 1];
}

void FluxanaControlQtPrivate::stopPumps()
{
    // Both pumps are stopped under one hold of the interlock; a failure on one is logged and the
    // other is still stopped.
    CDeviceAcessGuard Guard(DeviceAccessInterlock);
    for (int Index = 0; Index < 2; ++Index) {
        try {
            ISyringePumpInterface* Pump = Parameters.m_Config[Index].Pump;
            if (!Pump) {
                continue;
            }
            const double Acceleration = Pump->maximumFlowAcceleration();
            // The flow profile is set to the pump's maximum flow acceleration before the stop
            // command.
            Pump->setFlowProfile(Acceleration, Acceleration);
            Pump->stopPumping();
        } catch (...) {
            logException(Index == 0 ? "stopping syringe pump 1" : "stopping syringe pump 2");
        }
    }
}

void FluxanaControlQtPrivate::post(QEvent* Event, QStateMachine::EventPriority Priority)
{
    // Ownership is taken at once, so an event dropped because the machine is not running is
    // deleted.
    std::unique_ptr<QEvent> Owned(Event);
    if (!_this->isRunning()) {
        LOG4CPLUS_DEBUG(_this->logger(), _this->objectName().toStdString()
                                             << ": state machine not running, event " << Owned->type() << " dropped");
        return;
    }
    _this->postEvent(Owned.release(), Priority);
}

void FluxanaControlQtPrivate::logException(const char* Where)
{
    try {
        std::string What = "unknown exception";
        try {
            // Rethrows the exception currently being handled, so this must be called from inside a
            // catch block; a std::exception supplies its what() text.
            throw;
        } catch (const std::exception& Exception) {
            What = Exception.what();
        } catch (...) {
        }
        LOG4CPLUS_ERROR(_this->logger(), _this->objectName().toStdString() << ": exception in " << Where << ": " << What);
    } catch (...) {
        // Logging itself must not throw out of a handler.
    }
}

// ---------------------------------------------------------------------------
// The controller

CFluxanaControlQt::CFluxanaControlQt(const std::string& Name, QObject* Parent)
    : QtVorlix::CStateMachine(Parent), d(new FluxanaControlQtPrivate(this))
{
    setObjectName(QString::fromUtf8(Name.c_str()));
    setLogger(QStringLiteral("FluxanaPumpLogger"));
    LOG4CPLUS_TRACE(logger(), Name << ": FluxanaPumpLogger assigned to FluxanaControlQt");
    // The states are built before the valves, which are created only once the machine's structure
    // exists.
    d->buildStateMachine();
    try {
        d->FluxanaValves[0] = new CFluxanaValve(Name + "_Valve1");
        d->FluxanaValves[1] = new CFluxanaValve(Name + "_Valve2");
    } catch (...) {
        // If creating valve 2 throws, valve 1 and the private object are deleted here and the
        // exception goes on to the caller.
        delete d->FluxanaValves[0];
        delete d;
        d = nullptr;
        throw;
    }
}

CFluxanaControlQt::~CFluxanaControlQt()
{
    delete d->FluxanaValves[0];
    delete d->FluxanaValves[1];
    d->FluxanaValves[0] = nullptr;
    d->FluxanaValves[1] = nullptr;
    delete d;
    d = nullptr;
}

void CFluxanaControlQt::setDeviceAccessInterlock(const IDeviceAccessInterlock* Interlock)
{
    // Null restores the built-in single-threaded interlock.
    d->DeviceAccessInterlock = Interlock ? Interlock : &d->_InterlockSingleThreaded;
}

const IDeviceAccessInterlock* CFluxanaControlQt::deviceAccessInterlock() const
{
    return d->DeviceAccessInterlock;
}

void CFluxanaControlQt::setParameters(const CFluxanaParam& Parameters)
{
    // Parameters are refused while pumping; the check runs before the interlock is taken.
    if (isPumping()) {
        const std::string Message = "Setting continuous flow parameters of device " + objectName().toStdString() +
                                    " is  not permitted if pumping is active. Stop pump before you set parameters.";
        logExceptionThrown("CDeviceAccessException", Message);
        throw CDeviceAccessException(1, Message);
    }
    {
        CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
        for (int Index = 0; Index < 2; ++Index) {
            const stPumpConfig& Config = Parameters.m_Config[Index];
            // A pumping state gets a new pump only when the pointer changed; both valve
            // configurations are pushed on each call.
            if (Config.Pump != d->Parameters.m_Config[Index].Pump) {
                d->State.SyringePumpPumping[Index]->setSyringePump(Config.Pump);
            }
            d->FluxanaValves[Index]->setConfig(0, Config.ValveConfig[0]);
            d->FluxanaValves[Index]->setConfig(1, Config.ValveConfig[1]);
        }
        d->Parameters = Parameters;
    }
    // A new configuration forces reinitialization: an initialized controller, whether Idle or
    // Pumping, falls back to NotInitialized.
    if (isInitialized()) {
        d->post(new QEvent(static_cast<QEvent::Type>(InitializationRequired)));
    }
}

const CFluxanaParam& CFluxanaControlQt::parameters() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    // The returned reference is read after the guard ends; copyOfParameters returns a copy taken
    // under the interlock.
    return d->Parameters;
}

const stPumpConfig& CFluxanaControlQt::constPumpConfig(uint8_t Index) const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    // Any index other than 0 selects configuration 1.
    return d->Parameters.m_Config[Index == 0 ? 0 : 1];
}

stPumpConfig& CFluxanaControlQt::pumpConfig(uint8_t Index)
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    return d->Parameters.m_Config[Index == 0 ? 0 : 1];
}

CFluxanaParam CFluxanaControlQt::copyOfParameters() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    return d->Parameters;
}

ISyringePumpInterface* CFluxanaControlQt::syringePump(uint8_t Index) const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    return d->Parameters.m_Config[Index == 0 ? 0 : 1].Pump;
}

CFluxanaValve* CFluxanaControlQt::fluxanaValve(uint8_t Index) const
{
    // Unlike the pump accessors, the valve index is checked and not clamped.
    if (Index > 1) {
        throw std::out_of_range("Invalid continuous flow valve index " + std::to_string(Index));
    }
    return d->FluxanaValves[Index];
}

void CFluxanaControlQt::initialize()
{
    d->post(CFluxanaEvent::initializeEvent());
}

void CFluxanaControlQt::stopPumping()
{
    d->post(new QEvent(static_cast<QEvent::Type>(StopPumping)));
}

void CFluxanaControlQt::pumpVolume(const CValueWithUnit& Volume, const CValueWithUnit& Flow)
{
    d->post(CFluxanaEvent::pumpVolumeEvent(Volume, Flow));
}

void CFluxanaControlQt::generateFlow(const CValueWithUnit& Flow)
{
    d->post(CFluxanaEvent::generateFlowEvent(Flow));
}

bool CFluxanaControlQt::isPumping() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    return d->State.Pumping->isActive();
}

bool CFluxanaControlQt::isInitializing() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    return d->State.Initializing->isActive();
}

bool CFluxanaControlQt::isInitialized() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    return d->State.Initialized->isActive();
}

CValueWithUnit CFluxanaControlQt::targetFlow() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    return d->DosingParameters.TargetFlow;
}

CValueWithUnit CFluxanaControlQt::currentFlow() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    // Reports the target flow while Pumping is active, and zero in the target flow's unit
    // otherwise.
    if (isPumping()) {
        return targetFlow();
    }
    return CValueWithUnit(0.0, d->DosingParameters.TargetFlow.unit());
}

const stDosingParameters& CFluxanaControlQt::dosingParamaters() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    return d->DosingParameters;
}

CValueWithUnit CFluxanaControlQt::dosedVolume() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    // Adds both pumping states' current dosed volumes to the finished portions. For example, 2 ml
    // + 0.5 ml + 10 ml gives 12.5 ml, converted to the target volume's unit.
    const double Dosed_ml = d->State.SyringePumpPumping[0]->dosedVolume_ml() +
                            d->State.SyringePumpPumping[1]->dosedVolume_ml() + d->DosedVolume_ml;
    return CValueWithUnit(Dosed_ml, ml).convertToUnit(d->DosingParameters.TargetVolume.unit());
}

CValueWithUnit CFluxanaControlQt::accumulatedVolume() const
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    // The same sum for dispensed volume, using the accumulated total, which is not reset by a new
    // command.
    const double Accumulated_ml = d->State.SyringePumpPumping[0]->dispensedVolume_ml() +
                                  d->State.SyringePumpPumping[1]->dispensedVolume_ml() + d->AccumulatedVolume_ml;
    return CValueWithUnit(Accumulated_ml, ml).convertToUnit(d->DosingParameters.TargetVolume.unit());
}

void CFluxanaControlQt::onInitializingEntered()
{
    try {
        d->initialSelectAsipiratingDispensingPump();
        const CFluxanaParam Parameters = copyOfParameters();
        ISyringePumpInterface* Dispensing = d->syringePumpForMode(Fluxana::Dispensing);
        ISyringePumpInterface* Aspirating = d->syringePumpForMode(Fluxana::Aspirating);

        // The volume the aspirating syringe still lacks to reach the refill volume; for example, a
        // 20 ml refill volume with 5 ml inside gives 15 ml.
        const double RefillVolume_ml =
            Parameters.refillVolume(ml).value() - Aspirating->syringeFillLevelWithUnit(ml).value();
        const double RefillTime_s = Parameters.refillSecondsForVolume(RefillVolume_ml);
        // The dispensing pump must cover the other pump's whole refill plus the safety, cross-flow
        // and overlap times.
        const double DispenseDuration_s = RefillTime_s + Parameters.safetyDuration_s() +
                                          Parameters.realCrossFlowDuration_s() + Parameters.m_OverlapSeconds;
        const double MinDispenseFillLevel_ml =
            Parameters.minDispenseFillLevelForDuration_ml(Parameters.maximumFlow(ml_s), DispenseDuration_s);
        const double MaxDispenseFillLevel_ml =
            CFluxanaParam::toVolumeUnit(Dispensing->maximumVolume(), Dispensing, ml);
        // The prefill target is the level needed for that duration at maximum flow, capped by the
        // syringe's maximum volume; needing 40 ml in a 25 ml syringe gives 25 ml.
        const double TargetLevel_ml = std::min(MinDispenseFillLevel_ml, MaxDispenseFillLevel_ml);
        const double CurrentDispenseFillLevel_ml =
            CFluxanaParam::toVolumeUnit(Dispensing->syringeFillLevel(), Dispensing, ml);

        const std::string Name = objectName().toStdString();
        LOG4CPLUS_TRACE(logger(), Name << ": RefillVolume_ml " << RefillVolume_ml);
        LOG4CPLUS_TRACE(logger(), Name << ": RefillTime_s " << RefillTime_s);
        LOG4CPLUS_TRACE(logger(), Name << ": DispenseDuration_s " << DispenseDuration_s);
        LOG4CPLUS_TRACE(logger(), Name << ": MaxDispenseFillLevel_ml " << MaxDispenseFillLevel_ml);
        LOG4CPLUS_TRACE(logger(), Name << ": MinDispenseFillLevel_ml " << TargetLevel_ml);
        LOG4CPLUS_TRACE(logger(), Name << ": CurrentDispenseFillLevel_ml " << CurrentDispenseFillLevel_ml);

        // Only a syringe below target is filled, after its valve is switched to the aspirating
        // position and at refill flow; otherwise initialization ends at once.
        if (TargetLevel_ml > CurrentDispenseFillLevel_ml) {
            {
                CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
                d->valve(Fluxana::Dispensing)->switchToPosition(Fluxana::ValvePosAspirating);
            }
            const double Acceleration = Dispensing->maximumFlowAcceleration();
            Dispensing->setFlowProfile(Acceleration, Acceleration);
            Dispensing->setSyringeFillLevel(CValueWithUnit(TargetLevel_ml, ml), Parameters.refillFlow());
        } else {
            d->State.Initializing->leave();
        }
        // Both pumping states' histories are cleared for the next pumping run.
        for (CFluxanaPumpingState* Pumping : d->State.SyringePumpPumping) {
            Pumping->resetHistory();
        }
    } catch (...) {
        d->logException("Initializing");
        // Posting InitializingFailed sends the machine back to NotInitialized.
        d->post(new QEvent(static_cast<QEvent::Type>(InitializingFailed)));
    }
}

void CFluxanaControlQt::doInitializing()
{
    try {
        ISyringePumpInterface* Pumps[2] = {syringePump(0), syringePump(1)};
        CNullPointerException::throwIfNull(Pumps[0], objectName().toStdString() + ": syringe pump 1 is not set");
        CNullPointerException::throwIfNull(Pumps[1], objectName().toStdString() + ": syringe pump 2 is not set");
        // While either pump still moves, nothing changes and initialization waits.
        if (Pumps[0]->isPumping() || Pumps[1]->isPumping()) {
            return;
        }
        // A faulted pump fails initialization instead of completing it.
        if (Pumps[0]->isInFaultState() || Pumps[1]->isInFaultState()) {
            d->post(new QEvent(static_cast<QEvent::Type>(InitializingFailed)));
        } else {
            d->State.Initializing->leave();
        }
    } catch (...) {
        d->logException("Initializing");
        d->post(new QEvent(static_cast<QEvent::Type>(InitializingFailed)));
    }
}

void CFluxanaControlQt::onInitializingExited()
{
    // The pumps are stopped on every exit from Initializing, whether it succeeded, failed or was
    // stopped.
    d->stopPumps();
}

void CFluxanaControlQt::onPumpingEntered(QEvent* e)
{
    try {
        // Pumping is entered from Idle and from ReenterPumping; each command replaces the dosing
        // parameters and restarts the dosed total.
        if (auto* Command = dynamic_cast<CFluxanaEvent*>(e)) {
            CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
            d->DosedVolume_ml = 0.0;
            d->DosingParameters = Command->param();
        }
    } catch (...) {
        d->logException("Pumping");
    }
}

void CFluxanaControlQt::onIdleEntered(QEvent*)
{
    d->stopPumps();
}

// Each pumping state reports a finished portion here, and the portion is added to the totals that
// dosedVolume() and accumulatedVolume() sum.
void CFluxanaControlQt::onPumpFinishedDispensing(double DispensedVolume_ml, double DosedVolume_ml)
{
    CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
    d->AccumulatedVolume_ml += DispensedVolume_ml;
    d->DosedVolume_ml += DosedVolume_ml;
}

// This runs on the Idle to Pumping transition, so each run starts with zero dosed volume per state
// while the accumulated total is kept.
void CFluxanaControlQt::onStartPumpingTriggered()
{
    try {
        CDeviceAcessGuard Guard(d->DeviceAccessInterlock);
        for (CFluxanaPumpingState* Pumping : d->State.SyringePumpPumping) {
            Pumping->resetDosedVolume();
        }
    } catch (...) {
        d->logException("StartPumping");
    }
}

} // namespace Vxl
