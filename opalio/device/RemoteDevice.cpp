/*
 * Models one remote device on the master side. It owns the emergency listener and the process-data
 * image, keeps a copy-on-write list of up to MAX_LOGICAL_DEVICES logical devices, and routes
 * process-data changes and emergencies to them. The list and the change callback live in delivery
 * slots: readers take a snapshot, routed calls go through deliver(), and slotGone() reports
 * afterwards whether the called code destroyed this node. Bus listeners are handled in a fixed
 * order: the node guard, then the EMCY listener, then each logical device. initCommParam runs the
 * one-time set-up: PDO configuration, each logical device's hooks, then output and input data from
 * the device.
 */
#include "RemoteDevice.h"

#include <kelvo/KeptSignal.h>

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
    // Starting with an empty, non-null vector lets every reader below dereference the snapshot
    // without a null test.
    m_LogicalDevices.set(std::make_shared<const std::vector<CLogicalDevice*>>());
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
    TErrCode Result = 0;
    // The limit test, the duplicate test and the swap all run in one update, so both tests see
    // exactly the list that gets replaced. Result carries the outcome out of the lambda.
    m_LogicalDevices.update([&](tLogicalDeviceList& List) {
        // Example: with 8 held and MAX_LOGICAL_DEVICES at 8, a ninth add returns -28 and the list
        // pointer is not touched.
        if (List->size() >= MAX_LOGICAL_DEVICES) {
            Result = -28;
            return;
        }
        if (std::find(List->begin(), List->end(), pDevice) != List->end()) {
            Result = -22;
            return;
        }
        // Copy-on-write: the held vector is never modified, so a snapshot another thread is
        // iterating stays valid. With 2 held, an add builds a new 3-element vector and swaps the
        // pointer.
        auto Changed = std::make_shared<std::vector<CLogicalDevice*>>(*List);
        Changed->push_back(pDevice);
        List = std::move(Changed);
    });
    return Result;
}

void CRemoteDevice::removeLogicalDevice(CLogicalDevice* pDevice)
{
    m_LogicalDevices.update([pDevice](tLogicalDeviceList& List) {
        // An absent device costs no copy and leaves the list pointer unchanged.
        if (std::find(List->begin(), List->end(), pDevice) == List->end())
            return;
        auto Changed = std::make_shared<std::vector<CLogicalDevice*>>(*List);
        Changed->erase(std::remove(Changed->begin(), Changed->end(), pDevice), Changed->end());
        List = std::move(Changed);
    });
}

CLogicalDevice* CRemoteDevice::logicalDeviceAt(uint8_t Index) const
{
    // The local shared_ptr keeps this vector alive between the bounds test and the read, even if
    // another thread swaps the list meanwhile.
    const tLogicalDeviceList List = m_LogicalDevices.get();
    if (Index >= List->size())
        throw std::out_of_range("CRemoteDevice::logicalDeviceAt");
    return (*List)[Index];
}

int CRemoteDevice::numberOfLogicalDevices() const
{
    return static_cast<int>(m_LogicalDevices.get()->size());
}

std::vector<CLogicalDevice*> CRemoteDevice::logicalDevices() const
{
    // Returns a copy, so the loops below iterate a fixed list while devices are added or removed
    // elsewhere.
    return *m_LogicalDevices.get();
}

void CRemoteDevice::setProcDataChangeCallback(const tProcDataChangeCallback& Callback)
{
    m_ProcDataChangeCallback.set(Callback);
}

void CRemoteDevice::clearProcDataChangeCallbackIf(const std::function<bool(const tProcDataChangeCallback&)>& Owns)
{
    // The ownership test and the clearing are one step, so a callback set by another caller in
    // between is never cleared by mistake.
    m_ProcDataChangeCallback.update([&](tProcDataChangeCallback& Callback) {
        if (Callback && Owns(Callback))
            Callback = nullptr;
    });
}

TErrCode CRemoteDevice::registerListenerOnBus(CCANListener* pListener)
{
    CCANopenBus* pBus = getBus();
    if (pListener == nullptr || pBus == nullptr)
        return -22;
    // A listener is also added again when it counts as registered but the bus's entry for its CAN
    // id is some other listener.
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
        // A listener is removed only when the bus's entry for its CAN id is this very object, so
        // an entry another node now holds under that id is left alone.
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
    // The node itself leaves last, after its listeners and logical devices.
    rBus.leaveListener(this);
}

void CRemoteDevice::handleProcDataChange(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    // The user callback runs before any logical device is told of the change.
    const CDeliverySlot<tProcDataChangeCallback>::CHold Callback = m_ProcDataChangeCallback.hold();
    Callback.deliver(
        [&](const tProcDataChangeCallback& Call) { Call(CObjDicIndex(wObjDicIndex, ObjDicSub)); });
    // The callback may have destroyed this node.
    if (Callback.slotGone())
        return;

    // The logical device, or its callback, may destroy this node: nothing of
    // it is touched after the call but the slot's kept block.
    m_LogicalDevices.deliver([&](const tLogicalDeviceList& List) {
        if (List->empty())
            return;
        // With a single logical device every change goes to it without decoding the index. With
        // several, the object dictionary index chooses the position.
        if (List->size() == 1) {
            List->front()->processDataChanged(wObjDicIndex, ObjDicSub);
            return;
        }
        const int32_t Index = CLogicalDevice::logicalDeviceIndexFromObjDicIndex(wObjDicIndex);
        if (Index < 0) {
            OPALO_TRACE(OPALO_TRACE_OBJDIC, "Invalid logical device index from object dict. index %d", wObjDicIndex);
            return;
        }
        // Example: a decoded index of 3 with two devices held is traced and dropped.
        if (static_cast<size_t>(Index) >= List->size()) {
            OPALO_TRACE(OPALO_TRACE_OBJDIC, "Logical device index %d out of bounds %u", Index,
                        static_cast<unsigned>(List->size()));
            return;
        }
        (*List)[static_cast<size_t>(Index)]->processDataChanged(wObjDicIndex, ObjDicSub);
    });
}

TErrCode CRemoteDevice::writeCfgEntryToDevice(CRemoteObjDicEntry& rObjDicEntryWr, bool& rDevDataChanged,
                                              bool bConsiderEndian)
{
    // Reads the current value into an entry with the same size, index and sub-index, and writes
    // only if it differs, so an unchanged entry costs one read and no write. rDevDataChanged is
    // only ever set here, never cleared, so it accumulates over calls.
    CRemoteObjDicEntry Present(rObjDicEntryWr.getBufferSize(), rObjDicEntryWr.index(), rObjDicEntryWr.subIndex());
    const TErrCode ReadResult = readObjDicEntry(Present, bConsiderEndian);
    // A failed read is returned without any write.
    if (ReadResult != 0)
        return ReadResult;
    if (Present == rObjDicEntryWr)
        return 0;
    rDevDataChanged = true;
    return writeObjDicEntry(rObjDicEntryWr, bConsiderEndian);
}

TErrCode CRemoteDevice::writeCfgToDevice(bool& rDevCfgChanged)
{
    // Only negative results stop and are logged. A positive result from the guard or a device lets
    // the next step run.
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
    // Every device's PDO read runs under the pre-operational SDO time-out. The first device that
    // fails ends the loop, and the default time-out is restored either way.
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
    // True from the constructor: the mapping is read from the device. Otherwise each logical
    // device writes its configured PDOs via setupPDOs.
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
    // Once set, later calls return 0 without touching the device.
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
    // The flag is set after the input-data read whatever that read returns. Only a failure in an
    // earlier step leaves it false, so the whole set-up runs again next call.
    m_bInitialized = true;
    return Result;
}

TErrCode CRemoteDevice::readIdentity(CIdentityObject& IdentityOut)
{
    TErrCode Result = 0;
    // m_Identity acts as the cache: an invalid one means no complete read has happened yet.
    if (!m_Identity.isValid()) {
        CIdentityObject Read;
        Result = Read.readFromSDOClient(*this);
        if (Result != 0) {
            // On failure the caller still gets what was read, but the cache stays invalid.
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
    // Every emergency goes to position 0. The method is virtual, so a device type can map
    // emergencies to other positions.
    return 0;
}

void CRemoteDevice::handleEmcy(const CEmcyMsg& rEmcyMsg)
{
    opaloLog(log4cplus::ERROR_LOG_LEVEL, "Node %d received emergency message %x", m_NodeId,
             rEmcyMsg.emergencyErrorCode());
    // The bus is told first, then the signal's subscribers, then the logical device.
    CCANopenBus* pBus = getBus();
    if (pBus != nullptr)
        pBus->notifyEmcyEvent(this, rEmcyMsg);
    // A slot of the signal may destroy this node.
    const CLifeHold Life = lifeHold();
    emitKeepingSignal(signalEmergency, rEmcyMsg);
    if (Life.slotGone())
        return;
    const int32_t Index = logicalDeviceIndexFromEmcyMsg(rEmcyMsg);
    // As a change: the logical device may destroy this node.
    Life.deliver([&](const tLogicalDeviceList& List) {
        // Also drops position 0 when no logical device is held.
        if (Index < 0 || static_cast<size_t>(Index) >= List->size())
            return;
        (*List)[static_cast<size_t>(Index)]->handleEmcy(rEmcyMsg);
    });
}

void CRemoteDevice::setNodeId(uint8_t NodeId)
{
    // An unchanged id returns early and leaves all identifiers as they are.
    if (NodeId == m_NodeId)
        return;
    CRemoteNode::setNodeId(NodeId);
    // Runs after the base class has stored the new id and moved the SDO and guard identifiers.
    m_pEmcyListener->setDefaultCOBID();
}

} // namespace Kelvo
