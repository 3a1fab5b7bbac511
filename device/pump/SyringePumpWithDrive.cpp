/*
 * Drives a syringe pump by mapping volumes and flows onto a linear axis: volumes become positions
 * measured back from the drive's maximum position, and flows become velocities, both through the
 * pump's CPumpDriveSiUnits. Dosing calls check the flow, let the drive check its position and
 * velocity, and only then record the dosing's start and target and the signed cached flow before
 * the move starts. Limits, status, faults, homing and device access are read from or forwarded to
 * the drive and its device. The constructor requires a drive with a device, forwards the drive's
 * emergencies and copies its supported-event flags; the destructor disconnects these links again.
 * The factory builds a pump on a drive looked up by name on the axis name server.
 */
#include "device/pump/SyringePumpWithDrive.h"

#include "device/pump/PumpExceptions.h"
#include "device/pump/PumpSiUnits.h"
#include "device/pump/SyringePumpWithDrivePrivate.h"

#include <common/Exceptions.h>
#include <core/DeviceAccessInterlock.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IHomingInterface.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

namespace Vxl {

using SiUnits::CUnit;
using SiUnits::CValueWithUnit;

namespace {

// Units that initialize() puts on the drive's axis for positions, velocities and accelerations;
// travelRange_mm() also converts with MILLIMETERS.
const CUnit MILLIMETERS(SiUnits::MILLI, SiUnits::METERS, SiUnits::PER_SECOND);
const CUnit MILLIMETERS_PER_MINUTE(SiUnits::MILLI, SiUnits::METERS, SiUnits::PER_MINUTE);
const CUnit MILLIMETERS_PER_MINUTE_SECOND(SiUnits::MILLI, SiUnits::METERS, SiUnits::PER_MINUTE_SECOND);

// How far a fill level may lie outside the syringe's range, as a part of the
// maximum volume.
const double FILL_LEVEL_TOLERANCE = 0.001;

// Whether Level lies below Minimum or above Maximum by more than Tolerance,
// or is not finite.
bool levelOutOfRange(double Level, double Minimum, double Maximum, double Tolerance)
{
    // Below needs both liesBelow and a gap larger than Tolerance, so with Minimum 0 and Tolerance
    // 0.01 a level of -0.005 is never Below, while -0.02 is Below when liesBelow agrees.
    const bool Below = PumpMath::liesBelow(Level, Minimum) && Minimum - Level > Tolerance;
    const bool Above = PumpMath::liesAbove(Level, Maximum) && Level - Maximum > Tolerance;
    // A NaN level makes both differences compare false, so Below and Above alone would let it
    // pass; isfinite refuses it first.
    return !std::isfinite(Level) || Below || Above;
}

} // namespace

// The forwarding is disconnected so the drive's signal no longer reaches the pump's signal;
// SiUnits is owned here and deleted.
CSyringePumpWithDrivePrivate::~CSyringePumpWithDrivePrivate()
{
    EmergencyForwarding.disconnect();
    delete SiUnits;
}

// Re-emits an event of the drive's device under the same id; after the pump's destructor clears
// PumpDevice, events arriving here are dropped.
void CSyringePumpWithDrivePrivate::deviceEvent(int EventId)
{
    if (PumpDevice) {
        PumpDevice->emitDeviceEvent(EventId);
    }
}

CSyringePumpWithDrive::CSyringePumpWithDrive(IAxisInterface* Drive, const std::string& Name)
    : CSyringePumpWithDrive(new CSyringePumpWithDrivePrivate(), Drive, Name)
{
}

// A null Private is replaced by a fresh one, so pumpPrivate() always finds a
// CSyringePumpWithDrivePrivate; initialize() may throw, which fails the construction.
CSyringePumpWithDrive::CSyringePumpWithDrive(CSyringePumpWithDrivePrivate* Private, IAxisInterface* Drive,
                                             const std::string& Name)
    : ISyringePumpInterface(Name, Private ? Private : new CSyringePumpWithDrivePrivate()), IPumpWithDrive(Drive),
      IDeviceInterface(Name)
{
    initialize();
}

void CSyringePumpWithDrive::initialize()
{
    CSyringePumpWithDrivePrivate* d = pumpPrivate();
    // Set first, so events forwarded by the private part reach this pump as soon as it is
    // listening.
    d->PumpDevice = this;
    CNullPointerException::throwIfNull(drive(), "Syringe pump " + getName() + " without drive");
    IDeviceInterface* DriveDevice = drive()->device();
    CNullPointerException::throwIfNull(DriveDevice, "Drive of syringe pump " + getName() + " without device");

    // The pump's unit converter is created here and owned by the private part, which deletes it.
    d->SiUnits = new CPumpDriveSiUnits(this);
    CAxisSiUnits* AxisUnits = drive()->siUnits();
    // The drive's axis units are overwritten, replacing whatever units the axis had before.
    AxisUnits->setPositionUnit(MILLIMETERS);
    AxisUnits->setVelocityUnit(MILLIMETERS_PER_MINUTE);
    AxisUnits->setAccelerationUnit(MILLIMETERS_PER_MINUTE_SECOND);

    // Every emergency of the drive is emitted again by the pump with the
    // same arguments.
    tEmergencyOccuredSignal* PumpSignal = &emergencyOccurred();
    // The lambda captures the pump's signal rather than the pump; the connection is kept so both
    // destructors can cut it.
    d->EmergencyForwarding = DriveDevice->emergencyOccurred().connect(
        [PumpSignal](const Kelvo::CEmcyMsg& Message, IDeviceInterface* Sender) { (*PumpSignal)(Message, Sender); });

    // Every id from EVENT_TARGET_VOLUME_REACHED through EVENT_ACCUMULATED_VOLUME_CHANGED, both
    // inclusive, is marked supported exactly when the drive's device supports the same id.
    for (int EventId = EVENT_TARGET_VOLUME_REACHED; EventId <= EVENT_ACCUMULATED_VOLUME_CHANGED; ++EventId) {
        supportedEvents().setEventFlag(EventId, DriveDevice->isEventSupported(EventId));
    }
}

CSyringePumpWithDrive::~CSyringePumpWithDrive()
{
    CSyringePumpWithDrivePrivate* d = pumpPrivate();
    // Cut before anything else so an emergency raised during destruction is not forwarded to a
    // pump being torn down.
    d->EmergencyForwarding.disconnect();
    // Devices are destroyed in name order, so the drive may be gone already;
    // it is only touched while it is still registered.
    if (d->ListensToDrive && IAxisInterface::NameServer.isObjectRegistered(drive())) {
        drive()->device()->removeEventListener(d);
    }
    // Any later deviceEvent on the private part emits nothing.
    d->PumpDevice = nullptr;
}

CSyringePumpWithDrivePrivate* CSyringePumpWithDrive::pumpPrivate() const
{
    // The cast holds because both constructors hand the base a CSyringePumpWithDrivePrivate.
    return static_cast<CSyringePumpWithDrivePrivate*>(IPumpInterface::d_ptr);
}

std::string CSyringePumpWithDrive::pumpName() const
{
    return getName();
}

IDeviceInterface* CSyringePumpWithDrive::device()
{
    // The pump is its own device part.
    return this;
}

CPumpSiUnits* CSyringePumpWithDrive::siUnits()
{
    return pumpPrivate()->SiUnits;
}

void CSyringePumpWithDrive::throwOnFlowRangeExceeeded(double Flow)
{
    // Accepted range is [0, maximumFlow()] inclusive: with a maximum of 5, a flow of 5 passes,
    // while -1 or NaN is logged and thrown.
    const double Maximum = maximumFlow();
    if (std::isfinite(Flow) && !PumpMath::liesBelow(Flow, 0.0) && !PumpMath::liesAbove(Flow, Maximum)) {
        return;
    }
    const std::string Message = "Flow of pump " + pumpName() + " out of range.";
    logOutOfRangeThrown("CFlowOutOfRangeException", Flow, 0.0, Maximum, Message);
    throw CFlowOutOfRangeException(0.0, Flow, Maximum, Message);
}

void CSyringePumpWithDrive::throwOnVolumeRangeExceeded(double Level)
{
    // Tolerance is 0.1 % of the maximum: with a range of 0 to 10, a level of 10.005 passes and
    // 10.02 throws.
    const double Maximum = maximumVolume();
    const double Minimum = minimumVolume();
    if (!levelOutOfRange(Level, Minimum, Maximum, Maximum * FILL_LEVEL_TOLERANCE)) {
        return;
    }
    const std::string Message = "Provided syringe fill level out of range.";
    logOutOfRangeThrown("CSyringeLevelOutOfRangeException", Level, Minimum, Maximum, Message);
    throw CSyringeLevelOutOfRangeException(Minimum, Level, Maximum, Message);
}

void CSyringePumpWithDrive::setCachedFlow(double Flow)
{
    CSyringePumpWithDrivePrivate* d = pumpPrivate();
    // A dosing whose start lies above its target lowers the accumulated volume and gets a negative
    // flow: start 5, target 2 and flow 1 cache -1; zero is left unsigned.
    if (Flow != 0.0 && d->AccumulatedVolumeStart > d->AccumulatedVolumeTarget) {
        Flow = -Flow;
    }
    // Kept in device units; cachedFlow() converts back, so the sign and value survive a change of
    // flow unit.
    d->FlowCacheInVelocityUnits = siUnits()->flowToDeviceUnit(Flow);
}

double CSyringePumpWithDrive::cachedFlow()
{
    return siUnits()->deviceToFlowUnit(pumpPrivate()->FlowCacheInVelocityUnits);
}

void CSyringePumpWithDrive::moveToVolume(double Volume, double Flow)
{
    throwOnFlowRangeExceeeded(Flow);
    CDeviceAcessGuard Lock(this);
    // Accumulated volume 0 sits at the drive's maximum position; a volume of d device units maps
    // to position maxPosition + d, which accumulatedVolume() inverts.
    const double Position = drive()->maxPosition() + siUnits()->volumeToDeviceUnit(Volume);
    const double Velocity = siUnits()->flowToDeviceUnit(Flow);
    // A move the drive refuses, for its values or for the state the drive
    // is in, leaves the dosing as it was.
    drive()->checkMoveToPosValues(Position, Velocity);
    // Both drive checks run before the dosing is touched, so a refused move keeps the previous
    // start, target and cached flow.
    drive()->checkMoveToPosAllowed(Position, Velocity);
    CSyringePumpWithDrivePrivate* d = pumpPrivate();
    // Begun before setCachedFlow, since the flow's sign is taken from the start and target set
    // here.
    d->beginDosing(accumulatedVolume(), Volume);
    setCachedFlow(Flow);
    drive()->moveToPos(Position, Velocity);
}

void CSyringePumpWithDrive::moveVolumeDistance(double Volume, double Flow)
{
    throwOnFlowRangeExceeeded(Flow);
    CDeviceAcessGuard Lock(this);
    const double Distance = siUnits()->volumeToDeviceUnit(Volume);
    const double Velocity = siUnits()->flowToDeviceUnit(Flow);
    // A move the drive refuses, for its values or for the state the drive
    // is in, leaves the dosing as it was.
    drive()->checkMoveDistanceValues(Distance, Velocity);
    drive()->checkMoveDistanceAllowed(Distance, Velocity);
    CSyringePumpWithDrivePrivate* d = pumpPrivate();
    const double Start = accumulatedVolume();
    // The relative move's target is stored as an absolute accumulated volume, so changeFlow can
    // re-issue it with moveToVolume.
    d->beginDosing(Start, Start + Volume);
    setCachedFlow(Flow);
    drive()->moveDistance(Distance, Velocity);
}

void CSyringePumpWithDrive::checkVolumeValues(double Volume, double Flow)
{
    throwOnFlowRangeExceeeded(Flow);
    // The fill level the pump keeps (its range, widened by the tolerance at
    // either end) that comes nearest to taking the volume: when even that
    // one cannot deliver or hold it, none can, and the volume is refused as
    // the fill level it would leave now is.
    const double Maximum = maximumVolume();
    const double Minimum = minimumVolume();
    const double Tolerance = Maximum * FILL_LEVEL_TOLERANCE;
    // With a range of 0 to 10 and tolerance 0.01, Volume 12 uses Nearest 10.01, leaving -1.99,
    // which is refused; Volume -11 uses Nearest -0.01, leaving 10.99, also refused. A NaN volume
    // makes the difference NaN and is refused.
    const double Nearest = Volume > 0.0 ? Maximum + Tolerance : Minimum - Tolerance;
    if (levelOutOfRange(Nearest - Volume, Minimum, Maximum, Tolerance)) {
        throwOnVolumeRangeExceeded(syringeFillLevel() - Volume);
    }
}

void CSyringePumpWithDrive::checkVolumeDosage(double Volume, double Flow)
{
    checkVolumeValues(Volume, Flow);
    // The drive sees only the relative move's values; the current fill level is not checked here.
    drive()->checkMoveDistanceValues(siUnits()->volumeToDeviceUnit(Volume), siUnits()->flowToDeviceUnit(Flow));
}

void CSyringePumpWithDrive::pumpVolume(double Volume, double Flow)
{
    // The pump's own checks, then the fill level, then (before the dosing
    // changes) the drive's: the order in which their refusals come.
    checkVolumeValues(Volume, Flow);
    const double Fill = syringeFillLevel();
    // A positive volume dispenses: with a fill level of 8 and Volume 3, the remaining level 5 is
    // checked.
    const double Rest = Fill - Volume;
    LOG4CPLUS_DEBUG(deviceLogger(), getName() << "->pumpVolume(Volume = " << Volume << ", Flow = " << Flow
                                              << "); Actual SyringeFillLevel = " << Fill);
    throwOnVolumeRangeExceeded(Rest);
    CDeviceAcessGuard Lock(this);
    moveVolumeDistance(Volume, Flow);
}

void CSyringePumpWithDrive::setSyringeFillLevel(double Volume, double Flow)
{
    LOG4CPLUS_DEBUG(deviceLogger(),
                    getName() << "->setSyringeFillLevel(SyringeFillLevel = " << Volume << ", Flow = " << Flow << ")");
    // The fill level is checked before the move; a fill level of 4 becomes a move to accumulated
    // volume -4.
    throwOnVolumeRangeExceeded(Volume);
    CDeviceAcessGuard Lock(this);
    moveToVolume(-Volume, Flow);
}

void CSyringePumpWithDrive::generateFlow(double Flow)
{
    LOG4CPLUS_DEBUG(deviceLogger(), getName() << "->generateFlow(Flow = " << Flow
                                              << "); Actual SyringeFillLevel = " << syringeFillLevel());
    // A positive flow empties the syringe to its minimum; zero or negative fills it to its
    // maximum, and only the magnitude is passed on.
    if (Flow > 0.0) {
        setSyringeFillLevel(minimumVolume(), std::fabs(Flow));
    } else {
        setSyringeFillLevel(maximumVolume(), std::fabs(Flow));
    }
}

void CSyringePumpWithDrive::changeFlow(double Flow)
{
    CDeviceAcessGuard Lock(this);
    // In flow mode the flow is regenerated towards the proper end; otherwise the stored target is
    // driven to again at the new flow.
    if (isFlowMode()) {
        generateFlow(Flow);
    } else {
        moveToVolume(pumpPrivate()->AccumulatedVolumeTarget, Flow);
    }
}

void CSyringePumpWithDrive::setFlowProfile(double FlowAcceleration, double FlowDeceleration)
{
    // Both ramps are converted into the drive's units and set together.
    drive()->setMotionProfile(siUnits()->flowAccelerationToDeviceUnit(FlowAcceleration),
                              siUnits()->flowDecelerationToDeviceUnit(FlowDeceleration));
}

void CSyringePumpWithDrive::stopPumping()
{
    LOG4CPLUS_DEBUG(deviceLogger(), getName() << "->stopPumping()");
    CDeviceAcessGuard Lock(this);
    CSyringePumpWithDrivePrivate* d = pumpPrivate();
    // Zeroed so targetFlow() reads 0 after the stop.
    d->FlowCacheInVelocityUnits = 0.0;
    drive()->stopMove();
    // Setting the target to the start leaves no pending dosing, so a later setCachedFlow keeps the
    // flow positive.
    d->AccumulatedVolumeTarget = d->AccumulatedVolumeStart;
}

void CSyringePumpWithDrive::stopPumpingQuickly()
{
    CDeviceAcessGuard Lock(this);
    CSyringePumpWithDrivePrivate* d = pumpPrivate();
    // Same bookkeeping as stopPumping, with the drive's quick stop.
    d->FlowCacheInVelocityUnits = 0.0;
    drive()->stopQuickly();
    d->AccumulatedVolumeTarget = d->AccumulatedVolumeStart;
}

double CSyringePumpWithDrive::targetFlow()
{
    CDeviceAcessGuard Lock(this);
    // Signed: negative while the accumulated volume is decreasing.
    return cachedFlow();
}

double CSyringePumpWithDrive::actualFlow(tActualFlowReadMode Mode)
{
    CDeviceAcessGuard Lock(this);
    // A stopped drive reads 0 whatever the cache or mode.
    if (drive()->isStopped()) {
        return 0.0;
    }
    if (Mode == ACTUAL_FLOW_CACHED) {
        return cachedFlow();
    }
    // Any mode other than ACTUAL_FLOW_CACHED reads the drive's actual velocity.
    return siUnits()->deviceToFlowUnit(drive()->actualVelocity());
}

bool CSyringePumpWithDrive::isPumping()
{
    return !drive()->isStopped();
}

double CSyringePumpWithDrive::maximumFlow()
{
    double Flow = siUnits()->deviceToFlowUnit(drive()->maxVelocity());
    const double ContainerLimit = container()->maximumFlow_ml_s();
    // Only a container limit above UNLIMITED applies; the result is the smaller of the drive's and
    // container's maxima, both in the pump's flow unit.
    if (ContainerLimit > UNLIMITED) {
        const double Limit = CValueWithUnit(ContainerLimit, SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND)
                                 .convertTo(siUnits()->flowUnit());
        Flow = std::min(Flow, Limit);
    }
    return Flow;
}

double CSyringePumpWithDrive::maximumFlowAcceleration()
{
    return siUnits()->deviceToFlowAccelerationUnit(drive()->maxAcceleration());
}

double CSyringePumpWithDrive::minimumFlowAcceleration()
{
    return siUnits()->deviceToFlowAccelerationUnit(drive()->minAcceleration());
}

double CSyringePumpWithDrive::minimumFlow()
{
    return siUnits()->deviceToFlowUnit(drive()->minAbsoluteVelocity());
}

double CSyringePumpWithDrive::maximumVolume()
{
    // The full travel is the largest volume, cut to the container's limit when one applies.
    double Travel = drive()->maxPosition() - drive()->minPosition();
    const double ContainerLimit = container()->maximumVolume_ml();
    if (ContainerLimit > UNLIMITED) {
        // The container's limit in millilitres, as travel.
        CPumpDriveSiUnits MilliLiterUnits(this);
        Travel = std::min(Travel, MilliLiterUnits.volumeToDeviceUnit(ContainerLimit));
    }
    return siUnits()->deviceToVolumeUnit(Travel);
}

double CSyringePumpWithDrive::minimumVolume()
{
    // Taken from the syringe, expressed in the pump's current volume unit.
    return syringe().minimumVolume(siUnits()->volumeUnit());
}

double CSyringePumpWithDrive::accumulatedVolume()
{
    CDeviceAcessGuard Lock(this);
    // Position minus maximum: 0 at the maximum position and negative below it.
    return siUnits()->deviceToVolumeUnit(drive()->actualPosition() - drive()->maxPosition());
}

double CSyringePumpWithDrive::adjustSiFlowRate(double SiFlowRate, const CUnit& Unit)
{
    const CUnit FlowUnit = siUnits()->flowUnit();
    // An invalid unit means the value is already in the pump's flow unit; the round trip through
    // the drive returns the nearest flow it can command, in the caller's unit.
    double Flow = Unit.isValid() ? CValueWithUnit(SiFlowRate, Unit).convertTo(FlowUnit) : SiFlowRate;
    const double Velocity = drive()->adjustSiVelocity(siUnits()->flowToDeviceUnit(Flow));
    Flow = siUnits()->deviceToFlowUnit(Velocity);
    return Unit.isValid() ? CValueWithUnit(Flow, FlowUnit).convertTo(Unit) : Flow;
}

double CSyringePumpWithDrive::adjustSiFlowAcceleration(double SiFlowAcceleration, const CUnit& Unit)
{
    const CUnit AccelerationUnit = siUnits()->flowAccelerationUnit();
    double Acceleration =
        Unit.isValid() ? CValueWithUnit(SiFlowAcceleration, Unit).convertTo(AccelerationUnit) : SiFlowAcceleration;
    // Same round trip as adjustSiFlowRate, for accelerations.
    const double Device = drive()->adjustSiAcceleration(siUnits()->flowAccelerationToDeviceUnit(Acceleration));
    Acceleration = siUnits()->deviceToFlowAccelerationUnit(Device);
    return Unit.isValid() ? CValueWithUnit(Acceleration, AccelerationUnit).convertTo(Unit) : Acceleration;
}

bool CSyringePumpWithDrive::isEnabled()
{
    // Enable, disable and fault state belong to the drive and are forwarded unchanged.
    return drive()->isEnabled();
}

bool CSyringePumpWithDrive::isInFaultState()
{
    return drive()->isInFaultState();
}

void CSyringePumpWithDrive::clearFault()
{
    drive()->clearFault();
}

void CSyringePumpWithDrive::enable()
{
    drive()->enable();
}

void CSyringePumpWithDrive::disable()
{
    drive()->disable();
}

void CSyringePumpWithDrive::calibrate(double Flow)
{
    IHomingInterface* Homing = drive()->homingInterface();
    // A drive without homing interface throws before any homing setting changes.
    CNullPointerException::throwIfNull(Homing, "Drive of syringe pump " + getName() + " has no homing interface");
    // Only a positive flow sets the switch speed, after the range check; zero or less keeps the
    // drive's own speed.
    if (Flow > 0.0) {
        throwOnFlowRangeExceeeded(Flow);
        Homing->setHomingSwitchSpeed(siUnits()->flowToDeviceUnit(Flow));
    }
    // Without a configured default method, the drive's plain homing runs.
    if (Homing->defaultHomingMethod() == IHomingInterface::INVALID_HOMING_METHOD) {
        Homing->findHome();
    } else {
        Homing->findHomeWithDefaultMethod();
    }
}

bool CSyringePumpWithDrive::isCalibrationFinished()
{
    IHomingInterface* Homing = drive()->homingInterface();
    // Reads false without a homing interface instead of throwing.
    return Homing && Homing->isHomingAttained();
}

bool CSyringePumpWithDrive::isReferencedToHome()
{
    return drive()->isPositionReferencedToHome();
}

void CSyringePumpWithDrive::restorePositionCounter(int32_t Value)
{
    drive()->restorePositionCounter(Value);
}

int64_t CSyringePumpWithDrive::readPositionCounter()
{
    return drive()->readPositionCounter();
}

double CSyringePumpWithDrive::travelRange_mm()
{
    // The drive's travel range converted into millimetres.
    return drive()->siUnits()->positionUnitToSiUnit(drive()->travelRange(), MILLIMETERS);
}

void CSyringePumpWithDrive::setProperties(const boost::property_tree::ptree& Properties)
{
    IDeviceInterface::setProperties(Properties);
    ISyringePumpInterface::setProperties(Properties);
}

void CSyringePumpWithDrive::lockDeviceAccess() const
{
    // Pump and drive share the drive device's lock, so each CDeviceAcessGuard on the pump locks
    // the drive's device.
    drive()->device()->lockDeviceAccess();
}

void CSyringePumpWithDrive::unlockDeviceAccess() const
{
    drive()->device()->unlockDeviceAccess();
}

uint32_t CSyringePumpWithDrive::readLastDevErr()
{
    return drive()->device()->readLastDevErr();
}

std::string CSyringePumpWithDrive::getDevErrMsg(uint32_t ErrorCode)
{
    return drive()->device()->getDevErrMsg(ErrorCode);
}

IObjectDictionaryInterface* CSyringePumpWithDrive::getObjectDictionaryInterface()
{
    return drive()->device()->getObjectDictionaryInterface();
}

std::shared_ptr<IBus> CSyringePumpWithDrive::getBus() const
{
    return drive()->device()->getBus();
}

void CSyringePumpWithDrive::setDeviceLogger(const log4cplus::Logger& Logger)
{
    // The same logger goes to the drive's device and the pump's device part.
    drive()->device()->setDeviceLogger(Logger);
    IDeviceInterface::setDeviceLogger(Logger);
}

void CSyringePumpWithDrive::setEventListener(Kelvo::IEventListener* EventListener)
{
    CSyringePumpWithDrivePrivate* d = pumpPrivate();
    // The private part listens on the drive's device; ListensToDrive tells the destructor to
    // remove it again.
    drive()->device()->setEventListener(d);
    d->ListensToDrive = true;
    IDeviceInterface::setEventListener(EventListener);
}

void CSyringePumpWithDrive::connectToDevice()
{
    const double Acceleration = maximumFlowAcceleration();
    setFlowProfile(Acceleration, Acceleration);
}

double CSyringePumpWithDrive::deviceProperty(int PropertyId) const
{
    if (PropertyId == PropertyMaximumForce_N) {
        return pumpPrivate()->MaximumForce_N;
    }
    return IDeviceInterface::deviceProperty(PropertyId);
}

std::string CSyringePumpWithDriveFactory::getTypeName() const
{
    return "Vxl::CSyringePump";
}

IDeviceInterface* CSyringePumpWithDriveFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string Name = deviceNameFromProperties(Properties);
    // The DriveDevice key is required by ptree::get; a null drive makes the constructor throw
    // CNullPointerException.
    IAxisInterface* Drive = IAxisInterface::NameServer.getObject(Properties.get<std::string>("DriveDevice"));
    return new CSyringePumpWithDrive(Drive, Name);
}

} // namespace Vxl
