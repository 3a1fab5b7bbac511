#pragma once
// Multi-channel controller device over the controller function block of a
// CiA 404 measuring device: set points, manual values, actual and control
// values, status words, and the loop, manual-mode and self-optimisation bits
// of each channel's control byte, which the controller caches. Made only as
// the controller part of the CiA 404 multi-I/O device.
#include <device/controller/ControllerInterface.h>
#include <driver/canopen/CANopenDeviceImpl.h>

#include <kelvo/EventListener.h>

#include <cstdint>
#include <memory>
#include <string>

namespace Kelvo {
class CRemoteDevice;
class CDS404MeasurementDevice;
}

namespace Vxl {

class CControllerCANopenDS404Private;

class CControllerCANopenDS404 : public IControllerInterface,
                                public CCANopenDeviceImpl,
                                public Kelvo::IEventListener {
public:
    // Registers under Name on the controller name server first; the node's
    // device is not owned.
    CControllerCANopenDS404(const std::string& Name, Kelvo::CDS404MeasurementDevice* pMeasurementDevice);
    // Clears the block's listener when it is still this controller.
    ~CControllerCANopenDS404() override;

    // Every operation below raises CNullPointerException before a
    // successful connect. Values that are not finite or do not fit what
    // they become are refused before anything is sent.
    void writeSetPoint(uint8_t Channel, double SetPointValue) override;
    // Truncated toward zero to a signed 16-bit value.
    void writeManualControlValue(uint8_t Channel, double ControlValue) override;
    // The effective set point (0x6401).
    double readSetpoint(uint8_t Channel) override;
    double readActualValue(uint8_t Channel) override;
    double readControlValue(uint8_t Channel) override;
    uint32_t readStatus(uint8_t Channel) override;
    // Sets the self-optimisation bit.
    void startCalibration(uint8_t Channel) override;
    void enableControlLoop(uint8_t Channel, bool Enable) override;
    void setManualMode(uint8_t Channel, bool Manual) override;
    // Bit 0 of the node's status word, read every time.
    bool isControlLoopEnabled(uint8_t Channel) override;

    // Finds the FLOAT controller block, listens to it and sizes the cache
    // (known bytes are kept).
    void connectToDevice() override;
    Kelvo::CLogicalDevice* getCANopenDevice() override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    // (channel << 8) | kind, handed to the channel listeners.
    void deviceEvent(int EventId) override;

    // Keeps the node alive for as long as the driver lives (the node is
    // shared among the drivers on it).
    void keepCANopenNode(std::shared_ptr<Kelvo::CRemoteDevice> Node);

private:
    CControllerCANopenDS404Private* d_func() const;
    void throwOnFunctionBlockNotInitialized() const;
    // Sets or clears Mask in the channel's cached byte and writes it, under
    // the node's lock.
    void changeControlByte(uint8_t Channel, uint8_t Mask, bool Set, const char* Message);
    std::shared_ptr<Kelvo::CRemoteDevice> m_Node;
};

} // namespace Vxl
