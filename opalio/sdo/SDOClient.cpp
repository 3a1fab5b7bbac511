/*
 * Implements the SDO client side: expedited and segmented upload and download, block download
 * through the owned block handler, and an asynchronous upload. Received frames land in a one-slot
 * mailbox through processRxMsg. Every exchange goes through transferData, which empties the
 * mailbox, sends the request and waits for one response. Synchronous transfers refuse to run where
 * waiting is refused and hold m_TransferMutex, so only one transfer of the client exchanges frames
 * at a time. Server aborts come back as negative error codes, and a wrong response makes the
 * client send an abort itself.
 */
#include <opalio/sdo/SDOClient.h>

#include <kelvo/PollingTimer.h>
#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/device/IdentityObject.h>

#include <algorithm>
#include <cstring>

namespace Kelvo {

namespace {
constexpr TErrCode ERR_WRONG_RESPONSE = -1028;
constexpr TErrCode ERR_TOGGLE = -1026;
constexpr TErrCode ERR_TIMEOUT = -1027;
constexpr TErrCode ERR_OUT_OF_MEM = -1032;
constexpr TErrCode ERR_DATA_LONG = -1043;
constexpr TErrCode ERR_ASYNC_NO_RESPONSE = -208;
constexpr TErrCode ERR_ASYNC_SEGMENTED = -201;

// Sets an atomic time-out for the object's lifetime and puts the old value back on destruction, on
// every return path.
class CTimeoutRestorer {
public:
    CTimeoutRestorer(std::atomic<uint32_t>& Timeout, uint32_t Temporary) : m_Timeout(Timeout), m_Saved(Timeout.load())
    {
        m_Timeout = Temporary;
    }
    ~CTimeoutRestorer() { m_Timeout = m_Saved; }

private:
    std::atomic<uint32_t>& m_Timeout;
    uint32_t m_Saved;
};
} // namespace

// Listens on DEFAULT_COBID_SDO_RX + NodeId for responses and sends on DEFAULT_COBID_SDO_TX |
// NodeId; the block handler gets the same transmit id.
CSDOClient::CSDOClient(uint8_t NodeId, uint32_t TransferTimeout)
    : CCANListener(DEFAULT_COBID_SDO_RX + NodeId, LISTENER_SDO),
      m_RxMBox(new CMsgBox<CSDOMsg>()),
      m_dwTxSdoID(DEFAULT_COBID_SDO_TX | NodeId),
      m_TransferTimeout(TransferTimeout),
      m_BlockTransferHandler(this, DEFAULT_COBID_SDO_TX | NodeId),
      m_AbortRequested(false),
      m_TransferMutex()
{
}

CSDOClient::~CSDOClient()
{
    leaveBus();
}

void CSDOClient::processRxMsg(const CCANMsg& rMsg)
{
    // A remote frame is no answer.
    if (rMsg.isRTR())
        return;
    // Converted to an SDO message and written to the mailbox, replacing any unread response and
    // waking a waiting read.
    CSDOMsg Msg;
    Msg = rMsg;
    m_RxMBox->write(Msg);
}

void CSDOClient::setBus(CCANopenBus* pBus)
{
    CCANListener::setBus(pBus);
}

void CSDOClient::setDefaultCOBIDs(uint8_t NodeId)
{
    setCanId(DEFAULT_COBID_SDO_RX + NodeId);
    setCobidClient(DEFAULT_COBID_SDO_TX | NodeId);
}

void CSDOClient::setCobidServer(uint32_t CobId)
{
    setCanId(CobId);
}

void CSDOClient::setCobidClient(uint32_t CobId)
{
    m_dwTxSdoID = CobId;
    // The block handler sends on the same identifier, so it is updated too.
    m_BlockTransferHandler.setRequestId(CobId);
}

uint32_t CSDOClient::setSdoTransferTimeoutDefault()
{
    CCANopenBus* pBus = getBus();
    // Without a bus the time-out stays as it was and is returned unchanged.
    if (pBus != nullptr)
        m_TransferTimeout = pBus->sdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL);
    return m_TransferTimeout;
}

uint32_t CSDOClient::setSdoTransferTimeoutPreop()
{
    CCANopenBus* pBus = getBus();
    if (pBus != nullptr)
        m_TransferTimeout = pBus->sdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL);
    return m_TransferTimeout;
}

TErrCode CSDOClient::sendMsg(const CCANMsg& Msg)
{
    CCANopenBus* pBus = getBus();
    if (pBus == nullptr)
        return BUS_ERR_NOT_CONNECTED;
    return pBus->writeMsg(Msg);
}

TErrCode CSDOClient::sendAbort(const CRemoteObjDicEntry& Entry, uint32_t AbortCode)
{
    CSDOMsg Abort(m_dwTxSdoID);
    Abort.setAbortMsg(Entry.index(), Entry.subIndex(), AbortCode);
    return sendMsg(Abort);
}

bool CSDOClient::namesEntry(const CSDOMsg& Response, const CRemoteObjDicEntry& Entry) const
{
    return Response.getIndexOD() == Entry.index() && Response.getSubIndexOD() == Entry.subIndex();
}

TErrCode CSDOClient::refuseWaitOnDispatchThread() const
{
    return CCANopenBus::refuseWaitOnDispatchThread(getBus(), "SDO transfer");
}

TErrCode CSDOClient::transferData(CSDOMsg& Request, CSDOMsg& Response, const CRemoteObjDicEntry& Entry)
{
    return transferData(Request, Response, Entry, m_TransferTimeout);
}

TErrCode CSDOClient::transferData(CSDOMsg& Request, CSDOMsg& Response, const CRemoteObjDicEntry& Entry,
                                  uint32_t Timeout_ms)
{
    // A late or repeated response of an earlier request must not be taken
    // for the answer to this one.
    m_RxMBox->drain();
    const TErrCode Written = sendMsg(Request);
    if (Written != 0)
        return Written;
    // Returns 0 for any response that is not an abort; callers check its command and entry.
    if (m_RxMBox->read(Response, Timeout_ms)) {
        if (CSDOMsg::isCmdAbort(Response)) {
            OPALO_TRACE(OPALO_TRACE_SDO, "SDO abort by server - code: %x", Response.getAbortCode());
            // The server's abort code is converted to an error code and negated.
            return -convAbortToErrCode(Response.getAbortCode());
        }
        return 0;
    }
    // The request message is reused for the time-out abort, so after a time-out the caller's
    // Request no longer holds its request.
    Request.setAbortMsg(Entry.index(), Entry.subIndex(), SDO_ABORT_TIMEOUT);
    (void)sendMsg(Request);
    OPALO_TRACE(OPALO_TRACE_SDO, "SDO Transfer timed out");
    return ERR_TIMEOUT;
}

// ---------------------------------------------------------------------------
// Upload

TErrCode CSDOClient::upload(CRemoteObjDicEntry& Entry, bool ConsiderEndian, ISdoTransferStatusListener* pListener,
                            bool& Padded)
{
    // Cleared first, so it is defined on every return.
    Padded = false;
    const TErrCode Refused = refuseWaitOnDispatchThread();
    if (Refused != 0)
        return Refused;
    CGuard Guard(m_TransferMutex);
    CSDOMsg Request(m_dwTxSdoID);
    CSDOMsg Response;
    Request.setUploadReq(Entry.index(), Entry.subIndex());
    TErrCode Result = transferData(Request, Response, Entry);
    if (Result != 0) {
        OPALO_TRACE(OPALO_TRACE_SDO, "ObjDic idx: %x  sub: %x read failed", Entry.index(), Entry.subIndex());
        return Result;
    }
    // The response must be an upload response naming the same index and sub-index.
    if (Response.cmdSpecifier() != OPALO_SDO_CMD_READ_RESP || !namesEntry(Response, Entry)) {
        sendAbort(Entry, SDO_ABORT_CMD);
        OPALO_TRACE(OPALO_TRACE_SDO, "RX SDO is no upload response");
        return ERR_WRONG_RESPONSE;
    }
    Entry.initDataStorage();
    // Expedited: the data came in this response. Padded is set when the response didn't indicate
    // the size, so handOver accepts more bytes than were asked for.
    if (Response.isExpeditedTransfer()) {
        Entry.readFromSDO(Response);
        Padded = !CSDOMsg::isSizeInidicated(Response);
        if (ConsiderEndian)
            Entry.switchEndianess(false);
        if (pListener != nullptr)
            pListener->notifyTransferStatus(Entry.getBufferSize(), Entry.getDataSize());
        return 0;
    }

    // Each segment has the response time-out of one exchange; the transfer
    // as a whole may take as long as the object needs.
    Request.setUploadReqSeg();
    // Each pass requests one segment. The request's toggle bit must come back in the response and
    // is then flipped for the next request.
    for (;;) {
        Result = transferData(Request, Response, Entry);
        if (Result != 0)
            return Result;
        if (Response.cmdSpecifier() != OPALO_SDO_CMD_READ_RESP_SEG) {
            sendAbort(Entry, SDO_ABORT_CMD);
            OPALO_TRACE(OPALO_TRACE_SDO, "RX SDO is no segmented upload response");
            return ERR_WRONG_RESPONSE;
        }
        if (Response.isToggleBitSet() != Request.isToggleBitSet()) {
            sendAbort(Entry, SDO_ABORT_TOGGLE_BIT);
            OPALO_TRACE(OPALO_TRACE_SDO, "Toggle bit not altered");
            return ERR_TOGGLE;
        }
        Request.toggle();
        // readFromSDO fails when the data outgrow what the entry can hold.
        if (!Entry.readFromSDO(Response)) {
            sendAbort(Entry, SDO_ABORT_OUT_OF_MEM);
            OPALO_TRACE(OPALO_TRACE_SDO, "Upload larger than %u bytes", CRemoteObjDicEntry::MAX_DATA_SIZE);
            return ERR_OUT_OF_MEM;
        }
        if (pListener != nullptr)
            pListener->notifyTransferStatus(Entry.getBufferSize(), Entry.getDataSize());
        if (Response.isLastSegment())
            break;
    }
    // Byte order is switched once, after all segments have arrived.
    if (ConsiderEndian)
        Entry.switchEndianess(false);
    return 0;
}

TErrCode CSDOClient::readObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian)
{
    return readObjDicEntry(Entry, ConsiderEndian, nullptr);
}

TErrCode CSDOClient::readObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian,
                                     ISdoTransferStatusListener* pListener)
{
    bool Padded = false;
    return upload(Entry, ConsiderEndian, pListener, Padded);
}

TErrCode CSDOClient::readObjDicEntry(void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub, bool ConsiderEndian)
{
    return readObjDicEntry(pBuf, Size, Index, Sub, ConsiderEndian, nullptr);
}

TErrCode CSDOClient::readObjDicEntry(void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub, bool ConsiderEndian,
                                     ISdoTransferStatusListener* pListener)
{
    CRemoteObjDicEntry Entry(pBuf, Size, Index, Sub);
    bool Padded = false;
    const TErrCode Result = upload(Entry, ConsiderEndian, pListener, Padded);
    if (Result != 0)
        return Result;
    return handOver(Entry, Size, Padded);
}

TErrCode CSDOClient::readObjDicEntryInPlace(CRemoteObjDicEntry& Entry, bool ConsiderEndian)
{
    bool Padded = false;
    const TErrCode Result = upload(Entry, ConsiderEndian, nullptr, Padded);
    if (Result != 0)
        return Result;
    // m_FixedBufSize is the size of the buffer the entry was built with.
    return handOver(Entry, Entry.m_FixedBufSize, Padded);
}

// Data that outgrew the buffer the entry was built with went to the entry's
// own: hand over what fits and report the rest.
TErrCode CSDOClient::handOver(CRemoteObjDicEntry& Entry, uint32_t Size, bool Padded)
{
    if (Entry.usesDynamicBuffer())
        Entry.copyToBaseBuffer();
    // Example: with Size 4 and 6 bytes uploaded, the result is ERR_DATA_LONG unless the expedited
    // response was padded.
    if (Entry.getDataSize() > Size && !Padded)
        return ERR_DATA_LONG;
    return 0;
}

TErrCode CSDOClient::accessObjDicEntry(void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub, bool ConsiderEndian,
                                       eDataAccessType Access)
{
    // The cast picks the write overload taking a const pointer.
    if (Access == ACCESS_WRITE)
        return writeObjDicEntry(static_cast<const void*>(pBuf), Size, Index, Sub, ConsiderEndian);
    return readObjDicEntry(pBuf, Size, Index, Sub, ConsiderEndian);
}

// ---------------------------------------------------------------------------
// Download

TErrCode CSDOClient::download(CRemoteObjDicEntry& Entry, bool ConsiderEndian, ISdoTransferStatusListener* pListener)
{
    const TErrCode Refused = refuseWaitOnDispatchThread();
    if (Refused != 0)
        return Refused;
    CGuard Guard(m_TransferMutex);
    // Clears an abort requested before this download.
    m_AbortRequested = false;
    CSDOMsg Request(m_dwTxSdoID);
    CSDOMsg Response;
    if (ConsiderEndian)
        Entry.switchEndianess(true);
    Entry.initDataGathering();
    const uint32_t Size = Entry.getBufferSize();
    // The 16-bit size parameter caps at 0xFFFF; a segmented download rewrites bytes 4 to 7 below
    // with the full size.
    Request.setDownloadReq(Entry.index(), Entry.subIndex(), static_cast<uint16_t>(Size > 0xFFFF ? 0xFFFF : Size));

    // An expedited frame carries 1 to 4 bytes: an empty value goes as a
    // segmented download of size 0.
    if (Size >= 1 && Size <= 4) {
        Entry.writeToSDO(Request);
        const TErrCode Result = transferData(Request, Response, Entry);
        if (Result != 0) {
            OPALO_TRACE(OPALO_TRACE_SDO, "ObjDic idx: %x  sub: %x write failed", Entry.index(), Entry.subIndex());
            return Result;
        }
        // Any command byte from 0x60 to 0x7F is taken as the download response.
        if (Response.cmd() < 0x60 || Response.cmd() > 0x7F || !namesEntry(Response, Entry)) {
            sendAbort(Entry, SDO_ABORT_CMD);
            OPALO_TRACE(OPALO_TRACE_SDO, "RX SDO is no download response");
            return ERR_WRONG_RESPONSE;
        }
        if (pListener != nullptr)
            pListener->notifyTransferStatus(Size, Size);
        return 0;
    }

    // Full 32-bit size, lowest byte first: a size of 0x00012345 goes out as 45 23 01 00.
    Request[4] = static_cast<uint8_t>(Size);
    Request[5] = static_cast<uint8_t>(Size >> 8);
    Request[6] = static_cast<uint8_t>(Size >> 16);
    Request[7] = static_cast<uint8_t>(Size >> 24);
    // 0x21 replaces the command byte for a segmented initiate with the size indicated.
    Request[0] = 0x21;
    TErrCode Result = transferData(Request, Response, Entry);
    if (Result != 0)
        return Result;
    if (Response.cmdSpecifier() != OPALO_SDO_CMD_WRITE_RESP || !namesEntry(Response, Entry)) {
        sendAbort(Entry, SDO_ABORT_CMD);
        OPALO_TRACE(OPALO_TRACE_SDO, "RX SDO is no download response");
        return ERR_WRONG_RESPONSE;
    }
    Request.setDownloadReqSeg();
    for (;;) {
        // writeToSDO fills the next segment and returns the bytes still left.
        const uint32_t Remaining = Entry.writeToSDO(Request);
        // The final segment waits TRANSFER_TIMEOUT_LAST_SEGMENT; the others wait the transfer
        // time-out.
        const uint32_t Timeout = Remaining == 0 ? TRANSFER_TIMEOUT_LAST_SEGMENT : m_TransferTimeout.load();
        Result = transferData(Request, Response, Entry, Timeout);
        if (Result != 0)
            return Result;
        // Checked after each acknowledged segment, so the abort goes out between segments.
        if (m_AbortRequested) {
            sendAbort(Entry, SDO_ABORT_GENERAL);
            OPALO_TRACE(OPALO_TRACE_SDO, "SDO block transfer aborted due to abort request.");
            return -SDO_ERR_ABORT_REQUESTED;
        }
        if (Response.cmdSpecifier() != OPALO_SDO_CMD_WRITE_RESP_SEG) {
            sendAbort(Entry, SDO_ABORT_CMD);
            OPALO_TRACE(OPALO_TRACE_SDO, "RX SDO is no segmented download response");
            return ERR_WRONG_RESPONSE;
        }
        if (Response.isToggleBitSet() != Request.isToggleBitSet()) {
            sendAbort(Entry, SDO_ABORT_TOGGLE_BIT);
            OPALO_TRACE(OPALO_TRACE_SDO, "Toggle bit not altered");
            return ERR_TOGGLE;
        }
        Request.toggle();
        if (pListener != nullptr)
            pListener->notifyTransferStatus(Size, Size - Remaining);
        // Done once the segment carrying the last bytes is acknowledged.
        if (Remaining == 0)
            return 0;
        // The next segment: command byte without last-segment flag.
        Request[0] = static_cast<uint8_t>(Request[0] & 0x10);
    }
}

TErrCode CSDOClient::writeObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian)
{
    return writeObjDicEntry(Entry, ConsiderEndian, nullptr);
}

TErrCode CSDOClient::writeObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian,
                                      ISdoTransferStatusListener* pListener)
{
    return download(Entry, ConsiderEndian, pListener);
}

TErrCode CSDOClient::writeObjDicEntry(const void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub,
                                      bool ConsiderEndian)
{
    return writeObjDicEntry(pBuf, Size, Index, Sub, ConsiderEndian, nullptr);
}

TErrCode CSDOClient::writeObjDicEntry(const void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub,
                                      bool ConsiderEndian, ISdoTransferStatusListener* pListener)
{
    CRemoteObjDicEntry Entry(pBuf, Size, Index, Sub);
    return download(Entry, ConsiderEndian, pListener);
}

TErrCode CSDOClient::blockWriteObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian,
                                           ISdoTransferStatusListener* pListener)
{
    // The block handler takes the same transfer mutex as download and upload.
    return m_BlockTransferHandler.writeObjDicEntry(Entry, ConsiderEndian, pListener);
}

TErrCode CSDOClient::blockWriteObjDicEntry(const void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub,
                                           bool ConsiderEndian, ISdoTransferStatusListener* pListener)
{
    CRemoteObjDicEntry Entry(pBuf, Size, Index, Sub);
    return blockWriteObjDicEntry(Entry, ConsiderEndian, pListener);
}

void CSDOClient::requestSDOTransferAbort()
{
    // Both flags are set, since either kind of download may be running.
    m_BlockTransferHandler.abortTransfer();
    m_AbortRequested = true;
}

TErrCode CSDOClient::readIdentity(CIdentityObject& Identity)
{
    return Identity.readFromSDOClient(*this);
}

TErrCode CSDOClient::storeParamPersistent(uint8_t SubIndex)
{
    const uint32_t Signature = OD_STORE_SIGNATURE;
    // The time-out is raised to TRANSFER_TIMEOUT_STORE for this one write and restored on return.
    CTimeoutRestorer Restorer(m_TransferTimeout, TRANSFER_TIMEOUT_STORE);
    return writeObjDicEntry(&Signature, sizeof(Signature), 0x1010, SubIndex, false);
}

TErrCode CSDOClient::restoreDefaultParam(uint8_t SubIndex)
{
    const uint32_t Signature = OD_RESTORE_SIGNATURE;
    CTimeoutRestorer Restorer(m_TransferTimeout, TRANSFER_TIMEOUT_STORE);
    return writeObjDicEntry(&Signature, sizeof(Signature), 0x1011, SubIndex, false);
}

// ---------------------------------------------------------------------------
// Asynchronous upload

TErrCode CSDOClient::startAsyncObjDicRead(CRemoteObjDicEntry& Entry)
{
    // Emptied so an earlier response is not read as this one's; this exchange takes no transfer
    // mutex.
    m_RxMBox->drain();
    CSDOMsg Request(m_dwTxSdoID);
    Request.setUploadReq(Entry.index(), Entry.subIndex());
    const TErrCode Result = sendMsg(Request);
    if (Result < 0)
        logReturnCode(Result);
    return Result;
}

TErrCode CSDOClient::getAsyncReadResponse(CRemoteObjDicEntry& Entry, uint32_t Timeout_ms, bool ConsiderEndian)
{
    CSDOMsg Response;
    // A response already there is taken without waiting, so the dispatch-thread check applies only
    // when the call has to wait.
    if (!m_RxMBox->read(Response, 0)) {
        // Timeout_ms 0 only polls.
        if (Timeout_ms == 0)
            return ERR_ASYNC_NO_RESPONSE;
        const TErrCode Refused = refuseWaitOnDispatchThread();
        if (Refused != 0)
            return Refused;
        if (!m_RxMBox->read(Response, Timeout_ms))
            return ERR_ASYNC_NO_RESPONSE;
    }
    if (CSDOMsg::isCmdAbort(Response)) {
        OPALO_TRACE(OPALO_TRACE_SDO, "SDO abort by server - code: %x", Response.getAbortCode());
        return -convAbortToErrCode(Response.getAbortCode());
    }
    if (Response.cmdSpecifier() != OPALO_SDO_CMD_READ_RESP || !namesEntry(Response, Entry)) {
        sendAbort(Entry, SDO_ABORT_CMD);
        OPALO_TRACE(OPALO_TRACE_SDO, "RX SDO is no upload response");
        return ERR_WRONG_RESPONSE;
    }
    // Only an expedited response can be finished here; a segmented one would need further
    // exchanges and is reported as ERR_ASYNC_SEGMENTED.
    if (!Response.isExpeditedTransfer())
        return ERR_ASYNC_SEGMENTED;
    Entry.initDataStorage();
    Entry.readFromSDO(Response);
    if (ConsiderEndian)
        Entry.switchEndianess(false);
    return 0;
}

TErrCode CSDOClient::abortAsyncTransfer(CRemoteObjDicEntry& Entry)
{
    // Sends a general abort for the entry and waits for nothing.
    return sendAbort(Entry, SDO_ABORT_GENERAL);
}

} // namespace Kelvo
