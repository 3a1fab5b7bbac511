#pragma once
// Owning pointer lists, the PDO list of a logical device and the short-lived
// transmit list that sends pending remote Rx PDOs by priority.
#include <opalio/common/CANopenTypes.h>
#include <opalio/pdo/PDO.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace Kelvo {

class IRemoteRxPDO;

// Owns its items; positions are 8-bit, so it holds at most 256 items.
template <typename T>
class CPointerList {
public:
    static constexpr size_t MAX_ITEMS = 256;

    CPointerList() = default;
    CPointerList(const CPointerList&) = delete;
    CPointerList& operator=(const CPointerList&) = delete;
    virtual ~CPointerList()
    {
        for (T* pItem : m_Items)
            delete pItem;
    }

    uint16_t size() const { return static_cast<uint16_t>(m_Items.size()); }
    bool isEmpty() const { return m_Items.empty(); }
    T*& at(uint8_t Pos)
    {
        if (Pos >= m_Items.size())
            throw std::out_of_range("CPointerList::at");
        return m_Items[Pos];
    }
    T* const& at(uint8_t Pos) const
    {
        if (Pos >= m_Items.size())
            throw std::out_of_range("CPointerList::at");
        return m_Items[Pos];
    }
    T*& operator[](uint8_t Pos) { return m_Items[Pos]; }
    T* const& operator[](uint8_t Pos) const { return m_Items[Pos]; }
    // Takes ownership. A full list refuses the item (false): the caller
    // keeps it.
    bool addItem(T* pItem)
    {
        if (m_Items.size() >= MAX_ITEMS)
            return false;
        m_Items.push_back(pItem);
        return true;
    }

protected:
    std::vector<T*> m_Items;
};

// The result of a search: refers to PDOs of the searched list, owns none.
typedef std::vector<IPDO*> tPdoRefList;

class CPdoList : public CPointerList<IPDO> {
public:
    tPdoRefList findPdosWithObjectMapped(const CObjDicIndex& Index) const;
};

class CPdoTransmitList {
public:
    explicit CPdoTransmitList(const CPdoList* pPdoList);
    virtual ~CPdoTransmitList();

    bool addPdo(IRemoteRxPDO* pPdo);
    void updateList();
    void sort();
    IRemoteRxPDO* popPdoWithHighestPriority();
    TErrCode transmit();
    static bool lessPriority(const IRemoteRxPDO* a, const IRemoteRxPDO* b);
    size_t size() const { return m_SortedPdoList.size(); }

private:
    std::vector<IRemoteRxPDO*> m_SortedPdoList;
};

} // namespace Kelvo
