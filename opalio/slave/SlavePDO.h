#pragma once
// The PDOs of a local node: receive PDOs write received bytes into mapped
// dictionary entries, transmit PDOs send mapped entries on change, when
// forced or when their event timer elapses. Their parameters are dictionary
// entries that a master configures by SDO.
#include <kelvo/PollingTimer.h>
#include <opalio/common/CANListener.h>
#include <opalio/common/CANMsg.h>
#include <opalio/common/CobIdSlot.h>
#include <opalio/objdic/LocalObjDictionary.h>
#include <opalio/pdo/PDOConfig.h>

#include <cstdint>
#include <memory>
#include <mutex>

namespace Kelvo {

class CSlaveDevice;

enum eTPDOState {
    TPDO_STATE_NO_TRANSFER = 0,
    TPDO_STATE_TRANSFER = 1,
    TPDO_STATE_CANNOT_HANDLE = 2
};

// Decides instead of the byte comparison whether a transmit PDO sends.
class IPDOChecker {
public:
    virtual ~IPDOChecker() = default;
    virtual eTPDOState needsTransfer(const CLocalObjDicEntry* const* MappedEntries, uint8_t Count) = 0;
    virtual void processAfterTransfer(const CLocalObjDicEntry* const* MappedEntries, uint8_t Count) = 0;
};

// What receive and transmit PDOs share: mapping words, the active mapping
// and the communication checks.
class CSlavePDOBase {
public:
    static constexpr uint8_t MAX_MAPPED_OBJECTS = 8;

    CSlavePDOBase(CSlaveDevice* pOwnerDev, uint8_t PdoNum, bool Receive);
    virtual ~CSlavePDOBase() = default;

    // Making the PDO valid on a restricted CAN-ID is refused with -22 and
    // changes nothing.
    TErrCode setValid(bool Valid);
    void setRtrAllowed(bool Allowed);
    bool isValid() const { return (m_COBID.getValue() & CCobId::COBID_NOT_VALID) == 0; }
    bool isRtrAllowed() const { return (m_COBID.getValue() & CCobId::COBID_NO_RTR_ALLOWED) == 0; }
    bool isExtId() const { return (m_COBID.getValue() & CCobId::COBID_29_BIT) != 0; }
    // No object in the active mapping.
    bool isMappingDisabled() const { return m_ActiveObjCnt == 0; }

    // Appends the entry's mapping word; active from the next init. -105 when
    // 8 words are held, -22 for an entry above 8 bytes or none.
    TErrCode mapObjDicEntry(CLocalObjDicEntry* pEntry);
    TErrCode mapProcessData(const CObjDicIndex& Index);

    const CCobId& COBID() const { return m_COBID; }
    uint8_t getPdoNum() const { return m_PdoNum; }
    uint8_t transmissionType() const { return m_TransmissionType; }
    uint8_t mappedObjCnt() const { return m_MappedObjCnt; }
    uint8_t activeObjCnt() const { return m_ActiveObjCnt; }
    const CPdoMappingEntryDword& mappingWord(uint8_t Pos) const { return m_MappingEntries[Pos & 7]; }

protected:
    CLocalObjDictionary* dictionary() const;
    // Activates the first Count words; 0 or an SDO abort code.
    uint32_t updateMapping(uint8_t Count);
    // The checks and stores of an SDO write into a parameter entry.
    void checkedWrite(CSdoTransferData& Transfer);
    uint32_t writeCommParam(uint8_t Sub, uint32_t Value);
    uint32_t writeMapping(uint8_t Sub, uint32_t Value);
    virtual void applyCOBID(uint32_t CobId) = 0;
    // A COB-ID that would make the PDO valid on a restricted CAN-ID (one a
    // stored dictionary brought back, say) leaves the PDO not valid. Called
    // with the dictionary lock held.
    void invalidateRestrictedCOBID();
    // Mapped bytes of the active mapping.
    uint8_t activeBytes() const;
    void registerCommonEntries(CLocalObjDictionary* pDict, IRemotelyAccessible* pAccessor, uint16_t CommIndex,
                               uint16_t MapIndex);

    CSlaveDevice* m_pOwnerDev;
    uint8_t m_MappedObjCnt;
    CLocalObjDicEntry* m_MappedObjects[MAX_MAPPED_OBJECTS];
    CPdoMappingEntryDword m_MappingEntries[MAX_MAPPED_OBJECTS];
    uint8_t m_MappingEntryStart;
    CCobId m_COBID;
    uint8_t m_PdoNum;
    uint8_t m_TransmissionType;
    // Objects of the last activation: what reception and transmission use.
    uint8_t m_ActiveObjCnt;
    bool m_Receive;
};

class CSlaveRxPDO : public CCANListener, public IRemotelyAccessible, public CSlavePDOBase {
public:
    CSlaveRxPDO(CSlaveDevice* pOwnerDev, uint8_t PdoNum);
    // Leaves the bus.
    ~CSlaveRxPDO() override;

    void processRxMsg(const CCANMsg& rMsg) override;
    void sdoWriteData(CSdoTransferData& Transfer) override;
    void registerObjDicEntries(CLocalObjDictionary* pObjDictionary) override;

    // Stores the COB-ID and lets the listener follow it; -22 (nothing
    // changed) for a valid COB-ID on a restricted CAN-ID.
    TErrCode setCOBID(uint32_t CobId);
    // Activates the mapping and moves the listener to the COB-ID; 0 or the
    // positive error number of the abort code.
    TErrCode init();
    // Lets the listener follow the COB-ID (one written by SDO included):
    // a valid PDO listens on its identifier, one that is not valid holds no
    // slot on the bus. Called without the dictionary lock held.
    void listenOnCOBID();
    // Makes the bus the PDO's own: it listens there whenever it is valid.
    void attach(CCANopenBus* pBus);
    // Takes the PDO off its bus for good.
    void detach();

protected:
    void applyCOBID(uint32_t CobId) override;

private:
    // The COB-ID as the dictionary holds it.
    uint32_t currentCOBID();

    // Keeps the listener in its slot while the COB-ID gives it one.
    CCobIdSlot m_Slot;
};

class CSlaveTxPDO : public IRemotelyAccessible, public CSlavePDOBase {
public:
    enum eSendMode {
        SEND_FORCE = 0,
        SEND_ON_CHANGE = 1
    };

    CSlaveTxPDO(CSlaveDevice* pOwnerDev, uint8_t PdoNum);
    ~CSlaveTxPDO() override;

    void sdoWriteData(CSdoTransferData& Transfer) override;
    void registerObjDicEntries(CLocalObjDictionary* pObjDictionary) override;

    // -22 (nothing changed) for a valid COB-ID on a restricted CAN-ID.
    TErrCode setCOBID(uint32_t CobId);
    TErrCode init();
    void setInhibitTime_100us(uint16_t Time);
    uint16_t inhibitTime_100us() const { return m_InhibitTime_100us; }
    void setEventTimer_ms(uint16_t Time);
    void registerSendMappingEntryListener(IPDOChecker* pChecker) { m_SendMappingEntryListener = pChecker; }

    // The cyclic transmission check; sends a transmission deferred by the
    // inhibit time once that has passed.
    TErrCode process();
    // Forgets a transmission deferred by the inhibit time and the inhibit
    // time's end (the PDO was disabled, the node reset).
    void dropPendingSend();
    // Within the inhibit time nothing is sent: a forced transmission is
    // deferred until it has passed, a change is found again then.
    TErrCode sendEventDrivenPDO(eSendMode Mode);
    TErrCode copyAndSendPDO(eSendMode Mode);
    void updateCurrentMessageData();
    bool dataChanged();
    TErrCode send();
    const CCANMsg& frame() const { return *m_CANMsg; }

protected:
    void applyCOBID(uint32_t CobId) override;

    uint16_t m_InhibitTime_100us;
    uint16_t m_EventTimer_ms;
    // End of the inhibit time on the monotonic clock, in ns: the inhibit
    // time is a minimum gap, finer than the millisecond timers.
    uint64_t m_InhibitEnd_ns;
    CPollingTimer m_EventTimer;
    std::unique_ptr<CCANMsg> m_CANMsg;
    IPDOChecker* m_SendMappingEntryListener;
    tCANMsgData m_CurrentMsgData;
    // A transmission was asked for within the inhibit time.
    bool m_Deferred;

private:
    bool inhibitTimePassed() const;
};

} // namespace Kelvo
