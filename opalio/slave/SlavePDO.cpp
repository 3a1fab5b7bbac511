/*
 * Implements the slave node's receive and transmit PDOs. CSlavePDOBase holds the COB-ID, the
 * transmission type and the mapping for both kinds: the mapping words and the dictionary entries
 * resolved from them. It binds these fields into the dictionary at 0x1400/0x1600 (receive) or
 * 0x1800/0x1A00 (transmit) plus the PDO number, and checkedWrite vets SDO writes to them, which
 * are accepted only in pre-operational. A receive PDO listens on its COB-ID through m_Slot and,
 * when operational, writes a frame's bytes into the mapped objects, signalling changes after the
 * lock is released. A transmit PDO gathers the mapped objects into its frame and sends it on
 * change, on its event timer or when forced, deferring within the inhibit time; init must run
 * after the mapping is set, since only updateMapping makes objects active.
 */
#include "SlavePDO.h"

#include <kelvo/TestClock.h>
#include <opalio/bus/CANopenBus.h>
#include <opalio/common/CobIdSlot.h>
#include <opalio/common/NmtTypes.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/sdo/SdoAbortCodes.h>
#include <opalio/slave/SlaveDevice.h>

#include <algorithm>
#include <cstring>

namespace Kelvo {

namespace {
constexpr uint32_t ABORT_READ_ONLY = 0x06010002;
constexpr uint32_t ABORT_DEVICE_STATE = 0x08000022;
constexpr uint32_t ABORT_INVALID_VALUE = 0x06090030;
constexpr uint32_t ABORT_VALUE_TOO_HIGH = 0x06090031;
constexpr uint32_t ABORT_PARAM_INCOMPATIBLE = 0x06040043;
constexpr uint32_t ABORT_NO_OBJECT = 0x06020000;
constexpr uint32_t ABORT_NOT_MAPPABLE = 0x06040041;
// Bits 15-29 of a COB-ID written by SDO must be clear.
constexpr uint32_t COBID_RESERVED_MASK = 0x3FFF8000;
// Compares a new COB-ID with the current one over bits 0-29 only, so bits 30 and 31 may change
// while the PDO is valid.
constexpr uint32_t COBID_ID_AND_FORMAT = 0x3FFFFFFF;
// The bit budget of one mapping: the eight data bytes of a CAN frame.
constexpr unsigned MAPPING_BITS = 64;

using CobIdRule::identifierOf;
using CobIdRule::takesRestrictedId;

// The default COB-ID, not valid where it would be on a restricted CAN-ID
// (a node id outside 1-127).
uint32_t defaultOrNotValid(uint32_t CobId)
{
    return takesRestrictedId(CobId) ? (CobId | CCobId::COBID_NOT_VALID) : CobId;
}

// The written value as an unsigned number (at most 4 bytes).
uint32_t writtenValue(const CSdoTransferData& Transfer)
{
    // The write parameter's data takes precedence over the transfer buffer. Data longer than 4
    // bytes contributes only its first 4, and shorter data fills only the first bytes of Value's
    // storage, leaving the rest 0.
    uint32_t Value = 0;
    const CObjDicWriteParam* p = Transfer.WriteParam;
    if (p != nullptr && p->pData != nullptr)
        std::memcpy(&Value, p->pData, std::min<uint32_t>(p->DataSize, 4));
    else if (Transfer.DataBuffer != nullptr)
        std::memcpy(&Value, Transfer.DataBuffer, std::min<uint32_t>(Transfer.TransferedBytes, 4));
    return Value;
}
} // namespace

// ---------------------------------------------------------------------------
// Common part

CSlavePDOBase::CSlavePDOBase(CSlaveDevice* pOwnerDev, uint8_t PdoNum, bool Receive)
    : m_pOwnerDev(pOwnerDev),
      m_MappedObjCnt(0),
      m_MappedObjects(),
      m_MappingEntries(),
      m_MappingEntryStart(0),
      m_COBID(0),
      m_PdoNum(PdoNum),
      m_TransmissionType(PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF),
      m_ActiveObjCnt(0),
      m_Receive(Receive)
{
}

// Every dictionary lock and lookup in this file goes through this, so a PDO without an owner has
// no dictionary.
CLocalObjDictionary* CSlavePDOBase::dictionary() const
{
    return m_pOwnerDev != nullptr ? m_pOwnerDev->objectDictionary() : nullptr;
}

// Validating clears the not-valid bit and is refused with -22 on a restricted identifier, while
// invalidating always succeeds. The derived applyCOBID does the rest, e.g. a transmit PDO then
// drops a deferred send.
TErrCode CSlavePDOBase::setValid(bool Valid)
{
    CObjDicAccessGuard Guard(dictionary());
    const uint32_t CobId = m_COBID.getValue() & ~CCobId::COBID_NOT_VALID;
    if (Valid && takesRestrictedId(CobId))
        return -22;
    applyCOBID(Valid ? CobId : (CobId | CCobId::COBID_NOT_VALID));
    return 0;
}

// Called by both init functions under the dictionary lock, so a restricted COB-ID is stored as not
// valid instead of being listened on or sent.
void CSlavePDOBase::invalidateRestrictedCOBID()
{
    const uint32_t CobId = m_COBID.getValue();
    if (!takesRestrictedId(CobId))
        return;
    opaloLog(log4cplus::WARN_LOG_LEVEL, "PDO COB-ID 0x%08x uses a restricted CAN-ID: the PDO is not valid",
             static_cast<unsigned>(CobId));
    applyCOBID(CobId | CCobId::COBID_NOT_VALID);
}

// Takes the dictionary lock because m_COBID is the storage behind sub 1 of the communication
// record.
void CSlavePDOBase::setRtrAllowed(bool Allowed)
{
    CObjDicAccessGuard Guard(dictionary());
    m_COBID.setRtrAllowed(Allowed);
}

// Appends only a mapping word and raises the count. m_MappedObjects is filled later by
// updateMapping in init, so a mapping made here takes effect only after init. Objects over 8 bytes
// give -22, and a full table gives -105.
TErrCode CSlavePDOBase::mapObjDicEntry(CLocalObjDicEntry* pEntry)
{
    if (pEntry == nullptr || pEntry->dataSize() > 8)
        return -22;
    CObjDicAccessGuard Guard(dictionary());
    if (m_MappedObjCnt >= MAX_MAPPED_OBJECTS)
        return -105;
    m_MappingEntries[m_MappedObjCnt] = CPdoMappingEntryDword(pEntry->objDicIndex(), static_cast<uint8_t>(pEntry->dataSize()));
    ++m_MappedObjCnt;
    return 0;
}

// A failed lookup passes null, which mapObjDicEntry refuses with -22.
TErrCode CSlavePDOBase::mapProcessData(const CObjDicIndex& Index)
{
    CLocalObjDictionary* pDict = dictionary();
    return mapObjDicEntry(pDict != nullptr ? pDict->findObjDicEntry(Index) : nullptr);
}

// Sums the bit lengths of the active words: e.g. words of 16 and 8 bits give 3 bytes.
// updateMapping only activates whole-byte words, so nothing is lost to the division.
uint8_t CSlavePDOBase::activeBytes() const
{
    unsigned Bits = 0;
    for (uint8_t i = 0; i < m_ActiveObjCnt; ++i)
        Bits += m_MappingEntries[i].bitLength();
    return static_cast<uint8_t>(Bits / 8);
}

// Both counts are cleared first, so any abort leaves no active objects and the PDO then neither
// writes nor sends data. m_MappedObjCnt also backs the count entry, so a failed mapping reads back
// as 0. Example: words of 32, 16 and 16 bits use all 64; a fourth word of 8 bits exceeds Free = 0
// and aborts as not mappable.
uint32_t CSlavePDOBase::updateMapping(uint8_t Count)
{
    m_MappedObjCnt = 0;
    m_ActiveObjCnt = 0;
    if (Count > MAX_MAPPED_OBJECTS)
        return ABORT_VALUE_TOO_HIGH;
    unsigned Free = MAPPING_BITS;
    CLocalObjDictionary* pDict = dictionary();
    for (uint8_t i = 0; i < Count; ++i) {
        const CPdoMappingEntryDword& Word = m_MappingEntries[i];
        const unsigned Bits = Word.bitLength();
        if (Bits % 8 != 0 || Bits > Free)
            return ABORT_NOT_MAPPABLE;
        CLocalObjDicEntry* pEntry = pDict != nullptr ? pDict->findObjDicEntry(Word.index(), Word.sub()) : nullptr;
        if (pEntry == nullptr)
            return ABORT_NO_OBJECT;
        const bool Mappable = m_Receive ? pEntry->isMappableIntoRPDO() : pEntry->isMappableIntoTPDO();
        // An object larger than its word would carry bytes beyond the frame.
        if (!Mappable || pEntry->dataSize() * 8 > Bits)
            return ABORT_NOT_MAPPABLE;
        m_MappedObjects[i] = pEntry;
        Free -= Bits;
    }
    m_MappedObjCnt = Count;
    m_ActiveObjCnt = Count;
    return 0;
}

// Vets an SDO write to this PDO's own entries and leaves the outcome in SdoAbortCode (0 means
// accepted), copied to the write parameter too when there is one. A read-only entry aborts first;
// then any state other than pre-operational aborts.
void CSlavePDOBase::checkedWrite(CSdoTransferData& Transfer)
{
    CLocalObjDicEntry* pEntry = Transfer.ObjDictEntry;
    if (pEntry == nullptr)
        return;
    if (!pEntry->isWritable()) {
        Transfer.SdoAbortCode = ABORT_READ_ONLY;
        return;
    }
    if (m_pOwnerDev == nullptr || m_pOwnerDev->getNmtState() != NMT_PREOPERATIONAL) {
        Transfer.SdoAbortCode = ABORT_DEVICE_STATE;
        return;
    }
    // Masks to the record base: e.g. 0x1A03 gives 0x1A00, the mapping record of a transmit PDO.
    // Entries of any other record leave Abort at 0.
    const uint16_t Record = static_cast<uint16_t>(pEntry->index() & 0xFF00);
    const uint32_t Value = writtenValue(Transfer);
    uint32_t Abort = 0;
    if (Record == (m_Receive ? 0x1400 : 0x1800))
        Abort = writeCommParam(pEntry->subIndex(), Value);
    else if (Record == (m_Receive ? 0x1600 : 0x1A00))
        Abort = writeMapping(pEntry->subIndex(), Value);
    Transfer.SdoAbortCode = Abort;
    if (Transfer.WriteParam != nullptr)
        Transfer.WriteParam->SdoAbortCode = Abort;
}

// For sub 1, set reserved bits, a restricted identifier and, while the PDO is valid, any change of
// identifier or format all abort. So with identifier 0x182 valid, a write of 0x183 aborts; the
// identifier is changed by invalidating first, then writing the new one. Subs other than 1 and 2
// return 0 without storing anything here.
uint32_t CSlavePDOBase::writeCommParam(uint8_t Sub, uint32_t Value)
{
    switch (Sub) {
    case PDO_PARAM_SUB1_COBID:
        if ((Value & COBID_RESERVED_MASK) != 0
            || (isValid() && ((Value ^ m_COBID.getValue()) & COBID_ID_AND_FORMAT) != 0) || takesRestrictedId(Value))
            return ABORT_INVALID_VALUE;
        applyCOBID(Value);
        return 0;
    case PDO_PARAM_SUB2_TRANSMISSION_TYPE:
        // Through SDO only this one transmission type is accepted.
        if (Value != PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF)
            return ABORT_INVALID_VALUE;
        m_TransmissionType = static_cast<uint8_t>(Value);
        return 0;
    default:
        return 0;
    }
}

// The mapping can change only while the PDO is not valid. A word can be written only while the
// count is 0: the word is checked for an existing mappable object, and its length is checked only
// once a count is written and updateMapping re-resolves words 1..count. Subs past
// MAX_MAPPED_OBJECTS are accepted without effect.
uint32_t CSlavePDOBase::writeMapping(uint8_t Sub, uint32_t Value)
{
    if (isValid())
        return ABORT_INVALID_VALUE;
    if (Sub == PDO_MAPPING_NO_OF_MAPPED_OBJECTS) {
        if (Value > MAX_MAPPED_OBJECTS)
            return ABORT_VALUE_TOO_HIGH;
        return updateMapping(static_cast<uint8_t>(Value));
    }
    if (Sub > MAX_MAPPED_OBJECTS)
        return 0;
    if (m_MappedObjCnt != 0)
        return ABORT_PARAM_INCOMPATIBLE;
    const CPdoMappingEntryDword Word(Value);
    CLocalObjDictionary* pDict = dictionary();
    CLocalObjDicEntry* pEntry = pDict != nullptr ? pDict->findObjDicEntry(Word.index(), Word.sub()) : nullptr;
    if (pEntry == nullptr)
        return ABORT_NO_OBJECT;
    if (!(m_Receive ? pEntry->isMappableIntoRPDO() : pEntry->isMappableIntoTPDO()))
        return ABORT_NOT_MAPPABLE;
    // Sub n is stored at n - 1: e.g. sub 1 fills slot 0.
    m_MappingEntries[Sub - 1] = Word;
    m_MappedObjects[Sub - 1] = pEntry;
    return 0;
}

// Binds the entries directly to this PDO's fields, so SDO reads see live values. The writable
// entries name the given accessor, whose sdoWriteData runs checkedWrite. Sub 0 of the
// communication record is a constant 5. A receive PDO passes no accessor for the transmission
// type.
void CSlavePDOBase::registerCommonEntries(CLocalObjDictionary* pDict, IRemotelyAccessible* pAccessor,
                                          uint16_t CommIndex, uint16_t MapIndex)
{
    pDict->addConstObjDicEntry(CommIndex, PDO_PARAM_SUB0_LARGEST_IDX, 5, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO);
    pDict->addObjDicEntry(CommIndex, PDO_PARAM_SUB1_COBID, &m_COBID.m_Data, 4, CO_UNSIGNED32, CONSIDER_ENDIAN, OD_RW,
                          MAP_NO, pAccessor);
    pDict->addObjDicEntry(CommIndex, PDO_PARAM_SUB2_TRANSMISSION_TYPE, &m_TransmissionType, 1, CO_UNSIGNED8,
                          CONSIDER_ENDIAN, OD_RW, MAP_NO, m_Receive ? nullptr : pAccessor);
    pDict->addObjDicEntry(MapIndex, PDO_MAPPING_NO_OF_MAPPED_OBJECTS, &m_MappedObjCnt, 1, CO_UNSIGNED8,
                          CONSIDER_ENDIAN, OD_RW, MAP_NO, pAccessor);
    for (uint8_t i = 0; i < MAX_MAPPED_OBJECTS; ++i)
        pDict->addObjDicEntry(MapIndex, static_cast<uint8_t>(i + 1), &m_MappingEntries[i].m_Data, 4, CO_UNSIGNED32,
                              CONSIDER_ENDIAN, OD_RW, MAP_NO, pAccessor);
}

// ---------------------------------------------------------------------------
// Receive PDO

CSlaveRxPDO::CSlaveRxPDO(CSlaveDevice* pOwnerDev, uint8_t PdoNum)
    : CCANListener(0, LISTENER_PDO), CSlavePDOBase(pOwnerDev, PdoNum, true), m_Slot()
{
    // The default COB-ID is the first PDO's base plus 0x100 per PDO number plus the node id: e.g.
    // PdoNum 1 and node 5 give COBID_S_RPDO1 + 0x105. Any error from setCOBID is discarded.
    const uint8_t NodeId = pOwnerDev != nullptr ? pOwnerDev->getNodeId() : 0;
    (void)setCOBID(defaultOrNotValid(COBID_S_RPDO1 + 0x100u * PdoNum + NodeId));
}

CSlaveRxPDO::~CSlaveRxPDO()
{
    leaveBus();
}

void CSlaveRxPDO::applyCOBID(uint32_t CobId)
{
    // Reached by SDO under the dictionary lock, which comes after the bus
    // lock: the node moves the listener in its next step (listenOnCOBID),
    // before an NMT command can make it operational.
    m_COBID = CCobId(CobId);
}

// A restricted identifier is refused with -22 before anything changes. The callback stores m_COBID
// under the dictionary lock taken inside it, after whatever lock follow holds while it moves the
// listener to the returned value.
TErrCode CSlaveRxPDO::setCOBID(uint32_t CobId)
{
    if (takesRestrictedId(CobId))
        return -22;
    m_Slot.follow(*this, [this, CobId] {
        CObjDicAccessGuard DictGuard(dictionary());
        m_COBID = CCobId(CobId);
        return CobId;
    });
    return 0;
}

// The value m_Slot follows, read under the dictionary lock.
uint32_t CSlaveRxPDO::currentCOBID()
{
    CObjDicAccessGuard DictGuard(dictionary());
    return m_COBID.getValue();
}

// The mapping and the COB-ID are settled under the dictionary lock, which is released before
// listenOnCOBID takes the bus lock. The listener moves even when the mapping failed, and the
// mapping's abort code becomes the error code.
TErrCode CSlaveRxPDO::init()
{
    uint32_t Abort;
    {
        CObjDicAccessGuard Guard(dictionary());
        Abort = updateMapping(m_MappedObjCnt);
        invalidateRestrictedCOBID();
    }
    listenOnCOBID();
    return convAbortToErrCode(Abort);
}

void CSlaveRxPDO::listenOnCOBID()
{
    // Outside the dictionary lock: moving the listener takes the bus lock.
    m_Slot.follow(*this, [this] { return currentCOBID(); });
}

// Registration on the bus is left to m_Slot, which reads the current COB-ID through the callback.
void CSlaveRxPDO::attach(CCANopenBus* pBus)
{
    m_Slot.attach(*this, pBus, [this] { return currentCOBID(); });
}

void CSlaveRxPDO::detach()
{
    m_Slot.detach(*this);
}

void CSlaveRxPDO::sdoWriteData(CSdoTransferData& Transfer)
{
    checkedWrite(Transfer);
}

// E.g. PdoNum 0 registers 0x1400 and 0x1600.
void CSlaveRxPDO::registerObjDicEntries(CLocalObjDictionary* pObjDictionary)
{
    if (pObjDictionary == nullptr)
        return;
    registerCommonEntries(pObjDictionary, this, static_cast<uint16_t>(0x1400 + m_PdoNum),
                          static_cast<uint16_t>(0x1600 + m_PdoNum));
}

// Only an operational node writes. Under the lock, the frame must hold at least the bytes of all
// active words: e.g. words of 16 and 32 bits need 6, so a 5-byte frame is dropped, and an 8-byte
// frame writes bytes 0-1 and 2-5.
void CSlaveRxPDO::processRxMsg(const CCANMsg& rMsg)
{
    // A remote frame carries no data: it writes no object.
    if (rMsg.isRTR() || m_pOwnerDev == nullptr || m_pOwnerDev->getNmtState() != NMT_OPERATIONAL)
        return;
    // Indexed by ChangedCnt, so Changed[i] pairs with OldValues[i]; each slot holds up to 8 bytes,
    // the largest mappable object.
    uint64_t OldValues[MAX_MAPPED_OBJECTS] = {};
    CLocalObjDicEntry* Changed[MAX_MAPPED_OBJECTS];
    uint8_t ChangedCnt = 0;
    {
        CObjDicAccessGuard Guard(dictionary());
        if (!isValid() || m_ActiveObjCnt == 0)
            return;
        const uint8_t Needed = activeBytes();
        if (rMsg.getDataLen() < Needed) {
            OPALO_TRACE(OPALO_TRACE_CAN, "PDO 0x%x dropped: %u data bytes, %u mapped", rMsg.getID(),
                        static_cast<unsigned>(rMsg.getDataLen()), static_cast<unsigned>(Needed));
            return;
        }
        const tCANMsgData& Data = rMsg.readData();
        CObjDicWriteParam Param;
        Param.EndianHandling = CONSIDER_ENDIAN;
        Param.PdoAccess = true;
        Param.SDOServer = m_pOwnerDev;
        unsigned Offset = 0;
        for (uint8_t i = 0; i < m_ActiveObjCnt; ++i) {
            CLocalObjDicEntry* pEntry = m_MappedObjects[i];
            const uint32_t Size = pEntry->dataSize();
            // Keeps reads within the 8 data bytes; a mapping that passed updateMapping already
            // stays within 64 bits.
            if (Offset + Size > CAN_MAX_DLC)
                break;
            Param.pData = Data.bytes + Offset;
            Param.DataSize = Size;
            Param.pOldData = &OldValues[ChangedCnt];
            pEntry->writeData(Param);
            if (Param.DataChanged)
                Changed[ChangedCnt++] = pEntry;
            // The mapping word places the next object: a word longer than its
            // object leaves padding behind it.
            Offset += m_MappingEntries[i].byteLength();
        }
    }
    // Signalled without the dictionary's lock, and from here on nothing of
    // this PDO is touched: a callback may destroy the node, this PDO and the
    // dictionary with it; then the changes left are not signalled.
    for (uint8_t i = 0; i < ChangedCnt; ++i)
        if (!Changed[i]->signalDataChange(true, &OldValues[i]))
            return;
}

// ---------------------------------------------------------------------------
// Transmit PDO

CSlaveTxPDO::CSlaveTxPDO(CSlaveDevice* pOwnerDev, uint8_t PdoNum)
    : CSlavePDOBase(pOwnerDev, PdoNum, false),
      m_InhibitTime_100us(0),
      m_EventTimer_ms(0),
      m_InhibitEnd_ns(0),
      m_EventTimer(0),
      m_CANMsg(new CCANMsg(0, 0, DATA_FRAME, STANDARD_ID)),
      m_SendMappingEntryListener(nullptr),
      m_CurrentMsgData(),
      m_Deferred(false)
{
    // Same default scheme as the receive PDO, from COBID_S_TPDO1.
    const uint8_t NodeId = pOwnerDev != nullptr ? pOwnerDev->getNodeId() : 0;
    (void)setCOBID(defaultOrNotValid(COBID_S_TPDO1 + 0x100u * PdoNum + NodeId));
}

CSlaveTxPDO::~CSlaveTxPDO() = default;

// Under the dictionary lock, since the field backs a dictionary entry and process reads it.
void CSlaveTxPDO::setInhibitTime_100us(uint16_t Time)
{
    CObjDicAccessGuard Guard(dictionary());
    m_InhibitTime_100us = Time;
}

void CSlaveTxPDO::setEventTimer_ms(uint16_t Time)
{
    CObjDicAccessGuard Guard(dictionary());
    m_EventTimer_ms = Time;
}

void CSlaveTxPDO::applyCOBID(uint32_t CobId)
{
    // A PDO that is not valid sends nothing: a transmission deferred by the
    // inhibit time is dropped with the inhibit time's end, so that it does
    // not go out once the PDO is valid again.
    if ((CobId & CCobId::COBID_NOT_VALID) != 0)
        dropPendingSend();
    m_COBID = CCobId(CobId);
    // The frame's identifier and 29-bit flag follow every COB-ID change at once, unlike the
    // receive listener, which moves in a later step.
    m_CANMsg->setID(identifierOf(CobId));
    m_CANMsg->setExtended((CobId & CCobId::COBID_29_BIT) != 0);
}

TErrCode CSlaveTxPDO::setCOBID(uint32_t CobId)
{
    if (takesRestrictedId(CobId))
        return -22;
    CObjDicAccessGuard Guard(dictionary());
    applyCOBID(CobId);
    return 0;
}

// Runs entirely under the dictionary lock: it re-resolves the mapping from the stored count and
// returns its abort code as the error code.
TErrCode CSlaveTxPDO::init()
{
    CObjDicAccessGuard Guard(dictionary());
    const uint32_t Abort = updateMapping(m_MappedObjCnt);
    // A reset starts without a transmission pending from before it.
    dropPendingSend();
    // The frame follows the COB-ID as the dictionary holds it now.
    invalidateRestrictedCOBID();
    applyCOBID(m_COBID.getValue());
    // After a failed mapping activeBytes is 0, so the frame length becomes 0.
    m_CANMsg->setDataLen(activeBytes());
    return convAbortToErrCode(Abort);
}

void CSlaveTxPDO::sdoWriteData(CSdoTransferData& Transfer)
{
    checkedWrite(Transfer);
    // A count written by SDO sets the frame length.
    m_CANMsg->setDataLen(activeBytes());
}

void CSlaveTxPDO::registerObjDicEntries(CLocalObjDictionary* pObjDictionary)
{
    if (pObjDictionary == nullptr)
        return;
    const uint16_t CommIndex = static_cast<uint16_t>(0x1800 + m_PdoNum);
    registerCommonEntries(pObjDictionary, this, CommIndex, static_cast<uint16_t>(0x1A00 + m_PdoNum));
    // Inhibit time and event timer are not given this PDO as accessor, unlike the entries that
    // checkedWrite vets.
    pObjDictionary->addObjDicEntry(CommIndex, PDO_PARAM_SUB3_INHIBIT_TIME, &m_InhibitTime_100us, 2, CO_UNSIGNED16,
                                   CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr);
    pObjDictionary->addObjDicEntry(CommIndex, PDO_PARAM_SUB5_EVENT_TIMER, &m_EventTimer_ms, 2, CO_UNSIGNED16,
                                   CONSIDER_ENDIAN, OD_RW, MAP_NO, nullptr);
}

// Called once per processing step, and only in the operational state. A deferred send goes out
// first and forced. Otherwise an expired event timer resends the frame as it stands, without
// gathering new data, and anything else sends only gathered data that changed.
TErrCode CSlaveTxPDO::process()
{
    if (m_pOwnerDev == nullptr || m_pOwnerDev->getNmtState() != NMT_OPERATIONAL)
        return 0;
    CObjDicAccessGuard Guard(dictionary());
    if (!isValid() || m_ActiveObjCnt == 0 || m_TransmissionType < PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF
        || !inhibitTimePassed())
        return 0;
    if (m_Deferred)
        return copyAndSendPDO(SEND_FORCE);
    if (m_EventTimer_ms != 0 && m_EventTimer.isExpired())
        return send();
    return sendEventDrivenPDO(SEND_ON_CHANGE);
}

// The entry point for sending: SEND_FORCE sends unchanged data too, while SEND_ON_CHANGE needs a
// change.
TErrCode CSlaveTxPDO::sendEventDrivenPDO(eSendMode Mode)
{
    CObjDicAccessGuard Guard(dictionary());
    // An invalid PDO stays off the bus, also when forced.
    if (!isValid() || m_ActiveObjCnt == 0 || m_TransmissionType < PDO_TRANSMISSION_TYPE_EVENT_DRIVEN_MANUF)
        return 0;
    return copyAndSendPDO(Mode);
}

// Within the inhibit time a forced send is only marked deferred, for process to send once the time
// has passed, while a send on change is simply skipped.
TErrCode CSlaveTxPDO::copyAndSendPDO(eSendMode Mode)
{
    CObjDicAccessGuard Guard(dictionary());
    // Nothing is gathered within the inhibit time: the frame keeps the data
    // last sent, so that a change is still seen once the time has passed.
    if (!inhibitTimePassed()) {
        if (Mode == SEND_FORCE)
            m_Deferred = true;
        return 0;
    }
    updateCurrentMessageData();
    if (Mode == SEND_ON_CHANGE && !dataChanged())
        return 0;
    m_CANMsg->setData(m_CurrentMsgData);
    const TErrCode Result = send();
    if (m_SendMappingEntryListener != nullptr)
        m_SendMappingEntryListener->processAfterTransfer(m_MappedObjects, m_ActiveObjCnt);
    return Result;
}

// Zeroes all 8 bytes, then copies each object with endian handling to its word's offset: e.g.
// words of 8 and 32 bits put object 0 at byte 0 and object 1 at bytes 1-4.
void CSlaveTxPDO::updateCurrentMessageData()
{
    CObjDicAccessGuard Guard(dictionary());
    m_CurrentMsgData.qword = 0;
    unsigned Offset = 0;
    for (uint8_t i = 0; i < m_ActiveObjCnt; ++i) {
        const CLocalObjDicEntry* pEntry = m_MappedObjects[i];
        const uint32_t Size = pEntry->dataSize();
        if (Offset + Size > CAN_MAX_DLC)
            break;
        if (pEntry->readData() != nullptr)
            CANopen::memcpySwap(m_CurrentMsgData.bytes + Offset, pEntry->readData(), Size, CONSIDER_ENDIAN);
        // Padding of a word longer than its object stays 0.
        Offset += m_MappingEntries[i].byteLength();
    }
}

// A listener may decide outright; otherwise the gathered bytes are compared with the frame's
// current data over the frame length.
bool CSlaveTxPDO::dataChanged()
{
    if (m_SendMappingEntryListener != nullptr) {
        switch (m_SendMappingEntryListener->needsTransfer(m_MappedObjects, m_ActiveObjCnt)) {
        case TPDO_STATE_TRANSFER:
            return true;
        case TPDO_STATE_NO_TRANSFER:
            return false;
        default:
            break;
        }
    }
    return std::memcmp(m_CurrentMsgData.bytes, m_CANMsg->readData().bytes, m_CANMsg->getDataLen()) != 0;
}

// Setting the end to 0 makes inhibitTimePassed true at once.
void CSlaveTxPDO::dropPendingSend()
{
    CObjDicAccessGuard Guard(dictionary());
    m_Deferred = false;
    m_InhibitEnd_ns = 0;
}

bool CSlaveTxPDO::inhibitTimePassed() const
{
    return Clock::monotonicNs() >= m_InhibitEnd_ns;
}

// Returns -22 without an owner. A write that fails returns its error with the deferral, the
// inhibit end and the event timer unchanged.
TErrCode CSlaveTxPDO::send()
{
    if (m_pOwnerDev == nullptr)
        return -22;
    CObjDicAccessGuard Guard(dictionary());
    if (!inhibitTimePassed()) {
        m_Deferred = true;
        return 0;
    }
    const TErrCode Result = m_pOwnerDev->writeCANMsg(*m_CANMsg);
    if (Result != 0)
        return Result;
    m_Deferred = false;
    // The inhibit time is a minimum gap between two frames: it runs from
    // when the frame has been handed on, on the real clock.
    if (m_InhibitTime_100us != 0)
        m_InhibitEnd_ns = Clock::monotonicNs() + m_InhibitTime_100us * 100000ull;
    if (m_EventTimer_ms != 0)
        m_EventTimer.start(m_EventTimer_ms);
    return 0;
}

} // namespace Kelvo
