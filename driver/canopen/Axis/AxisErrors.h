#pragma once
// Throw-site helpers of the axis drivers: each writes its line on
// "ExceptionLogger" where the driver raises, so that the log names that place.
#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <limits>
#include <string>

namespace Vxl {
namespace AxisDetail {

inline const log4cplus::Logger& exceptionLogger()
{
    static const log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger"));
    return Logger;
}

// A value for an integer drive object of type T: NaN, infinite or outside
// the type raises COutOfRangeException; inside it is truncated toward zero.
template <typename T>
T checkedDeviceValue(double Value)
{
    const double Min = static_cast<double>(std::numeric_limits<T>::min());
    const double Max = static_cast<double>(std::numeric_limits<T>::max());
    // Truncation keeps everything above Min - 1 and below Max + 1.
    if (!(Value > Min - 1.0 && Value < Max + 1.0)) {
        const std::string Message = "Value out of device range.";
        logOutOfRangeThrown("COutOfRangeException", Value, Min, Max, Message);
        throw COutOfRangeException(Min, Value, Max, Message);
    }
    return static_cast<T>(Value);
}

// Accelerations: NaN is refused, values beyond the type saturate.
inline uint32_t saturatedAcceleration(double Value)
{
    if (std::isnan(Value))
        return checkedDeviceValue<uint32_t>(Value);
    if (Value <= 0.0)
        return 0;
    if (Value >= 4294967295.0)
        return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(Value);
}

} // namespace AxisDetail
} // namespace Vxl

// A negative stack result becomes CDeviceAccessException.
#define VXL_AXIS_CHECK(Call)                                                                             \
    do {                                                                                                 \
        const TErrCode Code_ = (Call);                                                                   \
        if (Code_ < 0) {                                                                                 \
            LOG4CPLUS_ERROR(::Vxl::AxisDetail::exceptionLogger(),                                        \
                            "Exception Vxl::CDeviceAccessException thrown: "                             \
                                << ::Vxl::CDeviceAccessException::buildErrorMessage(                     \
                                       Code_, &::Vxl::defaultErrorToString));                            \
            throw ::Vxl::CDeviceAccessException(Code_);                                                  \
        }                                                                                                \
    } while (false)

// A missing operation mode (or other object) of the drive.
#define VXL_AXIS_THROW_IF_NULL(Pointer, Message)                                                         \
    do {                                                                                                 \
        if ((Pointer) == nullptr) {                                                                      \
            const std::string Message_ = (Message);                                                      \
            LOG4CPLUS_ERROR(::Vxl::AxisDetail::exceptionLogger(),                                        \
                            "Exception Vxl::CNullPointerException thrown: " << Message_);                \
            throw ::Vxl::CNullPointerException(Message_);                                                \
        }                                                                                                \
    } while (false)
