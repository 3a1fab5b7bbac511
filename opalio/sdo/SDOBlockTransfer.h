#pragma once
// SDO block download: the client side, owned by every SDO client, and the
// server side, owned by every SDO server.
#include <kelvo/ErrorCodes.h>
#include <opalio/sdo/SDOMsg.h>

#include <cstdint>
#include <memory>

namespace Kelvo {

class CAlarmTimerManager;
class CRemoteObjDicEntry;
class CSDOClient;
class CSDOServer;
class ISdoTransferStatusListener;
class CSDOClientBlockTransferHandlerPrivate;
class CSDOServerBlockTransferHandlerPrivate;

enum eBlockTransferState {
    SDO_BLOCK_TRANSFER_STATE_IDLE = 0,
    SDO_BLOCK_TRANSFER_STATE_RUNNING = 1,
    SDO_BLOCK_TRANSFER_STATE_FINISHED = 2
};

class CSDOClientBlockTransferHandler {
public:
    static constexpr uint8_t MaxNumberSegmentsPerBlock = 127;

    CSDOClientBlockTransferHandler(CSDOClient* pClient, uint32_t RequestId);
    virtual ~CSDOClientBlockTransferHandler();
    CSDOClientBlockTransferHandler(const CSDOClientBlockTransferHandler&) = delete;
    CSDOClientBlockTransferHandler& operator=(const CSDOClientBlockTransferHandler&) = delete;

    virtual TErrCode writeObjDicEntry(CRemoteObjDicEntry& Entry, bool ConsiderEndian,
                                      ISdoTransferStatusListener* pListener);
    void abortTransfer();
    void setRequestId(uint32_t RequestId);
    void setSegmentDelay(uint32_t Delay_ms);

private:
    std::unique_ptr<CSDOClientBlockTransferHandlerPrivate> d;
};

class CSDOServerBlockTransferHandler {
public:
    static constexpr uint8_t MaxNumberSegmentsPerBlock = 127;
    static constexpr uint32_t SDO_BLOCK_TRANSFER_TIMEOUT_ms = 3000;

    explicit CSDOServerBlockTransferHandler(CSDOServer* pServer);
    ~CSDOServerBlockTransferHandler();
    CSDOServerBlockTransferHandler(const CSDOServerBlockTransferHandler&) = delete;
    CSDOServerBlockTransferHandler& operator=(const CSDOServerBlockTransferHandler&) = delete;

    // Handles one block-download frame (the caller holds the server lock);
    // returns an abort code (0: none) and fills the response.
    uint32_t handle(const CCANMsg& Request, CSDOMsg& Response);
    eBlockTransferState state() const;
    // Index and sub-index of the block transfer, for abort frames.
    uint16_t transferIndex() const;
    uint8_t transferSubIndex() const;
    // Runs the watchdog on the given manager (not owned; it must outlive the
    // server) instead of one of its own. Call while no transfer runs.
    void setTimerManager(CAlarmTimerManager* pManager);

private:
    std::unique_ptr<CSDOServerBlockTransferHandlerPrivate> d;
};

} // namespace Kelvo
