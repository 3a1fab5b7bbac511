#pragma once
// The I/O block of a current-firmware CiA 434 syringe pump as I/O devices:
// three digital inputs (0x2044), three digital outputs (0x2045) and two
// analog inputs (0x2046 sub 1 and 2). The pump driver creates and owns them.
#include <device/io/AnalogInInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <driver/canopen/AnalogIn/CANopenAnalogIn.h>

#include <kelvo/EventListener.h>

#include <cstdint>

namespace Vxl {

class CDS434SyringePump;
class CDS434PumpDigitalInPrivate;
class CDS434PumpDigitalOutPrivate;
class CDS434PumpAnalogInPrivate;

// Each object registers as "<pump name>DigitalIn", "...DigitalOut" or
// "...AnalogIn". The pump is not owned; it creates and owns these objects.
class CDS434PumpDigitalIn : public IDigitalInInterface, public Kelvo::IEventListener {
public:
    explicit CDS434PumpDigitalIn(CDS434SyringePump* Pump);
    ~CDS434PumpDigitalIn() override;

    // Bit Channel of the input word, read now.
    bool isOn(uint8_t Channel) const override;
    uint32_t getInputs() const override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    // The input word changed: one channel event per changed input 0 to 2.
    void deviceEvent(int EventId) override;

    // Starts the change events; they stop when the object goes (a call in
    // flight ends first).
    void connectToDevice();

private:
    CDS434PumpDigitalInPrivate* const d_ptr;
};

class CDS434PumpDigitalOut : public IDigitalOutInterface {
public:
    explicit CDS434PumpDigitalOut(CDS434SyringePump* Pump);
    ~CDS434PumpDigitalOut() override;

    void writeOutput(uint8_t Channel, bool On) override;
    // Reads the module's outputs first if they were never read or written;
    // the outputs outside Mask keep their state.
    void writeOutputs(uint32_t Mask, uint32_t States) override;
    uint32_t readOutputs() override;
    bool isOn(uint8_t Channel) const override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;

private:
    CDS434PumpDigitalOutPrivate* const d_ptr;
};

class CDS434PumpAnalogIn : public IAnalogInInterface, public Kelvo::IEventListener, public ICANopenAnalogIn {
public:
    explicit CDS434PumpAnalogIn(CDS434SyringePump* Pump);
    ~CDS434PumpAnalogIn() override;

    // The raw signed 16-bit value, unscaled.
    double readInput(uint8_t Channel) override;
    uint32_t readStatus(uint8_t Channel) override;
    void startCalibration(uint8_t Channel) override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    // Channel in bits 8 to 15, event in bits 0 to 7.
    void deviceEvent(int EventId) override;
    Kelvo::CObjDicIndex channelObjDicIndex(uint8_t Channel) override;

    // Starts the change events.
    void connectToDevice();

private:
    CDS434PumpAnalogInPrivate* const d_ptr;
};

} // namespace Vxl
