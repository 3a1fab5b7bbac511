/*
 * Declares the frame type that SDO transfers build and parse: a CCANMsg whose byte 0 carries the
 * command specifier in bits 5-7 plus flag bits that depend on the layout. Bytes 1-3 hold index and
 * sub-index, and bytes 4-7 hold expedited data, a size or an abort code. Member builders change
 * the frame in place. The static readers take any CCANMsg, so they apply to a frame that has not
 * yet been copied into a CSDOMsg. The m_Blocked flag lives beside the frame and survives
 * assignment from a plain CCANMsg.
 */
#pragma once
// The SDO frame: builders and readers of the CiA 301 SDO layouts
// (expedited, segmented and block download, expedited and segmented upload).
#include <opalio/common/CANMsg.h>
#include <opalio/sdo/SdoAbortCodes.h>

#include <cstdint>

namespace Kelvo {

// Values are the 3-bit specifier returned by cmdSpecifier(). One number means different things by
// direction: 2 is both read request and read response, and 0 is both a write segment and a
// read-response segment, so the sending side decides the meaning.
enum eSdoCommandSpecifier : uint8_t {
    OPALO_SDO_CMD_WRITE_REQ = 1,
    OPALO_SDO_CMD_READ_REQ = 2,
    OPALO_SDO_CMD_READ_RESP = 2,
    OPALO_SDO_CMD_WRITE_RESP = 3,
    OPALO_SDO_CMD_WRITE_REQ_SEG = 0,
    OPALO_SDO_CMD_WRITE_RESP_SEG = 1,
    OPALO_SDO_CMD_READ_REQ_SEG = 3,
    OPALO_SDO_CMD_READ_RESP_SEG = 0,
    OPALO_SDO_CMD_ABORT = 4,
    OPALO_SDO_CMD_BLOCK_DOWNLOAD_SCS = 5,
    OPALO_SDO_CMD_BLOCK_DOWNLOAD_CCS = 6
};

// These sub-commands sit in the low two bits of byte 0 on specifier 5 and 6 frames, as the
// isBlockDownload readers test them.
enum eSdoBlockTransferSubCommandSpecifier : uint8_t {
    OPALO_SDO_BLK_DOWNLOAD_SUB_CMD_INIT_REQ = 0,
    OPALO_SDO_BLK_DOWNLOAD_SUB_CMD_INIT_RESP = 0,
    OPALO_SDO_BLK_DOWNLOAD_SUB_CMD_END_REQ = 1,
    OPALO_SDO_BLK_DOWNLOAD_SUB_CMD_END_RESP = 1,
    OPALO_SDO_BLK_DOWNLOAD_SUB_CMD_WRITE_RESP = 2
};

class CSDOMsg : public CCANMsg {
public:
    // Passed as setData's IndicateSize to set the size bits of an initiate frame.
    static constexpr bool INDICATE_SIZE = true;

    // Standard identifier, DLC 8, data zero, not blocked.
    explicit CSDOMsg(uint32_t Id = 0);
    CSDOMsg(const CSDOMsg& Other) = default;
    CSDOMsg& operator=(const CSDOMsg& Other) = default;
    // Copies identifier word, time stamp, DLC and data; keeps m_Blocked.
    CSDOMsg& operator=(const CCANMsg& Msg);

    // Builders.
    void setIndexAndSub(uint16_t Index, uint8_t Sub);
    void setUploadReq(uint16_t Index, uint8_t Sub);
    void setDownloadReq(uint16_t Index, uint8_t Sub, uint16_t DataSize);
    void setDownloadReqSeg();
    void setUploadReqSeg();
    void setBlockDownloadInitiate(uint16_t Index, uint8_t Sub, uint32_t Size);
    void setBlockDownloadEnd(uint8_t BytesInLastSegment, uint16_t Crc);
    void setBlockDownloadLastSegment(bool Last);
    void setAbortCode(uint32_t Code);
    void setAbortMsg(uint16_t Index, uint8_t Sub, uint32_t Code);
    void setInitiateDownloadResp(uint16_t Index, uint8_t Sub);
    void setInitiateUploadResp(uint16_t Index, uint8_t Sub, uint32_t Size);
    void setSegDownloadResp();
    void setSegUploadResp();
    void setBlockTransferInitiateResp(uint16_t Index, uint8_t Sub, uint8_t BlockSize);
    void setBlockTransferConfirmBlockResp(uint8_t LastSeq, uint8_t BlockSize);
    void setBlockTransferEndResp(uint16_t Index, uint8_t Sub);
    // Stores data by the frame's command specifier; returns the bytes stored.
    uint8_t setData(const void* pData, uint32_t Size, bool IndicateSize);
    // Stores min(Size, 7) bytes into bytes 1-7, zeroing the rest.
    uint8_t setBlockTransferData(const void* pData, uint32_t Size);
    // Flips bit 4, the toggle bit that alternates between segment frames.
    void toggle() { m_Data.bytes[0] ^= 0x10; }
    // Bit 0 flags the final segment on segment frames.
    void setLastSegment() { m_Data.bytes[0] |= 0x01; }
    void setBlocked(bool Blocked) { m_Blocked = Blocked; }

    // Readers.
    uint8_t cmd() const { return m_Data.bytes[0]; }
    // Top three bits of byte 0: 0x43 gives 2 and 0xA2 gives 5.
    uint8_t cmdSpecifier() const { return static_cast<uint8_t>(m_Data.bytes[0] >> 5); }
    uint16_t getIndexOD() const { return getMsgIndexOD(*this); }
    uint8_t getSubIndexOD() const { return m_Data.bytes[3]; }
    uint32_t getAbortCode() const { return getAbortCode(*this); }
    uint8_t getExpDataSize() const { return getExpeditedDataSize(*this); }
    uint8_t getSegDataSize() const { return getSegDataSize(*this); }
    uint8_t getDataSize() const;
    // Copies the frame's data (as getDataSize counts it), at most BufferSize
    // bytes; returns the bytes copied.
    uint8_t getData(void* pBuffer, uint32_t BufferSize) const;
    bool isToggleBitSet() const { return (m_Data.bytes[0] & 0x10) != 0; }
    bool isLastSegment() const { return (m_Data.bytes[0] & 0x01) != 0; }
    bool isExpeditedTransfer() const { return (m_Data.bytes[0] & 0x02) != 0; }
    bool isBlocked() const { return m_Blocked; }
    // Points into this frame's bytes 4-7, where expedited data sits.
    const uint8_t* expeditedData() const { return &m_Data.bytes[4]; }
    bool isDownloadResp() const { return cmdSpecifier() == 3; }
    bool isUploadResp() const { return cmdSpecifier() == 2; }
    bool isExpUploadResp() const { return isUploadResp() && isExpeditedTransfer(); }
    // isDownloadRespSeg and isDownloadReq both test specifier 1, and isUploadRespSeg and
    // isDownloadReqSeg both test 0; choose by which side sent the frame.
    bool isDownloadRespSeg() const { return cmdSpecifier() == 1; }
    bool isUploadRespSeg() const { return cmdSpecifier() == 0; }
    bool isAbortMsg() const { return cmdSpecifier() == 4; }
    bool isDownloadReq() const { return cmdSpecifier() == 1; }
    bool isDownloadReqSeg() const { return cmdSpecifier() == 0; }
    // Block answers share specifier 5 and differ in the low two bits: 0 for initiate, 2 for the
    // sub-block acknowledgement, 1 for end.
    bool isBlockDownloadInitResp() const { return cmdSpecifier() == 5 && (m_Data.bytes[0] & 0x03) == 0; }
    bool isBlockDownloadSubBlockResp() const { return cmdSpecifier() == 5 && (m_Data.bytes[0] & 0x03) == 2; }
    bool isBlockDownloadEndResp() const { return cmdSpecifier() == 5 && (m_Data.bytes[0] & 0x03) == 1; }

    // Readers on any received frame.
    static uint8_t getCmd(const CCANMsg& Msg) { return Msg[0]; }
    static uint8_t getCmdSpecifier(const CCANMsg& Msg) { return static_cast<uint8_t>(Msg[0] >> 5); }
    static bool isCmdInitiateDownload(const CCANMsg& Msg) { return getCmdSpecifier(Msg) == 1; }
    // Below 0x20 means specifier 0, the same test getDataSize uses.
    static bool isCmdDownloadSeg(const CCANMsg& Msg) { return Msg[0] < 0x20; }
    static bool isCmdInitiateUpload(const CCANMsg& Msg) { return getCmdSpecifier(Msg) == 2; }
    // 0x60 to 0x7F is exactly specifier 3.
    static bool isCmdUploadSeg(const CCANMsg& Msg) { return Msg[0] >= 0x60 && Msg[0] <= 0x7F; }
    // Any specifier 4 byte counts as an abort here, while isCmdAbort2 accepts only 0x80 with every
    // low bit clear.
    static bool isCmdAbort(const CCANMsg& Msg) { return Msg[0] >= 0x80 && Msg[0] <= 0x9F; }
    static bool isCmdAbort2(const CCANMsg& Msg) { return Msg[0] == 0x80; }
    static bool isMsgToggleBitSet(const CCANMsg& Msg) { return (Msg[0] & 0x10) != 0; }
    static bool isMsgExpeditedTransfer(const CCANMsg& Msg) { return (Msg[0] & 0x02) != 0; }
    // isSizeInidicated and isLastSegment read the same bit 0; which one applies depends on whether
    // the frame is an initiate or a segment.
    static bool isSizeInidicated(const CCANMsg& Msg) { return (Msg[0] & 0x01) != 0; }
    static bool isLastSegment(const CCANMsg& Msg) { return (Msg[0] & 0x01) != 0; }
    static uint16_t getMsgIndexOD(const CCANMsg& Msg)
    {
        return static_cast<uint16_t>(Msg[1] | (static_cast<uint16_t>(Msg[2]) << 8));
    }
    static uint8_t getMsgSubIndexOD(const CCANMsg& Msg) { return Msg[3]; }
    // Bytes 1-2, low byte first, as setBlockDownloadEnd writes them.
    static uint16_t getBlockTransferEndCRC(const CCANMsg& Msg)
    {
        return static_cast<uint16_t>(Msg[1] | (static_cast<uint16_t>(Msg[2]) << 8));
    }
    static uint32_t getAbortCode(const CCANMsg& Msg) { return dword4(Msg); }
    static uint32_t getUploadDataSize(const CCANMsg& Msg) { return dword4(Msg); }
    // With the size bit set, the result is 4 minus the unused count in bits 2-3, so 0x4B gives 4 -
    // 2 = 2. Without that bit all four bytes count, so 0x42 gives 4.
    static uint8_t getExpeditedDataSize(const CCANMsg& Msg)
    {
        return (Msg[0] & 0x01) ? static_cast<uint8_t>(4 - ((Msg[0] >> 2) & 0x03)) : 4;
    }
    // 7 minus the unused count in bits 1-3: 0x0B has 5 unused bytes, so it gives 2.
    static uint8_t getSegDataSize(const CCANMsg& Msg) { return static_cast<uint8_t>(7 - ((Msg[0] >> 1) & 0x07)); }
    // Only a frame with the size bit 1 set carries a size; otherwise 0.
    static uint32_t getBlockDownloadDataSize(const CCANMsg& Msg) { return (Msg[0] & 0x02) ? dword4(Msg) : 0; }
    // Byte 4 of the server's block initiate answer, the block size it grants.
    static uint8_t getBlockDownloadBlockSize(const CCANMsg& Msg) { return Msg[4]; }
    static void getInitiateDownloadParam(const CCANMsg& Msg, bool& Expedited, bool& SizeIndicated,
                                         uint32_t& DataSize);

    // Set by setBlocked and read by isBlocked. No data builder touches it, and the assignment from
    // a CCANMsg keeps it.
    bool m_Blocked;

private:
    // Reads bytes 4-7 low byte first, shared by abort codes and sizes: 78 56 34 12 gives
    // 0x12345678.
    static uint32_t dword4(const CCANMsg& Msg)
    {
        return static_cast<uint32_t>(Msg[4]) | (static_cast<uint32_t>(Msg[5]) << 8)
            | (static_cast<uint32_t>(Msg[6]) << 16) | (static_cast<uint32_t>(Msg[7]) << 24);
    }
    void setDword4(uint32_t Value);
};

} // namespace Kelvo
