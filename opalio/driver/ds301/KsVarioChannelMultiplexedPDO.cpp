/*
 * Mapping logic shared by channel-multiplexed PDOs. Mapping one object adds a process-data entry
 * for every channel to the image, registers this PDO as the entry's write listener, uploads each
 * channel's current value, and then stores a mapping entry in the next free place. The image lock
 * guards the place counters and the image, and it is released while an SDO upload is awaited. The
 * same places are also read back from the node and written into its configuration in a fixed
 * order.
 */
#include "KsVarioChannelMultiplexedPDO.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds301/KsVarioImageLock.h>
#include <opalio/device/LogicalDevice.h>

#include <algorithm>
#include <memory>

namespace Kelvo {

namespace {
constexpr TErrCode ERR_INVALID_ARGUMENT = -22;
constexpr TErrCode ERR_MAPPING_FULL = -105;
} // namespace

CKsVarioChannelMultiplexedPDO::CKsVarioChannelMultiplexedPDO(CLogicalDevice* pOwnerDevice, IPDO::ePdoType PdoType,
                                                             uint8_t cPdoNum, uint8_t NoOfChannels)
    : IPDO(pOwnerDevice, PdoType, PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF, cPdoNum),
      m_NoOfChannels(NoOfChannels),
      m_pMappedObjects()
{
    // Place 0 is reserved for the channel entry: 2 bytes at offset 0. So the count starts at 1 and
    // mapped objects start at byte 2.
    m_pMappedObjects[0] = new CKsVarioMappingEntry(OD_CHANNEL_MAPPING_DUMMY, 0, 2);
    m_MappedObjCnt = 1;
    m_MappingEntryStart = 2;
}

CKsVarioChannelMultiplexedPDO::~CKsVarioChannelMultiplexedPDO()
{
    // Places that were never filled stay null because the array is value-initialised in the
    // constructor.
    for (uint8_t i = 0; i < MAPPING_PLACES; ++i) {
        if (m_pMappedObjects[i] == nullptr)
            continue;
        detachFromImage(*m_pMappedObjects[i]);
        delete m_pMappedObjects[i];
    }
}

void CKsVarioChannelMultiplexedPDO::detachFromImage(const CKsVarioMappingEntry& Entry)
{
    const CProcessDataImage* pImage = processDataImage();
    CKsVarioImageLock Lock(pImage);
    for (size_t c = 0; c < Entry.channelCount(); ++c) {
        CProcessDataEntry* pData = Entry.channelProcessData(static_cast<uint8_t>(c));
        // Only entries that still name this PDO are cleared, so a listener set by another PDO is
        // left alone.
        if (pData != nullptr && pData->writeListener() == this)
            pData->setWriteListener(nullptr);
    }
}

TErrCode CKsVarioChannelMultiplexedPDO::mapProcessData(uint8_t DataBytes, uint16_t ObjDicIndex, uint8_t)
{
    return mapChannelProcessData(DataBytes, ObjDicIndex);
}

CKsVarioMappingEntry* CKsVarioChannelMultiplexedPDO::mappingEntry(uint8_t Index) const
{
    // Both bounds are checked, so a count beyond the array still yields null.
    return Index < m_MappedObjCnt && Index < MAPPING_PLACES ? m_pMappedObjects[Index] : nullptr;
}

TErrCode CKsVarioChannelMultiplexedPDO::mapChannelProcessData(uint8_t DataBytes, uint16_t ObjDicIndex)
{
    CProcessDataImage* pImage = processDataImage();
    if (pImage == nullptr || m_pOwnerDevice == nullptr || DataBytes == 0)
        return logIfError(ERR_INVALID_ARGUMENT);
    uint8_t Start = 0;
    {
        CKsVarioImageLock Lock(pImage);
        // Example: after two 2-byte objects the next start is 6, so a 4-byte object would end at
        // 10, which is beyond 8, and gives -105. Once places 1 to 3 are all used, the count of 4
        // also gives -105.
        if (m_MappedObjCnt >= MAPPING_PLACES || m_MappingEntryStart + DataBytes > PDO_MAX_DATA_BYTES)
            return logIfError(ERR_MAPPING_FULL);
        // Start is remembered so the final check can detect that another mapping advanced the
        // offset while the lock was released.
        Start = m_MappingEntryStart;
    }
    std::unique_ptr<CKsVarioMappingEntry> Entry(new CKsVarioMappingEntry(ObjDicIndex, Start, DataBytes));
    const bool Output = m_PdoType == PDO_TYPE_REMOTE_RX;
    for (unsigned Channel = 0; Channel < m_NoOfChannels; ++Channel) {
        // The sub-index carries the channel as channel + 1; processDataWritten reverses this.
        const uint8_t Sub = static_cast<uint8_t>(Channel + 1);
        {
            CKsVarioImageLock Lock(pImage);
            CProcessDataEntry* pData = Output ? pImage->addOutputProcessData(DataBytes, ObjDicIndex, Sub)
                                              : pImage->addInputProcessData(DataBytes, ObjDicIndex, Sub);
            Entry->addChannel(pData);
            pData->setWriteListener(this);
        }
        // The current value as the node holds it, bytes as they come; no
        // image lock while the answer is awaited.
        uint8_t Value[2] = {0, 0};
        // At most 2 bytes are uploaded. For a wider object, only those 2 bytes are copied into the
        // image.
        const TErrCode Result = m_pOwnerDevice->readObjDicEntry(Value, sizeof(Value), ObjDicIndex, Sub, IGNORE_ENDIAN);
        if (Result < 0) {
            // The image entries already added stay in the image but no longer name this PDO; the
            // unique_ptr frees the mapping entry.
            detachFromImage(*Entry);
            return logIfError(Result);
        }
        CKsVarioImageLock Lock(pImage);
        Entry->copyDataToProcessImage(Value, std::min<int>(sizeof(Value), DataBytes), static_cast<uint8_t>(Channel));
    }
    CKsVarioImageLock Lock(pImage);
    // A concurrent mapping may have taken the place meanwhile.
    if (m_MappedObjCnt >= MAPPING_PLACES || m_MappingEntryStart != Start) {
        detachFromImage(*Entry);
        return logIfError(ERR_MAPPING_FULL);
    }
    // Ownership moves to the places array; the destructor deletes it.
    m_pMappedObjects[m_MappedObjCnt] = Entry.release();
    ++m_MappedObjCnt;
    m_MappingEntryStart = static_cast<uint8_t>(m_MappingEntryStart + DataBytes);
    return 0;
}

TErrCode CKsVarioChannelMultiplexedPDO::readMappingFromDev()
{
    const TErrCode Count = readNoOfMappedObjects(objDicIndexMapping());
    if (Count < 0)
        return logIfError(Count);
    // Place 0 is the channel entry, so reading starts at 1. Place i is stored at sub-index i + 1
    // of the mapping object.
    for (TErrCode i = 1; i < Count; ++i) {
        const TErrCode Result = readMappingEntryFromDev(static_cast<uint8_t>(i));
        if (Result < 0)
            return Result;
    }
    return 0;
}

TErrCode CKsVarioChannelMultiplexedPDO::readMappingEntryFromDev(uint8_t MappingIndex)
{
    if (m_pOwnerDevice == nullptr)
        return logIfError(ERR_INVALID_ARGUMENT);
    uint32_t Word = 0;
    const TErrCode Result = m_pOwnerDevice->readObjDicEntry(&Word, sizeof(Word), objDicIndexMapping(),
                                                            static_cast<uint8_t>(MappingIndex + 1), CONSIDER_ENDIAN);
    if (Result < 0)
        return logIfError(Result);
    const uint16_t Index = getObjDicIdxFromMapping(Word);
    // The channel entry is already in place 0 from the constructor, so it is skipped.
    if (Index == OD_CHANNEL_MAPPING_DUMMY)
        return 0;
    // Logs its own failure.
    return mapChannelProcessData(static_cast<uint8_t>((Word >> 3) & 0x1F), Index);
}

TErrCode CKsVarioChannelMultiplexedPDO::writeChannelMappingDummy(ICfgWriter* pWriter, bool& rChanged)
{
    // Always written to place 0 with the fixed word.
    return writeMappingEntry(CHANNEL_MAPPING_WORD, 0, pWriter, rChanged);
}

TErrCode CKsVarioChannelMultiplexedPDO::writeMultiplexedMapping(ICfgWriter* pWriter, bool& rChanged)
{
    // The order is fixed: mapping disabled, then place 0, places 1 to count - 1, and the count
    // written last.
    TErrCode Result = writePdoMappingDisabled(pWriter);
    if (Result >= 0)
        Result = writeChannelMappingDummy(pWriter, rChanged);
    if (Result < 0)
        return logIfError(Result);
    // Logs its own failure.
    Result = writeMappingEntries(pWriter, rChanged, 1, m_MappedObjCnt);
    if (Result < 0)
        return Result;
    return logIfError(writeNoOfMappingEntries(m_MappedObjCnt, pWriter, rChanged));
}

TErrCode CKsVarioChannelMultiplexedPDO::writeMappingEntries(ICfgWriter* pWriter, bool& rChanged, uint8_t Begin,
                                                           uint8_t End)
{
    // Stops at the first empty place, so places after a gap are not written.
    for (unsigned Place = Begin; Place < End; ++Place) {
        const CKsVarioMappingEntry* pEntry = mappingEntry(static_cast<uint8_t>(Place));
        if (pEntry == nullptr)
            break;
        const TErrCode Result =
            writeMappingEntry(pEntry->mappingData(), static_cast<uint8_t>(Place), pWriter, rChanged);
        if (Result < 0)
            return logIfError(Result);
    }
    return 0;
}

} // namespace Kelvo
