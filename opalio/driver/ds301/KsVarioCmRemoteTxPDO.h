#pragma once
// A channel-multiplexed PDO that the controller transmits: each received
// frame's values are stored under the channel that byte 0 names. Frames are
// handled on the bus's dispatch thread; received values raise no change
// reports, the controller proxy reads them from the image.
#include <opalio/common/CANListener.h>
#include <opalio/common/CobIdSlot.h>
#include <opalio/driver/ds301/KsVarioChannelMultiplexedPDO.h>

#include <cstdint>

namespace Kelvo {

class CKsVarioCmRemoteTxPDO : public CCANListener, public CKsVarioChannelMultiplexedPDO {
public:
    // The default COB-ID with bit 30 set; not yet on a bus.
    CKsVarioCmRemoteTxPDO(CLogicalDevice* pOwnerDevice, uint8_t cPdoNum, uint16_t InhibitTime100us,
                          uint8_t NoOfChannels);
    // The COB-ID as read from the node; inhibit time 0.
    CKsVarioCmRemoteTxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum, uint32_t COBID, uint8_t NoOfChannels);
    // Leaves the bus first: no frame is handled once it is gone.
    ~CKsVarioCmRemoteTxPDO() override;

    void processRxMsg(const CCANMsg& rMsg) override;
    // -201: the master does not send a node's transmit PDO.
    TErrCode transmit() override;
    TErrCode writeCfgToDev(ICfgWriter* pWriter, bool& rChanged) override;
    void processDataWritten(const CProcessDataEntry* pEntry) override;
    void followCOBID() override;
    void attachToBus(CCANopenBus* pBus) override;
    void detachFromBus() override;

    TErrCode writeInhibitTime(ICfgWriter* pWriter, bool& rChanged);
    uint16_t inhibitTime100us() const { return m_InhibitTime100us; }

protected:
    uint16_t m_InhibitTime100us;

private:
    // Keeps the listener in its slot while the COB-ID gives it one.
    CCobIdSlot m_Slot;
};

} // namespace Kelvo
