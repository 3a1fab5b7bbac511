// Network scans and boot-up detection of the CANopen bus.
#include <opalio/bus/CANopenBus.h>

#include <opalio/common/OpaloLog.h>
#include <opalio/device/RemoteNode.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/sdo/SDOClient.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace Kelvo {

namespace {
constexpr uint16_t OD_H1000_DEVICE_TYPE = 0x1000;
constexpr TErrCode ERR_SDO_TIMEOUT = -1027;
// The node ids a scan probes.
constexpr unsigned FIRST_NODE_ID = 1;
constexpr unsigned LAST_NODE_ID = 127;

bool isNodeId(int Id)
{
    return Id >= static_cast<int>(FIRST_NODE_ID) && Id <= static_cast<int>(LAST_NODE_ID);
}
} // namespace

TErrCode CCANopenBus::scanSingleDev(CSDOClient& ScanDevice, CNetworkScanList& rDeviceList, bool& rbFound)
{
    rbFound = false;
    const uint32_t CanId = ScanDevice.getCanId();
    const uint8_t NodeId = static_cast<uint8_t>(CanId & 0x7F);

    // The read by node id goes through the node's own client when one is on
    // the bus, else through a temporary one: no listener is displaced.
    uint32_t DeviceType = 0;
    TErrCode Result = readObjDicEntry(NodeId, ScanDevice.getSdoTransferTimeout(), &DeviceType, sizeof(DeviceType),
                                      OD_H1000_DEVICE_TYPE, 0, true);
    if (Result == 0) {
        rDeviceList.addDevice(DeviceType, NodeId);
        rbFound = true;
    } else if (Result == ERR_SDO_TIMEOUT) {
        Result = 0;
    } else {
        OPALO_TRACE(OPALO_TRACE_OBJDIC, "Error Scanning network");
    }
    return Result;
}

TErrCode CCANopenBus::scanNetwork(CNetworkScanList& rDeviceList, INetworkScanEventHandler* pEventHandler,
                                  uint8_t nFirstId, uint8_t nLastId, uint32_t NodeScanTimeout)
{
    const unsigned First = std::max<unsigned>(nFirstId, FIRST_NODE_ID);
    const unsigned Last = std::min<unsigned>(nLastId, LAST_NODE_ID);
    for (unsigned NodeId = First; NodeId <= Last; ++NodeId) {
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
        if (!isNodeId(NodeId))
            continue;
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
        // The probe's own client on a free slot; none when the node's own
        // client is on the bus, which the probe then reads through.
        std::unique_ptr<CSDOClient> Client;
        std::unique_ptr<CRemoteObjDicEntry> Entry;
        bool Found;
    };
    // The answers would arrive on this very thread: nothing is sent.
    const TErrCode Refused = refuseWaitOnDispatchThread(this, "Network scan");
    if (Refused != 0)
        return Refused;
    std::vector<Probe> Probes;
    TErrCode SendResult = 0;
    const unsigned First = std::max<unsigned>(FirstId, FIRST_NODE_ID);
    const unsigned End = std::min<unsigned>(LastId, LAST_NODE_ID + 1);
    for (unsigned NodeId = First; NodeId < End; ++NodeId) {
        Probe P{static_cast<uint8_t>(NodeId), nullptr, nullptr, false};
        P.Entry.reset(new CRemoteObjDicEntry(4, OD_H1000_DEVICE_TYPE, 0));
        std::unique_ptr<CSDOClient> Client(new CSDOClient(P.NodeId, NodeScanTimeout_ms));
        if (addListenerIfFree(*Client))
            P.Client = std::move(Client);
        Probes.push_back(std::move(P));
        if (!Probes.back().Client)
            continue;
        const TErrCode Result = Probes.back().Client->startAsyncObjDicRead(*Probes.back().Entry);
        if (Result < 0) {
            SendResult = Result;
            break;
        }
    }

    if (SendResult == 0) {
        const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(NodeScanTimeout_ms);
        // The nodes with their own client one after the other, while the
        // answers to the other probes queue up.
        for (Probe& P : Probes)
            if (!P.Client)
                P.Found = readObjDicEntry(P.NodeId, NodeScanTimeout_ms, *P.Entry, true) == 0;
        for (Probe& P : Probes) {
            if (!P.Client)
                continue;
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                Deadline - std::chrono::steady_clock::now());
            const uint32_t Wait = Left.count() > 0 ? static_cast<uint32_t>(Left.count()) : 0;
            P.Found = P.Client->getAsyncReadResponse(*P.Entry, Wait, true) == 0;
        }
    }
    for (const Probe& P : Probes)
        if (P.Found)
            rDeviceList.addDevice(P.Entry->toUint32(), P.NodeId);
    // Each probe client leaves its slot as it goes, if the slot still holds it.
    Probes.clear();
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
    // The boot-up frames would arrive on this very thread: no node is reset
    // and none is detected.
    if (refuseWaitOnDispatchThread(this, "Boot-up detection") != 0)
        return;
    (void)initDeviceDetection(true, bResetNode, pListener);
    std::this_thread::sleep_for(std::chrono::milliseconds(WaitForBootupMsgTimMs));
    removeBootupListener();
}

TErrCode CCANopenBus::bootupAndDetectDevices(CNetworkScanList& rDeviceList, INetworkScanEventHandler* pEventHandler,
                                             IProgressMsgListener* pListener, bool bResetNode,
                                             uint32_t WaitForBootupMsgTime, uint32_t NodeScanTime)
{
    const TErrCode Refused = refuseWaitOnDispatchThread(this, "Boot-up detection");
    if (Refused != 0)
        return Refused;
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
