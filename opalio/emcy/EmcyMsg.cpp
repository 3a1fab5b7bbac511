/*
 * Packs and unpacks the fields of an emergency frame in its eight data bytes: the error code
 * little endian in bytes 0 and 1, the error register in byte 2 and a 40-bit manufacturer field in
 * bytes 3 to 7.
 */
#include <opalio/emcy/EmcyMsg.h>

#include <cstdio>

namespace Kelvo {

CEmcyMsg::CEmcyMsg(uint32_t CanId) : CCANMsg(CanId, 8, DATA_FRAME, STANDARD_ID)
{
}

CEmcyMsg::CEmcyMsg(uint16_t ErrCode, uint8_t ErrRegister, uint64_t ManufacturerField)
    : CCANMsg(0, 8, DATA_FRAME, STANDARD_ID)
{
    setEmergencyErrorCode(ErrCode);
    setErrorRegister(ErrRegister);
    setManufacturerErrField(ManufacturerField);
}

CEmcyMsg& CEmcyMsg::operator=(const CCANMsg& rMsg)
{
    m_CanID = rMsg.m_CanID;
    m_Timestamp = rMsg.m_Timestamp;
    m_DLC = rMsg.m_DLC;
    m_Data = rMsg.m_Data;
    return *this;
}

uint16_t CEmcyMsg::getEmergencyErrorCode(const CCANMsg& rMsg)
{
    // Example: bytes 0x10 and 0x81 give 0x8110.
    return static_cast<uint16_t>(rMsg.m_Data.bytes[0] | (rMsg.m_Data.bytes[1] << 8));
}

void CEmcyMsg::setEmergencyErrorCode(const uint16_t& ErrCode)
{
    m_Data.bytes[0] = static_cast<uint8_t>(ErrCode & 0xFF);
    m_Data.bytes[1] = static_cast<uint8_t>(ErrCode >> 8);
}

uint64_t CEmcyMsg::manufacturerErrField() const
{
    uint64_t Field = 0;
    // Byte 7 is shifted in first, so bytes 3-7 holding 01 02 03 04 05 give 0x0504030201.
    for (int i = 7; i >= 3; --i)
        Field = (Field << 8) | m_Data.bytes[i];
    return Field;
}

void CEmcyMsg::setManufacturerErrField(uint64_t Field)
{
    for (int i = 3; i <= 7; ++i) {
        m_Data.bytes[i] = static_cast<uint8_t>(Field & 0xFF);
        Field >>= 8;
    }
}

std::string CEmcyMsg::toString() const
{
    char Buf[48];
    std::snprintf(Buf, sizeof(Buf), " - ec: 0x%02X reg: 0x%01X mef: 0x%08llX", emergencyErrorCode(),
                  errorRegister(), static_cast<unsigned long long>(manufacturerErrField()));
    // The field text is appended to the base class's own frame text.
    return CCANMsg::toString() + Buf;
}

} // namespace Kelvo
