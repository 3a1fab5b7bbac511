#pragma once
#include <QDir>
#include <QString>

namespace QtVorlix {

enum eFolderCopyMode
{
    FolderCopyOverwrite = 0,
    FolderCopyNoOverwrite = 1
};

// Copies a directory tree. Overwrite makes the target an exact copy of the
// source; NoOverwrite merges into it and keeps files already there. Nothing
// happens when the source is missing or when source and target are the same
// directory or one lies inside the other.
void copyFolder(const QString& sourceFolder, const QString& destFolder, eFolderCopyMode CopyMode);

struct FileSearcherPrivate;

// Finds a file by name in an ordered list of directories.
class CFileSearcher
{
public:
    CFileSearcher();
    ~CFileSearcher();
    CFileSearcher(const CFileSearcher&) = delete;
    CFileSearcher& operator=(const CFileSearcher&) = delete;

    void addSearchPath(const QString& SearchPath);
    void clearSearchPaths();
    int pathCount() const;
    // Path in the first directory that holds the name; null string if none.
    QString findFilePath(const QString& FileName) const;

private:
    FileSearcherPrivate* d;
};

namespace Q_File {

enum eOverwriteMode
{
    NoOverwrite = 0,
    Overwrite = 1
};

bool copy(const QString& SourceFile, const QString& TargetFile, eOverwriteMode OverwriteMode);
// Absolute directory + "/" + the file name without its last suffix.
QString absoluteCompleteBaseNamePath(const QString& FileName);

} // namespace Q_File

// Converts paths to paths relative to a base directory and back; paths
// outside the base stay absolute.
class CAbsoluteRelativeFilePathConverter
{
public:
    explicit CAbsoluteRelativeFilePathConverter(const QString& BaseDir = QString());
    void setBaseDirectory(const QString& Dir);
    QString fromRelativeFilePath(const QString& FilePath) const;
    QString toRelativeFilePath(const QString& FilePath) const;

private:
    QDir m_BaseDir;
};

// True if the directory of the file exists or could be created.
bool forcePath(const QString& FilePath);
QString fixupFileSuffix(const QString& FilePath, const QString& Suffix);
// Keeps png and jpg files; others get Suffix.
QString fixupImageFileSuffix(const QString& FilePath, const QString& Suffix);

} // namespace QtVorlix
