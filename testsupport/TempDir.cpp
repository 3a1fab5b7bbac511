/*
 * Creates a uniquely named directory below the system temporary directory, writes files into it,
 * and deletes it with everything in it on destruction; readFile returns a file's bytes unchanged.
 */
#include "testsupport/TempDir.h"

#include <boost/filesystem.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace VxlTest {

TempDir::TempDir()
{
    // Each % becomes a random hex digit, so each object gets its own directory.
    auto dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("vxltest-%%%%-%%%%-%%%%");
    boost::filesystem::create_directories(dir);
    m_Path = dir.string();
}

TempDir::~TempDir()
{
    boost::system::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal leaves the
    // directory behind.
    boost::filesystem::remove_all(m_Path, ec);
}

std::string TempDir::write(const std::string& name, const std::string& content) const
{
    auto path = file(name);
    // Lets name hold subdirectories, such as "a/b.txt".
    boost::filesystem::create_directories(boost::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << content;
    return path;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace VxlTest
