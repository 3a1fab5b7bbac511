/*
 * Receives a node's channel-multiplexed PDO and stores each frame's mapped values in the
 * process-data image under the channel that byte 0 names, one channel per frame. The COB-ID
 * decides the CAN id: both constructors copy it to the listener, and followCOBID and attachToBus
 * give the slot a callback that reads the current COB-ID whenever the slot asks. writeCfgToDev
 * writes the communication parameters before the mapping. Sending is refused, and image writes by
 * the application trigger nothing.
 */
#include "KsVarioCmRemoteTxPDO.h"

#include <opalio/common/OpaloLog.h>
#include <opalio/driver/ds301/KsVarioImageLock.h>

namespace Kelvo {

CKsVarioCmRemoteTxPDO::CKsVarioCmRemoteTxPDO(CLogicalDevice* pOwnerDevice, uint8_t cPdoNum,
                                             uint16_t InhibitTime100us, uint8_t NoOfChannels)
    : CCANListener(0, LISTENER_PDO),
      CKsVarioChannelMultiplexedPDO(pOwnerDevice, PDO_TYPE_REMOTE_TX, cPdoNum, NoOfChannels),
      m_InhibitTime100us(InhibitTime100us)
{
    // The listener base was built with id 0; once RTR is barred, the resulting CAN id is copied to
    // it.
    m_COBID.setRtrAllowed(false);
    setCanId(m_COBID.getCanId());
}

CKsVarioCmRemoteTxPDO::CKsVarioCmRemoteTxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum, uint32_t COBID,
                                             uint8_t NoOfChannels)
    : CCANListener(0, LISTENER_PDO),
      CKsVarioChannelMultiplexedPDO(pOwnerDevice, PDO_TYPE_REMOTE_TX, PdoNum, NoOfChannels),
      m_InhibitTime100us(0)
{
    m_COBID = CCobId(COBID);
    setCanId(m_COBID.getCanId());
}

CKsVarioCmRemoteTxPDO::~CKsVarioCmRemoteTxPDO()
{
    leaveBus();
}

void CKsVarioCmRemoteTxPDO::processRxMsg(const CCANMsg& rMsg)
{
    // A remote frame carries no data.
    if (rMsg.isRTR())
        return;
    // Byte 0 counts channels from 1: a value of 3 gives channel 2, and 0 wraps to 255.
    const uint8_t Channel = static_cast<uint8_t>(rMsg[0] - 1);
    if (Channel >= m_NoOfChannels) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Rx channel number %d out of bounds", static_cast<int>(Channel));
        return;
    }
    // The lock spans the length check and every copy, so readers taking the same lock see all of a
    // frame's values or none.
    CKsVarioImageLock Lock(processDataImage());
    // Bytes beyond the frame's length are no values of it.
    if (rMsg.getDataLen() < m_MappingEntryStart) {
        OPALO_TRACE(OPALO_TRACE_CAN, "PDO 0x%x dropped: %u data bytes, %u mapped", rMsg.getID(),
                    static_cast<unsigned>(rMsg.getDataLen()), static_cast<unsigned>(m_MappingEntryStart));
        return;
    }
    const tCANMsgData& Data = rMsg.readData();
    // Entry 0 is not copied here; the copy stops at whichever is smaller, the mapped count or
    // MAPPING_PLACES.
    for (uint8_t i = 1; i < m_MappedObjCnt && i < MAPPING_PLACES; ++i)
        m_pMappedObjects[i]->copyRxDataToProcessImage(Data, Channel);
}

TErrCode CKsVarioCmRemoteTxPDO::transmit()
{
    // No frame is built or sent.
    return -201;
}

void CKsVarioCmRemoteTxPDO::processDataWritten(const CProcessDataEntry*) {}

void CKsVarioCmRemoteTxPDO::followCOBID()
{
    // The callback reads the COB-ID at the time the slot asks, not at construction, so a COB-ID
    // changed since then is used.
    m_Slot.follow(*this, [this] { return currentCOBID(); });
}

void CKsVarioCmRemoteTxPDO::attachToBus(CCANopenBus* pBus)
{
    m_Slot.attach(*this, pBus, [this] { return currentCOBID(); });
}

void CKsVarioCmRemoteTxPDO::detachFromBus()
{
    m_Slot.detach(*this);
}

TErrCode CKsVarioCmRemoteTxPDO::writeInhibitTime(ICfgWriter* pWriter, bool& rChanged)
{
    return writeEntry(pWriter, rChanged, &m_InhibitTime100us, sizeof(m_InhibitTime100us), objDicIndexCommParam(),
                      PDO_PARAM_SUB3_INHIBIT_TIME);
}

TErrCode CKsVarioCmRemoteTxPDO::writeCfgToDev(ICfgWriter* pWriter, bool& rChanged)
{
    // Order: COB-ID, transmission type, inhibit time, then mapping. The first negative code stops
    // the chain and is logged, while the mapping's result is returned as it comes.
    TErrCode Result = writeCOBID(pWriter, rChanged);
    if (Result >= 0)
        Result = writeTransmissionType(pWriter, rChanged);
    if (Result >= 0)
        Result = writeInhibitTime(pWriter, rChanged);
    if (Result < 0)
        return logIfError(Result);
    return writeMultiplexedMapping(pWriter, rChanged);
}

} // namespace Kelvo
