/*
 * Implements the stack's trace mask, the fixed sizes of the standard data types, host-order
 * copying and the kbit/s conversions of bit-rate codes.
 */
#include <opalio/common/CANopenTypes.h>

#include <cstring>

namespace Kelvo {

// Initial mask; OpaloTraceLevel reads it with a sequentially consistent load.
std::atomic<uint32_t> g_OpaloTraceLevel{0xA829};

uint32_t OpaloTraceLevel()
{
    return g_OpaloTraceLevel.load();
}

long sizeOfCANopenType(eStdDataType Type)
{
    static const long Sizes[] = {
        -1, // 0 invalid
        1,  // BOOLEAN
        1,  // INTEGER8
        2,  // INTEGER16
        4,  // INTEGER32
        1,  // UNSIGNED8
        2,  // UNSIGNED16
        4,  // UNSIGNED32
        4,  // REAL32
        -1, // VISIBLE_STRING
        -1, // OCTET_STRING
        -1, // UNICODE_STRING
        8,  // TIME_OF_DAY
        8,  // TIME_DIFFERENCE
        -1, // 14 unused
        -1, // DOMAIN
        4,  // INTEGER24
        8,  // REAL64
        8,  // INTEGER40
        8,  // INTEGER48
        8,  // INTEGER56
        8,  // INTEGER64
        4,  // UNSIGNED24
        -1, // 23 unused
        8,  // UNSIGNED40
        8,  // UNSIGNED48
        8,  // UNSIGNED56
        8,  // UNSIGNED64
    };
    const long t = static_cast<long>(Type);
    // The range check comes before indexing: 0 and the compound codes 32-35 give -1, as do the
    // gaps 14 and 23, while CO_UNSIGNED24 (22) gives 4.
    if (t < 1 || t > 27)
        return -1;
    return Sizes[t];
}

namespace CANopen {

void memcpySwap(void* pDestBuf, const void* pSrcBuf, std::size_t dwDataSize, eEndianHandling)
{
    if (dwDataSize == 0 || pDestBuf == pSrcBuf)
        return;
    // memmove keeps overlapping buffers correct; the endian handling is ignored.
    std::memmove(pDestBuf, pSrcBuf, dwDataSize);
}

void adjustByteOrder(void*, std::size_t, eEndianHandling)
{
}

} // namespace CANopen

namespace {
const uint16_t KBitTbl[] = {0, 10, 20, 50, 100, 125, 250, 500, 800, 1000};
}

uint16_t CANBaudRate::toKBitInteger(TBaudRate BaudRate, uint16_t Default)
{
    const int code = static_cast<int>(BaudRate);
    // Codes index KBitTbl directly, so its entry 0 is never read: BAUD_KBIT_125 (5) gives 125, and
    // BAUD_DEFAULT and BAUD_AUTO give Default.
    if (code >= BAUD_KBIT_10 && code <= BAUD_KBIT_1000)
        return KBitTbl[code];
    return Default;
}

TBaudRate CANBaudRate::fromKBitInteger(uint16_t KBit, TBaudRate Default)
{
    // Scanning starts at code 1, so 0 kbit/s and any value not in the table, such as 300, return
    // Default.
    for (int code = BAUD_KBIT_10; code <= BAUD_KBIT_1000; ++code) {
        if (KBitTbl[code] == KBit)
            return static_cast<TBaudRate>(code);
    }
    return Default;
}

} // namespace Kelvo
