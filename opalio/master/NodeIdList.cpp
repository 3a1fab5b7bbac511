/*
 * Holds a set of node ids 0–127 as 128 bits in four 32-bit words, with a count kept beside them so
 * size() needs no scan. addId and removeId change the count only when a bit actually flips, so
 * duplicate adds and absent removes leave it alone. getFirstId and getNextId share a single
 * cursor, so two walks over the same list must not interleave.
 */
#include "NodeIdList.h"

namespace Kelvo {

bool CNodeIdListBitfield::containsId(uint8_t NodeId) const
{
    if (NodeId > MAX_NODE_ID)
        return false;
    // The word is id/32 and the bit is id%32: id 70 lies in word 2, bit 6.
    return (m_dwDevFlags[NodeId / 32] & (1u << (NodeId % 32))) != 0;
}

void CNodeIdListBitfield::addId(uint8_t NodeId)
{
    if (NodeId > MAX_NODE_ID || containsId(NodeId))
        return;
    m_dwDevFlags[NodeId / 32] |= 1u << (NodeId % 32);
    ++m_IdCnt;
}

void CNodeIdListBitfield::removeId(uint8_t NodeId)
{
    if (!containsId(NodeId))
        return;
    m_dwDevFlags[NodeId / 32] &= ~(1u << (NodeId % 32));
    --m_IdCnt;
}

void CNodeIdListBitfield::clear()
{
    for (uint32_t& Word : m_dwDevFlags)
        Word = 0;
    m_IdCnt = 0;
}

int16_t CNodeIdListBitfield::getFirstId()
{
    if (m_IdCnt == 0)
        return -1;
    // Restarts the cursor. The walk consumes bits from m_ListValue, a copy of the current word, so
    // changes to that word during a walk are missed, while later words are read when the walk
    // reaches them.
    m_ListIterator = 0;
    m_Counter = 0;
    m_ListValue = m_dwDevFlags[0];
    return getNextId();
}

int16_t CNodeIdListBitfield::getNextId()
{
    while (m_ListIterator < 4) {
        while (m_Counter < 32) {
            const uint8_t Bit = m_Counter++;
            if ((m_ListValue & (1u << Bit)) != 0) {
                // The bit is cleared only in the copy, so the next call resumes at the next higher
                // id.
                m_ListValue &= ~(1u << Bit);
                return static_cast<int16_t>(m_ListIterator * 32 + Bit);
            }
        }
        ++m_ListIterator;
        m_Counter = 0;
        m_ListValue = m_ListIterator < 4 ? m_dwDevFlags[m_ListIterator] : 0;
    }
    return -1;
}

int16_t CNodeIdListBitfield::getLowestNodeIdInRange(uint8_t NodeIdLow, uint8_t NodeIdHigh) const
{
    // An unsigned counter lets NodeIdHigh = 255 end the loop; ids above 127 simply test false.
    for (unsigned Id = NodeIdLow; Id <= NodeIdHigh; ++Id) {
        if (containsId(static_cast<uint8_t>(Id)))
            return static_cast<int16_t>(Id);
    }
    return -1;
}

int16_t CNodeIdListBitfield::getHighestNodeIdInRange(uint8_t NodeIdLow, uint8_t NodeIdHigh) const
{
    for (int Id = NodeIdHigh; Id >= static_cast<int>(NodeIdLow); --Id) {
        if (containsId(static_cast<uint8_t>(Id)))
            return static_cast<int16_t>(Id);
    }
    return -1;
}

uint8_t CNodeIdListBitfield::getNoOfNodesInRange(uint8_t NodeIdLow, uint8_t NodeIdHigh) const
{
    unsigned Count = 0;
    for (unsigned Id = NodeIdLow; Id <= NodeIdHigh; ++Id) {
        if (containsId(static_cast<uint8_t>(Id)))
            ++Count;
    }
    return static_cast<uint8_t>(Count);
}

} // namespace Kelvo
