/*
 * Drives a peristaltic pump by turning an axis. The accumulated volume is the axis position
 * converted through CPumpDriveSiUnits, and device calls are forwarded to the drive's device, whose
 * lock the pump shares. A volume dosing runs either as a distance move or as a velocity move that
 * VolumeTimer ends after the computed duration. Each command first checks its values and the
 * drive's state, then stops the timer, records start and target through beginDosing, caches the
 * signed flow and starts the move. The destructor clears the atomic back pointer that the timer
 * expiry reads.
 */
#include "device/pump/PeristalticPump.h"

#include "device/pump/PeristalticPumpPrivate.h"
#include "device/pump/PumpExceptions.h"

#include <common/Exceptions.h>
#include <core/DeviceAccessInterlock.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <exception>

namespace Vxl {

using SiUnits::CUnit;
using SiUnits::CValueWithUnit;

namespace {

// The longest time-controlled dosing, in milliseconds.
const double MAXIMUM_DOSAGE_MSECS = 2147483647.0;

} // namespace

CPeristalticPumpPrivate::CPeristalticPumpPrivate() : VolumeTimer(100, 1, this, nullptr)
{
}

CPeristalticPumpPrivate::~CPeristalticPumpPrivate()
{
    // Waits for a running expiry, since processAlarm reaches into this object's members.
    VolumeTimer.stopAndWaitForExpiry();
}

bool CPeristalticPumpPrivate::processAlarm(Kelvo::CAlarmTimer*)
{
    try {
        // Null once the pump's destructor has begun, so a late expiry touches no pump.
        CPeristalticPump* Owner = Pump.load();
        if (Owner) {
            // A soft stop ends a time-controlled dosing; exceptions are logged here and not passed
            // on into the timer.
            Owner->stopDrive(false);
        }
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("VxlDeviceLogger")),
                        VolumeTimer.getName() << ": stopping the pump at the end of its dosing failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("VxlDeviceLogger")),
                        VolumeTimer.getName() << ": stopping the pump at the end of its dosing failed");
    }
    return false;
}

CPeristalticPump::CPeristalticPump(IAxisInterface* Drive, const std::string& Name)
    : CPeristalticPump(new CPeristalticPumpPrivate(), Drive, Name)
{
}

// initialize runs after all bases are built and throws on a missing drive or drive device, which
// device() relies on.
CPeristalticPump::CPeristalticPump(CPeristalticPumpPrivate* Private, IAxisInterface* Drive, const std::string& Name)
    : IPumpInterface(Name, Private ? Private : new CPeristalticPumpPrivate()), IPumpWithDrive(Drive),
      IDeviceInterface(Name)
{
    initialize();
}

void CPeristalticPump::initialize()
{
    CPeristalticPumpPrivate* d = pumpPrivate();
    CNullPointerException::throwIfNull(drive(), "Peristaltic pump " + getName() + " without drive");
    CNullPointerException::throwIfNull(drive()->device(), "Drive of peristaltic pump " + getName() + " without device");
    d->SiUnits = std::make_shared<CPumpDriveSiUnits>(this);
    CAxisSiUnits* AxisUnits = drive()->siUnits();
    // These set the unit objects of the drive itself, so every user of that axis sees revolutions
    // afterwards.
    AxisUnits->setPositionUnit(CUnit(SiUnits::UNIT, SiUnits::REVOLUTIONS, SiUnits::PER_SECOND));
    AxisUnits->setVelocityUnit(CUnit(SiUnits::UNIT, SiUnits::REVOLUTIONS, SiUnits::PER_MINUTE));
    // Stored last, so an expiry finds the pump only once it is set up.
    d->Pump.store(this);
}

CPeristalticPump::~CPeristalticPump()
{
    // No expiry may run or start once the parts begin to go.
    CPeristalticPumpPrivate* d = pumpPrivate();
    // Clearing the pointer first means an expiry that starts now does nothing; the wait then
    // covers one that is already running.
    d->Pump.store(nullptr);
    d->VolumeTimer.stopAndWaitForExpiry();
}

CPeristalticPumpPrivate* CPeristalticPump::pumpPrivate() const
{
    return static_cast<CPeristalticPumpPrivate*>(IPumpInterface::d_ptr);
}

std::string CPeristalticPump::pumpName()
{
    return device()->getName();
}

void CPeristalticPump::setVolumeMode(eVolumeMode Mode)
{
    pumpPrivate()->VolumeMode = Mode;
}

eVolumeMode CPeristalticPump::volumeMode() const
{
    return pumpPrivate()->VolumeMode;
}

const IPumpContainerInterface* CPeristalticPump::container()
{
    CDeviceAcessGuard Lock(device());
    return &pumpPrivate()->Tube;
}

CPeristalticPumpTube CPeristalticPump::tube() const
{
    CDeviceAcessGuard Lock(constDevice());
    return pumpPrivate()->Tube;
}

void CPeristalticPump::setTube(const CPeristalticPumpTube& Tube)
{
    CDeviceAcessGuard Lock(device());
    pumpPrivate()->Tube = Tube;
}

IDeviceInterface* CPeristalticPump::device()
{
    return drive()->device();
}

CPumpSiUnits* CPeristalticPump::siUnits()
{
    return pumpPrivate()->SiUnits.get();
}

void CPeristalticPump::throwOnFlowRangeExceeeded(double Flow)
{
    const double Maximum = maximumFlow();
    // The accepted range is 0 to the maximum, because the direction comes from the volume's sign;
    // NaN and infinity fail the first test.
    if (std::isfinite(Flow) && !PumpMath::liesBelow(Flow, 0.0) && !PumpMath::liesAbove(Flow, Maximum)) {
        return;
    }
    const std::string Message = "Flow of pump " + pumpName() + " out of range.";
    logOutOfRangeThrown("CFlowOutOfRangeException", Flow, 0.0, Maximum, Message);
    throw CFlowOutOfRangeException(0.0, Flow, Maximum, Message);
}

void CPeristalticPump::setCachedFlow(double Flow)
{
    CPeristalticPumpPrivate* d = pumpPrivate();
    // A start above the target means aspirating: a dosing from 5 to 3 at flow 2 caches -2. In flow
    // mode start equals target, and the flow keeps its own sign.
    if (Flow != 0.0 && d->AccumulatedVolumeStart > d->AccumulatedVolumeTarget) {
        Flow = -Flow;
    }
    d->FlowCacheInVelocityUnits = siUnits()->flowToDeviceUnit(Flow);
}

double CPeristalticPump::cachedFlow()
{
    return siUnits()->deviceToFlowUnit(pumpPrivate()->FlowCacheInVelocityUnits);
}

void CPeristalticPump::checkVolumeDosage(double Volume, double Flow)
{
    if (!std::isfinite(Volume)) {
        const double Maximum = maximumVolume();
        const std::string Message = "Volume of pump " + pumpName() + " out of range.";
        logOutOfRangeThrown("COutOfRangeException", Volume, -Maximum, Maximum, Message);
        throw COutOfRangeException(-Maximum, Volume, Maximum, Message);
    }
    throwOnFlowRangeExceeeded(Flow);
    if (volumeMode() == VOLUME_TIME_CONTROLLED) {
        // A dosing of no time runs nothing.
        if (checkedDosageMsecs(Volume, Flow) > 0.0) {
            drive()->checkMoveWithVelocityValue(siUnits()->flowToDeviceUnit(Volume < 0.0 ? -Flow : Flow));
        }
    } else {
        drive()->checkMoveDistanceValues(siUnits()->volumeToDeviceUnit(Volume), siUnits()->flowToDeviceUnit(Flow));
    }
}

double CPeristalticPump::checkedDosageMsecs(double Volume, double Flow)
{
    const double Msecs = std::round(calcDosageDurationMsecs(Volume, Flow));
    // The negated test also catches NaN, which Volume 0 at Flow 0 yields as 0/0.
    if (!(Msecs <= MAXIMUM_DOSAGE_MSECS)) {
        const std::string Message = "Dosage duration of pump " + pumpName() + " out of range.";
        logOutOfRangeThrown("COutOfRangeException", Msecs, 0.0, MAXIMUM_DOSAGE_MSECS, Message);
        throw COutOfRangeException(0.0, Msecs, MAXIMUM_DOSAGE_MSECS, Message);
    }
    return Msecs;
}

void CPeristalticPump::pumpVolume(double Volume, double Flow)
{
    // Every check that can refuse the values, the drive's included, and the
    // drive's refusal for the state it is in run before the dosing changes:
    // a refused dosage leaves the one before.
    checkVolumeDosage(Volume, Flow);
    if (volumeMode() == VOLUME_TIME_CONTROLLED) {
        pumpVolumeTimeControlled(Volume, Flow);
        return;
    }
    CDeviceAcessGuard Lock(device());
    const double Distance = siUnits()->volumeToDeviceUnit(Volume);
    const double Velocity = siUnits()->flowToDeviceUnit(Flow);
    // Runs under the lock before any state changes, so a refusal leaves the previous dosing
    // intact.
    drive()->checkMoveDistanceAllowed(Distance, Velocity);
    CPeristalticPumpPrivate* d = pumpPrivate();
    // Stops a pending end-of-dosing from an earlier time-controlled run, which would otherwise
    // stop this move.
    d->VolumeTimer.stop();
    const double Start = accumulatedVolume();
    // Example: accumulated volume 10 and Volume -4 give target 6.
    d->beginDosing(Start, Start + Volume);
    setCachedFlow(Flow);
    drive()->moveDistance(Distance, Velocity);
}

void CPeristalticPump::pumpVolumeTimeControlled(double Volume, double Flow)
{
    const double Msecs = checkedDosageMsecs(Volume, Flow);
    CDeviceAcessGuard Lock(device());
    const double Velocity = siUnits()->flowToDeviceUnit(Volume < 0.0 ? -Flow : Flow);
    // A dosing of no time runs nothing, so the drive has nothing to refuse.
    if (Msecs > 0.0) {
        drive()->checkMoveWithVelocityAllowed(Velocity);
    }
    CPeristalticPumpPrivate* d = pumpPrivate();
    d->VolumeTimer.stop();
    // A dosing of no time only stops the timer and leaves the dosing state as it was.
    if (Msecs <= 0.0) {
        return;
    }
    // Example: 5 ml at 2 ml/s gives 2500 ms; the duration check keeps the value within uint32_t.
    d->VolumeTimer.setInterval(static_cast<uint32_t>(Msecs));
    const double Start = accumulatedVolume();
    d->beginDosing(Start, Start + Volume);
    setCachedFlow(Flow);
    drive()->moveWithVelocity(Velocity);
    // Started after the move so the interval counts from its start; on expiry, processAlarm stops
    // the drive softly.
    d->VolumeTimer.start();
}

double CPeristalticPump::calcDosageDurationMsecs(double Volume, double Flow)
{
    const double Volume_ml = CValueWithUnit(Volume, siUnits()->volumeUnit())
                                 .convertTo(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND);
    const double Flow_ml_s = CValueWithUnit(Flow, siUnits()->flowUnit())
                                 .convertTo(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND);
    // Only magnitudes matter: aspirating and dispensing the same volume take equally long.
    return std::fabs(Volume_ml / Flow_ml_s * 1000.0);
}

void CPeristalticPump::generateFlow(double Flow)
{
    // Signed flows are allowed here; only finiteness is checked, and the drive's own value and
    // state checks decide the range.
    if (!std::isfinite(Flow)) {
        const double Maximum = maximumFlow();
        const std::string Message = "Flow of pump " + pumpName() + " out of range.";
        logOutOfRangeThrown("CFlowOutOfRangeException", Flow, -Maximum, Maximum, Message);
        throw CFlowOutOfRangeException(-Maximum, Flow, Maximum, Message);
    }
    CDeviceAcessGuard Lock(device());
    const double Velocity = siUnits()->flowToDeviceUnit(Flow);
    drive()->checkMoveWithVelocityValue(Velocity);
    drive()->checkMoveWithVelocityAllowed(Velocity);
    CPeristalticPumpPrivate* d = pumpPrivate();
    d->VolumeTimer.stop();
    const double Start = accumulatedVolume();
    // Equal start and target mark flow mode, so targetVolume reads 0 and setCachedFlow keeps the
    // sign.
    d->beginDosing(Start, Start);
    setCachedFlow(Flow);
    drive()->moveWithVelocity(Velocity);
}

void CPeristalticPump::changeFlow(double Flow)
{
    CDeviceAcessGuard Lock(device());
    // Without a volume target, a flow change is simply a new flow.
    if (isFlowMode()) {
        generateFlow(Flow);
        return;
    }
    throwOnFlowRangeExceeeded(Flow);
    CPeristalticPumpPrivate* d = pumpPrivate();
    // Keeps the original end: the drive moves to the target's absolute position at the new
    // velocity.
    const double Position = siUnits()->volumeToDeviceUnit(d->AccumulatedVolumeTarget);
    const double Velocity = siUnits()->flowToDeviceUnit(Flow);
    drive()->checkMoveToPosValues(Position, Velocity);
    drive()->checkMoveToPosAllowed(Position, Velocity);
    d->VolumeTimer.stop();
    // Start moves to now, so targetVolume then reports the rest: a dosing from 0 to 10 changed at
    // 4 reads 6, and dosedVolume counts from the change.
    d->AccumulatedVolumeStart = accumulatedVolume();
    setCachedFlow(Flow);
    drive()->moveToPos(Position, Velocity);
}

void CPeristalticPump::stopDrive(bool Quickly)
{
    CDeviceAcessGuard Lock(device());
    CPeristalticPumpPrivate* d = pumpPrivate();
    d->FlowCacheInVelocityUnits = 0.0;
    if (Quickly) {
        drive()->stopQuickly();
    } else {
        drive()->stopMove();
    }
    // With the target set to the start, targetVolume reads 0 and isFlowMode reports true until the
    // next command.
    d->AccumulatedVolumeTarget = d->AccumulatedVolumeStart;
}

void CPeristalticPump::stopPumping()
{
    CDeviceAcessGuard Lock(device());
    stopDrive(false);
    // Not waiting: a running expiry needs the lock held here.
    pumpPrivate()->VolumeTimer.stop();
}

void CPeristalticPump::stopPumpingQuickly()
{
    CDeviceAcessGuard Lock(device());
    stopDrive(true);
    pumpPrivate()->VolumeTimer.stop();
}

void CPeristalticPump::setFlowProfile(double FlowAcceleration, double FlowDeceleration)
{
    drive()->setMotionProfile(siUnits()->flowAccelerationToDeviceUnit(FlowAcceleration),
                              siUnits()->flowAccelerationToDeviceUnit(FlowDeceleration));
}

double CPeristalticPump::targetFlow()
{
    CDeviceAcessGuard Lock(device());
    return cachedFlow();
}

double CPeristalticPump::actualFlow(tActualFlowReadMode Mode)
{
    CDeviceAcessGuard Lock(device());
    // A stopped drive reads 0 in either mode.
    if (drive()->isStopped()) {
        return 0.0;
    }
    if (Mode == ACTUAL_FLOW_CACHED) {
        return cachedFlow();
    }
    return siUnits()->deviceToFlowUnit(drive()->actualVelocity());
}

bool CPeristalticPump::isPumping()
{
    return !drive()->isStopped();
}

double CPeristalticPump::maximumFlow()
{
    // The tube sets no flow limit.
    return siUnits()->deviceToFlowUnit(drive()->maxVelocity());
}

double CPeristalticPump::maximumFlowAcceleration()
{
    return siUnits()->deviceToFlowAccelerationUnit(drive()->maxAcceleration());
}

double CPeristalticPump::minimumFlowAcceleration()
{
    return siUnits()->deviceToFlowAccelerationUnit(drive()->minAcceleration());
}

double CPeristalticPump::minimumFlow()
{
    return siUnits()->deviceToFlowUnit(drive()->minAbsoluteVelocity());
}

double CPeristalticPump::maximumVolume()
{
    // Time-controlled: the maximum flow kept up for the longest duration, so 2 ml/s gives about
    // 4.29 million ml.
    if (volumeMode() == VOLUME_TIME_CONTROLLED) {
        const double Flow_ml_s = CValueWithUnit(maximumFlow(), siUnits()->flowUnit())
                                     .convertTo(SiUnits::MILLI, SiUnits::LITRES, SiUnits::PER_SECOND);
        return CValueWithUnit(Flow_ml_s * MAXIMUM_DOSAGE_MSECS / 1000.0, SiUnits::MILLI, SiUnits::LITRES,
                              SiUnits::PER_SECOND)
            .convertTo(siUnits()->volumeUnit());
    }
    // Distance mode: half the drive's position span, so positions -100 to 100 give 100 device
    // units, converted to volume.
    return siUnits()->deviceToVolumeUnit(0.5 * (drive()->maxPosition() - drive()->minPosition()));
}

double CPeristalticPump::accumulatedVolume()
{
    CDeviceAcessGuard Lock(device());
    return siUnits()->deviceToVolumeUnit(drive()->actualPosition());
}

bool CPeristalticPump::isEnabled()
{
    return drive()->isEnabled();
}

bool CPeristalticPump::isInFaultState()
{
    return drive()->isInFaultState();
}

void CPeristalticPump::clearFault()
{
    drive()->clearFault();
}

void CPeristalticPump::enable()
{
    drive()->enable();
}

void CPeristalticPump::disable()
{
    drive()->disable();
}

void CPeristalticPump::lockDeviceAccess() const
{
    // The pump's own device part locks the drive's device, the same object that device() returns,
    // so pump guards and drive guards use one lock.
    drive()->device()->lockDeviceAccess();
}

void CPeristalticPump::unlockDeviceAccess() const
{
    drive()->device()->unlockDeviceAccess();
}

// The pump has no connection of its own.
void CPeristalticPump::connectToDevice()
{
}

void CPeristalticPump::disconnectFromDevice()
{
    // Waits for a running expiry so that no stop reaches the drive after the disconnect.
    pumpPrivate()->VolumeTimer.stopAndWaitForExpiry();
    IDeviceInterface::disconnectFromDevice();
}

uint32_t CPeristalticPump::readLastDevErr()
{
    return drive()->device()->readLastDevErr();
}

std::string CPeristalticPump::getDevErrMsg(uint32_t ErrorCode)
{
    return drive()->device()->getDevErrMsg(ErrorCode);
}

IObjectDictionaryInterface* CPeristalticPump::getObjectDictionaryInterface()
{
    return drive()->device()->getObjectDictionaryInterface();
}

std::shared_ptr<IBus> CPeristalticPump::getBus() const
{
    return drive()->device()->getBus();
}

void CPeristalticPump::setProperties(const boost::property_tree::ptree& Properties)
{
    IDeviceInterface::setProperties(Properties);
    IPumpInterface::setProperties(Properties);
    // Named from getName after the properties have been applied.
    pumpPrivate()->VolumeTimer.setName(getName() + "_VolumeTimer");
}

std::string CPeristalticPumpFactory::getTypeName() const
{
    return "Vxl::CPeristalticPump";
}

IDeviceInterface* CPeristalticPumpFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string Name = deviceNameFromProperties(Properties);
    // DriveDevice is required, since get without a default throws when it is missing; a lookup
    // that yields null makes the constructor throw.
    IAxisInterface* Drive = IAxisInterface::NameServer.getObject(Properties.get<std::string>("DriveDevice"));
    return new CPeristalticPump(Drive, Name);
}

} // namespace Vxl
