#pragma once
// Placeholder controller for a serial CAN adapter. It has no transport: it
// sends nothing and never receives a frame.
#include <opalio/controller/CANController.h>

#include <cstdint>
#include <memory>

namespace Kelvo {

// 12-byte frame record of a serial CAN adapter:
// byte 0 opcode (bits 7-4) and data length (bits 3-0), bytes 1-2 the 11-bit
// identifier (little-endian), bytes 3-10 data, byte 11 CRC-8 (polynomial
// 0x07, initial value 0) over bytes 0-10.
class CRS232CanFrame {
public:
    static constexpr unsigned Size = 12;

    CRS232CanFrame();
    uint8_t opcode() const { return static_cast<uint8_t>(m_Bytes[0] >> 4); }
    void setOpcode(uint8_t Opcode);
    uint16_t canId() const;
    void setCanId(uint16_t Id);
    uint8_t dataLen() const { return static_cast<uint8_t>(m_Bytes[0] & 0x0F); }
    // Lengths above 8 are stored as 8.
    void setDataLen(uint8_t Len);
    uint8_t* data() { return &m_Bytes[3]; }
    uint8_t crc() const { return m_Bytes[11]; }
    uint8_t computeCrc() const;
    void updateCrc() { m_Bytes[11] = computeCrc(); }
    bool isCrcValid() const { return crc() == computeCrc(); }
    const uint8_t* bytes() const { return m_Bytes; }

private:
    uint8_t m_Bytes[Size];
};

class RS232CanControllerPrivate;

class CRS232CanController : public ICANController {
public:
    CRS232CanController();
    ~CRS232CanController() override;

    TErrCode writeMsg(const CCANMsg& rMsg) override;
    // No transport: never a frame (-790).
    TErrCode readEvent(CCANMsg& rMsg, uint32_t* pDevErrData) override;
    TErrCode open(TBaudRate BaudRate) override;
    TErrCode close() override;
    TBaudRate getBaudRate() override;

private:
    std::unique_ptr<RS232CanControllerPrivate> d;
};

} // namespace Kelvo
