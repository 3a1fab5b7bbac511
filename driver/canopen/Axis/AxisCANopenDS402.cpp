/*
 * Implements the CiA 402 axis over the drive proxy. Each motion command turns SI values into drive
 * units through checkedDeviceValue, which throws before any call reaches the drive. It then calls
 * the drive's profile-position, profile-velocity or homing mode, and VXL_AXIS_CHECK turns a
 * negative stack result into CDeviceAccessException. Modes are fetched from the drive on every
 * call, so a missing mode throws CNullPointerException where it is used. The private part holds
 * the drive pointer, the shared node, the homing interface and the event forwarder. Drive
 * emergencies reach the axis through a shared gate that both destructors close before the
 * forwarder is dropped.
 */
#include <driver/canopen/Axis/AxisCANopenDS402.h>

#include <driver/canopen/Axis/AxisCANopenDS402Private.h>
#include <driver/canopen/Axis/AxisErrors.h>
#include <driver/canopen/Axis/HomingInterfaceCANopenDS402.h>

#include <device/axis/AxisSiUnits.h>

#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/profiles/ds402/DS402DriveDevice.h>
#include <opalio/profiles/ds402/HomingMode.h>
#include <opalio/profiles/ds402/ProfilePositionMode.h>
#include <opalio/profiles/ds402/ProfileVelocityMode.h>

#include <boost/optional.hpp>

#include <cmath>
#include <limits>

namespace Vxl {

using AxisDetail::checkedDeviceValue;

namespace {

// Messages of the CNullPointerException raised when the drive proxy returns no object for that
// mode.
const char* const NoProfilePosition = "Profile position mode not available yet or not initialized.";
const char* const NoProfileVelocity = "Profile velocity mode not available yet or not initialized.";
const char* const NoHoming = "Homing mode not available yet or not initialized.";

} // namespace

// ---------------------------------------------------------------------------
// CAxisCANopenDS402Private

CAxisCANopenDS402Private::CAxisCANopenDS402Private(CAxisCANopenDS402* Axis) : IAxisInterfacePrivate(Axis) {}

// Runs inside runInputEvent's catch handlers on the PDO-decoding thread. With no owning axis or no
// device there is nowhere to log, and the failure is dropped. What is null when the caught object
// was not a std::exception.
void CAxisCANopenDS402Private::logInputEventFailure(const char* What)
{
    IDeviceInterface* Device = q_ptr != nullptr ? q_ptr->device() : nullptr;
    if (Device == nullptr)
        return;
    if (What != nullptr)
        LOG4CPLUS_ERROR(Device->deviceLogger(), "Input event of device " << Device->getName() << " failed: " << What);
    else
        LOG4CPLUS_ERROR(Device->deviceLogger(), "Input event of device " << Device->getName() << " failed");
}

// Repeats the axis destructor's steps. Running them twice does nothing more: Target is already
// null and a cut connection stays cut.
CAxisCANopenDS402Private::~CAxisCANopenDS402Private()
{
    closeEmergencyGate();
    EventForwarder.reset();
}

void CAxisCANopenDS402Private::closeEmergencyGate()
{
    {
        // Taking the gate's mutex waits for any emergency slot already running on the event thread
        // to end before Target is cleared. Because the mutex is recursive, a slot that destroys
        // the axis on that same thread does not deadlock here.
        std::lock_guard<std::recursive_mutex> Lock(Gate->Mutex);
        Gate->Target = nullptr;
    }
    // The lambda holds its own share of Gate, so the mutex stays valid even after this object is
    // gone; disconnecting stops further calls.
    EmergencyConnection.disconnect();
}

void CAxisCANopenDS402Private::on_EmergencyEvent(const Kelvo::CEmcyMsg& Msg)
{
    // An owner of another type makes the emergency a no-op.
    auto* pAxis = dynamic_cast<CAxisCANopenDS402*>(q_ptr);
    if (pAxis == nullptr)
        return;
    // Runs on the stack's event thread: nothing may leave it.
    try {
        // The axis itself goes along as the sender, so subscribers can tell which axis reported.
        pAxis->emergencyOccurred()(Msg, pAxis);
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(pAxis->deviceLogger(),
                        "Emergency handler of device " << pAxis->getName() << " failed: " << e.what());
    }
}

// ---------------------------------------------------------------------------
// CAxisCANopenDS402

CAxisCANopenDS402::CAxisCANopenDS402(Kelvo::DS402::CDriveDevice* pDrive, const std::string& Name,
                                     CAxisCANopenDS402Private* pPrivate)
    : IAxisInterface(Name, pPrivate ? pPrivate : new CAxisCANopenDS402Private()), CCANopenDeviceImpl(Name)
{
    // Both branches of the base initializer give a CAxisCANopenDS402Private or a type derived from
    // it, which the static_cast in d_func relies on.
    CAxisCANopenDS402Private* const d = d_func();
    d->CANopenDrive = pDrive;
    // Made even with a null drive; HomingInterface is a non-owning pointer to the owned object.
    d->OwnHomingInterface.reset(new CHomingInterfaceCANopenDS402(this, pDrive));
    d->HomingInterface = d->OwnHomingInterface.get();
    // With a null drive no emergency connection or forwarder is made, so closeEmergencyGate and
    // the reset in the destructor act on empty members.
    if (pDrive != nullptr) {
        d->Gate->Target = d;
        // The lambda captures the gate by shared_ptr, not the private part, and checks Target
        // under the mutex on each emergency.
        std::shared_ptr<CAxisCANopenDS402Private::EmergencyGate> Gate = d->Gate;
        d->EmergencyConnection = pDrive->signalEmergency.connect([Gate](const Kelvo::CEmcyMsg& Msg) {
            std::lock_guard<std::recursive_mutex> Lock(Gate->Mutex);
            if (Gate->Target != nullptr)
                Gate->Target->on_EmergencyEvent(Msg);
        });
        d->EventForwarder.reset(new CDriveEventForwarder(this, pDrive));
    }
    // Marks each event id in the inclusive range from EVENT_TARGET_REACHED to
    // EVENT_ACTUAL_POSITION_CHANGED as supported.
    for (int Event = EVENT_TARGET_REACHED; Event <= EVENT_ACTUAL_POSITION_CHANGED; ++Event)
        supportedEvents().setEventFlag(Event, true);
}

CAxisCANopenDS402::~CAxisCANopenDS402()
{
    // The drive may report while the axis goes: both ways in end here.
    CAxisCANopenDS402Private* const d = d_func();
    // Runs before the base classes are destroyed, so no emergency slot or forwarded event reaches
    // an axis whose bases are being torn down.
    d->closeEmergencyGate();
    d->EventForwarder.reset();
}

CAxisCANopenDS402Private* CAxisCANopenDS402::d_func()
{
    // Valid because the constructor only gives the base a private part of this type or one derived
    // from it.
    return static_cast<CAxisCANopenDS402Private*>(d_ptr);
}

const CAxisCANopenDS402Private* CAxisCANopenDS402::d_func() const
{
    return static_cast<const CAxisCANopenDS402Private*>(d_ptr);
}

Kelvo::DS402::CDriveDevice* CAxisCANopenDS402::ds402CANopenDrive() const
{
    return d_func()->CANopenDrive;
}

void CAxisCANopenDS402::keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node)
{
    d_func()->Node = std::move(Node);
}

Kelvo::DS402::CStatusWord CAxisCANopenDS402::readStatusWord()
{
    Kelvo::DS402::CStatusWord StatusWord;
    // PDO_TRANSFER reads the process-data image; a negative result throws, and no status word is
    // returned.
    VXL_AXIS_CHECK(ds402CANopenDrive()->readStatusWord(StatusWord, Kelvo::PDO_TRANSFER));
    return StatusWord;
}

// --- Conversions

int32_t CAxisCANopenDS402::deviceTargetPosition(double Position)
{
    // Checked, then truncated toward zero: 2147483647.9 gives 2147483647, while 2147483648.0
    // throws.
    return checkedDeviceValue<int32_t>(toDevicePosition(Position));
}

int32_t CAxisCANopenDS402::deviceDistance(double Distance)
{
    // Rounds half up to whole increments before polarity is applied: 12.5 gives 13, and -12.5
    // gives floor(-12.0) = -12.
    const double Units = std::floor(siUnits()->toDevicePositionUnit(Distance) + 0.5);
    return checkedDeviceValue<int32_t>(adjustPolarity(Units));
}

uint32_t CAxisCANopenDS402::deviceProfileVelocity(double Velocity)
{
    // Rounded half up, then checked as unsigned: -0.4 gives floor(0.1) = 0 and passes, while -0.6
    // gives floor(-0.1) = -1, which is not above Min - 1 = -1 and throws.
    return checkedDeviceValue<uint32_t>(std::floor(siUnits()->toDeviceVelocityUnit(Velocity) + 0.5));
}

int32_t CAxisCANopenDS402::deviceSignedVelocity(double Velocity)
{
    return checkedDeviceValue<int32_t>(toDeviceVelocity(Velocity));
}

uint32_t CAxisCANopenDS402::deviceAcceleration(double Acceleration)
{
    // Saturates instead of throwing: a negative value gives 0, one at or above 4294967295 gives
    // UINT32_MAX, and only NaN throws.
    return AxisDetail::saturatedAcceleration(siUnits()->toDeviceAccelerationUnit(Acceleration));
}

// --- Axis operations

int32_t CAxisCANopenDS402::readDevicePositionCounter()
{
    int32_t Position = 0;
    // Raw counter in drive increments, with no SI conversion or polarity.
    VXL_AXIS_CHECK(ds402CANopenDrive()->readActualPosition(Position));
    return Position;
}

IDeviceInterface* CAxisCANopenDS402::device()
{
    return this;
}

void CAxisCANopenDS402::clearFault()
{
    CDeviceAcessGuard Guard(this);
    VXL_AXIS_CHECK(ds402CANopenDrive()->writeFaultReset());
}

void CAxisCANopenDS402::enable()
{
    CDeviceAcessGuard Guard(this);
    VXL_AXIS_CHECK(ds402CANopenDrive()->writeEnableState());
}

void CAxisCANopenDS402::disable()
{
    CDeviceAcessGuard Guard(this);
    VXL_AXIS_CHECK(ds402CANopenDrive()->writeDisableState());
}

void CAxisCANopenDS402::setMotionProfile(double fAcceleration, double fDeceleration)
{
    Kelvo::DS402::CProfilePositionMode* pMode = ds402CANopenDrive()->profilePositionMode();
    // The mode is checked before the base stores the new profile. A failed acceleration write
    // throws after the base already holds both values, and the deceleration is then not written.
    VXL_AXIS_THROW_IF_NULL(pMode, NoProfilePosition);
    IAxisInterface::setMotionProfile(fAcceleration, fDeceleration);
    VXL_AXIS_CHECK(pMode->writeAcceleration(deviceAcceleration(fAcceleration)));
    VXL_AXIS_CHECK(pMode->writeDeceleration(deviceAcceleration(fDeceleration)));
}

void CAxisCANopenDS402::setMotionParameter(eMotionParameter ParamId, double Value)
{
    Kelvo::DS402::CProfilePositionMode* pMode = ds402CANopenDrive()->profilePositionMode();
    VXL_AXIS_THROW_IF_NULL(pMode, NoProfilePosition);
    switch (ParamId) {
    case MotionTargetPosition:
        VXL_AXIS_CHECK(pMode->writeTargetPosition(deviceTargetPosition(Value), Kelvo::TRANSMIT_NOW));
        break;
    case MotionVelocity: {
        // One decimal place first, so that 99.96 drive units run as 100.
        const double Units = std::floor(siUnits()->toDeviceVelocityUnit(Value) * 10.0 + 0.5) * 0.1;
        // The one-decimal value is then truncated: 99.94 gives floor(999.4 + 0.5) = 999, times 0.1
        // = 99.9, then 99.
        VXL_AXIS_CHECK(pMode->writeProfileVelocity(checkedDeviceValue<uint32_t>(Units), Kelvo::TRANSMIT_LATER));
        break;
    }
    case MotionAcceleration:
        VXL_AXIS_CHECK(pMode->writeAcceleration(deviceAcceleration(Value)));
        break;
    case MotionDeceleration:
        VXL_AXIS_CHECK(pMode->writeDeceleration(deviceAcceleration(Value)));
        break;
    // A parameter this drive has no object for is ignored without error.
    default:
        break;
    }
}

void CAxisCANopenDS402::startMotion(eMotionMode Mode)
{
    Kelvo::DS402::CProfilePositionMode* pMode = ds402CANopenDrive()->profilePositionMode();
    VXL_AXIS_THROW_IF_NULL(pMode, NoProfilePosition);
    // Only ModePosition starts anything; other modes return quietly once the profile-position mode
    // exists.
    if (Mode == ModePosition)
        VXL_AXIS_CHECK(pMode->startMove(false, true));
}

void CAxisCANopenDS402::checkMoveToPosValues(double Position, double Velocity)
{
    // Converts only to check; the results are discarded, so an out-of-range argument throws before
    // the drive is touched.
    throwIfVelocityOutOfRange(Velocity, 0.0, maxVelocity());
    deviceTargetPosition(Position);
    deviceProfileVelocity(Velocity);
}

void CAxisCANopenDS402::moveToPos(double Position, double Velocity)
{
    CDeviceAcessGuard Guard(this);
    // This drive's own rules, also where a derived axis checks its moves
    // otherwise.
    CAxisCANopenDS402::checkMoveToPosValues(Position, Velocity);
    // Converted again for sending; the check above has already thrown if either conversion would.
    const int32_t Target = deviceTargetPosition(Position);
    const uint32_t DeviceVelocity = deviceProfileVelocity(Velocity);
    Kelvo::DS402::CProfilePositionMode* pMode = ds402CANopenDrive()->profilePositionMode();
    VXL_AXIS_THROW_IF_NULL(pMode, NoProfilePosition);
    VXL_AXIS_CHECK(pMode->moveToPos(Target, DeviceVelocity, false, true));
}

void CAxisCANopenDS402::checkMoveDistanceValues(double Distance, double Velocity)
{
    throwIfVelocityOutOfRange(Velocity, 0.0, maxVelocity());
    deviceDistance(Distance);
    deviceProfileVelocity(Velocity);
}

void CAxisCANopenDS402::moveDistance(double Distance, double Velocity)
{
    CDeviceAcessGuard Guard(this);
    CAxisCANopenDS402::checkMoveDistanceValues(Distance, Velocity);
    const int32_t DeviceDistance = deviceDistance(Distance);
    const uint32_t DeviceVelocity = deviceProfileVelocity(Velocity);
    Kelvo::DS402::CProfilePositionMode* pMode = ds402CANopenDrive()->profilePositionMode();
    VXL_AXIS_THROW_IF_NULL(pMode, NoProfilePosition);
    // The same call as moveToPos, except that the third flag is true.
    VXL_AXIS_CHECK(pMode->moveToPos(DeviceDistance, DeviceVelocity, true, true));
}

void CAxisCANopenDS402::checkMoveWithVelocityValue(double Velocity)
{
    const double MaxVelocity = maxVelocity();
    // Symmetric range, because profile-velocity mode takes a signed velocity.
    throwIfVelocityOutOfRange(Velocity, -MaxVelocity, MaxVelocity);
    deviceSignedVelocity(Velocity);
}

void CAxisCANopenDS402::moveWithVelocity(double Velocity)
{
    CDeviceAcessGuard Guard(this);
    CAxisCANopenDS402::checkMoveWithVelocityValue(Velocity);
    const int32_t DeviceVelocity = deviceSignedVelocity(Velocity);
    Kelvo::DS402::CProfileVelocityMode* pMode = ds402CANopenDrive()->profileVelocityMode();
    VXL_AXIS_THROW_IF_NULL(pMode, NoProfileVelocity);
    VXL_AXIS_CHECK(pMode->moveWithVelocity(DeviceVelocity));
}

void CAxisCANopenDS402::stopMove()
{
    // Goes to the drive's active operation mode, so it also halts a profile-velocity move.
    VXL_AXIS_CHECK(ds402CANopenDrive()->actualOperationMode()->haltMovement());
}

void CAxisCANopenDS402::stopQuickly()
{
    VXL_AXIS_CHECK(ds402CANopenDrive()->actualOperationMode()->stopQuickly());
}

double CAxisCANopenDS402::actualVelocity()
{
    int32_t Velocity = 0;
    VXL_AXIS_CHECK(ds402CANopenDrive()->readActualVelocity(Velocity));
    // The raw drive velocity is converted to SI before it is returned.
    return toSiVelocity(static_cast<double>(Velocity));
}

bool CAxisCANopenDS402::isEnabled()
{
    bool Enabled = false;
    VXL_AXIS_CHECK(ds402CANopenDrive()->readEnabledState(Enabled));
    return Enabled;
}

bool CAxisCANopenDS402::isInFaultState()
{
    bool Fault = false;
    VXL_AXIS_CHECK(ds402CANopenDrive()->readFaultState(Fault));
    return Fault;
}

bool CAxisCANopenDS402::isStopped()
{
    bool Moving = false;
    VXL_AXIS_CHECK(ds402CANopenDrive()->actualOperationMode()->isMoving(Moving));
    // isMoving of the active mode, inverted.
    return !Moving;
}

bool CAxisCANopenDS402::isTargetPosReached()
{
    Kelvo::DS402::CProfilePositionMode* pMode = ds402CANopenDrive()->profilePositionMode();
    VXL_AXIS_THROW_IF_NULL(pMode, NoProfilePosition);
    // The flag comes back in the same TErrCode as errors: negative throws, zero is not reached,
    // and any positive value is reached.
    const TErrCode Flag = pMode->readTargetReachedFlag();
    VXL_AXIS_CHECK(Flag);
    return Flag != 0;
}

void CAxisCANopenDS402::restorePositionCounter(int32_t Value)
{
    Kelvo::DS402::CHomingMode* pMode = ds402CANopenDrive()->homingMode();
    VXL_AXIS_THROW_IF_NULL(pMode, NoHoming);
    // Writes Value as the drive's actual position through the homing mode, so the homing mode must
    // exist.
    VXL_AXIS_CHECK(pMode->restoreActualPosition(Value));
}

void CAxisCANopenDS402::setProperties(const boost::property_tree::ptree& Properties)
{
    // The device properties are applied first. The limits are then checked before IAxisInterface
    // reads them, so an inverted range throws before the axis model stores anything.
    IDeviceInterface::setProperties(Properties);
    // Read as the axis model reads them: absent, unreadable or beyond 32 bits
    // gives the default.
    const auto position = [&Properties](const char* Key, int32_t Default) {
        const boost::optional<long long> Value = Properties.get_optional<long long>(Key);
        if (!Value || *Value < std::numeric_limits<int32_t>::min() || *Value > std::numeric_limits<int32_t>::max())
            return Default;
        return static_cast<int32_t>(*Value);
    };
    const int32_t MaxPosition = position("MaxPosition", std::numeric_limits<int32_t>::max());
    const int32_t MinPosition = position("MinPosition", 0);
    // MinPosition 100 with MaxPosition 50 throws. MaxPosition 5000000000 falls back to INT32_MAX,
    // and MinPosition -10 with MaxPosition absent passes.
    if (MinPosition > MaxPosition) {
        const std::string Message = "MinPosition > MaxPosition";
        logExceptionThrown("CConfigurationException",
                           CConfigurationException::buildErrorMessage(this, Message));
        throw CConfigurationException(this, Message);
    }
    IAxisInterface::setProperties(Properties);
}

void CAxisCANopenDS402::connectToDevice()
{
    Kelvo::DS402::CProfilePositionMode* pMode = ds402CANopenDrive()->profilePositionMode();
    VXL_AXIS_THROW_IF_NULL(pMode, NoProfilePosition);
    // Switches the drive to profile-position mode, then reads the acceleration and deceleration it
    // already holds into the private part.
    VXL_AXIS_CHECK(pMode->writeActivateMode());
    CAxisCANopenDS402Private* const d = d_func();
    uint32_t Acceleration = 0;
    uint32_t Deceleration = 0;
    VXL_AXIS_CHECK(pMode->readAcceleration(Acceleration));
    VXL_AXIS_CHECK(pMode->readDeceleration(Deceleration));
    // Stored only after both reads succeed; a failed read leaves the previous values.
    d->DeviceAcceleration = Acceleration;
    d->DeviceDeceleration = Deceleration;
}

bool CAxisCANopenDS402::supportsDeviceEvents() const
{
    return true;
}

void CAxisCANopenDS402::setEventListener(Kelvo::IEventListener* EventListener)
{
    // The base records the listener first. The forwarder, present only when a drive was given,
    // then sends the drive's events to it.
    IDeviceInterface::setEventListener(EventListener);
    CDriveEventForwarder* pForwarder = d_func()->EventForwarder.get();
    if (pForwarder != nullptr)
        pForwarder->setTarget(EventListener);
}

Kelvo::CLogicalDevice* CAxisCANopenDS402::getCANopenDevice()
{
    return ds402CANopenDrive();
}

IDeviceInterface* CAxisCANopenDS402::deviceInterface()
{
    return this;
}

} // namespace Vxl
