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
constexpr uint32_t CrcGenerator = 0x11021;
constexpr TErrCode ERR_WRONG_RESPONSE = -1028;
constexpr TErrCode ERR_BLOCK_SIZE = -1029;
} // namespace

// ---------------------------------------------------------------------------
// Client side

class CSDOClientBlockTransferHandlerPrivate {
public:
    CSDOClientBlockTransferHandlerPrivate(CSDOClient* pClient, uint32_t RequestId)
        : SDOClient(pClient), rxsdo(), txsdo(RequestId)
    {
    }

    TErrCode fail(CRemoteObjDicEntry& Entry, uint32_t AbortCode, const char* Trace, TErrCode Result)
    {
        if (AbortCode != 0)
            SDOClient->sendAbort(Entry, AbortCode);
        if (Trace != nullptr)
            OPALO_TRACE(OPALO_TRACE_SDO, "%s", Trace);
        return Result;
    }
    static bool validBlockSize(uint8_t Size) { return Size >= 1 && Size <= 127; }

    CSDOClient* SDOClient;
    std::atomic<uint32_t> BlockDownloadSegmentDelay_ms{0};
    uint8_t MaxNumberOfSegments = CSDOClientBlockTransferHandler::MaxNumberSegmentsPerBlock;
    CSDOMsg rxsdo;
    CSDOMsg txsdo;
    uint32_t dwRemainingBytes = 0;
    uint32_t Datasize = 0;
    bool ConsiderEndian = false;
    ISdoTransferStatusListener* pStatusListener = nullptr;
    uint8_t NumberOfBytesInLastSegment = 0;
    std::atomic<bool> AbortRequested{false};
    std::atomic<uint32_t> RequestId{0};
};

CSDOClientBlockTransferHandler::CSDOClientBlockTransferHandler(CSDOClient* pClient, uint32_t RequestId)
    : d(new CSDOClientBlockTransferHandlerPrivate(pClient, RequestId))
{
    d->RequestId = RequestId;
}

CSDOClientBlockTransferHandler::~CSDOClientBlockTransferHandler() = default;

void CSDOClientBlockTransferHandler::abortTransfer()
{
    d->AbortRequested = true;
}

void CSDOClientBlockTransferHandler::setRequestId(uint32_t RequestId)
{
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
    p.ConsiderEndian = ConsiderEndian;
    p.pStatusListener = pListener;
    p.AbortRequested = false;
    p.txsdo = CSDOMsg(p.RequestId);
    if (ConsiderEndian)
        Entry.switchEndianess(true);
    Entry.initDataGathering();
    p.Datasize = p.dwRemainingBytes = Entry.getBufferSize();
    p.NumberOfBytesInLastSegment = 0;

    TErrCode Result = 0;
    auto finish = [&](TErrCode Code) {
        if (Code < 0)
            logReturnCode(Code);
        return Code;
    };

    // Initiate.
    p.txsdo.setBlockDownloadInitiate(Entry.index(), Entry.subIndex(), p.Datasize);
    Result = p.SDOClient->transferData(p.txsdo, p.rxsdo, Entry);
    if (Result != 0) {
        if (CSDOMsg::isCmdAbort(p.rxsdo) && p.rxsdo.getAbortCode() == SDO_ABORT_CMD)
            OPALO_TRACE(OPALO_TRACE_SDO, "Block transfer not supported by SDO server");
        return finish(Result);
    }
    if (!p.rxsdo.isBlockDownloadInitResp() || p.rxsdo.getIndexOD() != Entry.index()
        || p.rxsdo.getSubIndexOD() != Entry.subIndex())
        return finish(p.fail(Entry, SDO_ABORT_CMD, "RX SDO is no download response", ERR_WRONG_RESPONSE));
    p.MaxNumberOfSegments = CSDOMsg::getBlockDownloadBlockSize(p.rxsdo);
    if (!p.validBlockSize(p.MaxNumberOfSegments))
        return finish(p.fail(Entry, SDO_ABORT_BLOCK_SIZE, "Invalid block size", ERR_BLOCK_SIZE));

    // Blocks.
    CSDOMsg Segment(p.RequestId);
    while (p.dwRemainingBytes != 0) {
        const uint32_t Needed = (p.dwRemainingBytes + 6) / 7;
        const uint8_t f = static_cast<uint8_t>(std::min<uint32_t>(Needed, p.MaxNumberOfSegments));
        for (uint8_t k = 1; k <= f; ++k) {
            p.NumberOfBytesInLastSegment = static_cast<uint8_t>(std::min<uint32_t>(p.dwRemainingBytes, 7));
            p.dwRemainingBytes = Entry.writeToBlockTransferSDO(Segment);
            Segment[0] = static_cast<uint8_t>((p.dwRemainingBytes == 0 ? 0x80 : 0x00) | k);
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
                if (p.rxsdo[1] != f)
                    return finish(p.fail(Entry, SDO_ABORT_SEQ_NUM, "RX SDO contains wrong acknowledge sequence",
                                         ERR_WRONG_RESPONSE));
                p.MaxNumberOfSegments = p.rxsdo[2];
                if (!p.validBlockSize(p.MaxNumberOfSegments))
                    return finish(p.fail(Entry, SDO_ABORT_BLOCK_SIZE, "Invalid block size", ERR_BLOCK_SIZE));
            }
            if (p.pStatusListener != nullptr)
                p.pStatusListener->notifyTransferStatus(p.Datasize, p.Datasize - p.dwRemainingBytes);
            if (p.AbortRequested)
                return finish(p.fail(Entry, SDO_ABORT_GENERAL, "SDO block transfer aborted due to abort request.",
                                     -SDO_ERR_ABORT_REQUESTED));
            const uint32_t Delay = p.BlockDownloadSegmentDelay_ms;
            if (Delay != 0)
                CThread::sleep(Delay);
        }
    }

    // End.
    const uint16_t Crc = simpleCRC16(Entry.dataBuffer(), Entry.getBufferSize(), CrcGenerator);
    p.txsdo = CSDOMsg(p.RequestId);
    p.txsdo.setBlockDownloadEnd(p.NumberOfBytesInLastSegment, Crc);
    Result = p.SDOClient->transferData(p.txsdo, p.rxsdo, Entry);
    if (Result != 0)
        return finish(Result);
    if (!p.rxsdo.isBlockDownloadEndResp())
        return finish(p.fail(Entry, SDO_ABORT_CMD, "RX SDO is no end block download response", ERR_WRONG_RESPONSE));
    return 0;
}

// ---------------------------------------------------------------------------
// Server side

class CSDOServerBlockTransferHandlerPrivate : public IAlarmHandler {
public:
    explicit CSDOServerBlockTransferHandlerPrivate(CSDOServer* pServer) : SDOServer(pServer) {}
    ~CSDOServerBlockTransferHandlerPrivate() override
    {
        // Waits for an expiry in progress before anything else goes.
        Watchdog.reset();
    }

    bool processAlarm(CAlarmTimer*) override
    {
        abortRunningBlockDownload();
        return false;
    }

    void abortRunningBlockDownload()
    {
        const uint64_t Seen = Generation.load();
        CGuard Guard(SDOServer->serverLock());
        if (Seen != Generation.load() || State.load() == SDO_BLOCK_TRANSFER_STATE_IDLE)
            return;
        (void)SDOServer->sendAbortMsg(TransferObjDicIndex.index(), TransferObjDicIndex.subIndex(), SDO_ABORT_TIMEOUT);
        reset();
    }

    void ensureWatchdog()
    {
        if (Watchdog)
            return;
        if (pManager == nullptr) {
            AlarmTimerManager = CAlarmTimer::createTimerManager();
            pManager = AlarmTimerManager.get();
        }
        Watchdog.reset(new CAlarmTimer(CSDOServerBlockTransferHandler::SDO_BLOCK_TRANSFER_TIMEOUT_ms, 1, this, pManager));
        Watchdog->setName("SDO block download watchdog");
    }
    void restartWatchdog()
    {
        ensureWatchdog();
        ++Generation;
        Watchdog->start();
    }
    void stopWatchdog()
    {
        ++Generation;
        if (Watchdog)
            Watchdog->stop();
    }

    void reset()
    {
        ExpectedTransferBytes = 0;
        ReceivedTransferBytes = 0;
        SdoTransfer.reset();
        SdoTransfer.ObjDictEntry = nullptr;
        SdoTransfer.WriteParam = nullptr;
        State = SDO_BLOCK_TRANSFER_STATE_IDLE;
        if (SdoTransferBuffer.capacity() > CSDOServer::DefaultTransferBufSize)
            std::vector<uint8_t>().swap(SdoTransferBuffer);
        SdoTransferBuffer.clear();
        stopWatchdog();
    }

    uint32_t initiate(const CCANMsg& Request, CSDOMsg& Response);
    uint32_t readFromBlockSegment(const CCANMsg& Request, bool Last);
    uint32_t storeData();

    std::vector<uint8_t> SdoTransferBuffer;
    CSdoTransferData SdoTransfer;
    CObjDicIndex TransferObjDicIndex;
    uint32_t ExpectedTransferBytes = 0;
    uint32_t ReceivedTransferBytes = 0;
    uint32_t Limit = 0;
    std::atomic<eBlockTransferState> State{SDO_BLOCK_TRANSFER_STATE_IDLE};
    CSDOServer* SDOServer;
    std::unique_ptr<CAlarmTimerManager> AlarmTimerManager;
    CAlarmTimerManager* pManager = nullptr;
    std::unique_ptr<CAlarmTimer> Watchdog;
    std::atomic<uint64_t> Generation{0};
};

uint32_t CSDOServerBlockTransferHandlerPrivate::initiate(const CCANMsg& Request, CSDOMsg& Response)
{
    TransferObjDicIndex = CObjDicIndex(CSDOMsg::getMsgIndexOD(Request), CSDOMsg::getMsgSubIndexOD(Request));
    CLocalObjDictionary* pDictionary = SDOServer->objectDictionary();
    if (pDictionary == nullptr)
        return SDO_ABORT_DATA_OD;
    CLocalObjDicEntry* pEntry = pDictionary->findObjDicEntry(TransferObjDicIndex);
    if (pEntry == nullptr)
        return SDO_ABORT_NOT_EXIST;
    if (pEntry->accessType() == OD_CONST || pEntry->accessType() == OD_RO)
        return SDO_ABORT_READONLY;
    const bool SizeIndicated = (Request[0] & 0x02) != 0;
    const uint32_t Announced = CSDOMsg::getBlockDownloadDataSize(Request);
    const uint32_t EntrySize = pEntry->dataSize();
    if (SizeIndicated && pEntry->canopenDataType().size() > 0 && Announced != EntrySize)
        return Announced < EntrySize ? SDO_ABORT_DATA_SHORT : SDO_ABORT_DATA_LONG;
    uint32_t HookCode = 0;
    if (!SDOServer->notifyObjDicWrite(TransferObjDicIndex.index(), TransferObjDicIndex.subIndex(), HookCode))
        return HookCode != 0 ? HookCode : static_cast<uint32_t>(SDO_ABORT_GENERAL);

    State = SDO_BLOCK_TRANSFER_STATE_RUNNING;
    ExpectedTransferBytes = Announced;
    ReceivedTransferBytes = 0;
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
    Response.setBlockTransferInitiateResp(TransferObjDicIndex.index(), TransferObjDicIndex.subIndex(),
                                          CSDOServerBlockTransferHandler::MaxNumberSegmentsPerBlock);
    return 0;
}

uint32_t CSDOServerBlockTransferHandlerPrivate::readFromBlockSegment(const CCANMsg& Request, bool Last)
{
    uint32_t Count = 7;
    if (Last) {
        if (ExpectedTransferBytes != 0) {
            if (ReceivedTransferBytes > ExpectedTransferBytes)
                return SDO_ABORT_DATA_LONG;
            Count = ExpectedTransferBytes - ReceivedTransferBytes;
            if (Count > 7)
                return SDO_ABORT_DATA_TRANSF;
        } else if (Limit < CSDOServer::MaxTransferSize) {
            // The last segment of an unannounced transfer is padded to 7.
            Count = std::min<uint32_t>(7, Limit - ReceivedTransferBytes);
        }
    }
    if (static_cast<uint64_t>(ReceivedTransferBytes) + Count > Limit)
        return SDO_ABORT_DATA_LONG;
    SdoTransferBuffer.resize(ReceivedTransferBytes + Count);
    Request.copyDataBytes(SdoTransferBuffer.data() + ReceivedTransferBytes, 1, Count);
    ReceivedTransferBytes += Count;
    SdoTransfer.TransferedBytes = ReceivedTransferBytes;
    if (!Last)
        return 0;
    return storeData();
}

uint32_t CSDOServerBlockTransferHandlerPrivate::storeData()
{
    CLocalObjDicEntry* pEntry = SdoTransfer.ObjDictEntry;
    const uint32_t EntrySize = pEntry->dataSize();
    if (pEntry->canopenDataType().size() > 0) {
        if (ReceivedTransferBytes < EntrySize)
            return SDO_ABORT_DATA_SHORT;
        if (ReceivedTransferBytes > EntrySize)
            return SDO_ABORT_DATA_LONG;
    }
    // Zero-filled to the entry's size; the end request's CRC still covers
    // the received bytes only.
    if (SdoTransferBuffer.size() < EntrySize)
        SdoTransferBuffer.resize(EntrySize, 0);
    SdoTransfer.DataBuffer = SdoTransferBuffer.data();
    SdoTransfer.BufferSize = EntrySize;
    stopWatchdog();
    pEntry->storeReceivedData(SdoTransfer);
    restartWatchdog();
    SdoTransfer.DataBuffer = nullptr;
    SdoTransfer.TransferedBytes = 0;
    return SdoTransfer.SdoAbortCode;
}

CSDOServerBlockTransferHandler::CSDOServerBlockTransferHandler(CSDOServer* pServer)
    : d(new CSDOServerBlockTransferHandlerPrivate(pServer))
{
}

CSDOServerBlockTransferHandler::~CSDOServerBlockTransferHandler() = default;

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
    CGuard Guard(d->SDOServer->serverLock());
    d->Watchdog.reset();
    d->pManager = pManager;
    if (pManager != nullptr)
        d->AlarmTimerManager.reset();
}

uint32_t CSDOServerBlockTransferHandler::handle(const CCANMsg& Request, CSDOMsg& Response)
{
    CGuard Guard(d->SDOServer->serverLock());
    CSDOServerBlockTransferHandlerPrivate& p = *d;
    p.restartWatchdog();
    uint32_t Abort = 0;
    const uint8_t Cmd = Request[0];
    if (p.State == SDO_BLOCK_TRANSFER_STATE_RUNNING) {
        if (Cmd == 0x80) {
            p.reset();
            return 0;
        }
        const uint8_t Seq = Cmd & 0x7F;
        const bool Last = (Cmd & 0x80) != 0;
        if (Seq == CSDOServerBlockTransferHandler::MaxNumberSegmentsPerBlock || Last) {
            Response.setBlockTransferConfirmBlockResp(Seq, CSDOServerBlockTransferHandler::MaxNumberSegmentsPerBlock);
            if (Last)
                p.State = SDO_BLOCK_TRANSFER_STATE_FINISHED;
        } else {
            Response.setBlocked(true);
        }
        Abort = p.readFromBlockSegment(Request, Last);
    } else if ((Cmd & 0x01) != 0) {
        if (p.State != SDO_BLOCK_TRANSFER_STATE_FINISHED) {
            Abort = SDO_ABORT_CMD;
        } else {
            const uint16_t Crc = simpleCRC16(p.SdoTransferBuffer.data(), p.ReceivedTransferBytes, CrcGenerator);
            if (Crc != CSDOMsg::getBlockTransferEndCRC(Request)) {
                Abort = SDO_ABORT_CRC;
            } else {
                Response.setBlockTransferEndResp(p.TransferObjDicIndex.index(), p.TransferObjDicIndex.subIndex());
                p.reset();
                return 0;
            }
        }
    } else {
        Abort = p.initiate(Request, Response);
    }
    if (Abort != 0)
        p.reset();
    return Abort;
}

} // namespace Kelvo
