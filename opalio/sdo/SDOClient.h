#pragma once
// SDO client: reads and writes the object dictionary of one remote node.
#include <kelvo/Mutex.h>
#include <opalio/common/CANListener.h>
#include <opalio/objdic/ObjDicTypes.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/sdo/MsgBox.h>
#include <opalio/sdo/SDOBlockTransfer.h>
#include <opalio/sdo/SDOMsg.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace Kelvo {

class CIdentityObject;

class ISdoTransferStatusListener {
public:
    virtual ~ISdoTransferStatusListener() = default;
    virtual void notifyTransferStatus(uint32_t DataSize, uint32_t BytesTransfered) = 0;
};

// The blocking transfers wait for the server's answers, which the bus's
// "CAN Dispatch" thread delivers: called on that thread (from a listener),
// they fail at once with -16 and a log line instead of standing the bus
// still for the whole time-out.
class CSDOClient : public CCANListener {
public:
    static constexpr uint32_t TRANSFER_TIMEOUT_DEFAULT = 200;
    static constexpr uint32_t TRANSFER_TIMEOUT_STORE = 2000;
    static constexpr uint32_t TRANSFER_TIMEOUT_LAST_SEGMENT = 4000;

    enum eDefaultSdoSrvCobId : uint32_t {
        DEFAULT_COBID_SDO_TX = 0x600,
        DEFAULT_COBID_SDO_RX = 0x580
    };

    CSDOClient(uint8_t NodeId, uint32_t TransferTimeout);
    // Leaves the bus.
    ~CSDOClient() override;

    void processRxMsg(const CCANMsg& rMsg) override;
    void setBus(CCANopenBus* pBus) override;

    virtual TErrCode readObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian);
    virtual TErrCode readObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian,
                                     ISdoTransferStatusListener* pListener);
    virtual TErrCode readObjDicEntry(void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub, bool ConsiderEndian);
    virtual TErrCode readObjDicEntry(void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub, bool ConsiderEndian,
                                     ISdoTransferStatusListener* pListener);
    // Reads into the buffer the entry was built with, as the read into a
    // caller's buffer does: an answer longer than that buffer fills it with
    // what fits and gives -1043, unless it came without a size (an expedited
    // answer padded to 4 bytes).
    TErrCode readObjDicEntryInPlace(CRemoteObjDicEntry& Entry, bool ConsiderEndian);
    virtual TErrCode accessObjDicEntry(void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub, bool ConsiderEndian,
                                       eDataAccessType Access);
    virtual TErrCode writeObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian);
    virtual TErrCode blockWriteObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian,
                                           ISdoTransferStatusListener* pListener);
    virtual void requestSDOTransferAbort();
    virtual TErrCode writeObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian,
                                      ISdoTransferStatusListener* pListener);
    virtual TErrCode writeObjDicEntry(const void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub,
                                      bool ConsiderEndian);
    virtual TErrCode writeObjDicEntry(const void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub,
                                      bool ConsiderEndian, ISdoTransferStatusListener* pListener);
    virtual TErrCode blockWriteObjDicEntry(const void* pBuf, uint16_t Size, uint16_t Index, uint8_t Sub,
                                           bool ConsiderEndian, ISdoTransferStatusListener* pListener);
    virtual TErrCode readIdentity(CIdentityObject& Identity);

    TErrCode storeParamPersistent(uint8_t SubIndex);
    TErrCode restoreDefaultParam(uint8_t SubIndex);

    // Non-blocking upload. On the dispatch thread of the client's bus, which
    // would have to deliver the answer, an answer not there yet is not waited
    // for: -16 at once with a log line.
    TErrCode startAsyncObjDicRead(CRemoteObjDicEntry& Entry);
    TErrCode getAsyncReadResponse(CRemoteObjDicEntry& Entry, uint32_t Timeout_ms, bool ConsiderEndian);
    TErrCode abortAsyncTransfer(CRemoteObjDicEntry& Entry);

    // Identifiers: a registered client moves to its new response identifier.
    void setDefaultCOBIDs(uint8_t NodeId);
    void setCobidServer(uint32_t CobId);
    void setCobidClient(uint32_t CobId);
    uint32_t cobidClient() const { return m_dwTxSdoID.load(); }
    uint32_t cobidServer() const { return getCanId(); }

    void setSdoTransferTimeout(uint32_t Timeout_ms) { m_TransferTimeout = Timeout_ms; }
    uint32_t getSdoTransferTimeout() const { return m_TransferTimeout.load(); }
    uint32_t setSdoTransferTimeoutDefault();
    uint32_t setSdoTransferTimeoutPreop();
    CSDOClientBlockTransferHandler& blockTransferHandler() { return m_BlockTransferHandler; }

protected:
    friend class CSDOClientBlockTransferHandler;
    friend class CSDOClientBlockTransferHandlerPrivate;

    // Every blocking transfer (upload, download, block download) starts
    // with it, before any lock: on the dispatch thread of the client's bus,
    // which would have to deliver the answers, -16 at once with a log line;
    // else 0.
    TErrCode refuseWaitOnDispatchThread() const;
    // One request and its response.
    TErrCode transferData(CSDOMsg& Request, CSDOMsg& Response, const CRemoteObjDicEntry& Entry);
    TErrCode transferData(CSDOMsg& Request, CSDOMsg& Response, const CRemoteObjDicEntry& Entry, uint32_t Timeout_ms);
    TErrCode sendMsg(const CCANMsg& Msg);
    TErrCode sendAbort(const CRemoteObjDicEntry& Entry, uint32_t AbortCode);

    std::unique_ptr<CMsgBox<CSDOMsg>> m_RxMBox;
    std::atomic<uint32_t> m_dwTxSdoID;
    std::atomic<uint32_t> m_TransferTimeout;
    CSDOClientBlockTransferHandler m_BlockTransferHandler;
    std::atomic<bool> m_AbortRequested;
    CMutex m_TransferMutex;

private:
    // Upload into the entry; Padded tells an expedited answer without size.
    TErrCode upload(CRemoteObjDicEntry& Entry, bool ConsiderEndian, ISdoTransferStatusListener* pListener,
                    bool& Padded);
    TErrCode download(CRemoteObjDicEntry& Entry, bool ConsiderEndian, ISdoTransferStatusListener* pListener);
    static TErrCode handOver(CRemoteObjDicEntry& Entry, uint32_t Size, bool Padded);
    bool namesEntry(const CSDOMsg& Response, const CRemoteObjDicEntry& Entry) const;
};

} // namespace Kelvo
