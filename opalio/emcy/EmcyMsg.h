#pragma once
// Emergency (EMCY) frame: error code, error register and the 40-bit
// manufacturer-specific field in the 8 data bytes.
#include <opalio/common/CANMsg.h>

#include <cstdint>
#include <string>

namespace Kelvo {

enum eErrRegBit : uint8_t {
    ERR_REG_NO_ERR = 0,
    ERR_REG_GENERIC_ERR = 1,
    ERR_REG_CURRENT = 2,
    ERR_REG_VOLTAGE = 4,
    ERR_REG_TEMPERATUR = 8,
    ERR_REG_COMM_ERR = 16,
    ERR_REG_DEV_PROFILE = 32,
    ERR_REG_RESERVED = 64,
    ERR_REG_MANUFACTURER = 128
};

class CEmcyMsg : public CCANMsg {
public:
    explicit CEmcyMsg(uint32_t CanId = 0);
    CEmcyMsg(uint16_t ErrCode, uint8_t ErrRegister, uint64_t ManufacturerField);
    CEmcyMsg(const CEmcyMsg&) = default;
    CEmcyMsg& operator=(const CEmcyMsg&) = default;
    // Copies identifier word, time stamp, length and all 8 data bytes.
    CEmcyMsg& operator=(const CCANMsg& rMsg);

    std::string toString() const override;

    uint16_t emergencyErrorCode() const { return getEmergencyErrorCode(*this); }
    static uint16_t getEmergencyErrorCode(const CCANMsg& rMsg);
    void setEmergencyErrorCode(const uint16_t& ErrCode);
    uint8_t errorRegister() const { return m_Data.bytes[2]; }
    void setErrorRegister(uint8_t ErrRegister) { m_Data.bytes[2] = ErrRegister; }
    // Bytes 3-7 as a 40-bit number, byte 3 least significant.
    uint64_t manufacturerErrField() const;
    // Stores the low 40 bits in bytes 3-7.
    void setManufacturerErrField(uint64_t Field);
};

} // namespace Kelvo
