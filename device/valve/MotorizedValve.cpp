/*
 * Drives a valve by moving a motor axis to a stored drive position for each valve position. The
 * index of the last commanded position is kept in CurrentPosIndexCache rather than read back from
 * the drive. setProperties must run first: it finds the drive, sets its units and reads the
 * positions; connectToDevice then sets the velocity and motion profile. initializeHardware either
 * sets the drive's counter directly, or starts homing and hands the wait to a thread running
 * watchHoming, which switches to the initial position once homing is attained. The destructor,
 * disconnectFromDevice, setHomingWatchTiming and a new initializeHardware all stop and join that
 * thread first, because it uses the valve's data.
 */
#include "device/valve/MotorizedValve.h"

#include "device/valve/ValveConfiguration.h"

#include <common/Exceptions.h>
#include <common/SiUnits.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/axis/IHomingInterface.h>

#include <boost/optional.hpp>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace Vxl {

CMotorizedValve::CMotorizedValve(const std::string& Name)
    : IValve(Name, new CMotorizedValvePrivate(nullptr)), IDeviceInterface(Name)
{
}

CMotorizedValve::~CMotorizedValve()
{
    // The watch thread calls into this valve, so it has to be joined before the private data goes.
    stopHomingWatch();
}

void CMotorizedValve::switchToPosition(int TargetPosition)
{
    CDeviceAcessGuard Guard(this);
    CMotorizedValvePrivate* const d = d_func();
    checkPositionIndex(TargetPosition, numberOfValvePositions());
    // actualValvePosition may first resolve an uninitialized cache from the drive; a valve already
    // at the target gets no move.
    if (TargetPosition == actualValvePosition()) {
        return;
    }
    d->Drive->moveToPos(d->Positions[static_cast<size_t>(TargetPosition)], d->SwitchingVelocity);
    // The cache holds the commanded target as soon as the move is issued; nothing here waits for
    // the drive to arrive.
    d->CurrentPosIndexCache = TargetPosition;
}

void CMotorizedValve::toggle()
{
    CDeviceAcessGuard Guard(this);
    // Example with three positions: from 2 the next is 3, which is not below 3, so 0; from
    // POS_UNKNOWN (-1) it is 0; from POS_NOT_INITIALIZED (-2) the byte is 255, so also 0.
    switchToPosition(nextPosition(actualValvePosition(), numberOfValvePositions()));
}

int CMotorizedValve::actualValvePosition()
{
    CDeviceAcessGuard Guard(this);
    // Gives the drive one chance to resolve a POS_NOT_INITIALIZED cache before the cache is
    // returned.
    initializeLogicalPosition();
    return d_func()->CurrentPosIndexCache;
}

int CMotorizedValve::numberOfValvePositions() const
{
    return static_cast<int>(d_func()->Positions.size());
}

void CMotorizedValve::initializeHardware(int InitialPosition, int Method)
{
    CMotorizedValvePrivate* const d = d_func();
    if (Method != INIT_VALVE_SWITCH_TO_INITIAL && Method != INIT_VALVE_RESTORE_INITIAL) {
        const std::string Message = "Valve initialization method " + std::to_string(Method) + " not supported.";
        logExceptionThrown("std::invalid_argument", Message);
        throw std::invalid_argument(Message);
    }
    // Assigning a new thread to HomingWatch while the old one is still joinable would call
    // std::terminate, and the old watch could still overwrite the cache.
    stopHomingWatch();
    IAxisInterface* const Drive = requireDrive();

    if (Method == INIT_VALVE_RESTORE_INITIAL) {
        // at() throws std::out_of_range for an InitialPosition outside the configured positions.
        const double Revolutions = d->Positions.at(static_cast<size_t>(InitialPosition));
        const double DeviceUnits = Drive->siUnits()->toDevicePositionUnit(Revolutions);
        // The open bounds accept every value whose truncation toward zero fits int32_t, e.g.
        // 2147483647.9 becomes 2147483647; NaN fails both comparisons and is rejected too.
        if (!(DeviceUnits > -2147483649.0 && DeviceUnits < 2147483648.0)) {
            const std::string Message = "Initial valve position out of the drive's counter range.";
            logOutOfRangeThrown("COutOfRangeException", DeviceUnits, -2147483648.0, 2147483647.0, Message);
            throw COutOfRangeException(-2147483648.0, DeviceUnits, 2147483647.0, Message);
        }
        CDeviceAcessGuard Guard(this);
        Drive->restorePositionCounter(static_cast<int32_t>(DeviceUnits));
        // No homing and no watch: the counter now says the drive stands at this position, so the
        // index is taken as known.
        d->CurrentPosIndexCache = InitialPosition;
        return;
    }

    IHomingInterface* const Homing = Drive->homingInterface();
    CNullPointerException::throwIfNull(Homing, "Drive of valve " + getName() + " has no homing interface");
    {
        CDeviceAcessGuard Guard(this);
        // Until the watch switches, actualValvePosition reports POS_NOT_INITIALIZED unless the
        // drive is referenced and its position matches one.
        d->CurrentPosIndexCache = POS_NOT_INITIALIZED;
        d->InitialPosition = InitialPosition;
    }
    if (Homing->defaultHomingMethod() != IHomingInterface::INVALID_HOMING_METHOD) {
        Homing->findHomeWithDefaultMethod();
    } else {
        Homing->findHome();
    }
    {
        std::lock_guard<std::mutex> Lock(d->WatchMutex);
        // A stop request left over from an earlier watch would otherwise end the new watch at its
        // first wait.
        d->StopWatch = false;
    }
    d->HomingWatch = std::thread([this] { watchHoming(); });
}

void CMotorizedValve::initializeLogicalPosition()
{
    CMotorizedValvePrivate* const d = d_func();
    // After one attempt the cache holds an index or POS_UNKNOWN, so the drive is matched only once
    // per initialization.
    if (d->CurrentPosIndexCache != POS_NOT_INITIALIZED || !d->Drive || !d->Drive->isPositionReferencedToHome()) {
        return;
    }
    d->CurrentPosIndexCache = matchPosition(d->Drive->actualPosition());
}

int CMotorizedValve::inputPositionIndex() const
{
    return d_func()->InputPositionIndex;
}

int CMotorizedValve::outputPositionIndex() const
{
    return d_func()->OutputPositionIndex;
}

void CMotorizedValve::connectToDevice()
{
    IAxisInterface* const Drive = requireDrive();
    CDeviceAcessGuard Guard(this);
    // Without SwitchingVelocity in the properties, the drive moves at its maximum velocity.
    const boost::optional<double> Velocity = properties().get_optional<double>("SwitchingVelocity");
    d_func()->SwitchingVelocity = Velocity ? *Velocity : Drive->maxVelocity();
    const double MaxAcceleration = Drive->maxAcceleration();
    // Both profile values are the drive's maximum acceleration.
    Drive->setMotionProfile(MaxAcceleration, MaxAcceleration);
}

void CMotorizedValve::disconnectFromDevice()
{
    // The watch is stopped before the base disconnect so that it cannot reach the drive
    // afterwards.
    stopHomingWatch();
    IDeviceInterface::disconnectFromDevice();
}

uint32_t CMotorizedValve::readLastDevErr()
{
    // The valve has no device of its own: error codes, object dictionary, bus and access locking
    // all go to the drive's device, and a missing drive or device throws CNullPointerException.
    return driveDevice()->readLastDevErr();
}

std::string CMotorizedValve::getDevErrMsg(uint32_t DevErr)
{
    return driveDevice()->getDevErrMsg(DevErr);
}

IObjectDictionaryInterface* CMotorizedValve::getObjectDictionaryInterface()
{
    return driveDevice()->getObjectDictionaryInterface();
}

std::shared_ptr<IBus> CMotorizedValve::getBus() const
{
    return driveDevice()->getBus();
}

void CMotorizedValve::setProperties(const boost::property_tree::ptree& Properties)
{
    IDeviceInterface::setProperties(Properties);
    IValve::setProperties(Properties);
    CMotorizedValvePrivate* const d = d_func();

    d->Drive = IAxisInterface::NameServer.getObject(Properties.get<std::string>("DriveDevice"));
    CAxisSiUnits* const Units = d->Drive->siUnits();
    CNullPointerException::throwIfNull(Units, "Drive of valve " + getName() + " has no units");
    // The units are set on the drive before any position is used, because the configured Positions
    // and the switching velocity are handed to the drive in them.
    Units->setPositionUnit(SiUnits::CUnit(0, 254, 1));
    Units->setVelocityUnit(SiUnits::CUnit(0, 254, 60));

    // Children whose names start with '<' are skipped; the rest are appended in document order, so
    // a position's index is its element order.
    for (const auto& Child : Properties.get_child("Positions")) {
        if (Child.first.empty() || Child.first[0] != '<') {
            d->Positions.push_back(Child.second.get_value<double>());
        }
    }
    // Both indices must be decimal integers in 0..255, else ptree_bad_data is thrown.
    d->InputPositionIndex = ValveConfiguration::readRequiredInteger<uint8_t>(Properties, "InputPositionIndex");
    d->OutputPositionIndex = ValveConfiguration::readRequiredInteger<uint8_t>(Properties, "OutputPositionIndex");
}

void CMotorizedValve::lockDeviceAccess() const
{
    driveDevice()->lockDeviceAccess();
}

void CMotorizedValve::unlockDeviceAccess() const
{
    driveDevice()->unlockDeviceAccess();
}

IAxisInterface* CMotorizedValve::drive() const
{
    return d_func()->Drive;
}

void CMotorizedValve::setHomingWatchTiming(const stHomingWatchTiming& Timing)
{
    // The running watch reads WatchTiming without a lock, so it is stopped before the timing
    // changes.
    stopHomingWatch();
    d_func()->WatchTiming = Timing;
}

IAxisInterface* CMotorizedValve::requireDrive() const
{
    IAxisInterface* const Drive = d_func()->Drive;
    CNullPointerException::throwIfNull(Drive, "Valve " + getName() + " has no drive");
    return Drive;
}

IDeviceInterface* CMotorizedValve::driveDevice() const
{
    IDeviceInterface* const Device = requireDrive()->device();
    CNullPointerException::throwIfNull(Device, "Drive of valve " + getName() + " has no device");
    return Device;
}

int CMotorizedValve::matchPosition(double DrivePosition) const
{
    const std::vector<double>& Positions = d_func()->Positions;
    for (size_t i = 0; i < Positions.size(); ++i) {
        // The tolerance is 0.1 % of the larger magnitude: position 10 matches drive positions from
        // about 9.99 to 10.01, while position 0 matches only a drive position of exactly 0. The
        // first position within tolerance wins.
        const double Tolerance = 0.001 * std::max(std::fabs(Positions[i]), std::fabs(DrivePosition));
        if (std::fabs(Positions[i] - DrivePosition) <= Tolerance) {
            return static_cast<int>(i);
        }
    }
    return POS_UNKNOWN;
}

void CMotorizedValve::stopHomingWatch()
{
    CMotorizedValvePrivate* const d = d_func();
    // There is nothing to stop when no watch was started or it was already joined.
    if (!d->HomingWatch.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> Lock(d->WatchMutex);
        // The flag is set under the mutex so the waiting thread cannot check it and then miss the
        // notification.
        d->StopWatch = true;
    }
    d->WatchWakeUp.notify_all();
    d->HomingWatch.join();
}

bool CMotorizedValve::waitForNextPoll(std::chrono::nanoseconds Period)
{
    CMotorizedValvePrivate* const d = d_func();
    std::unique_lock<std::mutex> Lock(d->WatchMutex);
    // wait_for with a predicate returns the predicate's value, so this is true after a full period
    // without a stop request and false as soon as StopWatch is set.
    return !d->WatchWakeUp.wait_for(Lock, Period, [d] { return d->StopWatch; });
}

void CMotorizedValve::watchHoming()
{
    CMotorizedValvePrivate* const d = d_func();
    try {
        IHomingInterface* const Homing = requireDrive()->homingInterface();
        d->TimepointHomingStart = d->WatchTiming.Now();
        for (;;) {
            // Gives up once more than GiveUpAfter has passed since the watch began; the cache goes
            // back to POS_NOT_INITIALIZED and nothing is switched.
            if (d->WatchTiming.Now() - d->TimepointHomingStart > d->WatchTiming.GiveUpAfter) {
                CDeviceAcessGuard Guard(this);
                d->CurrentPosIndexCache = POS_NOT_INITIALIZED;
                return;
            }
            if (Homing->isHomingAttained()) {
                // switchToPosition may first resolve the position from the drive; if that already
                // equals the initial position, no move is made.
                switchToPosition(d->InitialPosition);
                return;
            }
            // Returns without switching when a stop was requested.
            if (!waitForNextPoll(d->WatchTiming.PollPeriod)) {
                return;
            }
        }
    } catch (const std::exception& e) {
        // An exception leaving a thread function would call std::terminate, so failures are only
        // logged; the cache keeps whatever was set last.
        LOG4CPLUS_ERROR(deviceLogger(), "Homing watch of valve " << getName() << " failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_ERROR(deviceLogger(), "Homing watch of valve " << getName() << " failed");
    }
}

std::string CMotorizedValveFactory::getTypeName() const
{
    return "Vxl::CMotorizedValve";
}

IDeviceInterface* CMotorizedValveFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CMotorizedValve(deviceNameFromProperties(Properties));
}

} // namespace Vxl
