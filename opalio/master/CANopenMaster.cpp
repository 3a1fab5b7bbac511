#include "CANopenMaster.h"

#include <opalio/common/CyclMsgProducer.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/controller/sim/SimCanController.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/lss/LSSMaster.h>
#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/slave/NmtSlave.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace Kelvo {

namespace {
constexpr TErrCode ERR_NO_DEVICE = -19;
constexpr uint32_t MASTER_NODE_SCAN_TIMEOUT_MS = 20;
constexpr unsigned DISCONNECT_PAUSE_MS = 200;
} // namespace

CCANopenMaster::CCANopenMaster(CCANopenBus* pBus, ICANController* CANController)
    : CSlaveDevice(DEFAULT_MASTER_NODE_ID),
      m_pCANBus(pBus != nullptr ? pBus : new CCANopenBus()),
      m_pSyncProducer(nullptr),
      m_pDevices(),
      m_pRemoteDevList(new CNetworkScanList()),
      m_pRegisteredNodeIds(new CNodeIdListBitfield()),
      m_pOwnController(CANController),
      m_pLSSMaster(new CLSSMaster(m_pCANBus))
{
    if (CANController != nullptr)
        m_pCANBus->setController(CANController);
    m_pCANBus->addListener(*m_pLSSMaster);
    m_pCANBus->addListener(*this);
}

CCANopenMaster::~CCANopenMaster()
{
    // No processing cycle runs while the master's own part goes.
    deviceThread()->join();
    disconnect();
    delete m_pCANBus;
    m_pCANBus = nullptr;
    delete m_pOwnController;
    delete m_pRemoteDevList;
    delete m_pRegisteredNodeIds;
    delete m_pLSSMaster;
}

TErrCode CCANopenMaster::connect(TBaudRate BaudRate, bool bBroadcastSetPreoperational)
{
    {
        CObjDicAccessGuard Guard(objectDictionary());
        d_ptr->CommonObjDic.Baudrate = CANBaudRate::toKBitInteger(BaudRate, 1000);
    }
    const TErrCode Result = m_pCANBus->connectToNetwork(BaudRate);
    if (Result != 0)
        return Result;
    setBus(m_pCANBus);
    startProcessing(PROCESS_IN_DEVICE_THREAD);
    if (bBroadcastSetPreoperational)
        return broadcastNMTRequest(NmtRequest::SET_PREOPERATIONAL);
    return 0;
}

TErrCode CCANopenMaster::disconnect()
{
    disableSync();
    stopHeartbeat();
    const TErrCode Result = m_pCANBus->close();
    std::this_thread::sleep_for(std::chrono::milliseconds(DISCONNECT_PAUSE_MS));
    return Result;
}

TErrCode CCANopenMaster::addDevice(CRemoteDevice& rDev, bool InitCommParam)
{
    const uint8_t NodeId = rDev.getNodeId();
    if (NodeId >= DEVICE_TABLE_SIZE)
        return -22;
    {
        // A retire of the device that still runs would take the listeners
        // registered below off the bus again. From inside a call on the
        // device, which that retire waits for, the device is added at once:
        // the retire finds it back in the table once the call is over and
        // leaves its listeners alone.
        std::unique_lock<std::mutex> Lock(m_DevicesMutex);
        if (waitForRetireLocked(Lock, &rDev) == RetireWait::OnDispatchThread) {
            Lock.unlock();
            return CCANopenBus::refuseWaitOnDispatchThread(m_pCANBus, "Adding a device being removed");
        }
    }
    m_pCANBus->addListener(rDev);
    TErrCode Result = 0;
    if (InitCommParam) {
        Result = rDev.initCommParam();
        if (Result == 0)
            Result = rDev.initGuarding();
    }
    rDev.registerListenersToBus();
    CRemoteDevice* pDisplaced = nullptr;
    {
        std::lock_guard<std::mutex> Guard(m_DevicesMutex);
        // Added again under a new node id, the device leaves its old entry;
        // its listeners moved with the id.
        const int OldEntry = entryOfLocked(&rDev);
        if (OldEntry >= 0 && OldEntry != NodeId) {
            m_pDevices[OldEntry] = nullptr;
            m_pRegisteredNodeIds->removeId(static_cast<uint8_t>(OldEntry));
        }
        if (m_pDevices[NodeId] != &rDev && m_pDevices[NodeId] != nullptr)
            pDisplaced = takeOutLocked(NodeId);
        m_pDevices[NodeId] = &rDev;
        m_pRegisteredNodeIds->addId(NodeId);
    }
    // A device that the new one displaced from the table is removed: its
    // owner may delete it once this returns.
    if (pDisplaced != nullptr) {
        retireDevice(*pDisplaced);
        // Added again from inside a call that an earlier removal of it on
        // another thread waits for, the device is still read by that
        // removal: it ends first. Inside a call on the device, or on the
        // dispatch thread, it cannot; the owner then deletes the device once
        // removeDevice answers 0.
        std::unique_lock<std::mutex> Lock(m_DevicesMutex);
        waitForRetireLocked(Lock, pDisplaced);
    }
    return Result;
}

TErrCode CCANopenMaster::removeDevice(CRemoteDevice& rDevice)
{
    std::unique_lock<std::mutex> Lock(m_DevicesMutex);
    // A removal of the device under way on another thread ends first: its
    // owner deletes the device once this returns. Where that removal cannot
    // end before this returns, the device is still in use: refused.
    switch (waitForRetireLocked(Lock, &rDevice)) {
    case RetireWait::Over:
        break;
    case RetireWait::InsideACall:
        Lock.unlock();
        return CCANopenBus::refuseWait("Removing a device being removed", "inside a call that its removal waits for");
    case RetireWait::OnDispatchThread:
        Lock.unlock();
        return CCANopenBus::refuseWaitOnDispatchThread(m_pCANBus, "Removing a device being removed");
    }
    // Looked up by address: the device's node id may have changed since it
    // was added.
    const int Entry = entryOfLocked(&rDevice);
    if (Entry < 0) {
        Lock.unlock();
        // A call that took the device up before it left the table (its
        // retire does not wait for the thread it runs on) ends first.
        m_DevicesInUse.waitUntilUnused(&rDevice);
        return 0;
    }
    takeOutLocked(static_cast<unsigned>(Entry));
    Lock.unlock();
    retireDevice(rDevice);
    return 0;
}

CRemoteDevice* CCANopenMaster::takeOutLocked(unsigned NodeId)
{
    CRemoteDevice* pDevice = m_pDevices[NodeId];
    m_pDevices[NodeId] = nullptr;
    m_pRegisteredNodeIds->removeId(static_cast<uint8_t>(NodeId));
    if (pDevice != nullptr)
        m_Retiring.push_back(pDevice);
    return pDevice;
}

int CCANopenMaster::entryOfLocked(const CRemoteDevice* pDevice) const
{
    for (unsigned NodeId = 0; NodeId < DEVICE_TABLE_SIZE; ++NodeId) {
        if (m_pDevices[NodeId] == pDevice)
            return static_cast<int>(NodeId);
    }
    return -1;
}

CCANopenMaster::RetireWait CCANopenMaster::waitForRetireLocked(std::unique_lock<std::mutex>& Lock,
                                                               const CRemoteDevice* pDevice)
{
    auto Over = [&] { return std::find(m_Retiring.begin(), m_Retiring.end(), pDevice) == m_Retiring.end(); };
    if (Over())
        return RetireWait::Over;
    // Inside a call on the device this thread cannot wait: a retire on
    // another thread waits for the call, one on this thread runs further up
    // its stack.
    if (m_DevicesInUse.usedByThisThread(pDevice))
        return RetireWait::InsideACall;
    // The retire takes the device's listeners off the bus, which waits for
    // the dispatch thread to leave the listener it is inside.
    if (m_pCANBus->isDispatchThread())
        return RetireWait::OnDispatchThread;
    m_RetireOver.wait(Lock, Over);
    return RetireWait::Over;
}

void CCANopenMaster::retireDevice(CRemoteDevice& rDevice)
{
    // Ends the record however the retire ends, and wakes those waiting for
    // it; the device is not touched afterwards.
    struct RetireRecord {
        CCANopenMaster& Master;
        const CRemoteDevice* pDevice;
        ~RetireRecord()
        {
            {
                std::lock_guard<std::mutex> Guard(Master.m_DevicesMutex);
                auto It = std::find(Master.m_Retiring.begin(), Master.m_Retiring.end(), pDevice);
                if (It != Master.m_Retiring.end())
                    Master.m_Retiring.erase(It);
            }
            Master.m_RetireOver.notify_all();
        }
    } Record{*this, &rDevice};

    // Out of the table, no broadcast or set-up takes the device up any more;
    // one that uses it finishes first.
    m_DevicesInUse.waitUntilUnused(&rDevice);
    bool BackInTable = false;
    {
        // Added again from inside a call on it, which this retire waited
        // for: the device keeps its listeners.
        std::lock_guard<std::mutex> Guard(m_DevicesMutex);
        BackInTable = entryOfLocked(&rDevice) >= 0;
    }
    if (BackInTable)
        return;
    // A device that went to another bus meanwhile keeps its listeners there
    // and leaves only the slots it still holds on this one. On this bus,
    // slots that the device's successor took stay with the successor.
    if (rDevice.getBus() != m_pCANBus) {
        rDevice.leaveSlotsOf(*m_pCANBus);
        return;
    }
    rDevice.removeListenersFromBus();
    m_pCANBus->removeListener(rDevice);
}

TErrCode CCANopenMaster::removeAllDevices()
{
    for (unsigned NodeId = 0; NodeId < DEVICE_TABLE_SIZE; ++NodeId) {
        // Taken out under the lock: the device's owner, removing it at the
        // same time, waits for this retire before it deletes the device.
        CRemoteDevice* pDevice = nullptr;
        {
            std::lock_guard<std::mutex> Guard(m_DevicesMutex);
            pDevice = takeOutLocked(NodeId);
        }
        if (pDevice != nullptr)
            retireDevice(*pDevice);
    }
    return 0;
}

CRemoteDevice* CCANopenMaster::getDevice(uint8_t NodeId) const
{
    std::lock_guard<std::mutex> Guard(m_DevicesMutex);
    return NodeId < DEVICE_TABLE_SIZE ? m_pDevices[NodeId] : nullptr;
}

template <typename Fn>
void CCANopenMaster::useDevice(unsigned NodeId, Fn&& Call)
{
    if (NodeId >= DEVICE_TABLE_SIZE)
        return;
    // Taken up while it is in the table, so that removeDevice waits for it.
    std::unique_lock<std::mutex> Lock(m_DevicesMutex);
    CRemoteDevice* pDevice = m_pDevices[NodeId];
    if (pDevice == nullptr)
        return;
    CUseRegistry::CScope Use(m_DevicesInUse, pDevice);
    Lock.unlock();
    Call(*pDevice);
}

TErrCode CCANopenMaster::broadcastNMTRequest(NmtRequest::TNmtCmdId Request)
{
    const TErrCode Result = CRemoteNode::broadcastNMTRequest(Request, m_pCANBus);
    if (Result != 0)
        return Result;
    for (unsigned NodeId = 0; NodeId < DEVICE_TABLE_SIZE; ++NodeId)
        useDevice(NodeId, [Request](CRemoteDevice& rDevice) { rDevice.notifyNMTRequestTransmission(Request); });
    NMTSlave()->processNmtRequest(Request);
    return 0;
}

TErrCode CCANopenMaster::initCommParamFromNetwork(uint8_t NodeId)
{
    TErrCode Result = ERR_NO_DEVICE;
    useDevice(NodeId, [&Result](CRemoteDevice& rDevice) {
        Result = rDevice.initCommParam();
        if (Result < 0)
            logReturnCode(Result);
        else
            Result = rDevice.initGuarding();
    });
    return Result;
}

TErrCode CCANopenMaster::initCommParamFromNetwork()
{
    std::vector<uint8_t> NodeIds;
    {
        std::lock_guard<std::mutex> Guard(m_DevicesMutex);
        for (int16_t NodeId = m_pRegisteredNodeIds->getFirstId(); NodeId >= 0;
             NodeId = m_pRegisteredNodeIds->getNextId())
            NodeIds.push_back(static_cast<uint8_t>(NodeId));
    }
    TErrCode Result = 0;
    for (uint8_t NodeId : NodeIds) {
        Result = initCommParamFromNetwork(NodeId);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return Result;
}

void CCANopenMaster::enableSync(uint32_t dwSyncPeriodMs)
{
    disableSync();
    m_pSyncProducer = new CSyncProducer(dwSyncPeriodMs, this);
    m_pSyncProducer->start();
}

void CCANopenMaster::disableSync()
{
    delete m_pSyncProducer;
    m_pSyncProducer = nullptr;
}

TErrCode CCANopenMaster::scanNetwork(INetworkScanEventHandler* pEventHandler)
{
    m_pRemoteDevList->clear();
    return m_pCANBus->scanNetwork(*m_pRemoteDevList, pEventHandler, 1, 127, MASTER_NODE_SCAN_TIMEOUT_MS);
}

CSimCANopenMaster::CSimCANopenMaster(CSimCanBus* pSimCanBus)
    : CCANopenMaster(new CCANopenBus(), new CSimCanController(pSimCanBus))
{
}

CSimCANopenMaster::~CSimCANopenMaster()
{
    deviceThread()->join();
}

} // namespace Kelvo
