/*
 * Implements the CAN frame's data access, its text forms and the COB-ID identifier update; every
 * data copy is clipped to the eight data bytes.
 */
#include <opalio/common/CANMsg.h>

#include <cassert>
#include <cstdio>
#include <cstring>

namespace Kelvo {

CCANMsg::CCANMsg(uint32_t Id, uint8_t Len, eFrameType FrameType, eIdentifierType IdentifierType)
    : m_CanID(Id, FrameType, IdentifierType), m_Timestamp(0), m_DLC(0), m_Data()
{
    setDataLen(Len);
}

void CCANMsg::setFrame(uint32_t Id, uint8_t Len, eFrameType FrameType, eIdentifierType IdentifierType)
{
    m_CanID = CCanID(Id, FrameType, IdentifierType);
    setDataLen(Len);
}

void CCANMsg::setData(const char* pSrc, unsigned Pos, unsigned Size)
{
    if (pSrc == nullptr || Pos >= CAN_MAX_DLC)
        return;
    // Clipped to the bytes left after Pos: Pos 6 with Size 4 copies 2 bytes.
    const unsigned n = Size > CAN_MAX_DLC - Pos ? CAN_MAX_DLC - Pos : Size;
    std::memcpy(&m_Data.bytes[Pos], pSrc, n);
}

void CCANMsg::copyData(void* pDest) const
{
    if (pDest == nullptr)
        return;
    // setDataLen keeps m_DLC at most 8; the clip also covers a length written straight into the
    // public member.
    const unsigned n = m_DLC > CAN_MAX_DLC ? CAN_MAX_DLC : m_DLC;
    std::memcpy(pDest, m_Data.bytes, n);
}

void CCANMsg::copyDataBytes(void* pDest, unsigned Start, unsigned Size) const
{
    if (pDest == nullptr || Start >= CAN_MAX_DLC)
        return;
    const unsigned n = Size > CAN_MAX_DLC - Start ? CAN_MAX_DLC - Start : Size;
    std::memcpy(pDest, &m_Data.bytes[Start], n);
}

uint8_t& CCANMsg::operator[](unsigned n)
{
    assert(n < CAN_MAX_DLC);
    // The mask keeps the index inside the array when asserts are off: n 9 gives byte 1.
    return m_Data.bytes[n & 7];
}

const uint8_t& CCANMsg::operator[](unsigned n) const
{
    assert(n < CAN_MAX_DLC);
    return m_Data.bytes[n & 7];
}

std::string CCANMsg::toString() const
{
    static const char* const Formats[9] = {
        "[ID:%03X] [R:%d] [E:%d] [L:%d]",
        "[ID:%03X] [R:%d] [E:%d] [L:%d] [%02X]",
        "[ID:%03X] [R:%d] [E:%d] [L:%d] [%02X %02X]",
        "[ID:%03X] [R:%d] [E:%d] [L:%d] [%02X %02X %02X]",
        "[ID:%03X] [R:%d] [E:%d] [L:%d] [%02X %02X %02X %02X]",
        "[ID:%03X] [R:%d] [E:%d] [L:%d] [%02X %02X %02X %02X %02X]",
        "[ID:%03X] [R:%d] [E:%d] [L:%d] [%02X %02X %02X %02X %02X %02X]",
        "[ID:%03X] [R:%d] [E:%d] [L:%d] [%02X %02X %02X %02X %02X %02X %02X]",
        "[ID:%03X] [R:%d] [E:%d] [L:%d] [%02X %02X %02X %02X %02X %02X %02X %02X]",
    };
    char Buf[80];
    const unsigned Len = m_DLC > CAN_MAX_DLC ? CAN_MAX_DLC : m_DLC;
    const int Ext = isExtended() ? 1 : 0;
    if (isRTR()) {
        // A remote frame shows its length but no data bytes.
        std::snprintf(Buf, sizeof(Buf), "[ID:%03X] [R:1] [E:%d] [L:%d]", getID(), Ext, static_cast<int>(m_DLC));
        return Buf;
    }
    // The format is picked by the clipped length and R is always 0 here, so a data frame with ID
    // 0x181 and the 2 bytes 01 02 gives "[ID:181] [R:0] [E:0] [L:2] [01 02]".
    const uint8_t* b = m_Data.bytes;
    // Surplus arguments beyond a format's conversions are ignored by printf.
    std::snprintf(Buf, sizeof(Buf), Formats[Len], getID(), 0, Ext, static_cast<int>(m_DLC), b[0], b[1], b[2],
                  b[3], b[4], b[5], b[6], b[7]);
    return Buf;
}

std::string CCANMsg::getTimestampString() const
{
    const uint32_t t = m_Timestamp;
    char Buf[40];
    // The time stamp counts tenths of a millisecond: t 12345678 gives "0:20:34:567.8", read as
    // hours, minutes, seconds, milliseconds and tenth.
    std::snprintf(Buf, sizeof(Buf), "%d:%02d:%02d:%03d.%d", static_cast<int>(t / 36000000u),
                  static_cast<int>(t / 600000u % 60u), static_cast<int>(t / 10000u % 60u),
                  static_cast<int>(t / 10u % 1000u), static_cast<int>(t % 10u));
    return Buf;
}

uint32_t CCobId::setCanId(uint32_t Id, bool Is29Bit)
{
    if (Is29Bit) {
        // The two top flag bits stay, the 29-bit flag is set and the identifier is replaced.
        m_Data = (m_Data & 0xC0000000u) | COBID_29_BIT | (Id & CAN_ID_MASK);
        return Id & CAN_ID_MASK;
    }
    // The 29-bit flag and bits 0-10 are cleared and all other bits kept: Id 0x1234 stores and
    // returns 0x234.
    m_Data = (m_Data & 0xDFFFF800u) | (Id & 0x7FFu);
    return Id & 0x7FFu;
}

} // namespace Kelvo
