#pragma once
#include <service/ActionSchedulerEntry.h>

#include <kelvo/DateTime.h>

#include <cstddef>
#include <vector>

namespace Vxl {

// The entries of one scheduler. Sorted, the array holds the latest entry
// first and the next one to run last. The schedule owns the entries it
// holds; removed entries pass back to the caller.
class CActionTimeSchedule {
public:
    CActionTimeSchedule() = default;
    virtual ~CActionTimeSchedule();
    CActionTimeSchedule(const CActionTimeSchedule&) = delete;
    CActionTimeSchedule& operator=(const CActionTimeSchedule&) = delete;

    // Appends the entry without sorting. Refuses a null entry, an entry
    // already held and an entry of several (or endless) cycles whose period
    // is 0 ms.
    void addEntry(CActionSchedulerEntry* Entry);
    // Takes out the first element equal to Entry; no effect when absent.
    void removeEntry(CActionSchedulerEntry* Entry);
    // Takes out the entry at Index (std::out_of_range when Index >= size()).
    CActionSchedulerEntry* removeEntryAt(std::size_t Index);
    // Takes out the last element; null when the schedule is empty.
    CActionSchedulerEntry* removeLastExecutedEntry();
    // Takes out the last element and destroys it.
    void deleteLastExecutedEntry();

    // The entry at Index in array order (std::out_of_range when Index >= size()).
    CActionSchedulerEntry* at(std::size_t Index) const;
    // First entry in array order with that start time, else null.
    CActionSchedulerEntry* find(const Kelvo::CDateTime& StartTime) const;
    bool contains(const CActionSchedulerEntry* Entry) const;
    // The last element: the next to run once sorted; null when empty.
    CActionSchedulerEntry* nextScheduledEntry() const;

    // Start calculation of every entry for Now, then sort.
    void updateNextExecTimes(const Kelvo::CDateTime& Now);
    void sort();
    // Sorts after only the last element changed its time: moves it to its
    // place when the others are in order, else sorts all.
    void sortLastChanged();
    bool isEmpty() const { return m_ActionVector.empty(); }
    std::size_t size() const { return m_ActionVector.size(); }
    // Destroys every entry.
    void clear();

private:
    std::vector<CActionSchedulerEntry*> m_ActionVector;
};

} // namespace Vxl
