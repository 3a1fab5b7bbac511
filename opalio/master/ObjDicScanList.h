#pragma once
// Reads a chosen set of object-dictionary entries from a chosen set of nodes.
#include <kelvo/ErrorCodes.h>
#include <opalio/master/NodeIdList.h>
#include <opalio/objdic/RemoteObjDicEntry.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Kelvo {

class CCANopenBus;

class CObjDicScanListEntry {
public:
    // A deep copy of the entries of pEntries (none: an empty list).
    CObjDicScanListEntry(uint8_t NodeId, const CRemoteObjDicEntryList* pEntries);
    virtual ~CObjDicScanListEntry() = default;
    CObjDicScanListEntry(const CObjDicScanListEntry&) = delete;
    CObjDicScanListEntry& operator=(const CObjDicScanListEntry&) = delete;

    uint8_t getNodeId() const { return m_NodeId; }
    CRemoteObjDicEntryList* getScannedEntries() const { return m_pObjDicEntryList.get(); }

private:
    std::unique_ptr<CRemoteObjDicEntryList> m_pObjDicEntryList;
    uint8_t m_NodeId;
};

class CRemoteObjDicScanList {
public:
    // One scan entry per id of the list (not owned), ascending.
    explicit CRemoteObjDicScanList(INodeIdList* pNodeIdList);
    CRemoteObjDicScanList(CRemoteObjDicEntryList* pEntries, INodeIdList* pNodeIdList);
    virtual ~CRemoteObjDicScanList() = default;
    CRemoteObjDicScanList(const CRemoteObjDicScanList&) = delete;
    CRemoteObjDicScanList& operator=(const CRemoteObjDicScanList&) = delete;

    // Appends a copy of the entry to the node's list; false for an unknown node.
    bool addEntryToScan(uint8_t NodeId, CRemoteObjDicEntry* pEntry);
    // Reads every node's entries by node id (through the node's own SDO
    // client when one is on the bus, else a temporary one), each exchange
    // waiting up to TransferTimeout_ms for its answer (without it: the SDO
    // client's default, 200 ms); the first failure is returned.
    TErrCode scan(CCANopenBus* pBus);
    TErrCode scan(CCANopenBus* pBus, uint32_t TransferTimeout_ms);
    CRemoteObjDicEntryList* getScannedEntriesFromNode(uint8_t NodeId) const;

private:
    INodeIdList* m_pNodeIdList;
    std::map<uint8_t, CObjDicScanListEntry*> m_ScanMap;
    std::vector<std::unique_ptr<CObjDicScanListEntry>> m_ScanVector;
};

} // namespace Kelvo
