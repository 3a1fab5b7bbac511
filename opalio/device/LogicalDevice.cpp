#include "LogicalDevice.h"

namespace Kelvo {

CLogicalDevice::CLogicalDevice(CRemoteDevice* pCANopenNode, uint8_t DeviceNumber)
    : m_RemoteTxPDOList(new CPdoList()),
      m_RemoteRxPDOList(new CPdoList()),
      m_LogicalDeviceIndex(DeviceNumber),
      m_CANopenNode(pCANopenNode)
{
    if (m_CANopenNode != nullptr)
        m_CANopenNode->addLogicalDevice(this);
}

CLogicalDevice::~CLogicalDevice()
{
    // The PDOs first: a received PDO leaves the bus and waits for a frame it
    // is decoding, which may still route a change to this device.
    delete m_RemoteTxPDOList;
    delete m_RemoteRxPDOList;
    if (m_CANopenNode != nullptr)
        m_CANopenNode->removeLogicalDevice(this);
}

void CLogicalDevice::handleProcDataChange(uint16_t, uint8_t) {}

uint16_t CLogicalDevice::logicalDeviceObjDictIdx(uint16_t BaseObjDicIdx) const
{
    if (BaseObjDicIdx < ObjDict::DeviceProfileFirstIndex || BaseObjDicIdx > ObjDict::DeviceProfileLastIndex)
        return BaseObjDicIdx;
    return static_cast<uint16_t>(BaseObjDicIdx + ObjDict::LogicalDeviceOffset * m_LogicalDeviceIndex);
}

uint16_t CLogicalDevice::baseObjdDicIndex(uint16_t ObjDicIndex) const
{
    if (logicalDeviceIndexFromObjDicIndex(ObjDicIndex) < 0)
        return ObjDicIndex;
    return static_cast<uint16_t>(ObjDicIndex - ObjDict::LogicalDeviceOffset * m_LogicalDeviceIndex);
}

int32_t CLogicalDevice::logicalDeviceIndexFromObjDicIndex(uint16_t ObjDicIndex)
{
    if (ObjDicIndex < 0x6000 || ObjDicIndex > 0x9FFF)
        return -22;
    return (ObjDicIndex - 0x6000) / ObjDict::LogicalDeviceOffset;
}

TErrCode CLogicalDevice::accessObjDicEntry(void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                           eEndianHandling EndianHandling, eDataAccessType Access)
{
    if (m_CANopenNode == nullptr)
        return -22;
    return m_CANopenNode->accessObjDicEntry(pBuf, wSize, logicalDeviceObjDictIdx(wObjDicIdx), ObjDicSub,
                                            EndianHandling != IGNORE_ENDIAN, Access);
}

TErrCode CLogicalDevice::readObjDicEntry(void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                         eEndianHandling EndianHandling)
{
    if (m_CANopenNode == nullptr)
        return -22;
    return m_CANopenNode->readObjDicEntry(pBuf, wSize, logicalDeviceObjDictIdx(wObjDicIdx), ObjDicSub,
                                          EndianHandling != IGNORE_ENDIAN);
}

TErrCode CLogicalDevice::writeObjDicEntry(const void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                          eEndianHandling EndianHandling)
{
    if (m_CANopenNode == nullptr)
        return -22;
    return m_CANopenNode->writeObjDicEntry(pBuf, wSize, logicalDeviceObjDictIdx(wObjDicIdx), ObjDicSub,
                                           EndianHandling != IGNORE_ENDIAN);
}

CProcessDataImage* CLogicalDevice::processDataImage() const
{
    return m_CANopenNode != nullptr ? m_CANopenNode->processDataImage() : nullptr;
}

void CLogicalDevice::lockDeviceAccess()
{
    if (m_CANopenNode != nullptr)
        m_CANopenNode->lockDeviceAccess();
}

void CLogicalDevice::unlockDeviceAccess()
{
    if (m_CANopenNode != nullptr)
        m_CANopenNode->unlockDeviceAccess();
}

TErrCode CLogicalDevice::transmitPDOs()
{
    CLogicalDeviceAccessGuard Guard(this);
    CPdoTransmitList List(m_RemoteRxPDOList);
    return List.transmit();
}

TErrCode CLogicalDevice::registerListenerOnBus(CCANListener* pListener)
{
    if (m_CANopenNode == nullptr)
        return -22;
    return m_CANopenNode->registerListenerOnBus(pListener);
}

void CLogicalDevice::setProcDataChangeCallback(const tProcDataChangeCallback& Callback)
{
    std::lock_guard<std::mutex> Guard(m_CallbackMutex);
    m_ProcDataChangeCallback = Callback;
}

void CLogicalDevice::processDataChanged(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    handleProcDataChange(wObjDicIndex, ObjDicSub);
    tProcDataChangeCallback Callback;
    {
        std::lock_guard<std::mutex> Guard(m_CallbackMutex);
        Callback = m_ProcDataChangeCallback;
    }
    if (Callback)
        Callback(CObjDicIndex(wObjDicIndex, ObjDicSub));
}

} // namespace Kelvo
