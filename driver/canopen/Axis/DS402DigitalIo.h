#pragma once
// Digital inputs and outputs of a CiA 402 drive: one 32-bit drive object
// each side, channel n being bit n, as I/O devices of the device model named
// after the owning axis.
#include <device/io/DigitalInInterface.h>
#include <device/io/DigitalOutInterface.h>

#include <opalio/common/CANopenTypes.h>

#include <kelvo/DeliverySlot.h>

#include <cstdint>

namespace Vxl {

class CAxisCANopenDS402;

enum eChannelMapping { ToPhysicalChannel = 0, ToSoftwareChannel = 1 };

class CDS402DigitalIn : public IDigitalInInterface {
public:
    // Registers "<axis name>DigitalIn" on the digital-input name server.
    CDS402DigitalIn(CAxisCANopenDS402* pAxis, Kelvo::CObjDicIndex ObjDicIndex, uint8_t ChannelCount);
    ~CDS402DigitalIn() override;

    // Bit of the channel in the drive's word; false for a channel above 31.
    bool isOn(uint8_t Channel) const override;
    // Reads the input word from the drive (process data, else SDO).
    uint32_t getInputs() const override;
    virtual uint8_t mapChannelFrom(uint8_t Channel, eChannelMapping Mapping) const;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;

    // Reads the inputs and reports every changed bit that has a channel as
    // (channel, EVENT_INPUT_CHANGED), from bit 0 upward, after keeping the
    // word. A failed read raises and keeps the previous word. A channel
    // listener may destroy these inputs (the axis with them): nothing more is
    // reported then.
    void emitInputChangeEvent();

protected:
    CAxisCANopenDS402* m_Axis;
    uint32_t m_InputCache = 0;
    Kelvo::CObjDicIndex m_ObjDicIndex;
    uint8_t m_ChannelCount;

private:
    // Holds nothing: its hold tells the change report whether a channel
    // listener destroyed these inputs.
    Kelvo::CDeliverySlot<bool> m_Life;
};

class CDS402DigitalOut : public IDigitalOutInterface {
public:
    // Registers "<axis name>DigitalOut" on the digital-output name server.
    CDS402DigitalOut(CAxisCANopenDS402* pAxis, Kelvo::CObjDicIndex ObjDicIndex, uint8_t ChannelCount);
    ~CDS402DigitalOut() override;

    // std::range_error for a channel at or above the channel count.
    void writeOutput(uint8_t Channel, bool On) override;
    // Under the device lock: the shadow is loaded from the drive first, then
    // (shadow AND NOT mask) OR (states AND mask) is written and kept.
    void writeOutputs(uint32_t OutputMask, uint32_t States) override;
    uint32_t readOutputs() override;
    // Bit of the channel in the output word; false for a channel above 31.
    bool isOn(uint8_t Channel) const override;
    virtual uint8_t mapChannelFrom(uint8_t Channel, eChannelMapping Mapping) const;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;

protected:
    // Reads the output word into the shadow once; a failed read raises and
    // the next call reads again.
    void initializeShadowRegister();

    CAxisCANopenDS402* m_Axis;
    uint32_t m_DigOutShadow = 0;
    bool m_DigOutShadowInitialized = false;
    Kelvo::CObjDicIndex m_ObjDicIndex;
    uint8_t m_ChannelCount;
};

// The digital inputs of CiA 402 (0x60FD sub 0, 32 channels).
class CDS402StandardDigitalIn : public CDS402DigitalIn {
public:
    explicit CDS402StandardDigitalIn(CAxisCANopenDS402* pAxis);
};

// The physical outputs of CiA 402 (0x60FE sub 1, 32 channels).
class CDS402StandardDigitalOut : public CDS402DigitalOut {
public:
    explicit CDS402StandardDigitalOut(CAxisCANopenDS402* pAxis);
};

} // namespace Vxl
