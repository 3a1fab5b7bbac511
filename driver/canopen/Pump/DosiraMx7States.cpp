/*
 * Runs the complex set-up tasks of an Mx7 pump axis as states: a shared base CDosiraMx7State and
 * the coupling-reset, mount-position, syringe-pull, zero-search and encoder-initialisation states
 * built on it. A task's onEntry prepares the axis, then the entered and processing slots of its
 * substates start moves and poll the axis and sensors on each pass, triggering asynchronous
 * transitions toward a final substate; onExit stops motion and undoes the preparation. A failure
 * sets a per-state flag through emitErrorAndFinish, and every later slot checks that flag and
 * returns early. Each slot body runs inside guarded, which hands any exception to the state
 * machine's handleException. All pauses go through one process-wide wait function that can be
 * swapped under a mutex.
 */
#include <driver/canopen/Pump/DosiraMx7States.h>

#include <driver/canopen/Pump/DosiraMx7AxisInterfacePrivate.h>
#include <driver/canopen/Pump/DosiraMx7StateMachine.h>

#include <common/Exceptions.h>
#include <common/SiUnits.h>
#include <core/IDeviceInterface.h>
#include <core/IObjectDictionaryInterface.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>

#include <log4cplus/loggingmacros.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

namespace Vxl {

namespace {

// CiA 402 software position limit object; CInitEncoderState::onEntry writes subindex 1 as the
// minimum and subindex 2 as the maximum.
const uint16_t H607D_SOFTWARE_POSITION_LIMIT = 0x607D;
// Written raw as int32 to 0x607D before the encoder search moves, widening the limits to plus and
// minus one billion.
const int32_t EncoderInitLimitMin = -1000000000;
const int32_t EncoderInitLimitMax = 1000000000;
// Force reading below which the coupling reset stops its tension-removing move and goes on to
// unlocking.
const double RemovingTensionForce_kN = 0.2;
// Force reading below which the zero search stops backing off and zeroes the absolute encoder.
const double ZeroSearchForce_kN = 0.1;
// Device increments, converted by toSiPosition; each unlock move goes this far in the negative
// direction.
const double UnlockDistance_inc = 2000.0;
// The counter test is a strict greater-than, so one reset starts up to twelve unlock moves: one on
// entry and eleven repeats, counter 1 to 11, before the pass that sees 11 ends the step.
const int MaxCouplingUnlockRepeats = 10;
// Device acceleration units of the unlock moves.
const double UnlockAcceleration_dev = 100000000.0;

// Millimetres and millimetres per second.
const SiUnits::CUnit& taskUnit()
{
    // A function-local static is built once, on first use, and C++11 makes that first
    // initialisation thread-safe.
    static const SiUnits::CUnit Unit(SiUnits::MILLI, SiUnits::METERS, SiUnits::PER_SECOND);
    return Unit;
}

// Guards g_Wait, which any state may read while another thread swaps it through setWaitFunction.
std::mutex g_WaitMutex;
// Empty by default, and while empty wait falls back to defaultWait.
CDosiraMx7State::tWaitFunction g_Wait;

void defaultWait(unsigned Msecs)
{
    // sleep_for continues with the time left after an interruption.
    std::this_thread::sleep_for(std::chrono::milliseconds(Msecs));
}

} // namespace

// ---------------------------------------------------------------------------
// CDosiraMx7State

CDosiraMx7State::CDosiraMx7State(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name,
                                 Kelvo::CState* parent)
    : Kelvo::CState(Name, parent), m_Device(Device)
{
}

// Pops one element at a time, so the owned substates are destroyed from the last one added to the
// first.
CDosiraMx7State::~CDosiraMx7State()
{
    while (!m_OwnedStates.empty())
        m_OwnedStates.pop_back();
}

// _this is the public axis interface kept by the private device object.
IDosiraMx7AxisInterface* CDosiraMx7State::DosiraMx7AxisInterface() const
{
    return m_Device->_this;
}

// dynamic_cast yields null if the state is not run by a CDosiraMx7StateMachine; callers
// dereference the result unchecked, so that machine is a precondition.
CDosiraMx7StateMachine* CDosiraMx7State::DosiraMx7StateMachine() const
{
    return dynamic_cast<CDosiraMx7StateMachine*>(machine());
}

// One static logger, shared by every state instance.
log4cplus::Logger CDosiraMx7State::logger() const
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance("DosiraMx7StateMachineLogger");
    return Logger;
}

// The flag is ignored and true is always passed, so the machine's errorOcurred signal is emitted
// on every exception.
void CDosiraMx7State::handleException(const std::string& Message, bool)
{
    DosiraMx7StateMachine()->handleException(Message, true);
}

// The flag is set before finished fires, so anything reacting to finished already sees
// finishedWithCode() as true; the EMCY code is reported last.
void CDosiraMx7State::emitErrorAndFinish(uint16_t ErrorCode)
{
    m_FinishedWithCode = true;
    finished(this);
    DosiraMx7StateMachine()->emitEmergencyEvent(ErrorCode);
}

// Returns true only when it has ended the task with EMCY_TASK_COUPLING, and callers then return at
// once without moving the axis.
bool CDosiraMx7State::checkAndEmitCouplingSensorErrors()
{
    IDosiraMx7AxisInterface* Axis = DosiraMx7AxisInterface();
    if (!Axis->isCouplingSensorActive())
        return false;
    LOG4CPLUS_INFO(logger(), "Finishing " << name() << " of axis " << Axis->device()->getName()
                                          << " - coupling sensor is active.");
    emitErrorAndFinish(IDosiraMx7AxisInterface::EMCY_TASK_COUPLING);
    return true;
}

// Returns the previous function so a test can restore it afterwards; setting an empty function
// brings back the plain sleep.
CDosiraMx7State::tWaitFunction CDosiraMx7State::setWaitFunction(tWaitFunction Wait)
{
    std::lock_guard<std::mutex> Guard(g_WaitMutex);
    tWaitFunction Previous = g_Wait;
    g_Wait = Wait;
    return Previous;
}

// catch (...) also stops non-std exceptions, so none leaves a slot or an entry or exit hook; the
// empty message goes to the machine, which triggers ProcessingError.
void CDosiraMx7State::guarded(const std::function<void()>& Work)
{
    try {
        Work();
    } catch (...) {
        LOG4CPLUS_ERROR(logger(), "Statemachine exception catched in state " << name());
        handleException(std::string(), true);
    }
}

// The function is copied under the lock and called outside it, so a long wait never blocks
// setWaitFunction or waits running on other threads.
void CDosiraMx7State::wait(unsigned Msecs) const
{
    tWaitFunction Wait;
    {
        std::lock_guard<std::mutex> Guard(g_WaitMutex);
        Wait = g_Wait;
    }
    if (Wait)
        Wait(Msecs);
    else
        defaultWait(Msecs);
}

// Emits finished without setting the failure flag, which marks a successful end, unlike
// emitErrorAndFinish.
void CDosiraMx7State::finish()
{
    finished(this);
}

// Acts only on a disabled drive, and clears any pending fault before enabling it.
void CDosiraMx7State::enableIfNeeded()
{
    IAxisInterface* Axis = DosiraMx7AxisInterface()->axisInterface();
    if (!Axis->isEnabled()) {
        Axis->clearFault();
        Axis->enable();
    }
}

namespace {

IAxisInterface* axisOf(IDosiraMx7AxisInterfacePrivate* d)
{
    return d->_this->axisInterface();
}

// Converts a speed given in mm/s into the axis velocity unit; for example, velocity_mm_s(d, 1.0)
// is 1 mm/s.
double velocity_mm_s(IDosiraMx7AxisInterfacePrivate* d, double Value)
{
    return axisOf(d)->siUnits()->siUnitToVelocityUnit(Value, taskUnit());
}

// Converts a length given in mm into the axis position unit.
double distance_mm(IDosiraMx7AxisInterfacePrivate* d, double Value)
{
    return axisOf(d)->siUnits()->siUnitToPositionUnit(Value, taskUnit());
}

// Throws CConfigurationException when no force sensor is assigned; inside guarded this becomes a
// ProcessingError.
double forceReading(IDosiraMx7AxisInterfacePrivate* d)
{
    if (d->ForceSensor == nullptr)
        throw CConfigurationException(d->_this->device(), "force sensor not assigned before connect");
    return d->ForceSensor->readInput();
}

// Throws in the same way when no syringe sensor is assigned.
bool syringeDetected(IDosiraMx7AxisInterfacePrivate* d)
{
    if (d->SyringeSensor == nullptr)
        throw CConfigurationException(d->_this->device(), "syringe sensor not assigned before connect");
    return d->SyringeSensor->isOn();
}

// Creates a child state with its do-activity enabled; the slots connected to its processing signal
// do the polling.
Kelvo::CState* subState(Kelvo::CState* Parent, const std::string& Name)
{
    Kelvo::CState* State = new Kelvo::CState(Name, Parent);
    State->enableDoActivity(true);
    return State;
}

// pOwner is captured as a raw pointer, so the owner has to outlive the signals of State.
template <class Owner>
void connectSlots(Kelvo::CState* State, Owner* pOwner, void (Owner::*Entered)(Kelvo::CAbstractState*),
                  void (Owner::*Processing)(Kelvo::CAbstractState*))
{
    State->entered.connect([pOwner, Entered](Kelvo::CAbstractState* Sender) { (pOwner->*Entered)(Sender); });
    State->processing.connect(
        [pOwner, Processing](Kelvo::CAbstractState* Sender) { (pOwner->*Processing)(Sender); });
}

} // namespace

// The common success test: the axis has stopped and no error code has ended the task.
bool CDosiraMx7State::moveEndedWithoutCode() const
{
    return !finishedWithCode() && axisOf(m_Device)->isStopped();
}

// ---------------------------------------------------------------------------
// CResettingCouplingState

CResettingCouplingState::CResettingCouplingState(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name,
                                                 Kelvo::CState* parent)
    : CDosiraMx7State(Device, Name, parent)
{
    // Substates run in the order RemovingTension, then UnlockingCoupling, then Final.
    State.RemovingTension = adopt(subState(this, "RemovingTension"));
    connectSlots(State.RemovingTension, this, &CResettingCouplingState::onRemovingTensionEntered,
                 &CResettingCouplingState::onRemovingTensionProcessing);
    State.UnlockingCoupling = adopt(subState(this, "UnlockingCoupling"));
    connectSlots(State.UnlockingCoupling, this, &CResettingCouplingState::onUnlockingCouplingEntered,
                 &CResettingCouplingState::onUnlockingCouplingProcessing);
    State.Final = adopt(new Kelvo::CFinalState("ResettingCouplingFinal", this));
    Transition.RemovingTensionFinished =
        State.RemovingTension->addTransitionTo(State.UnlockingCoupling, "RemovingTransitionFinished");
    Transition.UnlockingCouplingFinished =
        State.UnlockingCoupling->addTransitionTo(State.Final, "UnlockingCouplingFinished");
    setInitialState(State.RemovingTension);
}

// Clears a failure flag left from an earlier run. Settings are backed up before anything changes,
// so onExit always has something to restore. If the coupling sensor is inactive, there is nothing
// to reset and the task finishes at once. Kelvo::CState::onEntry runs last, after the axis has
// been prepared.
void CResettingCouplingState::onEntry()
{
    clearFinishedWithCode();
    guarded([this] {
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        m_Device->backupCurrentSettings();
        if (!Mx7->isCouplingSensorActive()) {
            finish();
            return;
        }
        Mx7->writeSafetyOverwriteOutput(true);
        Mx7->writeMaxForce_kN(m_Device->ServiceMaxForce_kN);
        IAxisInterface* Axis = Mx7->axisInterface();
        Axis->clearFault();
        Axis->enable();
        wait(500);
    });
    Kelvo::CState::onEntry();
}

// Drives toward the negative limit at 1 mm/s, unless the task has already failed or the coupling
// has come free.
void CResettingCouplingState::onRemovingTensionEntered(Kelvo::CAbstractState*)
{
    guarded([this] {
        if (finishedWithCode() || !DosiraMx7AxisInterface()->isCouplingSensorActive())
            return;
        axisOf(m_Device)->moveToLimit(-velocity_mm_s(m_Device, 1.0));
        wait(200);
    });
}

// Three ways out: the sensor clears, which finishes the whole task; the axis stops on its own,
// which continues after 200 ms; or the force falls below 0.2, which stops the axis and continues
// at once.
void CResettingCouplingState::onRemovingTensionProcessing(Kelvo::CAbstractState*)
{
    guarded([this] {
        if (finishedWithCode())
            return;
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        if (!Mx7->isCouplingSensorActive()) {
            finish();
        } else if (axisOf(m_Device)->isStopped()) {
            wait(200);
            Transition.RemovingTensionFinished->trigger(Kelvo::CTransition::Async);
        } else if (forceReading(m_Device) < RemovingTensionForce_kN) {
            Mx7->baseClassAxisStopMove();
            Transition.RemovingTensionFinished->trigger(Kelvo::CTransition::Async);
        }
    });
}

// The counter restarts on every entry. Acceleration and deceleration are both set to
// UnlockAcceleration_dev after conversion into axis units.
void CResettingCouplingState::onUnlockingCouplingEntered(Kelvo::CAbstractState*)
{
    guarded([this] {
        CouplingUnlockCounter = 0;
        if (finishedWithCode() || !DosiraMx7AxisInterface()->isCouplingSensorActive())
            return;
        IAxisInterface* Axis = axisOf(m_Device);
        const double a = Axis->siUnits()->toAccelerationUnit(UnlockAcceleration_dev);
        Axis->setMotionProfile(a, a);
        startUnlockMove();
    });
}

// One step of 2000 increments backward at 1 mm/s, followed by a 200 ms settle.
void CResettingCouplingState::startUnlockMove()
{
    IAxisInterface* Axis = axisOf(m_Device);
    const double Distance = Axis->toSiPosition(UnlockDistance_inc);
    Axis->moveDistance(-Distance, velocity_mm_s(m_Device, 1.0));
    wait(200);
}

// Ends the step when the sensor clears or the repeat budget is spent; otherwise it starts a new
// step each time the previous one has stopped.
void CResettingCouplingState::onUnlockingCouplingProcessing(Kelvo::CAbstractState*)
{
    guarded([this] {
        if (finishedWithCode())
            return;
        if (!DosiraMx7AxisInterface()->isCouplingSensorActive() || CouplingUnlockCounter > MaxCouplingUnlockRepeats) {
            Transition.UnlockingCouplingFinished->trigger(Kelvo::CTransition::Async);
        } else if (axisOf(m_Device)->isStopped()) {
            ++CouplingUnlockCounter;
            startUnlockMove();
        }
    });
}

// The safety overwrite output is released and the backup restored before the 500 ms pause. The
// drive is re-enabled only when the coupling sensor is clear.
void CResettingCouplingState::onExit()
{
    Kelvo::CState::onExit();
    guarded([this] {
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        Mx7->writeSafetyOverwriteOutput(false);
        m_Device->restoreSettingsFromBackup();
        wait(500);
        if (!Mx7->isCouplingSensorActive()) {
            IAxisInterface* Axis = Mx7->axisInterface();
            Axis->clearFault();
            Axis->enable();
        }
    });
}

// ---------------------------------------------------------------------------
// CMoveToMountPositionState

CMoveToMountPositionState::CMoveToMountPositionState(IDosiraMx7AxisInterfacePrivate* Device,
                                                     const std::string& Name, Kelvo::CState* parent)
    : CDosiraMx7State(Device, Name, parent)
{
}

// The backup comes before the coupling check, so even a task that ends on a coupling error
// restores valid settings in onExit.
void CMoveToMountPositionState::onEntry()
{
    clearFinishedWithCode();
    guarded([this] {
        m_Device->backupCurrentSettings();
        if (checkAndEmitCouplingSensorErrors())
            return;
        DosiraMx7AxisInterface()->enableServiceMode(true);
        enableIfNeeded();
        startMove();
    });
    Kelvo::CState::onEntry();
}

void CMoveToMountPositionState::startMove()
{
    DosiraMx7AxisInterface()->moveToSyringeMountPosition();
}

// Finishes successfully once the axis stands still without an error code.
void CMoveToMountPositionState::onProcessing()
{
    Kelvo::CState::onProcessing();
    guarded([this] {
        if (moveEndedWithoutCode())
            finish();
    });
}

// The move is stopped and service mode left before the backup is restored. After a 200 ms pause
// the drive is re-enabled, unless the coupling sensor is active.
void CMoveToMountPositionState::onExit()
{
    Kelvo::CState::onExit();
    guarded([this] {
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        Mx7->baseClassAxisStopMove();
        Mx7->enableServiceMode(false);
        m_Device->restoreSettingsFromBackup();
        wait(200);
        if (Mx7->isCouplingSensorActive())
            return;
        enableIfNeeded();
    });
}

// ---------------------------------------------------------------------------
// CPullSyringeState

CPullSyringeState::CPullSyringeState(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name,
                                     Kelvo::CState* parent)
    : CDosiraMx7State(Device, Name, parent)
{
}

// Same preparation as the mount move, except that no settings are backed up.
void CPullSyringeState::onEntry()
{
    clearFinishedWithCode();
    guarded([this] {
        if (checkAndEmitCouplingSensorErrors())
            return;
        DosiraMx7AxisInterface()->enableServiceMode(true);
        enableIfNeeded();
        startMove();
    });
    Kelvo::CState::onEntry();
}

// Pulls toward the negative limit at the device's maximum service velocity.
void CPullSyringeState::startMove()
{
    axisOf(m_Device)->moveToLimit(-m_Device->serviceVelocityMax());
}

void CPullSyringeState::onProcessing()
{
    Kelvo::CState::onProcessing();
    guarded([this] {
        if (moveEndedWithoutCode())
            finish();
    });
}

// Stops the move and leaves service mode; there is no backup to restore here.
void CPullSyringeState::onExit()
{
    Kelvo::CState::onExit();
    guarded([this] {
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        Mx7->baseClassAxisStopMove();
        Mx7->enableServiceMode(false);
        if (!Mx7->isCouplingSensorActive())
            enableIfNeeded();
    });
}

// ---------------------------------------------------------------------------
// CFindZeroState

CFindZeroState::CFindZeroState(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name,
                               Kelvo::CState* parent)
    : CDosiraMx7State(Device, Name, parent)
{
    // Substates run in the order FindingSyringeBase, then RemovingTension, then Final.
    State.FindingSyringeBase = adopt(subState(this, "FindingSyringeBase"));
    connectSlots(State.FindingSyringeBase, this, &CFindZeroState::onFindingSyringeBaseEntered,
                 &CFindZeroState::onFindingSyringeBaseProcessing);
    State.RemovingTension = adopt(subState(this, "RemovingTension"));
    connectSlots(State.RemovingTension, this, &CFindZeroState::onRemovingTensionEntered,
                 &CFindZeroState::onRemovingTensionProcessing);
    State.Final = adopt(new Kelvo::CFinalState("FindZeroFinal", this));
    Transition.SyringeBaseDetected =
        State.FindingSyringeBase->addTransitionTo(State.RemovingTension, "SyringeBaseDetected");
    Transition.TensionRemoved = State.RemovingTension->addTransitionTo(State.Final, "TensionRemoved");
    setInitialState(State.FindingSyringeBase);
}

// Does nothing while switching is disabled, so a parent such as CInitEncoderState keeps control of
// service mode.
void CFindZeroState::enableServiceMode(bool Enable)
{
    if (m_ServiceModeSwitchingEnabled)
        DosiraMx7AxisInterface()->enableServiceMode(Enable);
}

void CFindZeroState::enableServiceModeSwitching(bool Enable)
{
    m_ServiceModeSwitchingEnabled = Enable;
}

void CFindZeroState::startMoveToSyringeBase()
{
    DosiraMx7AxisInterface()->moveToSyringeMountPosition();
}

void CFindZeroState::onEntry()
{
    clearFinishedWithCode();
    guarded([this] {
        if (checkAndEmitCouplingSensorErrors())
            return;
        enableServiceMode(true);
        enableIfNeeded();
    });
    Kelvo::CState::onEntry();
}

// Starts the search move toward the syringe mount position.
void CFindZeroState::onFindingSyringeBaseEntered(Kelvo::CAbstractState*)
{
    guarded([this] {
        // A search given up on entry moves nothing.
        if (!finishedWithCode())
            startMoveToSyringeBase();
    });
}

// Waits for the axis to stop. A stop with the drive still enabled is treated as unexpected,
// because the search expects a quick stop that leaves the axis disabled.
void CFindZeroState::onFindingSyringeBaseProcessing(Kelvo::CAbstractState*)
{
    guarded([this] {
        IAxisInterface* Axis = axisOf(m_Device);
        if (finishedWithCode() || !Axis->isStopped())
            return;
        if (Axis->isEnabled()) {
            LOG4CPLUS_WARN(logger(), "Finishing FindZeroState of axis "
                                         << DosiraMx7AxisInterface()->device()->getName()
                                         << " - axis is enabled but should be disabled after quick stop.");
            emitErrorAndFinish(IDosiraMx7AxisInterface::EMCY_TASK_UNEXPECTED_CONDITION);
            return;
        }
        wait(500);
        Transition.SyringeBaseDetected->trigger(Kelvo::CTransition::Async);
    });
}

// Re-enables the drive and backs off 5 mm at 0.5 mm/s to take the load off the syringe base.
void CFindZeroState::onRemovingTensionEntered(Kelvo::CAbstractState*)
{
    guarded([this] {
        if (finishedWithCode() || checkAndEmitCouplingSensorErrors())
            return;
        IAxisInterface* Axis = axisOf(m_Device);
        Axis->clearFault();
        Axis->enable();
        Axis->moveDistance(-distance_mm(m_Device, 5.0), velocity_mm_s(m_Device, 0.5));
    });
}

// Keeps polling while the axis moves and the force is still at or above the threshold. A stopped
// axis skips the force read through short-circuiting, so a missing sensor cannot throw then. At
// the end it stops, disables, zeroes the absolute encoder and waits 500 ms.
void CFindZeroState::onRemovingTensionProcessing(Kelvo::CAbstractState*)
{
    guarded([this] {
        if (finishedWithCode())
            return;
        IAxisInterface* Axis = axisOf(m_Device);
        if (!Axis->isStopped() && !(forceReading(m_Device) < ZeroSearchForce_kN))
            return;
        DosiraMx7AxisInterface()->baseClassAxisStopMove();
        Axis->disable();
        DosiraMx7AxisInterface()->resetAbsoluteEncoderPosition();
        wait(500);
        Transition.TensionRemoved->trigger(Kelvo::CTransition::Async);
    });
}

// Re-enables the drive only when switching is enabled, so when nested, re-enabling is left to
// CInitEncoderState::onExit.
void CFindZeroState::onExit()
{
    Kelvo::CState::onExit();
    guarded([this] {
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        Mx7->baseClassAxisStopMove();
        enableServiceMode(false);
        wait(200);
        IAxisInterface* Axis = Mx7->axisInterface();
        if (!Mx7->isCouplingSensorActive() && !Axis->isEnabled() && m_ServiceModeSwitchingEnabled) {
            Axis->clearFault();
            Axis->enable();
        }
    });
}

// ---------------------------------------------------------------------------
// CInitEncoderState

CInitEncoderState::CInitEncoderState(IDosiraMx7AxisInterfacePrivate* Device, const std::string& Name,
                                     Kelvo::CState* parent)
    : CDosiraMx7State(Device, Name, parent)
{
    // Main path: MovingToLimitSwitch, MovingToZeroPosition, MovingOffset, then Final. If a syringe
    // is detected, MovingToLimitSwitch goes to the nested FindingZero, and from there to Final.
    State.MovingToLimitSwitch = adopt(subState(this, "MovingToLimitSwitch"));
    connectSlots(State.MovingToLimitSwitch, this, &CInitEncoderState::onMovingToLimitSwitchEntered,
                 &CInitEncoderState::onMovingToLimitSwitchProcessing);
    State.MovingToZeroPosition = adopt(subState(this, "MovingToZeroPosition"));
    connectSlots(State.MovingToZeroPosition, this, &CInitEncoderState::onMovingToZeroPositionEntered,
                 &CInitEncoderState::onMovingToZeroPositionProcessing);
    State.MovingOffset = adopt(subState(this, "MovingOffset"));
    connectSlots(State.MovingOffset, this, &CInitEncoderState::onMovingOffsetEntered,
                 &CInitEncoderState::onMovingOffsetProcessing);
    State.FindingZero = adopt(new CFindZeroState(Device, "FindingZero", this));
    // The nested zero search leaves service mode and the final re-enable to this state.
    State.FindingZero->enableServiceModeSwitching(false);
    State.Final = adopt(new Kelvo::CFinalState("InitEncoderFinal", this));
    Transition.LimitSwitchReached =
        State.MovingToLimitSwitch->addTransitionTo(State.MovingToZeroPosition, "LimitSwitchReached");
    Transition.ZeroPositionReached =
        State.MovingToZeroPosition->addTransitionTo(State.MovingOffset, "ZeroPositionReached");
    Transition.OffsetMoved = State.MovingOffset->addTransitionTo(State.Final, "OffsetMoved");
    Transition.SyringeDetected = State.MovingToLimitSwitch->addTransitionTo(State.FindingZero, "SyringeDetected");
    // Taken when FindingZero emits finished, which happens on success and also on its error path.
    Transition.ZeroPostionFound = State.FindingZero->addFinishedTransitionTo(State.Final);
    setInitialState(State.MovingToLimitSwitch);
}

// Disables the drive before resetting the encoder error. After 500 ms it enters service mode,
// widens the software limits and enables the drive again.
void CInitEncoderState::onEntry()
{
    clearFinishedWithCode();
    guarded([this] {
        if (checkAndEmitCouplingSensorErrors())
            return;
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        IAxisInterface* Axis = Mx7->axisInterface();
        if (Axis->isEnabled())
            Axis->disable();
        Mx7->resetAbsoluteEncoderError();
        wait(500);
        Mx7->enableServiceMode(true);
        // Local copies are needed because writeObjDicEntry takes the address and size of the
        // value.
        int32_t Min = EncoderInitLimitMin;
        int32_t Max = EncoderInitLimitMax;
        LOG4CPLUS_TRACE(logger(), "Setting limits of axis " << Mx7->device()->getName() << " to min: " << Min
                                                            << "  max: " << Max);
        IObjectDictionaryInterface* Od = Mx7->objectDictionary();
        Od->writeObjDicEntry(&Min, sizeof(Min), H607D_SOFTWARE_POSITION_LIMIT, 1, true);
        Od->writeObjDicEntry(&Max, sizeof(Max), H607D_SOFTWARE_POSITION_LIMIT, 2, true);
        Axis->clearFault();
        Axis->enable();
    });
    Kelvo::CState::onEntry();
}

// With a syringe present, the limit-switch search is skipped in favour of FindingZero. Otherwise
// the axis moves backward twice the travel range so it reaches the reverse switch from any
// position; for example, min -10 and max 90 give a range of 100 and a move of -200.
void CInitEncoderState::onMovingToLimitSwitchEntered(Kelvo::CAbstractState*)
{
    guarded([this] {
        // An initialisation given up on entry moves nothing.
        if (finishedWithCode())
            return;
        if (syringeDetected(m_Device)) {
            Transition.SyringeDetected->trigger(Kelvo::CTransition::Async);
            return;
        }
        IAxisInterface* Axis = axisOf(m_Device);
        const double Range = std::fabs(Axis->maxPosition() - Axis->minPosition());
        Axis->moveDistance(-2.0 * Range, Axis->maxVelocity());
        wait(200);
    });
}

// The syringe check runs on every pass, even during the move, so a detection diverts the search at
// once. Once the axis stops, it must be on the reverse limit switch; otherwise the task fails with
// EMCY_TASK_UNEXPECTED_CONDITION.
void CInitEncoderState::onMovingToLimitSwitchProcessing(Kelvo::CAbstractState*)
{
    guarded([this] {
        if (finishedWithCode())
            return;
        if (syringeDetected(m_Device)) {
            Transition.SyringeDetected->trigger(Kelvo::CTransition::Async);
            return;
        }
        if (!axisOf(m_Device)->isStopped())
            return;
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        if (Mx7->isLimitSwitchActive(CElmoAxis::LIMIT_SWITCH_REVERSE)) {
            Transition.LimitSwitchReached->trigger(Kelvo::CTransition::Async);
            wait(500);
            return;
        }
        LOG4CPLUS_WARN(logger(), "Finishing InitEncoderState of axis "
                                     << Mx7->device()->getName() << " - limit switch should be active but is not");
        emitErrorAndFinish(IDosiraMx7AxisInterface::EMCY_TASK_UNEXPECTED_CONDITION);
    });
}

// Moves forward from the switch by the magnitude of minPosition; for example, a minPosition of -12
// gives a move of +12.
void CInitEncoderState::onMovingToZeroPositionEntered(Kelvo::CAbstractState*)
{
    guarded([this] {
        if (finishedWithCode())
            return;
        IAxisInterface* Axis = axisOf(m_Device);
        Axis->moveDistance(std::fabs(Axis->minPosition()), Axis->maxVelocity());
        wait(200);
    });
}

// Once the move has stopped, the drive is disabled and that point becomes the encoder zero.
void CInitEncoderState::onMovingToZeroPositionProcessing(Kelvo::CAbstractState*)
{
    guarded([this] {
        IAxisInterface* Axis = axisOf(m_Device);
        if (finishedWithCode() || !Axis->isStopped())
            return;
        Axis->disable();
        DosiraMx7AxisInterface()->resetAbsoluteEncoderPosition();
        wait(500);
        Transition.ZeroPositionReached->trigger(Kelvo::CTransition::Async);
    });
}

// If the base-class maximum already lies above the actual position, no offset is moved. Otherwise
// the axis backs off to 1 mm inside the maximum; for example, a maximum of 80 and an actual
// position of 85 give a move of -(5 + 1 mm).
void CInitEncoderState::onMovingOffsetEntered(Kelvo::CAbstractState*)
{
    guarded([this] {
        if (finishedWithCode())
            return;
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        IAxisInterface* Axis = Mx7->axisInterface();
        const double a = Axis->actualPosition();
        const double m = Mx7->baseClassAxisMaxPosition();
        if (m > a) {
            Transition.OffsetMoved->trigger(Kelvo::CTransition::Async);
            return;
        }
        Axis->enable();
        const double Distance = std::fabs(m - a) + distance_mm(m_Device, 1.0);
        LOG4CPLUS_INFO(logger(), "Moving offset distance " << Distance << " for axis " << Mx7->device()->getName());
        Axis->moveDistance(-Distance, Axis->maxVelocity());
    });
}

// Also finishes the step when the offset move was skipped, because the axis is still stopped from
// the zeroing.
void CInitEncoderState::onMovingOffsetProcessing(Kelvo::CAbstractState*)
{
    guarded([this] {
        if (moveEndedWithoutCode())
            Transition.OffsetMoved->trigger(Kelvo::CTransition::Async);
    });
}

// Stops the axis and leaves service mode. The drive is then re-enabled only if it is disabled and
// the coupling sensor is clear.
void CInitEncoderState::onExit()
{
    Kelvo::CState::onExit();
    guarded([this] {
        IDosiraMx7AxisInterface* Mx7 = DosiraMx7AxisInterface();
        Mx7->baseClassAxisStopMove();
        Mx7->enableServiceMode(false);
        IAxisInterface* Axis = Mx7->axisInterface();
        if (!Mx7->isCouplingSensorActive() && !Axis->isEnabled()) {
            Axis->clearFault();
            Axis->enable();
        }
    });
}

} // namespace Vxl
