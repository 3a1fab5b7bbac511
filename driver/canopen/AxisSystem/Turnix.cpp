/*
 * Implements the Turnix axis system from three named axes (rotation, radius and lift) and a jib
 * length. XY moves become polar targets that account for the jib's lateral offset. Homing runs as
 * a state machine on a 200 ms timer of the system's own timer manager. findHome starts homing of
 * the lift and radius axes and then the timer. Each tick, under the device-access guard, waits for
 * the lift, then starts and awaits rotation homing, then drives the radius to its maximum position
 * and waits until it arrives, calling the overridable hooks at each step.
 */
#include <driver/canopen/AxisSystem/Turnix.h>

#include <driver/canopen/AxisSystem/TurnixPrivate.h>

#include <common/Exceptions.h>
#include <common/SiUnits.h>
#include <core/DeviceAccessInterlock.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IHomingInterface.h>
#include <device/io/DigitalInChannel.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/loggingmacros.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace Vxl {

namespace {

const uint32_t TickMs = 200;
const double Pi = 3.14159265358979323846;

// Refuses an axis without a homing interface with a logged CNullPointerException that names the
// axis's device.
IHomingInterface* homingOf(IAxisInterface* pAxis)
{
    IHomingInterface* pHoming = pAxis->homingInterface();
    if (pHoming == nullptr) {
        const std::string Message = pAxis->device()->getName() + " has no homing interface.";
        logExceptionThrown("CNullPointerException", Message);
        throw CNullPointerException(Message);
    }
    return pHoming;
}

} // namespace

// ---------------------------------------------------------------------------
// CTurnixPrivate

CTurnixPrivate::CTurnixPrivate(CTurnix* pOwner)
    : q_ptr(pOwner),
      AlarmTimerManager(Kelvo::CAlarmTimer::createTimerManager()),
      StateMachineProcessor(TickMs, 0, this, AlarmTimerManager.get())
{
}

// Waits for a running tick, so no tick runs while this part is being destroyed.
CTurnixPrivate::~CTurnixPrivate()
{
    StateMachineProcessor.stopAndWait();
}

void CTurnixPrivate::activateState(eState NewState)
{
    CDeviceAcessGuard Guard(q_ptr);
    State = NewState;
}

// Returns true while homing is in progress, and false when idle or when homing completes.
bool CTurnixPrivate::processAlarm(Kelvo::CAlarmTimer*)
{
    CDeviceAcessGuard Guard(q_ptr);
    const log4cplus::Logger& Logger = q_ptr->deviceLogger();
    switch (State) {
    case STATE_LIFT_HOMING:
        LOG4CPLUS_INFO(Logger, "STATE_LIFT_HOMING");
        // Rotation homing starts only after the lift reports homing attained. Until then, each
        // tick writes false to HomingAttained and the state stays.
        if (homingOf(liftAxis())->isHomingAttained()) {
            q_ptr->onAxisHomingAttained(CTurnix::AXIS_LIFT);
            homingOf(rotationAxis())->findHome();
            activateState(STATE_ROTATION_HOMING);
        } else {
            HomingAttained = false;
        }
        return true;
    case STATE_ROTATION_HOMING:
        LOG4CPLUS_INFO(Logger, "STATE_ROTATION_HOMING");
        if (homingOf(rotationAxis())->isHomingAttained()) {
            q_ptr->onAxisHomingAttained(CTurnix::AXIS_ROTATION);
            q_ptr->startRadiusHoming();
            activateState(STATE_RADIUS_HOMING);
        } else {
            HomingAttained = false;
        }
        return true;
    case STATE_RADIUS_HOMING:
        LOG4CPLUS_INFO(Logger, "STATE_RADIUS_HOMING");
        // The radius counts as homed once the move to its maximum position reports its target
        // reached.
        if (!radiusAxis()->isTargetPosReached())
            return true;
        q_ptr->onAxisHomingAttained(CTurnix::AXIS_RADIUS);
        q_ptr->onHomingAttained();
        activateState(STATE_IDLE);
        HomingAttained = true;
        return false;
    case STATE_IDLE:
        LOG4CPLUS_INFO(Logger, "STATE_IDLE");
        return false;
    case STATE_HOMING_ATTAINED:
        break;
    }
    return true;
}

// ---------------------------------------------------------------------------
// CTurnix

CTurnix::CTurnix(const std::string& Name) : CTurnix(Name, nullptr) {}

// A derived class can pass its own private part. Null creates the default one. q_ptr is set here
// in both cases, so the part always points at this object.
CTurnix::CTurnix(const std::string& Name, CTurnixPrivate* d)
    : IDeviceInterface(Name), IAxisSystem(Name), d_ptr(d ? d : new CTurnixPrivate(nullptr))
{
    d_ptr->q_ptr = this;
}

CTurnix::~CTurnix()
{
    // No tick may reach the axes or this object once it is going; the
    // private part then destroys the timer before the manager.
    d_ptr->StateMachineProcessor.stopAndWait();
}

void CTurnix::lockDeviceAccess() const
{
    // An empty list reports index AXIS_ROTATION as out of range instead of calling front() on an
    // empty vector.
    if (d_ptr->AxisArray.empty())
        AxisSystemDetail::throwAxisIndexOutOfRange(AXIS_ROTATION);
    d_ptr->AxisArray.front()->device()->lockDeviceAccess();
}

void CTurnix::unlockDeviceAccess() const
{
    if (d_ptr->AxisArray.empty())
        AxisSystemDetail::throwAxisIndexOutOfRange(AXIS_ROTATION);
    d_ptr->AxisArray.front()->device()->unlockDeviceAccess();
}

void CTurnix::setProperties(const boost::property_tree::ptree& Properties)
{
    IDeviceInterface::setProperties(Properties);
    // The key order fixes the indices AXIS_ROTATION = 0, AXIS_RADIUS = 1 and AXIS_LIFT = 2.
    // Boost's get throws on a missing key.
    for (const char* Key : {"RotationAxis", "RadiusAxis", "LiftAxis"})
        d_ptr->AxisArray.push_back(IAxisInterface::NameServer.getObject(Properties.get<std::string>(Key)));
    d_ptr->JibLength = Properties.get<double>("JibLength");
    // Null when the rotation axis is not a CANopen device. readLastDevErr then polls the axes.
    d_ptr->OpalioRemoteDevice = AxisSystemDetail::canopenNodeOf(d_ptr->rotationAxis()->device());
    d_ptr->rotationAxis()->siUnits()->setPositionUnit(SiUnits::CUnit(0, SiUnits::RADIAN, 1));
    d_ptr->rotationAxis()->siUnits()->setVelocityUnit(SiUnits::CUnit(0, SiUnits::REVOLUTIONS, SiUnits::PER_MINUTE));
    d_ptr->liftAxis()->siUnits()->setPositionUnit(SiUnits::CUnit(-3, SiUnits::METERS, 1));
    d_ptr->radiusAxis()->siUnits()->setPositionUnit(SiUnits::CUnit(-3, SiUnits::METERS, 1));
    d_ptr->StateMachineProcessor.setName(getName() + "_StateMachineProcessor");
}

void CTurnix::connectToDevice()
{
    // While UpperLimitSensor is null, property 1 throws and moveToPositionXY skips the upper-limit
    // check.
    d_ptr->UpperLimitSensor = CDigitalInChannel::NameServer.getObject(getName() + "_UpperLimit");
}

void CTurnix::disconnectFromDevice()
{
    d_ptr->StateMachineProcessor.stopAndWait();
    IDeviceInterface::disconnectFromDevice();
}

uint32_t CTurnix::readLastDevErr()
{
    return AxisSystemDetail::readLastDevErr(d_ptr->OpalioRemoteDevice, d_ptr->AxisArray.data(),
                                            d_ptr->AxisArray.size());
}

std::string CTurnix::getDevErrMsg(uint32_t DevErr)
{
    return axisAt(AXIS_ROTATION)->device()->getDevErrMsg(DevErr);
}

IObjectDictionaryInterface* CTurnix::getObjectDictionaryInterface()
{
    return axisAt(AXIS_ROTATION)->device()->getObjectDictionaryInterface();
}

void CTurnix::setDeviceProperty(int PropertyId, double Value)
{
    if (PropertyId == PropertySafeRotation) {
        // Any non-zero value enables safe rotation.
        d_ptr->SafeRotation = (Value != 0.0);
        return;
    }
    IDeviceInterface::setDeviceProperty(PropertyId, Value);
}

double CTurnix::deviceProperty(int PropertyId) const
{
    if (PropertyId == PropertySafeRotation)
        return d_ptr->SafeRotation ? 1.0 : 0.0;
    if (PropertyId == PropertyUpperLimitSensorState) {
        if (d_ptr->UpperLimitSensor == nullptr) {
            const std::string Message = "Device property 1 not supported by simulated device " + getName() + ".";
            logExceptionThrown("CPropertyException", Message);
            throw CPropertyException(Message);
        }
        return d_ptr->UpperLimitSensor->isOn() ? 1.0 : 0.0;
    }
    return IDeviceInterface::deviceProperty(PropertyId);
}

// Empty hooks for derived classes. The tick calls them under the device-access guard.
void CTurnix::onHomingAttained() {}

void CTurnix::onAxisHomingAttained(eAxisId) {}

void CTurnix::startRadiusHoming()
{
    IAxisInterface* pRadius = d_ptr->radiusAxis();
    // Returns without waiting. Arrival is polled in the radius-homing state.
    pRadius->moveToPos(pRadius->maxPosition(), pRadius->maxVelocity());
}

int CTurnix::axisNumber()
{
    return static_cast<int>(d_ptr->AxisArray.size());
}

IAxisInterface* CTurnix::axisAt(int AxisIndex)
{
    if (AxisIndex < 0 || static_cast<size_t>(AxisIndex) >= d_ptr->AxisArray.size())
        AxisSystemDetail::throwAxisIndexOutOfRange(AxisIndex);
    return d_ptr->AxisArray[static_cast<size_t>(AxisIndex)];
}

void CTurnix::findHome()
{
    CDeviceAcessGuard Guard(this);
    // Cleared at once: a homed system reports no stale flag while it homes.
    d_ptr->HomingAttained = false;
    stopMovement();
    homingOf(d_ptr->radiusAxis())->findHome();
    // Rotation homing is not started here. The state machine starts it once the lift is homed.
    homingOf(d_ptr->liftAxis())->findHome();
    d_ptr->activateState(CTurnixPrivate::STATE_LIFT_HOMING);
    d_ptr->StateMachineProcessor.start();
}

bool CTurnix::isHomingAttained()
{
    CDeviceAcessGuard Guard(this);
    return d_ptr->HomingAttained;
}

void CTurnix::stopMovement()
{
    CDeviceAcessGuard Guard(this);
    d_ptr->activateState(CTurnixPrivate::STATE_IDLE);
    // Only stop(), because the guard that processAlarm takes is held. Only rotation and radius are
    // stopped; a lift move keeps running.
    d_ptr->StateMachineProcessor.stop();
    axisAt(AXIS_ROTATION)->stopMove();
    axisAt(AXIS_RADIUS)->stopMove();
}

void CTurnix::checkXYMove(const CPoint& Position, double Speed) const
{
    AxisSystemDetail::throwIfSpeedInvalid(Speed);
    const double Distance = std::hypot(Position.x(), Position.y());
    // The negated comparison also rejects a NaN distance. Example with JibLength 100: (60, 80) has
    // distance 100 and passes, while (30, 40) has distance 50 and throws.
    if (!std::isfinite(Position.x()) || !std::isfinite(Position.y()) || !(Distance >= d_ptr->JibLength)) {
        const std::string Message = "XY target lies within the jib length.";
        logOutOfRangeThrown("COutOfRangeException", Distance, d_ptr->JibLength, DBL_MAX, Message);
        throw COutOfRangeException(d_ptr->JibLength, Distance, DBL_MAX, Message);
    }
}

void CTurnix::moveToPositionXY(const CPoint& Position, double Speed)
{
    CDeviceAcessGuard Guard(this);
    AxisSystemDetail::throwIfSpeedInvalid(Speed);
    // With SafeRotation set and a sensor connected, the move is refused while the sensor is off.
    if (d_ptr->SafeRotation && d_ptr->UpperLimitSensor != nullptr && !d_ptr->UpperLimitSensor->isOn())
        AxisSystemDetail::throwDeviceAccess(1);
    checkXYMove(Position, Speed);
    IAxisInterface* pRotation = axisAt(AXIS_ROTATION);
    IAxisInterface* pRadius = axisAt(AXIS_RADIUS);
    const CPolarPoint Target = toPolarPoint(Position);
    // The radius is commanded before the rotation, each at its own fraction of its maximum
    // velocity.
    pRadius->moveToPos(Target.radius(), AxisSystemDetail::axisVelocity(pRadius, Speed));
    pRotation->moveToPos(Target.azimuth(), AxisSystemDetail::axisVelocity(pRotation, Speed));
}

CPoint CTurnix::actualPositionXY()
{
    CDeviceAcessGuard Guard(this);
    IAxisInterface* pRotation = axisAt(AXIS_ROTATION);
    IAxisInterface* pRadius = axisAt(AXIS_RADIUS);
    const double Azimuth = pRotation->actualPosition();
    return toCartesianPoint(CPolarPoint(Azimuth, pRadius->actualPosition()));
}

CPolarPoint CTurnix::toPolarPoint(const CPoint& CartesianPoint) const
{
    const double J = d_ptr->JibLength;
    const double D = std::hypot(CartesianPoint.x(), CartesianPoint.y());
    // Example with J = 100 and the point (0, 200): D = 200, Radius = sqrt(40000 - 10000) ≈ 173.2,
    // and Azimuth = π/2 - asin(0.5) = π/3. For D < J both results are NaN; checkXYMove keeps such
    // points out of moveToPositionXY.
    const double Radius = std::sqrt(D * D - J * J);
    const double Azimuth = std::atan2(CartesianPoint.y(), CartesianPoint.x()) - std::asin(J / D);
    return CPolarPoint(Azimuth, Radius);
}

CPoint CTurnix::toCartesianPoint(const CPolarPoint& PolarPoint) const
{
    const double J = d_ptr->JibLength;
    const double Rho = PolarPoint.radius();
    const double R = std::sqrt(J * J + Rho * Rho);
    // The inverse of toPolarPoint. Continuing the example: Rho = 173.2 gives R = 200 and Alpha =
    // π/2 - π/3 - π/6 = 0, which is (0, 200) again.
    const double Alpha = Pi / 2.0 - PolarPoint.azimuth() - std::atan2(J, Rho);
    return CPoint(R * std::sin(Alpha), R * std::cos(Alpha));
}

// ---------------------------------------------------------------------------
// CTurnixFactory

std::string CTurnixFactory::getTypeName() const
{
    return "Vxl::CTurnix";
}

IDeviceInterface* CTurnixFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CTurnix(deviceNameFromProperties(Properties));
}

} // namespace Vxl
