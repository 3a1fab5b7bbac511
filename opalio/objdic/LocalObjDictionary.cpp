/*
 * Implements a node's local object dictionary. Each entry keeps its value either in a caller's
 * variable (a pointer entry) or inside itself (a constant), and a map owns the entries by index
 * and sub-index. An SDO upload goes through copyDataForTransmission and a download through
 * storeReceivedData; each takes the dictionary's lock and hands the access to the entry's data
 * object when one is set, otherwise copying the bytes itself. Change notification runs after the
 * lock is released and checks the dictionary's life hold, since a callback may destroy everything.
 * The dictionary itself serves the store (0x1010) and restore (0x1011) objects through a
 * serializer it owns.
 */
#include <opalio/objdic/LocalObjDictionary.h>

#include <kelvo/KeptSignal.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/sdo/SdoAbortCodes.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Kelvo {

// ---------------------------------------------------------------------------
// Transfer record and data-object defaults

CSDOServer* CSdoTransferData::SDOServer() const
{
    // Null when the transfer names no dictionary.
    return ObjectDictionary != nullptr ? ObjectDictionary->SDOServer() : nullptr;
}

void IRemotelyAccessible::sdoAccessData(CSdoTransferData& Transfer)
{
    // An abort set earlier in the transfer ends it here, so neither the read nor the write runs.
    if (Transfer.SdoAbortCode != 0)
        return;
    // storeReceivedData sets WriteParam before calling in, and that is what makes this a write.
    if (Transfer.isWriteAccess())
        sdoWriteData(Transfer);
    else
        sdoReadData(Transfer);
}

void IRemotelyAccessible::sdoReadData(CSdoTransferData& Transfer)
{
    CLocalObjDicEntry* pEntry = Transfer.ObjDictEntry;
    if (pEntry == nullptr || Transfer.DataBuffer == nullptr || pEntry->readData() == nullptr)
        return;
    uint32_t n = pEntry->dataSize();
    // A BufferSize of 0 means no limit, so the whole entry is copied; with size 4 and BufferSize
    // 2, only 2 bytes are copied.
    if (Transfer.BufferSize != 0)
        n = std::min(n, Transfer.BufferSize);
    std::memcpy(Transfer.DataBuffer, pEntry->readData(), n);
}

void IRemotelyAccessible::sdoWriteData(CSdoTransferData& Transfer)
{
    CLocalObjDicEntry* pEntry = Transfer.ObjDictEntry;
    if (pEntry == nullptr)
        return;
    // A WriteParam from storeReceivedData is used directly, so its change flag and old value reach
    // that caller; otherwise a local one is built from the transfer's buffer and received byte
    // count.
    if (Transfer.WriteParam != nullptr) {
        pEntry->writeData(*Transfer.WriteParam);
        Transfer.SdoAbortCode = Transfer.WriteParam->SdoAbortCode;
        return;
    }
    CObjDicWriteParam Param;
    Param.pData = Transfer.DataBuffer;
    Param.DataSize = Transfer.TransferedBytes;
    Param.SDOServer = Transfer.SDOServer();
    Param.EndianHandling = IGNORE_ENDIAN;
    pEntry->writeData(Param);
    Transfer.SdoAbortCode = Param.SdoAbortCode;
}

void IRemotelyAccessible::finishDataAccess(CSdoTransferData&)
{
}

void IRemotelyAccessible::storeData(CLocalObjDicEntry* pEntry, void* pImage)
{
    if (pEntry != nullptr)
        pEntry->storeData(pImage);
}

void IRemotelyAccessible::restoreData(CLocalObjDicEntry* pEntry, const void* pImage)
{
    // Constants have a null m_pData, so a stored image is never copied into them.
    if (pEntry != nullptr && pEntry->m_pData != nullptr)
        pEntry->restoreData(pImage);
}

void* IRemotelyAccessible::objDicDataPtr(const CSdoTransferData& Transfer) const
{
    return Transfer.ObjDictEntry != nullptr ? Transfer.ObjDictEntry->m_pData : nullptr;
}

// ---------------------------------------------------------------------------
// Entry

CLocalObjDicEntry::CLocalObjDicEntry(uint16_t wObjDicIdx, uint8_t ObjDicSubIdx, void* pData, uint32_t dwDataSize,
                                     eStdDataType DataType, eEndianHandling EndianHandling,
                                     eObjDicEntryAccessType DataAccess, eObjDicStorageType StorageType,
                                     eObjDicPdoMapping PdoMapping, IRemotelyAccessible* DataObject)
    : m_pData(nullptr),
      m_DataObject(DataObject),
      m_ObjDicIndex(wObjDicIdx, ObjDicSubIdx),
      m_dwDataSize(dwDataSize),
      m_DataType(DataType),
      m_Flags(0),
      m_DirectValue(0)
{
    const long TypeSize = sizeOfCANopenType(DataType);
    // A known type size overrides the given size: a 4-byte type declared with 2 bytes becomes 4
    // bytes. A type size of 0 or less keeps the given size.
    if (TypeSize > 0 && static_cast<uint32_t>(TypeSize) != dwDataSize) {
        opaloStdErrPrintf("Data size %d does not match type size %d\n", static_cast<int>(dwDataSize),
                          static_cast<int>(TypeSize));
        m_dwDataSize = static_cast<uint32_t>(TypeSize);
    }
    // The flags word packs the access type in the low bits (read back with mask 0x07), the storage
    // type in 0x30 and the PDO mapping in 0xC0; setFlag can add further bits.
    m_Flags = static_cast<uint32_t>(DataAccess) | (static_cast<uint32_t>(StorageType) & 0x30)
        | (static_cast<uint32_t>(PdoMapping) & 0xC0);
    // A single byte has no byte order, so the endianness flag is set only for larger values.
    if (EndianHandling == CONSIDER_ENDIAN && m_dwDataSize > 1)
        m_Flags |= OD_CARE_ABOUT_ENDIANESS;
    // A constant copies at most 8 bytes into m_DirectValue and leaves m_pData null. A pointer
    // entry keeps only the caller's pointer, so that variable must outlive the entry.
    if ((StorageType & 0x30) == ODS_DIRECT) {
        if (pData != nullptr)
            std::memcpy(&m_DirectValue, pData, std::min<uint32_t>(m_dwDataSize, sizeof(m_DirectValue)));
    } else {
        m_pData = pData;
    }
}

CLocalObjDicEntry::~CLocalObjDicEntry()
{
    dataChanged.disconnect_all_slots();
}

uint8_t* CLocalObjDicEntry::valuePtr() const
{
    // A constant's bytes live in the entry itself; the const_cast is needed because this const
    // method also serves writes.
    if (storageType() == ODS_DIRECT)
        return reinterpret_cast<uint8_t*>(const_cast<uint64_t*>(&m_DirectValue));
    return static_cast<uint8_t*>(m_pData);
}

uint32_t CLocalObjDicEntry::copyDataForTransmission(CSdoTransferData& Transfer)
{
    if (m_DataObject != nullptr) {
        {
            // The inner scope releases the lock before finishDataAccess runs. When the data object
            // sets an abort code, the method returns 0 instead of the size.
            CObjDicAccessGuard Guard(Transfer.ObjectDictionary);
            m_DataObject->sdoAccessData(Transfer);
        }
        if (Transfer.SdoAbortCode != 0)
            return 0;
        m_DataObject->finishDataAccess(Transfer);
        return m_dwDataSize;
    }
    CObjDicAccessGuard Guard(Transfer.ObjectDictionary);
    const uint8_t* pValue = valuePtr();
    if (pValue != nullptr && Transfer.DataBuffer != nullptr) {
        uint32_t n = m_dwDataSize;
        // Constants hold at most 8 bytes, so even a larger declared size copies no more than that.
        if (storageType() == ODS_DIRECT)
            n = std::min<uint32_t>(n, sizeof(m_DirectValue));
        if (Transfer.BufferSize != 0)
            n = std::min(n, Transfer.BufferSize);
        std::memcpy(Transfer.DataBuffer, pValue, n);
    }
    // Returns the declared size even when BufferSize cut the copy short or nothing was copied.
    return m_dwDataSize;
}

void CLocalObjDicEntry::storeReceivedData(CSdoTransferData& Transfer)
{
    CObjDicWriteParam Param;
    Param.pData = Transfer.DataBuffer;
    Param.DataSize = Transfer.TransferedBytes;
    Param.SDOServer = Transfer.SDOServer();
    Param.EndianHandling = IGNORE_ENDIAN;
    // Pointing the transfer at this local Param makes a data object's sdoAccessData take the write
    // path and report into it.
    Transfer.WriteParam = &Param;

    bool Changed = false;
    {
        CObjDicAccessGuard Guard(Transfer.ObjectDictionary);
        if (m_DataObject != nullptr) {
            m_DataObject->sdoAccessData(Transfer);
            if (Transfer.SdoAbortCode == 0) {
                m_DataObject->finishDataAccess(Transfer);
                // The change flag is taken only when the data object did not abort.
                Changed = Param.DataChanged;
            }
        } else {
            writeData(Param);
            Transfer.SdoAbortCode = Param.SdoAbortCode;
            Changed = Param.DataChanged;
        }
    }
    // Param lives only in this call, so the transfer must not keep pointing at it.
    Transfer.WriteParam = nullptr;
    // Without the dictionary's lock: the callback may destroy the node and
    // its dictionary, this entry with it.
    (void)signalDataChange(Changed, Param.pOldData);
}

bool CLocalObjDicEntry::writeData(CObjDicWriteParam& Param)
{
    Param.DataChanged = false;
    uint8_t* pValue = valuePtr();
    // The old value is compared and saved only when a change callback or the change signal will be
    // told of it; otherwise DataChanged stays false.
    if ((m_ChangeCallback.isSet() || (m_Flags & OD_EMIT_CHANGE_SIGNAL) != 0) && pValue != nullptr
        && Param.pData != nullptr) {
        // For a constant, only the 8 held bytes are compared.
        const uint32_t n = storageType() == ODS_DIRECT ? std::min<uint32_t>(m_dwDataSize, 8) : m_dwDataSize;
        Param.DataChanged = std::memcmp(pValue, Param.pData, n) != 0;
        // OldData is zeroed first, so a short value leaves the upper bytes 0: a 2-byte entry fills
        // 2 bytes and 6 stay zero. Values above 8 bytes are never saved.
        if (Param.DataChanged && m_dwDataSize <= 8 && Param.pOldData != nullptr) {
            *Param.pOldData = 0;
            std::memcpy(Param.pOldData, pValue, m_dwDataSize);
        }
    }
    Param.DataWritten = true;
    if (m_WriteCallback.isSet()) {
        // A write callback replaces the copy and decides DataWritten. Without one, a pointer entry
        // copies its full size from pData, and a constant keeps its value.
        Param.DataWritten = m_WriteCallback(this, Param);
    } else if (m_pData != nullptr && Param.pData != nullptr) {
        std::memcpy(m_pData, Param.pData, m_dwDataSize);
    }
    // A change counts only when the write was accepted.
    Param.DataChanged = Param.DataChanged && Param.DataWritten;
    return Param.DataWritten;
}

void CLocalObjDicEntry::writeData(const void* DataPtr)
{
    // Copies the entry's full size, so the source must hold at least that many bytes; constants
    // (null m_pData) stay unchanged.
    if (m_pData != nullptr && DataPtr != nullptr)
        std::memcpy(m_pData, DataPtr, m_dwDataSize);
}

void CLocalObjDicEntry::writeDataWithSize(const void* DataPtr, uint32_t DataSize)
{
    if (m_pData != nullptr && DataPtr != nullptr)
        std::memcpy(m_pData, DataPtr, std::min(DataSize, m_dwDataSize));
}

void CLocalObjDicEntry::storeData(void* Buffer) const
{
    if (m_pData != nullptr && Buffer != nullptr)
        std::memcpy(Buffer, m_pData, m_dwDataSize);
}

void CLocalObjDicEntry::copyDataConsiderEndian(void* Buffer) const
{
    if (m_pData != nullptr && Buffer != nullptr)
        CANopen::memcpySwap(Buffer, m_pData, m_dwDataSize, CONSIDER_ENDIAN);
}

bool CLocalObjDicEntry::isStorable() const
{
    // Constants have a null m_pData, so they are never storable.
    return isWritable() && m_pData != nullptr && m_dwDataSize != 0;
}

bool CLocalObjDicEntry::signalDataChange(bool DoSignal, const void* OldDataPtr)
{
    if (!DoSignal)
        return true;
    // Kept here: the entry may be gone once a call has returned.
    const std::optional<CDeliverySlot<bool>::CHold> Life = m_DictionaryLife;
    // An entry in no dictionary has no hold, and then gone() is always false.
    const auto gone = [&Life] { return Life.has_value() && Life->slotGone(); };
    if (m_ChangeCallback.isSet()) {
        // The callback, and below it the key, are copied out of the entry so that the call does
        // not depend on the entry staying alive.
        const tChangeCallback Callback = m_ChangeCallback;
        Callback(this, OldDataPtr);
        // After each call the entry is touched again only while the dictionary still lives.
        if (gone())
            return false;
    }
    if ((m_Flags & OD_EMIT_CHANGE_SIGNAL) != 0) {
        const CObjDicIndex Key = m_ObjDicIndex;
        emitKeepingSignal(dataChanged, Key, OldDataPtr);
        if (gone())
            return false;
    }
    return true;
}

void CLocalObjDicEntry::setFlag(uint16_t Flag, bool Set)
{
    if (Set)
        m_Flags |= Flag;
    else
        m_Flags &= ~static_cast<uint32_t>(Flag);
}

// ---------------------------------------------------------------------------
// Dictionary

CLocalObjDictionary::CLocalObjDictionary(CSDOServer* SDOServer)
    : m_ObjDicEntryMap(), m_csObjDicAccessLock(), m_StoreObject(0), m_RestoreObject(0), m_ParamSerializer(),
      m_SDOServer(SDOServer)
{
    // Called from the constructor, this resolves to CLocalObjDictionary's own version even in a
    // derived class. It adds the store and restore objects: sub-index 0 is a constant 1, and
    // sub-index 1 is served by this dictionary.
    registerObjDicEntries(this);
}

CLocalObjDictionary::~CLocalObjDictionary()
{
    // Only entries in the map are deleted here; refused duplicates are owned by the unique_ptrs in
    // m_RefusedEntries.
    for (auto& Item : m_ObjDicEntryMap)
        delete Item.second;
    m_ObjDicEntryMap.clear();
    m_RefusedEntries.clear();
    m_ParamSerializer.reset();
}

void CLocalObjDictionary::registerObjDicEntries(CLocalObjDictionary* pObjDictionary)
{
    // Entries are registered only into this dictionary itself; any other dictionary is ignored.
    if (pObjDictionary != this)
        return;
    addConstObjDicEntry(0x1010, 0, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO);
    addObjDicEntry(0x1010, 1, &m_StoreObject, sizeof(m_StoreObject), CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW, MAP_NO,
                   this);
    addConstObjDicEntry(0x1011, 0, 1, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO);
    addObjDicEntry(0x1011, 1, &m_RestoreObject, sizeof(m_RestoreObject), CO_UNSIGNED32, IGNORE_ENDIAN, OD_RW,
                   MAP_NO, this);
}

CLocalObjDicEntry* CLocalObjDictionary::insert(CLocalObjDicEntry* pEntry)
{
    // Every inserted entry, refused ones included, gets a hold on the dictionary's life, so
    // signalDataChange can tell when the dictionary is gone.
    pEntry->m_DictionaryLife.emplace(m_Life.hold());
    // emplace leaves the map unchanged on a duplicate key, and the new entry is then owned by
    // m_RefusedEntries.
    if (!m_ObjDicEntryMap.emplace(pEntry->objDicIndex(), pEntry).second)
        m_RefusedEntries.emplace_back(pEntry);
    return pEntry;
}

CLocalObjDicEntry* CLocalObjDictionary::addObjDicEntry(uint16_t wObjDicIdx, uint8_t ObjDicSubIdx, void* pData,
                                                       uint32_t DataSize, eStdDataType DataType,
                                                       eEndianHandling EndianHandling,
                                                       eObjDicEntryAccessType DataAccess,
                                                       eObjDicPdoMapping PdoMapping, IRemotelyAccessible* DataObject)
{
    return insert(new CLocalObjDicEntry(wObjDicIdx, ObjDicSubIdx, pData, DataSize, DataType, EndianHandling,
                                        DataAccess, ODS_DATA_PTR, PdoMapping, DataObject));
}

CLocalObjDicEntry* CLocalObjDictionary::addConstObjDicEntry(uint16_t wObjDicIdx, uint8_t ObjDicSubIdx,
                                                            uint32_t dwConstData, eStdDataType DataType,
                                                            eEndianHandling EndianHandling,
                                                            eObjDicEntryAccessType DataAccess)
{
    // Every constant is of an 8-, 16- or 32-bit type; others are held in
    // (at most) the four bytes of the value.
    const long TypeSize = sizeOfCANopenType(DataType);
    // Types with no known size take the 4 bytes of dwConstData.
    const uint32_t Size = TypeSize > 0 ? static_cast<uint32_t>(TypeSize) : static_cast<uint32_t>(sizeof(dwConstData));
    // Widened to 64 bits because the entry may copy up to 8 bytes; the entry copies from this
    // local before the local goes out of scope.
    uint64_t Value = dwConstData;
    return insert(new CLocalObjDicEntry(wObjDicIdx, ObjDicSubIdx, &Value, Size, DataType, EndianHandling,
                                        DataAccess, ODS_DIRECT, MAP_NO, nullptr));
}

CLocalObjDicEntry* CLocalObjDictionary::findObjDicEntry(uint16_t Index, uint8_t Sub) const
{
    return findObjDicEntry(CObjDicIndex(Index, Sub));
}

CLocalObjDicEntry* CLocalObjDictionary::findObjDicEntry(const CObjDicIndex& Index) const
{
    auto It = m_ObjDicEntryMap.find(Index);
    return It != m_ObjDicEntryMap.end() ? It->second : nullptr;
}

uint32_t CLocalObjDictionary::readData(const CLocalObjDicEntry* pEntry, void* pBuf, uint32_t BufSize)
{
    if (pEntry == nullptr || pBuf == nullptr)
        return 0;
    CGuard Guard(m_csObjDicAccessLock);
    const uint8_t* pValue = pEntry->readData();
    if (pValue == nullptr)
        return 0;
    // A 4-byte entry read into a 2-byte buffer copies 2 bytes and returns 2; constants copy at
    // most 8.
    uint32_t n = std::min(BufSize, pEntry->dataSize());
    if (pEntry->storageType() == ODS_DIRECT)
        n = std::min<uint32_t>(n, 8);
    std::memcpy(pBuf, pValue, n);
    return n;
}

uint32_t CLocalObjDictionary::writeData(CLocalObjDicEntry* pEntry, const void* pBuf, uint32_t Len)
{
    if (pEntry == nullptr || pBuf == nullptr)
        return 0;
    CGuard Guard(m_csObjDicAccessLock);
    // Unlike the SDO write paths, this copies the bytes straight in, with no callback, data object
    // or change signal, and it also writes into constants.
    uint8_t* pValue = pEntry->valuePtr();
    if (pValue == nullptr)
        return 0;
    uint32_t n = std::min(Len, pEntry->dataSize());
    if (pEntry->storageType() == ODS_DIRECT)
        n = std::min<uint32_t>(n, 8);
    std::memcpy(pValue, pBuf, n);
    return n;
}

void CLocalObjDictionary::setObjDicSerializer(IObjDicSerializer* Serializer)
{
    // Takes ownership and destroys any previous serializer; the back-pointer lets the serializer
    // reach the entries.
    m_ParamSerializer.reset(Serializer);
    if (Serializer != nullptr)
        Serializer->setObjectDictionary(this);
}

TErrCode CLocalObjDictionary::storeParameters()
{
    // Returns the error without a serializer; unlike the two restore calls, it logs nothing.
    if (!m_ParamSerializer)
        return -38;
    return m_ParamSerializer->storeParameters(PARAM);
}

TErrCode CLocalObjDictionary::restoreParameters()
{
    if (!m_ParamSerializer) {
        opaloReport(OPALO_TRACE_OBJDIC, log4cplus::WARN_LOG_LEVEL, "No object dictionary serializer registered");
        return -38;
    }
    return m_ParamSerializer->restoreParameters(PARAM);
}

TErrCode CLocalObjDictionary::restoreDefaultParameters()
{
    if (!m_ParamSerializer) {
        opaloReport(OPALO_TRACE_OBJDIC, log4cplus::WARN_LOG_LEVEL, "No object dictionary serializer registered");
        return -38;
    }
    // restoreParameters passes PARAM and this call passes DEFAULT_PARAM; the serializer decides
    // what each one means.
    return m_ParamSerializer->restoreParameters(DEFAULT_PARAM);
}

namespace {
void logStoreFailure(const char* Trace, const char* Text, TErrCode r)
{
    // The result is always traced in hex. It is logged as an error only when negative, with its
    // magnitude shown in hex: r = -5 logs "-5 0x0005".
    OPALO_TRACE(OPALO_TRACE_OBJDIC, "%s %x", Trace, static_cast<unsigned>(r));
    if (r < 0)
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s %d 0x%04x - %s", Text, static_cast<int>(r),
                 static_cast<unsigned>(-static_cast<int64_t>(r)), ErrorToString(r));
}
} // namespace

void CLocalObjDictionary::sdoAccessData(CSdoTransferData& Transfer)
{
    CLocalObjDicEntry* pEntry = Transfer.ObjDictEntry;
    if (pEntry == nullptr || Transfer.SdoAbortCode != 0)
        return;
    const uint16_t Index = pEntry->index();
    // Only the store and restore objects are served; an access to any other entry that uses this
    // dictionary as its data object does nothing.
    if (Index != 0x1010 && Index != 0x1011)
        return;
    if (!Transfer.isWriteAccess()) {
        // Reading sub-index 1 answers with a capability word, not with m_StoreObject or
        // m_RestoreObject. Sub-index 0 is a constant without a data object, so its uploads do not
        // come here.
        if (pEntry->subIndex() == 1 && Transfer.DataBuffer != nullptr) {
            const uint32_t One = Index == 0x1010 ? static_cast<uint32_t>(SAVES_PARAM_ON_COMMAND)
                                                  : static_cast<uint32_t>(RESTORES_PARAMETERS);
            std::memcpy(Transfer.DataBuffer, &One, sizeof(One));
        }
        return;
    }
    // Only the first 4 bytes of the buffer are read; with no buffer the value stays 0.
    uint32_t Value = 0;
    if (Transfer.DataBuffer != nullptr)
        std::memcpy(&Value, Transfer.DataBuffer, sizeof(Value));
    if (Index == 0x1010) {
        // A store needs both the signature and a registered serializer, and either one missing
        // aborts the transfer. The written word is never kept in m_StoreObject.
        if (Value != OD_STORE_SIGNATURE || !m_ParamSerializer) {
            std::printf("value %x != password %x\n", Value, OD_STORE_SIGNATURE);
            std::fflush(stdout);
            Transfer.SdoAbortCode = SDO_ABORT_DATA_TRANSF;
            return;
        }
        const TErrCode r = storeParameters();
        if (r != 0) {
            logStoreFailure("storeParameters() returned error", "storeParameters() returned error ", r);
            Transfer.SdoAbortCode = SDO_ABORT_DATA_TRANSF;
        }
        return;
    }
    if (Value != OD_RESTORE_SIGNATURE) {
        Transfer.SdoAbortCode = SDO_ABORT_DATA_TRANSF;
        return;
    }
    // A valid write to 0x1011 restores the defaults, not the last stored values.
    const TErrCode r = restoreDefaultParameters();
    if (r != 0) {
        logStoreFailure("restoreDefaultParameters() returned error", "restoreDefaultParameters() returned error ", r);
        Transfer.SdoAbortCode = SDO_ABORT_DATA_TRANSF;
    }
}

} // namespace Kelvo
