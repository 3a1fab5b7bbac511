#pragma once
// One object of a channel-multiplexed PDO: a single mapping word and one
// process-data entry per channel of the controller.
#include <opalio/common/CANMsg.h>
#include <opalio/pdo/PDO.h>
#include <opalio/pdo/ProcessDataImage.h>

#include <cstdint>
#include <vector>

namespace Kelvo {

class CKsVarioMappingEntry : public IMappingEntry {
public:
    // Mapping word: the index, sub-index 1 and 16 bits, whatever DataSize is.
    CKsVarioMappingEntry(uint16_t ObjDicIdx, uint8_t MappingStartByte, uint8_t DataSize);

    // Appends the image entry of the next channel.
    void addChannel(CProcessDataEntry* pEntry);
    // Stores Size bytes (at most the entry's size) as the channel's value
    // when they differ; true when the value changed. The caller holds the
    // image lock.
    bool copyDataToProcessImage(const void* pData, int Size, uint8_t Channel);
    // The same with the frame's bytes from the start byte on.
    bool copyRxDataToProcessImage(const tCANMsgData& Data, uint8_t Channel);
    // The channel's value into the frame at the start byte.
    void copyProcessDataToTxMsg(CCANMsg& Msg, uint8_t Channel) const;
    // Never: the values of a channel-multiplexed PDO are queued by channel.
    bool processDataChanged() const { return false; }

    uint8_t dataSize() const { return m_DataSize; }
    size_t channelCount() const { return m_ChannelProcessData.size(); }
    // The channel's image entry, or null beyond the channels.
    CProcessDataEntry* channelProcessData(uint8_t Channel) const;

protected:
    // Bytes of the channel's value that fit both the entry and this mapping.
    unsigned copySize(const CProcessDataEntry* pEntry) const;

    std::vector<CProcessDataEntry*> m_ChannelProcessData;
    uint8_t m_DataSize;
};

} // namespace Kelvo
