#pragma once
// Base of every device object: name, configuration, bus, event listeners,
// emergency signal, device logger, product type and device-access lock.
#include <common/NamedObject.h>
#include <core/DeviceAccessInterlock.h>
#include <core/DeviceEventFlags.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/signals2/signal.hpp>
#include <log4cplus/logger.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CEmcyMsg;
class IEventListener;
} // namespace Kelvo

namespace Vxl {

class IBus;
class IObjectDictionaryInterface;
class IDeviceInterface;
class IDeviceInterfacePrivate;

// Product type of a device for which none is known.
constexpr uint8_t PRODUCT_TYPE_UNDEFINED = 255;

// Raw event record handed to IDeviceInterface::indicateEvent.
struct stLabEventBuf {
    uint32_t dwData1;
    uint32_t dwData2;
    uint32_t dwData3;
    uint8_t Type;
};

using tEmergencyOccuredSignal = boost::signals2::signal<void(const Kelvo::CEmcyMsg&, IDeviceInterface*)>;

class IDeviceInterface : public IDeviceAccessInterlock, public INamedObject {
public:
    explicit IDeviceInterface(const std::string& Name);
    virtual ~IDeviceInterface();

    IDeviceInterface(const IDeviceInterface&) = delete;
    IDeviceInterface& operator=(const IDeviceInterface&) = delete;

    // Stores a copy of the configuration and reads ProductType from it.
    virtual void setProperties(const boost::property_tree::ptree& Properties);
    virtual const boost::property_tree::ptree& properties() const;
    const std::string& getName() const override;
    virtual void connectToDevice() = 0;
    virtual void disconnectFromDevice();
    virtual uint32_t readLastDevErr() = 0;
    virtual std::string getDevErrMsg(uint32_t ErrorCode) = 0;
    virtual bool indicateEvent(stLabEventBuf& EventBuf);
    // Null when the device has no object dictionary.
    virtual IObjectDictionaryInterface* getObjectDictionaryInterface() = 0;
    virtual void setBus(std::shared_ptr<IBus> Bus);
    virtual std::shared_ptr<IBus> getBus() const;
    // Reads the configuration key Simulated ("1" or "true").
    virtual bool isSimulated() const;
    virtual void setEventListener(Kelvo::IEventListener* EventListener);
    virtual bool supportsDeviceEvents() const;
    virtual void setDeviceLogger(const log4cplus::Logger& Logger);
    // The base knows no device property: both throw CPropertyException.
    virtual void setDeviceProperty(int PropertyId, double Value);
    virtual double deviceProperty(int PropertyId) const;

    // Reads the configuration key OptionalDevice ("1" or "true").
    bool isOptionalDevice() const;

    // Listeners are kept in registration order, without duplicates or null.
    // Both may be called from any thread, also from inside deviceEvent.
    void addEventListener(Kelvo::IEventListener* EventListener);
    void removeEventListener(Kelvo::IEventListener* EventListener);
    // Whether the listener is in the device's list now.
    bool hasEventListener(const Kelvo::IEventListener* EventListener) const;

    const log4cplus::Logger& deviceLogger() const;
    uint8_t productType() const;
    void setProductType(uint8_t ProductType);

    // Calls every listener registered when the emission starts, in
    // registration order, with no lock held.
    void emitDeviceEvent(int EventId);

    CDeviceEventFlags& supportedEvents();
    bool isEventSupported(int EventId) const;
    tEmergencyOccuredSignal& emergencyOccurred();

    // DeviceClassName + "_" + InstanceCnt, e.g. "Axis_3".
    static std::string buildDeviceName(const std::string& DeviceClassName, uint32_t InstanceCnt);

private:
    IDeviceInterfacePrivate* d;

protected:
    boost::property_tree::ptree m_Properties;
};

} // namespace Vxl
