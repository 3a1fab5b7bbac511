#pragma once
// Analog inputs of a CiA 401 generic I/O node: raw input values read through
// the node's analog-input functionality, and a channel event for every
// changed input that the node sends by process data.
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/AnalogInInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <kelvo/EventListener.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CDS401AnalogInFunctionality;
class CDS401GenericIoDevice;
class CRemoteDevice;
} // namespace Kelvo

namespace Vxl {

class CAnalogInCANopenDS401 : public IAnalogInInterface, public CCANopenDeviceImpl, public Kelvo::IEventListener {
public:
    // Registers under Name on the analog-input name server first (a taken
    // name throws CConfigurationException). pCANopenDevice is not owned.
    CAnalogInCANopenDS401(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenDevice);
    // Stops listening to the functionality first; a change event running on
    // the stack's event thread is waited for.
    ~CAnalogInCANopenDS401() override;

    // The raw value of the channel (sub-index Channel + 1), unscaled.
    double readInput(uint8_t Channel) override;
    // Always 0; the node is not asked.
    uint32_t readStatus(uint8_t Channel) override;
    // Does nothing.
    void startCalibration(uint8_t Channel) override;
    // Finds the node's analog-input functionality and listens to it.
    void connectToDevice() override;
    // The number of inputs the node reported.
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;
    // A changed input: (sub-index - 1) * 256 + event id, handed to the
    // channel's listener.
    void deviceEvent(int Event) override;

    // The driver's share of the node it lives on.
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    Kelvo::CDS401AnalogInFunctionality* analogInHw() const;

    Kelvo::CDS401GenericIoDevice* m_pCANopenDevice;
    std::atomic<Kelvo::CDS401AnalogInFunctionality*> m_pAnalogInHw;
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

class CAnalogInCANopenDS401Factory : public CAbstractAnalogInFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
