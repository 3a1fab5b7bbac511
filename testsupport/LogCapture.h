#pragma once
// Records what named log4cplus loggers write, for assertions in tests.
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>

#include <mutex>
#include <string>
#include <vector>

namespace VxlTest {

struct LogRecord {
    std::string logger;
    log4cplus::LogLevel level;
    std::string text;
    std::string file;  // source file and line of the logging call, when known
    int line = 0;
};

class LogCapture {
public:
    // Captures the given loggers; their level is set to `level` until the
    // capture is destroyed, when the previous levels are restored.
    explicit LogCapture(std::vector<std::string> loggers,
                        log4cplus::LogLevel level = log4cplus::TRACE_LOG_LEVEL);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogRecord> records() const;
    // Records of one logger (and, if given, one level).
    std::vector<LogRecord> records(const std::string& logger) const;
    std::vector<std::string> texts(const std::string& logger) const;
    bool contains(const std::string& logger, log4cplus::LogLevel level, const std::string& text) const;
    // True when some record of the logger contains `fragment`.
    bool containsFragment(const std::string& logger, const std::string& fragment) const;
    void setLevel(const std::string& logger, log4cplus::LogLevel level);
    void clear();

private:
    class Appender;
    struct Saved {
        std::string name;
        log4cplus::LogLevel level;
        bool additivity;
    };
    std::vector<Saved> m_Saved;
    log4cplus::SharedAppenderPtr m_Appender;
    Appender* m_pAppender;
};

} // namespace VxlTest
