/*
 * Splits log file names into directory, base and suffix and rebuilds them, adding or removing a
 * trailing "_<stamp>" and a "_#N" index. The object holds one current file name. nextFileName
 * derives the next index from it. rawTimeStampedFileName drops the index, and completeRawFileName
 * also drops the stamp. fileNameList lists the directory entries that start with the index-free
 * base. A stamp is recognised only by parsing the last characters of the base with the format, so
 * its length is taken as the format's length.
 */
#include <qtfundra/TimeStampedIndexedLogFileInfo.h>

#include <qtfundra/DateTimeSource.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <limits>

namespace QtVorlix {

namespace {
struct NameParts
{
    QString Dir;
    QString Base;
    QString Suffix;
};

// completeBaseName stops at the last dot, so "/logs/run.2024.txt" splits into "/logs", "run.2024"
// and "txt". A bare name gets the directory ".".
NameParts splitName(const QString& FileName)
{
    const QFileInfo Info(FileName);
    return {Info.path(), Info.completeBaseName(), Info.suffix()};
}

QString joinName(const NameParts& Parts)
{
    // The dot is always written, so a name without a suffix comes back with a trailing ".". The
    // directory is always written too, so "a.log" becomes "./a.log".
    return Parts.Dir + QLatin1Char('/') + Parts.Base + QLatin1Char('.') + Parts.Suffix;
}

// Position of an index at the end of the base, or -1. An index at position 0
// (the base would be nothing but the index) does not count.
int indexPosition(const QString& Base)
{
    // The expression is built once and shared by all calls. Because the digits are optional, a
    // base ending in "_#" alone also matches.
    static const QRegularExpression IndexRegExp(QString::fromLatin1(FileIndexRegExp));
    const QRegularExpressionMatch Match = IndexRegExp.match(Base);
    return (Match.hasMatch() && Match.capturedStart() >= 1) ? Match.capturedStart() : -1;
}

QString timeStampedName(const QString& FileName, const QString& TimeStampFormat, bool AlwaysWriteDot)
{
    const NameParts Parts = splitName(FileName);
    // The stamp comes from DateTimeSource, not from QDateTime directly, and is joined to the base
    // with "_".
    QString Result = Parts.Dir + QLatin1Char('/') + Parts.Base + QLatin1Char('_')
                     + DateTimeSource::currentDateTime().toString(TimeStampFormat);
    if (AlwaysWriteDot || !Parts.Suffix.isEmpty())
    {
        Result += QLatin1Char('.') + Parts.Suffix;
    }
    return Result;
}
} // namespace

class CTimeStampedIndexedLogFileInfoPrivate
{
public:
    CTimeStampedIndexedLogFileInfoPrivate(CTimeStampedIndexedLogFileInfo* q, const QString& Name,
                                          const QString& Format)
        : q_ptr(q), FileName(Name), TimeStampFormat(Format)
    {
    }

    // The time stamp at the end of the raw base, or an empty text.
    QString timeStamp() const
    {
        // The stamp is looked for in the index-free name, so "app_<stamp>_#2" still yields its
        // stamp.
        const QString Base = splitName(q_ptr->rawTimeStampedFileName()).Base;
        const int Length = TimeStampFormat.length();
        if (Length == 0 || Base.length() < Length)
        {
            return QString();
        }
        const QString Candidate = Base.right(Length);
        // The tail counts as a stamp only if it parses with the format; otherwise the name is
        // treated as having none.
        return QDateTime::fromString(Candidate, TimeStampFormat).isValid() ? Candidate : QString();
    }

    QString rawFileName() const
    {
        NameParts Parts = splitName(q_ptr->rawTimeStampedFileName());
        if (!timeStamp().isEmpty())
        {
            // Removes the stamp and the "_" in front of it: with an 8-character format,
            // "app_<stamp>" loses 9 characters and becomes "app".
            Parts.Base.chop(qMin(Parts.Base.length(), TimeStampFormat.length() + 1));
        }
        return joinName(Parts);
    }

    // Back pointer to the owning object, used to reach its current name; it is not owned.
    CTimeStampedIndexedLogFileInfo* q_ptr;
    QString FileName;
    QString TimeStampFormat;
};

CTimeStampedIndexedLogFileInfo::CTimeStampedIndexedLogFileInfo(const QString& FileName,
                                                               const QString& TimeStampFormat)
    : d(new CTimeStampedIndexedLogFileInfoPrivate(this, FileName, TimeStampFormat))
{
}

CTimeStampedIndexedLogFileInfo::~CTimeStampedIndexedLogFileInfo()
{
    // The private part is created in the constructor and deleted only here; copying is deleted, so
    // only one object owns it.
    delete d;
}

void CTimeStampedIndexedLogFileInfo::setTimeStampedFileName(const QString& FileName)
{
    // Only the stored name changes; later calls derive everything from it, with no check of the
    // name.
    d->FileName = FileName;
}

QString CTimeStampedIndexedLogFileInfo::getTimeStampedFileName(const QString& FileName,
                                                               const QString& TimeStampFormat)
{
    return timeStampedName(FileName, TimeStampFormat, true);
}

QString CTimeStampedIndexedLogFileInfo::nextFileName() const
{
    NameParts Parts = splitName(d->FileName);
    // A base with no index starts the sequence at 1: "app_S.log" becomes "app_S_#1.log".
    qint64 Index = 1;
    const int Pos = indexPosition(Parts.Base);
    if (Pos >= 0)
    {
        bool Ok = false;
        // Pos + 2 skips "_#". "app_S_#3" gives 3, so the next name is "app_S_#4". If no digits
        // follow, parsing fails and the index falls back to 1.
        const qint64 Current = Parts.Base.mid(Pos + 2).toLongLong(&Ok, 10);
        // The upper bound keeps Current + 1 from overflowing; at the maximum the index restarts at
        // 1.
        if (Ok && Current >= 0 && Current < std::numeric_limits<qint64>::max())
        {
            Index = Current + 1;
        }
        Parts.Base.truncate(Pos);
    }
    Parts.Base += QString::fromLatin1(FileIndexPrefix) + QString::number(Index);
    return joinName(Parts);
}

QString CTimeStampedIndexedLogFileInfo::rawTimeStampedFileName() const
{
    NameParts Parts = splitName(d->FileName);
    const int Pos = indexPosition(Parts.Base);
    if (Pos < 0)
    {
        // Without an index the stored name is returned as it is, so joinName adds no directory or
        // dot.
        return d->FileName;
    }
    Parts.Base.truncate(Pos);
    return joinName(Parts);
}

QString CTimeStampedIndexedLogFileInfo::completeRawFileName() const
{
    return d->rawFileName();
}

QStringList CTimeStampedIndexedLogFileInfo::fileNameList() const
{
    const NameParts Parts = splitName(rawTimeStampedFileName());
    const QDir Dir(Parts.Dir);
    // Entries must begin with the base and contain a dot, so the log itself, its "_#N"
    // continuations and any other name with that prefix are listed. Reversed time order puts the
    // oldest first.
    const QStringList Entries = Dir.entryList(QStringList{Parts.Base + QStringLiteral("*.*")}, QDir::NoFilter,
                                              QDir::Time | QDir::Reversed);
    QStringList Result;
    for (const QString& Entry : Entries)
    {
        Result.append(Parts.Dir + QLatin1Char('/') + Entry);
    }
    return Result;
}

// Unlike the static member, this adds a dot only when the input has a suffix.
QString getTimeStampedFileName(const QString& FileName, const QString& TimeStampFormat)
{
    return timeStampedName(FileName, TimeStampFormat, false);
}

} // namespace QtVorlix
