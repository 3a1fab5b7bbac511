#pragma once
// The CANopen bus: one CAN controller, the table of listeners by CAN
// identifier, the "CAN Dispatch" and "CAN Event" threads and the write path
// of every frame of the stack.
#include <kelvo/Mutex.h>
#include <kelvo/Thread.h>
#include <kelvo/UseRegistry.h>
#include <opalio/bus/CANBus.h>
#include <opalio/bus/StackEvent.h>
#include <opalio/common/CANListener.h>
#include <opalio/common/Callback1.h>
#include <opalio/common/NmtTypes.h>
#include <opalio/controller/CANController.h>
#include <opalio/master/BootupListener.h>
#include <opalio/master/NetworkScanList.h>

#include <boost/signals2/signal.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace Kelvo {

class CCANopenBus;
class CRemoteObjDicEntry;
class CEmcyMsg;
class CSDOClient;
class IProgressMsgListener;

enum eSdoTransferTimoutId {
    SDO_TRANSFER_TIMEOUT_PREOPERATIONAL = 0,
    SDO_TRANSFER_TIMEOUT_OPERATIONAL = 1
};

typedef CCallback1<void, const CCANMsg&> tCANMsgCallback;
typedef std::set<uint32_t> tListenerSet;

// Result codes of the bus.
enum eCANopenBusResult : TErrCode {
    BUS_ERR_NO_CONTROLLER = -19,
    BUS_ERR_NOT_CONNECTED = -819
};

// Lifetime token of a bus, shared with its listeners so that a listener
// destroyed after the bus never reaches it.
struct CANopenBusToken {
    std::mutex Mutex;
    CCANopenBus* pBus = nullptr;
};

// Where connect finds controllers when none was assigned.
struct CANControllerProvider {
    std::function<void(tStringVector&)> kinds;
    std::function<ICANController*(const std::string&)> create;

    static CANControllerProvider platform();
};

class CListenerArchive {
public:
    static constexpr uint32_t SlotCount = 2048;

    explicit CListenerArchive(CCANopenBus* pBus);

    // The caller holds the bus lock for the table operations.
    void addListener(CCANListener* pListener);
    CCANListener* removeListener(uint32_t CanId);
    // Empties the slot of the listener's identifier only if it holds this
    // very listener; true if it did.
    bool removeListener(CCANListener* pListener);
    CCANListener* getListener(uint32_t CanId) const;
    // Whether the slot of the listener's identifier holds this very listener.
    bool containsListener(const CCANListener* pListener) const;
    CCANListener* replaceListener(CCANListener* pListener, uint32_t CanId);
    void clear();
    tListenerSet listenerSet() const { return m_ListenerSet; }

    void enableCANRxFilterSupport(bool Enable) { m_RxFiltersEnabled = Enable; }
    bool isCANRxFilterSupportEnabled() const { return m_RxFiltersEnabled; }
    TErrCode setAllCANRxFilters();
    TErrCode addCANRxFilter(uint32_t CanId);
    TErrCode removeCANRxFilter(uint32_t CanId);
    // Counts an identifier as registered or not, its slot left alone.
    void markRegistered(uint32_t CanId, bool Registered);

private:
    std::atomic<CCANListener*> m_Listeners[SlotCount];
    CCANopenBus* m_CANopenBus;
    std::atomic<bool> m_RxFiltersEnabled;
    tListenerSet m_ListenerSet;
};

class CDispatchThread : public CThread {
public:
    explicit CDispatchThread(CCANopenBus* pBus);
    ~CDispatchThread() override;
    void run() override;
    bool isCurrentThread() const { return m_ThreadId.load() == std::this_thread::get_id(); }
    void join() { stopAndJoin(); }
    // Requests the stop and wakes the thread's read at once.
    void stopSoon();

    CCANopenBus* m_pBus;
    uint32_t m_ErrCnt;
    int64_t m_LastError;

private:
    std::atomic<std::thread::id> m_ThreadId;
    ICANController* m_pCtrl; // the bus's controller when the thread was made
};

class CCANopenBus : public ICANBus {
public:
    enum eStackEvents : uint8_t {
        STACK_EVENT_ASYNC = 0,
        STACK_EVENT_NMT = 1,
        STACK_EVENT_DLL = 2,
        STACK_EVENT_CAL = 3,
        STACK_EVENT_ERR = 4,
        STACK_EVENT_EMCY = 5,
        STACK_EVENT_GUARD = 6
    };

    CCANopenBus();
    ~CCANopenBus() override;
    CCANopenBus(const CCANopenBus&) = delete;
    CCANopenBus& operator=(const CCANopenBus&) = delete;

    void setController(ICANController* pController) override;
    ICANController* CANController() override { return m_pCANController; }
    TErrCode writeMsg(const CCANMsg& rMsg) override;
    void notifyRecvMsg(const CCANMsg& rMsg) override;
    CCANListener* addListener(CCANListener& rListener) override;
    // Empties the listener's slot if it holds it (a listener displaced by
    // another one leaves that one in place); unbinds the listener either way.
    void removeListener(CCANListener& rListener) override;
    void notifyDllEvent(uint32_t DevErrCode) override;
    void notifyErrEvent(TErrCode ErrCode) override;
    virtual void handleStackEvent(const CStackEventData& Event);

    // SDO access to a node by its id: through the SDO client registered for
    // the node's response identifier (with the given time-out for this
    // transfer), else through a temporary client registered for it. The
    // transfers by id of one node run one after the other; a registered
    // client that leaves the bus waits for the transfer running on it. On
    // the bus's own "CAN Dispatch" thread, which would have to deliver the
    // answer, a transfer by id fails at once with -16 and a log line.
    virtual TErrCode readObjDicEntry(uint8_t NodeId, uint32_t TransferTimeout, void* pData, uint16_t wSize,
                                     uint16_t wObjDicIdx, uint8_t ObjDicSub, bool bConsiderEndian);
    virtual TErrCode readObjDicEntry(uint8_t NodeId, eSdoTransferTimoutId TimeoutId, void* pData, uint16_t wSize,
                                     uint16_t wObjDicIdx, uint8_t ObjDicSub, bool bConsiderEndian);
    virtual TErrCode writeObjDicEntry(uint8_t NodeId, uint32_t TransferTimeout, const void* pData, uint16_t wSize,
                                      uint16_t wObjDicIdx, uint8_t ObjDicSub, bool bConsiderEndian);
    virtual TErrCode writeObjDicEntry(uint8_t NodeId, eSdoTransferTimoutId TimeoutId, const void* pData,
                                      uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub, bool bConsiderEndian);
    TErrCode readObjDicEntry(uint8_t NodeId, uint32_t TransferTimeout, CRemoteObjDicEntry& Entry,
                             bool bConsiderEndian);
    TErrCode writeObjDicEntry(uint8_t NodeId, uint32_t TransferTimeout, CRemoteObjDicEntry& Entry,
                              bool bConsiderEndian);

    // Connection.
    TErrCode connectToNetwork(TBaudRate BaudRate);
    TErrCode close();
    bool isConnected() const { return m_Connected.load(); }
    void setControllerProvider(const CANControllerProvider& Provider);

    // Listener table.
    CCANListener* removeListener(uint32_t CanId);
    CCANListener* setListener(CCANListener* pListener, uint32_t CanId);
    CCANListener* listener(uint32_t CanId) const;
    CCANListener* replaceListener(CCANListener* pListener, uint32_t CanId);
    // Registers the listener only when no listener holds its identifier;
    // true when it did.
    bool addListenerIfFree(CCANListener& rListener);
    void removeAllListeners();
    // Whether the listener holds the slot of its identifier (also while
    // boot-up detection keeps it); a displaced listener is not registered.
    bool isListenerRegistered(const CCANListener* pListener);
    // Moves the listener from the slot of OldCanId to that of its identifier
    // if it holds the old slot; otherwise changes nothing. Returns 0.
    TErrCode changeListenerCanId(CCANListener* pListener, uint32_t OldCanId);
    void setMsgTxRxEnable(bool Enable);
    bool isMsgTxRxEnabled() const { return m_bTxRxEnable.load(); }
    // Empties the listener's slot only if it holds this very listener, then
    // waits for a transfer by node id that runs on it.
    void leaveListener(CCANListener* pListener);

    // Hooks; a cleared hook is never called again once the setter returns.
    void setCANRxCallback(const tCANMsgCallback& Callback);
    void setCANTxCallback(const tCANMsgCallback& Callback);
    // Clears the hooks bound to the object.
    void clearCallbacksOf(const void* pObject);

    // Receive filters.
    void enableCANRxFilterSupport(bool Enable);
    TErrCode updateRxFilters();
    CListenerArchive& listenerArchive() { return m_ListenerArchiv; }

    // SDO time-outs.
    uint32_t sdoTransferTimeout(eSdoTransferTimoutId Id) const;
    void setSdoTransferTimeout(eSdoTransferTimoutId Id, uint32_t TimeoutMs);

    // Stack events.
    void notifyStackEvent(const CStackEventData& Event);
    void processRxCANMsgAsynchronously(IAsyncEventHandler* pHandler, const CCANMsg& rMsg);
    // STACK_EVENT_EMCY with (node id, error code) and the frame.
    void notifyEmcyEvent(CRemoteDevice* pDevice, const CEmcyMsg& rMsg);
    // STACK_EVENT_GUARD with (node id, guard event).
    void notifyGuardEvent(uint8_t NodeId, TGuardEvent Event);
    // Drops the handler's queued events and waits for a call of it in
    // progress, unless called on the "CAN Event" thread.
    void cancelAsyncEvents(IAsyncEventHandler* pHandler);
    bool readStackEventQueue(CStackEventData& Event);
    void handleProcDataChange(CRemoteDevice* pDevice, uint16_t ObjDicIndex, uint8_t ObjDicSub);
    void setStackEventListener(IStackEventListener* pListener) { m_pStackEventListener = pListener; }
    // The listener is called on the "CAN Event" thread. While it runs there,
    // the transmit PDOs and emergencies the bus receives wait in that
    // thread's queue of 1024 places; once it is full the "CAN Dispatch"
    // thread is held up to 10 ms on each further one, and the SDO answers it
    // delivers come late. A listener should hand long waits to another
    // thread.
    void setDeviceEventListener(IDeviceEventListener* pListener) { m_pDeviceEventListener = pListener; }
    CStackEventThread* getStackEventThread() const { return m_pStackEventThread; }

    // Network scans of node ids 1-127: each probe reads object 0x1000 of a
    // node by SDO, through the node's own client when one is on the bus, else
    // through a client of the probe's own; no probe displaces a listener.
    // On the bus's dispatch thread every scan fails at once with -16.
    TErrCode scanSingleDev(CSDOClient& ScanDevice, CNetworkScanList& rDeviceList, bool& rbFound);
    // Ids nFirstId to nLastId inclusive (within 1-127), one after the other.
    TErrCode scanNetwork(CNetworkScanList& rDeviceList, INetworkScanEventHandler* pEventHandler, uint8_t nFirstId,
                         uint8_t nLastId, uint32_t NodeScanTimeout);
    TErrCode scanNetwork(CNetworkScanList& rDeviceList, INetworkScanEventHandler* pEventHandler,
                         INodeIdList* pNodeIdList, uint32_t NodeScanTimeout);
    // Ids FirstId up to, not including, LastId (within 1-127): requests on
    // free slots all at once; nodes whose own client is on the bus are read
    // through it, one after the other.
    TErrCode scanNetworkFast(CNetworkScanList& rDeviceList, INetworkScanEventHandler* pEventHandler, uint8_t FirstId,
                             uint8_t LastId, uint32_t NodeScanTimeout_ms);

    // Boot-up detection. On the bus's dispatch thread, which would have to
    // deliver the boot-up frames, detection resets no node and waits for
    // none: detectBootupDevices returns at once, bootupAndDetectDevices with
    // -16.
    TErrCode initDeviceDetection(bool bResetComm, bool bResetNode, IProgressMsgListener* pListener);
    void detectBootupDevices(bool bResetNode, uint32_t WaitForBootupMsgTimMs, IProgressMsgListener* pListener);
    TErrCode bootupAndDetectDevices(CNetworkScanList& rDeviceList, INetworkScanEventHandler* pEventHandler,
                                    IProgressMsgListener* pListener, bool bResetNode, uint32_t WaitForBootupMsgTime,
                                    uint32_t NodeScanTime);
    void getDetectedNodeIdList(CNodeIdListBitfield& rNodeIdList);
    void setupBootupListener();
    void removeBootupListener();

    // Whether the caller runs on this bus's "CAN Dispatch" thread, the one
    // thread that delivers every frame the bus receives: a wait there for a
    // frame of this bus could only end by its time-out, the bus standing
    // still meanwhile.
    bool isDispatchThread() const;
    // Whether the caller runs on this bus's "CAN Event" thread, the one
    // thread that decodes the transmit PDOs of the bus's nodes into their
    // process-data images and calls the device-event listeners: while it
    // waits there, no image of the bus changes, and a long wait holds up
    // the bus (see setDeviceEventListener).
    bool isEventThread() const;
    // For every blocking wait for a frame that the bus receives: on the
    // bus's dispatch thread, -16 at once with the error line "<What> on the
    // CAN Dispatch thread returned error  -16 0x0010 - <text>"; elsewhere,
    // and for no bus, 0.
    static TErrCode refuseWaitOnDispatchThread(const CCANopenBus* pBus, const char* What);
    // A wait that cannot end where it is asked for: -16 with the error line
    // "<What> <Where> returned error  -16 0x0010 - <text>", the form of the
    // refusal above.
    static TErrCode refuseWait(const char* What, const char* Where);
    // The bus of Token when the caller runs on that bus's dispatch thread,
    // else null. There the bus lives (it stops this thread before it goes)
    // and its lock is held around the listener being called: the caller
    // uses the bus directly and never takes the token's mutex after the bus
    // lock.
    static CCANopenBus* dispatchingBusOf(const std::shared_ptr<CANopenBusToken>& Token);
    // Calls Call with the bus of Token while it lives and with its lock
    // held, or with null when the bus is gone or there is no token. Off the
    // bus's dispatch thread the token's mutex comes first; on it the bus is
    // used directly. Listener changes inside take the bus lock again (it is
    // recursive), but must not go through the listener's leaveBus, which
    // takes the token's mutex.
    static void withLockedBus(const std::shared_ptr<CANopenBusToken>& Token,
                              const std::function<void(CCANopenBus*)>& Call);

    int64_t lastTxError() const { return m_LastTxError.load(); }
    const std::shared_ptr<CANopenBusToken>& token() const { return m_Token; }

    boost::signals2::signal<void()> signalConnected;
    boost::signals2::signal<void()> signalDisconnecting;

private:
    friend class CDispatchThread;
    friend class CStackEventThread;

    // Writers and posters enter while the bus accepts them; close waits for
    // those inside before tearing down threads and controller.
    bool enter();
    void leave();
    bool onBusThread() const;
    TErrCode sdoTransferByNodeId(uint8_t NodeId, uint32_t TransferTimeout, CRemoteObjDicEntry& Entry,
                                 bool bConsiderEndian, bool Write);
    // The bus lock is held. Empties the slot of CanId if it holds the
    // listener, also while boot-up detection keeps it; true if it did.
    bool releaseSlot(const CCANListener* pListener, uint32_t CanId);
    void callRxHook(const CCANMsg& rMsg);
    void callTxHook(const CCANMsg& rMsg);

    CStackEventThread* m_pStackEventThread;
    CDispatchThread* m_pDispatchThread;
    std::unique_ptr<CMsgQueue<CStackEventData>> m_pStackEventQueue;
    ICANController* m_pCANController;
    CListenerArchive m_ListenerArchiv;
    tCANMsgCallback m_CANMsgRxCallback;
    tCANMsgCallback m_CANMsgTxCallback;
    std::atomic<IStackEventListener*> m_pStackEventListener;
    std::atomic<IDeviceEventListener*> m_pDeviceEventListener;
    mutable CMutex m_csDataAccessLock;
    std::atomic<bool> m_bTxRxEnable;
    std::atomic<uint32_t> m_SdoTransferTimeoutOperational;
    std::atomic<uint32_t> m_SdoTransferTimeoutPreoperational;
    bool m_CANControllerAssigned;
    std::atomic<int64_t> m_LastTxError;

    CMutex m_RxHookMutex;
    CMutex m_TxHookMutex;
    std::atomic<bool> m_Connected;
    std::atomic<bool> m_Accepting;
    std::atomic<int> m_Users;
    std::mutex m_UsersMutex;
    std::condition_variable m_UsersDone;
    CANControllerProvider m_Provider;
    std::shared_ptr<CANopenBusToken> m_Token;
    // One transfer by node id per node at a time.
    std::array<std::mutex, 256> m_NodeTransferMutexes;
    // Registered SDO clients that a transfer by node id runs on.
    CUseRegistry m_LentClients;
    std::unique_ptr<CNodeIdListBitfield> m_pRemoteNodeIdList{new CNodeIdListBitfield()};
    std::unique_ptr<CBootupListener> m_pBootupListener{
        new CBootupListener(&m_ListenerArchiv, m_pRemoteNodeIdList.get())};
};

// Emits a signal for every frame the bus receives and sends.
class CMsgEventDispatcher {
public:
    explicit CMsgEventDispatcher(CCANopenBus* pBus);
    // Clears the bus hooks still bound to this dispatcher.
    ~CMsgEventDispatcher();
    CMsgEventDispatcher(const CMsgEventDispatcher&) = delete;
    CMsgEventDispatcher& operator=(const CMsgEventDispatcher&) = delete;

    void notifyRxMsg(const CCANMsg& rMsg);
    void notifyTxMsg(const CCANMsg& rMsg);

    boost::signals2::signal<void(const CCANMsg&)> canMsgReceived;
    boost::signals2::signal<void(const CCANMsg&)> canMsgTransmitted;

private:
    CCANopenBus* m_pBus;
};

} // namespace Kelvo
