#pragma once
// Output-side and shift-register chips: MCP4822 D/A converter, TLC5947 LED
// driver, 74LV165A and 74HC595 shift registers, and a 74HC595 whose outputs
// select other SPI devices.
#include <pinora/common/LinuxSpiDevice.h>

#include <kelvo/ErrorCodes.h>
#include <kelvo/LinuxIoPin.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Pinora {

enum eOutputGain { GAIN_1 = 1, GAIN_2 = 0 };
enum eOperationMode { MODE_ACTIVE = 1, MODE_SHUTDOWN = 0 };

class CSpiAnalogOut2x12Bit_MCP4822Private;

// Two 12-bit outputs; both change together on the LDAC pulse.
class CSpiAnalogOut2x12Bit_MCP4822 : public CLinuxSpiDevice {
public:
    static constexpr uint16_t MAX_VALUE = 4095;
    static constexpr bool DO_WRITE = true;
    static constexpr bool NO_WRITE = false;

    CSpiAnalogOut2x12Bit_MCP4822();
    ~CSpiAnalogOut2x12Bit_MCP4822() override;

    // LDAC pin as an output (not connected).
    void configurePins(unsigned LDACPinNo);
    TErrCode open();
    uint16_t channelCount() const { return 2; }
    // Channel 0 (A) or 1 (B); values above 4095 are stored as 4095.
    TErrCode setValue(uint16_t Channel, uint16_t Value, bool DoWrite);
    TErrCode write();

private:
    std::unique_ptr<CSpiAnalogOut2x12Bit_MCP4822Private> d_ptr;
};

class LedDriverTLC5947Private;

// Daisy-chained 24-channel 12-bit PWM LED drivers; a logical channel is
// PwmChannelsPerLED neighbouring outputs.
class CSpiLedDriver12Bit_TLC5947 : public CLinuxSpiDevice {
public:
    typedef std::vector<uint16_t> tPwmChannels;
    static constexpr uint16_t MAX_PWM = 4095;

    explicit CSpiLedDriver12Bit_TLC5947(uint16_t ChannelCount);
    ~CSpiLedDriver12Bit_TLC5947() override;

    Kelvo::CLinuxIoPin& outputEnablePin();
    TErrCode setPWM(uint16_t Channel, uint16_t Pwm, bool DoWrite);
    TErrCode setPWMs(uint16_t ChannelFirst, uint16_t ChannelLast, uint16_t Pwm, bool DoWrite);
    // -22 for 0 outputs per channel or more than 65535 outputs, nothing changed.
    TErrCode setChannelCount(uint16_t ChannelCount, uint8_t PwmChannelsPerLED);
    uint16_t channelCount() const;
    uint16_t pwmChannelCount() const;
    uint8_t channelsPerLed() const;
    TErrCode setOutputEnable(bool Enable);
    void setDataChanged(bool Value);

    // The PWM list as 12-bit words, plain.
    TErrCode executeTransfer() override;
    // When the values changed: select, latch LOW, the chained transfers,
    // latch HIGH and LOW, release. Needs a latch pin (-22 without).
    TErrCode transferData(bool DoWrite) override;
    using CLinuxSpiDevice::executeTransfer;

private:
    std::unique_ptr<LedDriverTLC5947Private> d;
};

// Eight digital inputs of a parallel-in serial-out shift register.
class CSpiDigIn8Bit_LV165A : public CLinuxSpiDevice {
public:
    CSpiDigIn8Bit_LV165A();
    // The input byte (0..255) or a negative code; without DoTransfer the last byte read.
    int32_t readInputs(bool DoTransfer);
    // Select, load pulse on the latch (LOW, HIGH, LOW), the chained reads,
    // release. Needs a latch pin (-22 without).
    TErrCode transferData(bool DoTransfer) override;

private:
    uint8_t m_Register;
};

// Eight digital outputs of a serial-in parallel-out shift register.
class CSpiDigOut8Bit_HC595 : public CLinuxSpiDevice {
public:
    CSpiDigOut8Bit_HC595();
    // Nothing is sent when Value equals the byte last sent; without DoWrite
    // the value counts as sent (it goes out with a later chained transfer).
    TErrCode writeOutputs(uint8_t Value, bool DoWrite);
    // Latch LOW, the chained transfers, latch HIGH and LOW. Needs a latch pin
    // (-22 without).
    TErrCode transferData(bool DoTransfer) override;

protected:
    uint8_t m_Register;
    uint8_t m_RegisterCache;  // 0xFF: nothing sent yet
};

class CHC595ChipSelector;
class HC595ChipSelectDevicePrivate;

struct tDeviceCsConfig {
    std::shared_ptr<CLinuxSpiDevice::tDeviceChain> DeviceChain;
    std::shared_ptr<CHC595ChipSelector> ChipSelector;
};
typedef std::map<uint8_t, tDeviceCsConfig> tDeviceCsConfigMap;

// A 74HC595 whose output byte is the address of the selected device. It must
// outlive every device attached to it and share their bus.
class CHC595ChipSelectDevice : public CSpiDigOut8Bit_HC595 {
public:
    enum eChipSelectTransferMode {
        ExplicitTransfer = 0,  // shifted out and latched at once
        ImplicitTransfer = 1,  // goes out with the selected device's chained transfer
    };

    CHC595ChipSelectDevice();
    ~CHC595ChipSelectDevice() override;

    void setCsAddressNone(uint8_t Address);
    // Gives Device a selector for CsAddressEnabled and a chain [this, Device].
    // -17 when the address already has a device, -22 for a null device.
    TErrCode attachSpiDevice(CLinuxSpiDevice* Device, uint8_t CsAddressEnabled, eChipSelectTransferMode TransferMode);
    // Explicit mode after an address without entry (other than the no-device
    // address) throws std::out_of_range.
    TErrCode setChipSelect(uint8_t Address, eChipSelectTransferMode TransferMode);

private:
    std::unique_ptr<HC595ChipSelectDevicePrivate> d;
};

class CHC595ChipSelector : public ILinuxSpiChipSelector {
public:
    CHC595ChipSelector(CHC595ChipSelectDevice* SpiDeviceHC595, uint8_t CsAddressEnabled, uint8_t CsAddressDisabled);

    void setHC595Chip(CHC595ChipSelectDevice* SpiDeviceHC595);
    CHC595ChipSelectDevice* HC595Chip() const;
    void setTransferMode(CHC595ChipSelectDevice::eChipSelectTransferMode Mode);
    TErrCode enable(bool Enable) override;

private:
    CHC595ChipSelectDevice* m_SpiDeviceHC595;
    uint8_t m_CsAdressEnabled;
    uint8_t m_CsAddressDisabled;
    CHC595ChipSelectDevice::eChipSelectTransferMode m_TransferMode;
};

} // namespace Pinora
