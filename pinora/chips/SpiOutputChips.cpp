/*
 * Drives SPI chips: an MCP4822 two-channel DAC, a TLC5947 PWM LED driver, an LV165A input shift
 * register, an HC595 output shift register, and an HC595 used to select other SPI devices. Each
 * constructor points its transfer record at its own buffer through setupRecord, and transfers run
 * under transferMutex, which nested calls take more than once on one thread. The shift-register
 * chips frame their chained transfer with latch-pin writes. attachSpiDevice has to run for an
 * address before setChipSelect moves away from it, since setChipSelect looks the previous address
 * up in its map.
 */
#include "pinora/chips/SpiOutputChips.h"

#include "pinora/common/ReturnCode.h"

#include <algorithm>

namespace Pinora {

namespace {

// Fills the single transfer record every chip here uses; Len is in bytes, so one 16-bit word needs
// 2.
void setupRecord(stSpiTransferSettings& Settings, void* Tx, void* Rx, uint32_t Len, uint8_t Bits, uint32_t Mode)
{
    spi_ioc_transfer& t = Settings.ioc_transfer;
    t.tx_buf = reinterpret_cast<uintptr_t>(Tx);
    t.rx_buf = reinterpret_cast<uintptr_t>(Rx);
    t.len = Len;
    t.speed_hz = CLinuxSpiDevice::USE_DEFAULT_BUS_SPEED;
    t.bits_per_word = Bits;
    t.delay_usecs = 0;
    Settings.bus_settings.Mode = Mode;
    Settings.bus_settings.LSBFirst = 0;
}

// Writes Level to the latch; the return-code line on failure.
TErrCode latch(Kelvo::CLinuxIoPin& Pin, Kelvo::ePinValue Level)
{
    TErrCode rc = Pin.write(Level);
    // On success the pin's own code is passed through unlogged.
    return rc < 0 ? PINORA_LOG_RETURN_CODE(rc) : rc;
}

} // namespace

// --- MCP4822 ------------------------------------------------------------------

class CSpiAnalogOut2x12Bit_MCP4822Private {
public:
    Kelvo::CLinuxIoPin LDACPin;
    // Mode 3 with 16-bit MSB-first words; WriteChannelCommand is the only send buffer and
    // OutputBuffer keeps the requested value of each channel.
    uint32_t SPIMode = 3;
    uint8_t SPILSBFirst = 0;
    uint8_t SPIWReadLSBFirst = 0;
    uint8_t SPIDataBits = 16;
    uint16_t WriteChannelCommand = 0;
    uint16_t OutputBuffer[2] = {0, 0};
};

CSpiAnalogOut2x12Bit_MCP4822::CSpiAnalogOut2x12Bit_MCP4822()
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , d_ptr(new CSpiAnalogOut2x12Bit_MCP4822Private)
{
    // Two bytes of WriteChannelCommand per transfer and nothing received.
    setupRecord(m_TransferSettings, &d_ptr->WriteChannelCommand, nullptr, 2, d_ptr->SPIDataBits, d_ptr->SPIMode);
    m_TransferSettings.bus_settings.LSBFirst = d_ptr->SPILSBFirst;
}

CSpiAnalogOut2x12Bit_MCP4822::~CSpiAnalogOut2x12Bit_MCP4822() = default;

void CSpiAnalogOut2x12Bit_MCP4822::configurePins(unsigned LDACPinNo)
{
    d_ptr->LDACPin.configure(LDACPinNo, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_HW);
}

TErrCode CSpiAnalogOut2x12Bit_MCP4822::open()
{
    TErrCode rc = d_ptr->LDACPin.connect();
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    rc = enableChipSelect(false);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // LDAC idles HIGH so new values reach the outputs only when write pulses it.
    return d_ptr->LDACPin.write(Kelvo::HIGH);
}

TErrCode CSpiAnalogOut2x12Bit_MCP4822::setValue(uint16_t Channel, uint16_t Value, bool DoWrite)
{
    Kelvo::CGuard lock(transferMutex());
    if (Channel >= channelCount())
        return -22;
    // Values above MAX_VALUE are clamped; with DoWrite false the value waits in OutputBuffer for a
    // later write.
    d_ptr->OutputBuffer[Channel] = std::min(Value, MAX_VALUE);
    return DoWrite ? write() : 0;
}

TErrCode CSpiAnalogOut2x12Bit_MCP4822::write()
{
    Kelvo::CGuard lock(transferMutex());
    for (uint16_t channel = 0; channel < 2; ++channel) {
        // Bit 15 selects the channel, set for channel 1 and clear for channel 0; the gain and
        // active bits follow, then the low 12 bits of the stored value.
        d_ptr->WriteChannelCommand = static_cast<uint16_t>((channel << 15) | (GAIN_1 << 13) | (MODE_ACTIVE << 12)
                                                           | (d_ptr->OutputBuffer[channel] & 0x0FFF));
        // Each word is its own select-to-deselect frame; an error returns before LDAC is pulsed.
        TErrCode rc = busManagedTransfer(m_TransferSettings, CS_SELECT_DESELECT);
        if (rc < 0)
            return rc;
    }
    // The LOW-then-HIGH pulse moves both sent words to the outputs together.
    TErrCode rc = d_ptr->LDACPin.write(Kelvo::LOW);
    if (rc < 0)
        return rc;
    return d_ptr->LDACPin.write(Kelvo::HIGH);
}

// --- TLC5947 ------------------------------------------------------------------

class LedDriverTLC5947Private {
public:
    Kelvo::CLinuxIoPin OutputEnablePin{47, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_HW};
    // Starts with 24 zeroed entries and one entry per LED; DataChanged starts true so the first
    // transferData(true) sends.
    CSpiLedDriver12Bit_TLC5947::tPwmChannels PwmChannels = CSpiLedDriver12Bit_TLC5947::tPwmChannels(24, 0);
    uint8_t PwmChannelsPerLed = 1;
    bool DataChanged = true;
};

CSpiLedDriver12Bit_TLC5947::CSpiLedDriver12Bit_TLC5947(uint16_t ChannelCount)
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , d(new LedDriverTLC5947Private)
{
    // Sizes the buffer before the record takes its address and length.
    setChannelCount(ChannelCount, 1);
    setupRecord(m_TransferSettings, d->PwmChannels.data(), nullptr,
                static_cast<uint32_t>(2 * d->PwmChannels.size()), 12, 0);
}

CSpiLedDriver12Bit_TLC5947::~CSpiLedDriver12Bit_TLC5947() = default;

Kelvo::CLinuxIoPin& CSpiLedDriver12Bit_TLC5947::outputEnablePin()
{
    return d->OutputEnablePin;
}

TErrCode CSpiLedDriver12Bit_TLC5947::setChannelCount(uint16_t ChannelCount, uint8_t PwmChannelsPerLED)
{
    // The output count must fit pwmChannelCount().
    if (PwmChannelsPerLED == 0 || static_cast<size_t>(ChannelCount) * PwmChannelsPerLED > 0xFFFF)
        return -22;
    d->PwmChannelsPerLed = PwmChannelsPerLED;
    // Existing entries keep their values and new ones are zero: 8 LEDs with 3 entries each give 24
    // entries. Resizing may move the storage, which executeTransfer allows for.
    d->PwmChannels.resize(static_cast<size_t>(ChannelCount) * PwmChannelsPerLED, 0);
    return 0;
}

uint16_t CSpiLedDriver12Bit_TLC5947::channelCount() const
{
    // Counts LEDs, not entries: 24 entries at 3 per LED give 8.
    return static_cast<uint16_t>(d->PwmChannels.size() / d->PwmChannelsPerLed);
}

uint16_t CSpiLedDriver12Bit_TLC5947::pwmChannelCount() const
{
    return static_cast<uint16_t>(d->PwmChannels.size());
}

uint8_t CSpiLedDriver12Bit_TLC5947::channelsPerLed() const
{
    return d->PwmChannelsPerLed;
}

TErrCode CSpiLedDriver12Bit_TLC5947::setPWM(uint16_t Channel, uint16_t Pwm, bool DoWrite)
{
    // Channel is an LED index; with 3 entries per LED, channel 2 covers entries 6..8, capped at
    // the buffer end.
    const size_t first = static_cast<size_t>(Channel) * d->PwmChannelsPerLed;
    if (first >= d->PwmChannels.size())
        return -22;
    Kelvo::CGuard lock(transferMutex());
    const size_t end = std::min(first + d->PwmChannelsPerLed, d->PwmChannels.size());
    std::fill(d->PwmChannels.begin() + static_cast<long>(first), d->PwmChannels.begin() + static_cast<long>(end),
              std::min(Pwm, MAX_PWM));
    // Marked changed even with DoWrite false, so a later transferData(true) sends it.
    d->DataChanged = true;
    return transferData(DoWrite);
}

TErrCode CSpiLedDriver12Bit_TLC5947::setPWMs(uint16_t ChannelFirst, uint16_t ChannelLast, uint16_t Pwm, bool DoWrite)
{
    const size_t per = d->PwmChannelsPerLed;
    const size_t size = d->PwmChannels.size();
    // The range is inclusive: with 3 entries per LED and 24 entries, 0..7 passes, while a last
    // channel of 8 needs 27 entries and gives -22.
    if (ChannelLast < ChannelFirst || (static_cast<size_t>(ChannelLast) + 1) * per > size
        || static_cast<size_t>(ChannelFirst) * per >= size)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    std::fill(d->PwmChannels.begin() + static_cast<long>(ChannelFirst * per),
              d->PwmChannels.begin() + static_cast<long>((ChannelLast + 1) * per), std::min(Pwm, MAX_PWM));
    d->DataChanged = true;
    return transferData(DoWrite);
}

TErrCode CSpiLedDriver12Bit_TLC5947::setOutputEnable(bool Enable)
{
    return d->OutputEnablePin.write(Enable ? Kelvo::HIGH : Kelvo::LOW);
}

void CSpiLedDriver12Bit_TLC5947::setDataChanged(bool Value)
{
    // true makes the next transferData(true) send; false makes it skip until a set call marks a
    // change.
    d->DataChanged = Value;
}

TErrCode CSpiLedDriver12Bit_TLC5947::executeTransfer()
{
    // Address and length are taken afresh before each transfer because the vector may have moved
    // or changed size since construction.
    m_TransferSettings.ioc_transfer.tx_buf = reinterpret_cast<uintptr_t>(d->PwmChannels.data());
    m_TransferSettings.ioc_transfer.len = static_cast<uint32_t>(2 * d->PwmChannels.size());
    TErrCode rc = busTransfer(m_TransferSettings);
    return rc < 0 ? PINORA_LOG_RETURN_CODE(rc) : rc;
}

TErrCode CSpiLedDriver12Bit_TLC5947::transferData(bool DoWrite)
{
    if (!DoWrite)
        return 0;
    Kelvo::CGuard lock(transferMutex());
    // With nothing changed since the last successful send there is no bus activity and the result
    // is 0.
    if (!d->DataChanged)
        return 0;
    if (!m_LatchPin)
        return PINORA_LOG_RETURN_CODE(-22);
    // frame is dismissed only after the chip is deselected, so every earlier return leaves it
    // armed.
    CChipSelectRelease frame(*this);
    TErrCode rc = enableChipSelect(true);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    if ((rc = latch(*m_LatchPin, Kelvo::LOW)) < 0)
        return rc;
    rc = executeChainedDataTransfer();
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    if ((rc = latch(*m_LatchPin, Kelvo::HIGH)) < 0 || (rc = latch(*m_LatchPin, Kelvo::LOW)) < 0)
        return rc;
    rc = enableChipSelect(false);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    frame.dismiss();
    // Cleared only after success, so a failed send is tried again by the next transferData(true).
    d->DataChanged = false;
    return 0;
}

// --- LV165A -------------------------------------------------------------------

CSpiDigIn8Bit_LV165A::CSpiDigIn8Bit_LV165A()
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , m_Register(0)
{
    // Receive-only: one byte into m_Register, nothing sent.
    setupRecord(m_TransferSettings, nullptr, &m_Register, 1, 8, 0);
}

TErrCode CSpiDigIn8Bit_LV165A::transferData(bool DoTransfer)
{
    if (!DoTransfer)
        return 0;
    Kelvo::CGuard lock(transferMutex());
    if (!m_LatchPin)
        return PINORA_LOG_RETURN_CODE(-22);
    CChipSelectRelease frame(*this);
    TErrCode rc = enableChipSelect(true);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // Here the latch pulse comes before the shift, the reverse of the output chips in this file.
    if ((rc = latch(*m_LatchPin, Kelvo::LOW)) < 0 || (rc = latch(*m_LatchPin, Kelvo::HIGH)) < 0
        || (rc = latch(*m_LatchPin, Kelvo::LOW)) < 0)
        return rc;
    rc = executeChainedDataTransfer();
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    rc = enableChipSelect(false);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    frame.dismiss();
    return rc;
}

int32_t CSpiDigIn8Bit_LV165A::readInputs(bool DoTransfer)
{
    Kelvo::CGuard lock(transferMutex());
    TErrCode rc = transferData(DoTransfer);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // A negative code, or the byte 0..255; with DoTransfer false, the byte from the last transfer.
    return m_Register;
}

// --- HC595 --------------------------------------------------------------------

CSpiDigOut8Bit_HC595::CSpiDigOut8Bit_HC595()
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , m_Register(0)
    , m_RegisterCache(0xFF)
{
    // Send-only, one byte. The cache starts at 0xFF, so a first writeOutputs(0xFF) matches it and
    // sends nothing.
    setupRecord(m_TransferSettings, &m_Register, nullptr, 1, 8, 0);
}

TErrCode CSpiDigOut8Bit_HC595::transferData(bool DoTransfer)
{
    if (!DoTransfer)
        return 0;
    Kelvo::CGuard lock(transferMutex());
    if (!m_LatchPin)
        return PINORA_LOG_RETURN_CODE(-22);
    TErrCode rc = latch(*m_LatchPin, Kelvo::LOW);
    if (rc < 0)
        return rc;
    rc = executeChainedDataTransfer();
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    if ((rc = latch(*m_LatchPin, Kelvo::HIGH)) < 0 || (rc = latch(*m_LatchPin, Kelvo::LOW)) < 0)
        return rc;
    m_RegisterCache = m_Register;
    return 0;
}

TErrCode CSpiDigOut8Bit_HC595::writeOutputs(uint8_t Value, bool DoWrite)
{
    if (Value == m_RegisterCache)
        return 0;
    Kelvo::CGuard lock(transferMutex());
    m_Register = Value;
    TErrCode rc = transferData(DoWrite);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    m_RegisterCache = m_Register;
    return 0;
}

// --- shift-register chip selection --------------------------------------------

class HC595ChipSelectDevicePrivate {
public:
    // Address that deselects every attached device; copied into each selector when it is attached.
    uint8_t CsAddressNone = 7;
    // Keyed by each device's enabled address; holds the shared chain and selector the device
    // refers to.
    tDeviceCsConfigMap CsConfigMap;
};

CHC595ChipSelectDevice::CHC595ChipSelectDevice()
    : d(new HC595ChipSelectDevicePrivate)
{
}

CHC595ChipSelectDevice::~CHC595ChipSelectDevice() = default;

void CHC595ChipSelectDevice::setCsAddressNone(uint8_t Address)
{
    // Only selectors created after this call get the new address.
    d->CsAddressNone = Address;
}

TErrCode CHC595ChipSelectDevice::attachSpiDevice(CLinuxSpiDevice* Device, uint8_t CsAddressEnabled,
                                                 eChipSelectTransferMode TransferMode)
{
    if (!Device)
        return -22;
    // -17 when the address is already taken; the first attachment stays.
    if (d->CsConfigMap.count(CsAddressEnabled))
        return -17;
    auto selector = std::make_shared<CHC595ChipSelector>(this, CsAddressEnabled, d->CsAddressNone);
    selector->setTransferMode(TransferMode);
    // The device gets a raw pointer; the map's shared_ptr keeps the selector alive.
    Device->setChipSelector(selector.get());
    // The chain lists this HC595 and then the device; setChipSelect replays it backwards.
    auto chain = std::make_shared<tDeviceChain>(tDeviceChain{this, Device});
    Device->setDeviceChain(chain);
    d->CsConfigMap[CsAddressEnabled] = tDeviceCsConfig{chain, selector};
    return 0;
}

TErrCode CHC595ChipSelectDevice::setChipSelect(uint8_t Address, eChipSelectTransferMode TransferMode)
{
    // Checked before the lock; an address equal to the cache returns 0 without any write.
    if (Address == m_RegisterCache)
        return 0;
    Kelvo::CGuard lock(transferMutex());
    m_Register = Address;
    // ImplicitTransfer only records the address, with no latch or shift, and the cache then treats
    // it as sent.
    if (TransferMode == ImplicitTransfer) {
        m_RegisterCache = Address;
        return 0;
    }
    // 0xFF means nothing has been latched yet and is treated as address 0.
    const uint8_t previous = m_RegisterCache == 0xFF ? 0 : m_RegisterCache;
    if (!m_LatchPin)
        return PINORA_LOG_RETURN_CODE(-22);
    TErrCode rc = latch(*m_LatchPin, Kelvo::LOW);
    if (rc < 0)
        return rc;
    // From the none address only this HC595's own byte is shifted. Otherwise the previously
    // selected device's chain runs in reverse, so that device's executeTransfer runs first and the
    // HC595's last, all within one latch pulse.
    if (previous == d->CsAddressNone) {
        rc = executeTransfer();
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    } else {
        // at throws std::out_of_range when previous is neither the none address nor attached; with
        // the default none address 7, the first explicit select therefore needs address 0
        // attached.
        const tDeviceCsConfig& entry = d->CsConfigMap.at(previous);
        if (entry.DeviceChain) {
            const tDeviceChain chain = *entry.DeviceChain;
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
                rc = *it ? (*it)->executeTransfer() : 0;
                if (rc < 0)
                    return PINORA_LOG_RETURN_CODE(rc);
            }
        }
    }
    if ((rc = latch(*m_LatchPin, Kelvo::HIGH)) < 0 || (rc = latch(*m_LatchPin, Kelvo::LOW)) < 0)
        return rc;
    // The cache follows only after the latch pulse succeeded.
    m_RegisterCache = m_Register;
    return 0;
}

CHC595ChipSelector::CHC595ChipSelector(CHC595ChipSelectDevice* SpiDeviceHC595, uint8_t CsAddressEnabled,
                                       uint8_t CsAddressDisabled)
    : m_SpiDeviceHC595(SpiDeviceHC595)
    , m_CsAdressEnabled(CsAddressEnabled)
    , m_CsAddressDisabled(CsAddressDisabled)
    , m_TransferMode(CHC595ChipSelectDevice::ExplicitTransfer)
{
}

void CHC595ChipSelector::setHC595Chip(CHC595ChipSelectDevice* SpiDeviceHC595)
{
    m_SpiDeviceHC595 = SpiDeviceHC595;
}

CHC595ChipSelectDevice* CHC595ChipSelector::HC595Chip() const
{
    return m_SpiDeviceHC595;
}

void CHC595ChipSelector::setTransferMode(CHC595ChipSelectDevice::eChipSelectTransferMode Mode)
{
    m_TransferMode = Mode;
}

TErrCode CHC595ChipSelector::enable(bool Enable)
{
    if (!m_SpiDeviceHC595)
        return -22;
    // Enable picks this device's own address, otherwise the none address copied at attachment.
    return m_SpiDeviceHC595->setChipSelect(Enable ? m_CsAdressEnabled : m_CsAddressDisabled, m_TransferMode);
}

} // namespace Pinora
