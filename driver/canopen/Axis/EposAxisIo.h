#pragma once
// Digital inputs, digital outputs and analog inputs of an EPOS drive as I/O
// devices of the device model, named after the owning EPOS axis and served
// by the drive's I/O object.
#include <driver/canopen/AnalogIn/CANopenAnalogIn.h>

#include <device/io/AnalogInInterface.h>
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>

#include <kelvo/DeliverySlot.h>
#include <kelvo/EventListener.h>

#include <atomic>
#include <cstdint>

namespace Kelvo {
namespace Epos {
class CEposIo;
}
} // namespace Kelvo

namespace Vxl {

class CEposAxis;

// "<axis>DigitalIn": 16 inputs, 0x2071 sub-index 1.
class CEposDigitalIn : public IDigitalInInterface, public Kelvo::IEventListener {
public:
    explicit CEposDigitalIn(CEposAxis* EposAxis);
    // Leaves the drive's I/O object when still its input listener; a change
    // event running on the stack's event thread is waited for.
    ~CEposDigitalIn() override;

    // Channels 16 and above read as off.
    bool isOn(uint8_t Channel) const override;
    uint32_t getInputs() const override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    // Reads the inputs and reports every changed bit as (bit, EventId), from
    // bit 0 upward, after keeping the inputs. Failures are logged. A channel
    // listener may destroy this device: nothing more is emitted then.
    void deviceEvent(int EventId) override;

    // Becomes the digital-input listener of the drive's I/O object.
    void connectToDevice();

protected:
    CEposAxis* m_pEposDev;
    Kelvo::Epos::CEposIo* m_EposIo;
    uint16_t m_InputCache = 0;

private:
    // Holds nothing: its hold tells the change handler whether a channel
    // listener destroyed this device.
    Kelvo::CDeliverySlot<bool> m_Life;
};

// "<axis>DigitalOut": 16 outputs, 0x2078 sub-index 1, behind a shadow.
class CEposDigitalOut : public IDigitalOutInterface {
public:
    explicit CEposDigitalOut(CEposAxis* EposAxis);
    ~CEposDigitalOut() override;

    // std::range_error for a channel of 16 or more.
    void writeOutput(uint8_t Channel, bool On) override;
    // Under the device lock: the shadow is loaded from the drive first, then
    // (shadow AND NOT mask) OR (states AND mask) is written and kept. A
    // failure leaves the shadow as it was.
    void writeOutputs(uint32_t OutputMask, uint32_t States) override;
    uint32_t readOutputs() override;
    // std::range_error for a channel of 16 or more.
    bool isOn(uint8_t Channel) const override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;

    // Reads the drive's outputs into the shadow once; a failed read raises
    // and the next call reads again.
    void initializeShadowRegister() const;

protected:
    CEposAxis* m_pEposDev;
    Kelvo::Epos::CEposIo* m_EposIo;
    // Readers take no lock: the shadow is read and loaded atomically.
    mutable std::atomic<uint16_t> m_DigOutShadow{0};
    mutable std::atomic<bool> m_DigOutShadowInitialized{false};
};

// "<axis>AnalogIn": 2 inputs, 0x207C sub-indices 1 and 2, unscaled.
class CEposAnalogIn : public IAnalogInInterface, public Kelvo::IEventListener, public ICANopenAnalogIn {
public:
    explicit CEposAnalogIn(CEposAxis* EposAxis);
    // Leaves the drive's I/O object when still its analog listener; a change
    // event running on the stack's event thread is waited for.
    ~CEposAnalogIn() override;

    // std::range_error for a channel of 2 or more, before any access.
    double readInput(uint8_t Channel) override;
    uint32_t readStatus(uint8_t Channel) override;
    void startCalibration(uint8_t Channel) override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    // (channel << 8) | 1 from the drive: channel event 1 on that channel.
    void deviceEvent(int EventId) override;
    Kelvo::CObjDicIndex channelObjDicIndex(uint8_t Channel) override;

    // Becomes the analog-input listener of the drive's I/O object.
    void connectToDevice();

protected:
    CEposAxis* m_pEposDev;
    Kelvo::Epos::CEposIo* m_EposIo;

private:
    // Holds nothing: its hold tells the change handler whether a channel
    // listener destroyed this device.
    Kelvo::CDeliverySlot<bool> m_Life;
};

} // namespace Vxl
