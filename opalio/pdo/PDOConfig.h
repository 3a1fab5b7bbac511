/*
 * Defines the mapping word, a list of such words read from a node, and CPDOConfig, which edits one
 * PDO's records on a node by SDO through the bus. CPdoMappingEntryDword packs and unpacks index,
 * sub-index and bit length. CPDOConfig fills a CPdoMappingEntries from the node and writes single
 * words, the count or the COB-ID back.
 */
#pragma once
// Reading and changing one PDO's communication and mapping parameters of a
// node addressed by its id, directly through the bus's SDO access.
#include <opalio/common/CANMsg.h>
#include <opalio/common/CANopenTypes.h>
#include <opalio/pdo/PDO.h>

#include <cstdint>
#include <vector>

namespace Kelvo {

class CCANopenBus;

// One mapping word: index bits 31-16, sub-index 15-8, length in bits 7-0.
class CPdoMappingEntryDword {
public:
    CPdoMappingEntryDword() : m_Data(0) {}
    explicit CPdoMappingEntryDword(uint32_t Word) : m_Data(Word) {}
    // Example: index 0x6040 sub 0 with 2 bytes gives 0x60400010. The length is masked to 8 bits.
    CPdoMappingEntryDword(const CObjDicIndex& Index, uint8_t SizeBytes)
        : m_Data((static_cast<uint32_t>(Index.index()) << 16) | (static_cast<uint32_t>(Index.subIndex()) << 8)
                 | static_cast<uint32_t>((SizeBytes * 8u) & 0xFFu))
    {
    }

    uint16_t index() const { return static_cast<uint16_t>(m_Data >> 16); }
    uint8_t sub() const { return static_cast<uint8_t>((m_Data >> 8) & 0xFF); }
    CObjDicIndex objDicIndex() const { return CObjDicIndex(index(), sub()); }
    uint8_t bitLength() const { return static_cast<uint8_t>(m_Data & 0xFF); }
    // Truncates, so 12 bits gives 1 byte.
    uint8_t byteLength() const { return static_cast<uint8_t>(bitLength() / 8); }
    uint32_t data() const { return m_Data; }

    uint32_t m_Data;
};

// Words in the order the node's mapping record holds them; position 0 is sub 1.
class CPdoMappingEntries {
public:
    int size() const { return static_cast<int>(m_MappingEntries.size()); }
    // The word at the position; 0 outside 0 .. size-1.
    CPdoMappingEntryDword mappingEntry(int Position) const;
    int indexOf(const CObjDicIndex& Index) const;
    bool contains(const CObjDicIndex& Index) const { return indexOf(Index) >= 0; }
    void clear() { m_MappingEntries.clear(); }
    void append(const CPdoMappingEntryDword& Word) { m_MappingEntries.push_back(Word); }

    std::vector<CPdoMappingEntryDword> m_MappingEntries;
};

class CPDOConfig {
public:
    CPDOConfig(CCANopenBus* pBus, IPDO::ePdoType PdoType, uint8_t PdoNum);

    void setNodeId(uint8_t CurrentNodeId, uint8_t FutureNodeId);
    void setLogicalDevice(uint8_t DeviceIndex) { m_DeviceIndex = DeviceIndex; }
    void setPDONum(uint8_t PdoNum) { m_PDONum = PdoNum; }
    uint8_t currentNodeId() const { return m_CurrentNodeId; }
    uint8_t futureNodeId() const { return m_FutureNodeId; }
    const CCobId& COBID() const { return m_CobId; }

    TErrCode readCOBID(CCobId& CobId) const;
    TErrCode initCOBIDFromDevice();
    TErrCode writePDOValid(bool Valid);
    TErrCode writeCOBID(const CCobId& CobId);
    TErrCode writeDefaultCOBID();
    TErrCode restoreDefaultCOBID();
    TErrCode readNoOfMappingEntries(uint8_t& Count) const;
    TErrCode writeNoOfMappingEntries(uint8_t Count);
    TErrCode writePdoMappingDisabled();
    TErrCode readMappingEntry(int8_t Position, CPdoMappingEntryDword& Word) const;
    TErrCode writePDOMappingEntry(const CPdoMappingEntryDword& Word, int8_t Position) const;
    TErrCode readMapping(CPdoMappingEntries& Entries) const;
    TErrCode entryMappingPosition(const CObjDicIndex& Index, int8_t& Position) const;
    TErrCode mapIntoPDO(const CObjDicIndex& Index, uint8_t SizeBytes, int8_t Position);

    // The same split as CPdoMappingEntryDword::index and sub, done on a raw word.
    uint16_t objDicIndexFromMappingEntry(uint32_t Word) const { return static_cast<uint16_t>(Word >> 16); }
    uint8_t objDicSubIndexFromMappingEntry(uint32_t Word) const { return static_cast<uint8_t>((Word >> 8) & 0xFF); }

private:
    uint16_t commIndex() const;
    uint16_t mapIndex() const;
    uint32_t timeout() const;
    TErrCode read(uint16_t Index, uint8_t Sub, void* pData, uint16_t Size) const;
    TErrCode write(uint16_t Index, uint8_t Sub, const void* pData, uint16_t Size) const;

    // Dereferenced only after read or write has tested it for null.
    CCANopenBus* m_Bus;
    // The node id that every SDO transfer goes to.
    uint8_t m_CurrentNodeId;
    // The node id used only to compute the default COB-ID.
    uint8_t m_FutureNodeId;
    uint8_t m_DeviceIndex;
    // Cached COB-ID, 0 until initCOBIDFromDevice succeeds. writePDOValid and writeDefaultCOBID
    // change it before writing.
    CCobId m_CobId;
    IPDO::ePdoType m_PDOType;
    // Counted from 0, as the IPDO index helpers expect.
    uint8_t m_PDONum;
};

} // namespace Kelvo
