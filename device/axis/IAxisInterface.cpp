/*
 * Gives an axis its shared behaviour on top of a driver's pure virtual calls: SI values pass
 * through the axis's CAxisSiUnits and then through polarity and offset into the drive's integer
 * units, and back the other way. Limits, motion profile, position counter and flags live in the
 * private data the axis owns. They are stored as device integers and converted to SI on each read,
 * so a change of units or factors moves the SI results with it. setProperties fills that data from
 * a configuration tree and needs the driver's homing interface to be set before it runs.
 * moveToLimit and readPositionCounter hold the device access guard while they work.
 */
#include "device/axis/IAxisInterface.h"

#include "device/axis/AxisSiUnits.h"
#include "device/axis/IHomingInterface.h"

#include <common/Exceptions.h>
#include <core/IDeviceInterface.h>

#include <boost/optional.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace Vxl {

// Never destroyed: axes may outlive static destruction order.
CNameServer<IAxisInterface*>& IAxisInterface::NameServer = *new CNameServer<IAxisInterface*>();

namespace {

// These defaults are used when the axis is built, and again by setProperties when a key is missing
// or a factor is not finite and positive.
const double DEFAULT_POSITION_UNITS_PER_REVOLUTION = 2048.0;
const double DEFAULT_VELOCITY_UNITS_PER_RPM = 1000.0;
const double DEFAULT_ACCELERATION_UNITS_PER_RPS2 = 1.0;
const double DEFAULT_REVOLUTIONS_PER_METER = 1000.0;

// Half up: the largest integer not above x + 0.5. Values of magnitude 2^52
// and above are integers already and pass unchanged.
double roundHalfUp(double x)
{
    // The negated test also returns NaN and infinities unchanged.
    if (!(std::fabs(x) < 4503599627370496.0)) {
        return x;
    }
    const double Floor = std::floor(x);
    // Example: 2.5 has floor 2 and fraction 0.5, so it gives 3; -2.5 has floor -3 and fraction
    // 0.5, so it gives -2; -2.6 has fraction 0.4 and stays at -3.
    return (x - Floor >= 0.5) ? Floor + 1.0 : Floor;
}

// Truncation toward zero into an integer type. Values beyond the type
// saturate at its limits; NaN is refused and nothing is converted.
template <typename T>
T truncateToDevice(double Value)
{
    const double Min = static_cast<double>(std::numeric_limits<T>::min());
    const double Max = static_cast<double>(std::numeric_limits<T>::max());
    if (std::isnan(Value)) {
        const std::string Message = "Value out of device range.";
        logOutOfRangeThrown("COutOfRangeException", Value, Min, Max, Message);
        throw COutOfRangeException(Min, Value, Max, Message);
    }
    // Both comparisons are made in double. For uint32_t, any value at or below 0 gives 0 and 5e9
    // gives 4294967295. For int32_t, -0.7 passes both tests and is truncated to 0.
    if (Value <= Min) {
        return std::numeric_limits<T>::min();
    }
    if (Value >= Max) {
        return std::numeric_limits<T>::max();
    }
    return static_cast<T>(Value);
}

// Saturates a 64-bit intermediate into int32_t, so polarity times a configured bound minus the
// offset cannot wrap when it leaves the 32-bit range.
int32_t clampToInt32(int64_t Value)
{
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(Value, std::numeric_limits<int32_t>::min()),
                                                  std::numeric_limits<int32_t>::max()));
}

// An integer key of type T; absent, unreadable or outside the type: none.
template <typename T>
boost::optional<T> readInteger(const boost::property_tree::ptree& Properties, const char* Key)
{
    // Reading as long long first lets a negative value be refused for an unsigned type instead of
    // wrapping: for uint32_t, -1 gives none and so the default.
    const boost::optional<long long> Value = Properties.get_optional<long long>(Key);
    if (!Value || *Value < static_cast<long long>(std::numeric_limits<T>::min()) ||
        *Value > static_cast<long long>(std::numeric_limits<T>::max())) {
        return boost::none;
    }
    return static_cast<T>(*Value);
}

template <typename T>
T readInteger(const boost::property_tree::ptree& Properties, const char* Key, T Default)
{
    return readInteger<T>(Properties, Key).value_or(Default);
}

// A unit factor counts only when it is finite and positive.
boost::optional<double> validFactor(boost::optional<double> Factor)
{
    // Zero, negative, infinite and NaN factors all count as absent, so the caller falls back to
    // its default.
    if (Factor && std::isfinite(*Factor) && *Factor > 0.0) {
        return Factor;
    }
    return boost::none;
}

double readFactor(const boost::property_tree::ptree& Properties, const char* Key, double Default)
{
    return validFactor(Properties.get_optional<double>(Key)).value_or(Default);
}

} // namespace

// A constructor's function-try-block cannot swallow the exception: after the handler deletes the
// caller's private data, the throw from the registration or from an allocation goes on to the
// caller.
IAxisInterface::IAxisInterface(const std::string& Name, IAxisInterfacePrivate* _private) try
    : CNameServerRegistrator<IAxisInterface*, CNameServer<IAxisInterface*> >(NameServer, Name, this),
      d_ptr(_private ? _private : new IAxisInterfacePrivate(nullptr))
{
    // Private data passed in by a driver may have been made before the axis existed; setting the
    // back pointer here ties it to this axis.
    d_ptr->q_ptr = this;
    // A driver may supply its own units object through the private data; the axis makes one with
    // the defaults only when none is set.
    if (!d_ptr->SiUnits) {
        d_ptr->SiUnits = new CAxisSiUnits(this, DEFAULT_POSITION_UNITS_PER_REVOLUTION,
                                          DEFAULT_VELOCITY_UNITS_PER_RPM, DEFAULT_ACCELERATION_UNITS_PER_RPS2);
    }
} catch (...) {
    // The axis owns its private data from the call on, also when it is not built.
    delete _private;
}

IAxisInterface::~IAxisInterface()
{
    // The units are deleted through the base private data before that data itself, so the units
    // object goes away with the axis whatever private class the driver uses.
    delete d_ptr->SiUnits;
    d_ptr->SiUnits = nullptr;
    delete d_ptr;
}

double IAxisInterface::adjustPolarity(double Value) const
{
    // The polarity is applied as a plain factor, so applying it twice gives back the value when it
    // is 1 or -1.
    return d_ptr->PosPolarity * Value;
}

double IAxisInterface::toDevicePosition(double SiPosition)
{
    // The value is rounded to whole device units before the offset and polarity are applied.
    // Example: 1000.4 units with offset 100 and polarity -1 rounds to 1000 and gives -(1000 - 100)
    // = -900.
    const double DeviceUnits = roundHalfUp(siUnits()->toDevicePositionUnit(SiPosition));
    return adjustPolarity(DeviceUnits - d_ptr->PositionOffset);
}

double IAxisInterface::toSiPosition(double DevicePosition)
{
    // Inverse of toDevicePosition, without the rounding: polarity first, then the offset is added
    // back. So -900 with polarity -1 and offset 100 gives 1000 device units before conversion.
    return siUnits()->toPositionUnit(adjustPolarity(DevicePosition) + d_ptr->PositionOffset);
}

double IAxisInterface::toDeviceVelocity(double SiVelocity) const
{
    // Velocities take polarity but no offset. Here the polarity is applied to the SI value before
    // conversion and rounding.
    return roundHalfUp(siUnits()->toDeviceVelocityUnit(adjustPolarity(SiVelocity)));
}

double IAxisInterface::toSiVelocity(double DeviceVelocity) const
{
    return siUnits()->toVelocityUnit(adjustPolarity(DeviceVelocity));
}

double IAxisInterface::revolutionsPerMeter()
{
    return d_ptr->RevolutionsPerMeter;
}

IHomingInterface* IAxisInterface::homingInterface()
{
    return d_ptr->HomingInterface;
}

CAxisSiUnits* IAxisInterface::siUnits() const
{
    return d_ptr->SiUnits;
}

void IAxisInterface::setMotionProfile(double fAcceleration, double fDeceleration)
{
    // Both are converted before either is stored.
    const uint32_t Acceleration = truncateToDevice<uint32_t>(siUnits()->toDeviceAccelerationUnit(fAcceleration));
    // A negative value becomes 0, a value beyond the 32-bit range becomes its maximum, and NaN
    // throws from truncateToDevice.
    const uint32_t Deceleration = truncateToDevice<uint32_t>(siUnits()->toDeviceAccelerationUnit(fDeceleration));
    d_ptr->DeviceAcceleration = Acceleration;
    d_ptr->DeviceDeceleration = Deceleration;
}

double IAxisInterface::acceleration() const
{
    // Reads back the stored device value, so the SI result shows the truncation done in
    // setMotionProfile.
    return siUnits()->toAccelerationUnit(d_ptr->DeviceAcceleration);
}

double IAxisInterface::deceleration() const
{
    return siUnits()->toAccelerationUnit(d_ptr->DeviceDeceleration);
}

void IAxisInterface::moveToLimit(double Velocity)
{
    CDeviceAcessGuard Guard(device());
    const double MaxVelocity = maxVelocity();
    // The check uses the SI maximum in both directions. The sign of Velocity then picks the limit,
    // and moveToPos receives its magnitude; a velocity of zero passes and heads for minPosition.
    throwIfVelocityOutOfRange(Velocity, -MaxVelocity, MaxVelocity);
    const double Target = Velocity > 0 ? maxPosition() : minPosition();
    moveToPos(Target, std::fabs(Velocity));
}

void IAxisInterface::checkMoveToPosValues(double, double)
{
}

void IAxisInterface::checkMoveDistanceValues(double Distance, double)
{
    // Only NaN and infinities are refused; the velocity is not looked at here.
    if (std::isfinite(Distance)) {
        return;
    }
    const double Max = std::numeric_limits<double>::max();
    const std::string Message = "Cannot move " + device()->getName() + " due distance out of range.";
    logOutOfRangeThrown("COutOfRangeException", Distance, -Max, Max, Message);
    throw COutOfRangeException(-Max, Distance, Max, Message);
}

void IAxisInterface::checkMoveWithVelocityValue(double)
{
}

void IAxisInterface::checkMoveToPosAllowed(double, double)
{
}

void IAxisInterface::checkMoveDistanceAllowed(double, double)
{
}

void IAxisInterface::checkMoveWithVelocityAllowed(double)
{
}

void IAxisInterface::stopQuickly()
{
    // The stored motion profile is overwritten with the maximum acceleration before stopping, and
    // it stays that way after the stop.
    const double MaxAcceleration = maxAcceleration();
    setMotionProfile(MaxAcceleration, MaxAcceleration);
    stopMove();
}

double IAxisInterface::actualPosition()
{
    // Goes through the extended counter, so the SI position keeps counting past a wrap of the
    // drive's 32-bit counter.
    return toSiPosition(static_cast<double>(readPositionCounter()));
}

void IAxisInterface::restorePositionCounter(int32_t)
{
    const std::string Message = device()->getName() + " does not support position counter recovery";
    logExceptionThrown("CUnsupportedOperation", Message);
    throw CUnsupportedOperation(Message);
}

int64_t IAxisInterface::readPositionCounter()
{
    CDeviceAcessGuard Guard(device());
    const int32_t Raw = readDevicePositionCounter();
    // The difference to the low 32 bits, in 32-bit two's complement, follows
    // the drive counter across a wrap.
    const uint32_t Difference = static_cast<uint32_t>(Raw) - static_cast<uint32_t>(d_ptr->PositionCounter);
    // Example: a stored counter of 2147483647 and a drive reading of -2147483648 give an unsigned
    // difference of 1, so the counter becomes 2147483648 instead of jumping back by 2^32. A step
    // larger than 2^31 between two reads is taken as a step in the other direction.
    d_ptr->PositionCounter += static_cast<int32_t>(Difference);
    return d_ptr->PositionCounter;
}

double IAxisInterface::maxPosition()
{
    return toSiPosition(d_ptr->PosMax);
}

double IAxisInterface::minPosition()
{
    return toSiPosition(d_ptr->PosMin);
}

double IAxisInterface::maxVelocity()
{
    return siUnits()->toVelocityUnit(d_ptr->VelMax);
}

double IAxisInterface::maxAcceleration()
{
    return siUnits()->toAccelerationUnit(d_ptr->AccelMax);
}

void IAxisInterface::setProperties(const boost::property_tree::ptree& Properties)
{
    IAxisInterfacePrivate* const d = d_ptr;

    // Each reader falls back to its default when its key is missing or outside the type's range,
    // and factors also when they are not finite and positive.
    d->RevolutionsPerMeter = readFactor(Properties, "RevolutionsPerMeter", DEFAULT_REVOLUTIONS_PER_METER);
    const int32_t MaxPosition = readInteger<int32_t>(Properties, "MaxPosition", std::numeric_limits<int32_t>::max());
    const int32_t MinPosition = readInteger<int32_t>(Properties, "MinPosition", 0);
    d->VelMax = readInteger<uint32_t>(Properties, "MaxVelocity", 2147483647u);
    d->AccelMax = readInteger<uint32_t>(Properties, "MaxAcceleration", 2147483647u);
    // The quick-stop default is the maximum acceleration read just above, so AccelMax must be read
    // first.
    d->QuickStopDeceleration = readInteger<uint32_t>(Properties, "QuickStopDeceleration", d->AccelMax);
    d->PosPolarity = static_cast<int8_t>(readInteger<int>(Properties, "PositionPolarity", 1));
    d->PositionOffset = readInteger<int32_t>(Properties, "PositionOffset", 0);

    // Device limits, computed wide so that no sum wraps.
    d->PosMin = clampToInt32(int64_t(d->PosPolarity) * MinPosition - d->PositionOffset);
    d->PosMax = clampToInt32(int64_t(d->PosPolarity) * MaxPosition - d->PositionOffset);

    const double PositionUnitsPerRevolution =
        readFactor(Properties, "PositionUnitsPerRevolution", DEFAULT_POSITION_UNITS_PER_REVOLUTION);
    const double AccelerationUnitsPerRPSperS =
        readFactor(Properties, "AccelerationUnitsPerRPSperS", DEFAULT_ACCELERATION_UNITS_PER_RPS2);
    // A valid VelocityUnitsPerRPM wins. Otherwise the value is derived as units per revolution
    // over time units per minute, so 60000 over 60 gives 1000. A zero TimeUnitsPerMinute gives a
    // quotient that validFactor refuses, and the setter below then gets the default.
    boost::optional<double> VelocityUnitsPerRPM = validFactor(Properties.get_optional<double>("VelocityUnitsPerRPM"));
    if (!VelocityUnitsPerRPM) {
        const double UnitsPerRevolution = Properties.get<double>("VelocityUnitsPerRevolution", 1000.0);
        const double TimeUnitsPerMinute = Properties.get<double>("TimeUnitsPerMinute", 1.0);
        VelocityUnitsPerRPM = validFactor(UnitsPerRevolution / TimeUnitsPerMinute);
    }

    IHomingInterface* const Homing = homingInterface();
    // The limits and axis fields above are already stored when this throws, but the units below
    // are not.
    CNullPointerException::throwIfNull(Homing, "Axis " + device()->getName() + " has no homing interface");
    // The homing interface's current values serve as defaults, so missing keys leave it as it is.
    Homing->setHomingPriority(readInteger<int>(Properties, "HomingPriority", Homing->homingPriority()));
    Homing->setDefaultHomingMethod(readInteger<int>(Properties, "HomingMethod", Homing->defaultHomingMethod()));

    CAxisSiUnits* const Units = siUnits();
    Units->setDevPosUnitsPerRevolution(PositionUnitsPerRevolution);
    Units->setDevVelocityUnitsPerRPM(VelocityUnitsPerRPM.value_or(DEFAULT_VELOCITY_UNITS_PER_RPM));
    Units->setDevAccelUnitsPerRevPerSquareSecond(AccelerationUnitsPerRPSperS);
    // All three units are reset to the same CUnit(-3, 1, 1), so a unit chosen before setProperties
    // does not survive it.
    Units->setPositionUnit(SiUnits::CUnit(-3, 1, 1));
    Units->setVelocityUnit(SiUnits::CUnit(-3, 1, 1));
    Units->setAccelerationUnit(SiUnits::CUnit(-3, 1, 1));

    const boost::optional<bool> AbsoluteEncoder = Properties.get_optional<bool>("AxisFlags.<xmlattr>.AbsoluteEncoder");
    // A missing or false attribute clears the flag, so a later configuration can switch it off
    // again.
    if (AbsoluteEncoder && *AbsoluteEncoder) {
        d->AxisFlags.setBitNo(CAxisFlags::ABSOLUTE_ENCODER);
    } else {
        d->AxisFlags.clearBitNo(CAxisFlags::ABSOLUTE_ENCODER);
    }
}

double IAxisInterface::quickStopDeceleration() const
{
    return d_ptr->QuickStopDeceleration;
}

bool IAxisInterface::isPositionReferencedToHome() const
{
    return d_ptr->AxisFlags.isBitNoSet(CAxisFlags::ABSOLUTE_ENCODER);
}

double IAxisInterface::adjustSiVelocity(double SiVelocity) const
{
    // Example: if a velocity converts to 1234.5 device units, it rounds to 1235 and comes back as
    // the SI value of 1235 units.
    return toSiVelocity(toDeviceVelocity(SiVelocity));
}

double IAxisInterface::adjustSiAcceleration(double SiAcceleration) const
{
    const CAxisSiUnits* Units = siUnits();
    // This is the same round trip as adjustSiVelocity, but without polarity. It also rounds, where
    // setMotionProfile truncates, so the two can differ by one device unit.
    return Units->toAccelerationUnit(roundHalfUp(Units->toDeviceAccelerationUnit(SiAcceleration)));
}

double IAxisInterface::travelRange()
{
    // fabs keeps the range positive whatever order the converted limits come in.
    return std::fabs(maxPosition() - minPosition());
}

void IAxisInterface::setTravelRange(double MinPosition, double MaxPosition)
{
    // Both limits are converted before either is stored, so a NaN throw leaves the old limits;
    // values beyond int32 saturate.
    const int32_t PosMin = truncateToDevice<int32_t>(toDevicePosition(MinPosition));
    const int32_t PosMax = truncateToDevice<int32_t>(toDevicePosition(MaxPosition));
    d_ptr->PosMin = PosMin;
    d_ptr->PosMax = PosMax;
}

double IAxisInterface::minAcceleration()
{
    return siUnits()->toAccelerationUnit(d_ptr->MinimumAcceleration);
}

double IAxisInterface::minAbsoluteVelocity()
{
    return siUnits()->toVelocityUnit(d_ptr->MinimumAbsoluteVelocity);
}

const CAxisFlags& IAxisInterface::axisFlags() const
{
    return d_ptr->AxisFlags;
}

void IAxisInterface::throwIfVelocityOutOfRange(double Velocity, double MinVelocity, double MaxVelocity)
{
    // The tolerance is relative to the larger magnitude. With MaxVelocity 100, a velocity of
    // 100.0009 passes (0.0009 against 0.001) and 100.002 fails.
    const double Tolerance = 1e-5;
    const bool Below = MinVelocity - Velocity > Tolerance * std::max(std::fabs(MinVelocity), std::fabs(Velocity));
    const bool Above = Velocity - MaxVelocity > Tolerance * std::max(std::fabs(MaxVelocity), std::fabs(Velocity));
    // NaN and infinities make both comparisons false, so the isfinite test is what refuses them.
    if (std::isfinite(Velocity) && !Below && !Above) {
        return;
    }
    const std::string Message = "Cannot move " + device()->getName() + " due velocity out of range.";
    logOutOfRangeThrown("COutOfRangeException", Velocity, MinVelocity, MaxVelocity, Message);
    throw COutOfRangeException(MinVelocity, Velocity, MaxVelocity, Message);
}

} // namespace Vxl
