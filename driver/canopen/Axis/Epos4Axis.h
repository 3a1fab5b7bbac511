#pragma once
// Axis driver of a maxon EPOS4 drive: the EPOS axis base with the drive's
// analog inputs and outputs and its digital inputs and outputs as I/O
// devices ("<axis>AnalogIn", "<axis>AnalogOut", "<axis>DigitalIn",
// "<axis>DigitalOut"), whose channels hear of received process data.
#include <driver/canopen/Axis/EposAxisBase.h>

#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>

#include <cstdint>
#include <string>

namespace Kelvo {
namespace Epos4 {
class CEpos4Drive;
}
} // namespace Kelvo

namespace Vxl {

class CEpos4AxisPrivate;

class CEpos4Axis : public CEposAxisBase {
public:
    // Without a private part the axis makes its own and the standard
    // digital inputs and outputs; a subclass that hands in its private part
    // creates its digital I/O itself. Installs the axis's process-data
    // callback on the drive's node.
    CEpos4Axis(Kelvo::Epos4::CEpos4Drive* CANopenDrive, const std::string& Name, CEpos4AxisPrivate* d = nullptr);
    // Ends a running tick, takes the process-data callback off the node
    // (when still the axis's) and waits for a call in flight, then releases
    // the digital outputs, digital inputs, analog output and analog input.
    ~CEpos4Axis() override;

    Kelvo::Epos4::CEpos4Drive* epos4CANopenDrive() const;

protected:
    CEpos4AxisPrivate* d_func();
    const CEpos4AxisPrivate* d_func() const;
};

// Analog inputs 0x3160 sub n + 1 in millivolts, 2 channels.
class CEpos4AnalogIn : public IAnalogInInterface {
public:
    // Registers "<axis name>AnalogIn".
    explicit CEpos4AnalogIn(CAxisCANopenDS402* pAxis);
    ~CEpos4AnalogIn() override;

    // std::range_error for a channel of 2 or more, before any access.
    double readInput(uint8_t Channel) override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;

    // Channel event 1 on channel SubIndex - 1 (sub-index 0: all channels).
    void emitInputChangeEvent(uint8_t SubIndex);

protected:
    CAxisCANopenDS402* m_Axis;
};

// Analog outputs 0x3182 sub n + 1 in millivolts, 2 channels.
class CEpos4AnalogOut : public IAnalogOutInterface {
public:
    // Registers "<axis name>AnalogOut".
    explicit CEpos4AnalogOut(CAxisCANopenDS402* pAxis);
    ~CEpos4AnalogOut() override;

    // Rounded half away from zero to a 32-bit value and sent at once. A
    // value that is no such number raises COutOfRangeException; a channel
    // above 254 (no sub-index of its own) raises std::range_error; nothing
    // is written then. Other channels without object fail in the transfer.
    void writeOutput(uint32_t Channel, double AnalogOutValue) override;
    double readOutput(uint32_t Channel) override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;

protected:
    CAxisCANopenDS402* m_Axis;
};

} // namespace Vxl
