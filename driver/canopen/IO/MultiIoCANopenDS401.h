#pragma once
// Multi-I/O device over one CiA 401 generic I/O node: up to four part
// devices (analog input, analog output, digital output, digital input) on
// the same node, each an ordinary device of its kind under a name of its own
// in its name server and in the environment's device registry.
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/MultiIoInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CDS401GenericIoDevice;
class CRemoteDevice;
} // namespace Kelvo

namespace Vxl {

class MultiIoCANopenDS401Private;

class CMultiIoCANopenDS401 : public IMultiIoInterface, public ICANopenDeviceInterface {
public:
    // Registers under Name on the multi-I/O name server (a taken name throws
    // CConfigurationException), then builds the parts that Properties names
    // (AnalogInName, AnalogOutName, DigitalOutName, DigitalInName). A part
    // that fails ends the construction; parts built before it stay in the
    // device registry. pCANopenDevice is not owned.
    CMultiIoCANopenDS401(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenDevice,
                         const boost::property_tree::ptree& Properties);
    // Without parts.
    CMultiIoCANopenDS401(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenDevice);
    // The parts live on in the device registry.
    ~CMultiIoCANopenDS401() override;

    // The device-access lock of the node, shared with the parts.
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // Connects the analog parts (output, then input), then the digital parts
    // (output, then input).
    void connectToDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    // Takes the bus and hands it to the parts.
    void setBus(std::shared_ptr<IBus> Bus) override;

    // The parts; null when not configured.
    IAnalogInInterface* AnalogIn() override;
    IAnalogOutInterface* AnalogOut() override;
    IDigitalInInterface* DigIn() override;
    IDigitalOutInterface* DigOut() override;

    // Builds the parts the configuration names, in the order analog input,
    // analog output, digital output, digital input, and enters each into the
    // device registry. A name that the device registry holds for a device of
    // another kind throws CConfigurationException before that part is built.
    virtual void buildIoInterfacesFromProperties(const boost::property_tree::ptree& Properties);
    virtual void initAnalogIo();
    virtual void initDigIo();
    Kelvo::CLogicalDevice* getCANopenDevice() override;
    IDeviceInterface* deviceInterface() override;

    // The device's share of the node, handed on to the parts built and to be
    // built.
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    friend class MultiIoCANopenDS401Private;
    MultiIoCANopenDS401Private* d;
};

class CMultiIoCANopenDS401Factory : public CAbstractMultiIoFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
