#pragma once
// Analog outputs of a CiA 401 generic I/O node, written and read back in the
// node's raw integer units through its analog-output functionality.
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/AnalogOutInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CDS401AnalogOutFunctionality;
class CDS401GenericIoDevice;
class CRemoteDevice;
} // namespace Kelvo

namespace Vxl {

class CAnalogOutCANopenDS401 : public IAnalogOutInterface, public CCANopenDeviceImpl {
public:
    // Registers under Name on the analog-output name server first (a taken
    // name throws CConfigurationException). pCANopenDevice is not owned.
    CAnalogOutCANopenDS401(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenDevice);
    ~CAnalogOutCANopenDS401() override;

    // The value is truncated toward zero; a channel above 255 throws
    // COutOfRangeException, a value that the output object cannot hold (NaN,
    // infinity, beyond its width) CDeviceAccessException (513); nothing is
    // sent then.
    void writeOutput(uint32_t Channel, double Value) override;
    // Read back from the node by SDO; channels as for writeOutput.
    double readOutput(uint32_t Channel) override;
    // Finds the node's analog-output functionality.
    void connectToDevice() override;
    // The number of outputs the node reported.
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;

    // The driver's share of the node it lives on.
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    Kelvo::CDS401AnalogOutFunctionality* analogOutHw() const;

    Kelvo::CDS401GenericIoDevice* m_pCANopenDevice;
    std::atomic<Kelvo::CDS401AnalogOutFunctionality*> m_pAnalogOutHw;
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

class CAnalogOutCANopenDS401Factory : public CAbstractAnalogOutFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
