/*
 * Replaces the clock with an installed function pointer, held atomically so it can be swapped
 * while other threads read the time.
 */
#include <qtfundra/DateTimeSource.h>

#include <atomic>

namespace QtVorlix {
namespace DateTimeSource {

namespace {
std::atomic<CurrentDateTimeFunction> s_Function{nullptr};
}

void setCurrentDateTimeFunction(CurrentDateTimeFunction Function)
{
    s_Function.store(Function);
}

QDateTime currentDateTime()
{
    const CurrentDateTimeFunction Function = s_Function.load();
    return Function ? Function() : QDateTime::currentDateTime();
}

} // namespace DateTimeSource
} // namespace QtVorlix
