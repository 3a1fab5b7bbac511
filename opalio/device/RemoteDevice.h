#pragma once
// The master's model of one remote device: a remote node with its
// process-data image, its logical devices and the device-access lock.
#include <kelvo/Mutex.h>
#include <opalio/device/RemoteNode.h>
#include <opalio/pdo/Configurable.h>
#include <opalio/pdo/ProcessDataImage.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Kelvo {

class CLogicalDevice;

// Called with the changed entry's key (index in bits 31-16, sub-index in 7-0).
typedef std::function<void(const CObjDicIndex&)> tProcDataChangeCallback;

class CRemoteDevice : public CRemoteNode, public ICfgWriter {
public:
    static constexpr size_t MAX_LOGICAL_DEVICES = 8;

    explicit CRemoteDevice(uint8_t NodeId);
    ~CRemoteDevice() override;

    // -28 when 8 are held, -22 when it is held already, else 0.
    TErrCode addLogicalDevice(CLogicalDevice* pDevice);
    // Used by a logical device that goes away.
    void removeLogicalDevice(CLogicalDevice* pDevice);
    int numberOfLogicalDevices() const;

    void lockDeviceAccess() { m_csDeviceAccessLock.lock(); }
    void unlockDeviceAccess() { m_csDeviceAccessLock.unlock(); }
    void setProcDataChangeCallback(const tProcDataChangeCallback& Callback);
    CProcessDataImage* processDataImage() const { return m_pProcDataImg.get(); }
    // Adds the listener to the node's bus unless it is registered already.
    TErrCode registerListenerOnBus(CCANListener* pListener);

    // A received input value changed (on the "CAN Event" thread).
    virtual void handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub);
    TErrCode writeCfgEntryToDevice(CRemoteObjDicEntry& rObjDicEntryWr, bool& rDevDataChanged,
                                   bool bConsiderEndian) override;

protected:
    CMutex m_csDeviceAccessLock;
    std::unique_ptr<CProcessDataImage> m_pProcDataImg;

private:
    // Guards the logical devices against routing while one goes away.
    mutable CMutex m_LogicalDevicesLock;
    std::vector<CLogicalDevice*> m_LogicalDevices;
    std::mutex m_CallbackMutex;
    tProcDataChangeCallback m_ProcDataChangeCallback;
};

} // namespace Kelvo
