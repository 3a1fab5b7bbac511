/*
 * Checks how CTimeStampedIndexedLogFileInfo derives three names from a log path: the next indexed
 * name, the time-stamped name without index, and the name without stamp. It also checks how new
 * time-stamped names are built from the current time, and how the files of one log are listed by
 * age. The clock test swaps in a fixed time through DateTimeSource and resets it at the end. The
 * listing test creates files in a temporary directory and sets their modification times.
 */
#include <qtfundra/DateTimeSource.h>
#include <qtfundra/TimeStampedIndexedLogFileInfo.h>

#include <gtest/gtest.h>
#include <testsupport/TempDir.h>

#include <QDir>
#include <QFile>

using QtVorlix::CTimeStampedIndexedLogFileInfo;

namespace {
// Qt date-time pattern that the stamp inside each test path is expected to match.
const QString Format = QStringLiteral("yyyyMMdd-hhmmss");
}

TEST(TimeStampedIndexedLogFileInfo, DerivesNamesFromTheCurrentName)
{
    // One row per input: the current path and the three names expected from it.
    struct Case
    {
        const char* Current;
        const char* Next;
        const char* Raw;
        const char* CompleteRaw;
    };
    // The rows cover several cases. An index is incremented (#3 gives #4). A missing index starts
    // at #1, and so does a bare "#". A "_#5" with nothing before it is not read as an index, so
    // "_#1" is appended. Text that is not a valid stamp still has its index incremented, but it
    // stays in the stamp-free name. An index too large to parse restarts at #1.
    for (const Case& c : {
             Case{"/var/log/app/run_20261215-104500_#3.log", "/var/log/app/run_20261215-104500_#4.log",
                  "/var/log/app/run_20261215-104500.log", "/var/log/app/run.log"},
             Case{"/var/log/app/run_20261215-104500.log", "/var/log/app/run_20261215-104500_#1.log",
                  "/var/log/app/run_20261215-104500.log", "/var/log/app/run.log"},
             Case{"/l/run_20261215-104500_#.log", "/l/run_20261215-104500_#1.log", "/l/run_20261215-104500.log",
                  "/l/run.log"},
             Case{"/l/_#5.log", "/l/_#5_#1.log", "/l/_#5.log", "/l/_#5.log"},
             Case{"/l/run_notastamp1234_#2.log", "/l/run_notastamp1234_#3.log", "/l/run_notastamp1234.log",
                  "/l/run_notastamp1234.log"},
             Case{"/l/run_20261215-104500_#99999999999999999999.log", "/l/run_20261215-104500_#1.log",
                  "/l/run_20261215-104500.log", "/l/run.log"},
         })
    {
        // The streamed input path tags each failed expectation with its row.
        const CTimeStampedIndexedLogFileInfo Info(QString::fromLatin1(c.Current), Format);
        EXPECT_EQ(QString::fromLatin1(c.Next), Info.nextFileName()) << c.Current;
        EXPECT_EQ(QString::fromLatin1(c.Raw), Info.rawTimeStampedFileName()) << c.Current;
        EXPECT_EQ(QString::fromLatin1(c.CompleteRaw), Info.completeRawFileName()) << c.Current;
    }

    // Moving to the next name and then asking again gives #2, so setTimeStampedFileName makes the
    // new name the current one.
    CTimeStampedIndexedLogFileInfo Info(QStringLiteral("/l/a_20261215-104500.log"), Format);
    Info.setTimeStampedFileName(Info.nextFileName());
    EXPECT_EQ(QStringLiteral("/l/a_20261215-104500_#2.log"), Info.nextFileName());
}

TEST(TimeStampedIndexedLogFileInfo, TimeStampedNamesUseTheCurrentTime)
{
    // Fixes the clock so that the stamp in the expected names is known.
    QtVorlix::DateTimeSource::setCurrentDateTimeFunction(
        [] { return QDateTime(QDate(2026, 12, 15), QTime(10, 45, 0)); });
    EXPECT_EQ(QStringLiteral("/var/log/run_20261215-104500.log"),
              CTimeStampedIndexedLogFileInfo::getTimeStampedFileName(QStringLiteral("/var/log/run.log"), Format));
    // Without a suffix the static class method keeps a trailing dot after the stamp, while the
    // free function below leaves it off.
    EXPECT_EQ(QStringLiteral("/tmp/run_20261215-104500."),
              CTimeStampedIndexedLogFileInfo::getTimeStampedFileName(QStringLiteral("/tmp/run"), Format));
    EXPECT_EQ(QStringLiteral("/tmp/run_20261215-104500"),
              QtVorlix::getTimeStampedFileName(QStringLiteral("/tmp/run"), Format));
    EXPECT_EQ(QStringLiteral("/tmp/run_20261215-104500.log"),
              QtVorlix::getTimeStampedFileName(QStringLiteral("/tmp/run.log"), Format));
    // EXPECT does not abort the test, so this reset always runs and the fixed clock does not reach
    // later tests.
    QtVorlix::DateTimeSource::setCurrentDateTimeFunction(nullptr);
}

TEST(TimeStampedIndexedLogFileInfo, ListsTheFilesOfTheLogOldestFirst)
{
    VxlTest::TempDir Dir;
    const QString Base = QString::fromStdString(Dir.path());
    const QDateTime Start(QDate(2026, 12, 15), QTime(10, 45, 0));
    const char* Names[] = {"run_20261215-104500_#2.log", "run_20261215-104500.log", "run_20261215-104500_#1.log"};
    // Minutes after Start given to each file: the unindexed file is oldest, then #1, then #2. This
    // differs from the creation order, so the result is sorted by time.
    const int AgeOrder[] = {2, 0, 1};
    for (int i = 0; i < 3; ++i)
    {
        QFile File(Base + QLatin1Char('/') + QString::fromLatin1(Names[i]));
        ASSERT_TRUE(File.open(QIODevice::WriteOnly));
        ASSERT_TRUE(File.setFileTime(Start.addSecs(60 * AgeOrder[i]), QFileDevice::FileModificationTime));
    }
    // Same stamp but another base name; the list is expected to leave this file out.
    Dir.write("other_20261215-104500.log", "x");

    // The current file is #2; the list is expected to hold only files of the same log, oldest
    // first.
    const CTimeStampedIndexedLogFileInfo Info(Base + QStringLiteral("/run_20261215-104500_#2.log"), Format);
    const QStringList Expected{Base + QStringLiteral("/run_20261215-104500.log"),
                               Base + QStringLiteral("/run_20261215-104500_#1.log"),
                               Base + QStringLiteral("/run_20261215-104500_#2.log")};
    EXPECT_EQ(Expected, Info.fileNameList());
}
