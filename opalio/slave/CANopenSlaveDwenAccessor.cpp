/*
 * Lets a serial server reach a CSDOServer's dictionary. Single reads and writes are wrapped in SDO
 * request frames and passed to processSingleAccess, so they get the same checks and the server
 * lock that CAN requests get. Segmented reads and writes find the entry themselves, check access,
 * the server's hooks and the size, and keep the entry in the transfer record's IDwenAccessibleData
 * between segments. Written segments collect in m_SegmentedWriteBuffer and are stored through the
 * entry once the announced size is complete. startDwenServer needs a device name first.
 */
#include <opalio/slave/CANopenSlaveDwenAccessor.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/sdo/SDOServer.h>

#include <algorithm>
#include <cstring>

namespace Kelvo {

namespace {
constexpr TErrCode ERR_NO_DEVICE_NAME = -9;

CLocalObjDicEntry* entryOf(const CDwenDataTransfer& Transfer)
{
    // Null when the transfer's init call refused it, since the init calls clear the field before
    // any check.
    return static_cast<CLocalObjDicEntry*>(Transfer.IDwenAccessibleData);
}
} // namespace

CCANopenSlaveDwenAccessor::CCANopenSlaveDwenAccessor(CSDOServer* pSDOServer)
    : m_SDOServer(pSDOServer), m_DwenServer(), m_SegmentedWriteBuffer(), m_DeviceName()
{
    // The serial server calls back into this accessor for every dictionary access.
    m_DwenServer.setDwenAccessibleObject(this);
}

CCANopenSlaveDwenAccessor::~CCANopenSlaveDwenAccessor()
{
    // The server thread is stopped before the accessor's members are destroyed.
    m_DwenServer.stopServerThread();
}

TErrCode CCANopenSlaveDwenAccessor::startDwenServer(uint32_t BaudRate)
{
    if (m_DeviceName.empty())
        return ERR_NO_DEVICE_NAME;
    // On an open connection only the baud rate changes, and the call reports success whatever
    // changeBaudRate returns.
    if (m_DwenServer.isConnected()) {
        (void)m_DwenServer.changeBaudRate(BaudRate);
        return 0;
    }
    const TErrCode r = m_DwenServer.openSerialConnection(m_DeviceName.c_str(), BaudRate);
    if (r < 0) {
        logReturnCode(r);
        return r;
    }
    return m_DwenServer.startServerThread();
}

TSdoAbortCode CCANopenSlaveDwenAccessor::dwenWriteObjDicEntry(const void* pData, uint16_t Size,
                                                              const CObjDicIndex& Index)
{
    if (m_SDOServer == nullptr)
        return SDO_ABORT_DATA_OD;
    // A single write carries at most the four bytes of an expedited download.
    if (Size > 4)
        return SDO_ABORT_DATA_LONG;
    // The request carries the server's receive identifier, as a CAN request would.
    CSDOMsg Request(m_SDOServer->getCanId());
    Request.setDownloadReq(Index.index(), Index.subIndex(), Size);
    Request.setData(pData, Size, false);
    CSDOMsg Response;
    // Only the abort code matters; the response frame is dropped.
    return m_SDOServer->processSingleAccess(Request, Response);
}

TSdoAbortCode CCANopenSlaveDwenAccessor::dwenReadObjDicEntry(void* pBuffer, uint16_t Size, const CObjDicIndex& Index)
{
    if (m_SDOServer == nullptr)
        return SDO_ABORT_DATA_OD;
    CSDOMsg Request(m_SDOServer->getCanId());
    Request.setUploadReq(Index.index(), Index.subIndex());
    CSDOMsg Response;
    const TSdoAbortCode Abort = m_SDOServer->processSingleAccess(Request, Response);
    if (Abort != 0)
        return Abort;
    if (pBuffer != nullptr)
        std::memcpy(pBuffer, Response.expeditedData(), std::min<uint16_t>(Size, 4));
    return 0;
}

TSdoAbortCode CCANopenSlaveDwenAccessor::dwenInitSegmentedRead(CDwenDataTransfer& Transfer)
{
    Transfer.IDwenAccessibleData = nullptr;
    if (m_SDOServer == nullptr)
        return SDO_ABORT_DATA_OD;
    CLocalObjDicEntry* pEntry = m_SDOServer->findObjDicEntry(Transfer.ObjDicIndex);
    if (pEntry == nullptr)
        return SDO_ABORT_NOT_EXIST;
    if (pEntry->accessType() == OD_WO)
        return SDO_ABORT_WRITEONLY;
    // Segment reads copy straight from m_pData, so only entries stored behind a data pointer are
    // served.
    if (pEntry->storageType() != ODS_DATA_PTR || pEntry->m_pData == nullptr)
        return SDO_ABORT_UNSUPPORTED;
    uint32_t HookCode = 0;
    if (!m_SDOServer->notifyObjDicRead(Transfer.ObjDicIndex.index(), Transfer.ObjDicIndex.subIndex(), HookCode))
        return HookCode != 0 ? HookCode : static_cast<TSdoAbortCode>(SDO_ABORT_GENERAL);
    // The entry is recorded only after every check passes.
    Transfer.IDwenAccessibleData = pEntry;
    Transfer.DataSize = pEntry->dataSize();
    return 0;
}

TSdoAbortCode CCANopenSlaveDwenAccessor::dwenReadSegment(CDwenDataTransfer& Transfer, void* pBuffer, uint8_t Count)
{
    CLocalObjDicEntry* pEntry = entryOf(Transfer);
    if (pEntry == nullptr || m_SDOServer == nullptr)
        return SDO_ABORT_GENERAL;
    // With a 10-byte entry, 7 bytes already read and 7 more requested, 14 > 10 gives 0x06070012.
    if (static_cast<uint64_t>(Transfer.TransferedBytes) + Count > pEntry->dataSize())
        return SDO_ABORT_DATA_LONG;
    CObjDicAccessGuard Guard(m_SDOServer->objectDictionary());
    if (Count > 0 && pBuffer != nullptr && pEntry->m_pData != nullptr)
        std::memcpy(pBuffer, static_cast<const uint8_t*>(pEntry->m_pData) + Transfer.TransferedBytes, Count);
    return 0;
}

TSdoAbortCode CCANopenSlaveDwenAccessor::dwenInitSegmentedWrite(CDwenDataTransfer& Transfer)
{
    Transfer.IDwenAccessibleData = nullptr;
    if (m_SDOServer == nullptr)
        return SDO_ABORT_DATA_OD;
    CLocalObjDicEntry* pEntry = m_SDOServer->findObjDicEntry(Transfer.ObjDicIndex);
    if (pEntry == nullptr)
        return SDO_ABORT_NOT_EXIST;
    if (pEntry->accessType() == OD_CONST || pEntry->accessType() == OD_RO)
        return SDO_ABORT_READONLY;
    uint32_t HookCode = 0;
    if (!m_SDOServer->notifyObjDicWrite(Transfer.ObjDicIndex.index(), Transfer.ObjDicIndex.subIndex(), HookCode))
        return HookCode != 0 ? HookCode : static_cast<TSdoAbortCode>(SDO_ABORT_GENERAL);
    // For a 4-byte fixed entry, an announced 6 gives 0x06070012 and an announced 2 gives
    // 0x06070013.
    if (pEntry->canopenDataType().size() > 0 && Transfer.DataSize != pEntry->dataSize())
        return Transfer.DataSize > pEntry->dataSize() ? SDO_ABORT_DATA_LONG : SDO_ABORT_DATA_SHORT;
    // An entry that keeps its value in its own buffer takes no more than
    // that buffer holds; no transfer brings more than a CAN download may.
    if (pEntry->holdsOwnValue() && Transfer.DataSize > pEntry->dataSize())
        return SDO_ABORT_DATA_LONG;
    if (Transfer.DataSize > CSDOServer::MaxTransferSize)
        return SDO_ABORT_DATA_LONG;
    Transfer.IDwenAccessibleData = pEntry;
    // The buffer grows with the segments that arrive.
    m_SegmentedWriteBuffer.clear();
    // A buffer whose capacity grew past 4096 bytes is given back.
    if (m_SegmentedWriteBuffer.capacity() > 4096)
        std::vector<uint8_t>().swap(m_SegmentedWriteBuffer);
    return 0;
}

TSdoAbortCode CCANopenSlaveDwenAccessor::dwenWriteSegment(CDwenDataTransfer& Transfer, void* pData, uint8_t Count)
{
    CLocalObjDicEntry* pEntry = entryOf(Transfer);
    if (pEntry == nullptr || m_SDOServer == nullptr)
        return SDO_ABORT_GENERAL;
    const uint64_t End = static_cast<uint64_t>(Transfer.TransferedBytes) + Count;
    // Bytes beyond the announced size are refused.
    if (End > Transfer.DataSize)
        return SDO_ABORT_DATA_LONG;
    if (m_SegmentedWriteBuffer.size() < End)
        m_SegmentedWriteBuffer.resize(static_cast<size_t>(End), 0);
    if (Count > 0 && pData != nullptr)
        std::memcpy(m_SegmentedWriteBuffer.data() + Transfer.TransferedBytes, pData, Count);
    // The entry is written only when the last announced byte has arrived.
    if (End < Transfer.DataSize)
        return 0;

    // Zero-padded to the entry's size, because BufferSize promises that many bytes.
    if (m_SegmentedWriteBuffer.size() < pEntry->dataSize())
        m_SegmentedWriteBuffer.resize(pEntry->dataSize(), 0);
    CSdoTransferData Record;
    Record.DataBuffer = m_SegmentedWriteBuffer.data();
    Record.BufferSize = pEntry->dataSize();
    Record.ObjDictEntry = pEntry;
    Record.ObjectDictionary = m_SDOServer->objectDictionary();
    Record.SdoAbortCode = 0;
    Record.WriteParam = nullptr;
    Record.TransferedBytes = static_cast<uint32_t>(End);
    Record.Expedited = false;
    pEntry->storeReceivedData(Record);
    return Record.SdoAbortCode;
}

} // namespace Kelvo
