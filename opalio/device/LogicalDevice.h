#pragma once
// One logical device of a remote node: its profile index range, its PDO
// lists, SDO access with the mapped index and the passing on of
// process-data changes.
#include <opalio/common/CANopenTypes.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/objdic/ObjDicTypes.h>
#include <opalio/pdo/PdoList.h>

#include <cstdint>
#include <mutex>

namespace Kelvo {

class CCANListener;

namespace ObjDict {
enum eObjDicIndexOffset : uint16_t {
    LogicalDeviceOffset = 0x800,
    DeviceProfileFirstIndex = 0x6000,
    DeviceProfileLastIndex = 0x67FF
};
} // namespace ObjDict

class CLogicalDevice {
public:
    static constexpr uint8_t maxLogicalDeviceIndex = 7;

    // Adds itself to the node's logical devices (a full node keeps it out).
    CLogicalDevice(CRemoteDevice* pCANopenNode, uint8_t DeviceNumber);
    // Deletes both PDO lists with their PDOs, then leaves the node's list.
    virtual ~CLogicalDevice();
    CLogicalDevice(const CLogicalDevice&) = delete;
    CLogicalDevice& operator=(const CLogicalDevice&) = delete;

    // A received process value changed; the index is the node's own.
    virtual void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub);
    virtual TErrCode accessObjDicEntry(void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                       eEndianHandling EndianHandling, eDataAccessType Access);
    virtual TErrCode readObjDicEntry(void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                     eEndianHandling EndianHandling);
    virtual TErrCode writeObjDicEntry(const void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                      eEndianHandling EndianHandling);

    CRemoteDevice* CANopenNode() const { return m_CANopenNode; }
    uint8_t logicalDeviceIndex() const { return m_LogicalDeviceIndex; }
    CProcessDataImage* processDataImage() const;
    void lockDeviceAccess();
    void unlockDeviceAccess();

    // Sends the remote Rx PDOs that hold changed data, highest priority first.
    TErrCode transmitPDOs();
    TErrCode registerListenerOnBus(CCANListener* pListener);
    void processDataChanged(uint16_t wObjDicIndex, uint8_t ObjDicSub);
    void setProcDataChangeCallback(const tProcDataChangeCallback& Callback);

    uint16_t logicalDeviceObjDictIdx(uint16_t BaseObjDicIdx) const;
    uint16_t baseObjdDicIndex(uint16_t ObjDicIndex) const;
    // 0-7 for 0x6000-0x9FFF, else -22.
    static int32_t logicalDeviceIndexFromObjDicIndex(uint16_t ObjDicIndex);

    CPdoList* m_RemoteTxPDOList;
    CPdoList* m_RemoteRxPDOList;

protected:
    uint8_t m_LogicalDeviceIndex;
    CRemoteDevice* m_CANopenNode;

private:
    std::mutex m_CallbackMutex;
    tProcDataChangeCallback m_ProcDataChangeCallback;
};

// Holds a logical device's device-access lock for a scope.
class CLogicalDeviceAccessGuard {
public:
    explicit CLogicalDeviceAccessGuard(CLogicalDevice* pDevice) : m_pDeviceToLock(pDevice)
    {
        if (m_pDeviceToLock != nullptr)
            m_pDeviceToLock->lockDeviceAccess();
    }
    ~CLogicalDeviceAccessGuard()
    {
        if (m_pDeviceToLock != nullptr)
            m_pDeviceToLock->unlockDeviceAccess();
    }
    CLogicalDeviceAccessGuard(const CLogicalDeviceAccessGuard&) = delete;
    CLogicalDeviceAccessGuard& operator=(const CLogicalDeviceAccessGuard&) = delete;

private:
    CLogicalDevice* m_pDeviceToLock;
};

} // namespace Kelvo
