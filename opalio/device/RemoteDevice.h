#pragma once
// The master's model of one remote device: a remote node with its
// process-data image, its logical devices, the cached identity and the
// device-access lock.
#include <kelvo/DeliverySlot.h>
#include <kelvo/Mutex.h>
#include <opalio/device/IdentityObject.h>
#include <opalio/device/RemoteNode.h>
#include <opalio/pdo/Configurable.h>
#include <opalio/pdo/ProcessDataImage.h>

#include <boost/signals2/signal.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Kelvo {

class CLogicalDevice;
class CEmcyMsg;
class CEmcyListener;

// Called with the changed entry's key (index in bits 31-16, sub-index in 7-0).
typedef std::function<void(const CObjDicIndex&)> tProcDataChangeCallback;

class CRemoteDevice : public CRemoteNode, public ICfgWriter {
public:
    static constexpr size_t MAX_LOGICAL_DEVICES = 8;

    explicit CRemoteDevice(uint8_t NodeId);
    ~CRemoteDevice() override;

    // Only a complete read is cached; a failed one is read again next time.
    TErrCode readIdentity(CIdentityObject& IdentityOut) override;
    // Moves the node's identifiers only when the id changes.
    void setNodeId(uint8_t NodeId) override;

    // Reads the PDO configuration from the node, or writes the configured
    // PDOs of every logical device to it.
    virtual TErrCode initPDOConfig();
    // Which logical device an emergency belongs to (position in the list).
    virtual int32_t logicalDeviceIndexFromEmcyMsg(const CEmcyMsg& Msg);
    virtual void removeListenersFromBus();
    // Empties the slots of rBus that the node and its listeners hold (a
    // node that went to another bus left them there); they stay bound to
    // the bus they are on now.
    void leaveSlotsOf(CCANopenBus& rBus);
    // Logs, reports to the bus, emits the signal, routes to a logical device.
    virtual void handleEmcy(const CEmcyMsg& rEmcyMsg);
    // A received input value changed (on the "CAN Event" thread).
    virtual void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub);
    TErrCode writeCfgEntryToDevice(CRemoteObjDicEntry& rObjDicEntryWr, bool& rDevDataChanged,
                                   bool bConsiderEndian) override;
    // Node-state listener, then every logical device.
    virtual TErrCode writeCfgToDevice(bool& rDevCfgChanged);
    // One-time communication set-up: PDOs, logical-device hooks, initial
    // process data.
    virtual TErrCode initCommParam();
    virtual bool isInitialized() const { return m_bInitialized.load(); }
    virtual const char* getEmcyErrMsg(int32_t EmcyCode);
    // 0, and the error code of the node's last emergency (0 if none yet).
    virtual TErrCode getLastDevError(uint16_t& rErrCode);

    // -28 when 8 are held, -22 when it is held already, else 0.
    TErrCode addLogicalDevice(CLogicalDevice* pDevice);
    // Used by a logical device that goes away; waits for routing in progress.
    void removeLogicalDevice(CLogicalDevice* pDevice);
    // Throws std::out_of_range at or beyond the count.
    CLogicalDevice* logicalDeviceAt(uint8_t Index) const;
    int numberOfLogicalDevices() const;
    bool hasLogicalDevices() const { return numberOfLogicalDevices() > 0; }

    void lockDeviceAccess() { m_csDeviceAccessLock.lock(); }
    void unlockDeviceAccess() { m_csDeviceAccessLock.unlock(); }
    void setInitPdoMappingFromDev(bool bInit) { m_bInitPdoMappingFromDev = bInit; }
    bool initPdoMappingFromDev() const { return m_bInitPdoMappingFromDev; }
    // Returns once a call of the previous callback in progress has ended.
    // The callback may destroy this node during its call.
    void setProcDataChangeCallback(const tProcDataChangeCallback& Callback);
    // Clears the callback only if Owns says it is the caller's own, in one
    // step with the test; like setting it, waits for a call in progress on
    // another thread, and from inside that call only clears.
    void clearProcDataChangeCallbackIf(const std::function<bool(const tProcDataChangeCallback&)>& Owns);
    // Taken before calling out: tells afterwards whether the called code
    // destroyed this node (slotGone()).
    typedef std::shared_ptr<const std::vector<CLogicalDevice*>> tLogicalDeviceList;
    typedef CDeliverySlot<tLogicalDeviceList>::CHold CLifeHold;
    CLifeHold lifeHold() const { return m_LogicalDevices.hold(); }
    CProcessDataImage* processDataImage() const { return m_pProcDataImg.get(); }
    // Node-state listener, EMCY listener and the logical devices' received
    // PDOs.
    void registerListenersToBus();
    // Adds the listener to the node's bus unless it is registered already.
    TErrCode registerListenerOnBus(CCANListener* pListener);

    boost::signals2::signal<void(const CEmcyMsg&)> signalEmergency;

protected:
    // Each logical device's initPDOConfig under the pre-operational SDO
    // time-out; 0 whatever they return.
    TErrCode initLogicalDevicesPdoConfig();
    std::vector<CLogicalDevice*> logicalDevices() const;

    bool m_bInitPdoMappingFromDev;
    CIdentityObject m_Identity;
    CMutex m_csDeviceAccessLock;
    std::unique_ptr<CEmcyListener> m_pEmcyListener;
    std::unique_ptr<CProcessDataImage> m_pProcDataImg;
    std::atomic<bool> m_bInitialized;

private:
    // A change or emergency is routed to a logical device as a call of this
    // slot: a device that goes away on another thread waits for it, and the
    // routed-to code may destroy the device and this node.
    CDeliverySlot<tLogicalDeviceList> m_LogicalDevices;
    CDeliverySlot<tProcDataChangeCallback> m_ProcDataChangeCallback;
};

} // namespace Kelvo
