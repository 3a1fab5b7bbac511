/*
 * Finds a file in an ordered list of directories, held in a private object reached through d. A
 * copy duplicates that object, so copies search independently. findFilePath probes each directory
 * in insertion order and stops at the first hit.
 */
#include <common/FileSearcher.h>

#include <boost/filesystem.hpp>

namespace Vxl {

class FileSearcherPrivate {
public:
    TStringVector SearchPaths;
};

CFileSearcher::CFileSearcher() : d(new FileSearcherPrivate) {}

CFileSearcher::~CFileSearcher() = default;

CFileSearcher::CFileSearcher(const CFileSearcher& Other) : d(new FileSearcherPrivate(*Other.d)) {}

// Copies the list into the existing private object; d itself is never replaced.
CFileSearcher& CFileSearcher::operator=(const CFileSearcher& Other)
{
    *d = *Other.d;
    return *this;
}

void CFileSearcher::addSearchPath(const std::string& SearchPath)
{
    d->SearchPaths.push_back(SearchPath);
}

void CFileSearcher::clearSearchPaths()
{
    d->SearchPaths.clear();
}

void CFileSearcher::findFilePath(const std::string& FileName, std::string* FilePathOut) const
{
    // A null output pointer returns without searching or writing.
    if (!FilePathOut) {
        return;
    }
    for (const auto& Directory : d->SearchPaths) {
        const boost::filesystem::path Candidate = boost::filesystem::path(Directory) / FileName;
        if (boost::filesystem::exists(Candidate)) {
            *FilePathOut = Candidate.string();
            return;
        }
    }
    // Reached only when no directory holds the file, so the caller sees an empty path.
    FilePathOut->clear();
}

} // namespace Vxl
