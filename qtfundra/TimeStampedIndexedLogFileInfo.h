#pragma once
#include <QString>
#include <QStringList>

namespace QtVorlix {

// Index marker of follow-up log files and the pattern of an index at the end
// of a base name.
constexpr const char FileIndexPrefix[] = "_#";
constexpr const char FileIndexRegExp[] = "_#\\d*$";

class CTimeStampedIndexedLogFileInfoPrivate;

// Names time-stamped log files (dir/base_<stamp>.suffix) and their indexed
// continuations (dir/base_<stamp>_#N.suffix), and lists the files of a log.
class CTimeStampedIndexedLogFileInfo
{
public:
    CTimeStampedIndexedLogFileInfo(const QString& FileName, const QString& TimeStampFormat);
    virtual ~CTimeStampedIndexedLogFileInfo();
    CTimeStampedIndexedLogFileInfo(const CTimeStampedIndexedLogFileInfo&) = delete;
    CTimeStampedIndexedLogFileInfo& operator=(const CTimeStampedIndexedLogFileInfo&) = delete;

    void setTimeStampedFileName(const QString& FileName);
    // dir/base_<now>.suffix; the "." is written even without a suffix.
    static QString getTimeStampedFileName(const QString& FileName, const QString& TimeStampFormat);
    QString nextFileName() const;
    QString rawTimeStampedFileName() const;
    QString completeRawFileName() const;
    // Full paths of the files of the current log, oldest first.
    QStringList fileNameList() const;

private:
    CTimeStampedIndexedLogFileInfoPrivate* d;
};

// dir/base_<now>[.suffix]: the "." only when the name has a suffix.
QString getTimeStampedFileName(const QString& FileName, const QString& TimeStampFormat);

} // namespace QtVorlix
