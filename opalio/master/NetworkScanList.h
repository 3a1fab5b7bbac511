#pragma once
// The result of a network scan: the nodes found with their device types.
#include <opalio/common/DeviceTypeObject.h>
#include <opalio/master/NodeIdList.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace Kelvo {

class CNetworkScanListEntry {
public:
    CNetworkScanListEntry(uint32_t dwDeviceType, uint8_t NodeId) : m_DeviceType(dwDeviceType), m_NodeId(NodeId) {}
    const CDeviceTypeObject& deviceType() const { return m_DeviceType; }
    uint8_t nodeId() const { return m_NodeId; }

private:
    CDeviceTypeObject m_DeviceType;
    uint8_t m_NodeId;
};

class CNetworkScanList {
public:
    CNetworkScanList() = default;
    virtual ~CNetworkScanList() = default;
    CNetworkScanList(const CNetworkScanList&) = delete;
    CNetworkScanList& operator=(const CNetworkScanList&) = delete;

    // Appends the entry; a node already listed keeps its first entry mapped.
    bool addDevice(uint32_t dwDeviceType, uint8_t NodeId);
    // Removes every entry of the node; false when it is not listed.
    bool removeDevice(uint8_t NodeId);
    // The node's entry or none; valid until the list changes.
    const CNetworkScanListEntry* find(uint8_t NodeId) const;
    // The i-th entry in insertion order; std::out_of_range beyond the end.
    const CNetworkScanListEntry& operator[](uint8_t Pos) const { return at(Pos); }
    const CNetworkScanListEntry& at(uint8_t Pos) const;
    uint32_t count() const { return static_cast<uint32_t>(m_ScanVector.size()); }
    uint32_t getNoOfDevices() const { return count(); }
    const CNodeIdListBitfield& getNodeIdList() const { return m_NodeIdList; }
    void clear();

private:
    std::map<uint8_t, const CNetworkScanListEntry*> m_ScanMap;
    std::vector<std::unique_ptr<CNetworkScanListEntry>> m_ScanVector;
    CNodeIdListBitfield m_NodeIdList;
};

// Receives one call per node of a sequential range scan.
class INetworkScanEventHandler {
public:
    virtual void handleNodeScanned(uint8_t NodeId, bool bFound) = 0;

protected:
    ~INetworkScanEventHandler() = default;
};

} // namespace Kelvo
