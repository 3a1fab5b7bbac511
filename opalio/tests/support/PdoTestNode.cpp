/*
 * Backs four process objects of a slave node with member fields and counts change callbacks of the
 * two receive-side objects in a map guarded by its own mutex, so a test can see how often a
 * received PDO or write changed them. The accessors read or set the fields under the dictionary
 * lock.
 */
#include "PdoTestNode.h"

using namespace Kelvo;

namespace KelvoTest {

PdoTestNode::PdoTestNode(uint8_t NodeId) : CSlaveDevice(NodeId)
{
    // One callback serves both receive objects; onChange tells them apart by the entry's index.
    const CLocalObjDicEntry::tChangeCallback OnChange(this, &PdoTestNode::onChange);
    addObjDicEntry(0x6040, 0, &m_ControlWord, 2, CO_UNSIGNED16, CONSIDER_ENDIAN, OD_RW, MAP_RPDO, nullptr)
        ->setEntryChangeCallback(OnChange);
    addObjDicEntry(0x607A, 0, &m_TargetPosition, 4, CO_INTEGER32, CONSIDER_ENDIAN, OD_RW, MAP_RPDO, nullptr)
        ->setEntryChangeCallback(OnChange);
    addObjDicEntry(0x6041, 0, &m_StatusWord, 2, CO_UNSIGNED16, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
    addObjDicEntry(0x6064, 0, &m_ActualPosition, 4, CO_INTEGER32, CONSIDER_ENDIAN, OD_RO, MAP_TPDO, nullptr);
}

void PdoTestNode::onChange(CLocalObjDicEntry* pEntry, const void*)
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    // Keyed by index only, so the sub-index plays no part; operator[] starts a new index at zero.
    ++m_Changes[pEntry->index()];
}

int PdoTestNode::changes(uint16_t Index)
{
    std::lock_guard<std::mutex> Guard(m_Mutex);
    // An index that never changed reads 0, and operator[] also inserts it into the map.
    return m_Changes[Index];
}

uint16_t PdoTestNode::controlWord()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_ControlWord;
}

int32_t PdoTestNode::targetPosition()
{
    CObjDicAccessGuard Guard(objectDictionary());
    return m_TargetPosition;
}

void PdoTestNode::setStatusWord(uint16_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_StatusWord = Value;
}

void PdoTestNode::setActualPosition(int32_t Value)
{
    CObjDicAccessGuard Guard(objectDictionary());
    m_ActualPosition = Value;
}

} // namespace KelvoTest
