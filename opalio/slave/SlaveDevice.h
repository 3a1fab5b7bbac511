#pragma once
// A complete CANopen slave node: an SDO server on its own object dictionary
// with the NMT slave and its state machine, a heartbeat producer, an error
// handler with emergency messages, the status LEDs and a processing cycle on
// a thread of its own or on the caller's thread.
#include <kelvo/Mutex.h>
#include <kelvo/Thread.h>
#include <opalio/common/NmtTypes.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/sdo/SDOServer.h>
#include <opalio/slave/SlavePDO.h>

#include <boost/signals2/connection.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Kelvo {

class CCANopenBus;
class CHeartbeatProducer;
class ICANController;
class CLedIndicator;
class CNmtSlave;
class CSlaveDevice;
class CSlaveDevicePrivate;
class CSlaveErrorHandler;

enum eProcessingThread { PROCESS_IN_CURRENT_THREAD = 0, PROCESS_IN_DEVICE_THREAD = 1 };

enum eReservedObjDicIndex : uint16_t {
    OD_H2000_NODE_ID = 0x2000,
    OD_H2001_CAN_BITRATE = 0x2001,
    OD_H2002_RS232_BAUDRATE = 0x2002,
    OD_H2003_RS232_FRAME_TIMEOUT = 0x2003,
    OD_H2004_CUSTOM_PERSISTENT_MEMORY = 0x2004,
    OD_H2005_HOUR_METER = 0x2005,
    OD_H2FFF_FIRMWARE_UPDATE = 0x2FFF
};

// "Device Thread": runs the node's processing loop.
class CSlaveDeviceThread : public CThread {
public:
    explicit CSlaveDeviceThread(CSlaveDevicePrivate* pDevicePrivate);
    ~CSlaveDeviceThread() override;
    void run() override;
    // Requests the stop and joins.
    void join() { stopAndJoin(); }

    CSlaveDevicePrivate* m_DevicePrivate;
};

class CSlaveDevicePrivate {
public:
    static constexpr unsigned CUSTOM_PERSISTENT_MEMORY_ENTRY_CNT = 16;

    struct CommonObjDicValues {
        uint8_t NodeId = 0;
        uint32_t DeviceType = 301;
        uint32_t VendorId = 0;
        uint32_t ProductCode = 0;
        uint32_t RevisionNumber = 0;
        uint32_t SerialNumber = 0;
        uint16_t Baudrate = 1000;
        std::string ManufacturerSoftwareVersion;
    };

    // q must be the node under construction that this private part is for.
    explicit CSlaveDevicePrivate(CSlaveDevice* q);
    virtual ~CSlaveDevicePrivate();
    CSlaveDevicePrivate(const CSlaveDevicePrivate&) = delete;
    CSlaveDevicePrivate& operator=(const CSlaveDevicePrivate&) = delete;

    virtual void onNodeStateChanged(uint16_t State);
    virtual void onBusDisconnecting();

    CSlaveDevice* q_ptr;
    CMutex csDeviceAccessLock;
    std::unique_ptr<CSlaveDeviceThread> DeviceThread;
    CommonObjDicValues CommonObjDic;
    std::unique_ptr<CNmtSlave> pNMTSlave;
    std::unique_ptr<CHeartbeatProducer> pHeartbeatProducer;
    std::unique_ptr<CSlaveErrorHandler> ErrorHandler;
    std::atomic<uint32_t> ProcessCycleTime_ms{100};
    std::unique_ptr<CLedIndicator> LedIndicator;
    std::unique_ptr<CCANopenBus> CANopenBus;
    std::vector<std::unique_ptr<CSlaveRxPDO>> RxPDOList;
    std::vector<std::unique_ptr<CSlaveTxPDO>> TxPDOList;
    // The controller that createAndSetupBusObject made for the own bus
    // (a bus does not own a controller handed to it).
    std::unique_ptr<ICANController> OwnController;
    uint32_t H2004_CustomPersistentMemory[CUSTOM_PERSISTENT_MEMORY_ENTRY_CNT] = {};

    // The node id in effect for the node's frames (0x2000 as last written).
    std::atomic<uint8_t> NodeIdMirror{0};
    // Ends a processing loop that runs on a caller's thread.
    std::atomic<bool> StopCallerLoop{false};
    // Processing loops running on callers' threads.
    std::atomic<int> CallerLoops{0};
    boost::signals2::scoped_connection NodeStateConnection;
    boost::signals2::scoped_connection BusDisconnectingConnection;
};

class CSlaveDevice : public CSDOServer {
public:
    explicit CSlaveDevice(uint8_t NodeId);
    // With a private part built by a derived class for this node.
    CSlaveDevice(CSlaveDevicePrivate* d, uint8_t NodeId);
    // A derived node stops its device thread first in its own destructor
    // (deviceThread()->join()): the thread calls the node's virtual
    // functions, and the derived part is gone before this destructor runs.
    ~CSlaveDevice() override;
    CSlaveDevice(const CSlaveDevice&) = delete;
    CSlaveDevice& operator=(const CSlaveDevice&) = delete;

    void setBus(CCANopenBus* pBus) override;
    // The node's way out for every frame; dropped (0) while no controller
    // is open.
    TErrCode writeCANMsg(const CCANMsg& rMsg) override;

    virtual TErrCode resetApplication();
    virtual TErrCode resetComm();
    virtual TErrCode init();
    virtual TErrCode process();
    virtual TErrCode processApplication();
    virtual TErrCode processTPDOs();
    virtual void reportErrorOccurred(uint16_t ErrorCode, eErrRegBit Bit, uint64_t ManufacturerField);

    void startProcessing(eProcessingThread Mode);
    void reportErrorResult(TErrCode Result, uint16_t ErrorCode, eErrRegBit Bit);
    void reportFatalError(TErrCode Result);
    TErrCode createAndSetupBusObject(const std::string& DeviceName);

    uint8_t getNodeId() const;
    uint8_t getNmtState() const;
    bool isNmtState(uint8_t State) const { return getNmtState() == State; }
    CNmtSlave* NMTSlave() const;
    CSlaveErrorHandler* errorHandler() const;
    CLedIndicator* LEDIndicator() const;
    // The i-th PDO, or none at or past the count.
    CSlaveRxPDO* RxPDO(unsigned i) const;
    CSlaveTxPDO* TxPDO(unsigned i) const;
    CHeartbeatProducer* heartbeatProducer() const;
    CSlaveDeviceThread* deviceThread() const;
    CCANopenBus* ownBus() const;
    void setProcessCycleTime(uint32_t Msecs);
    void setHeartbeatTimeMsecs(uint16_t Msecs);
    void startHeartbeat();
    void stopHeartbeat();

    void lockDataAccess();
    void unlockDataAccess();

    std::string H100A_manufacturerSoftwareVersion() const;
    void set_H100A_ManfacturerSoftwareVersion(const std::string& Text);

protected:
    std::unique_ptr<CSlaveDevicePrivate> d_ptr;

private:
    friend class CSlaveDevicePrivate;
    friend class CSlaveDeviceThread;
    void construct();
    void processingLoop(const std::atomic<bool>* pStop, CThread* pThread);
    bool controllerOpen() const;
    bool writeNodeId(CLocalObjDicEntry* pEntry, CObjDicWriteParam& Param);
    bool writeBaudrate(CLocalObjDicEntry* pEntry, CObjDicWriteParam& Param);
};

// Holds the node's data lock for its lifetime; a null node guards nothing.
class CSlaveDeviceAccessGuard {
public:
    explicit CSlaveDeviceAccessGuard(CSlaveDevice* pDevice) : m_pDeviceToLock(pDevice)
    {
        if (m_pDeviceToLock != nullptr)
            m_pDeviceToLock->lockDataAccess();
    }
    ~CSlaveDeviceAccessGuard()
    {
        if (m_pDeviceToLock != nullptr)
            m_pDeviceToLock->unlockDataAccess();
    }
    CSlaveDeviceAccessGuard(const CSlaveDeviceAccessGuard&) = delete;
    CSlaveDeviceAccessGuard& operator=(const CSlaveDeviceAccessGuard&) = delete;

    CSlaveDevice* m_pDeviceToLock;
};

} // namespace Kelvo
