/*
 * Drives an AT25640B EEPROM and an AD529x potentiometer over SPI. The EEPROM builds each command
 * frame from single-byte transfers through its private helper, which passes each byte's place in
 * the frame to chip-select handling. The potentiometer sends 16-bit words framed by latch-pin
 * writes, caches the last word sent so repeats are skipped, and reads by sending a command and
 * then NOOP. Public methods take transferMutex and then call each other, so that lock must allow
 * the same thread to take it again.
 */
#include "pinora/chips/SpiMemoryChips.h"

#include "pinora/common/ReturnCode.h"

#include <bitset>
#include <chrono>
#include <thread>

namespace Pinora {

namespace EEPROM {

class C64kByte_At25640BPrivate {
public:
    explicit C64kByte_At25640BPrivate(C64kByte_At25640B* q)
        : q_ptr(q)
    {
    }

    // One byte of a frame; on failure: the line, the chip released (by the
    // bus when the transfer failed), the code.
    TErrCode byteStep(uint8_t TxByte, eTransferInfo Info, uint8_t& RxByte)
    {
        // chipSelectHandling turns the byte's place in the frame into the select handling that
        // busManagedTransfer applies to this one byte.
        eCS_Handling handling;
        TErrCode rc = chipSelectHandling(Info, handling);
        if (rc < 0) {
            q_ptr->enableChipSelect(false);
            return PINORA_LOG_RETURN_CODE(rc);
        }
        // The transfer record points at SPI_TxBuffer and SPI_RxBuffer, so every byte passes
        // through these members; RxByte is set only on success.
        SPI_TxBuffer = TxByte;
        rc = q_ptr->busManagedTransfer(q_ptr->m_TransferSettings, handling);
        if (rc < 0)
            return PINORA_LOG_RETURN_CODE(rc);
        RxByte = SPI_RxBuffer;
        return 0;
    }

    TErrCode addressStep(uint16_t Address, uint8_t& LastRx)
    {
        // High byte first: 0x1234 goes out as 0x12, then 0x34, both inside the frame. LastRx ends
        // as the byte received with the low address byte.
        TErrCode rc = byteStep(static_cast<uint8_t>(Address >> 8), DATA_MIDLLE, LastRx);
        if (rc < 0)
            return rc;
        return byteStep(static_cast<uint8_t>(Address), DATA_MIDLLE, LastRx);
    }

    C64kByte_At25640B* q_ptr;
    uint8_t SPI_RxBuffer = 0;
    uint8_t SPI_TxBuffer = 0;
};

C64kByte_At25640B::C64kByte_At25640B()
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , d_ptr(new C64kByte_At25640BPrivate(this))
{
    // Runs after d_ptr is built, since the record points into the private buffers.
    setupSPITransferSettings();
}

C64kByte_At25640B::~C64kByte_At25640B() = default;

void C64kByte_At25640B::setupSPITransferSettings()
{
    spi_ioc_transfer& t = m_TransferSettings.ioc_transfer;
    t.tx_buf = reinterpret_cast<uintptr_t>(&d_ptr->SPI_TxBuffer);
    t.rx_buf = reinterpret_cast<uintptr_t>(&d_ptr->SPI_RxBuffer);
    t.len = 1;
    t.speed_hz = 1000000;
    t.bits_per_word = 8;
    m_TransferSettings.bus_settings.Mode = 0;
    m_TransferSettings.bus_settings.LSBFirst = 0;
}

TErrCode C64kByte_At25640B::readStatus(uint8_t& Status)
{
    Kelvo::CGuard lock(transferMutex());
    uint8_t first = 0;
    TErrCode rc = d_ptr->byteStep(READ_STATUS_REGISTER, DATA_FIRST, first);
    if (rc < 0)
        return rc;
    uint8_t status = 0;
    // Any byte clocks the status in; the byte received first is sent again as filler.
    rc = d_ptr->byteStep(first, DATA_LAST, status);
    if (rc < 0)
        return rc;
    Status = status;
    return 0;
}

TErrCode C64kByte_At25640B::setWriteEnable(bool Enable)
{
    Kelvo::CGuard lock(transferMutex());
    uint8_t rx = 0;
    return d_ptr->byteStep(Enable ? SET_WRITE_ENABLED : SET_WRITE_DISABLED, DATA_SINGLE, rx);
}

TErrCode C64kByte_At25640B::writeByte(uint16_t Address, uint8_t Value)
{
    Kelvo::CGuard lock(transferMutex());
    uint8_t rx = 0;
    TErrCode rc = d_ptr->byteStep(WRITE_DATA, DATA_FIRST, rx);
    if (rc < 0)
        return rc;
    rc = d_ptr->addressStep(Address, rx);
    if (rc < 0)
        return rc;
    return d_ptr->byteStep(Value, DATA_LAST, rx);
}

TErrCode C64kByte_At25640B::readByte(uint16_t Address, uint8_t& Value)
{
    Kelvo::CGuard lock(transferMutex());
    uint8_t rx = 0;
    TErrCode rc = d_ptr->byteStep(READ_DATA, DATA_FIRST, rx);
    if (rc < 0)
        return rc;
    rc = d_ptr->addressStep(Address, rx);
    if (rc < 0)
        return rc;
    uint8_t value = 0;
    // The byte received with the low address byte is sent back as filler while the stored byte
    // comes in.
    rc = d_ptr->byteStep(rx, DATA_LAST, value);
    if (rc < 0)
        return rc;
    Value = value;
    return 0;
}

} // namespace EEPROM

// --- potentiometer ------------------------------------------------------------

namespace {

uint16_t commandWord(unsigned Command, unsigned Data = 0)
{
    // commandWord(CW_READ_TPMEM, 3) gives (5 << 10) | 3 = 0x1403; the result never exceeds 0x3FFF.
    return static_cast<uint16_t>(((Command & 0x0F) << 10) | (Data & 0x3FF));
}

} // namespace

CSpiPotentiometer16Bit_AD529x::CSpiPotentiometer16Bit_AD529x()
    : CLinuxSpiDevice(nullptr, nullptr, nullptr)
    , m_RegisterTx(0)
    , m_RegisterRx(0)
    , m_RegisterTxCache(0xFFFF)
{
    spi_ioc_transfer& t = m_TransferSettings.ioc_transfer;
    t.tx_buf = reinterpret_cast<uintptr_t>(&m_RegisterTx.m_Data);
    t.rx_buf = reinterpret_cast<uintptr_t>(&m_RegisterRx.m_Data);
    t.len = 2;
    t.speed_hz = USE_DEFAULT_BUS_SPEED;
    t.bits_per_word = 16;
    m_TransferSettings.bus_settings.Mode = SPI_CLOCK_IDLE_HIGH;
    m_TransferSettings.bus_settings.LSBFirst = 0;
}

TErrCode CSpiPotentiometer16Bit_AD529x::transferData(bool DoWrite)
{
    if (!DoWrite)
        return 0;
    Kelvo::CGuard lock(transferMutex());
    if (!m_LatchPin)
        return PINORA_LOG_RETURN_CODE(-22);
    TErrCode rc = m_LatchPin->write(Kelvo::LOW);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    rc = executeChainedDataTransfer();
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    rc = m_LatchPin->write(Kelvo::HIGH);
    // The pause runs before the HIGH write's result is checked, so it also happens when that write
    // failed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    rc = m_LatchPin->write(Kelvo::LOW);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // Updated only after every step succeeded, so a failed word is sent again by the next
    // setRegister with the same value.
    m_RegisterTxCache = m_RegisterTx;
    return 0;
}

TErrCode CSpiPotentiometer16Bit_AD529x::setRegister(uint16_t Value, bool DoWrite)
{
    // The comparison runs before the lock. With DoWrite false the word lands in m_RegisterTx but
    // the cache keeps the previous word.
    if (CAD529xShiftRegister(Value) == m_RegisterTxCache)
        return 0;
    Kelvo::CGuard lock(transferMutex());
    m_RegisterTx.m_Data = Value;
    return transferData(DoWrite);
}

TErrCode CSpiPotentiometer16Bit_AD529x::readData(const CAD529xShiftRegister& Register)
{
    Kelvo::CGuard lock(transferMutex());
    m_RegisterTx = Register;
    TErrCode rc = transferData(DO_TRANSFER);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // The reply to Register is shifted in while the NOOP goes out; afterwards the cache holds the
    // NOOP word.
    m_RegisterTx.m_Data = commandWord(CW_NOOP);
    rc = transferData(DO_TRANSFER);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    // Only the 10 data bits are returned, so a successful result is 0..1023 and never negative.
    return m_RegisterRx.m_Data & 0x3FF;
}

TErrCode CSpiPotentiometer16Bit_AD529x::readData(eCommandWord Command)
{
    return readData(CAD529xShiftRegister(commandWord(Command)));
}

TErrCode CSpiPotentiometer16Bit_AD529x::writeRDAC(uint16_t Value)
{
    // Bits 13..10 become command 1 while bits 15, 14 and 9..0 of Value stay: 0x0200 becomes
    // 0x0600.
    return setRegister(static_cast<uint16_t>((Value & ~0x3C00u) | (CW_WRITE_RDAC << 10)), DO_TRANSFER);
}

TErrCode CSpiPotentiometer16Bit_AD529x::writeControlWord(uint8_t ControlWord)
{
    // 0x1800 is CW_WRITE_CTRL_REG (6) shifted to bit 10; only the low four bits of ControlWord are
    // kept.
    return setRegister(static_cast<uint16_t>(0x1800 | (ControlWord & 0x0F)), DO_TRANSFER);
}

TErrCode CSpiPotentiometer16Bit_AD529x::storeRDAC()
{
    return setRegister(commandWord(CW_STORE_RDAC), DO_TRANSFER);
}

TErrCode CSpiPotentiometer16Bit_AD529x::loadRdacFromTpMem()
{
    return setRegister(commandWord(CW_RESTORE_RDAC), DO_TRANSFER);
}

TErrCode CSpiPotentiometer16Bit_AD529x::readTpMem(uint8_t Address)
{
    if (Address >= 20)
        return -513;
    return readData(CAD529xShiftRegister(commandWord(CW_READ_TPMEM, Address)));
}

TErrCode CSpiPotentiometer16Bit_AD529x::readLastProgrammedMemoryAddress()
{
    Kelvo::CGuard lock(transferMutex());
    TErrCode r1 = readData(CAD529xShiftRegister(commandWord(CW_READ_TPMEM, 0x14)));
    if (r1 < 0)
        return PINORA_LOG_RETURN_CODE(r1);
    TErrCode r2 = readData(CAD529xShiftRegister(commandWord(CW_READ_TPMEM, 0x15)));
    if (r2 < 0)
        return PINORA_LOG_RETURN_CODE(r2);
    // Each programmed location adds one set bit across the words at 0x14 and 0x15: three bits in
    // the first and none in the second give 3 - 1 = 2, and no bits at all give -1, reported as
    // 255.
    const int last = static_cast<int>(std::bitset<16>(static_cast<unsigned>(r1)).count()
                                      + std::bitset<16>(static_cast<unsigned>(r2)).count())
                     - 1;
    return last < 0 ? 255 : last;
}

TErrCode CSpiPotentiometer16Bit_AD529x::readLastProgrammedTpMem()
{
    Kelvo::CGuard lock(transferMutex());
    TErrCode address = readLastProgrammedMemoryAddress();
    if (address < 0)
        return PINORA_LOG_RETURN_CODE(address);
    // An address of 255, or any count of 20 or more, makes readTpMem return -513.
    return readTpMem(static_cast<uint8_t>(address));
}

TErrCode CSpiPotentiometer16Bit_AD529x::readControlWord()
{
    TErrCode rc = readData(CW_READ_CTRL_REG);
    if (rc < 0)
        return PINORA_LOG_RETURN_CODE(rc);
    return rc & 0x0F;
}

} // namespace Pinora
