#pragma once
// One logical device of a remote node: its profile index range, the
// process-data access rule, its PDO lists and their configuration, the
// passing on of process-data changes and emergencies, and device events.
#include <kelvo/DeliverySlot.h>
#include <kelvo/HasFlags.h>
#include <kelvo/EventListener.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/common/DeviceTypeObject.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/objdic/ObjDicTypes.h>
#include <opalio/pdo/PdoList.h>

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Kelvo {

class CCANListener;
class CEmcyMsg;
class CRemoteRxPDO;
class CRemoteTxPDO;

namespace ObjDict {
enum eObjDicIndexOffset : uint16_t {
    LogicalDeviceOffset = 0x800,
    DeviceProfileFirstIndex = 0x6000,
    DeviceProfileLastIndex = 0x67FF
};
} // namespace ObjDict

enum eTransferMode {
    PDO_TRANSFER = 0,
    SDO_TRANSFER = 1
};

enum eTimeOfTransmission {
    TRANSMIT_LATER = 0,
    TRANSMIT_NOW = 1
};

class CLogicalDevice {
public:
    static constexpr uint8_t maxLogicalDeviceIndex = 7;
    enum eObjDicId : uint16_t {
        OD_H67FF_LOGICAL_DEVICE_TYPE = 0x67FF
    };
    enum ePdoType {
        REMOTE_RX_PDO = 0,
        REMOTE_TX_PDO = 1
    };
    typedef CHasFlags<uint32_t> tEventFlags;

    // Adds itself to the node's logical devices (a full node keeps it out).
    // The node routes process-data changes and emergencies to it from then
    // on, so a derived device passes no node here and binds itself with
    // setCANopenNode() at the end of its own constructor; its destructor
    // leaves the node's list first (removeLogicalDevice()).
    CLogicalDevice(CRemoteDevice* pCANopenNode, uint8_t DeviceNumber);

    // One receive PDO's COB-ID from the node; creates the PDO.
    virtual TErrCode readRxPdoCommParam(uint8_t PdoNumber);
    virtual TErrCode readTxPdoCommParam(uint8_t PdoNumber);
    virtual TErrCode initRemoteRxPdoCfgFromDev();
    virtual TErrCode initRemoteTxPdoCfgFromDev();
    virtual TErrCode writeRemoteRxPDOConfigurations(bool& rDevCfgChanged);
    virtual TErrCode writeRemoteTxPDOConfigurations(bool& rDevCfgChanged);
    virtual TErrCode initPDOConfig();
    virtual TErrCode setupPDOs();
    // Clears the flag; profiles write their own configuration here.
    virtual TErrCode writeCfgToDevice(bool& rDevCfgChanged);
    // A received process value changed; the index is the node's own.
    virtual void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub);
    virtual void handleEmcy(const CEmcyMsg& rEmcyMsg);
    // Leaves the node's list (waiting for routing in progress), then deletes
    // both PDO lists with their PDOs.
    virtual ~CLogicalDevice();
    virtual TErrCode accessObjDicEntry(void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                       eEndianHandling EndianHandling, eDataAccessType Access);
    virtual TErrCode readObjDicEntry(void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                     eEndianHandling EndianHandling);
    virtual TErrCode writeObjDicEntry(const void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                      eEndianHandling EndianHandling);
    virtual TErrCode initCommParam();
    virtual const char* getEmcyErrMsg(int32_t EmcyCode);
    virtual std::string getEmcyErrMsgEx(const CEmcyMsg& rEmcyMsg);
    // The node's last emergency error code; -22 without a node.
    virtual TErrCode getLastDevError(uint16_t& rErrCode);
    virtual CRemoteRxPDO* createRemoteRxPDO(uint8_t PdoNum);

    CLogicalDevice(const CLogicalDevice&) = delete;
    CLogicalDevice& operator=(const CLogicalDevice&) = delete;

    // -1 when a node is set already.
    TErrCode setCANopenNode(CRemoteDevice* pRemoteDevice);
    CRemoteDevice* CANopenNode() const { return m_CANopenNode; }
    // Every wait for a frame from the node (a status word in the image)
    // starts with it: on the dispatch thread of the node's bus, which would
    // have to deliver the frame, -16 at once with a log line; else 0.
    TErrCode refuseWaitOnDispatchThread(const char* What) const;
    // Whether the caller runs on the "CAN Event" thread of the node's bus,
    // where the node's transmit PDOs are decoded into the image and device
    // events are handed to their listeners.
    bool isOnEventThread() const;

    // Held by every wait for a value that the node sends by PDO (a status
    // word, a mode display, a position) around its looks at the value. On
    // the "CAN Event" thread of the node's bus (a device-event listener) the
    // image cannot change until the wait returns: there, while the node is
    // operational, this device's process-data reads by PDO_TRANSFER inside
    // the scope go by SDO, which the dispatch thread answers, so the wait
    // sees the node's answer as it comes. An object the node does not serve
    // by SDO (it answers with an abort) is read from the image for the rest
    // of the scope, as before; a read that failed otherwise (an answer lost
    // or late) is read from the image that once and the next goes by SDO.
    // These SDO looks are paced: the first goes at once, each further one
    // starts at least 10 ms after the one before (a scope nested for the
    // same device keeps to the same pace), however short the wait's own
    // pause between looks. A look that the image cannot answer (the object
    // is in no transmit PDO, or the node is not operational) goes by SDO on
    // any thread, at the same pace. Otherwise, on any other thread the scope
    // changes nothing and the looks at the image keep the wait's own pause.
    // Scopes nest per thread.
    // The limit of this: while a listener waits on the "CAN Event" thread,
    // every transmit PDO and emergency the bus receives is queued for that
    // thread, in a queue of 1024 places. Once it is full, the "CAN Dispatch"
    // thread is held up to 10 ms on each further frame of that kind before
    // the frame is dropped, and the SDO answers it delivers come late or
    // after their transfer's time-out. On a bus with cyclic PDOs (1 kHz
    // fills the queue in about a second) a long wait in a listener thus
    // again misses the node's answer: a listener should hand long waits to
    // another thread.
    class CWaitScope {
    public:
        explicit CWaitScope(const CLogicalDevice* pDevice);
        ~CWaitScope();
        CWaitScope(const CWaitScope&) = delete;
        CWaitScope& operator=(const CWaitScope&) = delete;

    private:
        friend class CLogicalDevice;
        // The innermost scope of this thread held for pDevice, or null.
        static CWaitScope* of(const CLogicalDevice* pDevice);
        // Called before each SDO look: sleeps until 10 ms have passed since
        // the previous look began.
        void paceSdoLook();

        const CLogicalDevice* m_pDevice;
        CWaitScope* m_pOuter;
        // The scope of this thread held for the same device when this one
        // began, or null: it takes over the time of the last look.
        CWaitScope* m_pOuterOfDevice;
        bool m_BySdo;
        bool m_SdoLooked;
        uint64_t m_LastSdoLookMs;
    };
    uint8_t logicalDeviceIndex() const { return m_LogicalDeviceIndex; }
    CProcessDataImage* processDataImage() const;
    void lockDeviceAccess();
    void unlockDeviceAccess();

    // Process data: from the image while the node is operational and a PDO
    // carries the object, else by SDO.
    TErrCode readProcData(CRemoteObjDicEntry& rObjDicEntry, eEndianHandling EndianHandling,
                          eTransferMode TransferMode);
    TErrCode readProcData(void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                          eEndianHandling EndianHandling, eTransferMode TransferMode);
    TErrCode readOutputProcData(CRemoteObjDicEntry& rObjDicEntry, eEndianHandling EndianHandling,
                                eTransferMode TransferMode);
    TErrCode writeProcData(CRemoteObjDicEntry& ObjDicEntry, eTimeOfTransmission TimeOfTransmission,
                           eEndianHandling EndianHandling);
    TErrCode writeProcData(const void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                           eTimeOfTransmission TimeOfTransmission, eEndianHandling EndianHandling);
    // Sends the remote Rx PDOs that hold changed data, highest priority first.
    TErrCode transmitPDOs();
    TErrCode transmitProcessData() { return transmitPDOs(); }
    TErrCode readDeviceType(CDeviceTypeObject& DeviceType);

    CRemoteTxPDO* createRemoteTxPDO(uint8_t PdoNum);
    CPdoList* pdoList(ePdoType PdoType) const
    {
        return PdoType == REMOTE_RX_PDO ? m_RemoteRxPDOList : m_RemoteTxPDOList;
    }
    TErrCode readPdoMappingFromDevice(CPdoList* pPdoList);
    TErrCode initRemoteRxPdoMappingFromDev() { return readPdoMappingFromDevice(m_RemoteRxPDOList); }
    TErrCode initRemoteTxPdoMappingFromDev() { return readPdoMappingFromDevice(m_RemoteTxPDOList); }

    // The transmit PDOs on the node's bus, or off it.
    void registerListenersToBus();
    void removeListenersFromBus();
    // Empties the slots of rBus that the transmit PDOs hold; they stay bound
    // to the bus they are on now.
    void leaveSlotsOf(CCANopenBus& rBus);
    TErrCode registerListenerOnBus(CCANListener* pListener);

    // Replacing or clearing the listener returns once a call in progress has
    // ended; the listener may clear itself, or destroy this device, during
    // its call.
    void setEventListener(IEventListener* pEventListener) { m_EventListener.set(pEventListener); }
    tEventFlags eventFlags() const { return tEventFlags(m_EventFlags.load()); }
    void setEventFlags(const tEventFlags& Flags) { m_EventFlags = Flags.m_Data; }
    // Calls the listener when one is set and the event's flag is set. False
    // when the listener destroyed this device during its call: the caller
    // must then leave without touching it.
    bool emitDeviceEvent(int EventId);
    // Taken before calling out: tells afterwards whether the called code
    // destroyed this device (slotGone()).
    typedef CDeliverySlot<IEventListener*>::CHold CLifeHold;
    CLifeHold lifeHold() const { return m_EventListener.hold(); }

    // The callback, and the listener of an event emitted here, may destroy
    // this device during its call.
    void processDataChanged(uint16_t wObjDicIndex, uint8_t ObjDicSub);
    // Returns once a call of the previous callback in progress has ended.
    void setProcDataChangeCallback(const tProcDataChangeCallback& Callback);

    uint16_t logicalDeviceObjDictIdx(uint16_t BaseObjDicIdx) const;
    uint16_t baseObjdDicIndex(uint16_t ObjDicIndex) const;
    // 0-7 for 0x6000-0x9FFF, else -22.
    static int32_t logicalDeviceIndexFromObjDicIndex(uint16_t ObjDicIndex);

    boost::signals2::signal<void(const CEmcyMsg&)> signalEmergency;

    CPdoList* m_RemoteTxPDOList;
    CPdoList* m_RemoteRxPDOList;

protected:
    // Leaves the node's list; waits for a change or emergency being routed
    // here. A derived device's destructor calls it first, so nothing reaches
    // the device while its parts go.
    void leaveCANopenNode();

    uint8_t m_LogicalDeviceIndex;
    CRemoteDevice* m_CANopenNode;
    CDeliverySlot<IEventListener*> m_EventListener;
    std::atomic<uint32_t> m_EventFlags;

    // The PDO of that number in the list, or null.
    static IPDO* findPdo(CPdoList* pPdoList, uint8_t PdoNumber);

private:
    TErrCode writePdoConfigurations(CPdoList* pPdoList, bool& rDevCfgChanged);
    // The process-data rule for reads: from the image's given side when the
    // node is operational and a PDO carries the object, else by SDO.
    TErrCode readByRule(CRemoteObjDicEntry& rObjDicEntry, eEndianHandling EndianHandling,
                        eTransferMode TransferMode, CProcessDataImage::eProcessDataDirection Direction);
    CDeliverySlot<tProcDataChangeCallback> m_ProcDataChangeCallback;
};

// Holds a logical device's device-access lock for a scope.
class CLogicalDeviceAccessGuard {
public:
    explicit CLogicalDeviceAccessGuard(CLogicalDevice* pDevice) : m_pDeviceToLock(pDevice)
    {
        if (m_pDeviceToLock != nullptr)
            m_pDeviceToLock->lockDeviceAccess();
    }
    ~CLogicalDeviceAccessGuard()
    {
        if (m_pDeviceToLock != nullptr)
            m_pDeviceToLock->unlockDeviceAccess();
    }
    CLogicalDeviceAccessGuard(const CLogicalDeviceAccessGuard&) = delete;
    CLogicalDeviceAccessGuard& operator=(const CLogicalDeviceAccessGuard&) = delete;

private:
    CLogicalDevice* m_pDeviceToLock;
};

} // namespace Kelvo
