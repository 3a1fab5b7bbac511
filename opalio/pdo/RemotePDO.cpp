/*
 * Implements the master's side of a node's PDOs. A remote Rx PDO is itself the CAN frame it sends:
 * it copies its mapped values from the process-data image into its data field, writes the frame to
 * the bus, and then clears the values' changed flags. A remote Tx PDO is a bus listener: it copies
 * a received frame's mapped values into the image and reports each changed object to the node
 * afterwards, outside the image lock. Both write their configuration to the node in the same order
 * around an invalid PDO.
 */
#include "RemotePDO.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/pdo/NodeDataAccessPrivate.h>

#include <cstring>

namespace Kelvo {

namespace {
// Holds the image lock for a scope; no image, no lock.
class ImageAccess {
public:
    explicit ImageAccess(const CProcessDataImage* pImage) : m_pImage(pImage)
    {
        // Without an image there is no lock to take, so the guard does nothing.
        if (m_pImage != nullptr)
            m_pImage->beginProcessDataAccess();
    }
    ~ImageAccess()
    {
        if (m_pImage != nullptr)
            m_pImage->endProcessDataAccess();
    }
    ImageAccess(const ImageAccess&) = delete;
    ImageAccess& operator=(const ImageAccess&) = delete;

private:
    const CProcessDataImage* m_pImage;
};

} // namespace

// ---------------------------------------------------------------------------
// Remote Rx PDO

CRemoteRxPDO::CRemoteRxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum, ePDOTransmissionType TransmissionType)
    : CCANMsg(0, 0, DATA_FRAME, STANDARD_ID),
      CGenericPDOImpl(pOwnerDevice, PDO_TYPE_REMOTE_RX, static_cast<uint8_t>(TransmissionType), PdoNum),
      m_Priority(0)
{
    // The frame starts as an 11-bit data frame with identifier 0. It is then brought in line with
    // the COB-ID, with RTR not allowed.
    m_COBID.setRtrAllowed(false);
    applyCobIdToFrame();
}

CRemoteRxPDO::~CRemoteRxPDO() = default;

void CRemoteRxPDO::applyCobIdToFrame()
{
    setID(m_COBID.getCanId());
    setExtended(m_COBID.is29BitId());
}

void CRemoteRxPDO::setCOBID(const CCobId& CobId)
{
    // The COB-ID and the frame identifier change under the node's data access, so a send or copy
    // holding the same access never sees one without the other.
    CNodeDataAccess Guard(CANopenNode());
    m_COBID = CobId;
    applyCobIdToFrame();
}

void CRemoteRxPDO::followCOBID()
{
    CNodeDataAccess Guard(CANopenNode());
    applyCobIdToFrame();
}

TErrCode CRemoteRxPDO::mapProcessData(uint8_t Size, uint16_t Index, uint8_t Sub)
{
    const TErrCode Result = CGenericPDOImpl::mapProcessData(Size, Index, Sub);
    if (Result != 0)
        return logIfError(Result);
    // After each successful mapping, the frame's data length follows m_MappingEntryStart, the byte
    // count that received Tx PDO frames are also checked against.
    setDataLen(m_MappingEntryStart);
    return 0;
}

TErrCode CRemoteRxPDO::writeCfgToDev(ICfgWriter* pWriter, bool& rChanged)
{
    // The PDO is made invalid before its mapping changes and is made valid again only as the last
    // step, as CANopen requires. If any step fails, the PDO stays invalid on the node.
    TErrCode Result = writePdoValid(false);
    if (Result >= 0)
        Result = writeTransmissionType(pWriter, rChanged);
    if (Result >= 0)
        Result = writePdoMappingDisabled(pWriter);
    if (Result < 0)
        return logIfError(Result);
    // Logs its own failure.
    Result = writeMappingEntries(pWriter, rChanged, 0, m_MappedObjCnt);
    if (Result < 0)
        return Result;
    Result = writeNoOfMappingEntries(m_MappedObjCnt, pWriter, rChanged);
    if (Result >= 0)
        Result = writePdoValid(true);
    return logIfError(Result);
}

bool CRemoteRxPDO::needsTransmission() const
{
    if (!isValidOnOwnIdentifier())
        return false;
    // One changed mapped object is enough to make the PDO pending.
    for (uint8_t i = 0; i < m_MappedObjCnt; ++i) {
        if (m_pMappedObjects[i]->processDataChanged())
            return true;
    }
    return false;
}

void CRemoteRxPDO::updatePriority()
{
    // Changed objects add their size and unchanged ones subtract it. For example, sizes 2
    // (changed), 1 (unchanged) and 4 (changed) give 2 - 1 + 4 = 5, so PDOs with more changed bytes
    // are sent first.
    int8_t Priority = 0;
    for (uint8_t i = 0; i < m_MappedObjCnt; ++i) {
        const int Size = m_pMappedObjects[i]->processDataEntry()->getDataSize();
        Priority = static_cast<int8_t>(m_pMappedObjects[i]->processDataChanged() ? Priority + Size : Priority - Size);
    }
    m_Priority = Priority;
}

void CRemoteRxPDO::copyMappedProcessDataToPDO()
{
    // The image lock is taken before the node access. The same order elsewhere keeps the two locks
    // from waiting on each other.
    ImageAccess Image(processDataImage());
    CNodeDataAccess Node(CANopenNode());
    for (uint8_t i = 0; i < m_MappedObjCnt; ++i)
        m_pMappedObjects[i]->copyProcessDataToTxMsg(*this);
}

void CRemoteRxPDO::setMappedDataTransmitted()
{
    ImageAccess Image(processDataImage());
    // Clears the changed flag of every mapped value, including a value another PDO also carries.
    for (uint8_t i = 0; i < m_MappedObjCnt; ++i)
        m_pMappedObjects[i]->processDataEntry()->setTransmitted();
}

TErrCode CRemoteRxPDO::transmit()
{
    // A PDO that is not valid sends nothing, and none is sent on an
    // identifier that NMT, SDO or error control use.
    if (!isValidOnOwnIdentifier()) {
        logReturnCode(-22);
        return -22;
    }
    copyMappedProcessDataToPDO();
    CRemoteDevice* pNode = CANopenNode();
    CCANopenBus* pBus = pNode != nullptr ? pNode->getBus() : nullptr;
    // Without a node or bus, the send fails with BUS_ERR_NOT_CONNECTED, and the data stays marked
    // changed.
    TErrCode Result = BUS_ERR_NOT_CONNECTED;
    if (pBus != nullptr) {
        CNodeDataAccess Node(pNode);
        // The frame is written under the node access, so a COB-ID change cannot alter the
        // identifier during the write.
        Result = pBus->writeMsg(*this);
    }
    // Any non-zero result, even a positive one, counts as failure here. The flags are then left
    // set, so the PDO stays pending for the next transmit list.
    if (Result != 0) {
        logReturnCode(Result);
        return Result;
    }
    setMappedDataTransmitted();
    return Result;
}

TErrCode CRemoteRxPDO::getData(void* pBuf, uint8_t Offset, uint8_t Length) const
{
    // The sum is formed in unsigned, so no uint8_t wrap can pass the check. Offset 6 with length 3
    // gives 9, which is more than the 8 data bytes, so the call returns -22.
    if (pBuf == nullptr || static_cast<unsigned>(Offset) + Length > CAN_MAX_DLC)
        return -22;
    CNodeDataAccess Node(CANopenNode());
    copyDataBytes(pBuf, Offset, Length);
    return 0;
}

// ---------------------------------------------------------------------------
// Remote Tx PDO

CRemoteTxPDO::CRemoteTxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum)
    : CAsyncCANListener(0, LISTENER_PDO),
      CGenericPDOImpl(pOwnerDevice, PDO_TYPE_REMOTE_TX, PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF, PdoNum),
      m_InhibitTime100us(defaultInhibitTime100us),
      m_EventTimer_ms(0),
      m_Data()
{
    // The listener's identifier comes from the default COB-ID. The default inhibit time 1000 in
    // 100 µs steps is 100 ms.
    setCanId(m_COBID.getCanId());
    m_COBID.setRtrAllowed(false);
}

CRemoteTxPDO::CRemoteTxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum, uint32_t CobId)
    : CAsyncCANListener(0, LISTENER_PDO),
      CGenericPDOImpl(pOwnerDevice, PDO_TYPE_REMOTE_TX, PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF, PdoNum),
      m_InhibitTime100us(0),
      m_EventTimer_ms(0),
      m_Data()
{
    // The COB-ID read from the node is kept as it is, RTR flag included, and the inhibit time
    // starts at 0.
    m_COBID = CCobId(CobId);
    setCanId(m_COBID.getCanId());
}

CRemoteTxPDO::~CRemoteTxPDO()
{
    leaveBusAndCancelEvents();
}

void CRemoteTxPDO::followCOBID()
{
    // The lambda is called when needed, so the slot always uses the COB-ID current at that moment.
    m_Slot.follow(*this, [this] { return currentCOBID(); });
}

void CRemoteTxPDO::attachToBus(CCANopenBus* pBus)
{
    m_Slot.attach(*this, pBus, [this] { return currentCOBID(); });
}

void CRemoteTxPDO::detachFromBus()
{
    m_Slot.detach(*this);
}

void CRemoteTxPDO::handleAsyncEvent(const CStackEventData& Event)
{
    const CCANMsg& Msg = Event.canMsg();
    // A frame shorter than the mapping is dropped. A longer one is taken, and its extra bytes are
    // ignored.
    if (Msg.getDataLen() < m_MappingEntryStart) {
        OPALO_TRACE(OPALO_TRACE_CAN, "PDO 0x%x dropped: %u data bytes, %u mapped", Msg.getID(),
                    static_cast<unsigned>(Msg.getDataLen()), static_cast<unsigned>(m_MappingEntryStart));
        return;
    }
    copyRxDataToProcessImage(Msg.readData());
}

TErrCode CRemoteTxPDO::copyRxDataToProcessImage(const tCANMsgData& Data)
{
    CProcessDataImage* pImage = processDataImage();
    CRemoteDevice* pNode = CANopenNode();
    // Without an image or node, the frame is ignored and 0 is still returned.
    if (pImage == nullptr || pNode == nullptr)
        return 0;
    // The changed objects are noted first: the code told of a change may
    // destroy this PDO with its logical device, or the node.
    struct ChangedObject {
        uint16_t Index;
        uint8_t Sub;
    };
    ChangedObject Changed[PDO_MAX_MAPPED_OBJECTS];
    uint8_t ChangedCnt = 0;
    {
        ImageAccess Image(pImage);
        for (uint8_t i = 0; i < m_MappedObjCnt; ++i) {
            const CMappingEntry* pEntry = m_pMappedObjects[i];
            if (pEntry->copyRxDataToProcessImage(Data))
                Changed[ChangedCnt++] = ChangedObject{pEntry->objDicIndex(), pEntry->objDicSub()};
        }
    }
    // The life hold lets the loop see whether a change handler removed the node's slot, and stops
    // before it touches this PDO's data again.
    const CRemoteDevice::CLifeHold Node = pNode->lifeHold();
    for (uint8_t i = 0; i < ChangedCnt; ++i) {
        pNode->handleProcDataChange(Changed[i].Index, Changed[i].Sub);
        if (Node.slotGone())
            break;
    }
    return 0;
}

TErrCode CRemoteTxPDO::transmit()
{
    // Always fails: this PDO is sent by the node, never by the master.
    return -201;
}

void CRemoteTxPDO::setInhibitTime(uint16_t InhibitTime100us)
{
    m_InhibitTime100us = InhibitTime100us;
    // The flag makes writeCfgToDev write this value. Without a set call, the node's own inhibit
    // time stays.
    m_TxConfigFlags.setBits(CPdoConfigFlags::INHIBIT_TIME);
}

void CRemoteTxPDO::setEventTimer_ms(uint16_t EventTimer_ms)
{
    m_EventTimer_ms = EventTimer_ms;
    m_TxConfigFlags.setBits(CPdoConfigFlags::EVENT_TIMER);
}

TErrCode CRemoteTxPDO::writeInhibitTime(ICfgWriter* pWriter, bool& rChanged)
{
    // Writes 2 bytes to subindex 3 of the PDO's communication parameter object.
    return writeEntry(pWriter, rChanged, &m_InhibitTime100us, 2, objDicIndexCommParam(),
                      PDO_PARAM_SUB3_INHIBIT_TIME);
}

TErrCode CRemoteTxPDO::writeEventTimer(ICfgWriter* pWriter, bool& rChanged)
{
    return writeEntry(pWriter, rChanged, &m_EventTimer_ms, 2, objDicIndexCommParam(), PDO_PARAM_SUB5_EVENT_TIMER);
}

TErrCode CRemoteTxPDO::writeCfgToDev(ICfgWriter* pWriter, bool& rChanged)
{
    TErrCode Result = writePdoValid(false);
    if (Result >= 0)
        Result = writeTransmissionType(pWriter, rChanged);
    // Inhibit time and event timer are written only when the flags were set through their setters.
    if (Result >= 0 && m_TxConfigFlags.allBitsAreSet(CPdoConfigFlags::INHIBIT_TIME))
        Result = writeInhibitTime(pWriter, rChanged);
    if (Result >= 0 && m_TxConfigFlags.allBitsAreSet(CPdoConfigFlags::EVENT_TIMER))
        Result = writeEventTimer(pWriter, rChanged);
    if (Result >= 0)
        Result = writePdoMappingDisabled(pWriter);
    if (Result < 0)
        return logIfError(Result);
    // Logs its own failure.
    Result = writeMappingEntries(pWriter, rChanged, 0, m_MappedObjCnt);
    if (Result < 0)
        return Result;
    Result = writeNoOfMappingEntries(m_MappedObjCnt, pWriter, rChanged);
    if (Result >= 0)
        Result = writePdoValid(true);
    return logIfError(Result);
}

void CRemoteTxPDO::getData(void* pBuf, uint8_t /*Offset*/, uint8_t Length) const
{
    if (pBuf == nullptr)
        return;
    CNodeDataAccess Node(CANopenNode());
    // A length above 8 is cut to 8. For example, a length of 12 copies 8 bytes.
    std::memcpy(pBuf, m_Data.bytes, Length < CAN_MAX_DLC ? Length : CAN_MAX_DLC);
}

} // namespace Kelvo
