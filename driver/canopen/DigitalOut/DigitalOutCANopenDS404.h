#pragma once
// Digital output device over the digital-output function block of a CiA 404
// device, driven in 8-line ports through a shadow of the outputs: the shadow
// is read from the node once, on first use; reads are answered from it; a
// masked write sends whole port bytes for the ports the mask selects and
// reports every changed line as a channel event. At most four ports (lines 0
// to 31). Made only as the digital-output part of the CiA 404 multi-I/O
// device.
#include <device/io/DigitalOutInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>
#include <driver/canopen/DigitalOut/ShadowedOutputPorts.h>

#include <opalio/profiles/ds404/DS404MeasurementDevice.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CRemoteDevice;
}

namespace Vxl {

class CDigitalOutCANopenDS404 : public IDigitalOutInterface,
                                public CCANopenDeviceImpl,
                                private IShadowedOutputAccess {
public:
    // Registers under Name on the digital-output name server first; the
    // node's device is not owned. The shadow holds 0 until it is read.
    CDigitalOutCANopenDS404(const std::string& Name, Kelvo::CDS404MeasurementDevice* pCANopenDevice);
    ~CDigitalOutCANopenDS404() override;

    // Channels 32 and above raise COutOfRangeException.
    void writeOutput(uint8_t Channel, bool On) override;
    // Each port byte m of the mask that is not 0 writes
    // (shadow AND NOT m) OR (states AND m), under the node's lock.
    void writeOutputs(uint32_t OutputMask, uint32_t States) override;
    uint32_t readOutputs() override;
    bool isOn(uint8_t Channel) const override;
    // Finds the digital-output block.
    void connectToDevice() override;
    // The block's output lines.
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;

    // Keeps the node alive for as long as the driver lives (the node is
    // shared among the drivers on it).
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    // The block, or the missing-block error of connect.
    Kelvo::CDS404DigOutFunctionBlock* block() const;

    // The ports as the shadow sees them: (lines + 7) / 8 of them, each the
    // block's 8-line object.
    uint8_t outputPortCount() const override;
    TErrCode readOutputPort(uint8_t Port, uint8_t& rValue) const override;
    TErrCode writeOutputPort(uint8_t Port, uint8_t Value) const override;
    void lockOutputPorts() const override;
    void unlockOutputPorts() const override;
    // Lines beyond the block's count get no event.
    void outputLineChanged(uint16_t Channel) const override;

    Kelvo::CDS404MeasurementDevice* m_pCANopenDevice;
    Kelvo::CDS404DigOutFunctionBlock* m_pDigOutHw;
    mutable CShadowedOutputPorts m_Shadow;
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

} // namespace Vxl
