/*
 * A receive PDO that is its own CAN frame: the object itself is written to the bus. Write-listener
 * callbacks queue channel numbers under the image lock. transmit drains that queue and sends one
 * frame per channel: byte 0 holds channel + 1, byte 1 is zero, and the mapped objects are copied
 * into their offsets. The frame length follows the mapping, and followCOBID copies a changed
 * COB-ID into the frame.
 */
#include "KsVarioCmRemoteRxPDO.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds301/KsVarioImageLock.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>

#include <algorithm>

namespace Kelvo {

namespace {
constexpr TErrCode ERR_MAPPING_FULL = -105;
} // namespace

CKsVarioCmRemoteRxPDO::CKsVarioCmRemoteRxPDO(CLogicalDevice* pOwnerDevice, uint8_t cPdoNum, uint8_t NoOfChannels)
    : CCANMsg(0, 0, DATA_FRAME, STANDARD_ID),
      CKsVarioChannelMultiplexedPDO(pOwnerDevice, PDO_TYPE_REMOTE_RX, cPdoNum, NoOfChannels),
      m_Priority(0)
{
    // Clearing RTR-allowed sets bit 30 before the identifier is copied into the frame.
    m_COBID.setRtrAllowed(false);
    applyCobIdToFrame();
}

CKsVarioCmRemoteRxPDO::CKsVarioCmRemoteRxPDO(CLogicalDevice* pOwnerDevice, uint8_t cPdoNum, uint32_t COBID,
                                             uint8_t NoOfChannels)
    : CCANMsg(0, 0, DATA_FRAME, STANDARD_ID),
      CKsVarioChannelMultiplexedPDO(pOwnerDevice, PDO_TYPE_REMOTE_RX, cPdoNum, NoOfChannels),
      m_Priority(0)
{
    m_COBID = CCobId(COBID);
    applyCobIdToFrame();
}

CKsVarioCmRemoteRxPDO::~CKsVarioCmRemoteRxPDO() = default;

void CKsVarioCmRemoteRxPDO::applyCobIdToFrame()
{
    setID(m_COBID.getCanId());
    setExtended(m_COBID.is29BitId());
}

TErrCode CKsVarioCmRemoteRxPDO::mapChannelProcessData(uint8_t DataBytes, uint16_t ObjDicIndex)
{
    const TErrCode Result = CKsVarioChannelMultiplexedPDO::mapChannelProcessData(DataBytes, ObjDicIndex);
    CKsVarioImageLock Lock(processDataImage());
    // A refused object beyond the places would have needed one entry more.
    const bool PlacesFull = Result == ERR_MAPPING_FULL && m_MappedObjCnt >= MAPPING_PLACES;
    // Example: the channel entry plus two objects gives 2 * 3 = 6 bytes. A refusal with all 4
    // places used gives 2 * 5 = 10; this is logged, and the length is left as it was.
    const unsigned Dlc = 2u * (m_MappedObjCnt + (PlacesFull ? 1u : 0u));
    if (Dlc > CAN_MAX_DLC)
        opaloLog(log4cplus::TRACE_LOG_LEVEL, "m_DLC %d out of bounds (8)", static_cast<int>(Dlc));
    else
        setDataLen(static_cast<uint8_t>(Dlc));
    return Result;
}

TErrCode CKsVarioCmRemoteRxPDO::writeCfgToDev(ICfgWriter* pWriter, bool& rChanged)
{
    // COB-ID, then transmission type, then the mapping; the first failure stops the sequence.
    TErrCode Result = writeCOBID(pWriter, rChanged);
    if (Result >= 0)
        Result = writeTransmissionType(pWriter, rChanged);
    if (Result < 0)
        return logIfError(Result);
    return writeMultiplexedMapping(pWriter, rChanged);
}

void CKsVarioCmRemoteRxPDO::processDataWritten(const CProcessDataEntry* pEntry)
{
    // Sub-index 0 cannot name a channel, because channels are stored as sub-index channel + 1.
    if (pEntry == nullptr || pEntry->getObjDicSub() == 0)
        return;
    const uint8_t Channel = static_cast<uint8_t>(pEntry->getObjDicSub() - 1);
    if (Channel >= m_NoOfChannels)
        return;
    // A channel that is written again keeps its first position, so the queue holds the order of
    // first writes.
    if (std::find(m_ModifiedChannelIdList.begin(), m_ModifiedChannelIdList.end(), Channel)
        == m_ModifiedChannelIdList.end())
        m_ModifiedChannelIdList.push_back(Channel);
}

void CKsVarioCmRemoteRxPDO::followCOBID()
{
    // The frame is the transmission's, under the image lock; the COB-ID is
    // stored under the node data lock.
    CKsVarioImageLock Lock(processDataImage());
    CRemoteDevice* pNode = CANopenNode();
    if (pNode != nullptr)
        pNode->lockDataAccess();
    applyCobIdToFrame();
    if (pNode != nullptr)
        pNode->unlockDataAccess();
}

bool CKsVarioCmRemoteRxPDO::needsTransmission() const
{
    if (!isValidOnOwnIdentifier())
        return false;
    CKsVarioImageLock Lock(processDataImage());
    return !m_ModifiedChannelIdList.empty();
}

void CKsVarioCmRemoteRxPDO::updatePriority()
{
    int Priority = 0;
    // Each entry adds its size if its data changed and subtracts it otherwise. Example: entries of
    // 2, 2 and 4 bytes with only the 4-byte one changed give -2 - 2 + 4 = 0.
    for (uint8_t i = 0; i < m_MappedObjCnt && i < MAPPING_PLACES; ++i) {
        const CKsVarioMappingEntry* pEntry = m_pMappedObjects[i];
        Priority += pEntry->processDataChanged() ? pEntry->dataSize() : -pEntry->dataSize();
    }
    m_Priority = static_cast<int8_t>(Priority);
}

TErrCode CKsVarioCmRemoteRxPDO::transmit()
{
    // Nothing goes out while the COB-ID is not valid or is valid on an
    // identifier that NMT, SDO or error control use.
    if (!isValidOnOwnIdentifier()) {
        logReturnCode(-22);
        return -22;
    }
    CRemoteDevice* pNode = CANopenNode();
    CCANopenBus* pBus = pNode != nullptr ? pNode->getBus() : nullptr;
    CKsVarioImageLock Lock(processDataImage());
    TErrCode Result = 0;
    while (!m_ModifiedChannelIdList.empty()) {
        const uint8_t Channel = m_ModifiedChannelIdList.front();
        (*this)[0] = static_cast<uint8_t>(Channel + 1);
        (*this)[1] = 0;
        // Places start at 1 because place 0's bytes were written just above.
        for (uint8_t i = 1; i < m_MappedObjCnt && i < MAPPING_PLACES; ++i)
            m_pMappedObjects[i]->copyProcessDataToTxMsg(*this, Channel);
        // Without a node or a bus the write fails with BUS_ERR_NOT_CONNECTED, which ends the loop.
        Result = pBus != nullptr ? pBus->writeMsg(*this) : static_cast<TErrCode>(BUS_ERR_NOT_CONNECTED);
        if (Result < 0)
            break;
        // A channel leaves the queue only after its frame was written.
        m_ModifiedChannelIdList.pop_front();
    }
    // The result of the last write, or 0 when the queue was already empty.
    return Result;
}

} // namespace Kelvo
