/*
 * Provides folder and file utilities on top of QDir, QFile and QFileInfo. copyFolder resolves both
 * folders to canonical paths, refuses overlapping ones, and then hands over to the recursive
 * copyFolderTree. CFileSearcher tries a list of directories in order, and the path converter keeps
 * one base directory. The remaining free functions adjust single paths and suffixes. Failed copies
 * inside a tree are not reported.
 */
#include <qtfundra/FileHelpers.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace QtVorlix {

namespace {
// Canonical form of a path that need not exist: the deepest existing
// ancestor is resolved, the rest is appended.
QString canonicalPath(const QString& Path)
{
    QString Existing = QFileInfo(Path).absoluteFilePath();
    QStringList Rest;
    // Walks up until an existing ancestor is found, collecting names: for /data/a/new/sub with
    // only /data/a existing, Rest becomes new, sub. The root, whose parent is itself, ends the
    // walk.
    while (!QFileInfo::exists(Existing))
    {
        const QFileInfo Info(Existing);
        const QString Parent = Info.absolutePath();
        if (Parent == Existing)
        {
            break;
        }
        Rest.prepend(Info.fileName());
        Existing = Parent;
    }
    // Resolves links in the existing part; an empty result falls back to the unresolved path.
    QString Result = QFileInfo(Existing).canonicalFilePath();
    if (Result.isEmpty())
    {
        Result = Existing;
    }
    for (const QString& Part : Rest)
    {
        Result += QLatin1Char('/') + Part;
    }
    // cleanPath removes the double slash produced when the existing part is "/".
    return QDir::cleanPath(Result);
}

bool isSameOrInside(const QString& Path, const QString& Dir)
{
    // The added slash keeps siblings apart, so /data/ab is not inside /data/a.
    return Path == Dir || Path.startsWith(Dir.endsWith(QLatin1Char('/')) ? Dir : Dir + QLatin1Char('/'));
}

void copyFolderTree(const QString& sourceFolder, const QString& destFolder, eFolderCopyMode CopyMode)
{
    QDir SourceDir(sourceFolder);
    if (!SourceDir.exists())
    {
        return;
    }
    QDir DestDir(destFolder);
    // Overwrite empties the target first; without it, QFile::copy refuses existing targets, so
    // those files are kept.
    if (CopyMode == FolderCopyOverwrite && DestDir.exists())
    {
        DestDir.removeRecursively();
    }
    if (!DestDir.exists())
    {
        QDir().mkpath(destFolder);
    }

    // The filters lack QDir::Hidden, so hidden files and folders are not listed; copy results are
    // ignored.
    const QStringList Files = SourceDir.entryList(QDir::Files, QDir::NoSort);
    for (const QString& File : Files)
    {
        QFile::copy(sourceFolder + QDir::separator() + File, destFolder + QDir::separator() + File);
    }
    const QStringList Dirs = SourceDir.entryList(QDir::AllDirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QString& Dir : Dirs)
    {
        // Subfolders never use Overwrite, since an overwritten target was already removed at the
        // top.
        copyFolderTree(sourceFolder + QDir::separator() + Dir, destFolder + QDir::separator() + Dir,
                       FolderCopyNoOverwrite);
    }
}
} // namespace

void copyFolder(const QString& sourceFolder, const QString& destFolder, eFolderCopyMode CopyMode)
{
    if (!QDir(sourceFolder).exists())
    {
        return;
    }
    // Overwriting the source itself would delete it, and copying into a folder
    // inside the source would recurse into its own copy.
    const QString Source = canonicalPath(sourceFolder);
    const QString Dest = canonicalPath(destFolder);
    // Checking both directions also rejects a source that lies inside the target.
    if (isSameOrInside(Dest, Source) || isSameOrInside(Source, Dest))
    {
        return;
    }
    copyFolderTree(sourceFolder, destFolder, CopyMode);
}

struct FileSearcherPrivate
{
    QStringList SearchPaths;
};

CFileSearcher::CFileSearcher()
    : d(new FileSearcherPrivate)
{
}

CFileSearcher::~CFileSearcher()
{
    delete d;
}

void CFileSearcher::addSearchPath(const QString& SearchPath)
{
    d->SearchPaths.append(SearchPath);
}

void CFileSearcher::clearSearchPaths()
{
    d->SearchPaths.clear();
}

int CFileSearcher::pathCount() const
{
    return d->SearchPaths.size();
}

QString CFileSearcher::findFilePath(const QString& FileName) const
{
    // Directories are tried in the order they were added; QFileInfo::exists also matches a
    // directory of that name.
    for (const QString& SearchPath : d->SearchPaths)
    {
        const QString Path = SearchPath + QDir::separator() + FileName;
        if (QFileInfo::exists(Path))
        {
            return Path;
        }
    }
    return QString();
}

namespace Q_File {

bool copy(const QString& SourceFile, const QString& TargetFile, eOverwriteMode OverwriteMode)
{
    if (QFile::copy(SourceFile, TargetFile))
    {
        return true;
    }
    // QFile::copy fails on an existing target, so Overwrite removes the target and tries once
    // more.
    if (OverwriteMode != Overwrite)
    {
        return false;
    }
    if (!QFile::remove(TargetFile))
    {
        return false;
    }
    return QFile::copy(SourceFile, TargetFile);
}

QString absoluteCompleteBaseNamePath(const QString& FileName)
{
    const QFileInfo Info(FileName);
    // Only the last suffix is dropped: dir/archive.tar.gz gives the absolute dir plus
    // /archive.tar.
    return Info.absolutePath() + QLatin1Char('/') + Info.completeBaseName();
}

} // namespace Q_File

CAbsoluteRelativeFilePathConverter::CAbsoluteRelativeFilePathConverter(const QString& BaseDir)
    : m_BaseDir(BaseDir)
{
}

void CAbsoluteRelativeFilePathConverter::setBaseDirectory(const QString& Dir)
{
    m_BaseDir.setPath(Dir);
}

QString CAbsoluteRelativeFilePathConverter::fromRelativeFilePath(const QString& FilePath) const
{
    // An empty path stays empty rather than becoming the base directory.
    if (FilePath.isEmpty())
    {
        return FilePath;
    }
    if (QFileInfo(FilePath).isRelative())
    {
        return m_BaseDir.absoluteFilePath(FilePath);
    }
    return FilePath;
}

QString CAbsoluteRelativeFilePathConverter::toRelativeFilePath(const QString& FilePath) const
{
    QString Relative = m_BaseDir.relativeFilePath(FilePath);
    // A relative form that climbs out of the base keeps the path as given; native separators
    // become slashes either way.
    if (Relative.startsWith(QLatin1String("..")))
    {
        Relative = FilePath;
    }
    return QDir::fromNativeSeparators(Relative);
}

bool forcePath(const QString& FilePath)
{
    // mkpath also returns true when the directory already exists.
    return QDir().mkpath(QFileInfo(FilePath).absolutePath());
}

QString fixupFileSuffix(const QString& FilePath, const QString& Suffix)
{
    const QFileInfo Info(FilePath);
    // The comparison is case-insensitive, so pic.JPEG keeps its name for jpeg. report.txt with pdf
    // becomes report.pdf, and a bare notes becomes ./notes.pdf because path() gives "." there.
    if (Info.suffix().compare(Suffix, Qt::CaseInsensitive) == 0)
    {
        return FilePath;
    }
    return Info.path() + QLatin1Char('/') + Info.completeBaseName() + QLatin1Char('.') + Suffix;
}

QString fixupImageFileSuffix(const QString& FilePath, const QString& Suffix)
{
    const QString FileSuffix = QFileInfo(FilePath).suffix();
    if (FileSuffix.compare(QLatin1String("png"), Qt::CaseInsensitive) == 0
        || FileSuffix.compare(QLatin1String("jpg"), Qt::CaseInsensitive) == 0)
    {
        return FilePath;
    }
    return fixupFileSuffix(FilePath, Suffix);
}

} // namespace QtVorlix
