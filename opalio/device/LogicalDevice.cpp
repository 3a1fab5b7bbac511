/*
 * Represents one logical device of a remote CANopen node and forwards its object-dictionary access
 * to that node. Device-profile indexes are shifted by the device number times
 * ObjDict::LogicalDeviceOffset going out and shifted back on return. Process data goes through the
 * node's process data image while the node is operational, and by SDO when the image has no entry
 * or the node is not operational. The device discovers its receive and transmit PDOs from the
 * node's communication parameters and keeps them in two lists it owns; it registers the transmit
 * ones as bus listeners. Wait scopes, kept in a per-thread stack, pace and steer the repeated
 * reads of a status wait.
 */
#include "LogicalDevice.h"

#include <kelvo/KeptSignal.h>
#include <kelvo/PollingTimer.h>
#include <kelvo/Thread.h>

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/NmtTypes.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/emcy/DS301EmcyErrorCodes.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/pdo/RemotePDO.h>
#include <opalio/sdo/SdoAbortCodes.h>

namespace Kelvo {

namespace {
constexpr uint16_t OD_H1000_DEVICE_TYPE = 0x1000;
// PDO n of logical device d has its communication parameters at the base plus 64·d plus n: receive
// PDO 3 of device 2 is at 0x1400 + 128 + 3 = 0x1483.
constexpr uint16_t RX_PDO_COMM_PARAM = 0x1400;
constexpr uint16_t TX_PDO_COMM_PARAM = 0x1800;
constexpr uint16_t LOGICAL_DEVICE_PDO_OBJDICT_OFFSET = 64;
// Returned by the process data image when no mapped entry holds the object; the read and write
// paths fall back to SDO on it.
constexpr TErrCode ERR_NO_PROCESS_DATA_ENTRY = -2;
// Ends the PDO scans: the first communication parameter object that the node lacks marks the end
// of its PDOs.
constexpr TErrCode ERR_OBJECT_DOES_NOT_EXIST = -1036;
// The least time between the starts of two SDO looks of a wait scope.
constexpr uint64_t SdoLookIntervalMs = 10;

// The innermost wait scope of this thread.
thread_local CLogicalDevice::CWaitScope* t_pWaitScope = nullptr;

// Whether an SDO read failed because the node answered that it does not
// serve the object (an abort of the object-access or general classes), not
// because of the transfer itself (time-out, protocol).
bool isRefusalOfTheObject(TErrCode Result)
{
    // The converted codes from unsupported access to no data are checked as one ascending block.
    // After negation, First is the block's upper end and Last its lower end.
    const TErrCode First = -convAbortToErrCode(SDO_ABORT_UNSUPPORTED);
    const TErrCode Last = -convAbortToErrCode(SDO_ABORT_NO_DATA);
    return (Result <= First && Result >= Last) || Result == -SDO_ERR_UNKNOWN_ABORT;
}
} // namespace

CLogicalDevice::CLogicalDevice(CRemoteDevice* pCANopenNode, uint8_t DeviceNumber)
    : m_RemoteTxPDOList(new CPdoList()),
      m_RemoteRxPDOList(new CPdoList()),
      m_LogicalDeviceIndex(DeviceNumber),
      m_CANopenNode(pCANopenNode),
      m_EventFlags(0)
{
    // Joining the node here makes this device part of the node's list from construction on.
    if (m_CANopenNode != nullptr)
        m_CANopenNode->addLogicalDevice(this);
}

CLogicalDevice::~CLogicalDevice()
{
    // Off the node's list first: removal waits for a change or emergency
    // being routed here, and nothing is routed here afterwards.
    leaveCANopenNode();
    signalEmergency.disconnect_all_slots();
    delete m_RemoteTxPDOList;
    delete m_RemoteRxPDOList;
}

void CLogicalDevice::leaveCANopenNode()
{
    if (m_CANopenNode != nullptr)
        m_CANopenNode->removeLogicalDevice(this);
}

TErrCode CLogicalDevice::setCANopenNode(CRemoteDevice* pRemoteDevice)
{
    // A device already bound to a node is refused with -1 before the argument is checked, so this
    // call never moves a device to another node. A null node gives -22.
    if (m_CANopenNode != nullptr)
        return -1;
    if (pRemoteDevice == nullptr)
        return -22;
    m_CANopenNode = pRemoteDevice;
    m_CANopenNode->addLogicalDevice(this);
    return 0;
}

void CLogicalDevice::handleProcDataChange(uint16_t, uint8_t) {}

void CLogicalDevice::handleEmcy(const CEmcyMsg& rEmcyMsg)
{
    emitKeepingSignal(signalEmergency, rEmcyMsg);
}

TErrCode CLogicalDevice::initCommParam()
{
    return 0;
}

TErrCode CLogicalDevice::writeCfgToDevice(bool& rDevCfgChanged)
{
    rDevCfgChanged = false;
    return 0;
}

const char* CLogicalDevice::getEmcyErrMsg(int32_t EmcyCode)
{
    // With a node, the node's own message lookup answers; without one, the DS301 text for the code
    // is used.
    if (m_CANopenNode != nullptr)
        return m_CANopenNode->getEmcyErrMsg(EmcyCode);
    return DS301::EmcyErrCode::toString(EmcyCode);
}

std::string CLogicalDevice::getEmcyErrMsgEx(const CEmcyMsg& rEmcyMsg)
{
    return std::string(getEmcyErrMsg(rEmcyMsg.emergencyErrorCode()));
}

TErrCode CLogicalDevice::getLastDevError(uint16_t& rErrCode)
{
    // The output is zeroed first, so it holds 0 on every failure, including a missing node.
    rErrCode = 0;
    if (m_CANopenNode == nullptr)
        return -22;
    return m_CANopenNode->getLastDevError(rErrCode);
}

uint16_t CLogicalDevice::logicalDeviceObjDictIdx(uint16_t BaseObjDicIdx) const
{
    if (BaseObjDicIdx < ObjDict::DeviceProfileFirstIndex || BaseObjDicIdx > ObjDict::DeviceProfileLastIndex)
        return BaseObjDicIdx;
    return static_cast<uint16_t>(BaseObjDicIdx + ObjDict::LogicalDeviceOffset * m_LogicalDeviceIndex);
}

uint16_t CLogicalDevice::baseObjdDicIndex(uint16_t ObjDicIndex) const
{
    // Any index in 0x6000..0x9FFF has this device's offset taken off, whichever device it belongs
    // to. Indexes outside that range come back as given.
    if (logicalDeviceIndexFromObjDicIndex(ObjDicIndex) < 0)
        return ObjDicIndex;
    return static_cast<uint16_t>(ObjDicIndex - ObjDict::LogicalDeviceOffset * m_LogicalDeviceIndex);
}

int32_t CLogicalDevice::logicalDeviceIndexFromObjDicIndex(uint16_t ObjDicIndex)
{
    if (ObjDicIndex < 0x6000 || ObjDicIndex > 0x9FFF)
        return -22;
    // Divides the distance from 0x6000 by the per-device offset, so the first offset-wide block
    // gives 0 and the next gives 1.
    return (ObjDicIndex - 0x6000) / ObjDict::LogicalDeviceOffset;
}

TErrCode CLogicalDevice::accessObjDicEntry(void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                           eEndianHandling EndianHandling, eDataAccessType Access)
{
    if (m_CANopenNode == nullptr)
        return -22;
    // The endian flag passed to the node is true for every handling except IGNORE_ENDIAN.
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

// ---------------------------------------------------------------------------
// Process data

TErrCode CLogicalDevice::readByRule(CRemoteObjDicEntry& rObjDicEntry, eEndianHandling EndianHandling,
                                    eTransferMode TransferMode, CProcessDataImage::eProcessDataDirection Direction)
{
    if (m_CANopenNode == nullptr)
        return -22;
    // The entry's index is switched to the node's index for the reads and set back to the caller's
    // on every return, so the caller's entry changes only in its data.
    const uint16_t Index = rObjDicEntry.index();
    rObjDicEntry.setIndex(logicalDeviceObjDictIdx(Index));
    // A look of a status wait of this thread at this device, or null.
    CWaitScope* pWait = TransferMode == PDO_TRANSFER && Direction == CProcessDataImage::LocalInputProcessData
        ? CWaitScope::of(this)
        : nullptr;
    // Only a PDO-mode read on an operational node tries the image; every other read goes straight
    // to SDO below.
    if (TransferMode == PDO_TRANSFER && m_CANopenNode->getNodeState() == NMT_OPERATIONAL) {
        // m_BySdo is set when the scope began on the bus's event thread, and cleared once the node
        // refuses the object.
        if (pWait != nullptr && pWait->m_BySdo) {
            // A wait on the event thread: the image stands still there.
            pWait->paceSdoLook();
            const TErrCode Result = m_CANopenNode->readObjDicEntryInPlace(rObjDicEntry, EndianHandling != IGNORE_ENDIAN);
            if (Result == 0) {
                rObjDicEntry.setIndex(Index);
                return 0;
            }
            opaloLog(log4cplus::TRACE_LOG_LEVEL, "Node %d - Idx: %08x, Sub: %08x not read by SDO (%d), from the image",
                     m_CANopenNode->getNodeId(), rObjDicEntry.index(), rObjDicEntry.subIndex(),
                     static_cast<int>(Result));
            // Only a node that refuses the object keeps the rest of the wait
            // on the image; after a lost or late answer the next look asks
            // the node again.
            if (isRefusalOfTheObject(Result))
                pWait->m_BySdo = false;
        }
        // The image answers for both directions. Only a missing entry falls through to SDO; any
        // other failure is returned as it is.
        const TErrCode Result = m_CANopenNode->processDataImage()->readProcData(
            rObjDicEntry, EndianHandling, Direction);
        if (Result == 0) {
            rObjDicEntry.setIndex(Index);
            return 0;
        }
        opaloLog(log4cplus::TRACE_LOG_LEVEL, "Node %d - No process data entry Idx: %08x, Sub: %08x",
                    m_CANopenNode->getNodeId(), rObjDicEntry.index(), rObjDicEntry.subIndex());
        if (Result != ERR_NO_PROCESS_DATA_ENTRY) {
            rObjDicEntry.setIndex(Index);
            return Result;
        }
    }
    // A look of a wait that the image cannot answer (the object is in no
    // transmit PDO, or the node is not operational) asks the node, on any
    // thread, at the pace of the looks by SDO.
    if (pWait != nullptr)
        pWait->paceSdoLook();
    // Reached by SDO-mode reads, by reads on a node that is not operational and by objects in no
    // PDO. A wait look that failed by SDO and then found no image entry asks the node a second
    // time, after the pacing delay.
    const TErrCode Result = m_CANopenNode->readObjDicEntryInPlace(rObjDicEntry, EndianHandling != IGNORE_ENDIAN);
    rObjDicEntry.setIndex(Index);
    return Result;
}

TErrCode CLogicalDevice::readProcData(CRemoteObjDicEntry& rObjDicEntry, eEndianHandling EndianHandling,
                                      eTransferMode TransferMode)
{
    // Only reads of local input data consult a wait scope; readOutputProcData never does.
    return readByRule(rObjDicEntry, EndianHandling, TransferMode, CProcessDataImage::LocalInputProcessData);
}

TErrCode CLogicalDevice::readProcData(void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                      eEndianHandling EndianHandling, eTransferMode TransferMode)
{
    CRemoteObjDicEntry Entry(pBuf, wSize, wObjDicIdx, ObjDicSub);
    return readProcData(Entry, EndianHandling, TransferMode);
}

TErrCode CLogicalDevice::readOutputProcData(CRemoteObjDicEntry& rObjDicEntry, eEndianHandling EndianHandling,
                                            eTransferMode TransferMode)
{
    return readByRule(rObjDicEntry, EndianHandling, TransferMode, CProcessDataImage::LocalOutputProcessData);
}

TErrCode CLogicalDevice::writeProcData(CRemoteObjDicEntry& ObjDicEntry, eTimeOfTransmission TimeOfTransmission,
                                       eEndianHandling EndianHandling)
{
    if (m_CANopenNode == nullptr)
        return -22;
    const uint16_t Index = ObjDicEntry.index();
    ObjDicEntry.setIndex(logicalDeviceObjDictIdx(Index));
    // The image takes a write only on an operational node. After a successful image write,
    // TRANSMIT_NOW sends the receive PDOs at once; with any other time of transmission the value
    // stays in the image.
    if (m_CANopenNode->getNodeState() == NMT_OPERATIONAL) {
        const TErrCode Result = m_CANopenNode->processDataImage()->writeProcData(ObjDicEntry, EndianHandling);
        if (Result == 0) {
            ObjDicEntry.setIndex(Index);
            return TimeOfTransmission == TRANSMIT_NOW ? transmitPDOs() : 0;
        }
        if (Result == ERR_NO_PROCESS_DATA_ENTRY)
            opaloLog(log4cplus::TRACE_LOG_LEVEL, "Node %d - No process data entry Idx: %08x, Sub: %08x",
                        m_CANopenNode->getNodeId(), ObjDicEntry.index(), ObjDicEntry.subIndex());
    } else {
        opaloLog(log4cplus::TRACE_LOG_LEVEL, "Node %d nodestate != OPERATIONAL", m_CANopenNode->getNodeId());
    }
    // Any image failure, not only a missing entry, and any node that is not operational fall back
    // to a direct write by SDO.
    const TErrCode Result = m_CANopenNode->writeObjDicEntry(ObjDicEntry, EndianHandling != IGNORE_ENDIAN);
    ObjDicEntry.setIndex(Index);
    return Result;
}

TErrCode CLogicalDevice::writeProcData(const void* pBuf, uint16_t wSize, uint16_t wObjDicIdx, uint8_t ObjDicSub,
                                       eTimeOfTransmission TimeOfTransmission, eEndianHandling EndianHandling)
{
    CRemoteObjDicEntry Entry(pBuf, wSize, wObjDicIdx, ObjDicSub);
    return writeProcData(Entry, TimeOfTransmission, EndianHandling);
}

TErrCode CLogicalDevice::transmitPDOs()
{
    // The guard keeps device access locked while the receive PDO list, the PDOs the node takes in,
    // is sent.
    CLogicalDeviceAccessGuard Guard(this);
    CPdoTransmitList List(m_RemoteRxPDOList);
    return List.transmit();
}

TErrCode CLogicalDevice::readDeviceType(CDeviceTypeObject& DeviceType)
{
    // Logical device 0 reads the node's 0x1000; device n reads OD_H67FF_LOGICAL_DEVICE_TYPE plus n
    // times the per-device offset.
    const uint16_t Index = m_LogicalDeviceIndex == 0
                               ? OD_H1000_DEVICE_TYPE
                               : static_cast<uint16_t>(OD_H67FF_LOGICAL_DEVICE_TYPE +
                                                       ObjDict::LogicalDeviceOffset * m_LogicalDeviceIndex);
    uint32_t Value = 0;
    const TErrCode Result = readObjDicEntry(&Value, sizeof(Value), Index, 0, CONSIDER_ENDIAN);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    DeviceType.setData(Value);
    return 0;
}

// ---------------------------------------------------------------------------
// PDO configuration

TErrCode CLogicalDevice::readRxPdoCommParam(uint8_t PdoNumber)
{
    if (m_CANopenNode == nullptr)
        return -22;
    uint32_t CobId = 0;
    // Sub-index 1 holds the COB-ID. The index is already complete, so the node is asked directly,
    // without the profile shift.
    const uint16_t Index = static_cast<uint16_t>(RX_PDO_COMM_PARAM +
                                                 LOGICAL_DEVICE_PDO_OBJDICT_OFFSET * m_LogicalDeviceIndex + PdoNumber);
    const TErrCode Result = m_CANopenNode->readObjDicEntry(&CobId, sizeof(CobId), Index, 1, true);
    if (Result < 0)
        return Result;
    // A new read of a PDO that the list holds renews its COB-ID.
    if (IPDO* pKnown = findPdo(m_RemoteRxPDOList, PdoNumber)) {
        pKnown->changeCOBID(CobId);
        return Result;
    }
    // A new receive PDO starts with the manufacturer event-driven type. If the list rejects it, it
    // is deleted and the read still returns success.
    CRemoteRxPDO* pPdo = new CRemoteRxPDO(this, PdoNumber, PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF);
    pPdo->setCOBID(CCobId(CobId));
    if (!m_RemoteRxPDOList->addItem(pPdo))
        delete pPdo;
    return Result;
}

TErrCode CLogicalDevice::readTxPdoCommParam(uint8_t PdoNumber)
{
    if (m_CANopenNode == nullptr)
        return -22;
    uint32_t CobId = 0;
    const uint16_t Index = static_cast<uint16_t>(TX_PDO_COMM_PARAM +
                                                 LOGICAL_DEVICE_PDO_OBJDICT_OFFSET * m_LogicalDeviceIndex + PdoNumber);
    const TErrCode Result = m_CANopenNode->readObjDicEntry(&CobId, sizeof(CobId), Index, 1, true);
    if (Result < 0)
        return Result;
    // A new read of a PDO that the list holds renews its COB-ID: the PDO
    // takes its slot once it is valid, and leaves it once it is not.
    if (IPDO* pKnown = findPdo(m_RemoteTxPDOList, PdoNumber)) {
        pKnown->changeCOBID(CobId);
        return Result;
    }
    // Whatever the node reports: a PDO that is not valid, or one on an
    // identifier that NMT, SDO or error control use, takes no slot.
    CRemoteTxPDO* pPdo = new CRemoteTxPDO(this, PdoNumber, CobId);
    // A transmit PDO that the list refuses is deleted. An accepted one is registered at once so
    // that it receives its frames.
    if (!m_RemoteTxPDOList->addItem(pPdo)) {
        delete pPdo;
        return Result;
    }
    registerListenerOnBus(pPdo);
    return Result;
}

TErrCode CLogicalDevice::initRemoteRxPdoCfgFromDev()
{
    // PDO numbers 0..255 are scanned in order, and the unsigned counter lets the loop end after
    // 255 instead of wrapping. A node with four receive PDOs answers for 0..3 and reports the
    // object missing at 4, which ends the scan.
    for (unsigned PdoNumber = 0; PdoNumber <= 0xFF; ++PdoNumber) {
        const TErrCode Result = readRxPdoCommParam(static_cast<uint8_t>(PdoNumber));
        if (Result == ERR_OBJECT_DOES_NOT_EXIST)
            break;
        // Any other failure stops initialisation before any mapping is read.
        if (Result < 0)
            return Result;
    }
    return readPdoMappingFromDevice(m_RemoteRxPDOList);
}

TErrCode CLogicalDevice::initRemoteTxPdoCfgFromDev()
{
    for (unsigned PdoNumber = 0; PdoNumber <= 0xFF; ++PdoNumber) {
        const TErrCode Result = readTxPdoCommParam(static_cast<uint8_t>(PdoNumber));
        if (Result == ERR_OBJECT_DOES_NOT_EXIST)
            break;
        if (Result < 0)
            return Result;
    }
    return readPdoMappingFromDevice(m_RemoteTxPDOList);
}

TErrCode CLogicalDevice::readPdoMappingFromDevice(CPdoList* pPdoList)
{
    if (pPdoList == nullptr)
        return -22;
    TErrCode Result = 0;
    for (uint16_t i = 0; i < pPdoList->size(); ++i) {
        IPDO* pPdo = (*pPdoList)[static_cast<uint8_t>(i)];
        // PDOs whose COB-ID has the not-valid bit set are skipped, so their mapping is never read.
        if (pPdo->COBID().isAnyBitSet(CCobId::COBID_NOT_VALID))
            continue;
        Result = pPdo->readMappingFromDev();
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return Result;
}

TErrCode CLogicalDevice::initPDOConfig()
{
    const TErrCode Result = initRemoteRxPdoCfgFromDev();
    // Any nonzero result, not only a negative one, stops before the transmit PDOs.
    if (Result != 0)
        return Result;
    return initRemoteTxPdoCfgFromDev();
}

TErrCode CLogicalDevice::writePdoConfigurations(CPdoList* pPdoList, bool& rDevCfgChanged)
{
    if (m_CANopenNode == nullptr)
        return -22;
    for (uint16_t i = 0; i < pPdoList->size(); ++i) {
        // The first failing PDO stops the loop; the PDOs before it keep what they wrote.
        const TErrCode Result = (*pPdoList)[static_cast<uint8_t>(i)]->writeCfgToDev(m_CANopenNode, rDevCfgChanged);
        if (Result < 0) {
            logReturnCode(Result);
            return Result;
        }
    }
    return 0;
}

TErrCode CLogicalDevice::writeRemoteRxPDOConfigurations(bool& rDevCfgChanged)
{
    return writePdoConfigurations(m_RemoteRxPDOList, rDevCfgChanged);
}

TErrCode CLogicalDevice::writeRemoteTxPDOConfigurations(bool& rDevCfgChanged)
{
    return writePdoConfigurations(m_RemoteTxPDOList, rDevCfgChanged);
}

TErrCode CLogicalDevice::setupPDOs()
{
    bool Changed = false;
    // Receive PDOs are written before transmit PDOs, and a failure in the first list leaves the
    // second untouched.
    const TErrCode Result = writeRemoteRxPDOConfigurations(Changed);
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    return writeRemoteTxPDOConfigurations(Changed);
}

CRemoteTxPDO* CLogicalDevice::createRemoteTxPDO(uint8_t PdoNum)
{
    CRemoteTxPDO* pPdo = new CRemoteTxPDO(this, PdoNum);
    // Returns null when the list refuses the PDO, which is then deleted; an accepted PDO is owned
    // by the list.
    if (!m_RemoteTxPDOList->addItem(pPdo)) {
        delete pPdo;
        return nullptr;
    }
    registerListenerOnBus(pPdo);
    return pPdo;
}

CRemoteRxPDO* CLogicalDevice::createRemoteRxPDO(uint8_t PdoNum)
{
    CRemoteRxPDO* pPdo = new CRemoteRxPDO(this, PdoNum, PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF);
    if (!m_RemoteRxPDOList->addItem(pPdo)) {
        delete pPdo;
        return nullptr;
    }
    return pPdo;
}

// ---------------------------------------------------------------------------
// Listeners and events

IPDO* CLogicalDevice::findPdo(CPdoList* pPdoList, uint8_t PdoNumber)
{
    // A linear scan that returns the first PDO with that number, or null.
    for (uint16_t i = 0; i < pPdoList->size(); ++i) {
        IPDO* pPdo = (*pPdoList)[static_cast<uint8_t>(i)];
        if (pPdo != nullptr && pPdo->getPdoNum() == PdoNumber)
            return pPdo;
    }
    return nullptr;
}

TErrCode CLogicalDevice::registerListenerOnBus(CCANListener* pListener)
{
    if (m_CANopenNode == nullptr)
        return -22;
    // A PDO holds its slot only while its COB-ID gives it one.
    IPDO* pPdo = dynamic_cast<IPDO*>(pListener);
    // Listeners that are not PDOs are registered through the node.
    if (pPdo == nullptr)
        return m_CANopenNode->registerListenerOnBus(pListener);
    CCANopenBus* pBus = m_CANopenNode->getBus();
    if (pBus == nullptr)
        return -22;
    // The PDO itself decides whether its COB-ID gives it a slot, so 0 is returned whether or not
    // it took one.
    pPdo->attachToBus(pBus);
    return 0;
}

void CLogicalDevice::registerListenersToBus()
{
    // Only the transmit list is registered: those are the PDOs the node sends and this side
    // listens for.
    for (uint16_t i = 0; i < m_RemoteTxPDOList->size(); ++i) {
        CCANListener* pListener = dynamic_cast<CCANListener*>((*m_RemoteTxPDOList)[static_cast<uint8_t>(i)]);
        if (pListener != nullptr)
            registerListenerOnBus(pListener);
    }
}

void CLogicalDevice::removeListenersFromBus()
{
    // Each PDO leaves its slot only if it holds it: a slot that another
    // listener took stays with that one.
    for (uint16_t i = 0; i < m_RemoteTxPDOList->size(); ++i)
        (*m_RemoteTxPDOList)[static_cast<uint8_t>(i)]->detachFromBus();
}

void CLogicalDevice::leaveSlotsOf(CCANopenBus& rBus)
{
    for (uint16_t i = 0; i < m_RemoteTxPDOList->size(); ++i) {
        // Unlike removeListenersFromBus, this goes through the given bus for each transmit PDO,
        // not through the PDO's own detach.
        CCANListener* pListener = dynamic_cast<CCANListener*>((*m_RemoteTxPDOList)[static_cast<uint8_t>(i)]);
        if (pListener != nullptr)
            rBus.leaveListener(pListener);
    }
}

bool CLogicalDevice::emitDeviceEvent(int EventId)
{
    // Ids outside 0..31 and ids whose bit in m_EventFlags is clear are not delivered and report
    // true. Event 3, for example, is delivered only when bit 0x8 is set.
    if (EventId < 0 || EventId > 31 || (m_EventFlags.load() & (1u << EventId)) == 0)
        return true;
    const CLifeHold Listener = lifeHold();
    Listener.deliver([EventId](IEventListener* pListener) { pListener->deviceEvent(EventId); });
    // False means the listener's slot was gone after the delivery.
    return !Listener.slotGone();
}

void CLogicalDevice::setProcDataChangeCallback(const tProcDataChangeCallback& Callback)
{
    m_ProcDataChangeCallback.set(Callback);
}

void CLogicalDevice::processDataChanged(uint16_t wObjDicIndex, uint8_t ObjDicSub)
{
    // A listener of an event that handleProcDataChange emits may destroy
    // this device: the callback is reached through the hold, which calls
    // nothing then.
    const CDeliverySlot<tProcDataChangeCallback>::CHold Callback = m_ProcDataChangeCallback.hold();
    handleProcDataChange(wObjDicIndex, ObjDicSub);
    Callback.deliver(
        [&](const tProcDataChangeCallback& Call) { Call(CObjDicIndex(wObjDicIndex, ObjDicSub)); });
}

TErrCode CLogicalDevice::refuseWaitOnDispatchThread(const char* What) const
{
    const CRemoteDevice* pNode = m_CANopenNode;
    return CCANopenBus::refuseWaitOnDispatchThread(pNode != nullptr ? pNode->getBus() : nullptr, What);
}

bool CLogicalDevice::isOnEventThread() const
{
    const CRemoteDevice* pNode = m_CANopenNode;
    const CCANopenBus* pBus = pNode != nullptr ? pNode->getBus() : nullptr;
    // False when the device has no node or the node has no bus.
    return pBus != nullptr && pBus->isEventThread();
}

// Scopes form a per-thread stack through m_pOuter. A scope nested in another of the same device
// starts with that scope's pacing state, so a look in the inner one still waits on the outer one's
// last look. Scopes must end in the reverse order of their creation, as automatic objects do.
CLogicalDevice::CWaitScope::CWaitScope(const CLogicalDevice* pDevice)
    : m_pDevice(pDevice),
      m_pOuter(t_pWaitScope),
      m_pOuterOfDevice(of(pDevice)),
      m_BySdo(pDevice != nullptr && pDevice->isOnEventThread()),
      m_SdoLooked(m_pOuterOfDevice != nullptr && m_pOuterOfDevice->m_SdoLooked),
      m_LastSdoLookMs(m_pOuterOfDevice != nullptr ? m_pOuterOfDevice->m_LastSdoLookMs : 0)
{
    // From here on, of() on this thread finds this scope before any outer one.
    t_pWaitScope = this;
}

CLogicalDevice::CWaitScope::~CWaitScope()
{
    t_pWaitScope = m_pOuter;
    // The pacing state goes back to the outer scope so that its next look keeps the 10 ms spacing.
    // m_BySdo does not go back, so a refusal seen in the inner scope leaves the outer one asking
    // by SDO.
    if (m_pOuterOfDevice != nullptr) {
        m_pOuterOfDevice->m_SdoLooked = m_SdoLooked;
        m_pOuterOfDevice->m_LastSdoLookMs = m_LastSdoLookMs;
    }
}

void CLogicalDevice::CWaitScope::paceSdoLook()
{
    // The first look of a scope chain never waits; a later one waits out the rest of the interval.
    // A look 4 ms after the last one sleeps 6 ms, and one 12 ms after it does not sleep.
    if (m_SdoLooked) {
        const uint64_t Since = CPollingTimer::getMilliSec() - m_LastSdoLookMs;
        if (Since < SdoLookIntervalMs)
            CThread::sleep(static_cast<unsigned>(SdoLookIntervalMs - Since));
    }
    m_SdoLooked = true;
    // The start time is taken after any sleep, so the spacing is measured between the starts of
    // looks.
    m_LastSdoLookMs = CPollingTimer::getMilliSec();
}

CLogicalDevice::CWaitScope* CLogicalDevice::CWaitScope::of(const CLogicalDevice* pDevice)
{
    // Walks outward from the innermost scope and returns the first one for this device, so the
    // nearest enclosing wait of the device answers.
    for (CWaitScope* pScope = t_pWaitScope; pScope != nullptr; pScope = pScope->m_pOuter)
        if (pScope->m_pDevice == pDevice)
            return pScope;
    return nullptr;
}

} // namespace Kelvo
