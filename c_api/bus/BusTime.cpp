/*
 * C entry points that convert between a seconds time value and calendar fields or text, all
 * through Kelvo::CDateTime. Every incoming time value passes through toDateTime, which rejects
 * values that cannot become a long or a local date. No call uses guarded: each one checks its
 * pointers and catches exceptions itself, and every failure returns ERR_INVALID.
 */
#include <c_api/bus/CApiSupport.h>

#include <kelvo/DateTime.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdint>
#include <limits>

using namespace Vxl::CApi;

namespace {

log4cplus::Logger capiLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CApiLogger"));
}

// The date-time of a time value; false when the calendar cannot hold it.
bool toDateTime(unsigned long Time, Kelvo::CDateTime& DateTime)
{
    // Above LONG_MAX the cast to long would turn negative, so ULONG_MAX would read as -1.
    if (Time > static_cast<unsigned long>(std::numeric_limits<long>::max())) {
        return false;
    }
    try {
        DateTime = Kelvo::CDateTime(static_cast<long>(Time));
        DateTime.getYear(); // local fields exist
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

extern "C" {

long VXB_GetCurrentTime(unsigned long* pTime)
{
    if (!pTime) {
        return ERR_INVALID;
    }
    const time_t Now = Kelvo::CDateTime::currentDateTime().c_time();
    // A moment before the epoch has a negative value, which an unsigned output cannot carry.
    if (Now < 0) {
        return ERR_INVALID;
    }
    *pTime = static_cast<unsigned long>(Now);
    return OK;
}

long VXB_TimeToStr(unsigned long Time, char* pTimeStrBuf, unsigned char BufSize)
{
    Kelvo::CDateTime DateTime;
    if (!pTimeStrBuf || !toDateTime(Time, DateTime)) {
        return ERR_INVALID;
    }
    try {
        // BufSize is an unsigned char, so at most 254 characters plus the zero are written. A size
        // of 0 returns OK with nothing copied.
        return copyText(DateTime.toString(), pTimeStrBuf, BufSize);
    } catch (...) {
        return ERR_INVALID;
    }
}

long VXB_MakeTime(unsigned short Year, unsigned char Month, unsigned short Day, unsigned char Hour,
                  unsigned char Minute, unsigned char Second, unsigned long* pTime)
{
    if (!pTime) {
        return ERR_INVALID;
    }
    try {
        // The byte fields are widened to unsigned so that the stream prints them as numbers, not
        // as characters.
        LOG4CPLUS_TRACE(capiLogger(), "VXB_MakeTime Y " << Year << " M " << unsigned(Month) << "D " << Day << " H "
                                                        << unsigned(Hour) << " m " << unsigned(Minute) << " s "
                                                        << unsigned(Second));
        const Kelvo::CDateTime DateTime(Year, Month, Day, Hour, Minute, Second, 0);
        LOG4CPLUS_TRACE(capiLogger(), "CDateTime " << DateTime.toString());
        const time_t Seconds = DateTime.c_time();
        // A date before the epoch gives a negative value and is refused rather than wrapped into a
        // huge unsigned time.
        if (Seconds < 0) {
            return ERR_INVALID;
        }
        *pTime = static_cast<unsigned long>(Seconds);
        return OK;
    } catch (...) {
        // Fields the calendar rejects.
        return ERR_INVALID;
    }
}

long VXB_SplitTime(unsigned long Time, unsigned short* pYear, unsigned char* pMonth, unsigned short* pDay,
                   unsigned char* pHour, unsigned char* pMinute, unsigned char* pSecond)
{
    if (!pYear || !pMonth || !pDay || !pHour || !pMinute || !pSecond) {
        return ERR_INVALID;
    }
    Kelvo::CDateTime DateTime;
    if (!toDateTime(Time, DateTime)) {
        return ERR_INVALID;
    }
    try {
        // All six fields are read into locals first, so an exception from any getter leaves every
        // output unchanged.
        const int Year = DateTime.getYear();
        const int Month = DateTime.getMonth();
        const int Day = DateTime.getDay();
        const int Hour = DateTime.getHour();
        const int Minute = DateTime.getMinute();
        const int Second = DateTime.getSecond();
        LOG4CPLUS_TRACE(capiLogger(), "VXB_SplitTime Y " << DateTime.toString());
        LOG4CPLUS_TRACE(capiLogger(), "Results " << Year << " M " << Month << "D " << Day << " H " << Hour << " m "
                                                 << Minute << " s " << Second);
        *pYear = static_cast<unsigned short>(Year);
        *pMonth = static_cast<unsigned char>(Month);
        *pDay = static_cast<unsigned short>(Day);
        *pHour = static_cast<unsigned char>(Hour);
        *pMinute = static_cast<unsigned char>(Minute);
        *pSecond = static_cast<unsigned char>(Second);
        return OK;
    } catch (...) {
        return ERR_INVALID;
    }
}

} // extern "C"
