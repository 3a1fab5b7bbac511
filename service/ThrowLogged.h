#pragma once
// Throw sites of the scheduler log the exception before throwing it.
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <string>

namespace Vxl {
namespace SchedulerDetail {

template <class Exception>
[[noreturn]] void throwLogged(const char* TypeName, const std::string& Message)
{
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance("ExceptionLogger"),
                    "Exception " << TypeName << " thrown: " << Message);
    throw Exception(Message);
}

} // namespace SchedulerDetail
} // namespace Vxl
