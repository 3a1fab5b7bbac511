/*
 * Simulates an axis without a drive. A move records a start position, a target, a start time and a
 * device velocity, and the position counter is computed on demand from the monotonic clock.
 * Enabled, disabled and fault form a state guarded, like the motion fields, by CriticalSection,
 * and state changes and moves first check the simulated bus connection. privConstr builds the
 * homing interface and four I/O objects in order and releases them all if one fails; the
 * destructor shuts homing down before releasing them. setToFaultState stops the axis and signals
 * an emergency event after leaving the lock.
 */
#include <driver/sim/Axis/SimAxis.h>

#include <driver/sim/Axis/SimAxisIo.h>
#include <driver/sim/Axis/SimAxisPrivate.h>
#include <driver/sim/Axis/SimHomingInterface.h>
#include <driver/sim/Bus/SimBus.h>

#include <device/EmergencyEvent.h>
#include <device/axis/AxisSiUnits.h>

#include <common/Exceptions.h>
#include <core/Environment.h>

#include <kelvo/TestClock.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <limits>

namespace Vxl {

namespace {

log4cplus::Logger simLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger"));
}

// An integer key of 32 bits; absent, unreadable or too large gives Default.
int32_t readLimit(const boost::property_tree::ptree& Properties, const char* Key, int32_t Default)
{
    const boost::optional<long long> Value = Properties.get_optional<long long>(Key);
    if (!Value || *Value < std::numeric_limits<int32_t>::min() || *Value > std::numeric_limits<int32_t>::max()) {
        return Default;
    }
    return static_cast<int32_t>(*Value);
}

// Truncation toward zero, wrapped into 32 bits like a hardware counter.
int32_t wrapToCounter(double Value)
{
    // NaN and infinities give a counter of 0.
    if (!std::isfinite(Value)) {
        return 0;
    }
    // fmod is exact, so the low 32 bits of the truncated value survive.
    const double Low = std::fmod(std::trunc(Value), 4294967296.0);
    // Worked: 4294967297.7 truncates to 4294967297, and fmod leaves 1. -1.5 gives -1, which is
    // 4294967295 as uint32 and -1 again as int32. 2147483648.0 wraps to -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(Low)));
}

} // namespace

CSimAxisPrivate::CSimAxisPrivate(IAxisInterface* Axis)
    : IAxisInterfacePrivate(Axis),
      CriticalSection(std::make_unique<Kelvo::CMutex>()),
      MoveTimer(std::make_unique<Kelvo::CPollingTimer>(0))
{
}

CSimAxisPrivate::~CSimAxisPrivate() = default;

CSimAxis::CSimAxis(const std::string& Name) : CSimAxis(Name, nullptr)
{
}

CSimAxis::CSimAxis(const std::string& Name, CSimAxisPrivate* Private)
    : IAxisInterface(Name, Private ? Private : new CSimAxisPrivate()), IDeviceInterface(Name)
{
    privConstr();
}

CSimAxis::~CSimAxis()
{
    CSimAxisPrivate* const d = simData();
    // Homing and the noise of the analog inputs reach into this axis from
    // timer threads: both end, and a callback under way is awaited, before
    // anything of the axis goes.
    if (d->SimHoming) {
        d->SimHoming->shutdown();
    }
    // The I/O objects go in reverse order of creation. HomingInterface is cleared before SimHoming
    // so that it is not left pointing at a destroyed object.
    d->AnalogOut.reset();
    d->AnalogIn.reset();
    d->DigOut.reset();
    d->DigIn.reset();
    d->HomingInterface = nullptr;
    d->SimHoming.reset();
}

void CSimAxis::privConstr()
{
    CSimAxisPrivate* const d = simData();
    try {
        // Homing comes first and the four I/O objects follow; any of these makes may throw, and
        // the catch below then releases whatever exists.
        d->SimHoming = std::make_unique<CSimHomingInterface>(this);
        d->HomingInterface = d->SimHoming.get();
        d->DigIn = std::make_shared<CSimAxisDigitalIn>(this);
        d->DigOut = std::make_shared<CSimAxisDigitalOut>(this);
        d->AnalogIn = std::make_shared<CSimAxisAnalogIn>(this);
        d->AnalogOut = std::make_shared<CSimAxisAnalogOut>(this);
    } catch (...) {
        // Frees the names already taken; the axis is not built.
        d->AnalogOut.reset();
        d->AnalogIn.reset();
        d->DigOut.reset();
        d->DigIn.reset();
        d->HomingInterface = nullptr;
        d->SimHoming.reset();
        throw;
    }
}

CSimAxisPrivate* CSimAxis::simData() const
{
    // The downcast holds because both constructors give the base a CSimAxisPrivate.
    return static_cast<CSimAxisPrivate*>(const_cast<IAxisInterfacePrivate*>(d_func()));
}

void CSimAxis::checkConnection() const
{
    // SimBus is the cast cached by setBus, and it is null until a CSimBus is set.
    CSimBus::checkConnection(simData()->SimBus, getName());
}

CSimBus* CSimAxis::simBus() const
{
    return simData()->SimBus;
}

void CSimAxis::lockDeviceAccess() const
{
    simData()->CriticalSection->lock();
}

void CSimAxis::unlockDeviceAccess() const
{
    simData()->CriticalSection->unlock();
}

void CSimAxis::connectToDevice()
{
    checkConnection();
}

uint32_t CSimAxis::readLastDevErr()
{
    Kelvo::CGuard Guard(simData()->CriticalSection.get());
    checkConnection();
    // The error code is 1 in fault state and 0 otherwise; getDevErrMsg returns the same text for
    // any code.
    return simData()->AxisState == CSimAxisPrivate::AXIS_FAULT ? 1 : 0;
}

std::string CSimAxis::getDevErrMsg(uint32_t)
{
    return "Simulated Drive Error";
}

IObjectDictionaryInterface* CSimAxis::getObjectDictionaryInterface()
{
    return nullptr;
}

void CSimAxis::setBus(std::shared_ptr<IBus> Bus)
{
    // The cast is taken before the move, which leaves Bus empty; a bus that is not a CSimBus is
    // cached as null.
    simData()->SimBus = dynamic_cast<CSimBus*>(Bus.get());
    IDeviceInterface::setBus(std::move(Bus));
}

IDeviceInterface* CSimAxis::device()
{
    return this;
}

IDigitalInInterface* CSimAxis::digitalIn() const
{
    return simData()->DigIn.get();
}

IDigitalOutInterface* CSimAxis::digitalOut() const
{
    return simData()->DigOut.get();
}

IAnalogInInterface* CSimAxis::analogIn() const
{
    return simData()->AnalogIn.get();
}

double CSimAxis::revolutionsPerMeter()
{
    return simData()->RevolutionsPerMeter;
}

void CSimAxis::setProperties(const boost::property_tree::ptree& Properties)
{
    IDeviceInterface::setProperties(Properties);
    // MinPosition defaults to 0 and MaxPosition to the int32 maximum. The check runs before
    // IAxisInterface::setProperties, so Min 100 with Max 50 throws before the axis properties are
    // applied, although the device properties above already are.
    const int32_t MaxPosition = readLimit(Properties, "MaxPosition", std::numeric_limits<int32_t>::max());
    const int32_t MinPosition = readLimit(Properties, "MinPosition", 0);
    if (MaxPosition < MinPosition) {
        const std::string Message = CConfigurationException::buildErrorMessage(this, "MinPosition > MaxPosition");
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(this, "MinPosition > MaxPosition");
    }
    IAxisInterface::setProperties(Properties);
    // The simulated input values come from the same tree and are applied last.
    simData()->DigIn->setInputsFromProperties(Properties);
    simData()->AnalogIn->setInputsFromProperties(Properties);
}

void CSimAxis::enable()
{
    CSimAxisPrivate* const d = simData();
    Kelvo::CGuard Guard(d->CriticalSection.get());
    checkConnection();
    // Fault state blocks enable and disable alike; only clearFault leaves it, and it leaves to
    // disabled.
    if (d->AxisState == CSimAxisPrivate::AXIS_FAULT) {
        LOG4CPLUS_WARN(simLogger(), "Cannot enable " << getName() << ", because it's in fault state");
        return;
    }
    d->AxisState = CSimAxisPrivate::AXIS_ENABLED;
    LOG4CPLUS_TRACE(simLogger(), getName() << " enable()");
}

void CSimAxis::disable()
{
    CSimAxisPrivate* const d = simData();
    Kelvo::CGuard Guard(d->CriticalSection.get());
    checkConnection();
    if (d->AxisState == CSimAxisPrivate::AXIS_FAULT) {
        LOG4CPLUS_WARN(simLogger(), "Axis " << getName() << ", in fault state.");
        return;
    }
    d->AxisState = CSimAxisPrivate::AXIS_DISABLED;
    LOG4CPLUS_TRACE(simLogger(), getName() << " disable()");
}

void CSimAxis::clearFault()
{
    CSimAxisPrivate* const d = simData();
    Kelvo::CGuard Guard(d->CriticalSection.get());
    checkConnection();
    if (d->AxisState == CSimAxisPrivate::AXIS_FAULT) {
        d->AxisState = CSimAxisPrivate::AXIS_DISABLED;
    }
    LOG4CPLUS_TRACE(simLogger(), getName() << " clearFault()");
}

void CSimAxis::setToFaultState()
{
    std::shared_ptr<CEmergencyEvent> Event;
    {
        CSimAxisPrivate* const d = simData();
        Kelvo::CGuard Guard(d->CriticalSection.get());
        checkConnection();
        // The state is set to fault before stopMove, so readLastDevErr inside deviceErrorEvent
        // reports code 1.
        d->AxisState = CSimAxisPrivate::AXIS_FAULT;
        stopMove();
        Event = deviceErrorEvent();
    }
    // Handed over without the axis lock: event slots may call back.
    std::shared_ptr<CEvent> Signalled = Event;
    CEnvironment::getInstance()->signalEvent(Signalled);
}

std::shared_ptr<CEmergencyEvent> CSimAxis::deviceErrorEvent()
{
    return std::make_shared<CEmergencyEvent>(device(), readLastDevErr(), std::string());
}

bool CSimAxis::isEnabled()
{
    Kelvo::CGuard Guard(simData()->CriticalSection.get());
    checkConnection();
    return simData()->AxisState == CSimAxisPrivate::AXIS_ENABLED;
}

bool CSimAxis::isInFaultState()
{
    Kelvo::CGuard Guard(simData()->CriticalSection.get());
    checkConnection();
    return simData()->AxisState == CSimAxisPrivate::AXIS_FAULT;
}

void CSimAxis::setMotionProfile(double fAcceleration, double fDeceleration)
{
    IAxisInterface::setMotionProfile(fAcceleration, fDeceleration);
    LOG4CPLUS_TRACE(simLogger(), getName() << "::setMotionProfile(fAcceleration: " << fAcceleration
                                           << " fDeceleration: " << fDeceleration << ")");
}

void CSimAxis::setMotionParameter(eMotionParameter ParamId, double Value)
{
    CSimAxisPrivate* const d = simData();
    switch (ParamId) {
    case MotionTargetPosition:
        // Target and velocity are only stored for startMotion. Acceleration and deceleration go
        // through setMotionProfile with the other value kept. Unknown ids are ignored.
        d->MotionParameters.TargetPosition = Value;
        break;
    case MotionVelocity:
        d->MotionParameters.Velocity = Value;
        break;
    case MotionAcceleration:
        setMotionProfile(Value, deceleration());
        break;
    case MotionDeceleration:
        setMotionProfile(acceleration(), Value);
        break;
    default:
        break;
    }
    // The check comes after storing, so on a disconnected bus the value is kept and the call still
    // throws.
    checkConnection();
}

void CSimAxis::startMotion(eMotionMode Mode)
{
    CSimAxisPrivate* const d = simData();
    switch (Mode) {
    case ModePosition:
        // Modes other than position and velocity do nothing.
        moveToPos(d->MotionParameters.TargetPosition, d->MotionParameters.Velocity);
        break;
    case ModeVelocity:
        moveWithVelocity(d->MotionParameters.Velocity);
        break;
    default:
        break;
    }
}

void CSimAxis::throwIfPositionNotFinite(double Value)
{
    if (std::isfinite(Value)) {
        return;
    }
    const double Max = std::numeric_limits<double>::max();
    const std::string Message = "Cannot move " + getName() + " due position out of range.";
    // The range reported is from minus to plus the largest double.
    logOutOfRangeThrown("COutOfRangeException", Value, -Max, Max, Message);
    throw COutOfRangeException(-Max, Value, Max, Message);
}

void CSimAxis::checkMoveToPosValues(double Position, double Velocity)
{
    throwIfVelocityOutOfRange(Velocity, 0.0, maxVelocity());
    throwIfPositionNotFinite(Position);
    // Both the SI position and its value in device units must be finite.
    throwIfPositionNotFinite(toDevicePosition(Position));
}

void CSimAxis::moveToPos(double Position, double Velocity)
{
    Kelvo::CGuard Guard(simData()->CriticalSection.get());
    checkConnection();
    checkMoveToPosValues(Position, Velocity);
    const double DevicePosition = toDevicePosition(Position);
    LOG4CPLUS_TRACE(simLogger(), getName() << "::moveToPos(Position: " << Position << " Velocity: " << Velocity << ")");
    LOG4CPLUS_TRACE(simLogger(),
                    "DevPos: " << DevicePosition << " DevVel: " << siUnits()->toDeviceVelocityUnit(Velocity));
    startMovement(DevicePosition, Velocity, false);
}

void CSimAxis::moveDistance(double Distance, double Velocity)
{
    Kelvo::CGuard Guard(simData()->CriticalSection.get());
    checkConnection();
    checkMoveDistanceValues(Distance, Velocity);
    const double DeviceDistance = toDevicePosition(Distance);
    LOG4CPLUS_TRACE(simLogger(),
                    getName() << "::moveDistance(Distance: " << Distance << " Velocity: " << Velocity << ")");
    LOG4CPLUS_TRACE(simLogger(),
                    "DevDistance: " << DeviceDistance << " DevVel: " << siUnits()->toDeviceVelocityUnit(Velocity));
    // The target is relative to the wrapped counter: a counter of 1000 and a distance of 250
    // device units give a target of 1250.
    startMovement(DeviceDistance + readDevicePositionCounter(), Velocity, false);
}

void CSimAxis::checkMoveDistanceValues(double Distance, double Velocity)
{
    throwIfVelocityOutOfRange(Velocity, 0.0, maxVelocity());
    throwIfPositionNotFinite(Distance);
    throwIfPositionNotFinite(toDevicePosition(Distance));
}

void CSimAxis::moveToLimit(double Velocity)
{
    CSimAxisPrivate* const d = simData();
    Kelvo::CGuard Guard(d->CriticalSection.get());
    checkConnection();
    const double MaxVelocity = maxVelocity();
    throwIfVelocityOutOfRange(Velocity, -MaxVelocity, MaxVelocity);
    LOG4CPLUS_TRACE(simLogger(), getName() << "::moveToLimit(" << Velocity << ")");
    // Velocity 0 counts as positive and heads for PosMax; the speed passed on is always the
    // magnitude.
    const double Target = Velocity < 0 ? d->PosMin : d->PosMax;
    startMovement(Target, std::fabs(Velocity), false);
}

void CSimAxis::checkMoveWithVelocityValue(double Velocity)
{
    const double MaxVelocity = maxVelocity();
    throwIfVelocityOutOfRange(Velocity, -MaxVelocity, MaxVelocity);
}

void CSimAxis::moveWithVelocity(double Velocity)
{
    Kelvo::CGuard Guard(simData()->CriticalSection.get());
    checkConnection();
    checkMoveWithVelocityValue(Velocity);
    LOG4CPLUS_TRACE(simLogger(), getName() << "::moveWithVelocity(" << Velocity << ")");
    LOG4CPLUS_TRACE(simLogger(), "DevVel: " << siUnits()->toDeviceVelocityUnit(Velocity));
    // The extreme target only sets the sign of ActualVelocity in startMovement, which replaces the
    // stored target.
    const double Target = Velocity < 0 ? std::numeric_limits<double>::lowest() : std::numeric_limits<double>::max();
    startMovement(Target, Velocity, true);
}

void CSimAxis::stopMove()
{
    CSimAxisPrivate* const d = simData();
    Kelvo::CGuard Guard(d->CriticalSection.get());
    checkConnection();
    const double Position = toDevicePosition(actualPosition());
    // Putting start and target both at the current device position makes isStopped true and
    // freezes the counter.
    d->MoveStartPosition = Position;
    d->TargetPosition = Position;
    d->VelocityMove = false;
    LOG4CPLUS_TRACE(simLogger(), getName() << "::stopMove()");
}

void CSimAxis::zeroPositionAndStop()
{
    CSimAxisPrivate* const d = simData();
    Kelvo::CGuard Guard(d->CriticalSection.get());
    checkConnection();
    d->MoveStartPosition = 0.0;
    d->TargetPosition = 0.0;
    d->VelocityMove = false;
    LOG4CPLUS_TRACE(simLogger(), getName() << "::zeroPositionAndStop()");
}

void CSimAxis::restorePositionCounter(int32_t PositionCounterValue)
{
    CSimAxisPrivate* const d = simData();
    Kelvo::CGuard Guard(d->CriticalSection.get());
    // One lock covers both steps, so no other thread sees the zero in between. zeroPositionAndStop
    // checks the connection, so a disconnected axis throws before anything changes.
    zeroPositionAndStop();
    d->MoveStartPosition = PositionCounterValue;
    d->TargetPosition = PositionCounterValue;
}

int32_t CSimAxis::readDevicePositionCounter()
{
    return wrapToCounter(actualPositionCounterValue());
}

double CSimAxis::actualVelocity()
{
    Kelvo::CGuard Guard(simData()->CriticalSection.get());
    checkConnection();
    // A finished or stopped move reports 0 instead of the device velocity that startMovement left
    // stored.
    if (isTargetPosReached()) {
        return 0.0;
    }
    return toSiVelocity(simData()->ActualVelocity);
}

bool CSimAxis::isStopped()
{
    CSimAxisPrivate* const d = simData();
    Kelvo::CGuard Guard(d->CriticalSection.get());
    // The returned position is discarded; the comparison uses the fields as that call leaves them.
    actualPosition();
    return d->MoveStartPosition == d->TargetPosition;
}

bool CSimAxis::isTargetPosReached()
{
    Kelvo::CGuard Guard(simData()->CriticalSection.get());
    return isStopped();
}

void CSimAxis::startMovement(double TargetPosition, double Velocity, bool VelocityMove)
{
    CSimAxisPrivate* const d = simData();
    // The start is the current position, so a new move begins wherever the previous move has got
    // to, even part-way.
    const double Start = toDevicePosition(actualPosition());
    d->VelocityMove = VelocityMove;
    d->MoveStartPosition = Start;
    if (VelocityMove) {
        // For a velocity move the target only has to differ from the start, so the move never
        // reads as stopped. actualPositionCounterValue ignores this target and follows the sign of
        // ActualVelocity.
        d->TargetPosition = Velocity < 0 ? Start + 1 : Start - 1;
    } else {
        d->TargetPosition = TargetPosition;
    }
    d->MoveStartTime = Kelvo::Clock::monotonicMs();
    const double DeviceVelocity = std::fabs(siUnits()->toDeviceVelocityUnit(Velocity));
    // The direction comes from the TargetPosition argument, not the stored target, so a velocity
    // move, which passes the lowest or largest double, gets the sign of its velocity.
    d->ActualVelocity = Start > TargetPosition ? -DeviceVelocity : DeviceVelocity;
}

double CSimAxis::actualPositionCounterValue()
{
    CSimAxisPrivate* const d = simData();
    Kelvo::CGuard Guard(d->CriticalSection.get());
    checkConnection();
    const double Start = d->MoveStartPosition;
    const double Target = d->TargetPosition;
    if (Start == Target) {
        return Start;
    }
    const uint64_t Now = Kelvo::Clock::monotonicMs();
    // A clock reading that is not past the start counts as no elapsed time.
    const uint64_t Elapsed = Now > d->MoveStartTime ? Now - d->MoveStartTime : 0;
    const CAxisSiUnits* Units = siUnits();
    // Worked: 30000 ms is 0.5 min. At |ActualVelocity| 600 with 10 velocity units per RPM that is
    // 60 RPM and 30 revolutions, which is 30000 position units at 1000 units per revolution.
    const double Distance = static_cast<double>(Elapsed) / 1000.0 / 60.0 * std::fabs(d->ActualVelocity) /
                            Units->devVelocityUnitsPerRPM() * Units->devPosUnitsPerRevolution();
    // A velocity move runs on without bound, and readDevicePositionCounter wraps the result into
    // 32 bits.
    if (d->VelocityMove) {
        return d->ActualVelocity < 0 ? Start - Distance : Start + Distance;
    }
    if (Start <= Target) {
        const double Position = Start + Distance;
        if (Position > Target) {
            // An overshoot clamps to the target and records it as the start, so from then on Start
            // equals Target and the axis reads as stopped.
            d->MoveStartPosition = Target;
            return Target;
        }
        return Position;
    }
    const double Position = Start - Distance;
    if (Position < Target) {
        d->MoveStartPosition = Target;
        return Target;
    }
    return Position;
}

std::string CSimAxisFactory::getTypeName() const
{
    return "Vxl::CSimAxis";
}

IDeviceInterface* CSimAxisFactory::createSimDevice(const std::string& Name)
{
    return new CSimAxis(Name);
}

} // namespace Vxl
