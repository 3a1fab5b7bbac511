#pragma once
// An object of another node's dictionary in a transfer: key plus data
// buffer, and an owning list of such entries.
#include <opalio/common/CANopenTypes.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Kelvo {

class CSDOMsg;

class CRemoteObjDicEntry {
public:
    // Largest number of bytes an upload may bring.
    static constexpr uint32_t MAX_DATA_SIZE = 65535;

    // Own zero-filled buffer of wBufSize bytes.
    CRemoteObjDicEntry(uint32_t wBufSize, uint16_t wIndex, uint8_t SubIndex);
    // The caller's buffer (not owned).
    CRemoteObjDicEntry(void* pDataBuf, uint32_t wBufSize, uint16_t wIndex, uint8_t SubIndex);
    // The caller's read-only buffer, for downloads; an upload into such an
    // entry goes to a growth buffer.
    CRemoteObjDicEntry(const void* pDataBuf, uint32_t wBufSize, uint16_t wIndex, uint8_t SubIndex);
    CRemoteObjDicEntry(const CRemoteObjDicEntry& Other);
    CRemoteObjDicEntry& operator=(const CRemoteObjDicEntry& Other);
    virtual ~CRemoteObjDicEntry();

    // Copy min(BufSize, data size) bytes out of the current buffer.
    virtual uint32_t readData(void* pBuf, uint32_t BufSize) const;
    // Copy min(Len, buffer size) bytes into the current buffer.
    virtual uint32_t writeData(const void* pBuf, uint32_t Len);

    uint16_t index() const { return m_ObjDicIndex.index(); }
    uint8_t subIndex() const { return m_ObjDicIndex.subIndex(); }
    void setIndex(uint16_t Index) { m_ObjDicIndex.setIndex(Index); }
    void setSubIndex(uint8_t Sub) { m_ObjDicIndex.setSubIndex(Sub); }
    const CObjDicIndex& objDicIndex() const { return m_ObjDicIndex; }
    uint32_t indexSubindexKey() const { return m_ObjDicIndex.data(); }
    uint32_t getDataSize() const { return m_DataSize; }
    uint32_t getBufferSize() const { return m_BufSize; }
    const uint8_t* dataBuffer() const { return m_pDataBuffer; }
    bool usesDynamicBuffer() const { return m_DynamicBuffer != nullptr && m_pDataBuffer == m_DynamicBuffer.get(); }
    uint32_t toUint32() const;
    int32_t toInt32() const;
    // Little-endian hosts: nothing to do.
    void switchEndianess(bool) {}

    // After an upload that outgrew the buffer the entry was built with (the
    // caller's or its own): copies what fits back into that buffer, unless
    // it is read-only.
    void copyToBaseBuffer();
    void initDataStorage();
    void initDataGathering();
    // Appends the frame's data; false (nothing stored) when the data would
    // take the entry beyond MAX_DATA_SIZE bytes.
    bool readFromSDO(const CSDOMsg& rSDO);
    uint32_t writeToSDO(CSDOMsg& rSDO);
    uint32_t writeToBlockTransferSDO(CSDOMsg& rSDO);

    friend bool operator==(const CRemoteObjDicEntry& a, const CRemoteObjDicEntry& b);
    friend bool operator!=(const CRemoteObjDicEntry& a, const CRemoteObjDicEntry& b) { return !(a == b); }

    CObjDicIndex m_ObjDicIndex;
    uint32_t m_BufSize;
    uint32_t m_FixedBufSize;
    uint32_t m_DataSize;
    uint8_t* m_pDataBuffer;
    uint8_t* m_pData;
    bool m_bFreeMem;
    std::unique_ptr<uint8_t[]> m_DynamicBuffer;

private:
    void copyFrom(const CRemoteObjDicEntry& Other);
    void release();

    uint8_t* m_pBaseBuffer; // the buffer the entry was built with
    bool m_ReadOnly;        // m_pBaseBuffer must not be written
};

class CRemoteObjDicEntryList {
public:
    typedef std::map<uint32_t, CRemoteObjDicEntry*> tObjDicEntryMap;
    typedef std::vector<CRemoteObjDicEntry*> tObjDicEntryVector;

    CRemoteObjDicEntryList() = default;
    ~CRemoteObjDicEntryList();
    CRemoteObjDicEntryList(const CRemoteObjDicEntryList&) = delete;
    CRemoteObjDicEntryList& operator=(const CRemoteObjDicEntryList&) = delete;

    // Takes ownership of the entry.
    void add(CRemoteObjDicEntry* pObjDicEntry);
    // Number of distinct keys.
    uint32_t size() const { return static_cast<uint32_t>(m_ObjDicEntryLMap.size()); }
    CRemoteObjDicEntry* find(uint16_t ObjDicIdx, uint8_t ObjDicSub) const;
    CRemoteObjDicEntry* getItem(uint32_t Index) const;

    tObjDicEntryMap m_ObjDicEntryLMap;
    tObjDicEntryVector m_ObjDicEntryVector;
};

} // namespace Kelvo
