#pragma once
// The CAN frame as the stack carries it, its identifier word and the
// CANopen COB-ID word.
#include <kelvo/HasFlags.h>

#include <cstdint>
#include <string>

namespace Kelvo {

// Flag bits of the identifier word.
enum eMsgBits : uint32_t {
    BIT_IDE = 0x20000000,     // extended (29-bit) identifier
    BIT_RTR = 0x40000000,     // remote transmission request
    BIT_SELF_RX = 0x80000000  // hand the frame back to its sender; never on the wire
};

enum eFrameType : uint32_t {
    DATA_FRAME = 0,
    REMOTE_FRAME = 0x40000000
};

enum eIdentifierType : uint32_t {
    STANDARD_ID = 0,
    EXTENDED_ID = 0x20000000
};

constexpr uint32_t CAN_ID_MASK = 0x1FFFFFFF;
constexpr uint8_t CAN_MAX_DLC = 8;

// Identifier (bits 0-28) and the three flag bits in one word.
class CCanID : public CHasFlags<unsigned int> {
public:
    CCanID() : CHasFlags<unsigned int>(0) {}
    CCanID(uint32_t Id, eFrameType FrameType, eIdentifierType IdentifierType)
        : CHasFlags<unsigned int>(static_cast<uint32_t>(FrameType) | static_cast<uint32_t>(IdentifierType)
                                  | (Id & CAN_ID_MASK))
    {
    }

    uint32_t word() const { return m_Data; }
    void setWord(uint32_t Word) { m_Data = Word; }
    uint32_t id() const { return m_Data & CAN_ID_MASK; }
};

union uCANMsgData {
    uint8_t bytes[8];
    uint16_t words[4];
    uint32_t dwords[2];
    uint64_t qword;

    uCANMsgData() : qword(0) {}
    uCANMsgData(uint64_t Value) : qword(Value) {}
};
typedef uCANMsgData tCANMsgData;

class CCANMsg {
public:
    CCANMsg(uint32_t Id = 0, uint8_t Len = 0, eFrameType FrameType = DATA_FRAME,
            eIdentifierType IdentifierType = STANDARD_ID);
    CCANMsg(const CCANMsg& Other) = default;
    CCANMsg& operator=(const CCANMsg& Other) = default;
    virtual ~CCANMsg() = default;

    virtual std::string toString() const;
    virtual std::string getTimestampString() const;

    // Identifier word and length as the constructor sets them; time stamp
    // and data stay.
    void setFrame(uint32_t Id, uint8_t Len, eFrameType FrameType, eIdentifierType IdentifierType);

    // Copies Size bytes to the data bytes from Pos on; bytes that would land
    // beyond byte 7 are not copied.
    void setData(const char* pSrc, unsigned Pos, unsigned Size);
    void setData(const tCANMsgData& Data) { m_Data = Data; }
    void clearData() { m_Data.qword = 0; }
    const tCANMsgData& readData() const { return m_Data; }

    // Copies the valid data bytes (at most 8).
    void copyData(void* pDest) const;
    // Copies Size data bytes from Start on, only those inside bytes 0-7.
    void copyDataBytes(void* pDest, unsigned Start, unsigned Size) const;

    uint8_t& operator[](unsigned n);
    const uint8_t& operator[](unsigned n) const;

    uint32_t getID() const { return m_CanID.id(); }
    void setID(uint32_t Id) { m_CanID.setWord((m_CanID.word() & ~CAN_ID_MASK) | (Id & CAN_ID_MASK)); }
    bool isExtended() const { return (m_CanID.word() & BIT_IDE) != 0; }
    void setExtended(bool On) { setBit(BIT_IDE, On); }
    bool isRTR() const { return (m_CanID.word() & BIT_RTR) != 0; }
    void setRTR(bool On) { setBit(BIT_RTR, On); }
    bool isSelfReceptionFlagSet() const { return (m_CanID.word() & BIT_SELF_RX) != 0; }
    void enableSelfReception(bool On = true) { setBit(BIT_SELF_RX, On); }
    uint8_t getDataLen() const { return m_DLC; }
    // A length above 8 is stored as 8.
    void setDataLen(uint8_t Len) { m_DLC = Len > CAN_MAX_DLC ? CAN_MAX_DLC : Len; }
    uint32_t getTimestamp() const { return m_Timestamp; }
    void setTimestamp(uint32_t Timestamp) { m_Timestamp = Timestamp; }

    CCanID m_CanID;
    uint32_t m_Timestamp;
    uint8_t m_DLC;
    tCANMsgData m_Data;

private:
    void setBit(uint32_t Bit, bool On)
    {
        m_CanID.setWord(On ? (m_CanID.word() | Bit) : (m_CanID.word() & ~Bit));
    }
};

// COB-ID word in CANopen object-dictionary layout.
class CCobId : public CHasFlags<unsigned int> {
public:
    enum eCobIdBits : uint32_t {
        COBID_NOT_VALID = 0x80000000,
        COBID_NO_RTR_ALLOWED = 0x40000000,
        COBID_29_BIT = 0x20000000
    };

    explicit CCobId(uint32_t Value = 0) : CHasFlags<unsigned int>(Value) {}

    uint32_t getValue() const { return m_Data; }
    uint32_t rData() const { return m_Data; }

    // Replaces the identifier; returns it as stored.
    uint32_t setCanId(uint32_t Id, bool Is29Bit);
    uint32_t getCanId() const { return is29BitId() ? (m_Data & CAN_ID_MASK) : (m_Data & 0x7FF); }
    bool is29BitId() const { return (m_Data & COBID_29_BIT) != 0; }
    bool isValid() const { return (m_Data & COBID_NOT_VALID) == 0; }
    bool isRtrAllowed() const { return (m_Data & COBID_NO_RTR_ALLOWED) == 0; }
    void setValid(bool Valid) { setBit(COBID_NOT_VALID, !Valid); }
    void setRtrAllowed(bool Allowed) { setBit(COBID_NO_RTR_ALLOWED, !Allowed); }
    // Node id of the predefined connection set: bits 0-6 of the identifier.
    uint8_t nodeId() const { return static_cast<uint8_t>(getCanId() & 0x7F); }

private:
    void setBit(uint32_t Bit, bool On)
    {
        if (On)
            setBits(Bit);
        else
            clearBits(Bit);
    }
};

} // namespace Kelvo
