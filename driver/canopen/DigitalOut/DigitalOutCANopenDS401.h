#pragma once
// Digital outputs of a CiA 401 generic I/O node in 8-line ports, driven
// through the node's digital-output functionality with a shadow of the
// output ports: reads are answered from the shadow, writes send whole port
// bytes for the ports their mask selects and report every changed line.
#include <core/IDeviceInterface.h>
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/DigitalOutInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>
#include <driver/canopen/DigitalOut/ShadowedOutputPorts.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CDS401DigOutFunctionality;
class CDS401GenericIoDevice;
class CRemoteDevice;
} // namespace Kelvo

namespace Vxl {

class CDigitalOutCANopenDS401 : public IDigitalOutInterface,
                                public IDeviceInterface,
                                public ICANopenDeviceInterface {
public:
    // Registers under Name on the digital-output name server first (a taken
    // name throws CConfigurationException). pCANopenIoDevice is not owned.
    CDigitalOutCANopenDS401(const std::string& Name, Kelvo::CDS401GenericIoDevice* pCANopenIoDevice);
    ~CDigitalOutCANopenDS401() override;

    // writeOutputs with the line's bit as mask; lines above 31 throw
    // COutOfRangeException and nothing is sent.
    void writeOutput(uint8_t Channel, bool On) override;
    // Every line in Mask takes its state from States, the others keep
    // theirs; see CShadowedOutputPorts. Only 8-bit port access is served.
    void writeOutputs(uint32_t Mask, uint32_t States) override;
    // The shadow word (read from the node on first use).
    uint32_t readOutputs() override;
    // The line's bit of the shadow; lines above 31 throw COutOfRangeException.
    bool isOn(uint8_t Channel) const override;
    // The device-access lock of the node, re-entrant, shared by every driver
    // on the node.
    void lockDeviceAccess() const override;
    void unlockDeviceAccess() const override;
    // Finds the node's digital-output functionality.
    void connectToDevice() override;
    uint32_t readLastDevErr() override;
    std::string getDevErrMsg(uint32_t DevErr) override;
    IObjectDictionaryInterface* getObjectDictionaryInterface() override;
    // The number of output lines.
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;

    // The driver's share of the node it lives on.
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    // The shadow's access to the functionality, the lock and the events.
    class CPortAccess : public IShadowedOutputAccess {
    public:
        explicit CPortAccess(const CDigitalOutCANopenDS401& Owner) : m_Owner(Owner) {}
        uint8_t outputPortCount() const override;
        TErrCode readOutputPort(uint8_t Port, uint8_t& rValue) const override;
        TErrCode writeOutputPort(uint8_t Port, uint8_t Value) const override;
        void lockOutputPorts() const override;
        void unlockOutputPorts() const override;
        void outputLineChanged(uint16_t Channel) const override;

    private:
        const CDigitalOutCANopenDS401& m_Owner;
    };

    // The functionality, or CDeviceAccessException when there is none.
    Kelvo::CDS401DigOutFunctionality* digOutHw() const;

    Kelvo::CDS401GenericIoDevice* m_pCANopenIoDevice;
    std::atomic<Kelvo::CDS401DigOutFunctionality*> m_pDigOutHw;
    CPortAccess m_PortAccess;
    // Changed only with the device-access lock held.
    mutable CShadowedOutputPorts m_ShadowOutputs;
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

class CDigitalOutCANopenDS401Factory : public CAbstractDigitalOutFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
