/*
 * Drives one stepper axis through a micro-stepping driver chip on a named SPI bus, with an
 * optional SPI encoder that checks the chip's step counter. setProperties must run before
 * connectToDevice: it creates the chip driver, records the bus name, register presets and pin
 * numbers, and clamps the axis limits to the chip's range. connectToDevice then binds the bus,
 * drives the pins low, resets the chip and writes the presets. Each move checks its SI values,
 * converts them to device units and, under the device-access guard, writes the motion profile and
 * speed before commanding the chip and emitting the move-started event. Homing and
 * restorePositionCounter go through the owned homing interface.
 */
#include <driver/local/Axis/STMicroSteppingAxis.h>

#include <driver/local/Axis/STMicroSteppingAxisPrivate.h>
#include <driver/local/Bus/LocalBus.h>
#include <driver/local/Common/LocalDeviceSupport.h>

#include <device/axis/AxisSiUnits.h>

#include <common/Exceptions.h>
#include <common/PropertyTree.h>
#include <common/SiUnits.h>

#include <pinora/common/LinuxSpiBus.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>

namespace Vxl {

namespace {

log4cplus::Logger localLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LocalLogger"));
}

// The device-access failure of a chip operation, with an optional context
// in front of its log line.
[[noreturn]] void throwDriverError(TErrCode Code, const std::string& Context)
{
    const std::string Message = CDeviceAccessException::buildErrorMessage(Code, defaultErrorToString);
    logExceptionThrown("Vxl::CDeviceAccessException", Context.empty() ? Message : Context + " " + Message);
    throw CDeviceAccessException(Code);
}

// Only negative codes are failures: check(-3) throws CDeviceAccessException(-3), while check(0)
// and check(5) return.
void check(TErrCode Code, const std::string& Context = std::string())
{
    if (Code < 0) {
        throwDriverError(Code, Context);
    }
}

// Outside [Min, Max] by more than a relative 1e-5 of the larger magnitude;
// values that are not numbers are outside.
bool outOfRange(double Value, double Min, double Max)
{
    // Example with Min 100: Value 99.9995 is 0.0005 below, within the allowance 1e-5 * 100 =
    // 0.001, so it passes; 99.99 is 0.01 below and is out of range.
    const double Tolerance = 1e-5;
    if (std::isnan(Value)) {
        return true;
    }
    return Min - Value > Tolerance * std::max(std::fabs(Min), std::fabs(Value)) ||
           Value - Max > Tolerance * std::max(std::fabs(Max), std::fabs(Value));
}

const SiUnits::CUnit& revolutionUnit()
{
    // Built once on first use; followingError and adaptEncoderPosition convert the step counter
    // into revolutions with it.
    static const SiUnits::CUnit Unit(0, SiUnits::REVOLUTIONS, 1);
    return Unit;
}

} // namespace

CSTMicroSteppingAxis::CSTMicroSteppingAxis(const std::string& Name,
                                           std::shared_ptr<Pinora::CSTMicroSteppingMotorDriver> STMotorDriver)
    : IDeviceInterface(Name), IAxisInterface(Name, new CSTMicroSteppingAxisPrivate(nullptr))
{
    CSTMicroSteppingAxisPrivate* const d = priv();
    // Advertises the two events this class emits: move-started from the move methods and
    // homing-attained from the homing thread.
    supportedEvents().setEventFlag(EVENT_MOVE_STARTED, true);
    supportedEvents().setEventFlag(EVENT_HOMING_ATTAINED, true);
    // The homing interface keeps a raw pointer to this axis; HomingInterface is a non-owning copy
    // of the pointer owned by Homing, so the destructor clears it before resetting Homing.
    d->Homing.reset(new CHomingInterfaceSTMicroStepping(this));
    d->HomingInterface = d->Homing.get();
    d->SPIDrive = std::move(STMotorDriver);
    // Defined values until the configuration limits them.
    IAxisInterfacePrivate* const Base = d;
    // The private and base classes each have a DeviceAcceleration; the base copies are integers,
    // so a float of 1234.7 is stored there as 1234.
    Base->DeviceAcceleration = static_cast<uint32_t>(d->DeviceAcceleration);
    Base->DeviceDeceleration = static_cast<uint32_t>(d->DeviceDeceleration);
}

CSTMicroSteppingAxis::~CSTMicroSteppingAxis()
{
    CSTMicroSteppingAxisPrivate* const d = priv();
    // The homing thread must be stopped and joined first, because it still commands the chip and
    // the encoder that are released below.
    d->Homing->shutdown();
    d->Encoder.reset();
    d->HomingInterface = nullptr;
    d->Homing.reset();
    d->SPIDrive.reset();
}

CSTMicroSteppingAxisPrivate* CSTMicroSteppingAxis::priv() const
{
    // Valid because the constructor always passes a CSTMicroSteppingAxisPrivate as the base's
    // private object.
    return static_cast<CSTMicroSteppingAxisPrivate*>(d_ptr);
}

Pinora::CSTMicroSteppingMotorDriver& CSTMicroSteppingAxis::drive() const
{
    // The factory constructs the axis without a driver, so every chip access throws here until
    // setProperties has created one.
    if (!priv()->SPIDrive) {
        const std::string Message = getName() + " has no motor driver: the axis is not configured";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    return *priv()->SPIDrive;
}

void CSTMicroSteppingAxis::lockDeviceAccess() const
{
    // The homing thread does not take this lock; its chip commands are serialised only by the SPI
    // bus's transfer mutex.
    priv()->DeviceAccessLock.lock();
}

void CSTMicroSteppingAxis::unlockDeviceAccess() const
{
    priv()->DeviceAccessLock.unlock();
}

void CSTMicroSteppingAxis::setProperties(const boost::property_tree::ptree& Properties)
{
    CSTMicroSteppingAxisPrivate* const d = priv();
    // The base readers run first, because limitAxisPropertiesToSPIDriveRange at the end clamps the
    // limits they set.
    IDeviceInterface::setProperties(Properties);
    IAxisInterface::setProperties(Properties);

    const uint32_t ChipSelect =
        LocalDevice::readInteger<uint32_t>(Properties, "SpiMotorDriver.<xmlattr>.ChipSelect");
    d->SPIDriveChipSelector.ioPin().configure(ChipSelect, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_INVERT);

    const std::string TypeName = Properties.get<std::string>("SpiMotorDriver.<xmlattr>.TypeName");
    // A new driver replaces any earlier one, including one passed to the constructor; it gets the
    // bus only in connectToDevice.
    d->SPIDrive = Pinora::CSTMicroSteppingMotorDriver::create(TypeName);
    d->SpiBusName = Properties.get<std::string>("SpiMotorDriver.<xmlattr>.SpiBus");
    d->SPIDrive->setChipSelector(&d->SPIDriveChipSelector);

    const uint32_t Enable = LocalDevice::readInteger<uint32_t>(Properties, "SpiMotorDriver.<xmlattr>.Enable");
    d->SPIDriveEnable.configure(Enable, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_HW);

    // Optional: without the element the previous minimum stays and is then raised to at least the
    // chip's minimum speed.
    if (Properties.get_child_optional("MinimumAbsoluteVelocity")) {
        d->MinimumAbsoluteVelocity = LocalDevice::readInteger<uint32_t>(Properties, "MinimumAbsoluteVelocity");
    }

    // get_child throws the property tree's path error when the HomingInterface element is missing.
    d->Homing->setProperties(Properties.get_child("HomingInterface"));

    for (const auto& Preset : Properties.get_child("SpiMotorDriver.Registers")) {
        const int Value = PropertyTree::fromHex(Preset.second, "<xmlattr>.Value");
        const int Address = PropertyTree::fromHex(Preset.second, "<xmlattr>.Address");
        // Only the low byte of the address is kept, so 0x1A5 becomes register 0xA5; the presets
        // are written in connectToDevice.
        d->SPIDriveConfiguration.emplace(static_cast<uint8_t>(Address & 0xFF), static_cast<uint32_t>(Value));
    }

    limitAxisPropertiesToSPIDriveRange();
}

void CSTMicroSteppingAxis::limitAxisPropertiesToSPIDriveRange()
{
    typedef Pinora::CSTMicroSteppingMotorDriver Driver;
    CSTMicroSteppingAxisPrivate* const d = priv();
    // Example: a configured VelMax of 2000 with a chip maximum of 1500 becomes 1500, while a
    // configured 1000 stays 1000.
    d->PosMax = std::min(d->PosMax, Driver::maximumPosition());
    d->PosMin = std::max(d->PosMin, Driver::minimumPosition());
    d->VelMax = std::min(d->VelMax, Driver::maximumSpeed());
    d->MinimumAbsoluteVelocity = std::max(d->MinimumAbsoluteVelocity, Driver::minimumSpeed());
    // The acceleration limits are compared as floats and truncated back to integers.
    d->AccelMax = static_cast<uint32_t>(std::min(static_cast<float>(d->AccelMax), Driver::maximumAcceleration()));
    d->MinimumAcceleration =
        static_cast<uint32_t>(std::max(static_cast<float>(d->MinimumAcceleration), Driver::minimumAcceleration()));
    // Until setMotionProfile has run, both acceleration and deceleration default to the clamped
    // maximum, in the float and in the integer copies.
    if (!d->MotionProfileSet) {
        d->DeviceAcceleration = static_cast<float>(d->AccelMax);
        d->DeviceDeceleration = static_cast<float>(d->AccelMax);
        IAxisInterfacePrivate* const Base = d;
        Base->DeviceAcceleration = d->AccelMax;
        Base->DeviceDeceleration = d->AccelMax;
    }
}

void CSTMicroSteppingAxis::connectToDevice()
{
    CSTMicroSteppingAxisPrivate* const d = priv();
    Pinora::CSTMicroSteppingMotorDriver& Drive = drive();
    // getBus returns null for an unregistered name, which is reported as a configuration fault.
    Pinora::CLinuxSpiBus* Bus = Pinora::CLinuxSpiBus::getBus(d->SpiBusName);
    if (!Bus) {
        const std::string Message = "SPI bus " + d->SpiBusName + " is not registered";
        logExceptionThrown("CConfigurationException", Message);
        throw CConfigurationException(Message);
    }
    Drive.setBus(Bus);

    Kelvo::CLinuxIoPin& ChipSelect = d->SPIDriveChipSelector.ioPin();
    // Order matters: the pins are connected and driven low before the reset, and the reset comes
    // before the presets so that they land on a freshly reset chip. Any failure throws and skips
    // the remaining steps.
    check(ChipSelect.connect());
    check(ChipSelect.write(Kelvo::LOW));
    check(d->SPIDriveEnable.connect());
    check(d->SPIDriveEnable.write(Kelvo::LOW));
    check(Drive.resetDevice());
    for (const auto& Preset : d->SPIDriveConfiguration) {
        check(Drive.setParameter(Preset.first, Preset.second),
              "Error when calling SPIDrive->setParameter(" + std::to_string(Preset.first) + ", " +
                  std::to_string(Preset.second) + ").");
    }

    // The encoder is set up only when it is both attached and flagged; its tolerance is what
    // followingError compares against.
    if (axisFlags().isBitNoSet(CAxisFlags::ADDITIONAL_ENCODER) && d->Encoder) {
        const boost::property_tree::ptree& Tree = properties();
        d->Encoder->setPulsesPerRevolution(
            LocalDevice::readInteger<int32_t>(Tree, "Encoder.<xmlattr>.PulsesPerRevolution"));
        // Any non-zero Polarity selects the negative polarity.
        d->Encoder->setPolarity(LocalDevice::readInteger<uint8_t>(Tree, "Encoder.<xmlattr>.Polarity") != 0
                                    ? CEncoderSPICounter48Bit::POLARITY_NEGATIVE
                                    : CEncoderSPICounter48Bit::POLARITY_POSITVE);
        d->MaximumFollowingError_Rev = Tree.get<double>("Encoder.<xmlattr>.PositionTolerance_Rev");
    }
}

void CSTMicroSteppingAxis::disconnectFromDevice()
{
    // Only stops a homing run; the pins and the chip are left as they are.
    priv()->Homing->shutdown();
}

uint32_t CSTMicroSteppingAxis::readLastDevErr()
{
    Pinora::CSTMicroSteppingMotorDriver& Drive = drive();
    // The cached status is refreshed first. The checks below set a priority: with both
    // over-current and a thermal warning pending, OVER_CURRENT is returned.
    check(Drive.readStatus());
    const Pinora::ST::CStatus& Status = Drive.status();
    if (Status.overCurrentDetected()) {
        return ST_Axis::EmcyErrCode::OVER_CURRENT;
    }
    if (Status.thermalStatus() == 1) {
        return ST_Axis::EmcyErrCode::THERMAL_WARNING;
    }
    if (Status.thermalStatus() == 2) {
        return ST_Axis::EmcyErrCode::THERMAL_SHUTDOWN;
    }
    if (Status.commandError()) {
        return ST_Axis::EmcyErrCode::COMMAND_ERROR;
    }
    if (followingError()) {
        return ST_Axis::EmcyErrCode::FOLLOWING_ERROR;
    }
    return ST_Axis::EmcyErrCode::NO_EMCY_ERROR;
}

std::string CSTMicroSteppingAxis::getDevErrMsg(uint32_t DevErr)
{
    static const std::map<uint32_t, std::string> Texts = {
        {ST_Axis::EmcyErrCode::NO_EMCY_ERROR, "No error - error resolved"},
        {ST_Axis::EmcyErrCode::THERMAL_WARNING, "Thermal warning"},
        {ST_Axis::EmcyErrCode::THERMAL_SHUTDOWN, "Thermal shutdown"},
        {ST_Axis::EmcyErrCode::OVER_CURRENT, "Overcurrent detected"},
        {ST_Axis::EmcyErrCode::COMMAND_ERROR, "Command error"},
        {ST_Axis::EmcyErrCode::FOLLOWING_ERROR,
         "Drive following error - Encoder position does not match drive position"},
    };
    const auto Text = Texts.find(DevErr);
    // Codes not in the table get the fallback text.
    return Text == Texts.end() ? "Unknown emergency error code" : Text->second;
}

IObjectDictionaryInterface* CSTMicroSteppingAxis::getObjectDictionaryInterface()
{
    LocalDevice::throwNoObjectDictionary("CSTMicroSteppingAxis");
}

bool CSTMicroSteppingAxis::supportsDeviceEvents() const
{
    return true;
}

int32_t CSTMicroSteppingAxis::readDevicePositionCounter()
{
    int32_t Position = 0;
    // The chip's raw step counter; a failed read throws instead of returning 0.
    check(drive().getPosition(Position));
    return Position;
}

IDeviceInterface* CSTMicroSteppingAxis::device()
{
    return this;
}

void CSTMicroSteppingAxis::clearFault()
{
    // A following error is cleared by re-aligning the encoder to the motor counter before the
    // chip's status flags are cleared.
    if (followingError()) {
        adaptEncoderPosition();
    }
    Pinora::CSTMicroSteppingMotorDriver& Drive = drive();
    check(Drive.clearStatus(), "Error when calling SPIDrive->clearStatus().");
    // Reads the status back after clearing; the returned status is not used here.
    check(Drive.readStatus());
    Drive.status();
}

void CSTMicroSteppingAxis::enable()
{
    LOG4CPLUS_TRACE(localLogger(), getName() << "->enable(). No special operation enabling CSTMicroSteppingAxis.");
}

void CSTMicroSteppingAxis::disable()
{
    LOG4CPLUS_TRACE(localLogger(), getName() << "->disable(). No special operation disabling CSTMicroSteppingAxis.");
}

void CSTMicroSteppingAxis::checkAccelerationRange(double Value, const char* What)
{
    // A NaN value always fails the check, because outOfRange treats NaN as outside.
    const double Min = minAcceleration();
    const double Max = maxAcceleration();
    if (!outOfRange(Value, Min, Max)) {
        return;
    }
    const std::string Message =
        "Cannot set motion profile of " + getName() + " due " + What + " out of range.";
    logOutOfRangeThrown("COutOfRangeException", Value, Min, Max, Message);
    throw COutOfRangeException(Min, Value, Max, Message);
}

void CSTMicroSteppingAxis::setMotionProfile(double Acceleration, double Deceleration)
{
    // Both values are checked before anything is stored, so a bad deceleration leaves the old
    // acceleration in place too.
    checkAccelerationRange(Acceleration, "acceleration");
    checkAccelerationRange(Deceleration, "deceleration");
    CSTMicroSteppingAxisPrivate* const d = priv();
    d->DeviceAcceleration = static_cast<float>(siUnits()->toDeviceAccelerationUnit(Acceleration));
    d->DeviceDeceleration = static_cast<float>(siUnits()->toDeviceAccelerationUnit(Deceleration));
    // Keeps limitAxisPropertiesToSPIDriveRange from overwriting this profile with the maximum
    // acceleration.
    d->MotionProfileSet = true;
    IAxisInterfacePrivate* const Base = d;
    Base->DeviceAcceleration = static_cast<uint32_t>(d->DeviceAcceleration);
    Base->DeviceDeceleration = static_cast<uint32_t>(d->DeviceDeceleration);
}

void CSTMicroSteppingAxis::writeMotionProfile()
{
    Pinora::CSTMicroSteppingMotorDriver& Drive = drive();
    // Writes the float copies; each move calls this before it sets the speed and issues its
    // command.
    check(Drive.setAcceleration(priv()->DeviceAcceleration));
    check(Drive.setDeceleration(priv()->DeviceDeceleration));
}

void CSTMicroSteppingAxis::setMotionParameter(eMotionParameter, double)
{
    const std::string Message =
        "CSTMicroSteppingAxis::setMotionParameter(eMotionParameter ParamId,     double Value) not supported);";
    logExceptionThrown("std::runtime_error", Message);
    throw std::runtime_error(Message);
}

void CSTMicroSteppingAxis::startMotion(eMotionMode)
{
    const std::string Message = "CSTMicroSteppingAxis::startMotion(eMotionMode Mode) not supported)";
    logExceptionThrown("std::runtime_error", Message);
    throw std::runtime_error(Message);
}

int32_t CSTMicroSteppingAxis::checkedDevicePosition(double Position)
{
    const double DevicePosition = toDevicePosition(Position);
    const double Min = static_cast<double>(std::numeric_limits<int32_t>::min());
    const double Max = static_cast<double>(std::numeric_limits<int32_t>::max());
    // Rejects non-finite results and anything outside int32. The cast then truncates toward zero:
    // 10.9 becomes 10 and -10.9 becomes -10.
    if (!std::isfinite(DevicePosition) || DevicePosition < Min || DevicePosition > Max) {
        const std::string Message = "Cannot move " + getName() + " due position out of range.";
        logOutOfRangeThrown("COutOfRangeException", Position, Min, Max, Message);
        throw COutOfRangeException(Min, Position, Max, Message);
    }
    return static_cast<int32_t>(DevicePosition);
}

void CSTMicroSteppingAxis::checkMoveToPosValues(double Position, double Velocity)
{
    throwIfVelocityOutOfRange(Velocity, minAbsoluteVelocity(), maxVelocity());
    checkedDevicePosition(Position);
}

void CSTMicroSteppingAxis::moveToPos(double Position, double Velocity)
{
    // The guard is held for the whole call, so the checks, the profile write and the move command
    // run as one sequence.
    CDeviceAcessGuard Guard(this);
    checkMoveToPosValues(Position, Velocity);
    const int32_t Target = checkedDevicePosition(Position);
    Pinora::CSTMicroSteppingMotorDriver& Drive = drive();
    // A chip that is still busy is put into high impedance before the new command.
    if (!isStopped()) {
        Drive.hardHiZ();
    }
    writeMotionProfile();
    check(Drive.setMaximumVelocity(static_cast<float>(siUnits()->toDeviceVelocityUnit(Velocity))));
    check(Drive.goTo(Target));
    // Emitted only after goTo succeeded; any earlier failure throws without the event.
    emitDeviceEvent(EVENT_MOVE_STARTED);
}

void CSTMicroSteppingAxis::moveDistance(double Distance, double Velocity)
{
    CDeviceAcessGuard Guard(this);
    checkMoveDistanceValues(Distance, Velocity);
    const int32_t Steps = checkedDevicePosition(Distance);
    Pinora::CSTMicroSteppingMotorDriver& Drive = drive();
    if (!isStopped()) {
        Drive.hardHiZ();
    }
    writeMotionProfile();
    check(Drive.setMaximumVelocity(static_cast<float>(siUnits()->toDeviceVelocityUnit(Velocity))));
    // Absolute value without signed overflow: -500 gives 500, and INT32_MIN gives 2147483648u.
    const uint32_t Magnitude = Steps < 0 ? 0u - static_cast<uint32_t>(Steps) : static_cast<uint32_t>(Steps);
    // The direction follows the sign of the SI distance; a distance of zero counts as forward.
    check(Drive.move(Magnitude, Distance >= 0 ? Pinora::ST::DIRECTION_FORWARD : Pinora::ST::DIRECTION_REVERSE));
    emitDeviceEvent(EVENT_MOVE_STARTED);
}

void CSTMicroSteppingAxis::checkMoveDistanceValues(double Distance, double Velocity)
{
    throwIfVelocityOutOfRange(Velocity, minAbsoluteVelocity(), maxVelocity());
    checkedDevicePosition(Distance);
}

void CSTMicroSteppingAxis::checkMoveWithVelocityValue(double Velocity)
{
    const double MaxVelocity = maxVelocity();
    // The range is symmetric around zero, so unlike the move checks it lets through speeds below
    // the minimum absolute velocity, down to zero.
    throwIfVelocityOutOfRange(Velocity, -MaxVelocity, MaxVelocity);
}

void CSTMicroSteppingAxis::moveWithVelocity(double Velocity)
{
    CDeviceAcessGuard Guard(this);
    checkMoveWithVelocityValue(Velocity);
    Pinora::CSTMicroSteppingMotorDriver& Drive = drive();
    writeMotionProfile();
    // The chip receives magnitudes only; the sign of Velocity chooses the direction. Unlike the
    // other moves, there is no high-impedance stop before the run.
    check(Drive.setMaximumVelocity(static_cast<float>(std::fabs(siUnits()->toDeviceVelocityUnit(Velocity)))));
    check(Drive.run(static_cast<float>(std::fabs(toDeviceVelocity(Velocity))),
                    Velocity >= 0 ? Pinora::ST::DIRECTION_FORWARD : Pinora::ST::DIRECTION_REVERSE));
    emitDeviceEvent(EVENT_MOVE_STARTED);
}

void CSTMicroSteppingAxis::stopMove()
{
    check(drive().softStop());
}

void CSTMicroSteppingAxis::stopQuickly()
{
    check(drive().hardStop());
}

double CSTMicroSteppingAxis::actualVelocity()
{
    float Speed = 0.0f;
    check(drive().getSpeed(Speed));
    // Always non-negative: the direction of motion is not reported.
    return std::fabs(siUnits()->toVelocityUnit(std::fabs(Speed)));
}

bool CSTMicroSteppingAxis::isEnabled()
{
    // enable and disable do nothing, so enabled means only that no fault is present.
    return !isInFaultState();
}

bool CSTMicroSteppingAxis::isInFaultState()
{
    Pinora::CSTMicroSteppingMotorDriver& Drive = drive();
    check(Drive.readStatus());
    const Pinora::ST::CStatus& Status = Drive.status();
    // Any non-zero thermal status, the warning included, counts as a fault; a command error does
    // not.
    if (Status.thermalStatus() != 0 || Status.overCurrentDetected()) {
        return true;
    }
    const CHomingInterfaceSTMicroStepping* Homing = priv()->Homing.get();
    if (Homing->isStateActive(ST_Axis::HOMING_STATE_ERROR)) {
        return true;
    }
    // A mismatch with the encoder while homing is running is not a fault, because homing changes
    // the counter and re-aligns the encoder when it ends.
    return followingError() && !Homing->isHoming();
}

bool CSTMicroSteppingAxis::isStopped()
{
    Pinora::CSTMicroSteppingMotorDriver& Drive = drive();
    check(Drive.readStatus());
    // Reads the chip on each call, so the result is current, and a failed read throws.
    return !Drive.status().isBusy();
}

bool CSTMicroSteppingAxis::isTargetPosReached()
{
    // Reports reached whenever the chip is idle, so a move that stopped before its target also
    // counts as reached.
    return isStopped();
}

void CSTMicroSteppingAxis::restorePositionCounter(int32_t PositionCounterValue)
{
    CHomingInterfaceSTMicroStepping* Homing = priv()->Homing.get();
    // A homing run in progress would ignore the request: refused as busy,
    // like a moving motor.
    if (Homing->isHoming() || !isStopped()) {
        throwDriverError(-517, std::string());
    }
    Homing->setHomePosition(PositionCounterValue);
    const CHomingInterfaceSTMicroStepping::tMethod Remembered = Homing->homingMethod();
    // findHome with method 35 runs on this thread, so the outcome can be checked right after it
    // returns. restoreHomingMethod puts back the remembered method unchecked; setHomingMethod
    // would throw for a remembered -3.
    Homing->setHomingMethod(CHomingInterfaceSTMicroStepping::CURRENT_POSITION);
    Homing->findHome();
    Homing->restoreHomingMethod(Remembered);
    if (Homing->isStateActive(ST_Axis::HOMING_STATE_ERROR)) {
        const TErrCode Code = Homing->lastErrorCode();
        // A negative code from the run is passed on; otherwise -515 is thrown.
        throwDriverError(Code < 0 ? Code : -515, std::string());
    }
}

void CSTMicroSteppingAxis::setEncoder(CEncoderSPICounter48Bit* Encoder)
{
    CSTMicroSteppingAxisPrivate* const d = priv();
    // Re-setting the same encoder would otherwise delete the object being kept.
    if (Encoder == d->Encoder.get()) {
        return;
    }
    // The axis takes ownership; passing null deletes the old encoder and clears the flag.
    d->Encoder.reset(Encoder);
    if (Encoder) {
        Encoder->setAxis(this);
        d->AxisFlags.setBitNo(CAxisFlags::ADDITIONAL_ENCODER);
    } else {
        d->AxisFlags.clearBitNo(CAxisFlags::ADDITIONAL_ENCODER);
    }
}

CEncoderSPICounter48Bit* CSTMicroSteppingAxis::encoder() const
{
    return priv()->Encoder.get();
}

std::shared_ptr<Pinora::CSTMicroSteppingMotorDriver> CSTMicroSteppingAxis::motorDriver() const
{
    return priv()->SPIDrive;
}

CHomingInterfaceSTMicroStepping* CSTMicroSteppingAxis::stHomingInterface() const
{
    return priv()->Homing.get();
}

bool CSTMicroSteppingAxis::followingError()
{
    CSTMicroSteppingAxisPrivate* const d = priv();
    // Without an encoder there is never a following error.
    if (!axisFlags().isBitNoSet(CAxisFlags::ADDITIONAL_ENCODER) || !d->Encoder) {
        return false;
    }
    const double MotorRevolutions =
        siUnits()->toPositionUnit(static_cast<double>(readPositionCounter()), revolutionUnit());
    const double EncoderRevolutions = d->Encoder->revolutions();
    // Example: counter 3.2 rev, encoder 3.0 rev and tolerance 0.1 give a difference of 0.2, which
    // is a following error.
    return std::fabs(MotorRevolutions - EncoderRevolutions) > d->MaximumFollowingError_Rev;
}

void CSTMicroSteppingAxis::adaptEncoderPosition()
{
    CSTMicroSteppingAxisPrivate* const d = priv();
    const double MotorRevolutions =
        siUnits()->toPositionUnit(static_cast<double>(readPositionCounter()), revolutionUnit());
    // Expects an attached encoder; clearFault calls it only after followingError found one. The
    // reset followed by the offset makes the encoder read the motor's current revolutions.
    d->Encoder->reset();
    d->Encoder->setPositionOffset(MotorRevolutions);
}

std::string CSTMicroSteppingAxisFactory::getTypeName() const
{
    return "Vxl::CSTMicroSteppingAxis";
}

IDeviceInterface* CSTMicroSteppingAxisFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    CLocalBus& Bus = LocalDevice::localBus();
    // The unique_ptr deletes the axis if registration throws; ownership passes to the caller only
    // after addDevice succeeds.
    std::unique_ptr<CSTMicroSteppingAxis> Axis(createSTMicroSteppingAxis(deviceNameFromProperties(Properties)));
    Bus.addDevice(Axis.get());
    return Axis.release();
}

CSTMicroSteppingAxis* CSTMicroSteppingAxisFactory::createSTMicroSteppingAxis(const std::string& DeviceName)
{
    // No driver yet: setProperties creates it from the configured type name.
    return new CSTMicroSteppingAxis(DeviceName, nullptr);
}

} // namespace Vxl
