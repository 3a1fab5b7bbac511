/*
 * Drives a rotating arm whose radius reading shifts with its rotation. An XY target is turned into
 * polar form, and the control part computes the rotation command, the radius command and a start
 * delay. The rotation starts at once; the radius starts at once or from a one-shot timer. The
 * deferred radius target lives in the private part and is guarded by the device access lock and a
 * generation counter, so a later move or stop cancels a radius start that is still pending.
 * setProperties binds the axes into the control and must run before any move.
 */
#include <driver/canopen/AxisSystem/Turnix360.h>

#include <driver/canopen/AxisSystem/Turnix360Control.h>
#include <driver/canopen/AxisSystem/TurnixPrivate.h>

#include <common/Exceptions.h>
#include <core/DeviceAccessInterlock.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>

#include <kelvo/Callback.h>
#include <kelvo/Thread.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/loggingmacros.h>

#include <cstdint>
#include <string>

namespace Vxl {

namespace {

// Milliseconds slept in onHomingAttained before the axes' readings are taken as the new reference.
const unsigned HomingEndPauseMs = 200;

} // namespace

// Combines the Turnix private state with the 360 motion rules, and adds the state of one deferred
// radius move.
class CTurnix360Private : public CTurnixPrivate, public CTurnix360Control {
public:
    // The interval given here is not the delay used: startRadiusMove sets the interval before
    // every start.
    CTurnix360Private() : CTurnixPrivate(nullptr), DelayRadiusMoveTimer(100, 1, nullptr, nullptr)
    {
        DelayRadiusMoveTimer.setAlarmCallback(
            cb::Callback0<bool>(this, &CTurnix360Private::delayRadiusMoveTimerCallback));
    }
    // stopAndWait lets a running expiry finish, so the callback never runs on a destroyed object.
    ~CTurnix360Private() override { DelayRadiusMoveTimer.stopAndWait(); }

    void startRadiusMove(int DelayMsecs, double TargetPosition, double Velocity);
    bool delayRadiusMoveTimerCallback();
    // Stops the delay timer (never waiting) and drops its target; the
    // caller holds the system lock.
    void dropDeferredRadiusMove();

    // Radius command and velocity for the deferred move, written under the lock in startRadiusMove
    // and read under it in the callback.
    double RadiusTargetPosition = 0.0;
    double RadiusVelocity = 0.0;
    // Home position in the radius axis's device units; startRadiusHoming converts it to the axis's
    // position unit.
    int32_t RadiusHomingPosition = 0;
    // The deferred move is due only while its generation is the current one.
    uint64_t RadiusMoveGeneration = 0;
    // Copy of RadiusMoveGeneration taken when the move is scheduled. For example, a move is
    // scheduled at generation 3 and a stop then raises the generation to 4; the tick sees 3 != 4
    // and does nothing.
    uint64_t PendingGeneration = 0;
    // Set when a move is deferred, cleared when it fires or is dropped.
    bool RadiusMovePending = false;
    AxisSystemDetail::CStoppableAlarmTimer DelayRadiusMoveTimer;
};

// stop() does not wait, so a tick may already be queued on the lock; raising the generation makes
// that tick find itself stale.
void CTurnix360Private::dropDeferredRadiusMove()
{
    DelayRadiusMoveTimer.stop();
    ++RadiusMoveGeneration;
    RadiusMovePending = false;
}

// moveToPositionXY calls this while it already holds the device guard. The stored target is
// written under the lock, and the timer is started after the lock is released.
void CTurnix360Private::startRadiusMove(int DelayMsecs, double TargetPosition, double Velocity)
{
    if (DelayMsecs != 0) {
        LOG4CPLUS_TRACE(q_ptr->deviceLogger(), q_ptr->getName() << ": deferred radius move");
        {
            CDeviceAcessGuard Guard(q_ptr);
            RadiusTargetPosition = TargetPosition;
            RadiusVelocity = Velocity;
            PendingGeneration = RadiusMoveGeneration;
            RadiusMovePending = true;
        }
        // The interval is set each time, so each move waits its own computed delay.
        // calculateMotionParameters never returns a negative delay, so the cast keeps the value.
        DelayRadiusMoveTimer.setInterval(static_cast<uint32_t>(DelayMsecs));
        DelayRadiusMoveTimer.start();
        return;
    }
    LOG4CPLUS_TRACE(q_ptr->deviceLogger(), q_ptr->getName() << ": immediate radius move");
    radiusAxis()->moveToPos(TargetPosition, Velocity);
}

// Fires the stored move at most once; a cleared or stale request is ignored.
bool CTurnix360Private::delayRadiusMoveTimerCallback()
{
    // Under the system lock, as the XY move: a move or stop that came first
    // has dropped this target, and none can drop it half-way.
    CDeviceAcessGuard Guard(q_ptr);
    if (!RadiusMovePending || PendingGeneration != RadiusMoveGeneration)
        return false;
    RadiusMovePending = false;
    radiusAxis()->moveToPos(RadiusTargetPosition, RadiusVelocity);
    return false;
}

// ---------------------------------------------------------------------------
// CTurnix360

CTurnix360::CTurnix360(const std::string& Name) : CTurnix(Name, new CTurnix360Private()) {}

CTurnix360::~CTurnix360()
{
    // Both timers end before this part goes: a tick calls this class's hooks.
    d_func()->StateMachineProcessor.stopAndWait();
    d_func()->DelayRadiusMoveTimer.stopAndWait();
}

// The static_cast relies on the constructor having passed a CTurnix360Private as the private part.
CTurnix360Private* CTurnix360::d_func() const
{
    return static_cast<CTurnix360Private*>(d_ptr.get());
}

void CTurnix360::setProperties(const boost::property_tree::ptree& Properties)
{
    // The base runs first, so the axis array exists before radiusAxis() is used below.
    CTurnix::setProperties(Properties);
    CTurnix360Private* const d = d_func();
    // ptree get throws if the radius axis's device has no HomePosition key or it is not an int32.
    d->RadiusHomingPosition = d->radiusAxis()->device()->properties().get<int32_t>("HomePosition");
    // Every control method reads these pointers, so no move or position read may come before this.
    d->assignAxes(d->rotationAxis(), d->radiusAxis());
    d->setLogger(deviceLogger());
    // If the key is absent, the previous angle is kept; it starts at 0.
    if (const auto Angle = Properties.get_optional<double>("RotationReversalAngleDegree"))
        d->setRotationReversalAngle(*Angle);
    d->DelayRadiusMoveTimer.setName(getName() + "_DelayRadiusMoveTimer");
}

void CTurnix360::connectToDevice() {}

// The timer is stopped and waited for before the base disconnects, so no deferred move reaches a
// disconnected axis.
void CTurnix360::disconnectFromDevice()
{
    d_func()->DelayRadiusMoveTimer.stopAndWait();
    CTurnix::disconnectFromDevice();
}

// The safe-rotation property is refused with code 95. The reversal angle goes to the control part,
// and every other id goes to the base.
void CTurnix360::setDeviceProperty(int PropertyId, double Value)
{
    if (PropertyId == PropertySafeRotation)
        AxisSystemDetail::throwDeviceAccess(95);
    if (PropertyId == PropertyRotationReversalAngleDegree) {
        d_func()->setRotationReversalAngle(Value);
        return;
    }
    CTurnix::setDeviceProperty(PropertyId, Value);
}

double CTurnix360::deviceProperty(int PropertyId) const
{
    if (PropertyId == PropertySafeRotation)
        AxisSystemDetail::throwDeviceAccess(95);
    if (PropertyId == PropertyRotationReversalAngleDegree)
        return d_func()->rotationReversalAngle();
    return CTurnix::deviceProperty(PropertyId);
}

// The invalid point makes resetReferencePosition take the raw axis readings as the reference.
void CTurnix360::onHomingAttained()
{
    Kelvo::CThread::sleep(HomingEndPauseMs);
    d_func()->resetReferencePosition(CPolarPoint::invalidPoint());
}

void CTurnix360::onAxisHomingAttained(eAxisId AxisId)
{
    // Only the lift's homing triggers a move; the other axes are ignored here.
    if (AxisId != AXIS_LIFT)
        return;
    IAxisInterface* pLift = d_func()->liftAxis();
    pLift->moveToPos(pLift->maxPosition(), pLift->maxVelocity());
}

void CTurnix360::startRadiusHoming()
{
    IAxisInterface* pRadius = d_func()->radiusAxis();
    // HomePosition is stored in device units and converted here to the axis's position unit for
    // moveToPos.
    const double Home = pRadius->siUnits()->toPositionUnit(static_cast<double>(d_func()->RadiusHomingPosition));
    pRadius->moveToPos(Home, pRadius->maxVelocity());
}

void CTurnix360::stopMovement()
{
    {
        // The guard covers only the drop; the base stopMovement runs after the guard is released.
        CDeviceAcessGuard Guard(this);
        d_func()->dropDeferredRadiusMove();
    }
    CTurnix::stopMovement();
}

void CTurnix360::moveToPositionXY(const CPoint& Position, double Speed)
{
    CDeviceAcessGuard Guard(this);
    CTurnix360Private* const d = d_func();
    // Validation comes first, so a rejected target leaves any pending radius move untouched.
    checkXYMove(Position, Speed);
    d->dropDeferredRadiusMove();
    // The counter reset rewrites the reference position, so it must come before the commands are
    // computed from that reference. It acts only while both axes are stopped.
    d->checkAndResetPositionCounters();
    IAxisInterface* pRotation = d->rotationAxis();
    IAxisInterface* pRadius = d->radiusAxis();
    const double RadiusVelocity = AxisSystemDetail::axisVelocity(pRadius, Speed);
    const double RotationVelocity = AxisSystemDetail::axisVelocity(pRotation, Speed);
    CPolarPoint Target = toPolarPoint(Position);
    // Target is rewritten in place into the rotation command and the corrected radius command.
    const int Delay = d->calculateMotionParameters(Target, RotationVelocity, RadiusVelocity);
    LOG4CPLUS_TRACE(deviceLogger(), getName() << "RadiusMoveStartDelay: " << Delay);
    pRotation->moveToPos(Target.azimuth(), RotationVelocity);
    d->startRadiusMove(Delay, Target.radius(), RadiusVelocity);
}

CPoint CTurnix360::actualPositionXY()
{
    // Under the lock: the reference that a homing end or a counter reset
    // rewrites is never read half-written.
    CDeviceAcessGuard Guard(this);
    return toCartesianPoint(d_func()->actualPositionPolar());
}

// ---------------------------------------------------------------------------
// CTurnix360Factory

std::string CTurnix360Factory::getTypeName() const
{
    return "Vxl::CTurnix360";
}

// The device name comes from the properties; everything else is configured later through
// setProperties.
IDeviceInterface* CTurnix360Factory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CTurnix360(deviceNameFromProperties(Properties));
}

} // namespace Vxl
