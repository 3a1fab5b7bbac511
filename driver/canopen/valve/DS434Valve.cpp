/*
 * Drives a valve that sits on a CiA 434 syringe pump: each valve action goes through the pump
 * driver named by the PumpDevice property, which connectToDevice looks up by name and keeps only
 * when it is a CDS434SyringePump. Device-access locking, error reading, the object dictionary and
 * the bus are all taken from that pump, and they fail with a runtime error while no pump is
 * assigned. Positions are converted between the driver's zero-based index and the module's
 * one-based byte. The last known physical position is cached, so the module is asked only until it
 * gives a valid answer. setProperties must run before positions are checked, since it supplies the
 * position count and the input and output indices.
 */
#include <driver/canopen/valve/DS434Valve.h>

#include <driver/canopen/IO/IoDriverSupport.h>
#include <driver/canopen/Pump/DS434SyringePump.h>
#include <driver/canopen/valve/DS434ValvePrivate.h>

#include <common/Exceptions.h>
#include <device/pump/IPumpInterface.h>
#include <device/valve/ValveConfiguration.h>

#include <opalio/profiles/ds434/DS434SyringePumpDevice.h>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ptree.hpp>

#include <stdexcept>
#include <string>

namespace Vxl {

namespace {

const char PUMP_NOT_ASSIGNED_TEXT[] = "CDS434Valve - CANopen pump device not assigned yet.";

// Logs the throw before raising it, so every caller that lacks a pump fails with the same text.
[[noreturn]] void throwPumpNotAssigned()
{
    logExceptionThrown("std::runtime_error", PUMP_NOT_ASSIGNED_TEXT);
    throw std::runtime_error(PUMP_NOT_ASSIGNED_TEXT);
}

// Negative codes from the CANopen layer are failures and become a device-access exception; zero
// and positive results pass.
void check(TErrCode Result)
{
    if (Result < 0)
        CANopenIo::throwDeviceAccessCode(Result);
}

// Holds the device-access lock for one scope. Lock and unlock go to the assigned pump, so
// constructing this without a pump throws before anything is locked, and the destructor then never
// runs.
class CDeviceAccessLock {
public:
    explicit CDeviceAccessLock(const IDeviceInterface& Device) : m_Device(Device) { m_Device.lockDeviceAccess(); }
    ~CDeviceAccessLock() { m_Device.unlockDeviceAccess(); }
    CDeviceAccessLock(const CDeviceAccessLock&) = delete;
    CDeviceAccessLock& operator=(const CDeviceAccessLock&) = delete;

private:
    const IDeviceInterface& m_Device;
};

} // namespace

// Returns null both when no pump driver is assigned and when that driver's CANopen device is not a
// syringe-pump device.
Kelvo::DS434Pump::CSyringePumpDevice* CDS434ValvePrivate::CANOpenPump() const
{
    if (!DS434SyringePump)
        return nullptr;
    return dynamic_cast<Kelvo::DS434Pump::CSyringePumpDevice*>(DS434SyringePump->getCANopenDevice());
}

Kelvo::DS434Pump::CSyringePumpDevice* CDS434ValvePrivate::throwOnCANopenPumpNotAssigned() const
{
    Kelvo::DS434Pump::CSyringePumpDevice* Proxy = CANOpenPump();
    if (!Proxy)
        throwPumpNotAssigned();
    return Proxy;
}

CDS434SyringePump* CDS434ValvePrivate::assignedPump() const
{
    if (!DS434SyringePump)
        throwPumpNotAssigned();
    return DS434SyringePump;
}

// The module counts positions from one: physical 0 becomes 1 and 3 becomes 4. Callers check the
// range first, because the cast to a byte would wrap larger values.
uint8_t CDS434ValvePrivate::toDS434ValvePosition(int PhysicalPosition)
{
    return static_cast<uint8_t>(PhysicalPosition + 1);
}

// The inverse of toDS434ValvePosition: a module value of 1 gives physical 0.
int CDS434ValvePrivate::fromDS434ValvePosition(uint8_t DeviceValue)
{
    return static_cast<int>(DeviceValue) - 1;
}

CDS434Valve::CDS434Valve(const std::string& Name)
    : IValve(Name, new CDS434ValvePrivate(this)), IDeviceInterface(Name)
{
}

CDS434Valve::~CDS434Valve() = default;

CDS434ValvePrivate* CDS434Valve::d_func()
{
    return static_cast<CDS434ValvePrivate*>(IValve::d_func());
}

const CDS434ValvePrivate* CDS434Valve::d_func() const
{
    return static_cast<const CDS434ValvePrivate*>(IValve::d_func());
}

void CDS434Valve::switchToPosition(int LogicalValvePosition)
{
    Kelvo::DS434Pump::CSyringePumpDevice* Proxy = d_func()->throwOnCANopenPumpNotAssigned();
    // The lock is taken only after the pump check, so no lock is attempted without a pump. The
    // range check uses the count read by setProperties.
    CDeviceAccessLock Lock(*this);
    checkPositionIndex(LogicalValvePosition, numberOfValvePositions());
    const int Current = physicalValvePosition();
    const int Target = toPhysicalPosition(LogicalValvePosition);
    const uint8_t DevicePosition = CDS434ValvePrivate::toDS434ValvePosition(Target);
    // A change of position is commanded twice.
    if (Current != Target)
        check(Proxy->switchValveToPosition(DevicePosition));
    check(Proxy->switchValveToPosition(DevicePosition));
    // The cache changes only after both commands succeed; a failing command throws and leaves the
    // old value in place.
    d_func()->PhysicalValvePositionBuffer = Target;
}

void CDS434Valve::toggle()
{
    // The lock spans both the reading of the current position and the switch, so no other access
    // can move the valve in between; switchToPosition takes the same lock again inside it.
    CDeviceAccessLock Lock(*this);
    switchToPosition(nextPosition(actualValvePosition(), numberOfValvePositions()));
}

int CDS434Valve::actualValvePosition()
{
    return toLogicalPosition(physicalValvePosition());
}

int CDS434Valve::numberOfValvePositions() const
{
    return d_func()->NumberOfValvePositions;
}

void CDS434Valve::initializeHardware(int InitialPosition, int Method)
{
    Kelvo::DS434Pump::CSyringePumpDevice* Proxy = d_func()->throwOnCANopenPumpNotAssigned();
    // Both go to the module as unsigned bytes: a position the valve does
    // not have, or a method outside the byte, is refused, never cut.
    checkPositionIndex(InitialPosition, numberOfValvePositions());
    if (Method < 0 || Method > 255) {
        const std::string Message = "Valve initialization method out of range.";
        logOutOfRangeThrown("COutOfRangeException", Method, 0, 255, Message);
        throw COutOfRangeException(0, Method, 255, Message);
    }
    check(Proxy->initValve(CDS434ValvePrivate::toDS434ValvePosition(InitialPosition), static_cast<uint8_t>(Method)));
}

// Logical and physical positions are the same index here, so toLogicalPosition is the identity as
// well.
int CDS434Valve::toPhysicalPosition(int LogicalValvePosition)
{
    return LogicalValvePosition;
}

int CDS434Valve::toLogicalPosition(int PhysicalValvePosition)
{
    return toPhysicalPosition(PhysicalValvePosition);
}

int CDS434Valve::physicalValvePosition()
{
    CDS434ValvePrivate* d = d_func();
    // Once a position is known, it is returned from the cache with no bus traffic; after that,
    // only switchToPosition changes it.
    if (d->PhysicalValvePositionBuffer != POS_NOT_INITIALIZED)
        return d->PhysicalValvePositionBuffer;
    Kelvo::DS434Pump::CSyringePumpDevice* Proxy = d->CANOpenPump();
    // Without a pump, the uninitialised marker is returned rather than an error.
    if (!Proxy)
        return d->PhysicalValvePositionBuffer;
    uint8_t DeviceValue = 0;
    check(Proxy->readActualValvePosition(DeviceValue));
    // A head in motion or in error stands at no position: asked again next
    // time.
    if (DeviceValue == Kelvo::DS434Pump::VALVE_IN_MOTION || DeviceValue == Kelvo::DS434Pump::VALVE_INVALID_POSITION)
        return POS_UNKNOWN;
    // Example: the module reports 2, so 1 is cached and returned.
    d->PhysicalValvePositionBuffer = CDS434ValvePrivate::fromDS434ValvePosition(DeviceValue);
    return d->PhysicalValvePositionBuffer;
}

int CDS434Valve::inputPositionIndex() const
{
    return d_func()->InputPositionIndex;
}

int CDS434Valve::outputPositionIndex() const
{
    return d_func()->OutputPositionIndex;
}

void CDS434Valve::connectToDevice()
{
    // get throws a property-tree error when PumpDevice is missing. An unknown name gives a null
    // pump, which the cast keeps as null.
    const std::string PumpName = properties().get<std::string>("PumpDevice");
    IPumpInterface* Pump = IPumpInterface::NameServer.getObject(PumpName);
    // Another kind of pump, such as the one of the older firmware, leaves
    // the valve without pump.
    d_func()->DS434SyringePump = dynamic_cast<CDS434SyringePump*>(Pump);
}

uint32_t CDS434Valve::readLastDevErr()
{
    return d_func()->assignedPump()->readLastDevErr();
}

std::string CDS434Valve::getDevErrMsg(uint32_t ErrorCode)
{
    return d_func()->assignedPump()->getDevErrMsg(ErrorCode);
}

IObjectDictionaryInterface* CDS434Valve::getObjectDictionaryInterface()
{
    return d_func()->assignedPump()->getObjectDictionaryInterface();
}

std::shared_ptr<IBus> CDS434Valve::getBus() const
{
    return d_func()->assignedPump()->getBus();
}

void CDS434Valve::setProperties(const boost::property_tree::ptree& Properties)
{
    // Both bases read the same tree first. Then the three required integers are each read as
    // uint8_t.
    IDeviceInterface::setProperties(Properties);
    IValve::setProperties(Properties);
    CDS434ValvePrivate* d = d_func();
    d->NumberOfValvePositions = ValveConfiguration::readRequiredInteger<uint8_t>(Properties, "NumberOfValvePositions");
    d->InputPositionIndex = ValveConfiguration::readRequiredInteger<uint8_t>(Properties, "InputPositionIndex");
    d->OutputPositionIndex = ValveConfiguration::readRequiredInteger<uint8_t>(Properties, "OutputPositionIndex");
}

void CDS434Valve::lockDeviceAccess() const
{
    d_func()->assignedPump()->lockDeviceAccess();
}

void CDS434Valve::unlockDeviceAccess() const
{
    d_func()->assignedPump()->unlockDeviceAccess();
}

std::string CDS434ValveFactory::getTypeName() const
{
    return "Vxl::CDS434Valve";
}

// Only the device name is taken from the properties here; setProperties is a separate call.
IDeviceInterface* CDS434ValveFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CDS434Valve(deviceNameFromProperties(Properties));
}

} // namespace Vxl
