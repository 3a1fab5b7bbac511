#pragma once
#include <cstdint>
#include <ctime>
#include <iosfwd>
#include <string>

namespace Kelvo {

// A time span in milliseconds.
class CPeriodOfTime {
public:
    // Throws std::invalid_argument when the parts add up to a negative span
    // or one too long to hold.
    explicit CPeriodOfTime(int Days = 0, int Hours = 0, int Minutes = 0, int Seconds = 0, int Msecs = 0);
    uint64_t getMsecs() const { return m_Msecs; }

private:
    uint64_t m_Msecs;
};
// "1d 02:03:04.005"
std::ostream& operator<<(std::ostream& Os, const CPeriodOfTime& Period);

// A point in time with millisecond resolution, held as milliseconds since the
// epoch. Calendar fields are read and given in local time.
class CDateTime {
public:
    // The epoch.
    CDateTime() = default;
    // Whole seconds since the epoch.
    explicit CDateTime(long SecondsSinceEpoch);
    // Local date and time; throws std::invalid_argument for fields out of
    // their ranges (month 1..12, day 1..days of the month, hour 0..23,
    // minute and second 0..59, millisecond 0..999).
    CDateTime(int Year, int Month, int Day, int Hour = 0, int Minute = 0, int Second = 0, int Msec = 0);

    static CDateTime currentDateTime();

    // Whole seconds since the epoch (rounded down).
    time_t c_time() const;
    int getYear() const;
    int getMonth() const;
    int getDay() const;
    int getHour() const;
    int getMinute() const;
    int getSecond() const;

    // Signed milliseconds from this point to Other.
    int64_t getMsecsTo(const CDateTime& Other) const;
    CDateTime addMSecs(int64_t Msecs) const;
    // Adds calendar days in local time (the wall-clock time stays).
    CDateTime addDays(int Days) const;

    bool operator==(const CDateTime& Other) const { return m_Msecs == Other.m_Msecs; }
    bool operator!=(const CDateTime& Other) const { return m_Msecs != Other.m_Msecs; }
    bool operator<(const CDateTime& Other) const { return m_Msecs < Other.m_Msecs; }
    bool operator>(const CDateTime& Other) const { return m_Msecs > Other.m_Msecs; }

    // "yyyy-MM-dd hh:mm:ss.zzz", local time.
    std::string toString() const;

private:
    struct MsecsTag {};
    CDateTime(MsecsTag, int64_t Msecs) : m_Msecs(Msecs) {}
    struct tm localFields() const;

    int64_t m_Msecs = 0;
};
std::ostream& operator<<(std::ostream& Os, const CDateTime& DateTime);

} // namespace Kelvo
