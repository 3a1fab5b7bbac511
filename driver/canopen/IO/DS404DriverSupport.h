#pragma once
// Result checks and raises shared by the drivers over CiA 404 devices and the
// KS Vario controller. Macros, so that the throw-site line names the place of
// the raise.
#include <common/Exceptions.h>

#include <kelvo/Diag.h>
#include <kelvo/ErrorCodes.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace Vxl {
namespace DS404Driver {

inline const log4cplus::Logger& exceptionLogger()
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger"));
    return Logger;
}

// Format with the code in place of %x (unsigned 32-bit, lower-case
// hexadecimal), at most 255 characters, on the diagnostics logger.
inline void logResult(const char* Format, TErrCode Result)
{
    char Line[256];
    std::snprintf(Line, sizeof(Line), Format, static_cast<unsigned>(static_cast<uint32_t>(Result)));
    LOG4CPLUS_ERROR(Kelvo::Diag::diagLogger(), Line);
}

// Whether Value may be converted to a number of [Min, Max]: never for a value
// that is not finite.
inline bool fits(double Value, double Min, double Max)
{
    return std::isfinite(Value) && Value >= Min && Value <= Max;
}

} // namespace DS404Driver
} // namespace Vxl

// CDeviceAccessException made from a stack code.
#define VXL_DS404_THROW_CODE(ClassText, ErrCode)                                                              \
    do {                                                                                                    \
        const TErrCode Code_ = (ErrCode);                                                                   \
        LOG4CPLUS_ERROR(::Vxl::DS404Driver::exceptionLogger(),                                              \
                        "Exception " ClassText " thrown: "                                                  \
                            << ::Vxl::CDeviceAccessException::buildErrorMessage(                            \
                                   Code_, &::Vxl::defaultErrorToString));                                    \
        throw ::Vxl::CDeviceAccessException(Code_);                                                         \
    } while (false)

// CDeviceAccessException with a text of its own.
#define VXL_DS404_THROW_TEXT(ClassText, Text)                                                                 \
    do {                                                                                                    \
        const std::string Text_ = (Text);                                                                   \
        LOG4CPLUS_ERROR(::Vxl::DS404Driver::exceptionLogger(), "Exception " ClassText " thrown: " << Text_);   \
        throw ::Vxl::CDeviceAccessException(Text_);                                                         \
    } while (false)

// A non-zero result is logged with Format on the diagnostics logger; a
// negative one is raised.
#define VXL_DS404_CHECK(ClassText, Result, Format)                                                            \
    do {                                                                                                    \
        const TErrCode Result_ = (Result);                                                                  \
        if (Result_ != 0)                                                                                   \
            ::Vxl::DS404Driver::logResult(Format, Result_);                                                 \
        if (Result_ < 0)                                                                                    \
            VXL_DS404_THROW_CODE(ClassText, Result_);                                                       \
    } while (false)

// A negative result is raised without a diagnostics line.
#define VXL_DS404_RAISE(ClassText, Result)                                                                    \
    do {                                                                                                    \
        const TErrCode Result_ = (Result);                                                                  \
        if (Result_ < 0)                                                                                    \
            VXL_DS404_THROW_CODE(ClassText, Result_);                                                       \
    } while (false)

// COutOfRangeException "Value out of device range." for a value that is not
// finite or outside [Min, Max]; nothing is sent.
#define VXL_DS404_CHECK_RANGE(Value, Min, Max)                                                                \
    do {                                                                                                    \
        const double Value_ = (Value);                                                                      \
        if (!::Vxl::DS404Driver::fits(Value_, (Min), (Max))) {                                              \
            ::Vxl::logOutOfRangeThrown("COutOfRangeException", Value_, (Min), (Max),                        \
                                       "Value out of device range.");                                        \
            throw ::Vxl::COutOfRangeException((Min), Value_, (Max), "Value out of device range.");          \
        }                                                                                                   \
    } while (false)
