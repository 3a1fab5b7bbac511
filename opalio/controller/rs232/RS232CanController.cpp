/*
 * Packs and checks the 12-byte serial frame record through byte-level accessors that mask every
 * field to its width. It also supplies a controller whose methods report success, or report no
 * frame, without any transport.
 */
#include <opalio/controller/rs232/RS232CanController.h>

#include <cstring>

namespace Kelvo {

CRS232CanFrame::CRS232CanFrame()
{
    std::memset(m_Bytes, 0, sizeof(m_Bytes));
}

void CRS232CanFrame::setOpcode(uint8_t Opcode)
{
    // The low nibble, which holds the data length, is kept; opcode 3 with length 8 gives byte 0 =
    // 0x38.
    m_Bytes[0] = static_cast<uint8_t>((m_Bytes[0] & 0x0F) | ((Opcode & 0x0F) << 4));
}

uint16_t CRS232CanFrame::canId() const
{
    return static_cast<uint16_t>((m_Bytes[1] | (m_Bytes[2] << 8)) & 0x7FF);
}

void CRS232CanFrame::setCanId(uint16_t Id)
{
    // Identifier 0x1234 is cut to 0x234 and stored as 0x34 then 0x02.
    Id &= 0x7FF;
    m_Bytes[1] = static_cast<uint8_t>(Id & 0xFF);
    m_Bytes[2] = static_cast<uint8_t>(Id >> 8);
}

void CRS232CanFrame::setDataLen(uint8_t Len)
{
    if (Len > 8)
        Len = 8;
    m_Bytes[0] = static_cast<uint8_t>((m_Bytes[0] & 0xF0) | Len);
}

uint8_t CRS232CanFrame::computeCrc() const
{
    uint8_t Crc = 0;
    // Computes an MSB-first CRC-8 over bytes 0-10, shifting one bit per step; when the top bit was
    // set, 0x07 is XORed in after the shift.
    for (unsigned i = 0; i < Size - 1; ++i) {
        Crc ^= m_Bytes[i];
        for (int Bit = 0; Bit < 8; ++Bit)
            Crc = static_cast<uint8_t>((Crc & 0x80) ? ((Crc << 1) ^ 0x07) : (Crc << 1));
    }
    return Crc;
}

class RS232CanControllerPrivate {
public:
    explicit RS232CanControllerPrivate(CRS232CanController* pOwner) : q(pOwner) {}
    CRS232CanController* q;
};

CRS232CanController::CRS232CanController() : ICANController(), d(new RS232CanControllerPrivate(this))
{
}

CRS232CanController::~CRS232CanController() = default;

TErrCode CRS232CanController::writeMsg(const CCANMsg&)
{
    return 0;
}

TErrCode CRS232CanController::readEvent(CCANMsg&, uint32_t*)
{
    return CAN_ERR_RX_TIMEOUT;
}

// m_Open is never set, so isOpen stays false and changeBaudRate returns CAN_ERR_NOT_OPEN.
TErrCode CRS232CanController::open(TBaudRate)
{
    return 0;
}

TErrCode CRS232CanController::close()
{
    return 0;
}

TBaudRate CRS232CanController::getBaudRate()
{
    return BAUD_AUTO;
}

} // namespace Kelvo
