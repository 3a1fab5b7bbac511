#pragma once
// Sets of CANopen node ids 0-127 with a built-in cursor.
#include <cstdint>

namespace Kelvo {

class CNodeIdListBitfield;

class INodeIdList {
public:
    virtual ~INodeIdList() = default;
    // Ascending walk: the first id, then the next ones; -1 when none is left.
    virtual int16_t getFirstId() = 0;
    virtual int16_t getNextId() = 0;
    virtual bool containsId(uint8_t NodeId) const = 0;
    virtual void addId(uint8_t NodeId) = 0;
    virtual void removeId(uint8_t NodeId) = 0;
    virtual void clear() = 0;
    virtual uint8_t size() const = 0;
    virtual void getNodeIdBitfield(CNodeIdListBitfield& rBitfield) const = 0;
    virtual int16_t getLowestNodeId() const = 0;
    virtual int16_t getHighestNodeId() const = 0;
    // Inclusive ranges; -1 (or 0 for the count) when none is held.
    virtual int16_t getLowestNodeIdInRange(uint8_t NodeIdLow, uint8_t NodeIdHigh) const = 0;
    virtual int16_t getHighestNodeIdInRange(uint8_t NodeIdLow, uint8_t NodeIdHigh) const = 0;
    virtual uint8_t getNoOfNodesInRange(uint8_t NodeIdLow, uint8_t NodeIdHigh) const = 0;
    bool isEmpty() const { return size() == 0; }
};

class CNodeIdListBitfield : public INodeIdList {
public:
    static constexpr uint8_t MAX_NODE_ID = 127;

    CNodeIdListBitfield() = default;
    CNodeIdListBitfield(const CNodeIdListBitfield&) = default;
    CNodeIdListBitfield& operator=(const CNodeIdListBitfield&) = default;

    int16_t getFirstId() override;
    int16_t getNextId() override;
    bool containsId(uint8_t NodeId) const override;
    // Ids above 127 are outside the set: adding or removing them changes nothing.
    void addId(uint8_t NodeId) override;
    void removeId(uint8_t NodeId) override;
    void clear() override;
    uint8_t size() const override { return m_IdCnt; }
    void getNodeIdBitfield(CNodeIdListBitfield& rBitfield) const override { rBitfield = *this; }
    int16_t getLowestNodeId() const override { return getLowestNodeIdInRange(0, MAX_NODE_ID); }
    int16_t getHighestNodeId() const override { return getHighestNodeIdInRange(0, MAX_NODE_ID); }
    int16_t getLowestNodeIdInRange(uint8_t NodeIdLow, uint8_t NodeIdHigh) const override;
    int16_t getHighestNodeIdInRange(uint8_t NodeIdLow, uint8_t NodeIdHigh) const override;
    uint8_t getNoOfNodesInRange(uint8_t NodeIdLow, uint8_t NodeIdHigh) const override;

private:
    uint32_t m_dwDevFlags[4] = {0, 0, 0, 0};
    uint8_t m_IdCnt = 0;
    uint8_t m_ListIterator = 0;
    uint8_t m_Counter = 0;
    uint32_t m_ListValue = 0;
};

} // namespace Kelvo
