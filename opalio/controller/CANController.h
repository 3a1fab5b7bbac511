#pragma once
// Abstract CAN controller: the one path between the CANopen bus and the CAN
// hardware (or its simulation).
#include <kelvo/ErrorCodes.h>
#include <kelvo/MsgQueue.h>
#include <opalio/common/CANMsg.h>
#include <opalio/common/CANopenTypes.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Kelvo {

class ICANBus;
class IProgressMsgListener;

typedef std::set<uint32_t> tCANIdSet;
typedef std::vector<std::string> tStringVector;

// Result codes of the CAN layer.
enum eCANResult : TErrCode {
    CAN_ERR_BUSY = -16,
    CAN_ERR_NOT_OPEN = -517,
    CAN_ERR_BAD_FRAME = -777,
    CAN_ERR_IF_CONFIG = -782,
    CAN_ERR_BAUD_NOT_SUPPORTED = -788,
    CAN_ERR_RX_TIMEOUT = -790,
    CAN_ERR_TX_NOT_QUEUED = -770,
    CAN_ERR_SHORT_WRITE = -801
};

class ICANController {
public:
    enum eStatusFlags : uint32_t {
        CAN_STATE_STOPPED = 1,
        CAN_STATE_STANDBY = 2,
        CAN_STATE_GENERIC_ERROR = 4,
        CAN_STATE_RX_OVERFLOW = 8,
        CAN_STATE_TX_OVERFLOW = 16,
        CAN_STATE_OVERFLOW = 24,
        CAN_STATE_RX_WARN = 32,
        CAN_STATE_TX_WARN = 64,
        CAN_STATE_WARN = 96,
        CAN_STATE_RX_PASSIVE = 128,
        CAN_STATE_TX_PASSIVE = 256,
        CAN_STATE_PASSIVE = 384,
        CAN_STATE_BUS_OFF = 512,
        CAN_STATE_BUSERR = 1024,
        CAN_STATE_PHY_FAULT = 2048,
        CAN_STATE_PHY_H = 4096,
        CAN_STATE_PHY_L = 8192,
        CAN_STATE_UNKNOWN = 16384
    };

    ICANController();
    ICANController(const ICANController&) = delete;
    ICANController& operator=(const ICANController&) = delete;

    // Puts one frame on the bus: 0 or a negative code.
    virtual TErrCode writeMsg(const CCANMsg& rMsg) = 0;
    // Receives one frame within the read time-out: 0, -790 (nothing) or an error.
    virtual TErrCode readEvent(CCANMsg& rMsg, uint32_t* pDevErrData) = 0;
    // Device hooks of the receive-filter set; the base has no device filter.
    virtual TErrCode addDeviceRxFilterID(uint32_t Id);
    virtual TErrCode removeDeviceRxFilterID(uint32_t Id);
    virtual ~ICANController();
    virtual void setBus(ICANBus* pBus);
    virtual TErrCode setTimeouts(uint32_t TimeoutRead_ms, uint32_t TimeoutWrite_ms);
    virtual TErrCode getTimeouts(uint32_t& TimeoutRead_ms, uint32_t& TimeoutWrite_ms);
    virtual TErrCode readCANEvent(CCANMsg& rMsg, uint32_t* pDevErrData);
    // Like readCANEvent, for the bus's reading thread: a controller that can
    // be woken waits for a frame until wakeReader() is called (then -790);
    // the others wait their read time-out.
    virtual TErrCode readCANEventUntilWoken(CCANMsg& rMsg, uint32_t* pDevErrData)
    {
        return readCANEvent(rMsg, pDevErrData);
    }
    virtual void wakeReader() {}
    virtual void setAppData(void* pAppData);
    virtual void setInitMsgListener(IProgressMsgListener* pListener);
    virtual uint32_t getState();
    virtual TErrCode addRxFilter(uint32_t Id);
    virtual TErrCode removeRxFilter(uint32_t Id);
    virtual TErrCode setRxFilters(tCANIdSet Filters);
    virtual TErrCode clearRxFilters();
    virtual TErrCode open(TBaudRate BaudRate) = 0;
    virtual TErrCode close() = 0;
    virtual TBaudRate getBaudRate() = 0;
    virtual TErrCode changeBaudRate(TBaudRate BaudRate);
    virtual std::string getDeviceInfo();

    // The write path of the bus (adds software self-reception).
    TErrCode writeCANMessage(const CCANMsg& rMsg);

    void setDeviceName(const std::string& Name) { m_DeviceName = Name; }
    const std::string& deviceName() const { return m_DeviceName; }
    bool isOpen() const { return m_Open; }
    ICANBus* bus() const { return m_pBus; }
    const tCANIdSet& rxFilters() const { return m_RxFilters; }

    // An empty name or "CSocketCanController" gives a SocketCAN controller,
    // owned by the caller; every other name gives null.
    static ICANController* createController(const std::string& TypeName);
    static void platformDefaultControllers(tStringVector& Names);

protected:
    ICANBus* m_pBus;
    std::unique_ptr<CMsgQueue<CCANMsg>> m_SelfRxMessagQueue;
    bool m_SoftwareSelfReception;
    uint32_t m_dwTimeoutRead_ms;
    uint32_t m_dwTimeoutWrite_ms;
    uint32_t m_CtrlStatus;
    std::string m_DeviceName;
    tCANIdSet m_RxFilters;
    // Read by every writer thread while open and close change it.
    std::atomic<bool> m_Open;
};

// Software acceptance filter, chainable.
class ICANEventFilter {
public:
    ICANEventFilter() : m_pNext(nullptr) {}
    virtual ~ICANEventFilter() = default;
    // True accepts the frame; the base asks the next filter, if any.
    virtual bool filterEvent(CCANMsg& rMsg);
    void setNextFilter(ICANEventFilter& Next) { m_pNext = &Next; }

protected:
    ICANEventFilter* m_pNext;
};

// Acceptance by 11-bit identifier: one bit per identifier.
class CStdCanIdFilter : public ICANEventFilter {
public:
    enum eRxLevel {
        RX_LEVEL_NONE = 0,
        RX_LEVEL_SELECTIVE = 1,
        RX_LEVEL_ALL = 2
    };

    CStdCanIdFilter();
    void setAcceptAll();
    void setAcceptNone();
    // Identifiers from 0x800 on do not fit the map and are ignored.
    void setMsgAccept(uint16_t Id, bool Accept);
    void clearFilterMap();
    bool filterEvent(CCANMsg& rMsg) override;
    eRxLevel rxLevel() const { return m_RxLevel.load(std::memory_order_relaxed); }

private:
    // One thread sets the filter while the delivering thread applies it;
    // a change takes effect for the frames delivered after it.
    std::atomic<uint32_t> m_FilterMap[64];
    std::atomic<eRxLevel> m_RxLevel;
};

} // namespace Kelvo
