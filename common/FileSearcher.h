#pragma once
// Finds a file in an ordered list of directories.
#include <memory>
#include <string>
#include <vector>

namespace Vxl {

typedef std::vector<std::string> TStringVector;

class FileSearcherPrivate;

class CFileSearcher {
public:
    CFileSearcher();
    ~CFileSearcher();
    CFileSearcher(const CFileSearcher& Other);
    CFileSearcher& operator=(const CFileSearcher& Other);

    // Appends a directory; duplicates are allowed.
    void addSearchPath(const std::string& SearchPath);
    void clearSearchPaths();
    // Writes the first <directory>/FileName that exists, in the order the
    // directories were added, to *FilePathOut; the empty string when none
    // does. File-system errors other than a missing entry propagate as
    // boost::filesystem::filesystem_error.
    void findFilePath(const std::string& FileName, std::string* FilePathOut) const;

private:
    std::unique_ptr<FileSearcherPrivate> d;
};

} // namespace Vxl
