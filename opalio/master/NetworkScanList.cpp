/*
 * Keeps scan results three ways: the vector owns the entries in insertion order, the map points by
 * node id into those owned entries, and the bitfield tracks listed node ids. Every change updates
 * all three.
 */
#include "NetworkScanList.h"

#include <algorithm>
#include <stdexcept>

namespace Kelvo {

bool CNetworkScanList::addDevice(uint32_t dwDeviceType, uint8_t NodeId)
{
    m_NodeIdList.addId(NodeId);
    m_ScanVector.emplace_back(new CNetworkScanListEntry(dwDeviceType, NodeId));
    // emplace does not overwrite, so a repeated node id stays mapped to its first entry while the
    // vector holds both.
    m_ScanMap.emplace(NodeId, m_ScanVector.back().get());
    return true;
}

bool CNetworkScanList::removeDevice(uint8_t NodeId)
{
    m_NodeIdList.removeId(NodeId);
    auto It = m_ScanMap.find(NodeId);
    if (It == m_ScanMap.end())
        return false;
    m_ScanMap.erase(It);
    // Erases every entry with that node id, duplicates included.
    m_ScanVector.erase(std::remove_if(m_ScanVector.begin(), m_ScanVector.end(),
                                      [NodeId](const std::unique_ptr<CNetworkScanListEntry>& p) {
                                          return p->nodeId() == NodeId;
                                      }),
                       m_ScanVector.end());
    return true;
}

const CNetworkScanListEntry* CNetworkScanList::find(uint8_t NodeId) const
{
    auto It = m_ScanMap.find(NodeId);
    return It != m_ScanMap.end() ? It->second : nullptr;
}

const CNetworkScanListEntry& CNetworkScanList::at(uint8_t Pos) const
{
    if (Pos >= m_ScanVector.size())
        throw std::out_of_range("CNetworkScanList::at");
    return *m_ScanVector[Pos];
}

void CNetworkScanList::clear()
{
    m_ScanMap.clear();
    m_ScanVector.clear();
    m_NodeIdList.clear();
}

} // namespace Kelvo
