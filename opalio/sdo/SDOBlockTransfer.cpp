/*
 * Runs SDO block download on both ends. The client handler writes one remote entry in three steps.
 * An initiate exchange yields the server's block size. Blocks of 7-byte segments follow, where
 * only the last segment of each block waits for the server's acknowledgement. An end exchange
 * carries the byte count of the last segment and a CRC over the whole buffer. The server handler
 * is driven frame by frame through handle(), which, under the server lock, picks initiate(),
 * segment() or end() by the transfer state and resets all state on any abort. A watchdog with a
 * movable deadline ends a server transfer that goes quiet by sending a time-out abort.
 */
#include <opalio/sdo/SDOBlockTransfer.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/Crc.h>
#include <kelvo/Thread.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/sdo/SDOServer.h>

#include <algorithm>
#include <atomic>
#include <vector>

namespace Kelvo {

namespace {
// Generator passed to simpleCRC16 on both sides, so the client's and the server's CRC are computed
// the same way.
constexpr uint32_t CrcGenerator = 0x11021;
// Negative codes returned to callers of writeObjDicEntry; the server side returns positive abort
// codes instead.
constexpr TErrCode ERR_WRONG_RESPONSE = -1028;
constexpr TErrCode ERR_BLOCK_SIZE = -1029;
} // namespace

// ---------------------------------------------------------------------------
// Client side

class CSDOClientBlockTransferHandlerPrivate {
public:
    // txsdo is built with the request id; rxsdo is overwritten by each exchange.
    CSDOClientBlockTransferHandlerPrivate(CSDOClient* pClient, uint32_t RequestId)
        : SDOClient(pClient), rxsdo(), txsdo(RequestId)
    {
    }

    // Shared error exit: it sends an abort frame for Entry only when AbortCode is nonzero, traces
    // only when Trace is non-null, and passes Result through so a caller can write return
    // finish(fail(...)).
    TErrCode fail(CRemoteObjDicEntry& Entry, uint32_t AbortCode, const char* Trace, TErrCode Result)
    {
        if (AbortCode != 0)
            SDOClient->sendAbort(Entry, AbortCode);
        if (Trace != nullptr)
            OPALO_TRACE(OPALO_TRACE_SDO, "%s", Trace);
        return Result;
    }
    // Block size 0 must be refused: f would be 0, the inner loop would send nothing,
    // dwRemainingBytes would never shrink and the outer loop would not end.
    static bool validBlockSize(uint8_t Size) { return Size >= 1 && Size <= 127; }

    CSDOClient* SDOClient;
    // Read per segment without the transfer mutex, hence atomic; setSegmentDelay may change it
    // during a transfer.
    std::atomic<uint32_t> BlockDownloadSegmentDelay_ms{0};
    // Replaced by the server's size from the initiate response and then from each block
    // acknowledgement.
    uint8_t MaxNumberOfSegments = CSDOClientBlockTransferHandler::MaxNumberSegmentsPerBlock;
    CSDOMsg rxsdo;
    CSDOMsg txsdo;
    // Bytes of the entry not yet put into segments, as returned by writeToBlockTransferSDO.
    uint32_t dwRemainingBytes = 0;
    uint32_t Datasize = 0;
    bool ConsiderEndian = false;
    ISdoTransferStatusListener* pStatusListener = nullptr;
    // Byte count of the transfer's final segment, sent in the end request; it stays 0 for an empty
    // entry, where no segment goes out.
    uint8_t NumberOfBytesInLastSegment = 0;
    // Set from another thread by abortTransfer(); cleared at the start of each write and checked
    // after each segment.
    std::atomic<bool> AbortRequested{false};
    std::atomic<uint32_t> RequestId{0};
};

// The private part already holds the id in txsdo; this atomic copy is what later messages are
// built from.
CSDOClientBlockTransferHandler::CSDOClientBlockTransferHandler(CSDOClient* pClient, uint32_t RequestId)
    : d(new CSDOClientBlockTransferHandlerPrivate(pClient, RequestId))
{
    d->RequestId = RequestId;
}

CSDOClientBlockTransferHandler::~CSDOClientBlockTransferHandler() = default;

void CSDOClientBlockTransferHandler::abortTransfer()
{
    // Takes effect only after a segment is sent; the initiate and end exchanges don't check it.
    d->AbortRequested = true;
}

void CSDOClientBlockTransferHandler::setRequestId(uint32_t RequestId)
{
    // Read whenever a write builds its messages: at its start and again for the end request.
    d->RequestId = RequestId;
}

void CSDOClientBlockTransferHandler::setSegmentDelay(uint32_t Delay_ms)
{
    d->BlockDownloadSegmentDelay_ms = Delay_ms;
}

TErrCode CSDOClientBlockTransferHandler::writeObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian,
                                                          ISdoTransferStatusListener* pListener)
{
    CSDOClientBlockTransferHandlerPrivate& p = *d;
    // The refusal comes before the mutex, so a thread that may not wait blocks neither on the
    // mutex nor on a response.
    const TErrCode Refused = p.SDOClient->refuseWaitOnDispatchThread();
    if (Refused != 0)
        return Refused;
    // One transfer of the client at a time: the others would take this
    // one's answers, and it theirs.
    CGuard Guard(p.SDOClient->m_TransferMutex);
    p.ConsiderEndian = ConsiderEndian;
    p.pStatusListener = pListener;
    p.AbortRequested = false;
    // A fresh message, so nothing of the previous transfer's frame remains in it.
    p.txsdo = CSDOMsg(p.RequestId);
    // Byte order is switched before gathering, so the segments and the CRC both see the switched
    // data.
    if (ConsiderEndian)
        Entry.switchEndianess(true);
    Entry.initDataGathering();
    // Both start at the whole buffer size; dwRemainingBytes counts down while Datasize stays for
    // progress reports.
    p.Datasize = p.dwRemainingBytes = Entry.getBufferSize();
    p.NumberOfBytesInLastSegment = 0;

    TErrCode Result = 0;
    // Logs only negative codes; every return after the refusal check goes through it.
    auto finish = [&](TErrCode Code) {
        if (Code < 0)
            logReturnCode(Code);
        return Code;
    };

    // Initiate.
    p.txsdo.setBlockDownloadInitiate(Entry.index(), Entry.subIndex(), p.Datasize);
    Result = p.SDOClient->transferData(p.txsdo, p.rxsdo, Entry);
    if (Result != 0) {
        // A command abort in answer to the initiate is traced as a server without block support;
        // the error from transferData is still returned.
        if (CSDOMsg::isCmdAbort(p.rxsdo) && p.rxsdo.getAbortCode() == SDO_ABORT_CMD)
            OPALO_TRACE(OPALO_TRACE_SDO, "Block transfer not supported by SDO server");
        return finish(Result);
    }
    // The answer must be a block-initiate response naming the same index and sub-index; otherwise
    // the server gets a command abort.
    if (!p.rxsdo.isBlockDownloadInitResp() || p.rxsdo.getIndexOD() != Entry.index()
        || p.rxsdo.getSubIndexOD() != Entry.subIndex())
        return finish(p.fail(Entry, SDO_ABORT_CMD, "RX SDO is no download response", ERR_WRONG_RESPONSE));
    p.MaxNumberOfSegments = CSDOMsg::getBlockDownloadBlockSize(p.rxsdo);
    if (!p.validBlockSize(p.MaxNumberOfSegments))
        return finish(p.fail(Entry, SDO_ABORT_BLOCK_SIZE, "Invalid block size", ERR_BLOCK_SIZE));

    // Blocks.
    CSDOMsg Segment(p.RequestId);
    // Each pass is one block. Example with 20 bytes and block size 127: Needed = (20+6)/7 = 3 and
    // f = 3. Segments 1 and 2 take 7 bytes each, and segment 3 takes the last 6 and goes out with
    // command byte 0x83. The loop then ends with 0 remaining.
    while (p.dwRemainingBytes != 0) {
        const uint32_t Needed = (p.dwRemainingBytes + 6) / 7;
        // A block never has more segments than the data still need, so the last block may be
        // short.
        const uint8_t f = static_cast<uint8_t>(std::min<uint32_t>(Needed, p.MaxNumberOfSegments));
        for (uint8_t k = 1; k <= f; ++k) {
            // Taken before the write, from the bytes still left, so on the final segment it holds
            // how many of its 7 bytes carry data (6 in the example above).
            p.NumberOfBytesInLastSegment = static_cast<uint8_t>(std::min<uint32_t>(p.dwRemainingBytes, 7));
            p.dwRemainingBytes = Entry.writeToBlockTransferSDO(Segment);
            // Bit 0x80 marks the transfer's last segment; the low bits carry k, counting from 1 in
            // each block.
            Segment[0] = static_cast<uint8_t>((p.dwRemainingBytes == 0 ? 0x80 : 0x00) | k);
            // Segments inside a block are sent without waiting; only the block's last one waits
            // for the acknowledgement.
            if (k < f) {
                Result = p.SDOClient->sendMsg(Segment);
                if (Result < 0)
                    return finish(Result);
            } else {
                Result = p.SDOClient->transferData(Segment, p.rxsdo, Entry);
                if (Result != 0)
                    return finish(Result);
                if (!p.rxsdo.isBlockDownloadSubBlockResp())
                    return finish(p.fail(Entry, SDO_ABORT_CMD, "RX SDO is no sub-block response", ERR_WRONG_RESPONSE));
                // The server acknowledges the number of the last segment it took; anything but f
                // means part of the block was missed, and the transfer is aborted.
                if (p.rxsdo[1] != f)
                    return finish(p.fail(Entry, SDO_ABORT_SEQ_NUM, "RX SDO contains wrong acknowledge sequence",
                                         ERR_WRONG_RESPONSE));
                // The server may change the block size for the next block, and the new size is
                // checked like the first one.
                p.MaxNumberOfSegments = p.rxsdo[2];
                if (!p.validBlockSize(p.MaxNumberOfSegments))
                    return finish(p.fail(Entry, SDO_ABORT_BLOCK_SIZE, "Invalid block size", ERR_BLOCK_SIZE));
            }
            // Progress is reported after every segment, as bytes put into segments so far out of
            // the whole.
            if (p.pStatusListener != nullptr)
                p.pStatusListener->notifyTransferStatus(p.Datasize, p.Datasize - p.dwRemainingBytes);
            if (p.AbortRequested)
                return finish(p.fail(Entry, SDO_ABORT_GENERAL, "SDO block transfer aborted due to abort request.",
                                     -SDO_ERR_ABORT_REQUESTED));
            // Loaded once per segment, so a concurrent setSegmentDelay is seen at the next
            // segment.
            const uint32_t Delay = p.BlockDownloadSegmentDelay_ms;
            if (Delay != 0)
                CThread::sleep(Delay);
        }
    }

    // End.
    const uint16_t Crc = simpleCRC16(Entry.dataBuffer(), Entry.getBufferSize(), CrcGenerator);
    // The end request carries the CRC over the whole entry buffer and the byte count of the last
    // segment.
    p.txsdo = CSDOMsg(p.RequestId);
    p.txsdo.setBlockDownloadEnd(p.NumberOfBytesInLastSegment, Crc);
    Result = p.SDOClient->transferData(p.txsdo, p.rxsdo, Entry);
    if (Result != 0)
        return finish(Result);
    // Only an end response completes the write; 0 is then returned without logging.
    if (!p.rxsdo.isBlockDownloadEndResp())
        return finish(p.fail(Entry, SDO_ABORT_CMD, "RX SDO is no end block download response", ERR_WRONG_RESPONSE));
    return 0;
}

// ---------------------------------------------------------------------------
// Server side

class CSDOServerBlockTransferHandlerPrivate : public IAlarmHandler {
public:
    // The server is not owned; its lock guards all state below except State.
    explicit CSDOServerBlockTransferHandlerPrivate(CSDOServer* pServer) : SDOServer(pServer) {}
    ~CSDOServerBlockTransferHandlerPrivate() override
    {
        // Waits for an expiry in progress before anything else goes.
        Watchdog.reset();
    }

    // The watchdog is a deadline: a segment only moves it, and the one armed
    // timer checks it when it fires, re-arming itself for the rest when the
    // deadline was moved meanwhile.
    bool processAlarm(CAlarmTimer* pTimer) override
    {
        // Takes the same server lock as handle() and setTimerManager, so an expiry never runs
        // between their steps.
        CGuard Guard(SDOServer->serverLock());
        if (pTimer != Watchdog.get() || !Armed)
            return false; // a replaced watchdog, or stopped meanwhile
        const uint64_t Now = pManager->clockMs();
        // Example: armed at 0 with the 3000 ms time-out, a frame at 1000 moves the deadline to
        // 4000. The timer fires at 3000 and returns true, re-armed for the 1000 ms left.
        if (Now < Deadline_ms) {
            pTimer->setInterval(static_cast<uint32_t>(Deadline_ms - Now));
            return true;
        }
        // From here the timer counts as stopped; restartWatchdog starts it again on the next
        // frame.
        Armed = false;
        // An idle handler has nothing to abort.
        if (State.load() == SDO_BLOCK_TRANSFER_STATE_IDLE)
            return false;
        (void)SDOServer->sendAbortMsg(TransferObjDicIndex.index(), TransferObjDicIndex.subIndex(), SDO_ABORT_TIMEOUT);
        // Armed is already false, so the stopWatchdog inside reset() returns without a second
        // stop().
        reset();
        return false;
    }

    // Built on first use, on the manager given to setTimerManager if one is set, otherwise on a
    // manager created and owned here.
    void ensureWatchdog()
    {
        if (Watchdog)
            return;
        if (pManager == nullptr) {
            AlarmTimerManager = CAlarmTimer::createTimerManager();
            pManager = AlarmTimerManager.get();
        }
        // Created but not started; restartWatchdog sets its interval and starts it.
        Watchdog.reset(new CAlarmTimer(CSDOServerBlockTransferHandler::SDO_BLOCK_TRANSFER_TIMEOUT_ms, 0, this, pManager));
        Watchdog->setName("SDO block download watchdog");
    }
    // Both under the server lock.
    void restartWatchdog()
    {
        ensureWatchdog();
        // Every frame moves the deadline, but the timer is started only when not yet armed, so
        // frames don't restart it.
        Deadline_ms = pManager->clockMs() + CSDOServerBlockTransferHandler::SDO_BLOCK_TRANSFER_TIMEOUT_ms;
        if (Armed)
            return;
        Armed = true;
        Watchdog->setInterval(CSDOServerBlockTransferHandler::SDO_BLOCK_TRANSFER_TIMEOUT_ms);
        Watchdog->start();
    }
    // Clearing Armed also makes an expiry already waiting for the lock return without acting.
    void stopWatchdog()
    {
        if (!Armed)
            return;
        Armed = false;
        if (Watchdog)
            Watchdog->stop();
    }

    // Returns the handler to idle after an end, an abort or a time-out. TransferObjDicIndex is
    // kept, so transferIndex() still names the transfer afterwards.
    void reset()
    {
        ExpectedTransferBytes = 0;
        ReceivedTransferBytes = 0;
        LastGoodSequence = 0;
        LastSegmentBytes = 0;
        CrcInUse = false;
        SdoTransfer.reset();
        SdoTransfer.ObjDictEntry = nullptr;
        SdoTransfer.WriteParam = nullptr;
        State = SDO_BLOCK_TRANSFER_STATE_IDLE;
        // A buffer grown past the default size is released, so one large transfer doesn't keep its
        // memory; a smaller buffer keeps its capacity for the next transfer.
        if (SdoTransferBuffer.capacity() > CSDOServer::DefaultTransferBufSize)
            std::vector<uint8_t>().swap(SdoTransferBuffer);
        SdoTransferBuffer.clear();
        stopWatchdog();
    }

    uint32_t initiate(const CCANMsg& Request, CSDOMsg& Response);
    uint32_t segment(const CCANMsg& Request, CSDOMsg& Response);
    uint32_t readFromBlockSegment(const CCANMsg& Request, bool Last);
    uint32_t end(const CCANMsg& Request, CSDOMsg& Response);
    uint32_t storeData();

    std::vector<uint8_t> SdoTransferBuffer;
    CSdoTransferData SdoTransfer;
    CObjDicIndex TransferObjDicIndex;
    uint32_t ExpectedTransferBytes = 0;
    uint32_t ReceivedTransferBytes = 0;
    // Most bytes the transfer may bring, set by initiate().
    uint32_t Limit = 0;
    // Sequence number of the last segment of the current block that was
    // taken in order (0: none yet).
    uint8_t LastGoodSequence = 0;
    // Bytes of the transfer's last segment that were taken.
    uint8_t LastSegmentBytes = 0;
    // The client announced CRC support: the end request's CRC counts.
    bool CrcInUse = false;
    // Atomic because state() reads it without the server lock.
    std::atomic<eBlockTransferState> State{SDO_BLOCK_TRANSFER_STATE_IDLE};
    CSDOServer* SDOServer;
    std::unique_ptr<CAlarmTimerManager> AlarmTimerManager;
    // The manager in use: either the owned one or the one passed to setTimerManager.
    CAlarmTimerManager* pManager = nullptr;
    std::unique_ptr<CAlarmTimer> Watchdog;
    // Guarded by the server lock: the watchdog timer runs, and the time on
    // the manager's clock at which the transfer is ended unless a request
    // comes first.
    bool Armed = false;
    uint64_t Deadline_ms = 0;
};

uint32_t CSDOServerBlockTransferHandlerPrivate::initiate(const CCANMsg& Request, CSDOMsg& Response)
{
    // Stored first, so the index is known for an abort frame even when a check below fails.
    TransferObjDicIndex = CObjDicIndex(CSDOMsg::getMsgIndexOD(Request), CSDOMsg::getMsgSubIndexOD(Request));
    CLocalObjDictionary* pDictionary = SDOServer->objectDictionary();
    if (pDictionary == nullptr)
        return SDO_ABORT_DATA_OD;
    CLocalObjDicEntry* pEntry = pDictionary->findObjDicEntry(TransferObjDicIndex);
    if (pEntry == nullptr)
        return SDO_ABORT_NOT_EXIST;
    // Constant and read-only entries refuse any download.
    if (pEntry->accessType() == OD_CONST || pEntry->accessType() == OD_RO)
        return SDO_ABORT_READONLY;
    // Bit 0x02 of the command byte says the request carries the data size.
    const bool SizeIndicated = (Request[0] & 0x02) != 0;
    const uint32_t Announced = CSDOMsg::getBlockDownloadDataSize(Request);
    const uint32_t EntrySize = pEntry->dataSize();
    // A type with a fixed size must be announced exactly: a 4-byte entry announced as 2 is
    // answered with data-short, and announced as 6 with data-long.
    if (SizeIndicated && pEntry->canopenDataType().size() > 0 && Announced != EntrySize)
        return Announced < EntrySize ? SDO_ABORT_DATA_SHORT : SDO_ABORT_DATA_LONG;
    // An entry holding its own value has no room beyond its size.
    if (SizeIndicated && pEntry->holdsOwnValue() && Announced > EntrySize)
        return SDO_ABORT_DATA_LONG;
    uint32_t HookCode = 0;
    // The server's hook may refuse the write; its abort code is returned, or a general abort when
    // it gave none.
    if (!SDOServer->notifyObjDicWrite(TransferObjDicIndex.index(), TransferObjDicIndex.subIndex(), HookCode))
        return HookCode != 0 ? HookCode : static_cast<uint32_t>(SDO_ABORT_GENERAL);

    State = SDO_BLOCK_TRANSFER_STATE_RUNNING;
    ExpectedTransferBytes = SizeIndicated ? Announced : 0;
    ReceivedTransferBytes = 0;
    LastGoodSequence = 0;
    LastSegmentBytes = 0;
    // Bit 0x04 says the client sends a CRC in the end request.
    CrcInUse = (Request[0] & 0x04) != 0;
    // Limit caps the bytes taken. With a size announced it is that size up to MaxTransferSize.
    // Without one it is the entry's own size when the entry holds its value, and MaxTransferSize
    // otherwise.
    if (ExpectedTransferBytes != 0)
        Limit = std::min(ExpectedTransferBytes, CSDOServer::MaxTransferSize);
    else
        Limit = pEntry->holdsOwnValue() ? EntrySize : CSDOServer::MaxTransferSize;
    SdoTransfer.reset();
    SdoTransfer.ObjDictEntry = pEntry;
    SdoTransfer.ObjectDictionary = pDictionary;
    SdoTransfer.WriteParam = nullptr;
    SdoTransfer.Expedited = false;
    SdoTransferBuffer.clear();
    // The response offers the largest block, 127 segments.
    Response.setBlockTransferInitiateResp(TransferObjDicIndex.index(), TransferObjDicIndex.subIndex(),
                                          CSDOServerBlockTransferHandler::MaxNumberSegmentsPerBlock);
    return 0;
}

// One segment while the transfer runs. Only the segment that follows the
// last one taken is kept; the others are dropped. The block ends with the
// segment numbered 127 or with the last segment of the transfer, whether it
// was taken or not: the acknowledgement names the last segment taken, and
// the client goes on after it.
uint32_t CSDOServerBlockTransferHandlerPrivate::segment(const CCANMsg& Request, CSDOMsg& Response)
{
    // The low 7 bits are the sequence number; bit 0x80 marks the transfer's last segment.
    const uint8_t Seq = Request[0] & 0x7F;
    const bool Last = (Request[0] & 0x80) != 0;
    // Example: after segment 3 was taken, 4 is kept, while a repeated 3 or a 5 is dropped and
    // LastGoodSequence stays 3.
    const bool InOrder = Seq == LastGoodSequence + 1;
    if (InOrder) {
        // A segment that overruns the limit aborts the transfer; LastGoodSequence moves only after
        // its data were stored.
        if (const uint32_t Abort = readFromBlockSegment(Request, Last))
            return Abort;
        LastGoodSequence = Seq;
    } else {
        OPALO_TRACE(OPALO_TRACE_SDO, "SDO block segment %u dropped, expected %u", static_cast<unsigned>(Seq),
                    static_cast<unsigned>(LastGoodSequence + 1));
    }
    // Mid-block segments get no answer, as setBlocked holds the response back.
    if (Seq != CSDOServerBlockTransferHandler::MaxNumberSegmentsPerBlock && !Last) {
        Response.setBlocked(true);
        return 0;
    }
    // The acknowledgement names the last segment taken and offers 127 segments for the next block.
    Response.setBlockTransferConfirmBlockResp(LastGoodSequence, CSDOServerBlockTransferHandler::MaxNumberSegmentsPerBlock);
    // Only a taken last segment finishes the transfer; otherwise further frames are still handled
    // as segments.
    if (Last && InOrder)
        State = SDO_BLOCK_TRANSFER_STATE_FINISHED;
    // Numbering starts again from 1 in the next block.
    LastGoodSequence = 0;
    return 0;
}

uint32_t CSDOServerBlockTransferHandlerPrivate::readFromBlockSegment(const CCANMsg& Request, bool Last)
{
    // A segment carries 7 data bytes after its command byte, copied from byte 1 on.
    uint32_t Count = 7;
    uint64_t Allowed = Limit;
    if (Last) {
        // With an announced size, the last segment holds exactly the rest: 20 announced and 14
        // taken leave Count = 6. More than 7 left means segments are missing, and the transfer is
        // aborted.
        if (ExpectedTransferBytes != 0) {
            if (ReceivedTransferBytes > ExpectedTransferBytes)
                return SDO_ABORT_DATA_LONG;
            Count = ExpectedTransferBytes - ReceivedTransferBytes;
            if (Count > 7)
                return SDO_ABORT_DATA_TRANSF;
        } else {
            // Without an announced size the last segment is padded to 7
            // bytes; the end request tells how many of them count.
            Allowed += 7;
        }
    }
    // The 64-bit sum keeps ReceivedTransferBytes + Count from wrapping before it is compared.
    if (static_cast<uint64_t>(ReceivedTransferBytes) + Count > Allowed)
        return SDO_ABORT_DATA_LONG;
    SdoTransferBuffer.resize(ReceivedTransferBytes + Count);
    Request.copyDataBytes(SdoTransferBuffer.data() + ReceivedTransferBytes, 1, Count);
    ReceivedTransferBytes += Count;
    SdoTransfer.TransferedBytes = ReceivedTransferBytes;
    // Kept for end(), which may remove at most this many padding bytes.
    LastSegmentBytes = static_cast<uint8_t>(Count);
    return 0;
}

// The end request: the data reach the entry only when their size and CRC
// are right; otherwise the entry is left as it was.
uint32_t CSDOServerBlockTransferHandlerPrivate::end(const CCANMsg& Request, CSDOMsg& Response)
{
    // An end request before the last segment was taken breaks the protocol order.
    if (State != SDO_BLOCK_TRANSFER_STATE_FINISHED)
        return SDO_ABORT_CMD;
    if (ExpectedTransferBytes == 0) {
        // Bits 2 to 4 of the command byte give the unused bytes at the end of the last segment: 21
        // bytes taken in 3 padded segments with Empty = 1 leave 20.
        const uint8_t Empty = static_cast<uint8_t>((Request[0] >> 2) & 0x07);
        if (Empty > LastSegmentBytes)
            return SDO_ABORT_DATA_TRANSF;
        ReceivedTransferBytes -= Empty;
        SdoTransferBuffer.resize(ReceivedTransferBytes);
        // The limit was widened by 7 for the padded last segment, so the real size can only be
        // checked now.
        if (ReceivedTransferBytes > Limit)
            return SDO_ABORT_DATA_LONG;
    }
    // The CRC is taken over exactly the bytes received, with the generator the client uses.
    if (CrcInUse) {
        const uint16_t Crc = simpleCRC16(SdoTransferBuffer.data(), ReceivedTransferBytes, CrcGenerator);
        if (Crc != CSDOMsg::getBlockTransferEndCRC(Request))
            return SDO_ABORT_CRC;
    }
    // An abort code from the entry's store ends the transfer like any other abort.
    if (const uint32_t Abort = storeData())
        return Abort;
    Response.setBlockTransferEndResp(TransferObjDicIndex.index(), TransferObjDicIndex.subIndex());
    // A completed transfer returns to idle with the end response filled.
    reset();
    return 0;
}

uint32_t CSDOServerBlockTransferHandlerPrivate::storeData()
{
    CLocalObjDicEntry* pEntry = SdoTransfer.ObjDictEntry;
    const uint32_t EntrySize = pEntry->dataSize();
    // A fixed-size type takes exactly its size; other entries may take fewer bytes.
    if (pEntry->canopenDataType().size() > 0) {
        if (ReceivedTransferBytes < EntrySize)
            return SDO_ABORT_DATA_SHORT;
        if (ReceivedTransferBytes > EntrySize)
            return SDO_ABORT_DATA_LONG;
    }
    // Zero-filled to the entry's size.
    if (SdoTransferBuffer.size() < EntrySize)
        SdoTransferBuffer.resize(EntrySize, 0);
    // The entry gets a buffer of its full size together with the count of bytes really sent.
    SdoTransfer.DataBuffer = SdoTransferBuffer.data();
    SdoTransfer.BufferSize = EntrySize;
    SdoTransfer.TransferedBytes = ReceivedTransferBytes;
    SdoTransfer.SdoAbortCode = 0;
    // Stopped before the entry takes the data, so no time-out abort can follow a transfer that is
    // being stored.
    stopWatchdog();
    pEntry->storeReceivedData(SdoTransfer);
    // The pointer is cleared because the reset after a successful end may release the vector it
    // points into.
    SdoTransfer.DataBuffer = nullptr;
    SdoTransfer.TransferedBytes = 0;
    // 0 unless storeReceivedData set an abort code.
    return SdoTransfer.SdoAbortCode;
}

CSDOServerBlockTransferHandler::CSDOServerBlockTransferHandler(CSDOServer* pServer)
    : d(new CSDOServerBlockTransferHandlerPrivate(pServer))
{
}

CSDOServerBlockTransferHandler::~CSDOServerBlockTransferHandler() = default;

// Read without the server lock.
eBlockTransferState CSDOServerBlockTransferHandler::state() const
{
    return d->State.load();
}

uint16_t CSDOServerBlockTransferHandler::transferIndex() const
{
    return d->TransferObjDicIndex.index();
}

uint8_t CSDOServerBlockTransferHandler::transferSubIndex() const
{
    return d->TransferObjDicIndex.subIndex();
}

void CSDOServerBlockTransferHandler::setTimerManager(CAlarmTimerManager* pManager)
{
    // An expiry in progress waits for the server lock, and destroying its
    // timer (or manager) waits for that expiry: both go after the lock.
    std::unique_ptr<CAlarmTimer> OldWatchdog;
    std::unique_ptr<CAlarmTimerManager> OldManager;
    {
        CGuard Guard(d->SDOServer->serverLock());
        // Cleared first, so an expiry already waiting for the lock returns without acting.
        d->Armed = false;
        OldWatchdog = std::move(d->Watchdog);
        if (OldWatchdog)
            OldWatchdog->stop();
        d->pManager = pManager;
        // The owned manager is moved out only when another manager takes its place; with null,
        // ensureWatchdog builds a new owned one on the next frame.
        if (pManager != nullptr)
            OldManager = std::move(d->AlarmTimerManager);
    }
    // Destroyed outside the lock, the timer before the manager it runs on.
    OldWatchdog.reset();
    OldManager.reset();
}

uint32_t CSDOServerBlockTransferHandler::handle(const CCANMsg& Request, CSDOMsg& Response)
{
    CGuard Guard(d->SDOServer->serverLock());
    CSDOServerBlockTransferHandlerPrivate& p = *d;
    const uint8_t Cmd = Request[0];
    // The client's abort, during the segments or before the end request,
    // ends the transfer; it is not answered.
    if (Cmd == 0x80 && p.State != SDO_BLOCK_TRANSFER_STATE_IDLE) {
        p.reset();
        Response.setBlocked(true);
        return 0;
    }
    // Any other frame, even a wrong one, moves the deadline.
    p.restartWatchdog();
    uint32_t Abort = 0;
    // While segments run, every frame is a segment; otherwise bit 0 of the command byte tells an
    // end request from an initiate.
    if (p.State == SDO_BLOCK_TRANSFER_STATE_RUNNING)
        Abort = p.segment(Request, Response);
    else if ((Cmd & 0x01) != 0)
        Abort = p.end(Request, Response);
    else
        Abort = p.initiate(Request, Response);
    // Any abort returns the handler to idle; the code goes back to the caller, and transferIndex()
    // still names the entry.
    if (Abort != 0)
        p.reset();
    return Abort;
}

} // namespace Kelvo
