#include "RemoteDevice.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/device/LogicalDevice.h>

#include <algorithm>

namespace Kelvo {

CRemoteDevice::CRemoteDevice(uint8_t NodeId) : CRemoteNode(NodeId), m_pProcDataImg(new CProcessDataImage(this)) {}

CRemoteDevice::~CRemoteDevice()
{
    leaveBus();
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

int CRemoteDevice::numberOfLogicalDevices() const
{
    CGuard Guard(m_LogicalDevicesLock);
    return static_cast<int>(m_LogicalDevices.size());
}

void CRemoteDevice::setProcDataChangeCallback(const tProcDataChangeCallback& Callback)
{
    std::lock_guard<std::mutex> Guard(m_CallbackMutex);
    m_ProcDataChangeCallback = Callback;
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

void CRemoteDevice::handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    tProcDataChangeCallback Callback;
    {
        std::lock_guard<std::mutex> Guard(m_CallbackMutex);
        Callback = m_ProcDataChangeCallback;
    }
    if (Callback)
        Callback(CObjDicIndex(wObjDicIndex, ObjDicSub));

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

} // namespace Kelvo
