#pragma once
// SPI A/D converters: ADS1248 (two differential 24-bit channels), ADS1256
// (up to four differential 24-bit channels) and MCP3201 (one 12-bit input).
// Results are raw codes, unsigned in the low bits, stored atomically so that
// readChannel may run on any thread during a conversion.
#include <pinora/chips/TransferInfo.h>
#include <pinora/common/LinuxSpiDevice.h>

#include <kelvo/ErrorCodes.h>
#include <kelvo/LinuxIoPin.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Pinora {

class ISpiAnalogInDevice {
public:
    virtual ~ISpiAnalogInDevice() = default;
    virtual TErrCode open() = 0;
    // The last result of the channel; 0 for a channel that does not exist.
    virtual int32_t readChannel(uint16_t Channel) const = 0;
    virtual TErrCode doConversion() = 0;
    virtual uint16_t numberOfChannels() const = 0;
};

// Register numbers and commands of both 24-bit converters share names, so
// each chip has its own scoped enumeration.
namespace Register {
enum class eADS1248Register : uint8_t {
    MUX0 = 0, VBIAS = 1, MUX1 = 2, SYS0 = 3, OFC0 = 4, OFC1 = 5, OFC2 = 6, FSC0 = 7,
    FSC1 = 8, FSC2 = 9, IDAC0 = 10, IDAC1 = 11, GPIOCFG = 12, GPIODIR = 13, GPIODAT = 14,
};
enum class eADS1256Register : uint8_t {
    STATUS = 0, MUX = 1, ADCON = 2, DRATE = 3, IO = 4, OFC0 = 5, OFC1 = 6, OFC2 = 7, FSC0 = 8, FSC1 = 9, FSC2 = 10,
};
} // namespace Register

namespace Command {
enum class eADS1248Command : uint8_t { NOP = 0xFF, WREG = 0x40, RREG = 0x20, RDATA = 0x12, RDATAC = 0x14, SDATAC = 0x16 };
enum class eADS1256Command : uint8_t {
    WAKEUP = 0x00, RDATA = 0x01, RDATAC = 0x03, SDATAC = 0x0F, RREG = 0x10, WREG = 0x50, SELFCAL = 0xF0,
    SELFOCAL = 0xF1, SELFGCAL = 0xF2, SYSOCAL = 0xF3, SYSGCAL = 0xF4, SYNC = 0xFC, STANDBY = 0xFD, RESET = 0xFE,
    NOP = 0xFF,
};
} // namespace Command

namespace Bitmask {
enum eADS1248BitMask { IDAC1_I1DIR = 0xF0, IDAC1_I2DIR = 0x0F, SYS0_PGAGAIN = 0xF0, SYS0_DRATE = 0x0F };
} // namespace Bitmask

// Register field values of the ADS1256 data sheet.
enum eDRATE_DataRate {
    DRATE_30000_SPS = 0xF0, DRATE_15000_SPS = 0xE0, DRATE_7500_SPS = 0xD0, DRATE_3750_SPS = 0xC0,
    DRATE_2000_SPS = 0xB0, DRATE_1000_SPS = 0xA1, DRATE_500_SPS = 0x92, DRATE_100_SPS = 0x82,
    DRATE_60_SPS = 0x72, DRATE_50_SPS = 0x63, DRATE_30_SPS = 0x53, DRATE_25_SPS = 0x43,
    DRATE_15_SPS = 0x33, DRATE_10_SPS = 0x23, DRATE_5_SPS = 0x13, DRATE_2_5_SPS = 0x03,
};
enum eADCON_GainAmplifierSetting {
    ADCON_PGA_GAIN_1 = 0, ADCON_PGA_GAIN_2 = 1, ADCON_PGA_GAIN_4 = 2, ADCON_PGA_GAIN_8 = 3,
    ADCON_PGA_GAIN_16 = 4, ADCON_PGA_GAIN_32 = 5, ADCON_PGA_GAIN_64 = 6,
};
enum eADCON_ClockOut { ADCON_CLOCK_OUT_OFF = 0, ADCON_CLOCK_OUT_FCLKIN = 1, ADCON_CLOCK_OUT_FCLKIN_2 = 2, ADCON_CLOCK_OUT_FCLKIN_4 = 3 };
enum eSTATUS_Order { STATUS_ORDER_MSB_FIRST = 0, STATUS_ORDER_LSB_FIRST = 1 };
enum eSTATUS_AutoCalibration { STATUS_AUTOCAL_OFF = 0, STATUS_AUTOCAL_ON = 1 };
enum eBUFEN_AnalogInputBuffer { BUFEN_OFF = 0, BUFEN_ON = 1 };
enum eGPIOCONTROL_GPIODirection { IODIR_OUTPUT = 0, IODIR_INPUT = 1 };

struct stADS1248Configuration {
    uint8_t MUX0Values[2];
    uint8_t MUX1Values[2];
    uint8_t SYS0Value;
    uint8_t IDAC0Value;
    uint8_t IDAC1Value;
    uint8_t GPIOCFGValue;
    uint8_t GPIODIRValue;
};

struct stADS1256Configuration {
    uint8_t STATUSValue;
    uint8_t MUXValues[4];
    uint8_t ADCONValue;
    uint8_t DRATEValue;
    uint8_t IOValue;
};

// The register values the ADS1256 driver writes.
extern const stADS1256Configuration ADS1256Config;

class CSpiAnalogIn2x24Bit_ADS1248Private;

class CSpiAnalogIn2x24Bit_ADS1248 : public CLinuxSpiDevice, public ISpiAnalogInDevice {
public:
    enum DataOutputRate {
        DRATE_5_SPS = 0, DRATE_10_SPS = 1, DRATE_20_SPS = 2, DRATE_40_SPS = 3, DRATE_80_SPS = 4,
        DRATE_160PS = 5, DRATE_320_SPS = 6, DRATE_640_SPS = 7, DRATE_1000_SPS = 8, DRATE_2000_SPS = 9,
    };
    enum PGAGain {
        PGA_GAIN_1 = 0, PGA_GAIN_2 = 1, PGA_GAIN_4 = 2, PGA_GAIN_8 = 3,
        PGA_GAIN_16 = 4, PGA_GAIN_32 = 5, PGA_GAIN_64 = 6, PGA_GAIN_128 = 7,
    };

    CSpiAnalogIn2x24Bit_ADS1248();
    ~CSpiAnalogIn2x24Bit_ADS1248() override;

    // Reset and start pins as outputs, data-ready as input (not connected).
    void configurePins(unsigned StartPinNo, unsigned DRDYPinNo, unsigned ResetPinNo);

    TErrCode open() override;
    int32_t readChannel(uint16_t Channel) const override;
    TErrCode doConversion() override;
    uint16_t numberOfChannels() const override;

    TErrCode setDataRate(uint8_t Rate);
    uint8_t dataRate() const;
    TErrCode setPGAGain(uint8_t Gain);
    uint8_t pGAGain() const;

private:
    friend class CSpiAnalogIn2x24Bit_ADS1248Private;
    std::unique_ptr<CSpiAnalogIn2x24Bit_ADS1248Private> d_ptr;
};

class CSpiAnalogIn4x24Bit_ADS1256Private;

class CSpiAnalogIn4x24Bit_ADS1256 : public CLinuxSpiDevice, public ISpiAnalogInDevice {
public:
    CSpiAnalogIn4x24Bit_ADS1256();
    ~CSpiAnalogIn4x24Bit_ADS1256() override;

    TErrCode open() override;
    TErrCode doConversion() override;
    // The last result of the input at position Channel of the used channels.
    int32_t readChannel(uint16_t Channel) const override;
    uint16_t numberOfChannels() const override;

    // Reset pin output, data-ready pin input (not connected).
    void configurePins(unsigned ResetPinNo, unsigned DRDYPinNo);
    // Input channels (0..3) in conversion order; -22 for an empty list or a
    // value above 3, the list unchanged. The next conversion starts at the first.
    TErrCode setUsedChannels(const std::vector<uint16_t>& ChannelIndexes);

private:
    friend class CSpiAnalogIn4x24Bit_ADS1256Private;
    std::unique_ptr<CSpiAnalogIn4x24Bit_ADS1256Private> d_ptr;
};

class CSpiAnalogIn1x12Bit_MCP3201 : public CLinuxSpiDevice {
public:
    CSpiAnalogIn1x12Bit_MCP3201();
    // One conversion: select, the chained reads, release.
    TErrCode transferData(bool DoTransfer) override;
    // The last result (after a conversion with DoTransfer) into *AnalogValue.
    int32_t readInput(uint16_t* AnalogValue, bool DoTransfer);

private:
    uint16_t m_AnalogIn;
    uint16_t m_TransferBuffer;
};

} // namespace Pinora
