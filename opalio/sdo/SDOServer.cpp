/*
 * Answers SDO requests on the local object dictionary. processRxMsg takes the server lock, has
 * processRxSdo fill the shared m_TxSDO frame, and sends it unless it is blocked or the request was
 * a client abort. processRxSdo sends block transfers to the block transfer handler and routes
 * everything else by command specifier to the initiate and segment handlers for download and
 * upload. Any nonzero abort code resets the transfer state and turns the response into an abort
 * frame. Segmented transfers keep their state between requests in m_SdoTransfer,
 * m_SdoTransferBuffer, the segment flags and the toggle bit, and resetTransfer clears it.
 */
#include <opalio/sdo/SDOServer.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>

#include <algorithm>
#include <cstring>

namespace Kelvo {

namespace {
// Both constant and read-only entries refuse writes; every other access type passes.
bool isReadOnly(const CLocalObjDicEntry* pEntry)
{
    return pEntry->accessType() == OD_CONST || pEntry->accessType() == OD_RO;
}

// n zero bytes; a buffer grown far beyond the default is given back.
void prepareBuffer(std::vector<uint8_t>& Buffer, size_t n)
{
    // The buffer is swapped for a fresh default-sized one only when the new size fits the default.
    // With capacity 4096 and n = 64 the memory is given back; with n = 200 the large capacity is
    // kept and reused by assign.
    if (Buffer.capacity() > CSDOServer::DefaultTransferBufSize && n <= CSDOServer::DefaultTransferBufSize)
        std::vector<uint8_t>(CSDOServer::DefaultTransferBufSize).swap(Buffer);
    Buffer.assign(n, 0);
}

// A hook that refuses without setting a code still yields a nonzero result (0x08000000), because 0
// would read as success.
uint32_t refusal(bool Allowed, uint32_t AbortCode)
{
    if (Allowed)
        return 0;
    return AbortCode != 0 ? AbortCode : static_cast<uint32_t>(SDO_ABORT_GENERAL);
}
} // namespace

// Node 5 listens on 0x605 and answers on 0x585. For any uint8_t node id, OR with 0x600 gives the
// same value as adding it, since the low nine bits of 0x600 are zero.
CSDOServer::CSDOServer(uint8_t NodeId)
    : CCANListener(DEFAULT_COBID_SRV_SDO1_RX | NodeId, LISTENER_SDO),
      m_TxSDO(DEFAULT_COBID_SRV_SDO1_TX + NodeId),
      m_pObjDictionary(),
      m_SdoTransferBuffer(DefaultTransferBufSize, 0),
      m_SdoTransfer(),
      m_TransferObjDicIndex(),
      m_BlockTransferHandler(),
      m_ServerLock(),
      m_DownloadLimit(0),
      m_LastToggle(false),
      m_SegmentedDownload(false),
      m_SegmentedUpload(false),
      m_FirstSegment(false)
{
    // The dictionary is created in the body because it is handed this server.
    m_pObjDictionary.reset(new CLocalObjDictionary(this));
    m_BlockTransferHandler.reset(new CSDOServerBlockTransferHandler(this));
    // Puts the flags, the limit and the 64-byte buffer into the idle state every transfer starts
    // from.
    resetTransfer();
}

CSDOServer::CSDOServer(uint32_t RxId, uint32_t TxId)
    : CCANListener(RxId, LISTENER_SDO),
      m_TxSDO(TxId),
      m_pObjDictionary(),
      m_SdoTransferBuffer(DefaultTransferBufSize, 0),
      m_SdoTransfer(),
      m_TransferObjDicIndex(),
      m_BlockTransferHandler(),
      m_ServerLock(),
      m_DownloadLimit(0),
      m_LastToggle(false),
      m_SegmentedDownload(false),
      m_SegmentedUpload(false),
      m_FirstSegment(false)
{
    // The block handler exists even without a dictionary, because processRxMsg and processRxSdo
    // dereference it on every frame.
    m_BlockTransferHandler.reset(new CSDOServerBlockTransferHandler(this));
    resetTransfer();
}

CSDOServer::~CSDOServer()
{
    // Leaving the bus comes before any member is destroyed.
    leaveBus();
    // The watchdog's expiry takes the server lock: it goes before the lock.
    m_BlockTransferHandler.reset();
    m_pObjDictionary.reset();
}

void CSDOServer::setBus(CCANopenBus* pBus)
{
    CCANListener::setBus(pBus);
}

// Default hook: every write is allowed and the code is left untouched. An override returns false
// to refuse, optionally with its own abort code.
bool CSDOServer::notifyObjDicWrite(uint16_t, uint8_t, uint32_t&)
{
    return true;
}

// Default read hook; same contract as the write hook.
bool CSDOServer::notifyObjDicRead(uint16_t, uint8_t, uint32_t&)
{
    return true;
}

// Virtual, so a derived server can send its frames elsewhere. Without a bus it fails with
// BUS_ERR_NOT_CONNECTED.
TErrCode CSDOServer::writeCANMsg(const CCANMsg& rMsg)
{
    CCANopenBus* pBus = getBus();
    if (pBus == nullptr)
        return BUS_ERR_NOT_CONNECTED;
    return pBus->writeMsg(rMsg);
}

TErrCode CSDOServer::sendAbortMsg(uint16_t Index, uint8_t Sub, uint32_t Code)
{
    // m_TxSDO is shared with request handling, so it is overwritten only under the server lock.
    CGuard Guard(m_ServerLock);
    m_TxSDO.setAbortMsg(Index, Sub, Code);
    // Clears a blocked mark that an earlier client abort may have left on the frame.
    m_TxSDO.setBlocked(false);
    return writeCANMsg(m_TxSDO);
}

void CSDOServer::setDefaultCOBIDs(uint8_t NodeId)
{
    // The listener's identifier changes under the bus lock, which comes
    // before the server lock: it is changed without the server lock held.
    setCanId(DEFAULT_COBID_SRV_SDO1_RX | NodeId);
    CGuard Guard(m_ServerLock);
    // The transmit identifier is stored in m_TxSDO, which the server lock guards.
    m_TxSDO.setID(DEFAULT_COBID_SRV_SDO1_TX + NodeId);
}

CLocalObjDicEntry* CSDOServer::findObjDicEntry(const CObjDicIndex& Index) const
{
    // Null when the server was built without a dictionary.
    return m_pObjDictionary ? m_pObjDictionary->findObjDicEntry(Index) : nullptr;
}

CLocalObjDicEntry* CSDOServer::findObjDicEntry(uint16_t Index, uint8_t Sub) const
{
    return findObjDicEntry(CObjDicIndex(Index, Sub));
}

CLocalObjDicEntry* CSDOServer::addObjDicEntry(uint16_t Index, uint8_t Sub, void* pData, uint32_t DataSize,
                                              eStdDataType DataType, eEndianHandling EndianHandling,
                                              eObjDicEntryAccessType DataAccess, eObjDicPdoMapping PdoMapping,
                                              IRemotelyAccessible* DataObject)
{
    // Without a dictionary no entry can be added.
    if (!m_pObjDictionary)
        return nullptr;
    return m_pObjDictionary->addObjDicEntry(Index, Sub, pData, DataSize, DataType, EndianHandling, DataAccess,
                                            PdoMapping, DataObject);
}

CLocalObjDicEntry* CSDOServer::addConstObjDicEntry(uint16_t Index, uint8_t Sub, uint32_t Value,
                                                   eStdDataType DataType, eEndianHandling EndianHandling,
                                                   eObjDicEntryAccessType DataAccess)
{
    if (!m_pObjDictionary)
        return nullptr;
    return m_pObjDictionary->addConstObjDicEntry(Index, Sub, Value, DataType, EndianHandling, DataAccess);
}

void CSDOServer::setObjDicSerializer(IObjDicSerializer* pSerializer)
{
    // When there is no dictionary to receive the serializer, it is deleted here.
    if (m_pObjDictionary)
        m_pObjDictionary->setObjDicSerializer(pSerializer);
    else
        delete pSerializer;
}

void CSDOServer::resetTransfer()
{
    // Ends any segmented download or upload. m_LastToggle keeps its value, but the next initiate
    // sets m_FirstSegment, which makes the old bit irrelevant.
    m_SdoTransfer.reset();
    m_SdoTransfer.WriteParam = nullptr;
    m_SegmentedDownload = false;
    m_SegmentedUpload = false;
    m_FirstSegment = false;
    m_DownloadLimit = 0;
    prepareBuffer(m_SdoTransferBuffer, DefaultTransferBufSize);
}

void CSDOServer::processRxMsg(const CCANMsg& rMsg)
{
    // A remote frame is no request.
    if (rMsg.isRTR())
        return;
    // ClientAbort is decided before processRxSdo runs, because that call can change the block
    // handler's state.
    CGuard Guard(m_ServerLock);
    // While a block runs, only 0x80 is the client's abort: other bytes from
    // 0x81 on are segments with the last-segment bit.
    const bool ClientAbort = m_BlockTransferHandler->state() == SDO_BLOCK_TRANSFER_STATE_RUNNING
        ? CSDOMsg::isCmdAbort2(rMsg)
        : CSDOMsg::isCmdAbort(rMsg);
    processRxSdo(rMsg, m_TxSDO);
    // A client abort is never answered.
    if (ClientAbort)
        return;
    // A blocked frame means processRxSdo chose not to answer. A send failure is ignored.
    if (!m_TxSDO.isBlocked())
        (void)writeCANMsg(m_TxSDO);
}

uint32_t CSDOServer::processRxSdo(const CCANMsg& Request, CSDOMsg& Response)
{
    CGuard Guard(m_ServerLock);
    // Each request is answered unless a branch below blocks the response.
    Response.setBlocked(false);
    const uint8_t Spec = CSDOMsg::getCmdSpecifier(Request);
    uint32_t Abort = 0;
    bool BlockTransfer = false;
    const eBlockTransferState BlockState = m_BlockTransferHandler->state();
    // A block download request goes to the handler, as does every frame while a block runs, and an
    // abort that arrives after a block has finished.
    if (Spec == OPALO_SDO_CMD_BLOCK_DOWNLOAD_CCS || BlockState == SDO_BLOCK_TRANSFER_STATE_RUNNING
        || (BlockState == SDO_BLOCK_TRANSFER_STATE_FINISHED && CSDOMsg::isCmdAbort2(Request))) {
        BlockTransfer = true;
        Abort = m_BlockTransferHandler->handle(Request, Response);
    } else if (Spec == OPALO_SDO_CMD_ABORT) {
        // The client's abort of a plain SDO transfer gets no answer and is reported as code 0.
        Response.setBlocked(true);
        return 0;
    } else {
        // Segment frames (specifiers 0 and 3) carry data where an index would be, so the index of
        // the transfer they continue is kept. The abort frame below reports that index.
        if (Spec != 0 && Spec != 3)
            m_TransferObjDicIndex = CObjDicIndex(CSDOMsg::getMsgIndexOD(Request), CSDOMsg::getMsgSubIndexOD(Request));
        // A server without a dictionary refuses every non-block request with 0x08000023.
        if (!m_pObjDictionary) {
            Abort = SDO_ABORT_DATA_OD;
        } else {
            // 0 is a download segment, 1 an initiate download, 2 an initiate upload and 3 an
            // upload segment. Other values are refused with 0x05040001.
            switch (Spec) {
            case 0:
                Abort = downloadSegment(Request, Response);
                break;
            case 1:
                Abort = initiateDownload(Request, Response);
                break;
            case 2:
                Abort = initiateUpload(Request, Response);
                break;
            case 3:
                Abort = uploadSegment(Request, Response);
                break;
            default:
                Abort = SDO_ABORT_CMD;
                break;
            }
        }
    }
    // Any abort drops the segmented transfer in progress and replaces the prepared answer with an
    // abort frame. The frame names the block handler's index for block transfers and
    // m_TransferObjDicIndex otherwise.
    if (Abort != 0) {
        resetTransfer();
        if (BlockTransfer)
            Response.setAbortMsg(m_BlockTransferHandler->transferIndex(), m_BlockTransferHandler->transferSubIndex(),
                                 Abort);
        else
            Response.setAbortMsg(m_TransferObjDicIndex.index(), m_TransferObjDicIndex.subIndex(), Abort);
        // The abort is sent even if the handler had blocked the response.
        Response.setBlocked(false);
    }
    return Abort;
}

uint32_t CSDOServer::checkDownload(const CObjDicIndex& Index, const CCANMsg& Request, CLocalObjDicEntry*& pEntry)
{
    pEntry = m_pObjDictionary->findObjDicEntry(Index);
    if (pEntry == nullptr)
        return SDO_ABORT_NOT_EXIST;
    if (isReadOnly(pEntry))
        return SDO_ABORT_READONLY;

    bool Expedited = false;
    bool SizeIndicated = false;
    uint32_t Indicated = 0;
    CSDOMsg::getInitiateDownloadParam(Request, Expedited, SizeIndicated, Indicated);
    const uint32_t EntrySize = pEntry->dataSize();
    // A type with a nonzero size has a fixed length, and the indicated size must match it exactly.
    const bool FixedSize = pEntry->canopenDataType().size() > 0;
    // For a 4-byte entry, an indicated 2 gives 0x06070013 and an indicated 8 gives 0x06070012.
    if (SizeIndicated && FixedSize) {
        if (Indicated < EntrySize)
            return SDO_ABORT_DATA_SHORT;
        if (Indicated > EntrySize)
            return SDO_ABORT_DATA_LONG;
    }
    // An entry that keeps its value in its own buffer takes no more than
    // that buffer holds.
    if (SizeIndicated && !FixedSize && pEntry->holdsOwnValue() && Indicated > EntrySize)
        return SDO_ABORT_DATA_LONG;
    // Without size indication an expedited frame fills at most 4 bytes: a
    // fixed-size entry above 4 bytes cannot be filled.
    if (Expedited && !SizeIndicated && FixedSize && EntrySize > 4)
        return SDO_ABORT_DATA_SHORT;
    // The hook runs last, so it only sees writes that passed every other check.
    uint32_t HookCode = 0;
    const bool WriteAllowed = notifyObjDicWrite(Index.index(), Index.subIndex(), HookCode);
    return refusal(WriteAllowed, HookCode);
}

uint32_t CSDOServer::downloadExpedited(CLocalObjDicEntry* pEntry, const CCANMsg& Request,
                                       std::vector<uint8_t>& Buffer)
{
    bool Expedited = false;
    bool SizeIndicated = false;
    uint32_t Count = 0;
    CSDOMsg::getInitiateDownloadParam(Request, Expedited, SizeIndicated, Count);
    if (!SizeIndicated) {
        // Size unspecified: the value is as long as the entry, up to the
        // four bytes of the frame.
        const bool Bounded = pEntry->canopenDataType().size() > 0 || pEntry->holdsOwnValue();
        // Without size indication, a fixed or self-held entry of 2 bytes takes 2 bytes from the
        // frame, and any other entry takes all 4.
        Count = Bounded ? std::min<uint32_t>(4, pEntry->dataSize()) : 4;
    }
    // The buffer is at least the entry's size, so the bytes beyond Count are zero. An 8-byte
    // self-held entry receiving 3 bytes sees bytes 3 to 7 as zero.
    prepareBuffer(Buffer, std::max(Count, pEntry->dataSize()));
    // The expedited value starts at byte 4 of the frame.
    Request.copyDataBytes(Buffer.data(), 4, Count);
    return storeValue(pEntry, Buffer, Count);
}

uint32_t CSDOServer::storeValue(CLocalObjDicEntry* pEntry, std::vector<uint8_t>& Buffer, uint32_t Count)
{
    const uint32_t EntrySize = pEntry->dataSize();
    // A fixed-size entry takes exactly its own length, checked again here for segmented downloads.
    if (pEntry->canopenDataType().size() > 0) {
        if (Count < EntrySize)
            return SDO_ABORT_DATA_SHORT;
        if (Count > EntrySize)
            return SDO_ABORT_DATA_LONG;
    }
    // BufferSize is the entry's size, so the buffer must really hold that many bytes.
    if (Buffer.size() < EntrySize)
        Buffer.resize(EntrySize, 0);
    CSdoTransferData Transfer;
    Transfer.DataBuffer = Buffer.data();
    Transfer.BufferSize = EntrySize;
    Transfer.ObjDictEntry = pEntry;
    Transfer.ObjectDictionary = m_pObjDictionary.get();
    Transfer.SdoAbortCode = 0;
    Transfer.WriteParam = nullptr;
    Transfer.TransferedBytes = Count;
    // The mark follows the byte count, not the frame type, so a segmented download of 3 bytes is
    // also marked expedited.
    Transfer.Expedited = Count <= 4;
    pEntry->storeReceivedData(Transfer);
    // The entry reports a failed store through SdoAbortCode; 0 means stored.
    return Transfer.SdoAbortCode;
}

uint32_t CSDOServer::initiateDownload(const CCANMsg& Request, CSDOMsg& Response)
{
    // A new initiate discards any transfer still in progress.
    resetTransfer();
    const uint16_t Index = m_TransferObjDicIndex.index();
    const uint8_t Sub = m_TransferObjDicIndex.subIndex();
    CLocalObjDicEntry* pEntry = nullptr;
    if (const uint32_t Refused = checkDownload(m_TransferObjDicIndex, Request, pEntry))
        return Refused;

    bool Expedited = false;
    bool SizeIndicated = false;
    uint32_t Indicated = 0;
    CSDOMsg::getInitiateDownloadParam(Request, Expedited, SizeIndicated, Indicated);
    // The reply is prepared before the value is stored; a failed store makes processRxSdo replace
    // it with an abort.
    Response.setInitiateDownloadResp(Index, Sub);
    if (Expedited)
        return downloadExpedited(pEntry, Request, m_SdoTransferBuffer);

    m_SdoTransfer.ObjDictEntry = pEntry;
    m_SdoTransfer.ObjectDictionary = m_pObjDictionary.get();
    m_SdoTransfer.TransferedBytes = 0;
    m_SdoTransfer.SdoAbortCode = 0;
    m_SdoTransfer.WriteParam = nullptr;
    m_SdoTransfer.Expedited = false;
    // An indicated 100 bytes limits the download to 100, and an indicated 20 MiB is capped at 16
    // MiB. Without indication a self-held entry limits it to its own size.
    if (SizeIndicated)
        m_DownloadLimit = std::min(Indicated, MaxTransferSize);
    else
        m_DownloadLimit = pEntry->holdsOwnValue() ? pEntry->dataSize() : MaxTransferSize;
    // Emptied so the first segment's data lands at offset 0.
    prepareBuffer(m_SdoTransferBuffer, 0);
    m_SegmentedDownload = true;
    m_FirstSegment = true;
    return 0;
}

// The first segment of a transfer starts the toggle sequence; every later
// segment must alternate it. On acceptance ResponseToggle is the toggle bit
// of the answer.
bool CSDOServer::acceptSegmentToggle(const CCANMsg& Request, bool& ResponseToggle)
{
    const bool Toggle = CSDOMsg::isMsgToggleBitSet(Request);
    if (!m_FirstSegment && Toggle == m_LastToggle)
        return false;
    // The first segment is accepted with either toggle bit and answered with 0. After that a bit
    // equal to the last one is refused: toggles 0, 1, 0 pass, and 1 followed by 1 aborts with
    // 0x05030000.
    ResponseToggle = m_FirstSegment ? false : Toggle;
    m_FirstSegment = false;
    m_LastToggle = ResponseToggle;
    return true;
}

uint32_t CSDOServer::downloadSegment(const CCANMsg& Request, CSDOMsg& Response)
{
    // A segment without an initiated download is refused with 0x08000000.
    if (!m_SegmentedDownload)
        return SDO_ABORT_GENERAL;
    bool ResponseToggle = false;
    if (!acceptSegmentToggle(Request, ResponseToggle))
        return SDO_ABORT_TOGGLE_BIT;
    Response.setSegDownloadResp();
    if (ResponseToggle)
        Response.toggle();

    const bool Last = CSDOMsg::isLastSegment(Request);
    // Segments before the last always carry 7 bytes; the last one states its own count.
    const uint32_t Count = Last ? CSDOMsg::getSegDataSize(Request) : 7;
    // The sum is done in 64 bits so it cannot wrap. With a limit of 10, 7 bytes already received
    // and 7 more arriving, 14 > 10 gives 0x06070012.
    const uint64_t NewSize = static_cast<uint64_t>(m_SdoTransfer.TransferedBytes) + Count;
    if (NewSize > m_DownloadLimit)
        return SDO_ABORT_DATA_LONG;
    // The buffer grows exactly to the received length, so storeValue sees the true count.
    m_SdoTransferBuffer.resize(static_cast<size_t>(NewSize));
    // Segment data starts at byte 1 of the frame.
    Request.copyDataBytes(m_SdoTransferBuffer.data() + m_SdoTransfer.TransferedBytes, 1, Count);
    m_SdoTransfer.TransferedBytes = static_cast<uint32_t>(NewSize);
    if (!Last)
        return 0;
    return finishDownload();
}

uint32_t CSDOServer::finishDownload()
{
    // Storing and resetting happen whether or not the store succeeds; the code is passed back to
    // processRxSdo.
    const uint32_t Abort = storeValue(m_SdoTransfer.ObjDictEntry, m_SdoTransferBuffer, m_SdoTransfer.TransferedBytes);
    resetTransfer();
    return Abort;
}

uint32_t CSDOServer::checkUpload(const CObjDicIndex& Index, CLocalObjDicEntry*& pEntry)
{
    pEntry = m_pObjDictionary->findObjDicEntry(Index);
    if (pEntry == nullptr)
        return SDO_ABORT_NOT_EXIST;
    // Only write-only entries refuse reads; constant, read-only and read-write entries pass on to
    // the hook.
    if (pEntry->accessType() == OD_WO)
        return SDO_ABORT_WRITEONLY;
    uint32_t HookCode = 0;
    const bool ReadAllowed = notifyObjDicRead(Index.index(), Index.subIndex(), HookCode);
    return refusal(ReadAllowed, HookCode);
}

uint32_t CSDOServer::uploadExpedited(CLocalObjDicEntry* pEntry, CSDOMsg& Response, std::vector<uint8_t>& Buffer)
{
    const uint32_t Size = pEntry->dataSize();
    // The entry gets the 64-byte default buffer to copy its value into, even though at most 4
    // bytes go out.
    prepareBuffer(Buffer, DefaultTransferBufSize);
    CSdoTransferData Transfer;
    Transfer.DataBuffer = Buffer.data();
    Transfer.BufferSize = static_cast<uint32_t>(Buffer.size());
    Transfer.ObjDictEntry = pEntry;
    Transfer.ObjectDictionary = m_pObjDictionary.get();
    Transfer.SdoAbortCode = 0;
    Transfer.WriteParam = nullptr;
    Transfer.TransferedBytes = 0;
    Transfer.Expedited = true;
    pEntry->copyDataForTransmission(Transfer);
    if (Transfer.SdoAbortCode == 0) {
        // Bytes 4 to 7 of the frame take the value, and bytes past the entry's size are zeroed: a
        // 2-byte value fills bytes 4 and 5, and bytes 6 and 7 become 0.
        for (uint32_t i = 0; i < 4; ++i)
            Response[4 + i] = i < Size ? Buffer[i] : 0;
    }
    return Transfer.SdoAbortCode;
}

uint32_t CSDOServer::processSingleAccess(const CCANMsg& Request, CSDOMsg& Response)
{
    CGuard Guard(m_ServerLock);
    Response.setBlocked(false);
    const CObjDicIndex Index(CSDOMsg::getMsgIndexOD(Request), CSDOMsg::getMsgSubIndexOD(Request));
    const uint8_t Spec = CSDOMsg::getCmdSpecifier(Request);
    // A local buffer leaves m_SdoTransferBuffer and the CAN transfer untouched.
    std::vector<uint8_t> Buffer;
    CLocalObjDicEntry* pEntry = nullptr;
    uint32_t Abort = 0;
    if (!m_pObjDictionary) {
        Abort = SDO_ABORT_DATA_OD;
    } else if (Spec == 1 && CSDOMsg::isMsgExpeditedTransfer(Request)) {
        Abort = checkDownload(Index, Request, pEntry);
        if (Abort == 0) {
            Response.setInitiateDownloadResp(Index.index(), Index.subIndex());
            Abort = downloadExpedited(pEntry, Request, Buffer);
        }
    } else if (Spec == 2) {
        Abort = checkUpload(Index, pEntry);
        if (Abort == 0) {
            // Above 4 bytes the answer starts a segmented upload, which
            // this path does not continue: it carries the entry's size.
            const uint32_t Size = pEntry->dataSize();
            Response.setInitiateUploadResp(Index.index(), Index.subIndex(), Size);
            if (Size <= 4)
                Abort = uploadExpedited(pEntry, Response, Buffer);
        }
    } else {
        Abort = SDO_ABORT_CMD;
    }
    // The response becomes an abort frame naming the requested index.
    if (Abort != 0)
        Response.setAbortMsg(Index.index(), Index.subIndex(), Abort);
    return Abort;
}

uint32_t CSDOServer::initiateUpload(const CCANMsg&, CSDOMsg& Response)
{
    // Any transfer still in progress is discarded before the new upload starts.
    resetTransfer();
    CLocalObjDicEntry* pEntry = nullptr;
    if (const uint32_t Refused = checkUpload(m_TransferObjDicIndex, pEntry))
        return Refused;

    // An empty value goes as a segmented upload of size 0: an expedited
    // frame always means at least one byte.
    const uint32_t Size = pEntry->dataSize();
    Response.setInitiateUploadResp(m_TransferObjDicIndex.index(), m_TransferObjDicIndex.subIndex(), Size);
    // Sizes 1 to 4 go out expedited. Size 0 or size 10 starts a segmented upload.
    if (Size >= 1 && Size <= 4)
        return uploadExpedited(pEntry, Response, m_SdoTransferBuffer);
    m_SdoTransfer.ObjDictEntry = pEntry;
    m_SdoTransfer.ObjectDictionary = m_pObjDictionary.get();
    m_SdoTransfer.TransferedBytes = 0;
    m_SdoTransfer.SdoAbortCode = 0;
    m_SdoTransfer.WriteParam = nullptr;
    m_SdoTransfer.Expedited = false;
    m_SegmentedUpload = true;
    m_FirstSegment = true;
    return 0;
}

uint32_t CSDOServer::uploadSegment(const CCANMsg& Request, CSDOMsg& Response)
{
    // An upload segment without an initiated upload is refused with 0x08000000.
    if (!m_SegmentedUpload)
        return SDO_ABORT_GENERAL;
    bool ResponseToggle = false;
    if (!acceptSegmentToggle(Request, ResponseToggle))
        return SDO_ABORT_TOGGLE_BIT;
    Response.setSegUploadResp();
    if (ResponseToggle)
        Response.toggle();

    CLocalObjDicEntry* pEntry = m_SdoTransfer.ObjDictEntry;
    const uint32_t Size = pEntry->dataSize();
    // Segments are read straight from m_pData, so a non-empty entry must keep its value behind a
    // data pointer.
    if (Size > 0 && (pEntry->storageType() != ODS_DATA_PTR || pEntry->m_pData == nullptr))
        return SDO_ABORT_UNSUPPORTED;
    // The entry may have shrunk between segments.
    const uint32_t Remaining = Size > m_SdoTransfer.TransferedBytes ? Size - m_SdoTransfer.TransferedBytes : 0;
    uint8_t n = 0;
    {
        // The dictionary's access guard is held while the entry's memory is read.
        CObjDicAccessGuard Guard(m_pObjDictionary.get());
        const uint8_t* pData = Remaining > 0 ? static_cast<const uint8_t*>(pEntry->m_pData) + m_SdoTransfer.TransferedBytes
                                             : nullptr;
        // setData places as many of the remaining bytes as the segment holds and returns that
        // count.
        n = Response.setData(pData, Remaining, CSDOMsg::INDICATE_SIZE);
    }
    m_SdoTransfer.TransferedBytes += n;
    // A 10-byte entry goes out as 7 bytes, then 3 bytes, and the second segment is marked last. An
    // empty entry ends with its first segment, which carries 0 bytes.
    if (m_SdoTransfer.TransferedBytes >= Size) {
        Response.setLastSegment();
        resetTransfer();
    }
    return 0;
}

} // namespace Kelvo
