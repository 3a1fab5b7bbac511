/*
 * Tests CLinuxPollingADC, which reads one number from a file path on each call. tryRead returns 0
 * and stores the value, or returns a negative code and leaves the output untouched; read returns
 * the value or NaN. The cases cover number parsing, the content size limit, and refusal of file
 * kinds other than regular files and character devices, checked with a FIFO, a directory and
 * /dev/null.
 */
#include <kelvo/LinuxPollingADC.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

using Kelvo::CLinuxPollingADC;

namespace {

TEST(LinuxPollingADC, ReadsTheFileAnewOnEveryCall)
{
    VxlTest::TempDir Dir;
    // One object reads the file twice; the rewritten content is seen, so nothing is cached, and
    // surrounding whitespace is accepted.
    const CLinuxPollingADC Adc(Dir.write("in_voltage0_raw", "1.5\n"));
    EXPECT_EQ(1.5f, Adc.read());
    Dir.write("in_voltage0_raw", "  -2047 \n");
    float Value = 0.0f;
    EXPECT_EQ(0, Adc.tryRead(Value));
    EXPECT_EQ(-2047.0f, Value);
}

TEST(LinuxPollingADC, ContentThatIsNotOneNumberIsRefused)
{
    VxlTest::TempDir Dir;
    // Refused: empty or blank text, words, two numbers, trailing units, nan and inf, 1e60 which
    // exceeds the float range, hex, and MAX_CONTENT_SIZE + 2 bytes; each gives -22, Value stays 7
    // and read gives NaN.
    for (const std::string& Text : std::vector<std::string>{"", "\n", "abc", "1.5 2", "12V", "nan", "inf", "1e60", "0x10",
                                   std::string(CLinuxPollingADC::MAX_CONTENT_SIZE + 1, ' ') + "1"}) {
        SCOPED_TRACE("content \"" + Text + "\"");
        const CLinuxPollingADC Adc(Dir.write("value", Text));
        float Value = 7.0f;
        EXPECT_EQ(-22, Adc.tryRead(Value));
        EXPECT_EQ(7.0f, Value);
        EXPECT_TRUE(std::isnan(Adc.read()));
    }
}

TEST(LinuxPollingADC, UnreadableFilesGiveTheNegatedErrorNumber)
{
    VxlTest::TempDir Dir;
    float Value = 0.0f;
    EXPECT_EQ(-2, CLinuxPollingADC(Dir.file("missing")).tryRead(Value));
    EXPECT_TRUE(std::isnan(CLinuxPollingADC(Dir.file("missing")).read()));
}

TEST(LinuxPollingADC, OnlyRegularFilesAndCharacterDevicesAreRead)
{
    VxlTest::TempDir Dir;
    const std::string Fifo = Dir.file("fifo");
    ASSERT_EQ(0, ::mkfifo(Fifo.c_str(), 0600));
    // A writer that waits for a reader and then offers a number: a reader
    // that opened the FIFO as a file would wait for it and then take it.
    std::thread Writer([&Fifo] {
        // SIGPIPE is blocked on this thread so that writing after the reader closes fails instead
        // of ending the process.
        sigset_t Pipe;
        sigemptyset(&Pipe);
        sigaddset(&Pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &Pipe, nullptr);
        // Opening for writing blocks until some reader opens the FIFO.
        const int Fd = ::open(Fifo.c_str(), O_WRONLY | O_CLOEXEC);
        if (Fd >= 0) {
            (void)!::write(Fd, "1.5\n", 4);
            ::close(Fd);
        }
    });
    // Captures DiagLogger output to check the reason logged for each refusal.
    VxlTest::LogCapture Log({"DiagLogger"});
    float Value = 7.0f;
    const TErrCode FifoResult = CLinuxPollingADC(Fifo).tryRead(Value);
    // A reader of our own lets the writer finish, whatever the read did.
    const int Reader = ::open(Fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    Writer.join();
    ::close(Reader);
    // The FIFO is refused for its kind, so its number is never taken.
    EXPECT_EQ(-22, FifoResult);
    EXPECT_EQ(7.0f, Value);
    EXPECT_TRUE(Log.containsFragment("DiagLogger", Fifo + " is neither a regular file nor a character device"));

    EXPECT_EQ(-22, CLinuxPollingADC(Dir.path()).tryRead(Value)) << "a directory";
    EXPECT_TRUE(Log.containsFragment("DiagLogger", Dir.path() + " is neither"));
    // A character device is read: /dev/null gives no number, but is not
    // refused for its kind.
    EXPECT_EQ(-22, CLinuxPollingADC("/dev/null").tryRead(Value));
    // /dev/null yields -22 only because it is empty, and nothing about its kind is logged.
    EXPECT_FALSE(Log.containsFragment("DiagLogger", "/dev/null"));
    EXPECT_EQ(7.0f, Value);
}

TEST(LinuxPollingADC, ParsesTheLongestAcceptedContent)
{
    float Value = 0.0f;
    // Exactly MAX_CONTENT_SIZE bytes (MAX - 4 spaces plus the 4 characters "0.25"); one byte over
    // the same limit is refused in the test above.
    const std::string Text = std::string(CLinuxPollingADC::MAX_CONTENT_SIZE - 4, ' ') + "0.25";
    VxlTest::TempDir Dir;
    EXPECT_EQ(0, CLinuxPollingADC(Dir.write("value", Text)).tryRead(Value));
    EXPECT_EQ(0.25f, Value);
}

} // namespace
