/*
 * Logs the message before throwing, so it is recorded even when a caller catches and discards the
 * exception.
 */
#include <qtfundra/ExceptionLog.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <stdexcept>

namespace QtVorlix {

void throwInvalidArgument(const std::string& Message)
{
    LOG4CPLUS_ERROR(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("ExceptionLogger")),
                    "Exception " << "std::invalid_argument" << " thrown: " << Message);
    throw std::invalid_argument(Message);
}

} // namespace QtVorlix
