#pragma once
// The network master of one CAN network: itself a slave node (node id 127)
// on the bus it owns, with the table of the registered remote devices, the
// registered and scanned node ids and an optional SYNC producer.
#include <kelvo/UseRegistry.h>
#include <opalio/bus/CANopenBus.h>
#include <opalio/common/NmtTypes.h>
#include <opalio/master/NetworkScanList.h>
#include <opalio/master/NodeIdList.h>
#include <opalio/slave/SlaveDevice.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace Kelvo {

class CLSSMaster;
class CRemoteDevice;
class CSimCanBus;
class CSyncProducer;

namespace NmtRequest {
typedef eNmtCmdId TNmtCmdId;
} // namespace NmtRequest

class CCANopenMaster : public CSlaveDevice {
public:
    static constexpr uint8_t DEFAULT_MASTER_NODE_ID = 127;
    static constexpr unsigned DEVICE_TABLE_SIZE = 128;

    // Uses pBus or creates a bus; owns the bus and a controller given here.
    CCANopenMaster(CCANopenBus* pBus, ICANController* CANController);
    ~CCANopenMaster() override;

    // Stores the bit rate, connects the bus, attaches and starts the own
    // node, and optionally broadcasts "enter pre-operational".
    virtual TErrCode connect(TBaudRate BaudRate, bool bBroadcastSetPreoperational);
    // Stops SYNC, heartbeat, device thread and bus; the bus's close result.
    virtual TErrCode disconnect();
    virtual TErrCode removeAllDevices();
    // Empties the scan list and scans node ids 0-127 with 20 ms per node.
    virtual TErrCode scanNetwork(INetworkScanEventHandler* pEventHandler);
    // Set-up of every registered node in node-id order.
    virtual TErrCode initCommParamFromNetwork();
    // -19 when no device is registered for the node id.
    virtual TErrCode initCommParamFromNetwork(uint8_t NodeId);

    CCANopenBus* Bus() const { return m_pCANBus; }
    // The layer-setting-services master of the bus, registered on it.
    CLSSMaster* LSSMaster() const { return m_pLSSMaster; }
    // Registers the device and its listeners, optionally sets it up; a node
    // id above 127 is refused (-22) and nothing is registered. A device that
    // the node id held before is removed, as by removeDevice: its owner may
    // delete it once this returns, after an earlier removal of it on another
    // thread too, which ends first. Where that removal cannot end first
    // (inside a call on the displaced device, which it waits for, or on the
    // bus's dispatch thread), the owner deletes the displaced device once a
    // removeDevice answers 0. A device stands in one entry only: added under
    // a new node id, it leaves the entry of its old one (it stays on the bus
    // under the new id). A device that is being removed on another thread is
    // added once that is over, or at once from inside a call on the device
    // (that removal waits for the call and then leaves the device in the
    // table); -16 on the bus's dispatch thread outside such a call, as
    // removeDevice answers there.
    TErrCode addDevice(CRemoteDevice& rDev, bool InitCommParam);
    // Takes the device out of the table, whatever its node id or bus is now,
    // and returns once an NMT broadcast or a set-up in progress is done with
    // it. A device that left the table already (displaced, or taken out by
    // removeAllDevices) returns once its removal on the other thread is over
    // and no call is inside it; its owner may delete it then. From inside a
    // call on the device, the call itself is not waited for. 0, or -16 at
    // once, with an error line, where the device's removal on another thread
    // cannot end before this returns: inside a call on the device, which
    // that removal waits for, and on the bus's dispatch thread (that removal
    // cannot end before the dispatch thread leaves its listener). After -16
    // the device is still in use and must not be deleted yet: its owner
    // deletes it once a later removeDevice answers 0.
    TErrCode removeDevice(CRemoteDevice& rDevice);
    CRemoteDevice* getDevice(uint8_t NodeId) const;
    const INodeIdList& registeredNodes() const { return *m_pRegisteredNodeIds; }
    const CNetworkScanList& getRemoteDevList() const { return *m_pRemoteDevList; }
    // The command to all nodes, then to every registered device and the own
    // NMT slave.
    TErrCode broadcastNMTRequest(NmtRequest::TNmtCmdId Request);
    // A running producer is replaced.
    void enableSync(uint32_t dwSyncPeriodMs);
    void disableSync();

private:
    // Calls Fn with the device registered for the node id, if any; its
    // removal waits until Fn has returned.
    template <typename Fn>
    void useDevice(unsigned NodeId, Fn&& Call);
    // The device is out of the table and recorded as retiring: waits until
    // no broadcast or set-up uses it any more, takes its listeners off the
    // bus, then ends the record.
    void retireDevice(CRemoteDevice& rDevice);
    // Empties the entry and records its device as retiring; the devices
    // mutex is held.
    CRemoteDevice* takeOutLocked(unsigned NodeId);
    // The entry that holds the device, or -1; the devices mutex is held.
    int entryOfLocked(const CRemoteDevice* pDevice) const;
    enum class RetireWait { Over, InsideACall, OnDispatchThread };
    // Returns Over once no retire of the device is under way, waiting for
    // one on another thread. Where that retire cannot end before this
    // returns, it answers at once what stands in the way: a call on the
    // device on this thread (the retire waits for it), or the dispatch
    // thread. The devices mutex is held.
    RetireWait waitForRetireLocked(std::unique_lock<std::mutex>& Lock, const CRemoteDevice* pDevice);

    CCANopenBus* m_pCANBus;
    CSyncProducer* m_pSyncProducer;
    // The device table; the registered-node list changes with it.
    mutable std::mutex m_DevicesMutex;
    CRemoteDevice* m_pDevices[DEVICE_TABLE_SIZE];
    // Devices that an NMT broadcast or a set-up is using.
    CUseRegistry m_DevicesInUse;
    // Devices out of the table whose retire is not over, once per retire;
    // guarded by the devices mutex.
    std::vector<const CRemoteDevice*> m_Retiring;
    std::condition_variable m_RetireOver;
    CNetworkScanList* m_pRemoteDevList;
    INodeIdList* m_pRegisteredNodeIds;
    ICANController* m_pOwnController;
    CLSSMaster* m_pLSSMaster;
};

// The master on a new controller of the simulated CAN bus.
class CSimCANopenMaster : public CCANopenMaster {
public:
    explicit CSimCANopenMaster(CSimCanBus* pSimCanBus);
    ~CSimCANopenMaster() override;
};

} // namespace Kelvo
