#pragma once
// Analog output device over the analog-output function block of a CiA 404
// measuring device: output values in the block's data type and the channels'
// operating mode (on/off) while the node has that object. Channel c is
// sub-index c + 1; channel numbers are handed on modulo 256.
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/AnalogOutInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <opalio/profiles/ds404/DS404MeasurementDevice.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CRemoteDevice;
}

namespace Vxl {

class CAnalogOutCANopenDS404 : public IAnalogOutInterface, public CCANopenDeviceImpl {
public:
    // Registers under Name on the analog-output name server first; the
    // node's device is not owned.
    CAnalogOutCANopenDS404(const std::string& Name, Kelvo::CDS404MeasurementDevice* pCANopenDevice);
    ~CAnalogOutCANopenDS404() override;

    // Integer blocks take the value times 100, truncated toward zero; a
    // value that is not finite or does not fit is refused before anything
    // is sent.
    void writeOutput(uint32_t Channel, double Value) override;
    // 1 (normal operation) or 0 to 0x6312; nothing once the node has no
    // such object.
    void writeOn(uint32_t Channel, bool On) override;
    bool isOn(uint32_t Channel) override;
    // The value the node holds, not divided.
    double readOutput(uint32_t Channel) override;
    // Finds the analog-output block and takes its data type.
    void connectToDevice() override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;

    // Keeps the node alive for as long as the driver lives (the node is
    // shared among the drivers on it).
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    // The block, or the missing-block error of connect.
    Kelvo::CDS404AnalogOutFunctionBlock* block() const;

    Kelvo::CDS404MeasurementDevice* m_pCANopenDevice;
    Kelvo::CDS404AnalogOutFunctionBlock* m_pAnalogOutHw;
    Kelvo::eProfileDataTypes m_DeviceDataType;
    bool m_SupportsOnOff;
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

class CAnalogOutCANopenDS404Factory : public CAbstractAnalogOutFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
