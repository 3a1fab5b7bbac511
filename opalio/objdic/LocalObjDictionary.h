#pragma once
// A node's own object dictionary: its entries, the parameters of a write into
// an entry, the data objects that answer SDO accesses in an entry's place,
// and the hook to the storage of the dictionary's values.
#include <kelvo/Callback.h>
#include <kelvo/DeliverySlot.h>
#include <kelvo/ErrorCodes.h>
#include <kelvo/Mutex.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/objdic/ObjDicTypes.h>

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace Kelvo {

class CLocalObjDicEntry;
class CLocalObjDictionary;
class CSDOServer;
class CSdoTransferData;

// Parameters of one write into an entry.
class CObjDicWriteParam {
public:
    CObjDicWriteParam() = default;
    CObjDicWriteParam(const CObjDicWriteParam& Other) { *this = Other; }
    // pOldData follows to the copy's own OldData when it pointed at the
    // source's.
    CObjDicWriteParam& operator=(const CObjDicWriteParam& Other)
    {
        if (this == &Other)
            return *this;
        OldData = Other.OldData;
        pData = Other.pData;
        DataSize = Other.DataSize;
        SDOServer = Other.SDOServer;
        EndianHandling = Other.EndianHandling;
        SdoAbortCode = Other.SdoAbortCode;
        pOldData = Other.pOldData == &Other.OldData ? &OldData : Other.pOldData;
        PdoAccess = Other.PdoAccess;
        DataChanged = Other.DataChanged;
        DataWritten = Other.DataWritten;
        return *this;
    }

    // The new value as a T (the first sizeof(T) bytes of pData).
    template <typename T>
    T data() const
    {
        T Value{};
        if (pData != nullptr)
            std::memcpy(&Value, pData, sizeof(T));
        return Value;
    }

    uint64_t OldData = 0;
    const void* pData = nullptr;
    uint32_t DataSize = 0;
    CSDOServer* SDOServer = nullptr;
    eEndianHandling EndianHandling = CONSIDER_ENDIAN;
    uint32_t SdoAbortCode = 0;
    uint64_t* pOldData = &OldData;
    bool PdoAccess = false;
    bool DataChanged = false;
    bool DataWritten = false;
};

// State of one SDO transfer into or out of an entry.
class CSdoTransferData {
public:
    static constexpr uint32_t SDO_TRANSFER_COMPLETED = 0;

    bool isWriteAccess() const { return WriteParam != nullptr; }
    CSDOServer* SDOServer() const;
    void reset()
    {
        Expedited = true;
        TransferedBytes = 0;
        SdoAbortCode = 0;
    }

    uint8_t* DataBuffer = nullptr;
    uint32_t BufferSize = 0;
    CLocalObjDicEntry* ObjDictEntry = nullptr;
    CLocalObjDictionary* ObjectDictionary = nullptr;
    uint32_t SdoAbortCode = 0;
    CObjDicWriteParam* WriteParam = nullptr;
    uint32_t TransferedBytes = 0;
    bool Expedited = true;
};

// An object that serves SDO accesses to entries in their place.
class IRemotelyAccessible {
public:
    virtual void sdoReadData(CSdoTransferData& Transfer);
    virtual void sdoWriteData(CSdoTransferData& Transfer);
    virtual ~IRemotelyAccessible() = default;
    virtual void finishDataAccess(CSdoTransferData& Transfer);
    virtual void registerObjDicEntries(CLocalObjDictionary* pObjDictionary) = 0;
    virtual void sdoAccessData(CSdoTransferData& Transfer);
    virtual void restoreData(CLocalObjDicEntry* pEntry, const void* pImage);
    virtual void storeData(CLocalObjDicEntry* pEntry, void* pImage);

    void* objDicDataPtr(const CSdoTransferData& Transfer) const;
};

class CLocalObjDicEntry {
public:
    typedef cb::Callback2<void, CLocalObjDicEntry*, const void*> tChangeCallback;
    typedef cb::Callback2<bool, CLocalObjDicEntry*, CObjDicWriteParam&> tWriteCallback;

    // For ODS_DIRECT entries pData points at the constant's bytes (at most
    // 8), which the entry copies into itself.
    CLocalObjDicEntry(uint16_t wObjDicIdx, uint8_t ObjDicSubIdx, void* pData, uint32_t dwDataSize,
                      eStdDataType DataType, eEndianHandling EndianHandling, eObjDicEntryAccessType DataAccess,
                      eObjDicStorageType StorageType, eObjDicPdoMapping PdoMapping,
                      IRemotelyAccessible* DataObject);
    ~CLocalObjDicEntry();
    CLocalObjDicEntry(const CLocalObjDicEntry&) = delete;
    CLocalObjDicEntry& operator=(const CLocalObjDicEntry&) = delete;

    // SDO upload: copies the value into the transfer's buffer; returns the
    // entry's size, or 0 when a data object refused.
    uint32_t copyDataForTransmission(CSdoTransferData& Transfer);
    // SDO download: stores the complete data of the transfer's buffer.
    void storeReceivedData(CSdoTransferData& Transfer);
    bool writeData(CObjDicWriteParam& Param);
    void writeData(const void* DataPtr);
    void restoreData(const void* DataPtr) { writeData(DataPtr); }
    void writeDataWithSize(const void* DataPtr, uint32_t DataSize);
    void storeData(void* Buffer) const;
    void copyDataConsiderEndian(void* Buffer) const;
    bool isStorable() const;
    // Calls the change callback, then emits dataChanged. Either may destroy
    // the entry's dictionary (its node with it): then false, and the caller
    // touches neither the entry nor any other of the dictionary. Called
    // without the dictionary's lock.
    bool signalDataChange(bool DoSignal, const void* OldDataPtr);
    // Only the low 16 bits of the flags word can be changed.
    void setFlag(uint16_t Flag, bool Set);
    void setEntryChangeCallback(const tChangeCallback& Callback) { m_ChangeCallback = Callback; }
    void setEntryWriteCallback(const tWriteCallback& Callback) { m_WriteCallback = Callback; }
    bool hasWriteCallback() const { return m_WriteCallback.isSet(); }

    uint32_t accessType() const { return m_Flags & 0x07; }
    bool isReadable() const { return accessType() != OD_WO; }
    bool isWritable() const { return accessType() == OD_WO || accessType() == OD_RW; }
    bool isMappableIntoTPDO() const { return (m_Flags & MAP_TPDO) != 0; }
    bool isMappableIntoRPDO() const { return (m_Flags & MAP_RPDO) != 0; }
    uint32_t storageType() const { return m_Flags & 0x30; }
    bool careAboutEndianess() const { return (m_Flags & OD_CARE_ABOUT_ENDIANESS) != 0; }
    eEndianHandling endianHandling() const { return careAboutEndianess() ? CONSIDER_ENDIAN : IGNORE_ENDIAN; }
    uint32_t getFlag(uint32_t Flag) const { return m_Flags & Flag; }
    uint32_t flags() const { return m_Flags; }

    uint16_t index() const { return m_ObjDicIndex.index(); }
    uint8_t subIndex() const { return m_ObjDicIndex.subIndex(); }
    const CObjDicIndex& objDicIndex() const { return m_ObjDicIndex; }
    uint32_t dataSize() const { return m_dwDataSize; }
    const CCANopenDataType& canopenDataType() const { return m_DataType; }
    IRemotelyAccessible* remotelyAccessibleObject() const { return m_DataObject; }
    // The value's bytes: the variable of a pointer entry (null when none),
    // the held value of a constant.
    const uint8_t* readData() const { return valuePtr(); }
    // True when the entry itself (no data object, no write callback) keeps
    // the value written to it.
    bool holdsOwnValue() const { return m_DataObject == nullptr && !m_WriteCallback.isSet(); }

    void* m_pData;
    IRemotelyAccessible* m_DataObject;
    CObjDicIndex m_ObjDicIndex;
    uint32_t m_dwDataSize;
    tChangeCallback m_ChangeCallback;
    tWriteCallback m_WriteCallback;
    CCANopenDataType m_DataType;
    uint32_t m_Flags;
    boost::signals2::signal<void(const CObjDicIndex&, const void*)> dataChanged;

private:
    friend class CLocalObjDictionary;
    uint8_t* valuePtr() const;

    uint64_t m_DirectValue; // the value of an ODS_DIRECT entry
    // The life of the dictionary that holds the entry (none while the entry
    // is in no dictionary).
    std::optional<CDeliverySlot<bool>::CHold> m_DictionaryLife;
};

// Store and restore of a dictionary's values.
class IObjDicSerializer {
public:
    IObjDicSerializer() = default;
    virtual TErrCode storeParameters(int ParamTypeFlags) = 0;
    virtual TErrCode restoreParameters(int ParamTypeFlags) = 0;
    virtual ~IObjDicSerializer() = default;

    void setObjectDictionary(CLocalObjDictionary* pObjDictionary) { m_ObjectDictionary = pObjDictionary; }

    CLocalObjDictionary* m_ObjectDictionary = nullptr;
};

typedef std::map<CObjDicIndex, CLocalObjDicEntry*> tObjDicEntryMap;

class CLocalObjDictionary : public IRemotelyAccessible {
public:
    explicit CLocalObjDictionary(CSDOServer* SDOServer);
    ~CLocalObjDictionary() override;
    CLocalObjDictionary(const CLocalObjDictionary&) = delete;
    CLocalObjDictionary& operator=(const CLocalObjDictionary&) = delete;

    void registerObjDicEntries(CLocalObjDictionary* pObjDictionary) override;
    void sdoAccessData(CSdoTransferData& Transfer) override;

    // Both return the new entry. When its key is already present the first
    // entry stays in place; the new one is kept aside by the dictionary,
    // never found and destroyed with it.
    CLocalObjDicEntry* addObjDicEntry(uint16_t wObjDicIdx, uint8_t ObjDicSubIdx, void* pData, uint32_t DataSize,
                                      eStdDataType DataType, eEndianHandling EndianHandling,
                                      eObjDicEntryAccessType DataAccess, eObjDicPdoMapping PdoMapping,
                                      IRemotelyAccessible* DataObject);
    CLocalObjDicEntry* addConstObjDicEntry(uint16_t wObjDicIdx, uint8_t ObjDicSubIdx, uint32_t dwConstData,
                                           eStdDataType DataType, eEndianHandling EndianHandling,
                                           eObjDicEntryAccessType DataAccess);

    CLocalObjDicEntry* findObjDicEntry(uint16_t Index, uint8_t Sub) const;
    CLocalObjDicEntry* findObjDicEntry(const CObjDicIndex& Index) const;
    const tObjDicEntryMap& entries() const { return m_ObjDicEntryMap; }

    // Copy min(size, BufSize) bytes under the access lock; return the count.
    uint32_t readData(const CLocalObjDicEntry* pEntry, void* pBuf, uint32_t BufSize);
    uint32_t writeData(CLocalObjDicEntry* pEntry, const void* pBuf, uint32_t Len);

    void dataAccessBegin() { m_csObjDicAccessLock.lock(); }
    void dataAccessEnd() { m_csObjDicAccessLock.unlock(); }

    void setObjDicSerializer(IObjDicSerializer* Serializer);
    IObjDicSerializer* objDicSerializer() const { return m_ParamSerializer.get(); }
    TErrCode storeParameters();
    TErrCode restoreParameters();
    TErrCode restoreDefaultParameters();
    CSDOServer* SDOServer() const { return m_SDOServer; }

    // Kept by code that calls out of the dictionary's entries: slotGone()
    // once the dictionary, its entries with it, has been destroyed.
    CDeliverySlot<bool>::CHold lifeHold() const { return m_Life.hold(); }

private:
    CLocalObjDicEntry* insert(CLocalObjDicEntry* pEntry);

    // Its destruction, after the entries', marks the dictionary gone.
    CDeliverySlot<bool> m_Life;

    tObjDicEntryMap m_ObjDicEntryMap;
    CMutex m_csObjDicAccessLock;
    uint32_t m_StoreObject;
    uint32_t m_RestoreObject;
    std::unique_ptr<IObjDicSerializer> m_ParamSerializer;
    CSDOServer* m_SDOServer;
    std::vector<std::unique_ptr<CLocalObjDicEntry>> m_RefusedEntries;
};

// Holds a dictionary's access lock for its lifetime.
class CObjDicAccessGuard {
public:
    explicit CObjDicAccessGuard(CLocalObjDictionary* pObjDictionary) : m_ObjDictionary(pObjDictionary)
    {
        if (m_ObjDictionary != nullptr)
            m_ObjDictionary->dataAccessBegin();
    }
    ~CObjDicAccessGuard()
    {
        if (m_ObjDictionary != nullptr)
            m_ObjDictionary->dataAccessEnd();
    }
    CObjDicAccessGuard(const CObjDicAccessGuard&) = delete;
    CObjDicAccessGuard& operator=(const CObjDicAccessGuard&) = delete;

    CLocalObjDictionary* m_ObjDictionary;
};

} // namespace Kelvo
