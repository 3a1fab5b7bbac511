#pragma once
// Multi-I/O device over one CiA 404 measuring device: it stands for the node
// on the CANopen bus and creates, from its configuration, up to four parts on
// the node's function blocks (analog input, analog output, controller,
// digital output), each a device of its own name that the environment's
// device registry owns. The device and its parts share the node's lock.
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/MultiIoInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CRemoteDevice;
class CDS404MeasurementDevice;
}

namespace Vxl {

class CMultiIoCANopenDS404Private;
class IControllerInterface;

class CMultiIoCANopenDS404 : public IMultiIoInterface, public ICANopenDeviceInterface {
public:
    // Registers under Name on the multi-I/O name server; no parts. The
    // node's device is not owned.
    CMultiIoCANopenDS404(const std::string& Name, Kelvo::CDS404MeasurementDevice* pCANopenDevice);
    // As above, then the parts of Properties (buildIoInterfacesFromProperties).
    CMultiIoCANopenDS404(const std::string& Name, Kelvo::CDS404MeasurementDevice* pCANopenDevice,
                         const boost::property_tree::ptree& Properties);
    // The parts stay with the device registry.
    ~CMultiIoCANopenDS404() override;

    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // The parts, in the order analog output, analog input, controller,
    // digital output.
    void connectToDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    // The device's own bus, then that of each part.
    void setBus(std::shared_ptr<IBus> Bus) override;

    IAnalogInInterface* AnalogIn() override;
    IAnalogOutInterface* AnalogOut() override;
    // Always null: the device has no digital-input part.
    IDigitalInInterface* DigIn() override;
    IDigitalOutInterface* DigOut() override;
    IControllerInterface* controller();

    // Creates a part for each of AnalogInName, AnalogOutName,
    // ControllerName and DigitalOutName that is present and not empty, in
    // that order, and puts it into the environment's device registry. A name
    // the registry holds already raises CConfigurationException before the
    // part is built; a failure stops here, earlier parts stay registered.
    virtual void buildIoInterfacesFromProperties(const boost::property_tree::ptree& Properties);
    Kelvo::CLogicalDevice* getCANopenDevice() override;
    IDeviceInterface* deviceInterface() override;

    // Keeps the node alive for as long as the driver lives (the node is
    // shared among the drivers on it).
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    CMultiIoCANopenDS404Private* d;
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

class CMultiIoCANopenDS404Factory : public CAbstractMultiIoFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
