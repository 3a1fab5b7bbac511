#pragma once
#include <string>

namespace VxlTest {

// A fresh directory below the system's temporary directory, removed with
// everything in it when the object is destroyed.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_Path; }
    // Path of a file inside the directory.
    std::string file(const std::string& name) const { return m_Path + "/" + name; }
    // Writes a file inside the directory and returns its path.
    std::string write(const std::string& name, const std::string& content) const;

private:
    std::string m_Path;
};

std::string readFile(const std::string& path);

} // namespace VxlTest
