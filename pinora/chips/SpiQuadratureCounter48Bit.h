#pragma once
// iC-MD quadrature counter: up to three counters sharing 48 bits, configured
// from eight shadow registers and read in one chip-select frame.
#include <pinora/common/LinuxSpiDevice.h>

#include <kelvo/ErrorCodes.h>

#include <cstdint>
#include <memory>

namespace Pinora {
namespace iC_MD {

enum eRegister {
    REG_COUNTER_INPUT_CONFIG = 0x00,
    REG1_Z_TOUCH_PROBE_CONFIG = 0x01,
    REG_POSITION_COUNTER_DATA = 0x08,
    REG_INSTRUCTION_BYTE = 0x30,
    BITMASK_REG0_CNTCFG = 7,
};

enum eCommand { READ_REGISTER = 0x80 };

enum eREG1_BITS { BIT_REG1_PRIOR = 0, BIT_REG1_CBZ0 = 5, BIT_REG1_CBZ1 = 6, BIT_REG1_TTL = 7 };

enum eREG0_CNTCFG_VALUE {
    REG0_CNT0_24BIT = 0,
    REG0_CNT0_24BIT_CNT1_24BIT = 1,
    REG0_CNT0_48BIT = 2,
    REG0_CNT0_16BIT = 3,
    REG0_CNT0_32BIT = 4,
    REG0_CNT0_32BIT_CNT1_16BIT = 5,
    REG0_CNT0_16BIT_CNT1_16BIT = 6,
    REG0_CNT0_16BIT_CNT1_16BIT_CNT2_16BIT = 7,
};

class CSpiQuadratureCounter48BitPrivate;

class CSpiQuadratureCounter48Bit : public CLinuxSpiDevice {
public:
    CSpiQuadratureCounter48Bit();
    ~CSpiQuadratureCounter48Bit() override;

    // Shadow register Register (0..7; others are ignored) becomes
    // (old AND NOT Mask) OR (Value AND Mask). Nothing is sent.
    void setRegisterValue(uint8_t Register, uint8_t Mask, uint8_t Value);
    void setRegisterBitValue(uint8_t Register, uint8_t Bit, bool Value);

    // One chip register (address 0..0x7F); the shadows are not touched.
    TErrCode readRegister(uint8_t Register, uint8_t& Value);
    TErrCode writeRegister(uint8_t Register, uint8_t Value);
    // Writes the eight shadow registers to the chip.
    TErrCode connect();

    // Reads the counters and gives counter Counter (0..2) at the width of the call.
    TErrCode readPosition16(uint8_t Counter, int16_t& Value);
    TErrCode readPosition32(uint8_t Counter, int32_t& Value);
    TErrCode readPosition64(uint8_t Counter, int64_t& Value);
    TErrCode clearCounter(uint8_t Counter);
    // Clearing of counter 0 or 1 on the index pulse.
    TErrCode setClearCounterOnIndex(uint8_t Counter, bool ClearCounter);

private:
    friend class CSpiQuadratureCounter48BitPrivate;
    void setupSPITransferSettings();
    std::unique_ptr<CSpiQuadratureCounter48BitPrivate> d_ptr;
};

} // namespace iC_MD
} // namespace Pinora
