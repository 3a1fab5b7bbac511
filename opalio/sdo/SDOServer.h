#pragma once
// SDO server: answers SDO requests on a local object dictionary.
#include <kelvo/Mutex.h>
#include <opalio/common/CANListener.h>
#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/sdo/SDOBlockTransfer.h>
#include <opalio/sdo/SDOMsg.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kelvo {

class CSDOServer : public CCANListener {
public:
    static constexpr uint32_t SDO_TRANSFER_COMPLETED = 0;
    static constexpr uint32_t DefaultTransferBufSize = 64;
    // Largest download kept when neither the client nor the entry limits it.
    static constexpr uint32_t MaxTransferSize = 16 * 1024 * 1024;

    enum eDefaultSdoSrvCobId : uint32_t {
        DEFAULT_COBID_SRV_SDO1_RX = 0x600,
        DEFAULT_COBID_SRV_SDO1_TX = 0x580
    };

    // Serves its own dictionary.
    explicit CSDOServer(uint8_t NodeId);
    // Serves no dictionary: every request is refused with 0x08000023.
    CSDOServer(uint32_t RxId, uint32_t TxId);
    // Leaves the bus.
    ~CSDOServer() override;

    void processRxMsg(const CCANMsg& rMsg) override;
    void setBus(CCANopenBus* pBus) override;
    virtual bool notifyObjDicWrite(uint16_t Index, uint8_t Sub, uint32_t& AbortCode);
    virtual bool notifyObjDicRead(uint16_t Index, uint8_t Sub, uint32_t& AbortCode);
    virtual TErrCode writeCANMsg(const CCANMsg& rMsg);

    // Handles one request and fills the response; returns the abort code
    // (0 when served). Takes the server lock.
    uint32_t processRxSdo(const CCANMsg& Request, CSDOMsg& Response);
    // Serves one access that does not come over CAN (the serial line): an
    // expedited download or an initiate upload, with the same checks as on
    // CAN but apart from any CAN transfer in progress, which it leaves
    // intact. Anything else is refused with 0x05040001. Takes the server lock.
    uint32_t processSingleAccess(const CCANMsg& Request, CSDOMsg& Response);
    TErrCode sendAbortMsg(uint16_t Index, uint8_t Sub, uint32_t Code);
    void setDefaultCOBIDs(uint8_t NodeId);

    CLocalObjDicEntry* findObjDicEntry(const CObjDicIndex& Index) const;
    CLocalObjDicEntry* findObjDicEntry(uint16_t Index, uint8_t Sub) const;
    CLocalObjDictionary* objectDictionary() const { return m_pObjDictionary.get(); }
    CLocalObjDicEntry* addObjDicEntry(uint16_t Index, uint8_t Sub, void* pData, uint32_t DataSize,
                                      eStdDataType DataType, eEndianHandling EndianHandling,
                                      eObjDicEntryAccessType DataAccess, eObjDicPdoMapping PdoMapping,
                                      IRemotelyAccessible* DataObject);
    CLocalObjDicEntry* addConstObjDicEntry(uint16_t Index, uint8_t Sub, uint32_t Value, eStdDataType DataType,
                                           eEndianHandling EndianHandling, eObjDicEntryAccessType DataAccess);
    void setObjDicSerializer(IObjDicSerializer* pSerializer);

    CSDOServerBlockTransferHandler& blockTransferHandler() { return *m_BlockTransferHandler; }
    // The lock that serialises every request of this server (bus, serial
    // line, block watchdog). Order: bus lock, server lock, dictionary lock.
    CMutex& serverLock() { return m_ServerLock; }
    uint32_t txSdoId() const { return m_TxSDO.getID(); }

protected:
    CSDOMsg m_TxSDO;
    std::unique_ptr<CLocalObjDictionary> m_pObjDictionary;
    std::vector<uint8_t> m_SdoTransferBuffer;
    CSdoTransferData m_SdoTransfer;
    CObjDicIndex m_TransferObjDicIndex;
    std::unique_ptr<CSDOServerBlockTransferHandler> m_BlockTransferHandler;

private:
    uint32_t initiateDownload(const CCANMsg& Request, CSDOMsg& Response);
    // Finds the entry of an initiate-download request and checks access,
    // the indicated size and the write hook.
    uint32_t checkDownload(const CObjDicIndex& Index, const CCANMsg& Request, CLocalObjDicEntry*& pEntry);
    // The value of an expedited download, stored through the entry.
    uint32_t downloadExpedited(CLocalObjDicEntry* pEntry, const CCANMsg& Request, std::vector<uint8_t>& Buffer);
    // Count received bytes in Buffer, stored through the entry.
    uint32_t storeValue(CLocalObjDicEntry* pEntry, std::vector<uint8_t>& Buffer, uint32_t Count);
    // Finds the entry of an initiate-upload request and checks access and
    // the read hook.
    uint32_t checkUpload(const CObjDicIndex& Index, CLocalObjDicEntry*& pEntry);
    // The value of an entry of at most 4 bytes, into the response.
    uint32_t uploadExpedited(CLocalObjDicEntry* pEntry, CSDOMsg& Response, std::vector<uint8_t>& Buffer);
    bool acceptSegmentToggle(const CCANMsg& Request, bool& ResponseToggle);
    uint32_t downloadSegment(const CCANMsg& Request, CSDOMsg& Response);
    uint32_t initiateUpload(const CCANMsg& Request, CSDOMsg& Response);
    uint32_t uploadSegment(const CCANMsg& Request, CSDOMsg& Response);
    // Stores the received bytes into the transfer's entry.
    uint32_t finishDownload();
    void resetTransfer();

    CMutex m_ServerLock;
    uint32_t m_DownloadLimit; // bytes a running segmented download may bring
    bool m_LastToggle;        // toggle bit of the last segment response
    bool m_SegmentedDownload;
    bool m_SegmentedUpload;
    bool m_FirstSegment;
};

} // namespace Kelvo
