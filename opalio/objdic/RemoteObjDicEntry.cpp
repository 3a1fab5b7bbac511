/*
 * Holds a key and a byte buffer for one object of another node's dictionary during an SDO
 * transfer, and keeps an owning list of such entries. An entry starts on its base buffer, either
 * its own or the caller's. readFromSDO appends uploaded frames and moves the data to a growth
 * buffer once it no longer fits or the base buffer is read-only. writeToSDO and
 * writeToBlockTransferSDO consume the data from a cursor, m_pData, that initDataStorage or
 * initDataGathering reset before a transfer. copyToBaseBuffer brings grown data back into the base
 * buffer.
 */
#include <opalio/objdic/RemoteObjDicEntry.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/sdo/SDOMsg.h>

#include <algorithm>
#include <cstring>

namespace Kelvo {

namespace {
constexpr uint32_t FirstGrowthSize = 4096;
}

// At least one byte is allocated, so even a zero-size entry has a non-null buffer to free.
CRemoteObjDicEntry::CRemoteObjDicEntry(uint32_t wBufSize, uint16_t wIndex, uint8_t SubIndex)
    : m_ObjDicIndex(wIndex, SubIndex),
      m_BufSize(wBufSize),
      m_FixedBufSize(wBufSize),
      m_DataSize(wBufSize),
      m_pDataBuffer(new uint8_t[wBufSize == 0 ? 1 : wBufSize]()),
      m_pData(m_pDataBuffer),
      m_bFreeMem(true),
      m_DynamicBuffer(),
      m_pBaseBuffer(m_pDataBuffer),
      m_ReadOnly(false)
{
}

CRemoteObjDicEntry::CRemoteObjDicEntry(void* pDataBuf, uint32_t wBufSize, uint16_t wIndex, uint8_t SubIndex)
    : m_ObjDicIndex(wIndex, SubIndex),
      m_BufSize(wBufSize),
      m_FixedBufSize(wBufSize),
      m_DataSize(wBufSize),
      m_pDataBuffer(static_cast<uint8_t*>(pDataBuf)),
      m_pData(m_pDataBuffer),
      m_bFreeMem(false),
      m_DynamicBuffer(),
      m_pBaseBuffer(m_pDataBuffer),
      m_ReadOnly(false)
{
    // Without a caller buffer every size is zero, so no read or write touches memory.
    if (pDataBuf == nullptr)
        m_BufSize = m_FixedBufSize = m_DataSize = 0;
}

CRemoteObjDicEntry::CRemoteObjDicEntry(const void* pDataBuf, uint32_t wBufSize, uint16_t wIndex, uint8_t SubIndex)
    : CRemoteObjDicEntry(const_cast<void*>(pDataBuf), wBufSize, wIndex, SubIndex)
{
    // Delegation sets up a non-owning entry, and this marks its base buffer as never to be
    // written.
    m_ReadOnly = true;
}

// Every member starts empty before copyFrom, which leaves the object in the state release expects.
CRemoteObjDicEntry::CRemoteObjDicEntry(const CRemoteObjDicEntry& Other)
    : m_ObjDicIndex(), m_BufSize(0), m_FixedBufSize(0), m_DataSize(0), m_pDataBuffer(nullptr), m_pData(nullptr),
      m_bFreeMem(false), m_DynamicBuffer(), m_pBaseBuffer(nullptr), m_ReadOnly(false)
{
    copyFrom(Other);
}

CRemoteObjDicEntry& CRemoteObjDicEntry::operator=(const CRemoteObjDicEntry& Other)
{
    if (this != &Other) {
        release();
        copyFrom(Other);
    }
    return *this;
}

CRemoteObjDicEntry::~CRemoteObjDicEntry()
{
    release();
}

void CRemoteObjDicEntry::release()
{
    // The base buffer is freed only when the entry allocated it. The growth buffer always belongs
    // to the entry and goes with the unique_ptr.
    if (m_bFreeMem)
        delete[] m_pBaseBuffer;
    m_pBaseBuffer = nullptr;
    m_DynamicBuffer.reset();
    m_pDataBuffer = m_pData = nullptr;
    m_bFreeMem = false;
}

// The copy owns what the source owns (duplicated) and shares a caller's
// buffer. A source on a growth buffer hands the copy a duplicate of it as
// its current buffer, so the copy holds the same data.
void CRemoteObjDicEntry::copyFrom(const CRemoteObjDicEntry& Other)
{
    m_ObjDicIndex = Other.m_ObjDicIndex;
    m_BufSize = Other.m_BufSize;
    m_FixedBufSize = Other.m_FixedBufSize;
    m_DataSize = Other.m_DataSize;
    m_bFreeMem = Other.m_bFreeMem;
    m_ReadOnly = Other.m_ReadOnly;
    if (Other.m_bFreeMem) {
        // The base buffer is at least one byte, as in the owning constructor. The source's base
        // buffer is copied rather than its growth buffer, which is duplicated separately below.
        m_pBaseBuffer = new uint8_t[m_FixedBufSize == 0 ? 1 : m_FixedBufSize]();
        const uint8_t* pSource = Other.usesDynamicBuffer() ? Other.m_pBaseBuffer : Other.m_pDataBuffer;
        if (pSource != nullptr && m_FixedBufSize > 0)
            std::memcpy(m_pBaseBuffer, pSource, m_FixedBufSize);
    } else {
        m_pBaseBuffer = Other.m_pBaseBuffer;
    }
    m_pDataBuffer = m_pBaseBuffer;
    if (Other.usesDynamicBuffer()) {
        // The growth buffer is duplicated at its full capacity. The cursor is then set to the
        // start, so the source's transfer position is not carried over.
        m_DynamicBuffer.reset(new uint8_t[Other.m_BufSize]());
        std::memcpy(m_DynamicBuffer.get(), Other.m_DynamicBuffer.get(), Other.m_BufSize);
        m_pDataBuffer = m_DynamicBuffer.get();
    }
    m_pData = m_pDataBuffer;
}

uint32_t CRemoteObjDicEntry::readData(void* pBuf, uint32_t BufSize) const
{
    const uint32_t n = std::min(BufSize, m_DataSize);
    // Zero is returned for an empty entry or a null pointer, and nothing is copied.
    if (n == 0 || pBuf == nullptr || m_pDataBuffer == nullptr)
        return 0;
    std::memcpy(pBuf, m_pDataBuffer, n);
    return n;
}

uint32_t CRemoteObjDicEntry::writeData(const void* pBuf, uint32_t Len)
{
    // A read-only entry accepts writes only once its data lives in a growth buffer. The copy is
    // limited by the buffer size, and the data size is left as it is.
    if (m_ReadOnly && !usesDynamicBuffer())
        return 0;
    const uint32_t n = std::min(Len, m_BufSize);
    if (n == 0 || pBuf == nullptr || m_pDataBuffer == nullptr)
        return 0;
    std::memcpy(m_pDataBuffer, pBuf, n);
    return n;
}

uint32_t CRemoteObjDicEntry::toUint32() const
{
    uint8_t b[4] = {0, 0, 0, 0};
    readData(b, 4);
    // Bytes are assembled little-endian over the data size. Example: size 2 with bytes 34 12 gives
    // 0x1234. Size 0 reads nothing and yields 0; sizes above 4 use the first four bytes.
    switch (m_DataSize) {
    case 1:
        return b[0];
    case 2:
        return static_cast<uint32_t>(b[0] | (b[1] << 8));
    case 3:
        return static_cast<uint32_t>(b[0] | (b[1] << 8) | (b[2] << 16));
    default:
        return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16)
            | (static_cast<uint32_t>(b[3]) << 24);
    }
}

int32_t CRemoteObjDicEntry::toInt32() const
{
    const uint32_t u = toUint32();
    // The value is sign-extended from the data size. Example: size 3 with 0xFFFFFE gives -2, and
    // size 1 with 0x80 gives -128.
    switch (m_DataSize) {
    case 1:
        return static_cast<int8_t>(u);
    case 2:
        return static_cast<int16_t>(u);
    case 3:
        return (u & 0x800000u) ? static_cast<int32_t>(u | 0xFF000000u) : static_cast<int32_t>(u);
    default:
        return static_cast<int32_t>(u);
    }
}

void CRemoteObjDicEntry::copyToBaseBuffer()
{
    // Nothing is done when the data never left the base buffer.
    if (m_ReadOnly || m_pBaseBuffer == nullptr || m_pBaseBuffer == m_pDataBuffer || m_pDataBuffer == nullptr)
        return;
    // Only what fits is copied. Example: a 4-byte base buffer after a 10-byte upload receives the
    // first 4 bytes.
    const uint32_t n = std::min(m_DataSize, m_FixedBufSize);
    if (n > 0)
        std::memcpy(m_pBaseBuffer, m_pDataBuffer, n);
}

void CRemoteObjDicEntry::initDataStorage()
{
    // This prepares an upload: the received data is empty and the cursor is at the buffer start.
    m_DataSize = 0;
    m_pData = m_pDataBuffer;
}

void CRemoteObjDicEntry::initDataGathering()
{
    // This prepares a download of the whole current buffer, which after growth is its full
    // capacity.
    m_DataSize = m_BufSize;
    m_pData = m_pDataBuffer;
}

bool CRemoteObjDicEntry::readFromSDO(const CSDOMsg& rSDO)
{
    const uint32_t d = rSDO.getDataSize();
    const uint32_t NewSize = m_DataSize + d;
    // The limit is checked before anything changes, so an oversized frame leaves the entry as it
    // was.
    if (NewSize > MAX_DATA_SIZE)
        return false;
    // A read-only caller buffer must never receive data, so the first non-empty frame moves the
    // data even when it would fit.
    const bool MustMove = m_ReadOnly && !usesDynamicBuffer() && d > 0;
    if (NewSize > m_BufSize || MustMove) {
        if (!usesDynamicBuffer()) {
            // The first growth takes at least 4096 bytes. Example: buffer 4, data 4, frame 7 gives
            // NewSize 11 and a capacity of 4096. Later growth at least doubles, so 4096 becomes
            // 8192 once NewSize reaches 4100.
            const uint32_t Capacity = std::max({FirstGrowthSize, 2 * m_BufSize, NewSize});
            std::unique_ptr<uint8_t[]> Grown(new uint8_t[Capacity]());
            if (m_DataSize > 0 && m_pDataBuffer != nullptr)
                std::memcpy(Grown.get(), m_pDataBuffer, m_DataSize);
            m_DynamicBuffer = std::move(Grown);
            m_BufSize = Capacity;
        } else {
            const uint32_t Capacity = std::max(2 * m_BufSize, NewSize);
            std::unique_ptr<uint8_t[]> Grown(new uint8_t[Capacity]());
            std::memcpy(Grown.get(), m_DynamicBuffer.get(), m_BufSize);
            m_DynamicBuffer = std::move(Grown);
            m_BufSize = Capacity;
        }
        m_pDataBuffer = m_DynamicBuffer.get();
        // The cursor is placed again after the data already held, since the buffer it pointed into
        // was replaced.
        m_pData = m_pDataBuffer + m_DataSize;
    }
    OPALO_TRACE(OPALO_TRACE_SDO, "DataSize: %d  BufSize: %d", static_cast<int>(m_DataSize), static_cast<int>(m_BufSize));
    m_DataSize = NewSize;
    if (d > 0)
        rSDO.getData(m_pData, d);
    m_pData += d;
    return true;
}

uint32_t CRemoteObjDicEntry::writeToSDO(CSDOMsg& rSDO)
{
    // Sending resumes at the cursor. The message reports how many bytes it took, and the return
    // value is what is still to send, so the caller repeats until it gets 0.
    const uint8_t n = rSDO.setData(m_pData, m_DataSize, true);
    m_pData += n;
    m_DataSize -= n;
    if (m_DataSize == 0)
        rSDO.setLastSegment();
    return m_DataSize;
}

uint32_t CRemoteObjDicEntry::writeToBlockTransferSDO(CSDOMsg& rSDO)
{
    const uint8_t n = rSDO.setBlockTransferData(m_pData, m_DataSize);
    m_pData += n;
    m_DataSize -= n;
    // The last-segment flag is set on every frame, to true only when nothing remains.
    rSDO.setBlockDownloadLastSegment(m_DataSize == 0);
    return m_DataSize;
}

bool operator==(const CRemoteObjDicEntry& a, const CRemoteObjDicEntry& b)
{
    // Entries are equal when key, buffer size and the bytes of the whole buffer match; the data
    // size is not compared. Zero-size entries are equal regardless of their pointers.
    if (a.m_ObjDicIndex != b.m_ObjDicIndex || a.m_BufSize != b.m_BufSize)
        return false;
    if (a.m_BufSize == 0)
        return true;
    if (a.m_pDataBuffer == nullptr || b.m_pDataBuffer == nullptr)
        return a.m_pDataBuffer == b.m_pDataBuffer;
    return std::memcmp(a.m_pDataBuffer, b.m_pDataBuffer, a.m_BufSize) == 0;
}

// ---------------------------------------------------------------------------

CRemoteObjDicEntryList::~CRemoteObjDicEntryList()
{
    // Every pointer added is deleted, including ones whose key was already present.
    for (CRemoteObjDicEntry* pEntry : m_ObjDicEntryVector)
        delete pEntry;
}

void CRemoteObjDicEntryList::add(CRemoteObjDicEntry* pObjDicEntry)
{
    if (pObjDicEntry == nullptr)
        return;
    // A null entry is ignored. The vector keeps every entry, while emplace keeps the first entry
    // for a key, so find returns the earliest of duplicates.
    m_ObjDicEntryVector.push_back(pObjDicEntry);
    m_ObjDicEntryLMap.emplace(pObjDicEntry->indexSubindexKey(), pObjDicEntry);
}

CRemoteObjDicEntry* CRemoteObjDicEntryList::find(uint16_t ObjDicIdx, uint8_t ObjDicSub) const
{
    // The lookup key is built the same way as indexSubindexKey, so it matches the keys used by
    // add.
    auto It = m_ObjDicEntryLMap.find(CObjDicIndex(ObjDicIdx, ObjDicSub).data());
    return It != m_ObjDicEntryLMap.end() ? It->second : nullptr;
}

CRemoteObjDicEntry* CRemoteObjDicEntryList::getItem(uint32_t Index) const
{
    // The position follows the order of adding and counts duplicates. Past the end, null is
    // returned.
    return Index < m_ObjDicEntryVector.size() ? m_ObjDicEntryVector[Index] : nullptr;
}

} // namespace Kelvo
