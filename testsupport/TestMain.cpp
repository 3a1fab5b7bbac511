// Main of every test executable: log4cplus is initialised once and the root
// logger writes nowhere, so tests see only what LogCapture records.
#include <gtest/gtest.h>
#include <log4cplus/initializer.h>
#include <log4cplus/logger.h>
#include <log4cplus/nullappender.h>

int main(int argc, char** argv)
{
    log4cplus::Initializer initializer;
    auto root = log4cplus::Logger::getRoot();
    root.removeAllAppenders();
    root.addAppender(log4cplus::SharedAppenderPtr(new log4cplus::NullAppender));
    root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
