#pragma once
// Common part of the PDOs of a KS Vario controller: every frame carries the
// values of one channel, byte 0 names it (channel + 1), the mapped objects
// follow from byte 2 on. Place 0 of the mapping is the channel entry
// (object 0x2FFE), places 1-3 hold the objects.
#include <opalio/driver/ds301/KsVarioMappingEntry.h>
#include <opalio/pdo/PDO.h>
#include <opalio/pdo/ProcessDataImage.h>

#include <cstdint>

namespace Kelvo {

class CKsVarioChannelMultiplexedPDO : public IPDO, public CProcessDataEntry::IWriteListener {
public:
    static constexpr uint8_t MAPPING_PLACES = 4;
    static constexpr uint16_t OD_CHANNEL_MAPPING_DUMMY = 0x2FFE;
    static constexpr uint32_t CHANNEL_MAPPING_WORD = 0x2FFE0010;

    CKsVarioChannelMultiplexedPDO(CLogicalDevice* pOwnerDevice, IPDO::ePdoType PdoType, uint8_t cPdoNum,
                                  uint8_t NoOfChannels);
    // Deletes the mapping entries; the image entries stop naming this PDO
    // as their write listener.
    ~CKsVarioChannelMultiplexedPDO() override;
    CKsVarioChannelMultiplexedPDO(const CKsVarioChannelMultiplexedPDO&) = delete;
    CKsVarioChannelMultiplexedPDO& operator=(const CKsVarioChannelMultiplexedPDO&) = delete;

    // mapChannelProcessData; the sub-index is the channel's, not used here.
    TErrCode mapProcessData(uint8_t DataBytes, uint16_t ObjDicIndex, uint8_t ObjDicSubIndex) override;
    TErrCode readMappingFromDev() override;
    CKsVarioMappingEntry* mappingEntry(uint8_t Index) const override;
    // Maps the object for every channel and fills the image from the node.
    // -22 for a length of 0, -105 beyond the places or the 8 data bytes,
    // else 0 or the failed upload's code.
    virtual TErrCode mapChannelProcessData(uint8_t DataBytes, uint16_t ObjDicIndex);
    void processDataWritten(const CProcessDataEntry* pEntry) override = 0;

    TErrCode readMappingEntryFromDev(uint8_t MappingIndex);
    TErrCode writeChannelMappingDummy(ICfgWriter* pWriter, bool& rChanged);
    TErrCode writeMappingEntries(ICfgWriter* pWriter, bool& rChanged, uint8_t Begin, uint8_t End);
    // The mapping as the last steps of the configuration: disabled, the
    // channel entry, the mapped objects, then their number; a failure is
    // logged.
    TErrCode writeMultiplexedMapping(ICfgWriter* pWriter, bool& rChanged);

    uint8_t noOfChannels() const { return m_NoOfChannels; }

protected:
    // Drops this PDO as write listener of the entry's channels.
    void detachFromImage(const CKsVarioMappingEntry& Entry);

    uint8_t m_NoOfChannels;
    CKsVarioMappingEntry* m_pMappedObjects[MAPPING_PLACES];
};

} // namespace Kelvo
