#pragma once
// Internals of the batch functions that the tests look at.
#include <cstddef>

namespace Kelvo {
class CAlarmTimerManager;
}

namespace Vxl {
namespace PumpApi {

// Number of pumps that have a batch scheduler.
std::size_t schedulerCount();

// The timer manager that schedulers made from now on run on (not owned; it
// must outlive them). Null, the default, gives each pump's scheduler a
// manager and thread of its own.
void setSchedulerTimerManager(Kelvo::CAlarmTimerManager* Manager);

} // namespace PumpApi
} // namespace Vxl
