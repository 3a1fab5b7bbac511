/*
 * Drives an iC-MD quadrature counter over SPI one byte at a time. Each register access or counter
 * read is one chip-select frame made of single-byte managed transfers: the first selects the chip
 * and the last releases it. Eight shadow bytes hold the configuration. setRegisterValue and
 * setRegisterBitValue only edit these shadows, and connect writes all eight to the chip. The
 * counter-configuration field of shadow 0 decides how the received counter bytes are split into up
 * to three counters, which the readPosition calls then narrow to their width under transferMutex.
 */
#include "pinora/chips/SpiQuadratureCounter48Bit.h"

#include "pinora/common/ReturnCode.h"

#include <kelvo/HasFlags.h>

namespace Pinora {
namespace iC_MD {

namespace {

// Data bytes of each counter configuration and where each counter starts.
struct CounterLayout {
    // Number of data bytes the chip sends after the counter-data command in this configuration.
    unsigned Bytes;
    struct {
        // Counter receives Count bytes starting at offset First of the received data, most
        // significant byte first.
        int Counter;  // -1: unused
        unsigned First;
        unsigned Count;
    } Parts[3];
};

// Indexed by the three-bit counter configuration of shadow 0, so every index 0..7 has an entry.
// For example, configuration 5 reads six bytes: bytes 0..1 form counter 1 and bytes 2..5 form
// counter 0.
const CounterLayout Layouts[8] = {
    {3, {{0, 0, 3}, {-1, 0, 0}, {-1, 0, 0}}},
    {6, {{1, 0, 3}, {0, 3, 3}, {-1, 0, 0}}},
    {6, {{0, 0, 6}, {-1, 0, 0}, {-1, 0, 0}}},
    {2, {{0, 0, 2}, {-1, 0, 0}, {-1, 0, 0}}},
    {4, {{0, 0, 4}, {-1, 0, 0}, {-1, 0, 0}}},
    {6, {{1, 0, 2}, {0, 2, 4}, {-1, 0, 0}}},
    {4, {{1, 0, 2}, {0, 2, 2}, {-1, 0, 0}}},
    {6, {{2, 0, 2}, {1, 2, 2}, {0, 4, 2}}},
};

} // namespace

class CSpiQuadratureCounter48BitPrivate {
public:
    explicit CSpiQuadratureCounter48BitPrivate(CSpiQuadratureCounter48Bit* q)
        : q_ptr(q)
    {
    }

    // One byte of a frame; on failure: the line and the code (the bus has
    // released the chip).
    TErrCode frameByte(uint8_t TxByte, eCS_Handling Handling, uint8_t& RxByte)
    {
        // The transfer record points at SPI_TxBuffer and SPI_RxBuffer (see
        // setupSPITransferSettings), so the byte goes out and comes back through these members.
        SPI_TxBuffer = TxByte;
        TErrCode rc = q_ptr->busManagedTransfer(q_ptr->m_TransferSettings, Handling);
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
        RxByte = SPI_RxBuffer;
        return 0;
    }

    // Masking with 7 keeps the Layouts index within 0..7, whatever the other bits of shadow 0
    // hold.
    uint8_t counterConfig() const { return Configuration[0].m_Data & BITMASK_REG0_CNTCFG; }
    unsigned numberOfBytes() const { return Layouts[counterConfig()].Bytes; }

    TErrCode transferCounterData()
    {
        uint8_t rx = 0;
        // The command byte opens the frame, and the byte clocked in during it is discarded.
        TErrCode rc = frameByte(READ_REGISTER | REG_POSITION_COUNTER_DATA, CS_JUST_SELECT, rx);
        if (rc < 0)
            return rc;
        const unsigned n = numberOfBytes();
        // Bytes go into a local array and are copied to CounterBytes only after the whole frame
        // succeeded, so a failure part-way leaves the previous counter data as it was.
        int64_t bytes[6] = {};
        for (unsigned i = 0; i < n; ++i) {
            // Each data byte clocks out 0x00, and only the last one releases chip select. With n =
            // 6, that gives five CS_NOTHING and one CS_JUST_DESELECT.
            rc = frameByte(0x00, i + 1 < n ? CS_NOTHING : CS_JUST_DESELECT, rx);
            if (rc < 0)
                return rc;
            bytes[i] = rx;
        }
        for (unsigned i = 0; i < n; ++i)
            CounterBytes[i] = bytes[i];
        return 0;
    }

    void retrieveCounterValuesFromData()
    {
        for (const auto& part : Layouts[counterConfig()].Parts) {
            if (part.Counter < 0)
                continue;
            uint64_t value = 0;
            // The value is not sign-extended from the counter's width: a 24-bit counter that sends
            // 0xFFFFFE is stored as 16777214.
            for (unsigned i = 0; i < part.Count; ++i)
                value = (value << 8) | static_cast<uint64_t>(CounterBytes[part.First + i] & 0xFF);
            Counters[part.Counter] = static_cast<int64_t>(value);
        }
    }

    TErrCode readFromHardware()
    {
        TErrCode rc = transferCounterData();
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
        retrieveCounterValuesFromData();
        return 0;
    }

    CSpiQuadratureCounter48Bit* q_ptr;
    uint8_t SPI_RxBuffer = 0;
    uint8_t SPI_TxBuffer = 0;
    // Shadow copies of chip registers 0..7. The chip only sees them through connect or
    // setClearCounterOnIndex.
    Kelvo::CHasFlags<uint8_t> Configuration[8];
    int64_t CounterBytes[6] = {};
    int64_t Counters[3] = {};
};

CSpiQuadratureCounter48Bit::CSpiQuadratureCounter48Bit()
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , d_ptr(new CSpiQuadratureCounter48BitPrivate(this))
{
    // Runs after d_ptr exists, because the record stores the addresses of its buffers.
    setupSPITransferSettings();
}

CSpiQuadratureCounter48Bit::~CSpiQuadratureCounter48Bit() = default;

void CSpiQuadratureCounter48Bit::setupSPITransferSettings()
{
    spi_ioc_transfer& t = m_TransferSettings.ioc_transfer;
    t.tx_buf = reinterpret_cast<uintptr_t>(&d_ptr->SPI_TxBuffer);
    t.rx_buf = reinterpret_cast<uintptr_t>(&d_ptr->SPI_RxBuffer);
    t.len = 1;
    // 1 MHz is requested; the bus lowers a record's speed to its own when the bus is slower.
    t.speed_hz = 1000000;
    t.bits_per_word = 8;
    t.delay_usecs = 0;
    m_TransferSettings.bus_settings.Mode = 0;
    m_TransferSettings.bus_settings.LSBFirst = 0;
}

void CSpiQuadratureCounter48Bit::setRegisterValue(uint8_t Register, uint8_t Mask, uint8_t Value)
{
    if (Register > 7)
        return;
    auto& shadow = d_ptr->Configuration[Register];
    // For example, old 0xF0 with Mask 0x07 and Value 0x05 gives (0xF0 & 0xF8) | 0x05 = 0xF5.
    shadow.m_Data = static_cast<uint8_t>((shadow.m_Data & ~Mask) | (Value & Mask));
}

void CSpiQuadratureCounter48Bit::setRegisterBitValue(uint8_t Register, uint8_t Bit, bool Value)
{
    if (Register > 7)
        return;
    if (Value)
        d_ptr->Configuration[Register].setBitNo(Bit);
    else
        d_ptr->Configuration[Register].clearBitNo(Bit);
}

TErrCode CSpiQuadratureCounter48Bit::readRegister(uint8_t Register, uint8_t& Value)
{
    // An address with the top bit set would collide with the READ_REGISTER flag, so it is refused:
    // 0x88 gives -22.
    if (Register & READ_REGISTER)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    uint8_t rx = 0;
    TErrCode rc = d_ptr->frameByte(READ_REGISTER | Register, CS_JUST_SELECT, rx);
    if (rc < 0)
        return rc;
    // The second byte clocks out 0x00 while the chip returns the register value.
    rc = d_ptr->frameByte(0x00, CS_JUST_DESELECT, rx);
    if (rc < 0)
        return rc;
    Value = rx;
    return 0;
}

TErrCode CSpiQuadratureCounter48Bit::writeRegister(uint8_t Register, uint8_t Value)
{
    if (Register & READ_REGISTER)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    uint8_t rx = 0;
    TErrCode rc = d_ptr->frameByte(Register, CS_JUST_SELECT, rx);
    if (rc < 0)
        return rc;
    return d_ptr->frameByte(Value, CS_JUST_DESELECT, rx);
}

TErrCode CSpiQuadratureCounter48Bit::connect()
{
    // Holding the lock across the loop keeps other transfers from coming in between the eight
    // writes.
    Kelvo::CGuard lock(transferMutex());
    for (uint8_t r = 0; r < 8; ++r) {
        TErrCode rc = writeRegister(r, d_ptr->Configuration[r].m_Data);
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
    }
    return 0;
}

TErrCode CSpiQuadratureCounter48Bit::readPosition16(uint8_t Counter, int16_t& Value)
{
    if (Counter > 2)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    TErrCode rc = d_ptr->readFromHardware();
    if (rc < 0)
        return rc;
    // Only the low 16 bits are kept and read as signed, so 0xFFFF becomes -1. readPosition32 does
    // the same with 32 bits.
    Value = static_cast<int16_t>(static_cast<uint16_t>(d_ptr->Counters[Counter]));
    return 0;
}

TErrCode CSpiQuadratureCounter48Bit::readPosition32(uint8_t Counter, int32_t& Value)
{
    if (Counter > 2)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    TErrCode rc = d_ptr->readFromHardware();
    if (rc < 0)
        return rc;
    Value = static_cast<int32_t>(static_cast<uint32_t>(d_ptr->Counters[Counter]));
    return 0;
}

TErrCode CSpiQuadratureCounter48Bit::readPosition64(uint8_t Counter, int64_t& Value)
{
    if (Counter > 2)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    TErrCode rc = d_ptr->readFromHardware();
    if (rc < 0)
        return rc;
    // The assembled value is returned as it is, with no sign extension from the counter's width.
    Value = d_ptr->Counters[Counter];
    return 0;
}

TErrCode CSpiQuadratureCounter48Bit::clearCounter(uint8_t Counter)
{
    if (Counter > 2)
        return -22;
    // Bit number Counter of the instruction byte triggers the clear: counter 0 sends 0x01, counter
    // 2 sends 0x04.
    return writeRegister(REG_INSTRUCTION_BYTE, static_cast<uint8_t>(1u << Counter));
}

TErrCode CSpiQuadratureCounter48Bit::setClearCounterOnIndex(uint8_t Counter, bool ClearCounter)
{
    // Only counters 0 and 1 have a clear-on-index bit.
    if (Counter > 1)
        return -22;
    Kelvo::CGuard lock(transferMutex());
    // Counter 0 maps to bit 5 (CBZ0) and counter 1 to bit 6. The whole shadow byte is then
    // written, so the other bits of register 1 go out as the shadow holds them.
    setRegisterBitValue(REG1_Z_TOUCH_PROBE_CONFIG, static_cast<uint8_t>(BIT_REG1_CBZ0 + Counter), ClearCounter);
    return writeRegister(REG1_Z_TOUCH_PROBE_CONFIG, d_ptr->Configuration[REG1_Z_TOUCH_PROBE_CONFIG].m_Data);
}

} // namespace iC_MD
} // namespace Pinora
