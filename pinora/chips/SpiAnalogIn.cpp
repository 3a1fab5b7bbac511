/*
 * Drives three SPI analog-to-digital converters: a two-channel ADS1248, an ADS1256 using up to
 * four inputs, and a single-channel 12-bit MCP3201. At construction each device builds fixed
 * transfer records that point into buffers it owns; later calls fill command bytes into those
 * buffers and send a record. For the ADS chips, configurePins comes before open, which resets the
 * chip and writes each setting with a read-back check. doConversion then stores results in atomic
 * per-channel slots, which readChannel loads. Each call that touches the bus holds the device's
 * transfer mutex.
 */
#include "pinora/chips/SpiAnalogIn.h"

#include "pinora/common/ReturnCode.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace Pinora {

const stADS1256Configuration ADS1256Config = {0x02, {0x01, 0x23, 0x45, 0x67}, 0x01, 0xB0, 0xE0};

namespace {

// Zeroes the whole record first, so any field not set here stays 0. The record keeps raw addresses
// of Tx and Rx, so those buffers must outlive every transfer made with it.
void setupRecord(stSpiTransferSettings& Settings, const void* Tx, void* Rx, uint32_t Len, uint8_t Bits,
                 uint32_t SpeedHz, uint32_t Mode, uint16_t DelayUs = 0)
{
    std::memset(&Settings.ioc_transfer, 0, sizeof(Settings.ioc_transfer));
    spi_ioc_transfer& t = Settings.ioc_transfer;
    t.tx_buf = reinterpret_cast<uintptr_t>(Tx);
    t.rx_buf = reinterpret_cast<uintptr_t>(Rx);
    t.len = Len;
    t.speed_hz = SpeedHz;
    t.bits_per_word = Bits;
    t.delay_usecs = DelayUs;
    Settings.bus_settings.Mode = Mode;
    Settings.bus_settings.LSBFirst = 0;
}

void sleepMs(int Ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(Ms));
}

// Packs three big-endian bytes into the low 24 bits without sign extension: 0x12 0x34 0x56 gives
// 1193046, and 0xFF 0xFF 0xFF gives 16777215.
int32_t code24(const uint8_t* Bytes)
{
    return static_cast<int32_t>((static_cast<uint32_t>(Bytes[0]) << 16) | (static_cast<uint32_t>(Bytes[1]) << 8)
                                | Bytes[2]);
}

template <typename T>
uint8_t u8(T Value)
{
    return static_cast<uint8_t>(Value);
}

} // namespace

// --- ADS1248 ------------------------------------------------------------------

class CSpiAnalogIn2x24Bit_ADS1248Private {
public:
    explicit CSpiAnalogIn2x24Bit_ADS1248Private(CSpiAnalogIn2x24Bit_ADS1248* q)
        : q_ptr(q)
    {
        for (auto& value : ADConversionBuffer)
            value.store(0);
    }

    TErrCode managed(stSpiTransferSettings& Record, eCS_Handling Handling)
    {
        return q_ptr->busManagedTransfer(Record, Handling);
    }

    // Writes one register, reads it back and compares only the bits in WritableBitmask, retrying
    // the pair once; it returns -201 if both read-backs differ. A bus error returns at once
    // without a retry. Value must have no bits outside the mask, or the comparison can never
    // match.
    TErrCode safewriteRegister(Register::eADS1248Register Reg, uint8_t Value, uint8_t WritableBitmask)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            WriteRegisterCommand[0] = u8(u8(Command::eADS1248Command::WREG) | u8(Reg));
            WriteRegisterCommand[1] = 0x00;
            WriteRegisterCommand[2] = Value;
            TErrCode rc = managed(WriteRegisterRecord, CS_SELECT_DESELECT);
            if (rc < 0)
                return rc;
            ReadRegisterCommand[0] = u8(u8(Command::eADS1248Command::RREG) | u8(Reg));
            ReadRegisterCommand[1] = 0x00;
            // This trailing byte clocks the register value out, so it arrives in
            // RegisterReceiveBuffer[2].
            ReadRegisterCommand[2] = u8(Command::eADS1248Command::NOP);
            rc = managed(ReadRegisterRecord, CS_SELECT_DESELECT);
            if (rc < 0)
                return rc;
            if ((RegisterReceiveBuffer[2] & WritableBitmask) == Value)
                return 0;
        }
        return -201;
    }

    // Reads the finished conversion of the selected channel and, in the same frame, writes MUX0
    // and MUX1 for the other channel so that the next conversion measures it. Bytes 1 to 3 of the
    // reply hold the result. DataInfo is first turned into chip-select handling; a value it
    // rejects gives -22.
    TErrCode readDataAndMuxChannel(int DataInfo)
    {
        eCS_Handling handling;
        if (chipSelectHandling(DataInfo, handling) < 0)
            return -22;
        const uint8_t current = SelectedChannel;
        const uint8_t other = current == 0 ? 1 : 0;
        const uint8_t frame[10] = {u8(Command::eADS1248Command::RDATA),
                                   0xFF,
                                   0xFF,
                                   0xFF,
                                   u8(u8(Command::eADS1248Command::WREG) | u8(Register::eADS1248Register::MUX0)),
                                   0x00,
                                   ADS1248Config.MUX0Values[other],
                                   u8(u8(Command::eADS1248Command::WREG) | u8(Register::eADS1248Register::MUX1)),
                                   0x00,
                                   ADS1248Config.MUX1Values[other]};
        // Copied into the buffer that m_TransferSettings points at, so the bus call below sends
        // this frame.
        std::memcpy(ReadDataMuxChannelCommand, frame, sizeof(frame));
        TErrCode rc = q_ptr->busManagedTransfer(q_ptr->m_TransferSettings, handling);
        if (rc < 0)
            return rc;
        ADConversionBuffer[current].store(code24(&DataReceiveBuffer[1]));
        // The selection flips only after a successful transfer, so a failed read tries the same
        // channel again on the next call.
        SelectedChannel = other;
        return rc;
    }

    // True when data-ready reads ready (low) now or after 2 ms.
    bool waitDataReady()
    {
        if (DataReadyPin.read() == 0)
            return true;
        sleepMs(2);
        return DataReadyPin.read() == 0;
    }

    CSpiAnalogIn2x24Bit_ADS1248* q_ptr;
    Kelvo::CLinuxIoPin StartPin;
    Kelvo::CLinuxIoPin DataReadyPin;
    Kelvo::CLinuxIoPin ResetPin;
    // Atomic so readChannel can load a result without taking the transfer mutex that doConversion
    // holds while storing it.
    std::atomic<int32_t> ADConversionBuffer[2];
    uint8_t SelectedChannel = 0;
    static constexpr uint16_t NumberOfChannels = 2;
    uint8_t ReadDataMuxChannelCommand[10] = {};
    uint8_t DataReceiveBuffer[10] = {};
    uint8_t ReadRegisterCommand[3] = {0x20, 0x00, 0xFF};
    uint8_t RegisterReceiveBuffer[3] = {};
    stSpiTransferSettings ReadRegisterRecord{};
    uint8_t ReadDataCommand[4] = {0x12, 0xFF, 0xFF, 0xFF};
    uint8_t ReadDataReceiveBuffer[4] = {};
    stSpiTransferSettings ReadDataRecord{};
    uint8_t WriteRegisterCommand[3] = {0x40, 0x00, 0x00};
    stSpiTransferSettings WriteRegisterRecord{};
    uint8_t Command[1] = {0};
    stSpiTransferSettings CommandRecord{};
    // MUX0Values and MUX1Values hold one entry per channel. SYS0Value is the cached register that
    // the rate and gain setters rebuild from.
    stADS1248Configuration ADS1248Config = {{0x01, 0x3E}, {0x20, 0x28}, 0x34, 0x06, 0x89, 0x00, 0x00};
};

CSpiAnalogIn2x24Bit_ADS1248::CSpiAnalogIn2x24Bit_ADS1248()
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , d_ptr(new CSpiAnalogIn2x24Bit_ADS1248Private(this))
{
    auto& d = *d_ptr;
    // m_TransferSettings carries the 10-byte read-and-switch frame; every record here runs at 2
    // MHz, SPI mode 1, 8-bit words.
    setupRecord(m_TransferSettings, d.ReadDataMuxChannelCommand, d.DataReceiveBuffer, 10, 8, 2000000, 1);
    setupRecord(d.ReadRegisterRecord, d.ReadRegisterCommand, d.RegisterReceiveBuffer, 3, 8, 2000000, 1);
    setupRecord(d.ReadDataRecord, d.ReadDataCommand, d.ReadDataReceiveBuffer, 4, 8, 2000000, 1);
    setupRecord(d.WriteRegisterRecord, d.WriteRegisterCommand, nullptr, 3, 8, 2000000, 1);
    setupRecord(d.CommandRecord, d.Command, nullptr, 1, 8, 2000000, 1);
}

CSpiAnalogIn2x24Bit_ADS1248::~CSpiAnalogIn2x24Bit_ADS1248() = default;

// open connects these pins, so they must be configured first.
void CSpiAnalogIn2x24Bit_ADS1248::configurePins(unsigned StartPinNo, unsigned DRDYPinNo, unsigned ResetPinNo)
{
    d_ptr->ResetPin.configure(ResetPinNo, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_HW);
    d_ptr->StartPin.configure(StartPinNo, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_HW);
    d_ptr->DataReadyPin.configure(DRDYPinNo, Kelvo::INPUT_PIN, Kelvo::PIN_MODE_HW);
}

TErrCode CSpiAnalogIn2x24Bit_ADS1248::open()
{
    Kelvo::CGuard lock(transferMutex());
    auto& d = *d_ptr;
    TErrCode rc;
#define ADS_STEP(Call)                                                                                       \
    if ((rc = (Call)) < 0)                                                                                   \
        return PINORA_LOG_RETURN_CODE(rc);
    ADS_STEP(d.ResetPin.connect());
    ADS_STEP(d.StartPin.connect());
    ADS_STEP(d.DataReadyPin.connect());
    // Reset and start go high and the chip is deselected before reset is pulsed low for 10 ms, so
    // the register writes start on a freshly reset chip.
    ADS_STEP(d.ResetPin.write(Kelvo::HIGH));
    ADS_STEP(d.StartPin.write(Kelvo::HIGH));
    ADS_STEP(enableChipSelect(false));
    ADS_STEP(d.ResetPin.write(Kelvo::LOW));
    sleepMs(10);
    ADS_STEP(d.ResetPin.write(Kelvo::HIGH));
    using R = Register::eADS1248Register;
    const auto& c = d.ADS1248Config;
    // The masks limit the read-back check: only the low nibble of IDAC0 and bits 0 to 6 of MUX1
    // and SYS0 are compared.
    ADS_STEP(d.safewriteRegister(R::MUX0, c.MUX0Values[0], 0xFF));
    ADS_STEP(d.safewriteRegister(R::MUX1, c.MUX1Values[0], 0x7F));
    ADS_STEP(d.safewriteRegister(R::SYS0, c.SYS0Value, 0x7F));
    ADS_STEP(d.safewriteRegister(R::OFC0, 0, 0xFF));
    ADS_STEP(d.safewriteRegister(R::OFC1, 0, 0xFF));
    ADS_STEP(d.safewriteRegister(R::OFC2, 0, 0xFF));
    ADS_STEP(d.safewriteRegister(R::IDAC0, c.IDAC0Value, 0x0F));
    ADS_STEP(d.safewriteRegister(R::IDAC1, c.IDAC1Value, 0xFF));
    ADS_STEP(d.safewriteRegister(R::GPIOCFG, c.GPIOCFGValue, 0xFF));
    ADS_STEP(d.safewriteRegister(R::GPIODIR, c.GPIODIRValue, 0xFF));
#undef ADS_STEP
    d.Command[0] = u8(Command::eADS1248Command::SDATAC);
    return d.managed(d.CommandRecord, CS_SELECT_DESELECT);
}

int32_t CSpiAnalogIn2x24Bit_ADS1248::readChannel(uint16_t Channel) const
{
    // An out-of-range channel reads as 0, the same as a zero result or a slot not yet converted.
    if (Channel >= CSpiAnalogIn2x24Bit_ADS1248Private::NumberOfChannels)
        return 0;
    return d_ptr->ADConversionBuffer[Channel].load();
}

// Reads both channels in one call. The first read takes the current channel's result and switches
// the mux; the second waits for the new conversion and takes the other channel's result. A first
// timeout returns a logged -36, and a second one returns -36 unlogged after the guard deselects.
TErrCode CSpiAnalogIn2x24Bit_ADS1248::doConversion()
{
    Kelvo::CGuard lock(transferMutex());
    auto& d = *d_ptr;
    if (!d.waitDataReady())
        return PINORA_LOG_RETURN_CODE(-36);
    TErrCode rc = d.readDataAndMuxChannel(DATA_FIRST);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // The frame opened by the first read ends with the second; a chip that
    // does not get ready in between ends it here.
    CChipSelectRelease frame(*this);
    if (!d.waitDataReady())
        return -36;
    frame.dismiss();
    return d.readDataAndMuxChannel(DATA_LAST);
}

uint16_t CSpiAnalogIn2x24Bit_ADS1248::numberOfChannels() const
{
    return CSpiAnalogIn2x24Bit_ADS1248Private::NumberOfChannels;
}

TErrCode CSpiAnalogIn2x24Bit_ADS1248::setDataRate(uint8_t Rate)
{
    // The rate goes into the low nibble of SYS0; values above DRATE_2000_SPS give -22.
    if (Rate > DRATE_2000_SPS)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    // Keeps the cached high nibble: a cached 0x34 with Rate 5 gives 0x35.
    const uint8_t value = u8((d_ptr->ADS1248Config.SYS0Value & 0xF0) | Rate);
    TErrCode rc = d_ptr->safewriteRegister(Register::eADS1248Register::SYS0, value, 0x7F);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // The cache changes only after the write verifies, so after a failure dataRate and pGAGain
    // still report the old value.
    d_ptr->ADS1248Config.SYS0Value = value;
    return 0;
}

uint8_t CSpiAnalogIn2x24Bit_ADS1248::dataRate() const
{
    return d_ptr->ADS1248Config.SYS0Value & Bitmask::SYS0_DRATE;
}

TErrCode CSpiAnalogIn2x24Bit_ADS1248::setPGAGain(uint8_t Gain)
{
    if (Gain > PGA_GAIN_128)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    // The gain goes to bit 4 and up while the rate nibble is kept: a cached 0x34 with Gain 2 gives
    // 0x24.
    const uint8_t value = u8((Gain << 4) | (d_ptr->ADS1248Config.SYS0Value & 0x0F));
    TErrCode rc = d_ptr->safewriteRegister(Register::eADS1248Register::SYS0, value, 0x7F);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    d_ptr->ADS1248Config.SYS0Value = value;
    return 0;
}

uint8_t CSpiAnalogIn2x24Bit_ADS1248::pGAGain() const
{
    // Every bit above the rate nibble comes back, bit 7 included.
    return u8(d_ptr->ADS1248Config.SYS0Value >> 4);
}

// --- ADS1256 ------------------------------------------------------------------

class CSpiAnalogIn4x24Bit_ADS1256Private {
public:
    explicit CSpiAnalogIn4x24Bit_ADS1256Private(CSpiAnalogIn4x24Bit_ADS1256* q)
        : q_ptr(q)
    {
        for (auto& value : ADConversionBuffer)
            value.store(0);
        ReadRegisterMessage[0] = {};
        ReadRegisterMessage[1] = {};
    }

    TErrCode managed(stSpiTransferSettings& Record, eCS_Handling Handling)
    {
        return q_ptr->busManagedTransfer(Record, Handling);
    }

    TErrCode command(Command::eADS1256Command Code)
    {
        Command[0] = u8(Code);
        return managed(CommandRecord, CS_SELECT_DESELECT);
    }

    // Uses the same write, read-back and single-retry scheme as the ADS1248, except that the read
    // is a two-part message whose second part returns the value in RegisterReceiveBuffer[0]. The
    // message borrows the write record's bus mode and bit order.
    TErrCode safeWriteRegister(Register::eADS1256Register Reg, uint8_t Value, uint8_t WritableBitmask)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            WriteRegisterCommand[0] = u8(u8(Command::eADS1256Command::WREG) | u8(Reg));
            WriteRegisterCommand[1] = 0x00;
            WriteRegisterCommand[2] = Value;
            TErrCode rc = managed(WriteRegisterRecord, CS_SELECT_DESELECT);
            if (rc < 0)
                return rc;
            ReadRegisterCommand[0] = u8(u8(Command::eADS1256Command::RREG) | u8(Reg));
            ReadRegisterCommand[1] = 0x00;
            ReadRegisterDummy = 0xFF;
            stSpiMultipleTransferSettings message;
            message.ioc_transfer = ReadRegisterMessage;
            message.transfer_count = 2;
            message.bus_settings = WriteRegisterRecord.bus_settings;
            rc = q_ptr->busManagedTransfer(message, CS_SELECT_DESELECT);
            if (rc < 0)
                return rc;
            if ((RegisterReceiveBuffer[0] & WritableBitmask) == Value)
                return 0;
        }
        return -201;
    }

    // Sends one 19-byte frame: SYNC, WAKEUP, 13 filler bytes of spacing, RDATA, then 3 filler
    // bytes during which the result arrives at receive bytes 16 to 18. The result is stored under
    // the physical channel of the current selection. Handling lets doConversion keep one
    // chip-select frame open across several calls.
    TErrCode syncAndTransfer(eCS_Handling Handling)
    {
        uint8_t* f = ReadDataCommand;
        f[0] = u8(Command::eADS1256Command::SYNC);
        f[1] = u8(Command::eADS1256Command::WAKEUP);
        std::memset(f + 2, 0xFF, 13);
        f[15] = u8(Command::eADS1256Command::RDATA);
        std::memset(f + 16, 0xFF, 3);
        TErrCode rc = q_ptr->busManagedTransfer(q_ptr->m_TransferSettings, Handling);
        if (rc < 0)
            return rc;
        ADConversionBuffer[UsedChannels[SelectedChannel] & 3].store(code24(&ReadDataCommandReceiveBuffer[16]));
        return rc;
    }

    // Moves to the next entry of UsedChannels and wraps at the end: with {2, 3} and selection 1,
    // it moves to 0 and writes the MUX value for channel 2. Unlike the setup writes, this one is
    // not read back.
    TErrCode selectNextChannel(eCS_Handling Handling)
    {
        SelectedChannel = u8((SelectedChannel + 1u) % UsedChannels.size());
        WriteRegisterCommand[0] = u8(u8(Command::eADS1256Command::WREG) | u8(Register::eADS1256Register::MUX));
        WriteRegisterCommand[1] = 0x00;
        WriteRegisterCommand[2] = ADS1256Config.MUXValues[UsedChannels[SelectedChannel] & 3];
        return managed(WriteRegisterRecord, Handling);
    }

    CSpiAnalogIn4x24Bit_ADS1256* q_ptr;
    Kelvo::CLinuxIoPin ChipSelectPin;
    Kelvo::CLinuxIoPin DataReadyPin;
    Kelvo::CLinuxIoPin ResetPin;
    // Indexed by physical channel 0 to 3, not by position in UsedChannels.
    std::atomic<int32_t> ADConversionBuffer[4];
    uint8_t SelectedChannel = 0;
    static constexpr uint8_t MaxChannelCount = 4;
    // readChannel and numberOfChannels work with positions in this list; by default all four
    // inputs are used in order.
    std::vector<uint16_t> UsedChannels{0, 1, 2, 3};
    uint8_t ReadRegisterCommand[2] = {0x10, 0x00};
    uint8_t ReadRegisterDummy = 0xFF;
    uint8_t RegisterReceiveBuffer[1] = {};
    // The two parts of one read-register exchange: first the command bytes, then the dummy byte
    // whose reply is the register value.
    spi_ioc_transfer ReadRegisterMessage[2];
    uint8_t ReadDataCommand[19] = {};
    uint8_t ReadDataCommandReceiveBuffer[19] = {};
    uint8_t WriteRegisterCommand[3] = {0x50, 0x00, 0x00};
    stSpiTransferSettings WriteRegisterRecord{};
    uint8_t Command[1] = {0};
    stSpiTransferSettings CommandRecord{};
};

CSpiAnalogIn4x24Bit_ADS1256::CSpiAnalogIn4x24Bit_ADS1256()
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , d_ptr(new CSpiAnalogIn4x24Bit_ADS1256Private(this))
{
    auto& d = *d_ptr;
    setupRecord(m_TransferSettings, d.ReadDataCommand, d.ReadDataCommandReceiveBuffer, 19, 8, 200000, 1);
    setupRecord(d.WriteRegisterRecord, d.WriteRegisterCommand, nullptr, 3, 8, 200000, 1);
    setupRecord(d.CommandRecord, d.Command, nullptr, 1, 8, 200000, 1);
    stSpiTransferSettings first{}, second{};
    // Each part carries a 10 µs delay after it, which separates the command from the returned
    // byte.
    setupRecord(first, d.ReadRegisterCommand, nullptr, 2, 8, 200000, 1, 10);
    setupRecord(second, &d.ReadRegisterDummy, d.RegisterReceiveBuffer, 1, 8, 200000, 1, 10);
    // Only the ioc_transfer parts are kept; safeWriteRegister supplies the bus settings from
    // WriteRegisterRecord.
    d.ReadRegisterMessage[0] = first.ioc_transfer;
    d.ReadRegisterMessage[1] = second.ioc_transfer;
}

CSpiAnalogIn4x24Bit_ADS1256::~CSpiAnalogIn4x24Bit_ADS1256() = default;

void CSpiAnalogIn4x24Bit_ADS1256::configurePins(unsigned ResetPinNo, unsigned DRDYPinNo)
{
    d_ptr->ResetPin.configure(ResetPinNo, Kelvo::OUTPUT_PIN, Kelvo::PIN_MODE_HW);
    d_ptr->DataReadyPin.configure(DRDYPinNo, Kelvo::INPUT_PIN, Kelvo::PIN_MODE_HW);
}

TErrCode CSpiAnalogIn4x24Bit_ADS1256::setUsedChannels(const std::vector<uint16_t>& ChannelIndexes)
{
    // SelectedChannel is a uint8_t, which limits the list to 255 entries; each index must be below
    // 4, and duplicates are accepted.
    if (ChannelIndexes.empty() || ChannelIndexes.size() > 0xFF)
        return -22;
    for (uint16_t channel : ChannelIndexes)
        if (channel >= CSpiAnalogIn4x24Bit_ADS1256Private::MaxChannelCount)
            return -22;
    Kelvo::CGuard lock(transferMutex());
    d_ptr->UsedChannels = ChannelIndexes;
    // open writes the MUX value for UsedChannels[0], which matches this reset of the selection.
    d_ptr->SelectedChannel = 0;
    return 0;
}

TErrCode CSpiAnalogIn4x24Bit_ADS1256::open()
{
    Kelvo::CGuard lock(transferMutex());
    auto& d = *d_ptr;
    TErrCode rc;
#define ADS_STEP(Call)                                                                                       \
    if ((rc = (Call)) < 0)                                                                                   \
        return PINORA_LOG_RETURN_CODE(rc);
    ADS_STEP(d.ResetPin.connect());
    ADS_STEP(d.DataReadyPin.connect());
    ADS_STEP(d.ResetPin.write(Kelvo::HIGH));
    ADS_STEP(enableChipSelect(false));
    ADS_STEP(d.ResetPin.write(Kelvo::LOW));
    sleepMs(10);
    ADS_STEP(d.ResetPin.write(Kelvo::HIGH));
    using R = Register::eADS1256Register;
    // Only the low nibble of STATUS and the high nibble of IO are checked; the other registers
    // compare all bits.
    ADS_STEP(d.safeWriteRegister(R::STATUS, ADS1256Config.STATUSValue, 0x0F));
    ADS_STEP(d.safeWriteRegister(R::MUX, ADS1256Config.MUXValues[d.UsedChannels[0] & 3], 0xFF));
    ADS_STEP(d.safeWriteRegister(R::ADCON, ADS1256Config.ADCONValue, 0xFF));
    ADS_STEP(d.safeWriteRegister(R::DRATE, ADS1256Config.DRATEValue, 0xFF));
    ADS_STEP(d.safeWriteRegister(R::IO, ADS1256Config.IOValue, 0xF0));
    ADS_STEP(d.command(Command::eADS1256Command::SDATAC));
#undef ADS_STEP
    // SELFCAL follows SDATAC and is not verified; its result becomes open's result.
    return d.command(Command::eADS1256Command::SELFCAL);
}

// Performs four result reads and three mux advances inside one chip-select frame, which the first
// transfer opens and the last closes. With four used channels starting at position 0, results go
// to positions 0, 1, 2 and 3 and the selection ends at 3, so the next call first stores under
// position 3 again.
TErrCode CSpiAnalogIn4x24Bit_ADS1256::doConversion()
{
    Kelvo::CGuard lock(transferMutex());
    auto& d = *d_ptr;
    TErrCode rc = d.syncAndTransfer(CS_JUST_SELECT);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    for (int i = 0; i < 2; ++i) {
        if ((rc = d.selectNextChannel(CS_NOTHING)) < 0 || (rc = d.syncAndTransfer(CS_NOTHING)) < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    }
    rc = d.selectNextChannel(CS_NOTHING);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    return d.syncAndTransfer(CS_JUST_DESELECT);
}

int32_t CSpiAnalogIn4x24Bit_ADS1256::readChannel(uint16_t Channel) const
{
    // Channel is a position in UsedChannels; a position out of range reads 0.
    if (Channel >= d_ptr->UsedChannels.size())
        return 0;
    return d_ptr->ADConversionBuffer[d_ptr->UsedChannels[Channel] & 3].load();
}

uint16_t CSpiAnalogIn4x24Bit_ADS1256::numberOfChannels() const
{
    return static_cast<uint16_t>(d_ptr->UsedChannels.size());
}

// --- MCP3201 ------------------------------------------------------------------

CSpiAnalogIn1x12Bit_MCP3201::CSpiAnalogIn1x12Bit_MCP3201()
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , m_AnalogIn(0)
    , m_TransferBuffer(0)
{
    // There is no transmit buffer; each transfer receives 2 bytes as a 15-bit word at 100 kHz, SPI
    // mode 0, into m_TransferBuffer.
    setupRecord(m_TransferSettings, nullptr, &m_TransferBuffer, 2, 15, 100000, 0);
}

TErrCode CSpiAnalogIn1x12Bit_MCP3201::transferData(bool DoTransfer)
{
    // With DoTransfer false nothing is sent, and the previous sample stays in m_AnalogIn.
    if (!DoTransfer)
        return 0;
    Kelvo::CGuard lock(transferMutex());
    // On any early return the guard releases chip select; it is dismissed only after the explicit
    // deselect succeeds.
    CChipSelectRelease frame(*this);
    TErrCode rc = enableChipSelect(true);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // Cleared so that bits the transfer does not write cannot carry over.
    m_TransferBuffer = 0;
    rc = executeChainedDataTransfer();
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // Keeps the low 12 bits: a received 0x1ABC gives 0x0ABC.
    m_AnalogIn = m_TransferBuffer & 0x0FFF;
    rc = enableChipSelect(false);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    frame.dismiss();
    return rc;
}

int32_t CSpiAnalogIn1x12Bit_MCP3201::readInput(uint16_t* AnalogValue, bool DoTransfer)
{
    if (!AnalogValue)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    TErrCode rc = transferData(DoTransfer);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    *AnalogValue = m_AnalogIn;
    return rc;
}

} // namespace Pinora
