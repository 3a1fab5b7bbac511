#include "RemoteDevice.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/emcy/EmcyListener.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/guard/NodeStateListener.h>

#include <algorithm>
#include <stdexcept>

namespace Kelvo {

CRemoteDevice::CRemoteDevice(uint8_t NodeId)
    : CRemoteNode(NodeId),
      m_bInitPdoMappingFromDev(true),
      m_Identity(),
      m_pEmcyListener(new CEmcyListener(this)),
      m_pProcDataImg(new CProcessDataImage(this)),
      m_bInitialized(false)
{
}

CRemoteDevice::~CRemoteDevice()
{
    leaveBus();
    // First, so that no emergency reaches the device while it goes.
    m_pEmcyListener.reset();
    signalEmergency.disconnect_all_slots();
}

TErrCode CRemoteDevice::addLogicalDevice(CLogicalDevice* pDevice)
{
    if (pDevice == nullptr)
        return -22;
    CGuard Guard(m_LogicalDevicesLock);
    if (m_LogicalDevices.size() >= MAX_LOGICAL_DEVICES)
        return -28;
    if (std::find(m_LogicalDevices.begin(), m_LogicalDevices.end(), pDevice) != m_LogicalDevices.end())
        return -22;
    m_LogicalDevices.push_back(pDevice);
    return 0;
}

void CRemoteDevice::removeLogicalDevice(CLogicalDevice* pDevice)
{
    CGuard Guard(m_LogicalDevicesLock);
    m_LogicalDevices.erase(std::remove(m_LogicalDevices.begin(), m_LogicalDevices.end(), pDevice),
                           m_LogicalDevices.end());
}

CLogicalDevice* CRemoteDevice::logicalDeviceAt(uint8_t Index) const
{
    CGuard Guard(m_LogicalDevicesLock);
    if (Index >= m_LogicalDevices.size())
        throw std::out_of_range("CRemoteDevice::logicalDeviceAt");
    return m_LogicalDevices[Index];
}

int CRemoteDevice::numberOfLogicalDevices() const
{
    CGuard Guard(m_LogicalDevicesLock);
    return static_cast<int>(m_LogicalDevices.size());
}

std::vector<CLogicalDevice*> CRemoteDevice::logicalDevices() const
{
    CGuard Guard(m_LogicalDevicesLock);
    return m_LogicalDevices;
}

void CRemoteDevice::setProcDataChangeCallback(const tProcDataChangeCallback& Callback)
{
    m_ProcDataChangeCallback.set(Callback);
}

TErrCode CRemoteDevice::registerListenerOnBus(CCANListener* pListener)
{
    CCANopenBus* pBus = getBus();
    if (pListener == nullptr || pBus == nullptr)
        return -22;
    if (!pBus->isListenerRegistered(pListener) || pBus->listener(pListener->getCanId()) != pListener)
        pBus->addListener(*pListener);
    return 0;
}

void CRemoteDevice::registerListenersToBus()
{
    withNodeGuard([this](CNodeStateListener& Guard) { registerListenerOnBus(&Guard); });
    registerListenerOnBus(m_pEmcyListener.get());
    for (CLogicalDevice* pDevice : logicalDevices())
        pDevice->registerListenersToBus();
}

void CRemoteDevice::removeListenersFromBus()
{
    CCANopenBus* pBus = getBus();
    withNodeGuard([pBus](CNodeStateListener& Guard) {
        if (pBus != nullptr && pBus->listener(Guard.getCanId()) == &Guard)
            pBus->removeListener(Guard);
    });
    if (pBus != nullptr && pBus->listener(m_pEmcyListener->getCanId()) == m_pEmcyListener.get())
        pBus->removeListener(*m_pEmcyListener);
    for (CLogicalDevice* pDevice : logicalDevices())
        pDevice->removeListenersFromBus();
}

void CRemoteDevice::leaveSlotsOf(CCANopenBus& rBus)
{
    withNodeGuard([&rBus](CNodeStateListener& Guard) { rBus.leaveListener(&Guard); });
    rBus.leaveListener(m_pEmcyListener.get());
    for (CLogicalDevice* pDevice : logicalDevices())
        pDevice->leaveSlotsOf(rBus);
    rBus.leaveListener(this);
}

void CRemoteDevice::handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    const CDeliverySlot<tProcDataChangeCallback>::CHold Callback = m_ProcDataChangeCallback.hold();
    Callback.deliver(
        [&](const tProcDataChangeCallback& Call) { Call(CObjDicIndex(wObjDicIndex, ObjDicSub)); });
    // The callback may have destroyed this node.
    if (Callback.slotGone())
        return;

    CGuard Guard(m_LogicalDevicesLock);
    if (m_LogicalDevices.empty())
        return;
    if (m_LogicalDevices.size() == 1) {
        m_LogicalDevices.front()->processDataChanged(wObjDicIndex, ObjDicSub);
        return;
    }
    const int32_t Index = CLogicalDevice::logicalDeviceIndexFromObjDicIndex(wObjDicIndex);
    if (Index < 0) {
        OPALO_TRACE(OPALO_TRACE_OBJDIC, "Invalid logical device index from object dict. index %d", wObjDicIndex);
        return;
    }
    if (static_cast<size_t>(Index) >= m_LogicalDevices.size()) {
        OPALO_TRACE(OPALO_TRACE_OBJDIC, "Logical device index %d out of bounds %u", Index,
                    static_cast<unsigned>(m_LogicalDevices.size()));
        return;
    }
    m_LogicalDevices[static_cast<size_t>(Index)]->processDataChanged(wObjDicIndex, ObjDicSub);
}

TErrCode CRemoteDevice::writeCfgEntryToDevice(CRemoteObjDicEntry& rObjDicEntryWr, bool& rDevDataChanged,
                                              bool bConsiderEndian)
{
    CRemoteObjDicEntry Present(rObjDicEntryWr.getBufferSize(), rObjDicEntryWr.index(), rObjDicEntryWr.subIndex());
    const TErrCode ReadResult = readObjDicEntry(Present, bConsiderEndian);
    if (ReadResult != 0)
        return ReadResult;
    if (Present == rObjDicEntryWr)
        return 0;
    rDevDataChanged = true;
    return writeObjDicEntry(rObjDicEntryWr, bConsiderEndian);
}

TErrCode CRemoteDevice::writeCfgToDevice(bool& rDevCfgChanged)
{
    TErrCode Result =
        withNodeGuard([&](CNodeStateListener& Guard) { return Guard.writeCfgToDev(this, rDevCfgChanged); });
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    for (CLogicalDevice* pDevice : logicalDevices()) {
        Result = pDevice->writeCfgToDevice(rDevCfgChanged);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return 0;
}

TErrCode CRemoteDevice::initLogicalDevicesPdoConfig()
{
    setSdoTransferTimeoutPreop();
    for (CLogicalDevice* pDevice : logicalDevices()) {
        if (pDevice->initPDOConfig() < 0)
            break;
    }
    setSdoTransferTimeoutDefault();
    return 0;
}

TErrCode CRemoteDevice::initPDOConfig()
{
    if (m_bInitPdoMappingFromDev)
        return initLogicalDevicesPdoConfig();
    for (CLogicalDevice* pDevice : logicalDevices()) {
        const TErrCode Result = pDevice->setupPDOs();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return 0;
}

TErrCode CRemoteDevice::initCommParam()
{
    if (m_bInitialized.load())
        return 0;
    TErrCode Result = initPDOConfig();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    for (CLogicalDevice* pDevice : logicalDevices()) {
        Result = pDevice->initCommParam();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    Result = m_pProcDataImg->initOutputDataFromDev();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = m_pProcDataImg->initInputDataFromDev();
    m_bInitialized = true;
    return Result;
}

TErrCode CRemoteDevice::readIdentity(CIdentityObject& IdentityOut)
{
    TErrCode Result = 0;
    if (!m_Identity.isValid()) {
        CIdentityObject Read;
        Result = Read.readFromSDOClient(*this);
        if (Result != 0) {
            IdentityOut = Read;
            return Result;
        }
        m_Identity = Read;
    }
    IdentityOut = m_Identity;
    return Result;
}

const char* CRemoteDevice::getEmcyErrMsg(int32_t EmcyCode)
{
    return DS301::EmcyErrCode::toString(EmcyCode);
}

TErrCode CRemoteDevice::getLastDevError(uint16_t& rErrCode)
{
    rErrCode = m_pEmcyListener->getLastErrCode();
    return 0;
}

int32_t CRemoteDevice::logicalDeviceIndexFromEmcyMsg(const CEmcyMsg&)
{
    return 0;
}

void CRemoteDevice::handleEmcy(const CEmcyMsg& rEmcyMsg)
{
    opaloLog(log4cplus::ERROR_LOG_LEVEL, "Node %d received emergency message %x", m_NodeId,
             rEmcyMsg.emergencyErrorCode());
    CCANopenBus* pBus = getBus();
    if (pBus != nullptr)
        pBus->notifyEmcyEvent(this, rEmcyMsg);
    signalEmergency(rEmcyMsg);
    const int32_t Index = logicalDeviceIndexFromEmcyMsg(rEmcyMsg);
    CGuard Guard(m_LogicalDevicesLock);
    if (Index < 0 || static_cast<size_t>(Index) >= m_LogicalDevices.size())
        return;
    m_LogicalDevices[static_cast<size_t>(Index)]->handleEmcy(rEmcyMsg);
}

void CRemoteDevice::setNodeId(uint8_t NodeId)
{
    if (NodeId == m_NodeId)
        return;
    CRemoteNode::setNodeId(NodeId);
    m_pEmcyListener->setDefaultCOBID();
}

} // namespace Kelvo
