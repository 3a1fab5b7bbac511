/*
 * Tests CIniFile's integer writes and file update, then Diag's log setup and error printing.
 * Writes collect in memory and reach the file only through updateFile, so each test checks the
 * exact bytes afterwards. Existing content is kept and line endings are normalised to "\n". The
 * Diag tests configure log4cplus from a properties file and then undo the logger setup.
 */
#include <kelvo/Diag.h>
#include <kelvo/ErrorCodes.h>
#include <kelvo/IniFile.h>

#include <testsupport/TempDir.h>

#include <log4cplus/loggingmacros.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using Kelvo::CIniFile;

// A new file gets the section header and keys in the order they were written, each line ended by
// "\n".
TEST(IniFileTest, WritesSectionKeysInInsertionOrder)
{
    VxlTest::TempDir dir;
    CIniFile ini(dir.file("ObjDic.ini"));
    EXPECT_EQ(ini.writeInteger("ObjectDictionary", "1010sub01", 1), 0);
    EXPECT_EQ(ini.writeInteger("ObjectDictionary", "1011sub01", 2), 0);
    ASSERT_EQ(ini.updateFile(), 0);
    EXPECT_EQ(VxlTest::readFile(dir.file("ObjDic.ini")), "[ObjectDictionary]\n1010sub01=1\n1011sub01=2\n");
}

TEST(IniFileTest, ExistingContentSurvivesAndKeysAreReplaced)
{
    VxlTest::TempDir dir;
    // The comment and the other section survive; a new key goes at the end of its section, before
    // the blank line that follows it.
    auto path = dir.write("a.ini", "; comment\n[Other]\nx=5\n\n[ObjectDictionary]\n1010sub01=7\n");
    CIniFile ini(path);
    EXPECT_EQ(ini.writeInteger("ObjectDictionary", "1010sub01", -1), 0);
    EXPECT_EQ(ini.writeInteger("ObjectDictionary", "1011sub01", 2), 0);
    EXPECT_EQ(ini.writeInteger("Other", "y", 6), 0);
    ASSERT_EQ(ini.updateFile(), 0);
    EXPECT_EQ(VxlTest::readFile(path),
              "; comment\n[Other]\nx=5\ny=6\n\n[ObjectDictionary]\n1010sub01=-1\n1011sub01=2\n");
}

TEST(IniFileTest, WritingAgainChangesNothing)
{
    VxlTest::TempDir dir;
    // CR-LF and stray CR characters become plain "\n", and spaces around "=" are kept as written:
    // "x = 5\r\r\n" becomes "x = 5\n".
    auto path = dir.write("a.ini", "; comment\r\n[Other]\r\nx = 5\r\r\n\r\n[ObjectDictionary]\r\n1010sub01=7\r\r\r\n");
    std::string first;
    for (int round = 0; round < 3; ++round) {
        // A fresh object each round rereads what the previous round wrote, so an unchanged result
        // proves the rewrite is stable.
        CIniFile ini(path);
        EXPECT_EQ(ini.writeInteger("ObjectDictionary", "1011sub01", 2), 0);
        ASSERT_EQ(ini.updateFile(), 0);
        if (round == 0)
            first = VxlTest::readFile(path);
        EXPECT_EQ(VxlTest::readFile(path), first) << round;
    }
    EXPECT_EQ(first, "; comment\n[Other]\nx = 5\n\n[ObjectDictionary]\n1010sub01=7\n1011sub01=2\n");
}

TEST(IniFileTest, ErrorsAreReported)
{
    VxlTest::TempDir dir;
    // The missing directory is only noticed by updateFile, which returns -2.
    CIniFile missingDir(dir.file("no/such/dir.ini"));
    missingDir.writeInteger("S", "k", 1);
    EXPECT_EQ(missingDir.updateFile(), -2);

    CIniFile ini(dir.file("b.ini"));
    // Rejected keys: empty, containing "=" or a newline, bracketed like a section, or with a
    // leading space; each gives -22.
    for (const char* key : {"", "a=b", "a\nb", "[x]", " padded"}) {
        EXPECT_EQ(ini.writeInteger("S", key, 1), -22) << key;
    }
    // Section names that could break a header, or are empty, are refused the same way.
    EXPECT_EQ(ini.writeInteger("S]\n[T", "k", 1), -22);
    EXPECT_EQ(ini.writeInteger("", "k", 1), -22);
}

TEST(IniFileTest, UnreadableFileIsNeverOverwritten)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    VxlTest::TempDir dir;
    auto path = dir.write("c.ini", "[Keep]\na=1\n");
    // Mode 0 makes the file unreadable, so updateFile fails with -13 instead of replacing it with
    // only the new key.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    CIniFile ini(path);
    ini.writeInteger("Keep", "b", 2);
    EXPECT_EQ(ini.updateFile(), -13);
    // Read permission is restored only so the test can check that the content is untouched.
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(VxlTest::readFile(path), "[Keep]\na=1\n");
}

TEST(DiagTest, InitConfiguresFileAppender)
{
    VxlTest::TempDir dir;
    auto logPath = dir.file("diag.log");
    // The file appender with pattern "%c %m%n" writes the logger name then the message; additivity
    // false keeps the line out of the root logger.
    auto props = dir.write("diag.properties",
                           "log4cplus.logger.DiagLogger=INFO, F\n"
                           "log4cplus.additivity.DiagLogger=false\n"
                           "log4cplus.appender.F=log4cplus::FileAppender\n"
                           "log4cplus.appender.F.File=" +
                               logPath +
                               "\n"
                               "log4cplus.appender.F.layout=log4cplus::PatternLayout\n"
                               "log4cplus.appender.F.layout.ConversionPattern=%c %m%n\n");
    ASSERT_EQ(Kelvo::Diag::init(props), 0);
    EXPECT_EQ(Kelvo::Diag::diagLogger().getName(), "DiagLogger");
    LOG4CPLUS_INFO(Kelvo::Diag::diagLogger(), "diagnostics line");
    // Undoes the setup so later tests see DiagLogger without this file appender.
    auto logger = log4cplus::Logger::getInstance("DiagLogger");
    logger.removeAllAppenders();
    logger.setAdditivity(true);
    logger.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    EXPECT_EQ(VxlTest::readFile(logPath), "DiagLogger diagnostics line\n");
}

TEST(DiagTest, MissingFileGivesMinus2)
{
    VxlTest::TempDir dir;
    EXPECT_EQ(Kelvo::Diag::init(dir.file("missing.properties")), -2);
}

TEST(DiagTest, StdErrPrintfErrorWritesCodeAndText)
{
    // Expected format is "Error <code>: <text>\n", with the text taken from ErrorToString.
    testing::internal::CaptureStderr();
    Kelvo::Diag::stdErrPrintfError(-2);
    std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text, std::string("Error -2: ") + ErrorToString(-2) + "\n");
}
