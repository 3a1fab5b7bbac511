/*
 * Drives the Mx7 set-up tasks as a state machine with two top states, Idle and Processing.
 * Processing holds the five task states and a final state. Each task is entered from Idle by its
 * start transition, and when the task signals finished it moves to ProcessingFinal. That completes
 * Processing, whose finished transition leads back to Idle. Entering and leaving Processing emit
 * the device event and the processingTask signal, and leaving it also stops the motion. An error
 * inside a task goes through handleException, which leaves Processing by ProcessingError and
 * raises an emergency. All states are owned by m_OwnedStates, and buildStateMachine must run
 * before the machine is started.
 */
#include <driver/canopen/Pump/DosiraMx7StateMachine.h>

#include <driver/canopen/Pump/DosiraMx7AxisInterfacePrivate.h>
#include <driver/canopen/Pump/DosiraMx7States.h>

#include <core/IDeviceInterface.h>

#include <opalio/emcy/EmcyMsg.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>

namespace Vxl {

namespace {

const log4cplus::Logger& machineLogger()
{
    // A function-local static, so the logger is fetched once, on first use.
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance("DosiraMx7StateMachineLogger");
    return Logger;
}

// Runs Work and drops whatever it throws.
template <class F>
void discardExceptions(F&& Work)
{
    try {
        Work();
    } catch (...) {
    }
}

} // namespace

CDosiraMx7StateMachine::CDosiraMx7StateMachine(IDosiraMx7AxisInterfacePrivate* Device)
    : Kelvo::CStateMachine("DosiraMx7StateMachine", Kelvo::CStateMachine::ProcessSync), m_Device(Device)
{
}

CDosiraMx7StateMachine::~CDosiraMx7StateMachine()
{
    // Leaving the states runs their exit actions: that happens before any
    // of them goes.
    stop();
    // Disconnecting the slots keeps listeners from being called while the states are destroyed.
    errorOcurred.disconnect_all_slots();
    // Emptied from the back, in reverse of creation order: the task states and ProcessingFinal go
    // before their parent Processing, and Processing goes before Idle.
    while (!m_OwnedStates.empty())
        m_OwnedStates.pop_back();
}

IDosiraMx7AxisInterface* CDosiraMx7StateMachine::DosiraMx7Axis() const
{
    return m_Device->_this;
}

void CDosiraMx7StateMachine::buildStateMachine()
{
    State.Idle = new Kelvo::CState("Idle", this);
    m_OwnedStates.emplace_back(State.Idle);
    State.Processing = new Kelvo::CState("Processing", this);
    m_OwnedStates.emplace_back(State.Processing);

    State.Processing->entered.connect([this](Kelvo::CAbstractState* Sender) { onProcessingEntered(Sender); });
    State.Processing->exited.connect([this](Kelvo::CAbstractState* Sender) { onProcessingExited(Sender); });

    State.ProcessingFinal = new Kelvo::CFinalState("ProcessingFinal", State.Processing);
    m_OwnedStates.emplace_back(State.ProcessingFinal);

    // These three lead to the same Idle state but carry separate names, so a stop, a normal end
    // and an error are told apart in the machine's log.
    Transition.StopProcessing = State.Processing->addTransitionTo(State.Idle, "StopProcessing");
    Transition.ProcessingFinished = State.Processing->addTransitionTo(State.Idle, "ProcessingFinished");
    Transition.ProcessingError = State.Processing->addTransitionTo(State.Idle, "ProcessingError");
    // This transition fires when Processing reaches its final child, ProcessingFinal.
    State.Processing->addFinishedTransitionTo(State.Idle);

    setInitialState(State.Idle);
    setLogMessageCallback([this](const std::string& Msg) { statemachineLogCallback(Msg); });
    // The task states are built after Idle exists, because each start transition is added from
    // Idle.
    buildProcessingState();
}

void CDosiraMx7StateMachine::buildProcessingState()
{
    State.ResettingCoupling = new CResettingCouplingState(m_Device, "ResettingCoupling", State.Processing);
    m_OwnedStates.emplace_back(State.ResettingCoupling);
    State.MovingToMountPosition = new CMoveToMountPositionState(m_Device, "MovingToMountPosition", State.Processing);
    m_OwnedStates.emplace_back(State.MovingToMountPosition);
    State.PullingSyringe = new CPullSyringeState(m_Device, "PullSyringe", State.Processing);
    m_OwnedStates.emplace_back(State.PullingSyringe);
    State.FindingZero = new CFindZeroState(m_Device, "FindZero", State.Processing);
    m_OwnedStates.emplace_back(State.FindingZero);
    State.InitializingEncoder = new CInitEncoderState(m_Device, "InitEncoder", State.Processing);
    m_OwnedStates.emplace_back(State.InitializingEncoder);

    const auto wire = [this](Kelvo::CState* Task, const char* StartName, const char* FinishedName,
                             Kelvo::CTransition*& Start, Kelvo::CTransition*& Finished) {
        Start = State.Idle->addTransitionTo(Task, StartName);
        Finished = Task->addTransitionTo(State.ProcessingFinal, FinishedName);
        Kelvo::CTransition* F = Finished;
        // The pointer is copied into the lambda, so the slot does not depend on the reference
        // parameter that wire received.
        Task->finished.connect([F](Kelvo::CAbstractState* Sender) { F->trigger(Sender); });
    };
    wire(State.ResettingCoupling, "ResetCoupling", "ResetCouplingFinished", Transition.ResetCoupling,
         Transition.ResetCouplingFinished);
    wire(State.MovingToMountPosition, "MoveToMountPosition", "MoveToMountPositionFinished",
         Transition.MoveToMountPosition, Transition.MoveToMountPositionFinished);
    wire(State.PullingSyringe, "PullSyringe", "PullSyringeFinished", Transition.PullSyringe,
         Transition.PullSyringeFinished);
    wire(State.FindingZero, "FindZero", "FindZeroFinished", Transition.FindZero, Transition.FindZeroFinished);
    wire(State.InitializingEncoder, "InitEncoder", "InitEncoderFinished", Transition.InitEncoder,
         Transition.InitEncoderFinished);
}

void CDosiraMx7StateMachine::onProcessingEntered(Kelvo::CAbstractState*)
{
    // A failing listener or subscriber keeps neither the other from hearing
    // of the start nor the task from running.
    discardExceptions(
        [this] { DosiraMx7Axis()->device()->emitDeviceEvent(IDosiraMx7AxisInterface::EVENT_TASK_STARTED); });
    discardExceptions([this] { DosiraMx7Axis()->processingTask()(true, DosiraMx7Axis()->device()); });
}

void CDosiraMx7StateMachine::onProcessingExited(Kelvo::CAbstractState*)
{
    try {
        // The axis class's own stop is used, not the pump axis's stopMove override, because that
        // override calls stopTask, which would trigger StopProcessing again while Processing is
        // being left.
        DosiraMx7Axis()->baseClassAxisStopMove();
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(machineLogger(), "The following exception occurred: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(machineLogger(), "An unknown exception occurred.");
    }
    discardExceptions(
        [this] { DosiraMx7Axis()->device()->emitDeviceEvent(IDosiraMx7AxisInterface::EVENT_TASK_FINISHED); });
    discardExceptions([this] { DosiraMx7Axis()->processingTask()(false, DosiraMx7Axis()->device()); });
}

void CDosiraMx7StateMachine::emitEmergencyEvent(uint16_t ErrorCode)
{
    // Only the emergency error code carries information; the error register and the manufacturer
    // field are set to zero.
    Kelvo::CEmcyMsg Msg(0u);
    Msg.setErrorRegister(0);
    Msg.setManufacturerErrField(0);
    Msg.setEmergencyErrorCode(ErrorCode);
    IDeviceInterface* Device = DosiraMx7Axis()->device();
    Device->emergencyOccurred()(Msg, Device);
}

void CDosiraMx7StateMachine::handleException(const std::string&, bool EmitErrorSignal)
{
    try {
        // The bare throw rethrows the exception currently being handled, so this method has to be
        // called from inside a catch block; with no active exception, std::terminate is called.
        throw;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(machineLogger(), "The following exception occurred: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(machineLogger(), "An unknown exception occurred.");
    }
    // Queued, so Processing is left after this handler returns.
    Transition.ProcessingError->trigger(Kelvo::CTransition::Async);
    if (EmitErrorSignal)
        errorOcurred(this);
    // The code is always EMCY_TASK_EXCEPTION, whatever was thrown, and its text comes from
    // emergencyMessageStringMap.
    emitEmergencyEvent(IDosiraMx7AxisInterface::EMCY_TASK_EXCEPTION);
}

void CDosiraMx7StateMachine::statemachineLogCallback(const std::string& Msg)
{
    LOG4CPLUS_TRACE(machineLogger(), Msg);
}

} // namespace Vxl
