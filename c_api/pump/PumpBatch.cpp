// Timed batch dosing: one action scheduler per pump, whose entries are timed
// dosages.
#include <c_api/CloseHooks.h>
#include <c_api/pump/PumpApiSupport.h>
#include <c_api/pump/PumpBatch.h>

#include <device/pump/IPumpInterface.h>
#include <service/ActionScheduler.h>

#include <kelvo/AlarmTimer.h>
#include <kelvo/DateTime.h>
#include <kelvo/Mutex.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

using namespace Vxl;
using namespace Vxl::PumpApi;

namespace Vxl {
namespace PumpApi {

namespace {

const char* const TextNotABatchEntry = "The given handle is not a batch entry handle.";
constexpr unsigned long MaxCycles = 4294967295UL;
constexpr unsigned long MaxPeriodSecs = 2147483647UL;

// The schedulers of all pumps, each with a timer thread of its own, so that
// the dosages of different pumps run independently. The map's mutex guards
// the map only: a scheduler is called with a shared copy taken under it,
// never with the mutex held, because a scheduler's lock is held for as long
// as its dosage runs.
struct CSchedulerTable {
    ~CSchedulerTable() { clear(); }

    void clear()
    {
        std::map<IPumpInterface*, std::shared_ptr<CActionScheduler>> dropped;
        {
            std::lock_guard<std::mutex> lock(Mutex);
            dropped.swap(ActionSchedulerMap);
        }
        for (auto& entry : dropped) {
            entry.second->stop();
        }
        // Each scheduler waits for a dosage in progress, then frees its
        // entries with their dosages.
        dropped.clear();
    }

    // Every scheduler, in map order.
    std::vector<std::shared_ptr<CActionScheduler>> schedulers()
    {
        std::lock_guard<std::mutex> lock(Mutex);
        std::vector<std::shared_ptr<CActionScheduler>> all;
        all.reserve(ActionSchedulerMap.size());
        for (auto& entry : ActionSchedulerMap) {
            all.push_back(entry.second);
        }
        return all;
    }

    std::mutex Mutex;
    std::map<IPumpInterface*, std::shared_ptr<CActionScheduler>> ActionSchedulerMap;
    // Null: each scheduler makes its own.
    Kelvo::CAlarmTimerManager* TimerManager = nullptr;
};

CSchedulerTable& schedulerTable()
{
    static CSchedulerTable table;
    return table;
}

void tearDownSchedulers()
{
    schedulerTable().clear();
}

// Made and hooked in when the library is loaded.
[[maybe_unused]] const bool s_Loaded = [] {
    schedulerTable();
    Vxl::CApi::registerCloseHook(&tearDownSchedulers);
    return true;
}();

// The pump's scheduler, made on first use.
std::shared_ptr<CActionScheduler> getActionScheduler(IPumpInterface* Pump)
{
    CSchedulerTable& table = schedulerTable();
    std::lock_guard<std::mutex> lock(table.Mutex);
    std::shared_ptr<CActionScheduler>& scheduler = table.ActionSchedulerMap[Pump];
    if (!scheduler) {
        scheduler = std::make_shared<CActionScheduler>(table.TimerManager);
    }
    return scheduler;
}

// Runs Body(scheduler, pump) for a valid pump handle under the ladder.
template <class Body>
long withScheduler(dev_hdl Handle, Body&& body) noexcept
{
    return withPump(Handle, [&](IPumpInterface* pump) -> long {
        const std::shared_ptr<CActionScheduler> scheduler = getActionScheduler(pump);
        return body(*scheduler, pump);
    });
}

// Writes the parameters of Entry when Scheduler holds it; false otherwise.
// The caller holds the scheduler's lock.
bool readEntryOf(const CActionScheduler& Scheduler, const CActionSchedulerEntry* Entry, double* pVolume,
                 double* pFlow, unsigned long* pTime, unsigned long* pCycles, unsigned long* pPeriodSecs)
{
    if (!Scheduler.containsEntry(Entry)) {
        return false;
    }
    const CTimeTriggeredDosage* dosage = Entry->action<CTimeTriggeredDosage>();
    if (dosage == nullptr) {
        throw std::bad_cast();
    }
    *pVolume = dosage->volume();
    *pFlow = dosage->flow();
    *pCycles = Entry->cycles();
    *pTime = static_cast<unsigned long>(Entry->startTime().c_time());
    *pPeriodSecs = static_cast<unsigned long>(Entry->period().getMsecs() / 1000);
    return true;
}

Kelvo::CDateTime timeOf(unsigned long Seconds)
{
    return Kelvo::CDateTime(static_cast<long>(Seconds));
}

long notFound(const Kelvo::CDateTime& Time)
{
    logError("No dosage task with start time " + Time.toString() + " found.");
    return ERR_NOT_FOUND;
}

} // namespace

std::size_t schedulerCount()
{
    CSchedulerTable& table = schedulerTable();
    std::lock_guard<std::mutex> lock(table.Mutex);
    return table.ActionSchedulerMap.size();
}

void setSchedulerTimerManager(Kelvo::CAlarmTimerManager* Manager)
{
    CSchedulerTable& table = schedulerTable();
    std::lock_guard<std::mutex> lock(table.Mutex);
    table.TimerManager = Manager;
}

} // namespace PumpApi
} // namespace Vxl

extern "C" {

long VXP_GetBatchListSize(dev_hdl hPump)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface*) -> long {
        return static_cast<long>(scheduler.size());
    });
}

long VXP_ClearBatchList(dev_hdl hPump)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface*) -> long {
        scheduler.clear();
        return OK;
    });
}

long VXP_GetBatchEntryAtIndex(dev_hdl hPump, unsigned long Index, dev_hdl* pBatchEntryHdl)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface*) -> long {
        if (pBatchEntryHdl == nullptr) {
            return ERR_INVALID;
        }
        *pBatchEntryHdl = toHandle(scheduler.entryAt(Index));
        return OK;
    });
}

long VXP_GetBatchEntry(dev_hdl hPump, unsigned long Time, dev_hdl* pBatchEntryHdl)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface*) -> long {
        if (pBatchEntryHdl == nullptr) {
            return ERR_INVALID;
        }
        const Kelvo::CDateTime start = timeOf(Time);
        CActionSchedulerEntry* entry = scheduler.findEntry(start);
        *pBatchEntryHdl = toHandle(entry);
        return entry != nullptr ? OK : notFound(start);
    });
}

long VXP_AddBatchEntry(dev_hdl hPump, double Volume, double Flow, unsigned long Time, unsigned long Cycles,
                       unsigned long PeriodSecs)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface* pump) -> long {
        // Larger counts would be cut short (cycles 2^32 would mean endless).
        if (Cycles > MaxCycles || PeriodSecs > MaxPeriodSecs) {
            return ERR_INVALID;
        }
        // Refused now by the rule the pump applies when it is due, rather
        // than dropped then.
        checkPumpVolume(pump, Volume, Flow);
        const Kelvo::CDateTime start = timeOf(Time);
        const Kelvo::CPeriodOfTime period(0, 0, 0, static_cast<int>(PeriodSecs), 0);
        std::unique_ptr<CTimeTriggeredDosage> dosage(new CTimeTriggeredDosage(pump, Volume, Flow));
        std::unique_ptr<CActionSchedulerEntry> entry(
            new CActionSchedulerEntry(dosage.get(), start, static_cast<uint32_t>(Cycles), period, true));
        dosage.release();
        entry->setDeleteOnFinished(true);
        Kelvo::CGuard guard(scheduler.criticalSection());
        try {
            scheduler.addEntry(entry.get());
        } catch (...) {
            if (scheduler.containsEntry(entry.get())) {
                entry.release(); // accepted before the failure: the schedule holds it
            }
            throw;
        }
        entry.release();
        return OK;
    });
}

long VXP_RemoveBatchEntry(dev_hdl hPump, unsigned long Time)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface*) -> long {
        const Kelvo::CDateTime start = timeOf(Time);
        // Held so that no dosage finishes and frees the entry in between.
        Kelvo::CGuard guard(scheduler.criticalSection());
        CActionSchedulerEntry* entry = scheduler.findEntry(start);
        if (entry == nullptr) {
            return notFound(start);
        }
        scheduler.removeEntry(entry);
        delete entry;
        return OK;
    });
}

long VXP_StartBatchProcessing(dev_hdl hPump)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface*) -> long {
        scheduler.start();
        return OK;
    });
}

long VXP_StopBatchProcessing(dev_hdl hPump)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface*) -> long {
        scheduler.stop();
        return OK;
    });
}

long VXP_IsBatchRunning(dev_hdl hPump)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface*) -> long {
        return scheduler.isRunning() ? 1 : 0;
    });
}

long VXP_GetNextDosageTime(dev_hdl hPump)
{
    return withScheduler(hPump, [&](CActionScheduler& scheduler, IPumpInterface*) -> long {
        return static_cast<long>(scheduler.nextActionExcecutionTime().c_time());
    });
}

long VXP_GetBatchEntryParam(dev_hdl BatchEntryHdl, double* pVolume, double* pFlow, unsigned long* pTime,
                            unsigned long* pCycles, unsigned long* pPeriodSecs)
{
    return guarded([&]() -> long {
        if (pVolume == nullptr || pFlow == nullptr || pTime == nullptr || pCycles == nullptr ||
            pPeriodSecs == nullptr) {
            return ERR_INVALID;
        }
        if (BatchEntryHdl == 0) {
            return refuse(TextNotABatchEntry);
        }
        const CActionSchedulerEntry* wanted = toPointer<CActionSchedulerEntry>(BatchEntryHdl);
        // The schedulers that are free are asked first, so that a dosage in
        // progress holds up only a look-up that needs its scheduler.
        std::vector<std::shared_ptr<CActionScheduler>> busy;
        for (const auto& scheduler : schedulerTable().schedulers()) {
            Kelvo::CMutex* lock = scheduler->criticalSection();
            if (!lock->tryLock()) {
                busy.push_back(scheduler);
                continue;
            }
            bool found = false;
            try {
                found = readEntryOf(*scheduler, wanted, pVolume, pFlow, pTime, pCycles, pPeriodSecs);
            } catch (...) {
                lock->unlock();
                throw;
            }
            lock->unlock();
            if (found) {
                return OK;
            }
        }
        for (const auto& scheduler : busy) {
            Kelvo::CGuard guard(scheduler->criticalSection());
            if (readEntryOf(*scheduler, wanted, pVolume, pFlow, pTime, pCycles, pPeriodSecs)) {
                return OK;
            }
        }
        return refuse(TextNotABatchEntry);
    });
}

} // extern "C"
