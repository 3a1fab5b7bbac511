/*
 * IPDO works out where a PDO's communication and mapping records sit in the node's object
 * dictionary, from the PDO's direction, its number and its logical device. It keeps the COB-ID
 * under the node data lock and writes fields to the node through an ICfgWriter or by direct SDO.
 * CGenericPDOImpl owns up to eight CMappingEntry objects, and each one ties a process-data image
 * entry to a byte offset in the 8-byte frame. Mapping is built by mapProcessData, called directly,
 * from a mapping word or while reading the node's mapping record. Each COB-ID change ends in
 * followCOBID, so that subclasses can take or drop their bus slot.
 */
#include "PDO.h"

#include <opalio/common/CobIdSlot.h>
#include <opalio/common/OpaloLog.h>
#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/objdic/RemoteObjDicEntry.h>
#include <opalio/pdo/NodeDataAccessPrivate.h>

namespace Kelvo {

namespace {
// Record bases for PDO number 0 of logical device 0. recordIndex adds the PDO number and 64 per
// logical device, and the four bases sit 0x200 apart, as in CiA 301.
constexpr uint16_t RX_COMM_BASE = 0x1400;
constexpr uint16_t RX_MAPPING_BASE = 0x1600;
constexpr uint16_t TX_COMM_BASE = 0x1800;
constexpr uint16_t TX_MAPPING_BASE = 0x1A00;

// PdoNum counts from 0 here. For example, TX_COMM_BASE with PdoNum 2 on logical device 1 gives
// 0x1800 + 64 + 2 = 0x1842. The sum is cut to 16 bits.
uint16_t recordIndex(uint16_t Base, uint8_t PdoNum, uint8_t LogicalDevice)
{
    return static_cast<uint16_t>(Base + LogicalDevice * IPDO::LOGICAL_DEVICE_PDO_OBJDICT_OFFSET + PdoNum);
}
} // namespace

IPDO::IPDO(CLogicalDevice* pOwnerDevice, ePdoType PdoType, uint8_t TransmissionType, uint8_t PdoNum)
    : m_pOwnerDevice(pOwnerDevice),
      m_PdoType(PdoType),
      m_PdoNum(PdoNum),
      m_TransmissionType(TransmissionType),
      m_COBID(0),
      m_MappingEntryStart(0),
      m_MappedObjCnt(0),
      m_TxConfigFlags(CPdoConfigFlags::COBID | CPdoConfigFlags::TRANSMISSION_TYPE)
{
    // Set in the body, where owner, type and number are already initialised. With no owner or no
    // node, the default uses node id 0 and logical device 0.
    m_COBID = CCobId(defaultCOBID());
}

IPDO::~IPDO() = default;

uint8_t IPDO::logicalDeviceIndex() const
{
    // No owner counts as logical device 0, which leaves the record indices at their bases.
    return m_pOwnerDevice != nullptr ? m_pOwnerDevice->logicalDeviceIndex() : 0;
}

uint16_t IPDO::objDicIndexCommParam() const
{
    return pdoObjDicIndexCommParam(m_PdoType, m_PdoNum, logicalDeviceIndex());
}

uint16_t IPDO::objDicIndexMapping() const
{
    return pdoObjDicIndexMapping(m_PdoType, m_PdoNum, logicalDeviceIndex());
}

uint16_t IPDO::pdoObjDicIndexCommParam(ePdoType Type, uint8_t PdoNum, uint8_t LogicalDevice)
{
    return Type == PDO_TYPE_REMOTE_RX ? rxPdoObjDicIndexCommParam(PdoNum, LogicalDevice)
                                      : txPdoObjDicIndexCommParam(PdoNum, LogicalDevice);
}

uint16_t IPDO::pdoObjDicIndexMapping(ePdoType Type, uint8_t PdoNum, uint8_t LogicalDevice)
{
    return Type == PDO_TYPE_REMOTE_RX ? rxPdoObjDicIndexMapping(PdoNum, LogicalDevice)
                                      : txPdoObjDicIndexMapping(PdoNum, LogicalDevice);
}

uint16_t IPDO::txPdoObjDicIndexCommParam(uint8_t PdoNum, uint8_t LogicalDevice)
{
    return recordIndex(TX_COMM_BASE, PdoNum, LogicalDevice);
}

uint16_t IPDO::rxPdoObjDicIndexCommParam(uint8_t PdoNum, uint8_t LogicalDevice)
{
    return recordIndex(RX_COMM_BASE, PdoNum, LogicalDevice);
}

uint16_t IPDO::txPdoObjDicIndexMapping(uint8_t PdoNum, uint8_t LogicalDevice)
{
    return recordIndex(TX_MAPPING_BASE, PdoNum, LogicalDevice);
}

uint16_t IPDO::rxPdoObjDicIndexMapping(uint8_t PdoNum, uint8_t LogicalDevice)
{
    return recordIndex(RX_MAPPING_BASE, PdoNum, LogicalDevice);
}

uint16_t IPDO::defaultCOBID(uint8_t NodeId, ePdoType Type, uint8_t PdoNum, uint8_t LogicalDevice)
{
    // Example: node 5, RX, PdoNum 1 and logical device 0 give 0x200 + 0x100 + 5 = 0x305. The
    // logical device is added as it is, not scaled.
    const uint32_t Base = Type == PDO_TYPE_REMOTE_RX ? COBID_S_RPDO1 : COBID_S_TPDO1;
    return static_cast<uint16_t>(Base + 0x100u * PdoNum + NodeId + LogicalDevice);
}

uint16_t IPDO::defaultCOBID() const
{
    CRemoteDevice* pNode = CANopenNode();
    return defaultCOBID(pNode != nullptr ? pNode->getNodeId() : 0, m_PdoType, m_PdoNum, logicalDeviceIndex());
}

TErrCode IPDO::writeEntry(ICfgWriter* pWriter, bool& rChanged, void* pField, uint32_t Size, uint16_t Index,
                          uint8_t Sub)
{
    // Without a writer the method returns -22 and leaves rChanged as it was.
    if (pWriter == nullptr)
        return -22;
    CRemoteObjDicEntry Entry(pField, Size, Index, Sub);
    return pWriter->writeCfgEntryToDevice(Entry, rChanged, true);
}

TErrCode IPDO::writeCOBID(ICfgWriter* pWriter, bool& rChanged)
{
    const TErrCode Result =
        writeEntry(pWriter, rChanged, &m_COBID.m_Data, 4, objDicIndexCommParam(), PDO_PARAM_SUB1_COBID);
    // Runs whatever the write returned, so a subclass re-checks its bus slot after every call.
    followCOBID();
    return Result;
}

TErrCode IPDO::writeTransmissionType(ICfgWriter* pWriter, bool& rChanged)
{
    return writeEntry(pWriter, rChanged, &m_TransmissionType, 1, objDicIndexCommParam(),
                      PDO_PARAM_SUB2_TRANSMISSION_TYPE);
}

TErrCode IPDO::writeNoOfMappingEntries(uint8_t Count, ICfgWriter* pWriter, bool& rChanged)
{
    // Count lives on this stack frame, and the writer uses it only during the call.
    return writeEntry(pWriter, rChanged, &Count, 1, objDicIndexMapping(), PDO_MAPPING_NO_OF_MAPPED_OBJECTS);
}

TErrCode IPDO::writeMappingEntry(uint32_t MappingWord, uint8_t EntryNo, ICfgWriter* pWriter, bool& rChanged)
{
    // Sub 0 of the mapping record holds the count, so entry 0 goes to sub 1.
    return writeEntry(pWriter, rChanged, &MappingWord, 4, objDicIndexMapping(),
                      static_cast<uint8_t>(EntryNo + 1));
}

TErrCode IPDO::writePdoMappingDisabled(ICfgWriter* pWriter)
{
    bool Dropped = false;
    return writeNoOfMappingEntries(0, pWriter, Dropped);
}

TErrCode IPDO::writePdoValid(bool Valid)
{
    uint32_t Word;
    {
        // The lock covers only the change and a snapshot of the word. The SDO write below sends
        // that snapshot without holding the lock.
        CNodeDataAccess Node(CANopenNode());
        m_COBID.setValid(Valid);
        Word = m_COBID.getValue();
    }
    followCOBID();
    // With no owner, the stored COB-ID has already changed and been followed when -22 comes back.
    if (m_pOwnerDevice == nullptr)
        return -22;
    return m_pOwnerDevice->writeObjDicEntry(&Word, 4, objDicIndexCommParam(), PDO_PARAM_SUB1_COBID,
                                            CONSIDER_ENDIAN);
}

void IPDO::changeCOBID(uint32_t CobId)
{
    {
        CNodeDataAccess Node(CANopenNode());
        m_COBID = CCobId(CobId);
    }
    followCOBID();
}

uint32_t IPDO::currentCOBID() const
{
    // The value is copied out before the lock is released at return.
    CNodeDataAccess Node(CANopenNode());
    return m_COBID.getValue();
}

bool IPDO::isValidOnOwnIdentifier() const
{
    // Read once, so that both tests see the same word.
    const uint32_t CobId = currentCOBID();
    return (CobId & CCobId::COBID_NOT_VALID) == 0 && !CobIdRule::takesRestrictedId(CobId);
}

TErrCode IPDO::readNoOfMappedObjects(uint16_t MappingIndex)
{
    if (m_pOwnerDevice == nullptr)
        return -22;
    uint8_t Count = 0;
    const TErrCode Result =
        m_pOwnerDevice->readObjDicEntry(&Count, 1, MappingIndex, PDO_MAPPING_NO_OF_MAPPED_OBJECTS, CONSIDER_ENDIAN);
    // Transfer errors come back unchanged, and a success returns the count itself.
    // readMappingFromDev treats a negative result as the error.
    if (Result != 0)
        return Result;
    return Count;
}

TErrCode IPDO::addMappingEntry(uint32_t MappingWord)
{
    // Rounds the bit length up to whole bytes: 12 bits gives (12 + 7) / 8 = 2, and 16 bits gives
    // 2.
    return mapProcessData(static_cast<uint8_t>((getLenFromMapping(MappingWord) + 7) / 8),
                          getObjDicIdxFromMapping(MappingWord), getSubFromMapping(MappingWord));
}

bool IPDO::isMapped(const CObjDicIndex& Index) const
{
    for (uint8_t i = 0; i < m_MappedObjCnt; ++i) {
        const IMappingEntry* pEntry = mappingEntry(i);
        if (pEntry == nullptr)
            continue;
        const uint32_t Word = pEntry->mappingData();
        // Moves the sub-index from bits 15-8 to bits 7-0, drops the length and compares the result
        // with Index.data(). For example, 0x60400110 becomes 0x60400001.
        if (((Word & 0xFFFF0000u) | ((Word >> 8) & 0xFFu)) == Index.data())
            return true;
    }
    return false;
}

CRemoteDevice* IPDO::CANopenNode() const
{
    return m_pOwnerDevice != nullptr ? m_pOwnerDevice->CANopenNode() : nullptr;
}

CProcessDataImage* IPDO::processDataImage() const
{
    CRemoteDevice* pNode = CANopenNode();
    return pNode != nullptr ? pNode->processDataImage() : nullptr;
}

// ---------------------------------------------------------------------------

CMappingEntry::CMappingEntry(CProcessDataEntry* pProcessDataEntry, uint8_t StartByte)
    : IMappingEntry(StartByte), m_ProcessDataEntry(pProcessDataEntry)
{
    // Packs index, sub-index and size in bits: a 2-byte entry at 0x6041 sub 0 gives 0x60410010.
    m_MappingData = (static_cast<uint32_t>(pProcessDataEntry->getObjDicIndex()) << 16)
        | (static_cast<uint32_t>(pProcessDataEntry->getObjDicSub()) << 8)
        | static_cast<uint32_t>(pProcessDataEntry->getDataSize() * 8u);
}

bool CMappingEntry::copyRxDataToProcessImage(const tCANMsgData& Data) const
{
    // The entry reads its bytes starting at its own start byte in the received frame.
    return m_ProcessDataEntry->writeReceivedProcessData(Data.bytes + m_MappingStartByte);
}

void CMappingEntry::copyProcessDataToTxMsg(CCANMsg& Msg) const
{
    Msg.setData(reinterpret_cast<const char*>(m_ProcessDataEntry->data()), m_MappingStartByte,
                m_ProcessDataEntry->getDataSize());
}

// ---------------------------------------------------------------------------

CGenericPDOImpl::CGenericPDOImpl(CLogicalDevice* pOwnerDevice, ePdoType PdoType, uint8_t TransmissionType,
                                 uint8_t PdoNum)
    : IPDO(pOwnerDevice, PdoType, TransmissionType, PdoNum), m_pMappedObjects()
{
}

CGenericPDOImpl::~CGenericPDOImpl()
{
    // Deletes only the mapping entries. The process-data entries they point to are not deleted
    // here.
    for (uint8_t i = 0; i < m_MappedObjCnt && i < PDO_MAX_MAPPED_OBJECTS; ++i)
        delete m_pMappedObjects[i];
}

TErrCode CGenericPDOImpl::mapProcessData(uint8_t Size, uint16_t Index, uint8_t Sub)
{
    CProcessDataImage* pImage = processDataImage();
    if (pImage == nullptr || Size == 0)
        return -22;
    // A PDO that the node receives carries master output, and one that the node sends fills master
    // input.
    const bool Output = m_PdoType == PDO_TYPE_REMOTE_RX;
    const CProcessDataImage::eProcessDataDirection Direction =
        Output ? CProcessDataImage::LocalOutputProcessData : CProcessDataImage::LocalInputProcessData;
    // An object already in the image keeps its size: that is what the PDO carries.
    const CProcessDataEntry* pPresent = pImage->getProcDataEntry(Index, Sub, Direction);
    // The layout uses Bytes, so an object already in the image takes the size it has there rather
    // than Size.
    const unsigned Bytes = pPresent != nullptr ? pPresent->getDataSize() : Size;
    if (Bytes == 0)
        return -22;
    // Example: start byte 6 with 4 bytes gives 10 > 8, so the method returns -105 and nothing
    // changes.
    if (m_MappedObjCnt >= PDO_MAX_MAPPED_OBJECTS || m_MappingEntryStart + Bytes > PDO_MAX_DATA_BYTES)
        return -105;
    CProcessDataEntry* pEntry =
        Output ? pImage->addOutputProcessData(Size, Index, Sub) : pImage->addInputProcessData(Size, Index, Sub);
    // Entries are packed in mapping order: each one starts where the one before it ended.
    m_pMappedObjects[m_MappedObjCnt] = new CMappingEntry(pEntry, m_MappingEntryStart);
    ++m_MappedObjCnt;
    m_MappingEntryStart = static_cast<uint8_t>(m_MappingEntryStart + Bytes);
    return 0;
}

CMappingEntry* CGenericPDOImpl::mappingEntry(uint8_t EntryNo) const
{
    return EntryNo < m_MappedObjCnt && EntryNo < PDO_MAX_MAPPED_OBJECTS ? m_pMappedObjects[EntryNo] : nullptr;
}

TErrCode CGenericPDOImpl::readMappingFromDev()
{
    // New entries are appended after those already held. The count is read first so the method
    // knows how many subs to fetch.
    const TErrCode Count = readNoOfMappedObjects(objDicIndexMapping());
    if (Count < 0)
        return logIfError(Count);
    // More than eight entries cannot be held in m_pMappedObjects.
    if (Count > PDO_MAX_MAPPED_OBJECTS) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "PDO mapping 0x%04x reports %d mapped objects, at most %d fit",
                 objDicIndexMapping(), static_cast<int>(Count), PDO_MAX_MAPPED_OBJECTS);
        return logIfError(-22);
    }
    // Stops at the first failing entry and leaves the entries before it mapped.
    for (uint8_t i = 0; i < Count; ++i) {
        const TErrCode Result = readMappingEntryFromDev(i);
        if (Result < 0)
            return Result;
    }
    return 0;
}

TErrCode CGenericPDOImpl::readMappingEntryFromDev(uint8_t EntryNo)
{
    CRemoteDevice* pNode = CANopenNode();
    if (pNode == nullptr)
        return logIfError(-22);
    uint32_t Word = 0;
    const TErrCode Result =
        pNode->readObjDicEntry(&Word, 4, objDicIndexMapping(), static_cast<uint8_t>(EntryNo + 1), true);
    if (Result < 0)
        return logIfError(Result);
    // The length is taken in whole bytes, so 32 bits gives 4.
    mapProcessData(static_cast<uint8_t>(getLenFromMapping(Word) / 8), getObjDicIdxFromMapping(Word),
                   getSubFromMapping(Word));
    return 0;
}

TErrCode CGenericPDOImpl::writeMappingEntries(ICfgWriter* pWriter, bool& rChanged, uint8_t First, uint8_t End)
{
    // Writes entries First to End-1 at subs First+1 onward. It stops quietly at the first position
    // with no entry, and rChanged accumulates over all the writes.
    for (uint8_t i = First; i < End; ++i) {
        const CMappingEntry* pEntry = mappingEntry(i);
        if (pEntry == nullptr)
            break;
        const TErrCode Result = writeMappingEntry(pEntry->mappingData(), i, pWriter, rChanged);
        if (Result < 0)
            return logIfError(Result);
    }
    return 0;
}

} // namespace Kelvo
