#pragma once
// Analog input device over the analog-input function block of a CiA 404
// measuring device: process values in the block's data type, channel status,
// automatic calibration and change events. Channel c is sub-index c + 1.
#include <device/io/AbstractIoDeviceFactories.h>
#include <device/io/AnalogInInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <kelvo/EventListener.h>
#include <opalio/profiles/ds404/DS404MeasurementDevice.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CRemoteDevice;
}

namespace Vxl {

class CAnalogInCANopenDS404 : public IAnalogInInterface, public CCANopenDeviceImpl, public Kelvo::IEventListener {
public:
    // Registers under Name on the analog-input name server first; the node's
    // device is not owned.
    CAnalogInCANopenDS404(const std::string& Name, Kelvo::CDS404MeasurementDevice* pCANopenDevice);
    // Clears the block's listener when it is still this driver.
    ~CAnalogInCANopenDS404() override;

    // Finds the analog-input block, listens to it and takes its data type.
    void connectToDevice() override;
    // Integer process values are tenths: 235 reads as 23.5.
    double readInput(uint8_t Channel) override;
    // The status byte of 0x6150.
    uint32_t readStatus(uint8_t Channel) override;
    // Writes "cali" to 0x6111.
    void startCalibration(uint8_t Channel) override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;
    // (sub-index - 1) * 256 + event id, handed to the channel listeners.
    void deviceEvent(int EventId) override;

    // Keeps the node alive for as long as the driver lives (the node is
    // shared among the drivers on it).
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    // The block, or the missing-block error of connect.
    Kelvo::CDS404AnalogInFunctionBlock* block() const;

    Kelvo::CDS404MeasurementDevice* m_pCANopenDevice;
    Kelvo::CDS404AnalogInFunctionBlock* m_pAnalogInHw;
    Kelvo::eProfileDataTypes m_DeviceDataType;
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

class CAnalogInCANopenDS404Factory : public CAbstractAnalogInFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
};

} // namespace Vxl
