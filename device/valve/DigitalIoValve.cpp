/*
 * Drives a valve through one digital output device, writing each position's 32-bit pattern under
 * the OR of all patterns, so other outputs on that device stay as they are. setProperties builds
 * the valve from configuration: patterns in order, named-position roles, then the output device
 * looked up by name. The device-side calls, including locking, are forwarded to the device behind
 * the output device, and outputDeviceDevice throws when either link is missing. The position is
 * cached after each switch, or read back from the outputs on the first query once the bus is
 * connected; there is no feedback input.
 */
#include "device/valve/DigitalIoValve.h"

#include "device/valve/ValveConfiguration.h"

#include <common/Exceptions.h>
#include <core/IBus.h>
#include <device/io/DigitalOutInterface.h>

#include <boost/optional.hpp>

namespace Vxl {

CDigitalIoValve::CDigitalIoValve(const std::string& Name) : CDigitalIoValve(Name, nullptr) {}

// When Private is null, a fresh CDigitalIoValvePrivate is created, and IValve owns it.
CDigitalIoValve::CDigitalIoValve(const std::string& Name, CDigitalIoValvePrivate* Private)
    : IValve(Name, Private ? Private : new CDigitalIoValvePrivate(nullptr)), IDeviceInterface(Name)
{
}

CDigitalIoValve::~CDigitalIoValve() {}

void CDigitalIoValve::switchToPosition(int TargetPosition)
{
    CDeviceAcessGuard Guard(this);
    CDigitalIoValvePrivate* const d = d_func();
    checkPositionIndex(TargetPosition, numberOfValvePositions());
    if (TargetPosition == actualValvePosition()) {
        return;
    }
    // Only OutputMask bits change. With patterns 1 and 2 the mask is 3, so switching to position 1
    // writes mask 3 with value 2.
    d->IoDevice->writeOutputs(d->OutputMask, d->PositionBitfields[static_cast<size_t>(TargetPosition)]);
    // The new position is cached without confirmation, because no input reports arrival.
    d->CurrentPosIndexCache = TargetPosition;
}

void CDigitalIoValve::toggle()
{
    CDeviceAcessGuard Guard(this);
    switchToPosition(nextPosition(actualValvePosition(), numberOfValvePositions()));
}

int CDigitalIoValve::namedPositionIndex(eNamedValvePosition NamedValvePosition) const
{
    if (NamedValvePosition < 0 || NamedValvePosition >= ValvePositionCnt) {
        return -1;
    }
    return d_func()->NamedPositionIndex[static_cast<size_t>(NamedValvePosition)];
}

int CDigitalIoValve::actualValvePosition()
{
    CDeviceAcessGuard Guard(this);
    initializePositionCache();
    // This stays POS_NOT_INITIALIZED until the bus is connected and the outputs match a pattern.
    return d_func()->CurrentPosIndexCache;
}

int CDigitalIoValve::numberOfValvePositions() const
{
    return static_cast<int>(d_func()->PositionBitfields.size());
}

void CDigitalIoValve::initializePositionCache()
{
    CDigitalIoValvePrivate* const d = d_func();
    // isBusConnected goes through outputDeviceDevice, so a valve without an output device throws
    // here instead of returning.
    if (d->CurrentPosIndexCache != POS_NOT_INITIALIZED || !isBusConnected()) {
        return;
    }
    // Bits outside the valve's mask are ignored. For example, outputs 0b1110 with mask 0b11 give
    // 0b10, which is position 1 for patterns 1 and 2.
    d->CurrentPosIndexCache = findPosition(d->IoDevice->readOutputs() & d->OutputMask);
}

IDigitalOutInterface* CDigitalIoValve::ioInterface() const
{
    return d_func()->IoDevice;
}

void CDigitalIoValve::connectToDevice() {}

uint32_t CDigitalIoValve::readLastDevErr()
{
    return outputDeviceDevice()->readLastDevErr();
}

std::string CDigitalIoValve::getDevErrMsg(uint32_t DevErr)
{
    return outputDeviceDevice()->getDevErrMsg(DevErr);
}

IObjectDictionaryInterface* CDigitalIoValve::getObjectDictionaryInterface()
{
    return outputDeviceDevice()->getObjectDictionaryInterface();
}

std::shared_ptr<IBus> CDigitalIoValve::getBus() const
{
    return outputDeviceDevice()->getBus();
}

void CDigitalIoValve::setProperties(const boost::property_tree::ptree& Properties)
{
    // The generic device and valve settings are applied before the positions and roles.
    IDeviceInterface::setProperties(Properties);
    IValve::setProperties(Properties);

    // Each pattern is appended in the order read, which fixes its position index.
    ValveConfiguration::readPositionBitfields(Properties, [this](uint32_t Pattern) { addValvePosition(Pattern); });

    const boost::optional<const boost::property_tree::ptree&> Roles =
        Properties.get_child_optional("NamedPositions.<xmlattr>");
    // When attributes are present, only the listed roles change and the rest keep their defaults.
    // Without attributes, In and Out come from the two index keys below.
    if (Roles && !Roles->empty()) {
        static const std::pair<const char*, eNamedValvePosition> Keys[] = {
            {"In", ValvePositionIn},           {"Out", ValvePositionOut},
            {"Res", ValvePositionReservoir},   {"App", ValvePositionApplication},
            {"Open", ValvePositionOpen},       {"Closed", ValvePositionClosed}};
        for (const auto& Key : Keys) {
            // get_optional yields nothing for a missing or non-integer attribute, so that role is
            // skipped.
            if (const boost::optional<int> Index = Roles->get_optional<int>(Key.first)) {
                setNamedPositionIndex(Key.second, *Index);
            }
        }
    } else {
        setNamedPositionIndex(ValvePositionIn,
                              ValveConfiguration::readRequiredInteger<uint8_t>(Properties, "InputPositionIndex"));
        setNamedPositionIndex(ValvePositionOut,
                              ValveConfiguration::readRequiredInteger<uint8_t>(Properties, "OutputPositionIndex"));
    }

    // ptree::get throws when DigitalOutDevice is absent, so a valve without that key gets no
    // output device.
    setDigitalOutputDevice(IDigitalOutInterface::NameServer.getObject(Properties.get<std::string>("DigitalOutDevice")));
}

void CDigitalIoValve::lockDeviceAccess() const
{
    // This locks the output device's device, so the lock is shared with every other user of that
    // device.
    outputDeviceDevice()->lockDeviceAccess();
}

void CDigitalIoValve::unlockDeviceAccess() const
{
    outputDeviceDevice()->unlockDeviceAccess();
}

void CDigitalIoValve::addValvePosition(uint32_t IO_Bitmask)
{
    CDigitalIoValvePrivate* const d = d_func();
    d->PositionBitfields.push_back(IO_Bitmask);
    // OutputMask only grows, so a pattern added later widens the set of outputs each switch
    // writes.
    d->OutputMask |= IO_Bitmask;
}

void CDigitalIoValve::setNamedPositionIndex(eNamedValvePosition NamedPosition, int Index)
{
    checkNamedPosition(NamedPosition);
    d_func()->NamedPositionIndex[static_cast<size_t>(NamedPosition)] = Index;
}

void CDigitalIoValve::setDigitalOutputDevice(IDigitalOutInterface* IoDevice)
{
    // The device is not owned. Null is accepted, and later forwarded calls then throw
    // CNullPointerException.
    d_func()->IoDevice = IoDevice;
}

IDeviceInterface* CDigitalIoValve::outputDeviceDevice() const
{
    IDigitalOutInterface* const IoDevice = d_func()->IoDevice;
    CNullPointerException::throwIfNull(IoDevice, "Valve " + getName() + " has no digital output device");
    IDeviceInterface* const Device = IoDevice->device();
    CNullPointerException::throwIfNull(Device, "Output device of valve " + getName() + " has no device");
    return Device;
}

bool CDigitalIoValve::isBusConnected() const
{
    const std::shared_ptr<IBus> Bus = getBus();
    return Bus && Bus->isConnected();
}

int CDigitalIoValve::findPosition(uint32_t Value) const
{
    const std::vector<uint32_t>& Patterns = d_func()->PositionBitfields;
    // With duplicate patterns, the later index is never found by a read-back.
    for (size_t i = 0; i < Patterns.size(); ++i) {
        if (Patterns[i] == Value) {
            return static_cast<int>(i);
        }
    }
    return POS_NOT_INITIALIZED;
}

std::string CDigitalIoValveFactory::getTypeName() const
{
    return "Vxl::CDigitalIoValve";
}

IDeviceInterface* CDigitalIoValveFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    return new CDigitalIoValve(deviceNameFromProperties(Properties));
}

} // namespace Vxl
