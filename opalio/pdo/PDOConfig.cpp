/*
 * CPDOConfig reads and rewrites one PDO's communication and mapping records on a node by SDO,
 * addressing the node by its current id. It derives the record indices the same way IPDO does. It
 * caches the COB-ID in m_CobId: initCOBIDFromDevice fills it, and writePDOValid and
 * writeDefaultCOBID change it before writing. A change to a live PDO follows a fixed order: read
 * the COB-ID, mark the PDO invalid on the node, change the parameters, then write back the earlier
 * validity. CPdoMappingEntries holds the mapping words read back, in device order.
 */
#include "PDOConfig.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/common/OpaloLog.h>

namespace Kelvo {

namespace {
// Mapping record sub-indices 1-64 (CiA 301).
constexpr int MAX_MAPPING_POSITIONS = 64;
} // namespace

CPdoMappingEntryDword CPdoMappingEntries::mappingEntry(int Position) const
{
    // A position out of range gives a word of 0 rather than failing.
    if (Position < 0 || Position >= size())
        return CPdoMappingEntryDword();
    return m_MappingEntries[static_cast<size_t>(Position)];
}

int CPdoMappingEntries::indexOf(const CObjDicIndex& Index) const
{
    // Returns the first position holding both the index and the sub-index, or -1 if none does.
    for (int i = 0; i < size(); ++i) {
        if (m_MappingEntries[static_cast<size_t>(i)].objDicIndex() == Index)
            return i;
    }
    return -1;
}

// ---------------------------------------------------------------------------

CPDOConfig::CPDOConfig(CCANopenBus* pBus, IPDO::ePdoType PdoType, uint8_t PdoNum)
    : m_Bus(pBus), m_CurrentNodeId(0), m_FutureNodeId(0), m_DeviceIndex(0), m_CobId(0), m_PDOType(PdoType),
      m_PDONum(PdoNum)
{
}

void CPDOConfig::setNodeId(uint8_t CurrentNodeId, uint8_t FutureNodeId)
{
    // The current id addresses every SDO transfer. The future id only shapes the default COB-ID,
    // so defaults can be written for the id the node is about to take.
    m_CurrentNodeId = CurrentNodeId;
    m_FutureNodeId = FutureNodeId;
}

uint16_t CPDOConfig::commIndex() const
{
    return IPDO::pdoObjDicIndexCommParam(m_PDOType, m_PDONum, m_DeviceIndex);
}

uint16_t CPDOConfig::mapIndex() const
{
    return IPDO::pdoObjDicIndexMapping(m_PDOType, m_PDONum, m_DeviceIndex);
}

uint32_t CPDOConfig::timeout() const
{
    // Reached only through read and write, which both test the bus for null first.
    return m_Bus->sdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL);
}

TErrCode CPDOConfig::read(uint16_t Index, uint8_t Sub, void* pData, uint16_t Size) const
{
    if (m_Bus == nullptr)
        return -22;
    return m_Bus->readObjDicEntry(m_CurrentNodeId, timeout(), pData, Size, Index, Sub, true);
}

TErrCode CPDOConfig::write(uint16_t Index, uint8_t Sub, const void* pData, uint16_t Size) const
{
    if (m_Bus == nullptr)
        return -22;
    return m_Bus->writeObjDicEntry(m_CurrentNodeId, timeout(), pData, Size, Index, Sub, true);
}

TErrCode CPDOConfig::readCOBID(CCobId& CobId) const
{
    uint32_t Word = 0;
    const TErrCode Result = read(commIndex(), PDO_PARAM_SUB1_COBID, &Word, 4);
    // CobId is left as it was when the read fails.
    if (Result == 0)
        CobId = CCobId(Word);
    return Result;
}

TErrCode CPDOConfig::initCOBIDFromDevice()
{
    return readCOBID(m_CobId);
}

TErrCode CPDOConfig::writePDOValid(bool Valid)
{
    // The cached COB-ID changes even if the write then fails.
    m_CobId.setValid(Valid);
    return writeCOBID(m_CobId);
}

TErrCode CPDOConfig::writeCOBID(const CCobId& CobId)
{
    const uint32_t Word = CobId.getValue();
    return write(commIndex(), PDO_PARAM_SUB1_COBID, &Word, 4);
}

TErrCode CPDOConfig::writeDefaultCOBID()
{
    // Example: future id 10, TX, PdoNum 0 and logical device 0 give 0x180 + 10 = 0x18A.
    m_CobId.setCanId(IPDO::defaultCOBID(m_FutureNodeId, m_PDOType, m_PDONum, m_DeviceIndex), false);
    return writeCOBID(m_CobId);
}

TErrCode CPDOConfig::restoreDefaultCOBID()
{
    TErrCode Result = logIfError(initCOBIDFromDevice());
    if (Result != 0)
        return Result;
    // The node first gets the PDO marked invalid before its identifier changes. The saved validity
    // is put back only in the cache, so the final write carries it together with the default id.
    const bool WasValid = m_CobId.isValid();
    Result = logIfError(writePDOValid(false));
    if (Result != 0)
        return Result;
    m_CobId.setValid(WasValid);
    return writeDefaultCOBID();
}

TErrCode CPDOConfig::readNoOfMappingEntries(uint8_t& Count) const
{
    return read(mapIndex(), PDO_MAPPING_NO_OF_MAPPED_OBJECTS, &Count, 1);
}

TErrCode CPDOConfig::writeNoOfMappingEntries(uint8_t Count)
{
    return write(mapIndex(), PDO_MAPPING_NO_OF_MAPPED_OBJECTS, &Count, 1);
}

TErrCode CPDOConfig::writePdoMappingDisabled()
{
    return writeNoOfMappingEntries(0);
}

TErrCode CPDOConfig::readMappingEntry(int8_t Position, CPdoMappingEntryDword& Word) const
{
    if (Position < 0 || Position >= MAX_MAPPING_POSITIONS)
        return -22;
    return read(mapIndex(), static_cast<uint8_t>(Position + 1), &Word.m_Data, 4);
}

TErrCode CPDOConfig::writePDOMappingEntry(const CPdoMappingEntryDword& Word, int8_t Position) const
{
    if (Position < 0 || Position >= MAX_MAPPING_POSITIONS)
        return -22;
    return write(mapIndex(), static_cast<uint8_t>(Position + 1), &Word.m_Data, 4);
}

TErrCode CPDOConfig::readMapping(CPdoMappingEntries& Entries) const
{
    uint8_t Count = 0;
    TErrCode Result = logIfError(readNoOfMappingEntries(Count));
    if (Result != 0)
        return Result;
    Entries.clear();
    // Entries is cleared only after the count has been read, and on a failing entry it holds those
    // read so far. Positions stop at 64 whatever count the node reports.
    for (uint8_t i = 0; i < Count && i < MAX_MAPPING_POSITIONS; ++i) {
        CPdoMappingEntryDword Word;
        Result = logIfError(readMappingEntry(static_cast<int8_t>(i), Word));
        if (Result != 0)
            return Result;
        Entries.append(Word);
    }
    return 0;
}

TErrCode CPDOConfig::entryMappingPosition(const CObjDicIndex& Index, int8_t& Position) const
{
    uint8_t Count = 0;
    TErrCode Result = logIfError(readNoOfMappingEntries(Count));
    if (Result != 0)
        return Result;
    // When the index is not found, Position stays -1 and the result is 0. The first matching
    // position wins.
    Position = -1;
    for (uint8_t i = 0; i < Count && i < MAX_MAPPING_POSITIONS; ++i) {
        CPdoMappingEntryDword Word;
        Result = logIfError(readMappingEntry(static_cast<int8_t>(i), Word));
        if (Result != 0)
            return Result;
        if (Word.objDicIndex() == Index) {
            Position = static_cast<int8_t>(i);
            return 0;
        }
    }
    return 0;
}

TErrCode CPDOConfig::mapIntoPDO(const CObjDicIndex& Index, uint8_t SizeBytes, int8_t Position)
{
    if (Position < 0 || Position >= MAX_MAPPING_POSITIONS || SizeBytes == 0 || SizeBytes > PDO_MAX_DATA_BYTES)
        return logIfError(-22);
    TErrCode Result = logIfError(initCOBIDFromDevice());
    if (Result != 0)
        return Result;
    // If a later step fails, the method returns at once. That leaves the PDO invalid on the node
    // and, once the count has been zeroed, its count at 0.
    const bool WasValid = m_CobId.isValid();
    Result = logIfError(writePDOValid(false));
    if (Result != 0)
        return Result;
    uint8_t Count = 0;
    Result = logIfError(readNoOfMappingEntries(Count));
    if (Result != 0)
        return Result;
    // Count 0 disables the mapping, as CiA 301 requires before a mapping entry changes.
    Result = logIfError(writePdoMappingDisabled());
    if (Result != 0)
        return Result;
    Result = logIfError(writePDOMappingEntry(CPdoMappingEntryDword(Index, SizeBytes), Position));
    if (Result != 0)
        return Result;
    // The earlier count is put back unchanged. With count 2, Position 1 replaces the second word
    // and is used, while Position 2 is written but lies beyond the count.
    Result = logIfError(writeNoOfMappingEntries(Count));
    if (Result != 0)
        return Result;
    return writePDOValid(WasValid);
}

} // namespace Kelvo
