// Network scans and boot-up detection of the CANopen bus.
#include <opalio/bus/CANopenBus.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteNode.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/sdo/SDOClient.h>

#include <chrono>
#include <thread>
#include <vector>

namespace Kelvo {

namespace {
constexpr uint16_t OD_H1000_DEVICE_TYPE = 0x1000;
constexpr TErrCode ERR_SDO_TIMEOUT = -1027;
} // namespace

TErrCode CCANopenBus::scanSingleDev(CSDOClient& ScanDevice, CNetworkScanList& rDeviceList, bool& rbFound)
{
    rbFound = false;
    const uint32_t CanId = ScanDevice.getCanId();
    CCANListener* pKept = removeListener(CanId);
    addListener(ScanDevice);

    uint32_t DeviceType = 0;
    TErrCode Result = ScanDevice.readObjDicEntry(&DeviceType, sizeof(DeviceType), OD_H1000_DEVICE_TYPE, 0, true);
    if (Result == 0) {
        rDeviceList.addDevice(DeviceType, static_cast<uint8_t>(CanId & 0x7F));
        rbFound = true;
    } else if (Result == ERR_SDO_TIMEOUT) {
        Result = 0;
    } else {
        OPALO_TRACE(OPALO_TRACE_OBJDIC, "Error Scanning network");
    }

    removeListener(ScanDevice);
    if (pKept != nullptr)
        addListener(*pKept);
    return Result;
}

TErrCode CCANopenBus::scanNetwork(CNetworkScanList& rDeviceList, INetworkScanEventHandler* pEventHandler,
                                  uint8_t nFirstId, uint8_t nLastId, uint32_t NodeScanTimeout)
{
    if (nLastId < nFirstId)
        return 0;
    for (unsigned NodeId = nFirstId; NodeId <= nLastId; ++NodeId) {
        CSDOClient ScanDevice(static_cast<uint8_t>(NodeId), NodeScanTimeout);
        bool bFound = false;
        const TErrCode Result = scanSingleDev(ScanDevice, rDeviceList, bFound);
        if (Result != 0)
            return Result;
        if (pEventHandler != nullptr)
            pEventHandler->handleNodeScanned(static_cast<uint8_t>(NodeId), bFound);
    }
    return 0;
}

TErrCode CCANopenBus::scanNetwork(CNetworkScanList& rDeviceList, INetworkScanEventHandler*,
                                  INodeIdList* pNodeIdList, uint32_t NodeScanTimeout)
{
    if (pNodeIdList == nullptr)
        return 0;
    for (int16_t NodeId = pNodeIdList->getFirstId(); NodeId >= 0; NodeId = pNodeIdList->getNextId()) {
        CSDOClient ScanDevice(static_cast<uint8_t>(NodeId), NodeScanTimeout);
        bool bFound = false;
        const TErrCode Result = scanSingleDev(ScanDevice, rDeviceList, bFound);
        if (Result != 0)
            return Result;
    }
    return 0;
}

TErrCode CCANopenBus::scanNetworkFast(CNetworkScanList& rDeviceList, INetworkScanEventHandler*, uint8_t FirstId,
                                      uint8_t LastId, uint32_t NodeScanTimeout_ms)
{
    struct Probe {
        uint8_t NodeId;
        std::unique_ptr<CSDOClient> Client;
        CCANListener* pDisplaced;
        std::unique_ptr<CRemoteObjDicEntry> Entry;
    };
    std::vector<Probe> Probes;
    TErrCode SendResult = 0;
    for (unsigned NodeId = FirstId; NodeId < LastId; ++NodeId) {
        Probe P;
        P.NodeId = static_cast<uint8_t>(NodeId);
        P.Client.reset(new CSDOClient(P.NodeId, NodeScanTimeout_ms));
        P.pDisplaced = addListener(*P.Client);
        P.Entry.reset(new CRemoteObjDicEntry(4, OD_H1000_DEVICE_TYPE, 0));
        Probes.push_back(std::move(P));
        const TErrCode Result = Probes.back().Client->startAsyncObjDicRead(*Probes.back().Entry);
        if (Result < 0) {
            SendResult = Result;
            break;
        }
    }

    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(NodeScanTimeout_ms);
    for (Probe& P : Probes) {
        if (SendResult == 0) {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                Deadline - std::chrono::steady_clock::now());
            const uint32_t Wait = Left.count() > 0 ? static_cast<uint32_t>(Left.count()) : 0;
            if (P.Client->getAsyncReadResponse(*P.Entry, Wait, true) == 0)
                rDeviceList.addDevice(P.Entry->toUint32(), P.NodeId);
        }
        const uint32_t CanId = P.Client->getCanId();
        setListener(P.pDisplaced, CanId);
        P.Client.reset();
    }
    return SendResult;
}

TErrCode CCANopenBus::initDeviceDetection(bool bResetComm, bool bResetNode, IProgressMsgListener*)
{
    m_pRemoteNodeIdList->clear();
    setupBootupListener();
    if (bResetNode)
        return CRemoteNode::broadcastNMTRequest(NmtRequest::RESET_NODE, this);
    if (bResetComm)
        return CRemoteNode::broadcastNMTRequest(NmtRequest::RESET_COMM, this);
    return 0;
}

void CCANopenBus::detectBootupDevices(bool bResetNode, uint32_t WaitForBootupMsgTimMs,
                                      IProgressMsgListener* pListener)
{
    (void)initDeviceDetection(true, bResetNode, pListener);
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitForBootupMsgTimMs));
    removeBootupListener();
}

TErrCode CCANopenBus::bootupAndDetectDevices(CNetworkScanList& rDeviceList, INetworkScanEventHandler* pEventHandler,
                                             IProgressMsgListener* pListener, bool bResetNode,
                                             uint32_t WaitForBootupMsgTime, uint32_t NodeScanTime)
{
    detectBootupDevices(bResetNode, WaitForBootupMsgTime, pListener);
    CNodeIdListBitfield Detected;
    getDetectedNodeIdList(Detected);
    if (Detected.isEmpty())
        return 0;
    return scanNetwork(rDeviceList, pEventHandler, &Detected, NodeScanTime);
}

void CCANopenBus::getDetectedNodeIdList(CNodeIdListBitfield& rNodeIdList)
{
    CGuard Guard(m_csDataAccessLock);
    rNodeIdList = *m_pRemoteNodeIdList;
}

void CCANopenBus::setupBootupListener()
{
    CGuard Guard(m_csDataAccessLock);
    if (m_pBootupListener->isRegistered())
        return;
    m_pBootupListener->registerListeners();
    // The displaced listeners' filters went with them: let every frame of
    // the detection range through while it runs.
    for (uint32_t CanId = CBootupListener::COBID_FIRST; CanId <= CBootupListener::COBID_LAST; ++CanId)
        m_ListenerArchiv.addCANRxFilter(CanId);
}

void CCANopenBus::removeBootupListener()
{
    {
        CGuard Guard(m_csDataAccessLock);
        if (!m_pBootupListener->isRegistered())
            return;
        m_pBootupListener->removeListeners();
    }
    if (m_ListenerArchiv.isCANRxFilterSupportEnabled() && isConnected())
        updateRxFilters();
}

} // namespace Kelvo
