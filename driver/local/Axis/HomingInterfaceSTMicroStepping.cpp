/*
 * Homes a stepper axis driven by an ST micro-stepping driver chip. A state machine on its own
 * thread runs the motor until the chip reports step loss against a hard stop, or drives a fixed
 * distance. It then backs off by an offset, writes the home position into the chip's ABS_POS
 * register and realigns an additional encoder if the axis has one. Homing at the current position
 * runs in the caller's thread instead. Before moving, the chip's stall threshold, acceleration and
 * maximum velocity are swapped for homing values; they are restored at the end, on error or on
 * shutdown. The interface class fills the machine's public fields and forwards calls, while the
 * atomic state lets other threads poll progress through state().
 */
#include <driver/local/Axis/HomingInterfaceSTMicroStepping.h>

#include <driver/local/Axis/EncoderSPICounter48Bit.h>
#include <driver/local/Axis/STMicroSteppingAxis.h>
#include <driver/local/Common/LocalDeviceSupport.h>

#include <device/axis/AxisSiUnits.h>

#include <common/Exceptions.h>
#include <common/SiUnits.h>

#include <kelvo/TestClock.h>
#include <pinora/chips/STMicroSteppingMotorDriver.h>
#include <pinora/common/ReturnCode.h>

#include <boost/property_tree/ptree.hpp>

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string>

namespace Vxl {

using namespace ST_Axis;

namespace {

// Pause between two passes of the homing loop; it also sets how finely the duration limit is
// checked.
constexpr unsigned POLL_PERIOD_MS = 50;
// These two are used only when stopping after an error: how long to wait for standstill, and how
// often to check.
constexpr unsigned STOP_TIMEOUT_MS = 200;
constexpr unsigned STOP_POLL_PERIOD_MS = 20;
// Code reported when a failure carries no usable code of its own, and when no driver chip is
// configured.
constexpr TErrCode GENERIC_ERROR = -515;

[[noreturn]] void throwRuntimeError(const std::string& Message)
{
    logExceptionThrown("std::runtime_error", Message);
    throw std::runtime_error(Message);
}

// The code of a failure that arrived as an exception.
TErrCode codeOf(const std::exception_ptr& Error)
{
    try {
        std::rethrow_exception(Error);
    } catch (const CDeviceAccessException& Failure) {
        // Positive device codes are negated so they count as failures in the Result < 0 checks;
        // zero or negative codes fall back to GENERIC_ERROR.
        return Failure.getErrorCode() > 0 ? -Failure.getErrorCode() : GENERIC_ERROR;
    } catch (...) {
        return GENERIC_ERROR;
    }
}

} // namespace

class CHomingInterfaceSTMicroSteppingPrivate {
public:
    CHomingInterfaceSTMicroSteppingPrivate(CHomingInterfaceSTMicroStepping* Interface, CSTMicroSteppingAxis* Axis)
        : q_ptr(Interface), Axis(Axis), HomingStateMachine(Axis)
    {
    }

    CHomingInterfaceSTMicroStepping* q_ptr;
    CSTMicroSteppingAxis* Axis;
    // Destroyed with this object; its destructor joins a running homing thread.
    CHomingStateMachine HomingStateMachine;
};

// --- state machine ---

CHomingStateMachine::CHomingStateMachine(CSTMicroSteppingAxis* Axis)
    : m_Axis(Axis), m_CurrentState(HOMING_STATE_IDLE), m_LastErrorCode(0), m_StopRequested(false)
{
}

CHomingStateMachine::~CHomingStateMachine()
{
    // Joins a running homing thread so it cannot outlive the object, except when called on that
    // thread itself.
    shutdown();
}

void CHomingStateMachine::setSleepFunction(tSleepFunction Sleep)
{
    m_Sleep = std::move(Sleep);
}

void CHomingStateMachine::sleep(unsigned Milliseconds)
{
    // An injected function replaces the wait entirely, and shutdown cannot wake it.
    if (m_Sleep) {
        m_Sleep(Milliseconds);
        return;
    }
    std::unique_lock<std::mutex> Lock(m_SleepMutex);
    // The wait ends early once shutdown sets m_StopRequested, so a stop does not sit out a whole
    // period.
    m_SleepCondition.wait_for(Lock, std::chrono::milliseconds(Milliseconds),
                              [this] { return m_StopRequested.load(); });
}

void CHomingStateMachine::findHome()
{
    const tHomingState State = m_CurrentState.load();
    // Calls during a run are ignored silently; only a finished, failed or never-started machine
    // starts again.
    if (State != HOMING_STATE_IDLE && State != HOMING_STATE_ERROR && State != HOMING_STATE_FINISHED_HOMING) {
        return;
    }
    if (!m_Axis->motorDriver()) {
        // Not configured: there is no chip to command.
        fail(GENERIC_ERROR);
        return;
    }
    // The previous run's error code is cleared only once the start is accepted.
    m_LastErrorCode = 0;
    // Current-position homing runs in the caller's thread and returns with its final state already
    // set.
    if (HomingMethod == CHomingInterfaceSTMicroStepping::CURRENT_POSITION) {
        currentPositionHoming();
        return;
    }
    // Any other method value leaves the state unchanged and starts nothing.
    if (HomingMethod != CHomingInterfaceSTMicroStepping::POS_HARD_STOP &&
        HomingMethod != CHomingInterfaceSTMicroStepping::NEG_HARD_STOP &&
        HomingMethod != CHomingInterfaceSTMicroStepping::FIXED_DISTANCE) {
        return;
    }
    if (m_Thread.joinable()) {
        // A listener of the homing event on the homing thread itself cannot
        // wait for that thread.
        if (m_Thread.get_id() == std::this_thread::get_id()) {
            return;
        }
        // An earlier finished run is joined before m_Thread is reused, since assigning to a
        // joinable std::thread terminates the program.
        m_Thread.join();
    }
    // Cleared before the thread starts, so a stop request from earlier does not end the new run at
    // once.
    m_StopRequested = false;
    // Set before the thread exists, so isHoming() is true as soon as findHome returns and a second
    // findHome is ignored.
    setState(HOMING_STATE_INIT);
    m_Thread = std::thread([this] { run(); });
}

void CHomingStateMachine::shutdown()
{
    {
        std::lock_guard<std::mutex> Lock(m_SleepMutex);
        m_StopRequested = true;
    }
    m_SleepCondition.notify_all();
    if (m_Thread.joinable() && m_Thread.get_id() != std::this_thread::get_id()) {
        m_Thread.join();
    }
}

void CHomingStateMachine::run()
{
    try {
        switch (HomingMethod) {
        case CHomingInterfaceSTMicroStepping::POS_HARD_STOP:
        case CHomingInterfaceSTMicroStepping::NEG_HARD_STOP:
            // Both hard-stop methods share this loop; they differ only in the HomingDirection
            // chosen by setHomingMethod.
            stallDetectionLoop(false);
            break;
        case CHomingInterfaceSTMicroStepping::FIXED_DISTANCE:
            stallDetectionLoop(true);
            break;
        case CHomingInterfaceSTMicroStepping::CURRENT_POSITION:
            currentPositionHoming();
            return;
        default:
            return;
        }
        // The event is sent only on success, from the homing thread, after the loop has returned.
        if (m_CurrentState.load() == HOMING_STATE_FINISHED_HOMING) {
            m_Axis->emitDeviceEvent(IAxisInterface::EVENT_HOMING_ATTAINED);
        }
    } catch (...) {
        // Nothing leaves the thread; a failure ends the run.
        PINORA_LOG_ERROR_CODE(GENERIC_ERROR);
        // Reached only by exceptions that escape the loop's own handlers, such as those from the
        // duration check or the stop path.
        m_LastErrorCode = GENERIC_ERROR;
        setState(HOMING_STATE_ERROR);
    }
}

// After this, the loop's next pass stops the motor and restores the chip parameters.
void CHomingStateMachine::fail(TErrCode Code)
{
    PINORA_LOG_ERROR_CODE(Code);
    m_LastErrorCode = Code;
    setState(HOMING_STATE_ERROR);
}

void CHomingStateMachine::stallDetectionLoop(bool FixedDistance)
{
    // Each pass handles the current state once, then checks the time limit and sleeps. Handlers
    // return quickly and advance by changing the state, so polling takes the place of waiting
    // inside a handler.
    for (;;) {
        const tHomingState State = m_CurrentState.load();
        if (State == HOMING_STATE_FINISHED_HOMING) {
            return;
        }
        if (State == HOMING_STATE_ERROR) {
            try {
                // Error cleanup runs once and then ends the thread; its own failures are only
                // logged, and the state stays ERROR.
                stateHandlerError();
            } catch (...) {
                PINORA_LOG_ERROR_CODE(codeOf(std::current_exception()));
            }
            return;
        }
        if (m_StopRequested.load()) {
            // The owner goes away: stop the motor and give the chip its
            // parameters back, without waiting for standstill.
            const TErrCode Result = m_Axis->motorDriver() ? m_Axis->motorDriver()->hardStop() : GENERIC_ERROR;
            if (Result < 0) {
                PINORA_LOG_ERROR_CODE(Result);
            }
            const TErrCode Restored = restoreMotorDriverParameters();
            if (Restored < 0) {
                PINORA_LOG_ERROR_CODE(Restored);
            }
            // ERROR is set here without calling stateHandlerError, so shutdown does not wait for
            // standstill.
            setState(HOMING_STATE_ERROR);
            return;
        }
        try {
            switch (State) {
            case HOMING_STATE_INIT:
                // In fixed-distance mode INIT starts the move directly and switches to
                // WAIT_FOR_AXIS_STOPPED, so SEARCH_HOME is never reached from it.
                FixedDistance ? stateHandlerDriveFixedDistance() : stateHandlerInit();
                break;
            case HOMING_STATE_SEARCH_HOME:
                FixedDistance ? stateHandlerDriveFixedDistance() : stateHandlerSearchHome();
                break;
            case HOMING_STATE_WAIT_FOR_AXIS_STOPPED:
                stateHandlerWaitForAxisStopped();
                break;
            case HOMING_STATE_DRIVE_OFFSET:
                stateHandlerDriveOffset();
                break;
            case HOMING_STATE_HOMING_POS_ATTAINED:
                stateHandlerHomingAttained();
                break;
            // FINISHED and ERROR are handled above; IDLE or an unknown value reaching the loop
            // counts as a failure.
            default:
                fail(GENERIC_ERROR);
                break;
            }
        } catch (...) {
            fail(codeOf(std::current_exception()));
        }
        // Runs after every handler, even one that just set ERROR or FINISHED; those states are
        // picked up on the next pass.
        stateHandlerHoming();
    }
}

void CHomingStateMachine::stateHandlerHoming()
{
    // HomingStart is set by the INIT handlers, so the limit covers the whole run including the
    // back-off. Integer division means a limit of 20 s trips only once 21000 ms have passed (21 >
    // 20).
    const uint64_t Elapsed_ms = Kelvo::Clock::monotonicMs() - HomingStart;
    if (Elapsed_ms / 1000 > MaximumHomingDuration_s) {
        const TErrCode Result = m_Axis->motorDriver()->hardStop();
        if (Result < 0) {
            PINORA_LOG_ERROR_CODE(Result);
        }
        // An earlier failure's code is kept; the timeout code is stored only when no error was
        // pending.
        if (m_CurrentState.load() != HOMING_STATE_ERROR) {
            m_LastErrorCode = -110;  // timed out
        }
        setState(HOMING_STATE_ERROR);
        return;
    }
    sleep(POLL_PERIOD_MS);
}

void CHomingStateMachine::stateHandlerInit()
{
    Pinora::CSTMicroSteppingMotorDriver& Drive = *m_Axis->motorDriver();
    HomingStart = Kelvo::Clock::monotonicMs();
    // Parameters are swapped before the status is cleared and the motor started, so the search
    // already runs with the homing stall threshold and speed.
    TErrCode Result = loadMotorDriverHomingParameters();
    if (Result < 0) {
        fail(Result);
        return;
    }
    // Clearing first stops an old step-loss flag from ending the search on its first poll.
    Result = Drive.clearStatus();
    if (Result < 0) {
        fail(Result);
        return;
    }
    // Runs at constant speed toward the stop until the status reports step loss.
    Result = Drive.run(static_cast<float>(HomingSwitchSpeed_Steps_per_s), HomingDirection);
    if (Result < 0) {
        fail(Result);
        return;
    }
    setState(HOMING_STATE_SEARCH_HOME);
}

void CHomingStateMachine::stateHandlerDriveFixedDistance()
{
    Pinora::CSTMicroSteppingMotorDriver& Drive = *m_Axis->motorDriver();
    HomingStart = Kelvo::Clock::monotonicMs();
    TErrCode Result = loadMotorDriverHomingParameters();
    // Each step runs only if the previous one succeeded, so the first failing code is the one
    // reported.
    if (Result >= 0) {
        Result = Drive.clearStatus();
    }
    if (Result >= 0) {
        // The fixed-distance move uses the homing speed as its top speed.
        Result = Drive.setMaximumVelocity(static_cast<float>(HomingSwitchSpeed_Steps_per_s));
    }
    if (Result >= 0) {
        Result = Drive.move(HomingDistance_steps, HomingDirection);
    }
    if (Result < 0) {
        fail(Result);
        return;
    }
    setState(HOMING_STATE_WAIT_FOR_AXIS_STOPPED);
}

void CHomingStateMachine::stateHandlerSearchHome()
{
    Pinora::CSTMicroSteppingMotorDriver& Drive = *m_Axis->motorDriver();
    TErrCode Result = Drive.readStatus();
    if (Result < 0) {
        fail(Result);
        return;
    }
    // No step loss yet: the state stays SEARCH_HOME and is polled again on the next pass.
    if (!Drive.status().stepLossDetected()) {
        return;
    }
    // Step loss means the axis reached the stop, so the motor is halted at once.
    Result = Drive.hardStop();
    if (Result < 0) {
        fail(Result);
        return;
    }
    setState(HOMING_STATE_WAIT_FOR_AXIS_STOPPED);
}

void CHomingStateMachine::stateHandlerWaitForAxisStopped()
{
    // Waits for standstill across passes; the duration limit still applies.
    if (!m_Axis->isStopped()) {
        return;
    }
    // With offset 0 no move is made, and DRIVE_OFFSET then completes on the next pass because the
    // axis is already stopped.
    if (HomingOffset_steps != 0) {
        // Backs off against the homing direction: direction 1 becomes 0, and any other value
        // becomes 1.
        const uint8_t Back = HomingDirection == 1 ? 0 : 1;
        const TErrCode Result = m_Axis->motorDriver()->move(HomingOffset_steps, Back);
        if (Result < 0) {
            fail(Result);
            return;
        }
    }
    setState(HOMING_STATE_DRIVE_OFFSET);
}

void CHomingStateMachine::stateHandlerDriveOffset()
{
    if (m_Axis->isStopped()) {
        setState(HOMING_STATE_HOMING_POS_ATTAINED);
    }
}

void CHomingStateMachine::stateHandlerHomingAttained()
{
    // Order matters: the home position is written first, the encoder is then aligned to it, and
    // only then are the normal chip parameters restored.
    TErrCode Result = writeHomePositionToHardware();
    if (Result < 0) {
        PINORA_LOG_RETURN_CODE(Result);
        fail(Result);
        return;
    }
    // adaptEncoder has already set ERROR, so the error path restores the parameters.
    if (!adaptEncoder()) {
        return;
    }
    Result = restoreMotorDriverParameters();
    if (Result < 0) {
        fail(Result);
        return;
    }
    setState(HOMING_STATE_FINISHED_HOMING);
}

void CHomingStateMachine::stateHandlerError()
{
    // A failed or late stop is only logged; parameters are restored even if standstill was not
    // reached in time.
    stopAxis(STOP_TIMEOUT_MS);
    const TErrCode Result = restoreMotorDriverParameters();
    if (Result < 0) {
        PINORA_LOG_ERROR_CODE(Result);
    }
}

bool CHomingStateMachine::stopAxis(unsigned Timeout_ms)
{
    const TErrCode Result = m_Axis->motorDriver()->hardStop();
    if (Result < 0) {
        PINORA_LOG_ERROR_CODE(Result);
        return false;
    }
    const uint64_t Start = Kelvo::Clock::monotonicMs();
    // Polls every 20 ms for up to the timeout; a shutdown request ends the wait early with false.
    while (Kelvo::Clock::monotonicMs() - Start < Timeout_ms) {
        if (m_Axis->isStopped()) {
            return true;
        }
        if (m_StopRequested.load()) {
            return false;
        }
        sleep(STOP_POLL_PERIOD_MS);
    }
    return false;
}

void CHomingStateMachine::currentPositionHoming()
{
    try {
        // SEARCH_HOME makes isHoming() report true while the position is written.
        setState(HOMING_STATE_SEARCH_HOME);
        const TErrCode Result = writeHomePositionToHardware();
        if (Result < 0) {
            PINORA_LOG_RETURN_CODE(Result);
            fail(Result);
            return;
        }
        if (!adaptEncoder()) {
            return;
        }
        setState(HOMING_STATE_FINISHED_HOMING);
        m_Axis->emitDeviceEvent(IAxisInterface::EVENT_HOMING_ATTAINED);
    } catch (...) {
        fail(codeOf(std::current_exception()));
    }
}

TErrCode CHomingStateMachine::writeHomePositionToHardware()
{
    // The register takes 22 bits, so a negative HomePosition keeps its two's-complement low bits:
    // -1 becomes 0x3FFFFF.
    return m_Axis->motorDriver()->setParameter(Pinora::ST::ABS_POS,
                                               static_cast<uint32_t>(HomePosition) & 0x3FFFFFu);
}

bool CHomingStateMachine::adaptEncoder()
{
    // The encoder is touched only when isBitNoSet reports ADDITIONAL_ENCODER and the axis has an
    // encoder object; otherwise homing goes on.
    if (!m_Axis->axisFlags().isBitNoSet(CAxisFlags::ADDITIONAL_ENCODER) || !m_Axis->encoder()) {
        return true;
    }
    try {
        // HomePosition in device steps becomes revolutions, so the encoder, reset to zero, then
        // reports the home position through its offset.
        const double Revolutions =
            m_Axis->siUnits()->toPositionUnit(static_cast<double>(HomePosition), SiUnits::CUnit(0, SiUnits::REVOLUTIONS, 1));
        m_Axis->encoder()->reset();
        m_Axis->encoder()->setPositionOffset(Revolutions);
    } catch (...) {
        // Any conversion or encoder failure ends homing in ERROR with the generic code; the
        // original exception is dropped.
        fail(GENERIC_ERROR);
        return false;
    }
    return true;
}

TErrCode CHomingStateMachine::loadMotorDriverHomingParameters()
{
    Pinora::CSTMicroSteppingMotorDriver& Drive = *m_Axis->motorDriver();
    // Flags are cleared first so that a restore writes back only values this run actually changed.
    m_StallThresholdWritten = false;
    m_AccelerationWritten = false;
    m_MaximumVelocityWritten = false;

    // The current threshold is saved before any write, and restore writes this copy back.
    TErrCode Result = Drive.getParameter(Pinora::ST::STALL_TH, STALL_TH_Buffer);
    if (Result < 0) {
        return Result;
    }
    if (Homing_STALL_TH_Value != STALL_TH_Buffer) {
        Result = Drive.setParameter(Pinora::ST::STALL_TH, Homing_STALL_TH_Value);
        if (Result < 0) {
            return Result;
        }
        m_StallThresholdWritten = true;
    }
    // setProperties always sets HasHomingAccValue, so once properties are loaded the acceleration
    // is swapped in every run.
    if (HasHomingAccValue) {
        Result = Drive.getParameter(Pinora::ST::ACC, ACC_Buffer);
        if (Result < 0) {
            return Result;
        }
        if (Homing_ACC_Value != ACC_Buffer) {
            Result = Drive.setParameter(Pinora::ST::ACC, Homing_ACC_Value);
            if (Result < 0) {
                return Result;
            }
            m_AccelerationWritten = true;
        }
    }
    Result = Drive.getMaximumVelocity(MaximumVelocityBuffer);
    if (Result < 0) {
        return Result;
    }
    // The maximum velocity is only ever raised: a chip limit of 1000 with a homing speed of 800
    // leaves the limit unchanged.
    if (static_cast<float>(HomingSwitchSpeed_Steps_per_s) > MaximumVelocityBuffer) {
        Result = Drive.setMaximumVelocity(static_cast<float>(HomingSwitchSpeed_Steps_per_s));
        if (Result < 0) {
            return Result;
        }
        m_MaximumVelocityWritten = true;
    }
    return 0;
}

TErrCode CHomingStateMachine::restoreMotorDriverParameters()
{
    const auto Drive = m_Axis->motorDriver();
    // Without a driver nothing is restored, and the flags stay set.
    if (!Drive) {
        return GENERIC_ERROR;
    }
    if (m_StallThresholdWritten) {
        const TErrCode Result = Drive->setParameter(Pinora::ST::STALL_TH, STALL_TH_Buffer);
        if (Result < 0) {
            return Result;
        }
        // Each flag is cleared only after its write succeeded, so a later call retries failed
        // values and does not write restored ones again.
        m_StallThresholdWritten = false;
    }
    if (m_AccelerationWritten) {
        const TErrCode Result = Drive->setParameter(Pinora::ST::ACC, ACC_Buffer);
        if (Result < 0) {
            return Result;
        }
        m_AccelerationWritten = false;
    }
    if (m_MaximumVelocityWritten) {
        const TErrCode Result = Drive->setMaximumVelocity(MaximumVelocityBuffer);
        if (Result < 0) {
            return Result;
        }
        m_MaximumVelocityWritten = false;
    }
    return 0;
}

// --- homing interface ---

CHomingInterfaceSTMicroStepping::CHomingInterfaceSTMicroStepping(CSTMicroSteppingAxis* Axis)
    : d(new CHomingInterfaceSTMicroSteppingPrivate(this, Axis))
{
}

CHomingInterfaceSTMicroStepping::~CHomingInterfaceSTMicroStepping()
{
    // Stops the homing thread before the private object and its state go away.
    d->HomingStateMachine.shutdown();
}

void CHomingInterfaceSTMicroStepping::setHomingSwitchSpeed(double)
{
    // This call and the next three each throw std::runtime_error; speed and method come only from
    // configuration and setHomingMethod.
    throwRuntimeError("CHomingInterfaceSTMicroStepping does not support setting homing switch speed.");
}

double CHomingInterfaceSTMicroStepping::getHomingSwitchSpeed()
{
    throwRuntimeError("CHomingInterfaceSTMicroStepping does not support getting homing swicht speed.");
}

void CHomingInterfaceSTMicroStepping::setHomingIndexSpeed(double)
{
    throwRuntimeError("CHomingInterfaceSTMicroStepping does not support setting homing index speed.");
}

void CHomingInterfaceSTMicroStepping::findHome(int)
{
    throwRuntimeError("CHomingInterfaceSTMicroStepping does not support choosig homing method.");
}

void CHomingInterfaceSTMicroStepping::setHomingOffset(double Offset)
{
    // The offset is converted to device steps and truncated, so 2.7 steps become 2; out-of-range
    // values throw before the stored offset changes.
    const double Steps = std::trunc(d->Axis->siUnits()->toDevicePositionUnit(Offset));
    const double Limit = 9223372036854775808.0;
    if (!std::isfinite(Steps) || Steps >= Limit || Steps < -Limit) {
        const std::string Message = "Homing offset of " + d->Axis->getName() + " out of range.";
        logOutOfRangeThrown("COutOfRangeException", Offset, -Limit, Limit, Message);
        throw COutOfRangeException(-Limit, Offset, Limit, Message);
    }
    // Stored as the low 32 bits of the step count, as an unsigned value.
    d->HomingStateMachine.HomingOffset_steps =
        static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(Steps)));
}

double CHomingInterfaceSTMicroStepping::getHomingOffset()
{
    // Converts the stored steps back to the axis unit, reading them as unsigned.
    return d->Axis->siUnits()->toPositionUnit(static_cast<double>(d->HomingStateMachine.HomingOffset_steps));
}

void CHomingInterfaceSTMicroStepping::findHome()
{
    d->HomingStateMachine.findHome();
}

void CHomingInterfaceSTMicroStepping::setHomingMethod(int Method)
{
    CHomingStateMachine& Machine = d->HomingStateMachine;
    // FIXED_DISTANCE and any other value are rejected here; for the hard-stop methods the
    // direction follows the method.
    switch (Method) {
    case POS_HARD_STOP:
        Machine.HomingMethod = Method;
        Machine.HomingDirection = Pinora::ST::DIRECTION_FORWARD;
        return;
    case NEG_HARD_STOP:
        Machine.HomingMethod = Method;
        Machine.HomingDirection = Pinora::ST::DIRECTION_REVERSE;
        return;
    case CURRENT_POSITION:
        // Current-position homing needs no direction, so HomingDirection stays as it was.
        Machine.HomingMethod = Method;
        return;
    default:
        throwRuntimeError("CHomingInterfaceSTMicroStepping does not support homing method " + std::to_string(Method));
    }
}

bool CHomingInterfaceSTMicroStepping::isHomingAttained()
{
    return state() == HOMING_STATE_FINISHED_HOMING;
}

void CHomingInterfaceSTMicroStepping::setProperties(const boost::property_tree::ptree& Properties)
{
    using LocalDevice::readInteger;
    // The method is stored unchecked, unlike in setHomingMethod, and a value no branch knows makes
    // findHome do nothing. No default is given here for speed, STALL_TH, ACC or Direction.
    const int32_t Method = readInteger<int32_t>(Properties, "<xmlattr>.HomingMethod", POS_HARD_STOP);
    const int32_t SwitchSpeed = readInteger<int32_t>(Properties, "<xmlattr>.SwitchSpeed_steps_per_second");
    const uint32_t StallThreshold = readInteger<uint32_t>(Properties, "<xmlattr>.STALL_TH");
    const uint32_t Acceleration = readInteger<uint32_t>(Properties, "<xmlattr>.ACC");
    const uint32_t Offset = readInteger<uint32_t>(Properties, "<xmlattr>.HomingOffset_steps", 0);
    const uint8_t Direction = readInteger<uint8_t>(Properties, "<xmlattr>.Direction");
    const uint16_t Duration = readInteger<uint16_t>(Properties, "<xmlattr>.MaximumDuration_s", 20);
    const uint32_t Distance = readInteger<uint32_t>(Properties, "<xmlattr>.FixedHomingDistance_steps", 0);

    const std::string Name = d->Axis->getName();
    // Both checks run before any field is written, so an invalid configuration leaves the machine
    // as it was.
    if (SwitchSpeed <= 0) {
        const std::string Message = "Homing switch speed of " + Name + " must be greater than 0, not " +
                                    std::to_string(SwitchSpeed) + ".";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    if (Direction > 1) {
        const std::string Message =
            "Homing direction of " + Name + " must be 0 or 1, not " + std::to_string(Direction) + ".";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }

    CHomingStateMachine& Machine = d->HomingStateMachine;
    Machine.HomingMethod = Method;
    Machine.HomingSwitchSpeed_Steps_per_s = static_cast<uint32_t>(SwitchSpeed);
    Machine.Homing_STALL_TH_Value = StallThreshold;
    Machine.Homing_ACC_Value = Acceleration;
    Machine.HasHomingAccValue = true;
    Machine.HomingOffset_steps = Offset;
    // The same value sets the search direction and, reversed, the back-off direction.
    Machine.HomingDirection = Direction;
    Machine.MaximumHomingDuration_s = Duration;
    Machine.HomingDistance_steps = Distance;
}

bool CHomingInterfaceSTMicroStepping::isHoming() const
{
    const tHomingState State = state();
    // Relies on the enum order: every state from INIT to HOMING_POS_ATTAINED counts as homing,
    // while IDLE, ERROR and FINISHED do not.
    return State >= HOMING_STATE_INIT && State <= HOMING_STATE_HOMING_POS_ATTAINED;
}

bool CHomingInterfaceSTMicroStepping::isStateActive(tHomingState State) const
{
    return state() == State;
}

tHomingState CHomingInterfaceSTMicroStepping::state() const
{
    return d->HomingStateMachine.state();
}

CHomingInterfaceSTMicroStepping::tMethod CHomingInterfaceSTMicroStepping::homingMethod() const
{
    return d->HomingStateMachine.HomingMethod;
}

void CHomingInterfaceSTMicroStepping::restoreHomingMethod(tMethod Method)
{
    // Sets the method without the checks and direction change of setHomingMethod.
    d->HomingStateMachine.HomingMethod = Method;
}

void CHomingInterfaceSTMicroStepping::setHomePosition(int32_t HomePosition)
{
    // Read at the end of homing both for ABS_POS and for the encoder offset.
    d->HomingStateMachine.HomePosition = HomePosition;
}

void CHomingInterfaceSTMicroStepping::setFixedHomingDistance(int32_t Steps)
{
    // Negative step counts are stored as their unsigned 32-bit pattern.
    d->HomingStateMachine.HomingDistance_steps = static_cast<uint32_t>(Steps);
}

TErrCode CHomingInterfaceSTMicroStepping::lastErrorCode() const
{
    return d->HomingStateMachine.lastErrorCode();
}

void CHomingInterfaceSTMicroStepping::shutdown()
{
    d->HomingStateMachine.shutdown();
}

CHomingStateMachine& CHomingInterfaceSTMicroStepping::stateMachine()
{
    // Gives direct access to the machine, for example for setSleepFunction.
    return d->HomingStateMachine;
}

} // namespace Vxl
