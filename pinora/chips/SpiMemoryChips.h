#pragma once
// AT25640B serial EEPROM and AD5291/AD5292 digital potentiometer.
#include <pinora/chips/TransferInfo.h>
#include <pinora/common/LinuxSpiDevice.h>

#include <kelvo/ErrorCodes.h>

#include <cstdint>
#include <memory>

namespace Pinora {

namespace EEPROM {

enum eCommand {
    WRITE_STATUS_REGISTER = 0x01,
    WRITE_DATA = 0x02,
    READ_DATA = 0x03,
    SET_WRITE_DISABLED = 0x04,
    READ_STATUS_REGISTER = 0x05,
    SET_WRITE_ENABLED = 0x06,
};

class C64kByte_At25640BPrivate;

// Byte access at 16-bit addresses. The caller enables writing before each
// writeByte and waits for the write cycle (status register) before the next access.
class C64kByte_At25640B : public CLinuxSpiDevice {
public:
    C64kByte_At25640B();
    ~C64kByte_At25640B() override;

    TErrCode readStatus(uint8_t& Status);
    TErrCode setWriteEnable(bool Enable);
    TErrCode writeByte(uint16_t Address, uint8_t Value);
    TErrCode readByte(uint16_t Address, uint8_t& Value);

private:
    friend class C64kByte_At25640BPrivate;
    void setupSPITransferSettings();
    std::unique_ptr<C64kByte_At25640BPrivate> d_ptr;
};

} // namespace EEPROM

// One 16-bit command word of the potentiometer.
class CAD529xShiftRegister {
public:
    explicit CAD529xShiftRegister(uint16_t Data = 0)
        : m_Data(Data)
    {
    }
    bool operator==(const CAD529xShiftRegister& Other) const { return m_Data == Other.m_Data; }
    bool operator!=(const CAD529xShiftRegister& Other) const { return m_Data != Other.m_Data; }

    uint16_t m_Data;
};

class CSpiPotentiometer16Bit_AD529x : public CLinuxSpiDevice {
public:
    // Command in bits 13..10 of the word, data in bits 9..0.
    enum eCommandWord {
        CW_NOOP = 0,
        CW_WRITE_RDAC = 1,
        CW_READ_RDAC = 2,
        CW_STORE_RDAC = 3,
        CW_RESTORE_RDAC = 4,
        CW_READ_TPMEM = 5,
        CW_WRITE_CTRL_REG = 6,
        CW_READ_CTRL_REG = 7,
        CW_SOFTWARE_SHUTDOWN = 8,
    };
    enum eControlWordBit {
        CW_BIT_TPMEM_ENABLE = 1,
        CW_BIT_RDAC_WRITE_ENABLE = 2,
        CW_BIT_CALIBRATION_ENABLE = 4,
        CW_BIT_TPMEM_SUCCESS = 8,
    };

    CSpiPotentiometer16Bit_AD529x();

    // Sends the word unless it equals the word last sent.
    TErrCode setRegister(uint16_t Value, bool DoWrite);
    // Sends the word, then NOOP; the chip's answer's 10 data bits, or a negative code.
    TErrCode readData(const CAD529xShiftRegister& Register);
    TErrCode readData(eCommandWord Command);
    TErrCode writeRDAC(uint16_t Value);
    TErrCode writeControlWord(uint8_t ControlWord);
    TErrCode storeRDAC();
    TErrCode loadRdacFromTpMem();
    // -513 for an address of 20 or more.
    TErrCode readTpMem(uint8_t Address);
    // 255 when no location is programmed.
    TErrCode readLastProgrammedMemoryAddress();
    TErrCode readLastProgrammedTpMem();
    TErrCode readControlWord();

    // Under the bus lock: latch LOW, the chained transfers, latch HIGH, 1 ms,
    // latch LOW. Needs a latch pin (-22 without).
    TErrCode transferData(bool DoWrite) override;

private:
    CAD529xShiftRegister m_RegisterTx;
    CAD529xShiftRegister m_RegisterRx;
    CAD529xShiftRegister m_RegisterTxCache;
};

} // namespace Pinora
