/*
 * Base behaviour shared by devices. The configuration tree, product type, bus pointer, logger,
 * supported-event flags and event listeners live in IDeviceInterfacePrivate. The listener list is
 * copy-on-write: ListenerMutex only guards swapping the shared pointer to an immutable vector.
 * emitDeviceEvent copies that pointer under the lock and calls listeners outside it, so adding or
 * removing a listener during a callback neither deadlocks nor disturbs the running loop. Device
 * properties are unsupported in this base and throw CPropertyException.
 */
#include <core/IDeviceInterface.h>
#include <core/IDeviceInterfacePrivate.h>

#include <common/Exceptions.h>

#include <kelvo/EventListener.h>

#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cctype>

namespace Vxl {

namespace {

// Reads an unsigned decimal 0..255 with optional surrounding white space;
// anything else gives PRODUCT_TYPE_UNDEFINED.
uint8_t parseProductType(const std::string& Text)
{
    // Trims white space at both ends, then accepts digits only: " 42 " gives 42, while "+5", "4 2"
    // and "" give PRODUCT_TYPE_UNDEFINED.
    std::size_t Begin = 0;
    std::size_t End = Text.size();
    while (Begin < End && std::isspace(static_cast<unsigned char>(Text[Begin]))) {
        ++Begin;
    }
    while (End > Begin && std::isspace(static_cast<unsigned char>(Text[End - 1]))) {
        --End;
    }
    if (Begin == End) {
        return PRODUCT_TYPE_UNDEFINED;
    }
    unsigned Value = 0;
    for (std::size_t i = Begin; i < End; ++i) {
        const unsigned char c = static_cast<unsigned char>(Text[i]);
        if (!std::isdigit(c)) {
            return PRODUCT_TYPE_UNDEFINED;
        }
        Value = Value * 10 + (c - '0');
        // Checked after every digit, so Value never exceeds 2559 and cannot wrap; "256" fails on
        // its third digit, and "0007" gives 7.
        if (Value > 255) {
            return PRODUCT_TYPE_UNDEFINED;
        }
    }
    return static_cast<uint8_t>(Value);
}

bool readFlag(const boost::property_tree::ptree& Properties, const char* Key)
{
    const auto Text = Properties.get_optional<std::string>(Key);
    // Only the exact texts "1" and "true" count; "True", "yes", " 1" or an absent key give false.
    return Text && (*Text == "1" || *Text == "true");
}

} // namespace

// The listener list starts empty rather than null, so emitDeviceEvent can always dereference its
// snapshot, and no device events are flagged as supported.
IDeviceInterfacePrivate::IDeviceInterfacePrivate(IDeviceInterface* q, const std::string& DeviceName)
    : q_ptr(q),
      SupportedDeviceEvents(0),
      Name(DeviceName),
      EventListeners(std::make_shared<const tListenerList>()),
      Logger(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("VxlDeviceLogger"))),
      ProductType(PRODUCT_TYPE_UNDEFINED)
{
}

IDeviceInterfacePrivate::~IDeviceInterfacePrivate() = default;

IDeviceInterface::IDeviceInterface(const std::string& Name)
    : d(new IDeviceInterfacePrivate(this, Name))
{
}

IDeviceInterface::~IDeviceInterface()
{
    delete d;
}

void IDeviceInterface::setProperties(const boost::property_tree::ptree& Properties)
{
    m_Properties = Properties;
    // Each call resets the product type: an absent or unparsable ProductType leaves it undefined
    // rather than at the earlier value.
    uint8_t ProductType = PRODUCT_TYPE_UNDEFINED;
    if (const auto Text = m_Properties.get_optional<std::string>("ProductType")) {
        ProductType = parseProductType(*Text);
    }
    setProductType(ProductType);
}

const boost::property_tree::ptree& IDeviceInterface::properties() const
{
    return m_Properties;
}

const std::string& IDeviceInterface::getName() const
{
    return d->Name;
}

void IDeviceInterface::disconnectFromDevice()
{
}

bool IDeviceInterface::indicateEvent(stLabEventBuf&)
{
    return false;
}

void IDeviceInterface::setBus(std::shared_ptr<IBus> Bus)
{
    d->Bus = std::move(Bus);
}

std::shared_ptr<IBus> IDeviceInterface::getBus() const
{
    return d->Bus;
}

bool IDeviceInterface::isSimulated() const
{
    // Read from the stored tree on every call, so only setProperties changes the answer.
    return readFlag(m_Properties, "Simulated");
}

bool IDeviceInterface::isOptionalDevice() const
{
    return readFlag(m_Properties, "OptionalDevice");
}

void IDeviceInterface::setEventListener(Kelvo::IEventListener* EventListener)
{
    // Adds to the listeners rather than replacing them.
    addEventListener(EventListener);
}

bool IDeviceInterface::supportsDeviceEvents() const
{
    return false;
}

void IDeviceInterface::setDeviceLogger(const log4cplus::Logger& Logger)
{
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CfgLogger")),
                    "Device logger assigned to device " << d->Name);
    // Taken under ListenerMutex because addEventListener and removeEventListener copy the logger
    // under the same mutex for their warnings.
    std::lock_guard<std::mutex> Lock(d->ListenerMutex);
    d->Logger = Logger;
}

void IDeviceInterface::setDeviceProperty(int PropertyId, double)
{
    // For example, PropertyId 7 on device Pump_1 throws with "Device property 7 not supported by
    // the device Pump_1."
    const std::string Message = "Device property " + std::to_string(PropertyId)
                                + " not supported by the device " + d->Name + ".";
    logExceptionThrown("CPropertyException", Message);
    throw CPropertyException(Message);
}

double IDeviceInterface::deviceProperty(int PropertyId) const
{
    const std::string Message = "Device property " + std::to_string(PropertyId)
                                + " not supported by the device " + d->Name + ".";
    logExceptionThrown("CPropertyException", Message);
    throw CPropertyException(Message);
}

void IDeviceInterface::addEventListener(Kelvo::IEventListener* EventListener)
{
    const char* Warning = nullptr;
    log4cplus::Logger Logger;
    {
        std::lock_guard<std::mutex> Lock(d->ListenerMutex);
        // Null and duplicate listeners leave the list as it is. A new one goes into a fresh copy
        // that replaces the shared pointer, so snapshots already taken by emitDeviceEvent keep the
        // old list.
        const auto& Current = *d->EventListeners;
        if (!EventListener) {
            Warning = "Passed in a null event listener for device ";
        } else if (std::find(Current.begin(), Current.end(), EventListener) != Current.end()) {
            Warning = "Listener already registered for device ";
        } else {
            auto Changed = std::make_shared<IDeviceInterfacePrivate::tListenerList>(Current);
            Changed->push_back(EventListener);
            d->EventListeners = std::move(Changed);
            return;
        }
        // The logger is copied so the warning can be written after the mutex is released.
        Logger = d->Logger;
    }
    LOG4CPLUS_WARN(Logger, Warning << d->Name);
}

bool IDeviceInterface::hasEventListener(const Kelvo::IEventListener* EventListener) const
{
    if (!EventListener)
        return false;
    std::lock_guard<std::mutex> Lock(d->ListenerMutex);
    const auto& Current = *d->EventListeners;
    return std::find(Current.begin(), Current.end(), EventListener) != Current.end();
}

void IDeviceInterface::removeEventListener(Kelvo::IEventListener* EventListener)
{
    const char* Warning = nullptr;
    log4cplus::Logger Logger;
    {
        std::lock_guard<std::mutex> Lock(d->ListenerMutex);
        const auto& Current = *d->EventListeners;
        const auto Found = std::find(Current.begin(), Current.end(), EventListener);
        if (!EventListener) {
            Warning = "Passed in a null event listener for device ";
        } else if (Found == Current.end()) {
            Warning = "Listener not registered for device ";
        } else {
            auto Changed = std::make_shared<IDeviceInterfacePrivate::tListenerList>();
            // Found guarantees at least one entry, so size - 1 cannot wrap; the copy keeps every
            // other listener in its order.
            Changed->reserve(Current.size() - 1);
            for (auto* Listener : Current) {
                if (Listener != EventListener) {
                    Changed->push_back(Listener);
                }
            }
            d->EventListeners = std::move(Changed);
            return;
        }
        Logger = d->Logger;
    }
    LOG4CPLUS_WARN(Logger, Warning << d->Name);
}

const log4cplus::Logger& IDeviceInterface::deviceLogger() const
{
    return d->Logger;
}

uint8_t IDeviceInterface::productType() const
{
    return d->ProductType;
}

void IDeviceInterface::setProductType(uint8_t ProductType)
{
    d->ProductType = ProductType;
}

void IDeviceInterface::emitDeviceEvent(int EventId)
{
    std::shared_ptr<const IDeviceInterfacePrivate::tListenerList> Listeners;
    {
        std::lock_guard<std::mutex> Lock(d->ListenerMutex);
        // A listener removed while this loop runs may still get this event from the snapshot, and
        // one added meanwhile only gets later events.
        Listeners = d->EventListeners;
    }
    for (auto* Listener : *Listeners) {
        Listener->deviceEvent(EventId);
    }
}

CDeviceEventFlags& IDeviceInterface::supportedEvents()
{
    return d->SupportedDeviceEvents;
}

bool IDeviceInterface::isEventSupported(int EventId) const
{
    // Ids outside 0..31 give false rather than failing.
    return d->SupportedDeviceEvents.containsEvent(EventId);
}

tEmergencyOccuredSignal& IDeviceInterface::emergencyOccurred()
{
    return d->EmergencyOccuredSignal;
}

std::string IDeviceInterface::buildDeviceName(const std::string& DeviceClassName, uint32_t InstanceCnt)
{
    // For example, ("Pump", 3) gives "Pump_3".
    return DeviceClassName + "_" + std::to_string(InstanceCnt);
}

} // namespace Vxl
