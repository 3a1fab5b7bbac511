#pragma once
// A channel-multiplexed PDO that the controller receives: the master sends
// one frame for each channel whose output values were written, in the order
// the channels were first written since the last send.
#include <opalio/common/CANMsg.h>
#include <opalio/driver/ds301/KsVarioChannelMultiplexedPDO.h>
#include <opalio/pdo/RemotePDO.h>

#include <cstdint>
#include <deque>

namespace Kelvo {

class CKsVarioCmRemoteRxPDO : public CCANMsg, public CKsVarioChannelMultiplexedPDO, public IRemoteRxPDO {
public:
    // The default COB-ID with bit 30 (no remote request) set.
    CKsVarioCmRemoteRxPDO(CLogicalDevice* pOwnerDevice, uint8_t cPdoNum, uint8_t NoOfChannels);
    // The COB-ID as given, flags included.
    CKsVarioCmRemoteRxPDO(CLogicalDevice* pOwnerDevice, uint8_t cPdoNum, uint32_t COBID, uint8_t NoOfChannels);
    ~CKsVarioCmRemoteRxPDO() override;

    // The common mapping, then the frame length: 2 bytes per entry in use.
    TErrCode mapChannelProcessData(uint8_t DataBytes, uint16_t ObjDicIndex) override;
    TErrCode writeCfgToDev(ICfgWriter* pWriter, bool& rChanged) override;
    // Queues the entry's channel unless it is queued already (image lock held).
    void processDataWritten(const CProcessDataEntry* pEntry) override;
    void updatePriority() override;
    int8_t priority() const override { return m_Priority; }
    // Changed channels of a PDO that is valid on an identifier of its own.
    bool needsTransmission() const override;
    // Takes the identifier of the COB-ID into the frame.
    void followCOBID() override;
    // One frame per queued channel; stops at the first failed write, which
    // leaves that channel and the later ones queued. 0 when nothing is queued.
    // -22, nothing sent, while the COB-ID is not valid or is valid on an
    // identifier that NMT, SDO or error control use.
    TErrCode transmit() override;

protected:
    void applyCobIdToFrame();

    std::deque<uint8_t> m_ModifiedChannelIdList;
    int8_t m_Priority;
};

} // namespace Kelvo
