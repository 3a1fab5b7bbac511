#pragma once
// Digital inputs of a CiA 401 generic I/O node in 8-line ports: read through
// the node's digital-input functionality, and one channel event per input
// line whose change the node reports by process data.
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/DigitalInInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <kelvo/DeliverySlot.h>
#include <kelvo/EventListener.h>
#include <kelvo/Uni32.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CDS401DigInFunctionality;
class CDS401GenericIoDevice;
class CRemoteDevice;
} // namespace Kelvo

namespace Vxl {

class CDigitalInCANopenDS401 : public IDigitalInInterface, public CCANopenDeviceImpl, public Kelvo::IEventListener {
public:
    // Registers under Name on the digital-input name server first (a taken
    // name throws CConfigurationException). pCANopenIoDevice is not owned.
    CDigitalInCANopenDS401(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenIoDevice);
    // Stops listening to the functionality first; a change event running on
    // the stack's event thread is waited for.
    ~CDigitalInCANopenDS401() override;

    // Reads the line's port now (line c is bit c mod 8 of port c / 8).
    bool isOn(uint8_t Channel) const override;
    // Reads ports 0 to 3 now; port k in bits 8k to 8k+7.
    uint32_t getInputs() const override;
    // Finds the node's digital-input functionality and listens to it.
    void connectToDevice() override;
    // The number of input lines.
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;
    // A port changed: port in bits 8 to 15, event id in bits 0 to 7. Emits
    // one channel event per changed line, in ascending order, on the stack's
    // event thread. A channel listener may destroy this driver: the port's
    // lines are kept first, and nothing more is emitted after that.
    void deviceEvent(int Event) override;

    // The driver's share of the node it lives on.
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    Kelvo::CDS401DigInFunctionality* digInHw() const;
    // Raises the error of a granularity other than 8 bits (isOn, getInputs).
    void checkGranularity(const Kelvo::CDS401DigInFunctionality& Hw) const;
    uint8_t readPort(Kelvo::CDS401DigInFunctionality& Hw, uint8_t Port) const;

    Kelvo::CDS401GenericIoDevice* m_pCANopenIoDevice;
    std::atomic<Kelvo::CDS401DigInFunctionality*> m_pDigInHw;
    // Written only by deviceEvent, on the stack's event thread.
    Kelvo::uni32_u m_InputCache;
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
    // Holds nothing: its hold tells deviceEvent whether a channel listener
    // destroyed this driver.
    Kelvo::CDeliverySlot<bool> m_Life;
};

class CDigitalInCANopenDS401Factory : public CAbstractDigitalInFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
