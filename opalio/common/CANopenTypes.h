#pragma once
// Small vocabulary of the CANopen stack: standard data types, byte order,
// object-dictionary keys, bit-rate codes and the stack's trace mask.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Kelvo {

// CANopen standard data types (CiA 301 numbering).
enum eStdDataType {
    CO_DATA_TYPE_INVALID = 0,
    CO_BOOLEAN = 1,
    CO_INTEGER8 = 2,
    CO_INTEGER16 = 3,
    CO_INTEGER32 = 4,
    CO_UNSIGNED8 = 5,
    CO_UNSIGNED16 = 6,
    CO_UNSIGNED32 = 7,
    CO_REAL32 = 8,
    CO_VISIBLE_STRING = 9,
    CO_OCTET_STRING = 10,
    CO_UNICODE_STRING = 11,
    CO_TIME_OF_DAY = 12,
    CO_TIME_DIFFERENCE = 13,
    CO_DOMAIN = 15,
    CO_INTEGER24 = 16,
    CO_REAL64 = 17,
    CO_INTEGER40 = 18,
    CO_INTEGER48 = 19,
    CO_INTEGER56 = 20,
    CO_INTEGER64 = 21,
    CO_UNSIGNED24 = 22,
    CO_UNSIGNED40 = 24,
    CO_UNSIGNED48 = 25,
    CO_UNSIGNED56 = 26,
    CO_UNSIGNED64 = 27,
    CO_PDO_COMM_PARAM = 32,
    CO_PDO_MAPPING = 33,
    CO_SDO_PARAM = 34,
    CO_IDENTITY = 35
};

// Size in bytes of a value of the type as the stack stores it in memory;
// -1 for types without a fixed size and for values that name no type.
long sizeOfCANopenType(eStdDataType Type);

class CCANopenDataType {
public:
    explicit CCANopenDataType(eStdDataType TypeId = CO_DATA_TYPE_INVALID) : m_TypeId(TypeId) {}
    eStdDataType typeId() const { return m_TypeId; }
    long size() const { return sizeOfCANopenType(m_TypeId); }
    bool isNumericType() const { return size() > 0; }
    bool hasDataSize(long n) const { return size() == n; }
    bool isType(eStdDataType t) const { return m_TypeId == t; }

    eStdDataType m_TypeId;
};

enum eEndianHandling {
    IGNORE_ENDIAN = 0,
    CONSIDER_ENDIAN = 1
};

namespace CANopen {
// The system runs on little-endian hosts, where CANopen's byte order is the
// host's: both functions are plain copies (or nothing) whatever the handling.
void memcpySwap(void* pDestBuf, const void* pSrcBuf, std::size_t dwDataSize, eEndianHandling EndianHandling);
void adjustByteOrder(void* pDataBuf, std::size_t dwDataSize, eEndianHandling EndianHandling);
} // namespace CANopen

// Object-dictionary key: index in bits 31-16, sub-index in bits 7-0.
class CObjDicIndex {
public:
    explicit CObjDicIndex(uint32_t Data = 0) : m_Data(Data) {}
    CObjDicIndex(uint16_t ObjDicIdx, uint8_t ObjDicSub)
        : m_Data((static_cast<uint32_t>(ObjDicIdx) << 16) | ObjDicSub) {}

    uint16_t index() const { return static_cast<uint16_t>(m_Data >> 16); }
    uint8_t subIndex() const { return static_cast<uint8_t>(m_Data & 0xFF); }
    void setIndex(uint16_t Index) { m_Data = (m_Data & 0x0000FFFFu) | (static_cast<uint32_t>(Index) << 16); }
    void setSubIndex(uint8_t Sub) { m_Data = (m_Data & 0xFFFFFF00u) | Sub; }
    uint32_t data() const { return m_Data; }

    bool operator<(const CObjDicIndex& Other) const { return m_Data < Other.m_Data; }
    bool operator==(const CObjDicIndex& Other) const { return m_Data == Other.m_Data; }
    bool operator!=(const CObjDicIndex& Other) const { return m_Data != Other.m_Data; }

    uint32_t m_Data;
};

enum eBaudRate {
    BAUD_DEFAULT = 0,
    BAUD_KBIT_10 = 1,
    BAUD_KBIT_20 = 2,
    BAUD_KBIT_50 = 3,
    BAUD_KBIT_100 = 4,
    BAUD_KBIT_125 = 5,
    BAUD_KBIT_250 = 6,
    BAUD_KBIT_500 = 7,
    BAUD_KBIT_800 = 8,
    BAUD_KBIT_1000 = 9,
    BAUD_AUTO = 10
};
typedef eBaudRate TBaudRate;

class CANBaudRate {
public:
    // kbit/s of codes 1..9; Default for every other code.
    static uint16_t toKBitInteger(TBaudRate BaudRate, uint16_t Default);
    // The code whose kbit/s equals KBit exactly; Default otherwise.
    static TBaudRate fromKBitInteger(uint16_t KBit, TBaudRate Default);
};

// Trace groups of the stack; a set bit writes that group's TRACE lines.
// Atomic: the bus threads read it while the application changes it.
extern std::atomic<uint32_t> g_OpaloTraceLevel;
uint32_t OpaloTraceLevel();

} // namespace Kelvo
