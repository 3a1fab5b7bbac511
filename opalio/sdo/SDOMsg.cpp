/*
 * Encodes and decodes the eight data bytes of an SDO frame. Builders write the command byte and
 * the index fields. setData and the readers then place or extract the payload according to the
 * command specifier in bits 5-7 of byte 0. setData chooses its layout from the specifier already
 * in byte 0, so a builder must run before it. Builders that write only byte 0 leave the other
 * bytes as they were.
 */
#include <opalio/sdo/SDOMsg.h>

#include <algorithm>
#include <cstring>

namespace Kelvo {

CSDOMsg::CSDOMsg(uint32_t Id) : CCANMsg(Id, 8, DATA_FRAME, STANDARD_ID), m_Blocked(false)
{
}

CSDOMsg& CSDOMsg::operator=(const CCANMsg& Msg)
{
    m_CanID = Msg.m_CanID;
    m_Timestamp = Msg.m_Timestamp;
    m_DLC = Msg.m_DLC;
    m_Data = Msg.m_Data;
    return *this;
}

// Writes the value low byte first: 0x12345678 becomes 78 56 34 12 in bytes 4-7.
void CSDOMsg::setDword4(uint32_t Value)
{
    m_Data.bytes[4] = static_cast<uint8_t>(Value);
    m_Data.bytes[5] = static_cast<uint8_t>(Value >> 8);
    m_Data.bytes[6] = static_cast<uint8_t>(Value >> 16);
    m_Data.bytes[7] = static_cast<uint8_t>(Value >> 24);
}

// Writes the index low byte first: index 0x1018 with sub 2 gives 18 10 02 in bytes 1-3.
void CSDOMsg::setIndexAndSub(uint16_t Index, uint8_t Sub)
{
    m_Data.bytes[1] = static_cast<uint8_t>(Index);
    m_Data.bytes[2] = static_cast<uint8_t>(Index >> 8);
    m_Data.bytes[3] = Sub;
}

void CSDOMsg::setUploadReq(uint16_t Index, uint8_t Sub)
{
    // 0x40 is specifier 2 with every other bit clear; bytes 4-7 are not cleared.
    m_Data.bytes[0] = 0x40;
    setIndexAndSub(Index, Sub);
}

void CSDOMsg::setDownloadReq(uint16_t Index, uint8_t Sub, uint16_t DataSize)
{
    // Up to four bytes go expedited. 0x23 sets specifier 1, the expedited bit and the size bit,
    // and bits 2-3 count the unused bytes, so DataSize 2 gives 0x23 | (2 << 2) = 0x2B. Larger
    // sizes get 0x21 (segmented, size indicated), and bytes 4-7 are left untouched.
    if (DataSize < 5)
        m_Data.bytes[0] = static_cast<uint8_t>(0x23 | (((4 - DataSize) & 0x03) << 2));
    else
        m_Data.bytes[0] = 0x21;
    setIndexAndSub(Index, Sub);
}

void CSDOMsg::setDownloadReqSeg()
{
    // 0x0E is specifier 0 with toggle clear, not last, and 7 unused bytes in bits 1-3; setData
    // later replaces that count.
    m_Data.bytes[0] = 0x0E;
}

void CSDOMsg::setUploadReqSeg()
{
    // Clearing all eight bytes first zeroes the reserved bytes. 0x60 is specifier 3 with toggle
    // clear, and toggle() flips it.
    m_Data.qword = 0;
    m_Data.bytes[0] = 0x60;
}

void CSDOMsg::setBlockDownloadInitiate(uint16_t Index, uint8_t Sub, uint32_t Size)
{
    // 0xC6 is specifier 6; bit 2 announces CRC support, bit 1 marks the size in bytes 4-7 as
    // indicated, and the low sub-command bits 0 mean initiate.
    m_Data.bytes[0] = 0xC6;
    setIndexAndSub(Index, Sub);
    setDword4(Size);
}

void CSDOMsg::setBlockDownloadEnd(uint8_t BytesInLastSegment, uint16_t Crc)
{
    // Bits 2-4 hold how many of the last segment's seven bytes are unused: 3 bytes give Empty 4
    // and command 0xC1 | 0x10 = 0xD1. A count above 7 is clamped, giving Empty 0.
    const uint8_t Empty = static_cast<uint8_t>((7 - std::min<uint8_t>(BytesInLastSegment, 7)) & 0x07);
    m_Data.bytes[0] = static_cast<uint8_t>(0xC1 | (Empty << 2));
    m_Data.bytes[1] = static_cast<uint8_t>(Crc);
    m_Data.bytes[2] = static_cast<uint8_t>(Crc >> 8);
}

void CSDOMsg::setBlockDownloadLastSegment(bool Last)
{
    // Bit 7 flags the final segment of a sub-block; the sequence number in bits 0-6 is kept.
    if (Last)
        m_Data.bytes[0] |= 0x80;
    else
        m_Data.bytes[0] &= 0x7F;
}

void CSDOMsg::setAbortCode(uint32_t Code)
{
    // Bytes 1-3 keep whatever index and sub-index they already hold; setAbortMsg fills them first.
    m_Data.bytes[0] = 0x80;
    setDword4(Code);
}

void CSDOMsg::setAbortMsg(uint16_t Index, uint8_t Sub, uint32_t Code)
{
    setIndexAndSub(Index, Sub);
    setAbortCode(Code);
}

void CSDOMsg::setInitiateDownloadResp(uint16_t Index, uint8_t Sub)
{
    m_Data.bytes[0] = 0x60;
    setIndexAndSub(Index, Sub);
    setDword4(0);
}

void CSDOMsg::setInitiateUploadResp(uint16_t Index, uint8_t Sub, uint32_t Size)
{
    // An expedited frame carries 1 to 4 bytes: an empty value is announced
    // for a segmented upload of size 0.
    if (Size > 4 || Size == 0) {
        m_Data.bytes[0] = 0x41;
        setDword4(Size);
    } else {
        // Sizes 1 to 4 go expedited, with bits 2-3 counting the unused bytes: Size 3 gives 0x43 |
        // 0x04 = 0x47. The data bytes are left for setData to write.
        m_Data.bytes[0] = static_cast<uint8_t>(0x43 | (((4 - Size) & 0x03) << 2));
    }
    setIndexAndSub(Index, Sub);
}

void CSDOMsg::setSegDownloadResp()
{
    m_Data.qword = 0;
    m_Data.bytes[0] = 0x20;
}

void CSDOMsg::setSegUploadResp()
{
    m_Data.bytes[0] = 0x0E;
}

void CSDOMsg::setBlockTransferInitiateResp(uint16_t Index, uint8_t Sub, uint8_t BlockSize)
{
    // 0xA4 is specifier 5 with the CRC bit 2 set and sub-command 0 (initiate); byte 4 carries the
    // block size.
    m_Data.bytes[0] = 0xA4;
    setIndexAndSub(Index, Sub);
    m_Data.bytes[4] = BlockSize;
    m_Data.bytes[5] = m_Data.bytes[6] = m_Data.bytes[7] = 0;
}

void CSDOMsg::setBlockTransferConfirmBlockResp(uint8_t LastSeq, uint8_t BlockSize)
{
    m_Data.qword = 0;
    // 0xA2 is specifier 5, sub-command 2; byte 1 is the last sequence number received and byte 2
    // the next block size.
    m_Data.bytes[0] = 0xA2;
    m_Data.bytes[1] = LastSeq;
    m_Data.bytes[2] = BlockSize;
}

void CSDOMsg::setBlockTransferEndResp(uint16_t, uint8_t)
{
    // Index and sub-index are ignored; 0xA1 is specifier 5, sub-command 1, with every other byte
    // zero.
    m_Data.qword = 0;
    m_Data.bytes[0] = 0xA1;
}

uint8_t CSDOMsg::setData(const void* pData, uint32_t Size, bool IndicateSize)
{
    const uint8_t Spec = cmdSpecifier();
    // Specifier 0 is a segment: up to 7 bytes from byte 1. Bits 1-3 become 7 - n, while the mask
    // 0xF1 keeps the specifier, toggle and last-segment bits; Size 3 writes 4 << 1 = 0x08 there.
    if (Spec == 0) {
        const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(Size, 7));
        if (n > 0 && pData != nullptr)
            std::memcpy(&m_Data.bytes[1], pData, n);
        for (unsigned i = 1u + n; i < 8; ++i)
            m_Data.bytes[i] = 0;
        m_Data.bytes[0] = static_cast<uint8_t>((m_Data.bytes[0] & 0xF1) | ((7 - n) << 1));
        return n;
    }
    // Specifiers 1 and 2 are initiate frames: up to 4 bytes from byte 4. The mask clears bits 0, 2
    // and 3 but keeps the expedited bit 1, which the builder must already have set. With
    // IndicateSize, Size 2 adds (2 << 2) | 1 = 0x09.
    if (Spec == 1 || Spec == 2) {
        const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(Size, 4));
        if (n > 0 && pData != nullptr)
            std::memcpy(&m_Data.bytes[4], pData, n);
        for (unsigned i = 4u + n; i < 8; ++i)
            m_Data.bytes[i] = 0;
        uint8_t Cmd = static_cast<uint8_t>(m_Data.bytes[0] & ~0x0D);
        if (IndicateSize)
            Cmd = static_cast<uint8_t>(Cmd | (((4 - n) & 0x03) << 2) | 0x01);
        m_Data.bytes[0] = Cmd;
        return n;
    }
    // Any other specifier stores nothing and leaves the frame unchanged.
    return 0;
}

uint8_t CSDOMsg::setBlockTransferData(const void* pData, uint32_t Size)
{
    // Byte 0, which holds the sequence number, is left as it is.
    const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(Size, 7));
    if (n > 0 && pData != nullptr)
        std::memcpy(&m_Data.bytes[1], pData, n);
    for (unsigned i = 1u + n; i < 8; ++i)
        m_Data.bytes[i] = 0;
    return n;
}

uint8_t CSDOMsg::getDataSize() const
{
    // An initiate-upload answer counts here only when it is expedited. A segmented one carries its
    // total size in bytes 4-7, read by getUploadDataSize, and gives 0 here.
    if (cmdSpecifier() == 2)
        return isExpeditedTransfer() ? getExpDataSize() : 0;
    if (m_Data.bytes[0] < 0x20)
        return getSegDataSize();
    return 0;
}

uint8_t CSDOMsg::getData(void* pBuffer, uint32_t BufferSize) const
{
    if (pBuffer == nullptr)
        return 0;
    unsigned Offset = 0;
    uint8_t Size = 0;
    // Offset and Size follow the same cases as getDataSize; any other frame leaves Size at 0 and
    // copies nothing.
    if (cmdSpecifier() == 2 && isExpeditedTransfer()) {
        Offset = 4;
        Size = getExpDataSize();
    } else if (cmdSpecifier() == 0) {
        Offset = 1;
        Size = getSegDataSize();
    }
    const uint8_t n = static_cast<uint8_t>(std::min<uint32_t>(Size, BufferSize));
    if (n > 0)
        std::memcpy(pBuffer, &m_Data.bytes[Offset], n);
    return n;
}

void CSDOMsg::getInitiateDownloadParam(const CCANMsg& Msg, bool& Expedited, bool& SizeIndicated,
                                       uint32_t& DataSize)
{
    Expedited = isMsgExpeditedTransfer(Msg);
    SizeIndicated = isSizeInidicated(Msg);
    // A size of 0 means no size was indicated. Command 0x2B is expedited, with the size bit set
    // and two unused bytes, so DataSize is 2; for 0x21 the size is read from bytes 4-7.
    if (!SizeIndicated)
        DataSize = 0;
    else if (Expedited)
        DataSize = getExpeditedDataSize(Msg);
    else
        DataSize = dword4(Msg);
}

} // namespace Kelvo
