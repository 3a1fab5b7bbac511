/*
 * Captures log output by attaching one shared appender to each named logger. The appender copies
 * every event into a mutex-guarded vector, and every query works on a copy of it. The constructor
 * saves each logger's level and additivity before setting the new level, and the destructor
 * detaches the appender and puts both back.
 */
#include "testsupport/LogCapture.h"

#include <log4cplus/spi/loggingevent.h>

namespace VxlTest {

class LogCapture::Appender : public log4cplus::Appender {
public:
    Appender() { setName(LOG4CPLUS_TEXT("VxlTestLogCapture")); }
    // log4cplus expects each derived appender to call destructorImpl in its own destructor.
    ~Appender() override { destructorImpl(); }
    void close() override {}

    std::vector<LogRecord> records() const
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Records;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Records.clear();
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        // Events can arrive from timer and action threads, so appends and reads share this mutex.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Records.push_back({event.getLoggerName(), event.getLogLevel(), event.getMessage(), event.getFile(), event.getLine()});
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<LogRecord> m_Records;
};

LogCapture::LogCapture(std::vector<std::string> loggers, log4cplus::LogLevel level)
    : m_pAppender(new Appender)
{
    // The shared pointer owns the appender; the raw pointer gives the queries its concrete type
    // without a cast.
    m_Appender = log4cplus::SharedAppenderPtr(m_pAppender);
    for (const auto& name : loggers) {
        auto logger = log4cplus::Logger::getInstance(name);
        m_Saved.push_back({name, logger.getLogLevel(), logger.getAdditivity()});
        logger.setLogLevel(level);
        logger.addAppender(m_Appender);
    }
}

LogCapture::~LogCapture()
{
    for (const auto& saved : m_Saved) {
        auto logger = log4cplus::Logger::getInstance(saved.name);
        logger.removeAppender(m_Appender);
        logger.setLogLevel(saved.level);
        logger.setAdditivity(saved.additivity);
    }
}

// Each query takes a copy of the records, so records added meanwhile do not disturb it.
std::vector<LogRecord> LogCapture::records() const { return m_pAppender->records(); }

std::vector<LogRecord> LogCapture::records(const std::string& logger) const
{
    std::vector<LogRecord> result;
    for (auto& r : m_pAppender->records())
        if (r.logger == logger)
            result.push_back(r);
    return result;
}

std::vector<std::string> LogCapture::texts(const std::string& logger) const
{
    std::vector<std::string> result;
    for (auto& r : records(logger))
        result.push_back(r.text);
    return result;
}

// Matches the whole text; containsFragment matches a substring instead.
bool LogCapture::contains(const std::string& logger, log4cplus::LogLevel level, const std::string& text) const
{
    for (auto& r : m_pAppender->records())
        if (r.logger == logger && r.level == level && r.text == text)
            return true;
    return false;
}

bool LogCapture::containsFragment(const std::string& logger, const std::string& fragment) const
{
    for (auto& r : m_pAppender->records())
        if (r.logger == logger && r.text.find(fragment) != std::string::npos)
            return true;
    return false;
}

// The change is not recorded; the destructor puts back only the levels saved for the captured
// loggers.
void LogCapture::setLevel(const std::string& logger, log4cplus::LogLevel level)
{
    log4cplus::Logger::getInstance(logger).setLogLevel(level);
}

// Drops the stored records; the appender stays attached and keeps recording.
void LogCapture::clear() { m_pAppender->clear(); }

} // namespace VxlTest
