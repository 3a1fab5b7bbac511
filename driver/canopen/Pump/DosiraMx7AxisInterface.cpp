/*
 * Holds the behaviour shared by the Mx7 pump axes: four service values read from the
 * configuration, six I/O channels looked up by name at connect, a force limit kept in the drive's
 * user integer array, and software position limits in 0x607D that switch between normal and
 * service values. The device, axis and object-dictionary sides are reached by dynamic_cast on this
 * same object, so a concrete axis must also be all three or those calls throw. The set-up tasks
 * run in a state machine held in the private data, which its states also work on; the interface
 * only queues its start and stop triggers. buildStateMachine() must run first, then
 * _setProperties, then _connectToDevice, which starts the machine; _disconnectFromDevice stops it.
 */
#include <driver/canopen/Pump/DosiraMx7AxisInterface.h>

#include <driver/canopen/Pump/DosiraMx7AxisInterfacePrivate.h>
#include <driver/canopen/Pump/DosiraMx7States.h>

#include <common/Exceptions.h>
#include <common/PropertyTree.h>
#include <common/SiUnits.h>
#include <core/DeviceAccessInterlock.h>
#include <core/IDeviceInterface.h>
#include <core/IObjectDictionaryInterface.h>
#include <device/axis/AxisSiUnits.h>
#include <device/axis/IAxisInterface.h>
#include <device/io/AnalogInChannel.h>
#include <device/io/DigitalInChannel.h>
#include <device/io/DigitalOutChannel.h>

#include <boost/property_tree/ptree.hpp>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace Vxl {

namespace {

const uint16_t H2F00_USER_INTEGER_ARRAY = 0x2F00;
// CiA 402 software position limit object; sub 1 holds the lower limit and sub 2 the upper, both in
// device increments.
const uint16_t H607D_SOFTWARE_POSITION_LIMIT = 0x607D;
const uint8_t SUB_LIMIT_MIN = 1;
const uint8_t SUB_LIMIT_MAX = 2;
// Margin below one whole stroke under the normal lower limit in service
// mode, in millimetres.
const double ServiceLowerMargin_mm = 10.0;

// Every throw through here leaves an error line in "ExceptionLogger" first.
[[noreturn]] void throwRuntimeError(const std::string& Text)
{
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("ExceptionLogger"),
                    "Exception std::runtime_error thrown: " << Text);
    throw std::runtime_error(Text);
}

// Reached when a channel pointer is still null, which is the case until assignIoChannels has run
// at connect.
[[noreturn]] void throwNotAssigned(IDeviceInterface* Device, const std::string& What)
{
    CConfigurationException Error(Device, What + " not assigned before connect");
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("ExceptionLogger"),
                    "Exception CConfigurationException thrown: " << Error.what());
    throw Error;
}

template <class Channel>
Channel* lookUpChannel(CNameServer<Channel*>& Server, const boost::property_tree::ptree& Properties,
                       const char* Key)
{
    // The key is required: Properties.get throws when it is missing, so connect stops at the first
    // absent channel name and leaves the channels before it assigned.
    return Server.getObject(Properties.get<std::string>(Key));
}

// Truncated toward zero and held inside the 32-bit range (NaN as 0).
int32_t toInt32(double Value)
{
    // NaN is handled first because it fails both range comparisons below and would otherwise reach
    // the cast. Example: 2147483647.9 truncates to 2147483647, meets the max test and returns max;
    // -3.7 gives -3.
    if (std::isnan(Value))
        return 0;
    const double t = std::trunc(Value);
    if (t >= static_cast<double>(std::numeric_limits<int32_t>::max()))
        return std::numeric_limits<int32_t>::max();
    if (t <= static_cast<double>(std::numeric_limits<int32_t>::min()))
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(t);
}

// Example: 2147483648 becomes 2147483647, and -2147483649 becomes -2147483648.
int32_t saturate(int64_t Value)
{
    if (Value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (Value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(Value);
}

void writeInt32(IObjectDictionaryInterface* Od, uint16_t Index, uint8_t Sub, int32_t Value)
{
    // The four raw bytes of the int32 go to the drive, with AdjustEndian set to true.
    Od->writeObjDicEntry(&Value, sizeof(Value), Index, Sub, true);
}

} // namespace

const Kelvo::CEnumStringMap& emergencyMessageStringMap()
{
    // The keys are the EmcyErrCode values, so _getDevErrMsg can look up a code directly.
    static const Kelvo::CEnumStringMap Map = [] {
        Kelvo::CEnumStringMap m;
        m.insert(IDosiraMx7AxisInterface::EMCY_TASK_EXCEPTION,
                 "Complex task aborted because an exception or error occurred");
        m.insert(IDosiraMx7AxisInterface::EMCY_TASK_COUPLING, "Complex task aborted because of active coupling sensor");
        m.insert(IDosiraMx7AxisInterface::EMCY_TASK_UNEXPECTED_CONDITION,
                 "Complex task aborted because a certain condition was not like expected");
        return m;
    }();
    return Map;
}

// ---------------------------------------------------------------------------
// IDosiraMx7AxisInterfacePrivate

IDosiraMx7AxisInterfacePrivate::IDosiraMx7AxisInterfacePrivate(IDosiraMx7AxisInterface* Owner)
    : _this(Owner), StateMachine(this)
{
}

void IDosiraMx7AxisInterfacePrivate::backupCurrentSettings()
{
    // The force limit is read back from the drive rather than taken from the configuration, so a
    // restore puts back the value that was actually active.
    IAxisInterface* Axis = _this->axisInterface();
    Backup.Acceleration = Axis->acceleration();
    Backup.Deceleration = Axis->deceleration();
    Backup.MaxForce_kN = _this->readMaxForce_kN();
}

void IDosiraMx7AxisInterfacePrivate::restoreSettingsFromBackup()
{
    _this->axisInterface()->setMotionProfile(Backup.Acceleration, Backup.Deceleration);
    _this->writeMaxForce_kN(Backup.MaxForce_kN);
}

double IDosiraMx7AxisInterfacePrivate::serviceVelocityMax() const
{
    // ServiceVelocityMax is kept in device units and converted on every call through the axis's SI
    // units.
    return _this->axisInterface()->siUnits()->toVelocityUnit(static_cast<double>(ServiceVelocityMax));
}

// ---------------------------------------------------------------------------
// IDosiraMx7AxisInterface

IDosiraMx7AxisInterface::IDosiraMx7AxisInterface() : d(new IDosiraMx7AxisInterfacePrivate(this)) {}

IDosiraMx7AxisInterface::~IDosiraMx7AxisInterface()
{
    // The deriving axis has stopped the machine already; stopping again
    // here does nothing then.
    d->StateMachine.stop();
    delete d;
}

void IDosiraMx7AxisInterface::buildStateMachine()
{
    d->StateMachine.buildStateMachine();
}

void IDosiraMx7AxisInterface::_setProperties(const boost::property_tree::ptree& Properties)
{
    // Each of the first three keys is required: Properties.get throws when it is missing or cannot
    // be converted, and then the fields after it keep their previous values.
    d->MaxForce_kN = Properties.get<double>("ForceSensor.<xmlattr>.Max_kN");
    d->ServiceMaxForce_kN = Properties.get<double>("ForceSensor.<xmlattr>.ServiceMax_kN");
    d->ServicePositionMax = Properties.get<int32_t>("MaxPosition.<xmlattr>.Service");
    d->ServiceVelocityMax = PropertyTree::getUnsigned<uint32_t>(Properties, "MaxVelocity.<xmlattr>.Service");
}

void IDosiraMx7AxisInterface::assignIoChannels()
{
    // The channel names come from the device's stored properties, not from the tree passed to
    // _setProperties.
    const boost::property_tree::ptree& Properties = device()->properties();
    d->ForceSensor = lookUpChannel(CAnalogInChannel::NameServer, Properties, "ForceSensor.<xmlattr>.Channel");
    d->SyringeSensor = lookUpChannel(CDigitalInChannel::NameServer, Properties, "SyringeSensor.<xmlattr>.Channel");
    d->SafetyOverride =
        lookUpChannel(CDigitalOutChannel::NameServer, Properties, "SafetyOverrideOutput.<xmlattr>.Channel");
    d->STO_SafetyInput =
        lookUpChannel(CDigitalInChannel::NameServer, Properties, "CouplingSensor.<xmlattr>.Channel");
    d->LimitForward = lookUpChannel(CDigitalInChannel::NameServer, Properties, "LimitForward.<xmlattr>.Channel");
    d->LimitReverse = lookUpChannel(CDigitalInChannel::NameServer, Properties, "LimitReverse.<xmlattr>.Channel");
}

void IDosiraMx7AxisInterface::_connectToDevice()
{
    // The channels have to come first: writeSafetyOverwriteOutput throws while SafetyOverride is
    // null. The machine starts last, so no task runs before the channels exist.
    assignIoChannels();
    writeSafetyOverwriteOutput(false);
    d->StateMachine.start();
}

void IDosiraMx7AxisInterface::_disconnectFromDevice()
{
    d->StateMachine.stop();
}

double IDosiraMx7AxisInterface::_maxVelocity()
{
    // The lock keeps enableServiceMode from switching the mode between the test and the read.
    CDeviceAcessGuard Lock(device());
    if (d->ServiceModeEnabled)
        return d->serviceVelocityMax();
    return baseClassAxisMaxVelocity();
}

double IDosiraMx7AxisInterface::_maxPosition()
{
    CDeviceAcessGuard Lock(device());
    // ServicePositionMax is in device increments and is converted to the axis's SI position here.
    if (d->ServiceModeEnabled)
        return axisInterface()->toSiPosition(static_cast<double>(d->ServicePositionMax));
    return baseClassAxisMaxPosition();
}

std::string IDosiraMx7AxisInterface::_getDevErrMsg(uint32_t ErrorCode)
{
    // Codes above INT_MAX cannot be cast to int and give an empty text, as do codes the map does
    // not know; callers then fall back to their own text.
    if (ErrorCode > static_cast<uint32_t>(std::numeric_limits<int>::max()))
        return std::string();
    return emergencyMessageStringMap().toString(static_cast<int>(ErrorCode));
}

IDeviceInterface* IDosiraMx7AxisInterface::device() const
{
    // const_cast lets the const accessors reach the object. The cross-cast works only when the
    // complete object also derives from IDeviceInterface.
    auto* Result = dynamic_cast<IDeviceInterface*>(const_cast<IDosiraMx7AxisInterface*>(this));
    if (Result == nullptr)
        throwRuntimeError("Cannot cast IDosiraMx7AxisInterface interface  to a valid IDeviceInterface");
    return Result;
}

IAxisInterface* IDosiraMx7AxisInterface::axisInterface() const
{
    auto* Result = dynamic_cast<IAxisInterface*>(const_cast<IDosiraMx7AxisInterface*>(this));
    if (Result == nullptr)
        throwRuntimeError("Cannot cast IDosiraMx7AxisInterface interface  to a valid IAxisInterface");
    return Result;
}

IObjectDictionaryInterface* IDosiraMx7AxisInterface::objectDictionary() const
{
    auto* Result = dynamic_cast<IObjectDictionaryInterface*>(const_cast<IDosiraMx7AxisInterface*>(this));
    if (Result == nullptr)
        throwRuntimeError("Cannot cast IDosiraMx7AxisInterface interface  to a valid IObjectDictionaryInterface");
    return Result;
}

bool IDosiraMx7AxisInterface::isServiceModeEnabled() const
{
    CDeviceAcessGuard Lock(device());
    return d->ServiceModeEnabled;
}

double IDosiraMx7AxisInterface::maxForce_kN() const
{
    // The flag is read under the device lock, and the configured value for the current mode is
    // returned.
    return isServiceModeEnabled() ? d->ServiceMaxForce_kN : d->MaxForce_kN;
}

void IDosiraMx7AxisInterface::writeMaxForce_kN(double Value_kN)
{
    // Example: 2.5 kN gives 2500 N and writes 2500. 3e6 kN gives 3e9 N, which is above 2147483647,
    // so the call throws and nothing is written.
    const double Newton = Value_kN * 1000.0;
    const double Min = static_cast<double>(std::numeric_limits<int32_t>::min());
    const double Max = static_cast<double>(std::numeric_limits<int32_t>::max());
    // Truncation keeps values up to one below the next integer; NaN fails
    // both comparisons.
    if (!(std::trunc(Newton) >= Min && std::trunc(Newton) <= Max)) {
        logOutOfRangeThrown("COutOfRangeException", Value_kN, Min / 1000.0, Max / 1000.0,
                            "Value out of device range.");
        throw COutOfRangeException(Min / 1000.0, Value_kN, Max / 1000.0, "Value out of device range.");
    }
    writeInt32(objectDictionary(), H2F00_USER_INTEGER_ARRAY, USER_INTEGER_MAX_FORCE,
               static_cast<int32_t>(std::trunc(Newton)));
}

double IDosiraMx7AxisInterface::readMaxForce_kN()
{
    int32_t Value = 0;
    objectDictionary()->readObjDicEntry(&Value, sizeof(Value), H2F00_USER_INTEGER_ARRAY, USER_INTEGER_MAX_FORCE,
                                        true);
    // The drive holds newtons, so 2500 reads back as 2.5 kN.
    return static_cast<double>(Value) / 1000.0;
}

void IDosiraMx7AxisInterface::enableServiceMode(bool Enable)
{
    CDeviceAcessGuard Lock(device());
    // When the mode does not change, nothing is disabled and nothing is written.
    if (d->ServiceModeEnabled == Enable)
        return;
    d->ServiceModeEnabled = Enable;

    IAxisInterface* Axis = axisInterface();
    // The axis is disabled while the force limit and the position limits are written, and it is
    // enabled again only if it was enabled on entry.
    const bool WasEnabled = Axis->isEnabled();
    if (WasEnabled)
        Axis->disable();
    // The flag is already set, so maxForce_kN() returns the value for the new mode.
    writeMaxForce_kN(maxForce_kN());

    // The normal upper limit comes from the axis class's own maxPosition, not from _maxPosition,
    // so the service value cannot feed back into it.
    const int32_t NormalUpper = toInt32(Axis->toDevicePosition(baseClassAxisMaxPosition()));
    const int32_t NormalLower = toInt32(Axis->toDevicePosition(Axis->minPosition()));
    // The margin in device increments, so that it subtracts from limits in
    // device increments whatever the axis's position unit.
    const SiUnits::CUnit Millimetre(SiUnits::MILLI, SiUnits::METERS, 1);
    // Example: at 1000 increments per millimetre, the 10 mm margin becomes 10000 increments.
    const int32_t Margin = toInt32(Axis->siUnits()->toDevicePositionUnit(ServiceLowerMargin_mm, Millimetre));

    IObjectDictionaryInterface* Od = objectDictionary();
    writeInt32(Od, H607D_SOFTWARE_POSITION_LIMIT, SUB_LIMIT_MAX, Enable ? d->ServicePositionMax : NormalUpper);
    // Computed in 64 bits so that the sums cannot overflow before saturate. Example: NormalLower
    // 0, NormalUpper 200000 and Margin 10000 give 0 - 200000 - 10000 = -210000.
    const int64_t ServiceLower = static_cast<int64_t>(NormalLower) - std::llabs(static_cast<int64_t>(NormalUpper)) -
                                 static_cast<int64_t>(Margin);
    // Leaving service mode writes the normal lower limit back; entering it writes the extended
    // one.
    writeInt32(Od, H607D_SOFTWARE_POSITION_LIMIT, SUB_LIMIT_MIN, Enable ? saturate(ServiceLower) : NormalLower);

    if (WasEnabled)
        Axis->enable();
}

void IDosiraMx7AxisInterface::moveToSyringeMountPosition()
{
    // The service velocity limit is used whatever the current mode.
    axisInterface()->moveToLimit(d->serviceVelocityMax());
}

void IDosiraMx7AxisInterface::writeSafetyOverwriteOutput(bool On)
{
    if (d->SafetyOverride == nullptr)
        throwNotAssigned(device(), "safety override output");
    d->SafetyOverride->writeOn(On);
}

bool IDosiraMx7AxisInterface::isCouplingSensorActive()
{
    if (d->STO_SafetyInput == nullptr || d->SafetyOverride == nullptr)
        throwNotAssigned(device(), "coupling sensor channels");
    // The override output masks the sensor. Example: input on and override off gives true; input
    // on and override on gives false.
    return d->STO_SafetyInput->isOn() != d->SafetyOverride->isOn();
}

bool IDosiraMx7AxisInterface::isLimitSwitchActive(CElmoAxis::eLimitSwitch Which)
{
    // Any value other than LIMIT_SWITCH_REVERSE selects the forward switch.
    CDigitalInChannel* Channel = Which == CElmoAxis::LIMIT_SWITCH_REVERSE ? d->LimitReverse : d->LimitForward;
    if (Channel == nullptr)
        throwNotAssigned(device(), "limit switch channels");
    return Channel->isOn();
}

void IDosiraMx7AxisInterface::startTask(eComplexTaskId Id)
{
    // Before buildStateMachine the transitions are null, so Start stays null and nothing is
    // triggered.
    const CDosiraMx7StateMachine::stTransitions& T = d->StateMachine.Transition;
    Kelvo::CTransition* Start = nullptr;
    switch (Id) {
    case TASK_RESET_COUPLING:
        Start = T.ResetCoupling;
        break;
    case TASK_MOVE_TO_MOUNT_POSITION:
        Start = T.MoveToMountPosition;
        break;
    case TASK_PULL_SYRINGE_FOR_MOUNTING:
        Start = T.PullSyringe;
        break;
    case TASK_FIND_ZERO:
        Start = T.FindZero;
        break;
    case TASK_INIT_ENCODER:
        Start = T.InitEncoder;
        break;
    }
    if (Start != nullptr)
        Start->trigger(Kelvo::CTransition::Async);
}

void IDosiraMx7AxisInterface::stopTask()
{
    // StopProcessing leads from Processing to Idle; the null check covers a machine that has not
    // been built yet.
    if (d->StateMachine.Transition.StopProcessing != nullptr)
        d->StateMachine.Transition.StopProcessing->trigger(Kelvo::CTransition::Async);
}

bool IDosiraMx7AxisInterface::isTaskRunning() const
{
    // A machine that does not run (not connected) runs no task.
    const Kelvo::CState* Idle = d->StateMachine.State.Idle;
    // Before connect and after disconnect the machine is not running, so no task counts as running
    // even if Idle is not the active state.
    return Idle != nullptr && d->StateMachine.isRunning() && !Idle->isActive();
}

IDosiraMx7AxisInterface::tProcessingTaskSignal& IDosiraMx7AxisInterface::processingTask()
{
    // The machine emits true when Processing is entered and false when it is left.
    return d->ProcessingTaskSignal;
}

} // namespace Vxl
