/*
 * Builds one scan entry per node of a node-id list, each owning deep copies of the
 * object-dictionary entries to read, and later reads them over a bus. The vector owns the entries
 * and the map indexes them by node id for addEntryToScan, scan and getScannedEntriesFromNode. scan
 * walks the node list's cursor again, so ids added to that list after construction have no entry
 * and are skipped.
 */
#include "ObjDicScanList.h"

#include <opalio/bus/CANopenBus.h>
#include <opalio/sdo/SDOClient.h>

namespace Kelvo {

CObjDicScanListEntry::CObjDicScanListEntry(uint8_t NodeId, const CRemoteObjDicEntryList* pEntries)
    : m_pObjDicEntryList(new CRemoteObjDicEntryList()), m_NodeId(NodeId)
{
    if (pEntries == nullptr)
        return;
    // Each node gets its own copies, so a later change to pEntries or to one node's list does not
    // reach the other nodes.
    for (const CRemoteObjDicEntry* pEntry : pEntries->m_ObjDicEntryVector)
        m_pObjDicEntryList->add(new CRemoteObjDicEntry(*pEntry));
}

CRemoteObjDicScanList::CRemoteObjDicScanList(INodeIdList* pNodeIdList) : CRemoteObjDicScanList(nullptr, pNodeIdList)
{
}

CRemoteObjDicScanList::CRemoteObjDicScanList(CRemoteObjDicEntryList* pEntries, INodeIdList* pNodeIdList)
    : m_pNodeIdList(pNodeIdList)
{
    if (m_pNodeIdList == nullptr)
        return;
    for (int16_t NodeId = m_pNodeIdList->getFirstId(); NodeId >= 0; NodeId = m_pNodeIdList->getNextId()) {
        m_ScanVector.emplace_back(new CObjDicScanListEntry(static_cast<uint8_t>(NodeId), pEntries));
        // The map holds a raw pointer owned by the vector's unique_ptr; both are filled together,
        // so they always name the same entries.
        m_ScanMap[static_cast<uint8_t>(NodeId)] = m_ScanVector.back().get();
    }
}

bool CRemoteObjDicScanList::addEntryToScan(uint8_t NodeId, CRemoteObjDicEntry* pEntry)
{
    auto It = m_ScanMap.find(NodeId);
    if (It == m_ScanMap.end() || pEntry == nullptr)
        return false;
    It->second->getScannedEntries()->add(new CRemoteObjDicEntry(*pEntry));
    return true;
}

TErrCode CRemoteObjDicScanList::scan(CCANopenBus* pBus)
{
    return scan(pBus, CSDOClient::TRANSFER_TIMEOUT_DEFAULT);
}

TErrCode CRemoteObjDicScanList::scan(CCANopenBus* pBus, uint32_t TransferTimeout_ms)
{
    // A null or empty node list counts as success, even when the bus is null.
    if (m_pNodeIdList == nullptr || m_pNodeIdList->isEmpty())
        return 0;
    if (pBus == nullptr)
        return -22;
    for (int16_t NodeId = m_pNodeIdList->getFirstId(); NodeId >= 0; NodeId = m_pNodeIdList->getNextId()) {
        auto It = m_ScanMap.find(static_cast<uint8_t>(NodeId));
        if (It == m_ScanMap.end())
            continue;
        // By node id: through the node's own client when one is on the bus.
        for (CRemoteObjDicEntry* pEntry : It->second->getScannedEntries()->m_ObjDicEntryVector) {
            const TErrCode Result =
                pBus->readObjDicEntry(static_cast<uint8_t>(NodeId), TransferTimeout_ms, *pEntry, true);
            // Stops at the first negative result; entries read before it keep their new values.
            if (Result < 0)
                return Result;
        }
    }
    return 0;
}

CRemoteObjDicEntryList* CRemoteObjDicScanList::getScannedEntriesFromNode(uint8_t NodeId) const
{
    auto It = m_ScanMap.find(NodeId);
    return It != m_ScanMap.end() ? It->second->getScannedEntries() : nullptr;
}

} // namespace Kelvo
