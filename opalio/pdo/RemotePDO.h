#pragma once
// The master's PDOs of a remote node: remote Rx PDOs (the master sends,
// the node receives) and remote Tx PDOs (the node sends, the master
// receives).
#include <opalio/bus/AsyncCANListener.h>
#include <opalio/common/CANMsg.h>
#include <opalio/common/CobIdSlot.h>
#include <opalio/pdo/PDO.h>

#include <memory>
#include <mutex>

namespace Kelvo {

struct CANopenBusToken;

// What the transmit list can send.
class IRemoteRxPDO {
public:
    virtual void updatePriority() = 0;
    virtual int8_t priority() const = 0;
    virtual bool needsTransmission() const = 0;
    virtual TErrCode transmit() = 0;

protected:
    // Never deleted through this interface.
    ~IRemoteRxPDO() = default;
};

class CRemoteRxPDO : public CCANMsg, public CGenericPDOImpl, public IRemoteRxPDO {
public:
    CRemoteRxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum,
                 ePDOTransmissionType TransmissionType = PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF);
    ~CRemoteRxPDO() override;

    // Stores the COB-ID as given and takes its identifier into the frame.
    void setCOBID(const CCobId& CobId);
    // Takes the identifier of the COB-ID into the frame.
    void followCOBID() override;

    TErrCode mapProcessData(uint8_t Size, uint16_t Index, uint8_t Sub) override;
    TErrCode writeCfgToDev(ICfgWriter* pWriter, bool& rChanged) override;
    void updatePriority() override;
    int8_t priority() const override { return m_Priority; }
    // Changed data of a PDO that is valid on an identifier of its own.
    bool needsTransmission() const override;
    // -22, nothing sent, while the COB-ID is not valid or is valid on an
    // identifier that NMT, SDO or error control use.
    TErrCode transmit() override;

    // Copies Length bytes of the frame's data from Offset on; 0 or -22 when
    // the range leaves the 8 data bytes.
    TErrCode getData(void* pBuf, uint8_t Offset, uint8_t Length) const;
    void copyMappedProcessDataToPDO();
    void setMappedDataTransmitted();

protected:
    // Identifier and frame format from the COB-ID.
    void applyCobIdToFrame();

    int8_t m_Priority;
};

class CRemoteTxPDO : public CAsyncCANListener, public CGenericPDOImpl {
public:
    static constexpr uint16_t defaultInhibitTime100us = 1000;

    CRemoteTxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum);
    // The COB-ID as read from the node, flags included.
    CRemoteTxPDO(CLogicalDevice* pOwnerDevice, uint8_t PdoNum, uint32_t CobId);
    // Leaves the bus and drops its queued frames, waiting for one in progress.
    ~CRemoteTxPDO() override;

    TErrCode transmit() override;
    TErrCode writeCfgToDev(ICfgWriter* pWriter, bool& rChanged) override;
    void handleAsyncEvent(const CStackEventData& Event) override;
    void followCOBID() override;
    void attachToBus(CCANopenBus* pBus) override;
    void detachFromBus() override;

    void setInhibitTime(uint16_t InhibitTime100us);
    uint16_t getInhibitTime() const { return m_InhibitTime100us; }
    void setEventTimer_ms(uint16_t EventTimer_ms);
    uint16_t eventTimer_ms() const { return m_EventTimer_ms; }
    TErrCode writeInhibitTime(ICfgWriter* pWriter, bool& rChanged);
    TErrCode writeEventTimer(ICfgWriter* pWriter, bool& rChanged);

    // Stores the mapped values and reports the changed ones; 0.
    TErrCode copyRxDataToProcessImage(const tCANMsgData& Data);
    // Copies at most 8 bytes of the data field from its start.
    void getData(void* pBuf, uint8_t Offset, uint8_t Length) const;

protected:
    uint16_t m_InhibitTime100us;
    uint16_t m_EventTimer_ms;
    tCANMsgData m_Data;

private:
    // Keeps the listener in its slot while the COB-ID gives it one.
    CCobIdSlot m_Slot;
};

} // namespace Kelvo
