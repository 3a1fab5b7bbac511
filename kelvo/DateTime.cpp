/*
 * Implements CPeriodOfTime and CDateTime. A CDateTime is a signed millisecond count since the
 * epoch, and calendar fields go through the C library's local-time conversions: mktime one way and
 * localtime_r the other, both under one mutex. Whole seconds are split off with floor division, so
 * times before the epoch keep a millisecond part of 0..999. Arithmetic on the count checks for
 * 64-bit overflow and throws std::out_of_range; field input is checked and throws
 * std::invalid_argument.
 */
#include <kelvo/DateTime.h>
#include <kelvo/TestClock.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <stdexcept>

namespace Kelvo {

namespace {

constexpr int64_t MsecsPerSecond = 1000;
constexpr int64_t MsecsPerDay = 86400 * MsecsPerSecond;

bool isLeapYear(int Year)
{
    // Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    return (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
}

int daysInMonth(int Year, int Month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Month must be 1..12; the caller checks this before calling.
    return Month == 2 && isLeapYear(Year) ? 29 : days[Month - 1];
}

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    // Rounds toward minus infinity: -1500 / 1000 is -1 in C++, and this returns -2.
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The C library's time-zone state, which mktime() re-reads on every call,
// is shared by all threads; the conversions here take turns with it.
std::mutex& timeZoneMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Local broken-down time to seconds since the epoch; throws when the time
// cannot be represented.
time_t fromLocal(struct tm& Fields)
{
    // -1 lets mktime work out whether daylight saving applies.
    Fields.tm_isdst = -1;
    // errno is cleared because -1 is also a valid result, one second before the epoch; only -1
    // with errno set counts as failure.
    errno = 0;
    time_t seconds = 0;
    {
        std::lock_guard<std::mutex> lock(timeZoneMutex());
        seconds = ::mktime(&Fields);
    }
    if (seconds == static_cast<time_t>(-1) && errno != 0) {
        throw std::out_of_range("Date and time cannot be represented");
    }
    return seconds;
}

} // namespace

CPeriodOfTime::CPeriodOfTime(int Days, int Hours, int Minutes, int Seconds, int Msecs)
{
    // Each product fits in 64 bits for any int, and so does their sum.
    int64_t total = static_cast<int64_t>(Days) * MsecsPerDay + static_cast<int64_t>(Hours) * 3600000 +
                    static_cast<int64_t>(Minutes) * 60000 + static_cast<int64_t>(Seconds) * MsecsPerSecond + Msecs;
    // Example: (1, 2, 3, 4, 5) gives 86,400,000 + 7,200,000 + 180,000 + 4,000 + 5 = 93,784,005 ms.
    // Single parts may be negative as long as the total is not.
    if (total < 0) {
        throw std::invalid_argument("A period of time cannot be negative");
    }
    m_Msecs = static_cast<uint64_t>(total);
}

std::ostream& operator<<(std::ostream& Os, const CPeriodOfTime& Period)
{
    uint64_t ms = Period.getMsecs();
    char text[64];
    // 93,784,005 ms prints as "1d 02:03:04.005"; the day count has no fixed width.
    std::snprintf(text, sizeof(text), "%llud %02u:%02u:%02u.%03u",
                  static_cast<unsigned long long>(ms / MsecsPerDay), static_cast<unsigned>(ms / 3600000 % 24),
                  static_cast<unsigned>(ms / 60000 % 60), static_cast<unsigned>(ms / 1000 % 60),
                  static_cast<unsigned>(ms % 1000));
    return Os << text;
}

CDateTime::CDateTime(long SecondsSinceEpoch)
{
    // Multiplies into m_Msecs with an overflow check, throwing instead of wrapping.
    if (__builtin_mul_overflow(static_cast<int64_t>(SecondsSinceEpoch), MsecsPerSecond, &m_Msecs)) {
        throw std::out_of_range("Date and time cannot be represented");
    }
}

CDateTime::CDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int Msec)
{
    // Fields are validated before mktime, which would otherwise quietly normalise, for example, 31
    // April into 1 May.
    if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > daysInMonth(Year, Month) ||
        Hour < 0 || Hour > 23 || Minute < 0 || Minute > 59 || Second < 0 || Second > 59 || Msec < 0 ||
        Msec > 999) {
        throw std::invalid_argument("Invalid date or time");
    }
    struct tm fields {};
    fields.tm_year = Year - 1900;
    fields.tm_mon = Month - 1;
    fields.tm_mday = Day;
    fields.tm_hour = Hour;
    fields.tm_min = Minute;
    fields.tm_sec = Second;
    // The milliseconds are added after conversion, because mktime works only in whole seconds.
    m_Msecs = static_cast<int64_t>(fromLocal(fields)) * MsecsPerSecond + Msec;
}

CDateTime CDateTime::currentDateTime()
{
    // Reads the wall clock through Clock, so an installed test clock decides the result.
    return CDateTime(MsecsTag{}, Clock::wallMs());
}

time_t CDateTime::c_time() const
{
    return static_cast<time_t>(floorDiv(m_Msecs, MsecsPerSecond));
}

struct tm CDateTime::localFields() const
{
    time_t seconds = c_time();
    struct tm fields {};
    // The lock is held while localtime_r reads the shared time-zone state.
    std::lock_guard<std::mutex> lock(timeZoneMutex());
    if (::localtime_r(&seconds, &fields) == nullptr) {
        throw std::out_of_range("Date and time cannot be represented");
    }
    return fields;
}

int CDateTime::getYear() const
{
    return localFields().tm_year + 1900;
}

int CDateTime::getMonth() const
{
    return localFields().tm_mon + 1;
}

int CDateTime::getDay() const
{
    return localFields().tm_mday;
}

int CDateTime::getHour() const
{
    return localFields().tm_hour;
}

int CDateTime::getMinute() const
{
    return localFields().tm_min;
}

int CDateTime::getSecond() const
{
    return localFields().tm_sec;
}

int64_t CDateTime::getMsecsTo(const CDateTime& Other) const
{
    int64_t diff = 0;
    // The result is Other minus this: from 1,000 ms to 500 ms gives -500.
    if (__builtin_sub_overflow(Other.m_Msecs, m_Msecs, &diff)) {
        throw std::out_of_range("Time difference cannot be represented");
    }
    return diff;
}

CDateTime CDateTime::addMSecs(int64_t Msecs) const
{
    int64_t sum = 0;
    if (__builtin_add_overflow(m_Msecs, Msecs, &sum)) {
        throw std::out_of_range("Date and time cannot be represented");
    }
    return CDateTime(MsecsTag{}, sum);
}

CDateTime CDateTime::addDays(int Days) const
{
    struct tm fields = localFields();
    // The millisecond part stays in 0..999 even before the epoch: for -1,500 ms it is 500.
    int64_t msec = m_Msecs - floorDiv(m_Msecs, MsecsPerSecond) * MsecsPerSecond;
    // Days go into tm_mday and mktime normalises the overflow: 31 January plus 1 gives day 32,
    // read as 1 February.
    int64_t mday = static_cast<int64_t>(fields.tm_mday) + Days;
    if (mday > INT32_MAX || mday < INT32_MIN) {
        throw std::out_of_range("Date and time cannot be represented");
    }
    fields.tm_mday = static_cast<int>(mday);
    // fromLocal resets tm_isdst, so across a daylight-saving change the local hour stays and the
    // millisecond count shifts by the offset.
    return CDateTime(MsecsTag{}, static_cast<int64_t>(fromLocal(fields)) * MsecsPerSecond + msec);
}

std::string CDateTime::toString() const
{
    struct tm fields = localFields();
    int msec = static_cast<int>(m_Msecs - floorDiv(m_Msecs, MsecsPerSecond) * MsecsPerSecond);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d.%03d", fields.tm_year + 1900,
                  fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec, msec);
    return text;
}

std::ostream& operator<<(std::ostream& Os, const CDateTime& DateTime)
{
    return Os << DateTime.toString();
}

} // namespace Kelvo
