/*
 * Ties one mapped object of a channel-multiplexed PDO to one process-data entry per channel,
 * appended by addChannel in channel order. A received frame's bytes from the entry's start byte go
 * into the entry of the frame's channel, merged with the old value when fewer bytes arrive. For
 * sending, the channel's value is put into the frame at the same start byte.
 */
#include "KsVarioMappingEntry.h"

#include <algorithm>
#include <cstring>

namespace Kelvo {

CKsVarioMappingEntry::CKsVarioMappingEntry(uint16_t ObjDicIdx, uint8_t MappingStartByte, uint8_t DataSize)
    : IMappingEntry(MappingStartByte), m_DataSize(DataSize)
{
    // Sub-index 1 and length 0x10 (16 bits) below the index: 0x2476 gives 0x24760110.
    m_MappingData = (static_cast<uint32_t>(ObjDicIdx) << 16) | 0x0110u;
}

void CKsVarioMappingEntry::addChannel(CProcessDataEntry* pEntry)
{
    m_ChannelProcessData.push_back(pEntry);
}

CProcessDataEntry* CKsVarioMappingEntry::channelProcessData(uint8_t Channel) const
{
    return Channel < m_ChannelProcessData.size() ? m_ChannelProcessData[Channel] : nullptr;
}

unsigned CKsVarioMappingEntry::copySize(const CProcessDataEntry* pEntry) const
{
    return std::min<unsigned>(pEntry->getDataSize(), m_DataSize);
}

bool CKsVarioMappingEntry::copyDataToProcessImage(const void* pData, int Size, uint8_t Channel)
{
    CProcessDataEntry* pEntry = channelProcessData(Channel);
    if (pEntry == nullptr || pData == nullptr || Size <= 0)
        return false;
    const unsigned EntrySize = pEntry->getDataSize();
    // Enough bytes for the whole entry: they are passed on without merging.
    if (static_cast<unsigned>(Size) >= EntrySize)
        return pEntry->writeReceivedProcessData(static_cast<const uint8_t*>(pData));
    // Fewer bytes than the entry holds: the rest keeps its value.
    uint8_t Value[UINT8_MAX];
    // Current value first, then the received bytes over its start: with a 4-byte entry and Size 2,
    // bytes 2 and 3 keep their old values.
    std::memcpy(Value, pEntry->data(), EntrySize);
    std::memcpy(Value, pData, static_cast<size_t>(Size));
    return pEntry->writeReceivedProcessData(Value);
}

bool CKsVarioMappingEntry::copyRxDataToProcessImage(const tCANMsgData& Data, uint8_t Channel)
{
    if (m_MappingStartByte >= CAN_MAX_DLC)
        return false;
    // Only the bytes left in the frame are copied: start byte 6 with DataSize 4 copies 2 bytes.
    const unsigned Room = CAN_MAX_DLC - m_MappingStartByte;
    const int Size = static_cast<int>(std::min<unsigned>(m_DataSize, Room));
    return copyDataToProcessImage(Data.bytes + m_MappingStartByte, Size, Channel);
}

void CKsVarioMappingEntry::copyProcessDataToTxMsg(CCANMsg& Msg, uint8_t Channel) const
{
    const CProcessDataEntry* pEntry = channelProcessData(Channel);
    if (pEntry == nullptr)
        return;
    // setData keeps the copy within the 8 data bytes.
    Msg.setData(reinterpret_cast<const char*>(pEntry->data()), m_MappingStartByte, copySize(pEntry));
}

} // namespace Kelvo
