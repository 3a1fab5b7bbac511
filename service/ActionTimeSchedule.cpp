/*
 * Holds a scheduler's entries as owned pointers, ordered by
 * CActionSchedulerEntry::earlierStartTime so that the back is the earliest pending entry. addEntry
 * appends without sorting. The order is only known after sort(), updateNextExecTimes() or
 * sortLastChanged(), and nextScheduledEntry() simply reads the back. Removed entries go back
 * undestroyed, while clear() and the destructor destroy what is held.
 */
#include <service/ActionSchedulerException.h>
#include <service/ActionTimeSchedule.h>
#include <service/ThrowLogged.h>

#include <algorithm>
#include <stdexcept>

namespace Vxl {

using SchedulerDetail::throwLogged;

CActionTimeSchedule::~CActionTimeSchedule()
{
    clear();
}

void CActionTimeSchedule::addEntry(CActionSchedulerEntry* Entry)
{
    if (Entry == nullptr) {
        throwLogged<std::invalid_argument>("std::invalid_argument", "Action scheduler entry is a null reference.");
    }
    // The duplicate check compares pointers, and it is a linear search.
    if (contains(Entry)) {
        throwLogged<CActionSchedulerException>("CActionSchedulerException", "Action entry already in time schedule.");
    }
    // Cycles of 0 (endless) count as several, so only an entry of one cycle may have a zero
    // period.
    if (Entry->cycles() != 1 && Entry->period().getMsecs() == 0) {
        throwLogged<std::invalid_argument>("std::invalid_argument",
                                           "The scheduler entry contains  an invalid configuration. The number of "
                                           "cycles is not 0 but the cycle time is 0 - this is not allowed");
    }
    // The entry is taken over only after every check passes. A refused entry stays the caller's.
    m_ActionVector.push_back(Entry);
}

void CActionTimeSchedule::removeEntry(CActionSchedulerEntry* Entry)
{
    auto it = std::find(m_ActionVector.begin(), m_ActionVector.end(), Entry);
    if (it != m_ActionVector.end()) {
        // Erasing keeps the order of the other elements.
        m_ActionVector.erase(it);
    }
}

CActionSchedulerEntry* CActionTimeSchedule::removeEntryAt(std::size_t Index)
{
    // at() throws before anything is erased.
    CActionSchedulerEntry* entry = m_ActionVector.at(Index);
    m_ActionVector.erase(m_ActionVector.begin() + static_cast<std::ptrdiff_t>(Index));
    return entry;
}

CActionSchedulerEntry* CActionTimeSchedule::removeLastExecutedEntry()
{
    if (m_ActionVector.empty()) {
        return nullptr;
    }
    CActionSchedulerEntry* entry = m_ActionVector.back();
    m_ActionVector.pop_back();
    return entry;
}

void CActionTimeSchedule::deleteLastExecutedEntry()
{
    delete removeLastExecutedEntry();
}

CActionSchedulerEntry* CActionTimeSchedule::at(std::size_t Index) const
{
    return m_ActionVector.at(Index);
}

CActionSchedulerEntry* CActionTimeSchedule::find(const Kelvo::CDateTime& StartTime) const
{
    for (CActionSchedulerEntry* entry : m_ActionVector) {
        if (entry->startTime() == StartTime) {
            return entry;
        }
    }
    return nullptr;
}

bool CActionTimeSchedule::contains(const CActionSchedulerEntry* Entry) const
{
    return std::find(m_ActionVector.begin(), m_ActionVector.end(), Entry) != m_ActionVector.end();
}

CActionSchedulerEntry* CActionTimeSchedule::nextScheduledEntry() const
{
    return m_ActionVector.empty() ? nullptr : m_ActionVector.back();
}

void CActionTimeSchedule::updateNextExecTimes(const Kelvo::CDateTime& Now)
{
    for (CActionSchedulerEntry* entry : m_ActionVector) {
        entry->updateNextExecTime(Now);
    }
    sort();
}

void CActionTimeSchedule::sort()
{
    // std::sort is not stable, so entries with equal times may change places.
    std::sort(m_ActionVector.begin(), m_ActionVector.end(), &CActionSchedulerEntry::earlierStartTime);
}

void CActionTimeSchedule::sortLastChanged()
{
    if (m_ActionVector.size() < 2) {
        return;
    }
    const auto last = m_ActionVector.end() - 1;
    // The elements before the last must be in order for the binary search below.
    if (!std::is_sorted(m_ActionVector.begin(), last, &CActionSchedulerEntry::earlierStartTime)) {
        sort();
        return;
    }
    const auto place =
        std::upper_bound(m_ActionVector.begin(), last, *last, &CActionSchedulerEntry::earlierStartTime);
    std::rotate(place, last, m_ActionVector.end());
}

void CActionTimeSchedule::clear()
{
    std::vector<CActionSchedulerEntry*> entries;
    // The array is emptied before any entry is destroyed, so it never holds a destroyed entry.
    entries.swap(m_ActionVector);
    for (CActionSchedulerEntry* entry : entries) {
        delete entry;
    }
}

} // namespace Vxl
