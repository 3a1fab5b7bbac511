/*
 * Exposes a file write target through a local object dictionary. registerObjectDictionaryEntries
 * adds a domain entry whose SDO writes land in a file and, when public, a path string entry over
 * m_FilePath that peers can set. setDefaultFilePath records the application's own path, which
 * writeFile writes directly. Any other path must be relative and name a file whose existing parent
 * resolves inside the environment's data directory; that file is opened without following symbolic
 * links. Failures in the callbacks become SDO abort codes.
 */
#include <driver/canopen/Slave/ObjectDictionaryFileSink.h>

#include <core/Environment.h>
#include <opalio/sdo/SdoAbortCodes.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace Vxl {

namespace {

bool writeAll(int Fd, const void* pData, size_t n)
{
    const char* p = static_cast<const char*>(pData);
    while (n > 0) {
        const ssize_t Done = ::write(Fd, p, n);
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write of 0 bytes ends as a failure instead of looping.
        if (Done == 0)
            return false;
        p += Done;
        n -= static_cast<size_t>(Done);
    }
    return true;
}

// Writes the data to a file opened by Open and closes it; false when
// opening, writing or closing failed.
template <typename tOpen>
bool writeAndClose(tOpen Open, const void* pData, uint32_t Size)
{
    const int Fd = Open();
    if (Fd < 0)
        return false;
    // Size 0 writes nothing, but the file was still opened with O_TRUNC, so it ends up empty.
    const bool Written = Size == 0 || (pData != nullptr && writeAll(Fd, pData, Size));
    const bool Closed = ::close(Fd) == 0;
    return Written && Closed;
}

// The canonical form of an existing path; empty when it has none.
std::string canonical(const std::string& Path)
{
    // realpath fails for a path that does not exist, so a missing parent directory also yields an
    // empty string.
    std::unique_ptr<char, decltype(&std::free)> Real(::realpath(Path.c_str(), nullptr), &std::free);
    return Real ? std::string(Real.get()) : std::string();
}

bool isInside(const std::string& Dir, const std::string& Path)
{
    if (Path == Dir)
        return true;
    // The trailing slash keeps '/data' from matching '/database'; for the root directory, '/'
    // itself is the prefix.
    const std::string Prefix = Dir == "/" ? Dir : Dir + "/";
    return Path.compare(0, Prefix.size(), Prefix) == 0;
}

// A peer's path is relative and has no ".." component.
bool isAcceptablePeerPath(const std::string& Path)
{
    if (!Path.empty() && Path[0] == '/')
        return false;
    size_t Begin = 0;
    // Splits at every '/'. For example, 'a/../b' yields the component '..' and is refused, while
    // 'a/..b' and a trailing slash pass.
    while (Begin <= Path.size()) {
        size_t End = Path.find('/', Begin);
        if (End == std::string::npos)
            End = Path.size();
        if (Path.compare(Begin, End - Begin, "..") == 0)
            return false;
        Begin = End + 1;
    }
    return true;
}

const int FILE_FLAGS = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
const mode_t FILE_MODE = 0644;

} // namespace

CObjectDictionaryFileSink::CObjectDictionaryFileSink()
{
    // Zeroed so that filePath() is empty and writeFile fails until a path is set.
    std::memset(m_FilePath, 0, sizeof(m_FilePath));
}

TErrCode CObjectDictionaryFileSink::setDefaultFilePath(const std::string& DefaultFilePath)
{
    // An overlong path returns -37 and leaves the current path unchanged.
    if (DefaultFilePath.size() > MAX_FILE_PATH_LENGTH)
        return -37;
    std::memset(m_FilePath, 0, sizeof(m_FilePath));
    std::memcpy(m_FilePath, DefaultFilePath.data(), DefaultFilePath.size());
    std::lock_guard<std::mutex> Guard(m_DefaultFilePathMutex);
    // Recorded in the form filePath() reads it, cut at the first NUL, so the comparison in
    // writeFile uses the same form.
    m_DefaultFilePath = filePath();
    return 0;
}

TErrCode CObjectDictionaryFileSink::registerObjectDictionaryEntries(Kelvo::CLocalObjDictionary* ObjectDictionary,
                                                                    uint16_t Index,
                                                                    eFilePathVisibility FilePathVisibility)
{
    using namespace Kelvo;
    if (ObjectDictionary == nullptr)
        return -EINVAL;
    const CLocalObjDicEntry::tWriteCallback FileWrite(this, &CObjectDictionaryFileSink::on_FileWrite);
    if (FilePathVisibility == PUBLIC) {
        // Sub-index 0 reads the constant 2, sub-index 1 is the path string backed by m_FilePath,
        // and sub-index 2 is the write-only domain.
        ObjectDictionary->addConstObjDicEntry(Index, 0, 2, CO_UNSIGNED8, IGNORE_ENDIAN, OD_RO);
        ObjectDictionary
            ->addObjDicEntry(Index, 1, m_FilePath, sizeof(m_FilePath), CO_VISIBLE_STRING, IGNORE_ENDIAN, OD_RW,
                             MAP_NO, nullptr)
            ->setEntryWriteCallback(
                CLocalObjDicEntry::tWriteCallback(this, &CObjectDictionaryFileSink::on_FilePathWrite));
        ObjectDictionary->addObjDicEntry(Index, 2, nullptr, 0, CO_DOMAIN, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr)
            ->setEntryWriteCallback(FileWrite);
    } else {
        // Without a public path the domain sits at sub-index 0, and only setDefaultFilePath
        // chooses the file.
        ObjectDictionary->addObjDicEntry(Index, 0, nullptr, 0, CO_DOMAIN, IGNORE_ENDIAN, OD_WO, MAP_NO, nullptr)
            ->setEntryWriteCallback(FileWrite);
    }
    return 0;
}

bool CObjectDictionaryFileSink::on_FilePathWrite(Kelvo::CLocalObjDicEntry* Sender, Kelvo::CObjDicWriteParam& Param)
{
    if (Param.DataSize > MAX_FILE_PATH_LENGTH) {
        Param.SdoAbortCode = Kelvo::SDO_ABORT_DATA_LONG;
        return false;
    }
    const char* pText = static_cast<const char*>(Param.pData);
    if (pText == nullptr && Param.DataSize != 0) {
        Param.SdoAbortCode = Kelvo::SDO_ABORT_GENERAL;
        return false;
    }
    try {
        // The path ends at the first NUL within the written bytes; building the string can throw,
        // hence the try.
        const std::string Path = pText != nullptr ? std::string(pText, ::strnlen(pText, Param.DataSize)) : std::string();
        if (!isAcceptablePeerPath(Path)) {
            Param.SdoAbortCode = Kelvo::SDO_ABORT_VALUE_INVALID;
            return false;
        }
    } catch (...) {
        Param.SdoAbortCode = Kelvo::SDO_ABORT_GENERAL;
        return false;
    }
    // The tail goes first, so nothing of a longer earlier path stays.
    std::memset(m_FilePath + Param.DataSize, 0, sizeof(m_FilePath) - Param.DataSize);
    if (Sender != nullptr)
        Sender->writeDataWithSize(pText, Param.DataSize);
    return true;
}

bool CObjectDictionaryFileSink::on_FileWrite(Kelvo::CLocalObjDicEntry*, Kelvo::CObjDicWriteParam& Param)
{
    bool Written = false;
    try {
        Written = writeFile(Param.pData, Param.DataSize);
    } catch (...) {
        Written = false;
    }
    // Both a false result and an exception from writeFile become SDO_ABORT_GENERAL.
    if (!Written)
        Param.SdoAbortCode = Kelvo::SDO_ABORT_GENERAL;
    return Written;
}

std::string CObjectDictionaryFileSink::filePath() const
{
    // strnlen bounds the read, so a buffer filled to its last byte without a terminator still ends
    // at the buffer's size.
    return std::string(m_FilePath, ::strnlen(m_FilePath, sizeof(m_FilePath)));
}

bool CObjectDictionaryFileSink::writeFile(const void* pData, uint32_t Size) const
{
    const std::string Path = filePath();
    if (Path.empty())
        return false;
    struct stat St;
    bool OwnPath;
    {
        std::lock_guard<std::mutex> Guard(m_DefaultFilePathMutex);
        // Compared under the mutex that setDefaultFilePath holds while assigning
        // m_DefaultFilePath.
        OwnPath = Path == m_DefaultFilePath;
    }

    if (OwnPath) {
        // The application's own target, possibly a device or a pipe: written
        // in place.
        if (!writeAndClose([&] { return ::open(Path.c_str(), FILE_FLAGS, FILE_MODE); }, pData, Size))
            return false;
        // Success also requires the path to exist after the write.
        return ::stat(Path.c_str(), &St) == 0;
    }

    // A target from outside: its directory must lie inside the data
    // directory, and the file itself is no symbolic link.
    const std::string DataDir = canonical(CEnvironment::getInstance()->dataPath());
    if (DataDir.empty())
        return false;
    const size_t Slash = Path.rfind('/');
    // For example, 'logs/od.bin' gives the Name 'od.bin' and the Parent canonical(DataDir +
    // '/logs'), while 'od.bin' alone gives the Parent DataDir.
    const std::string Name = Slash == std::string::npos ? Path : Path.substr(Slash + 1);
    if (Name.empty() || Name == "." || Name == "..")
        return false;
    const std::string Parent =
        canonical(Slash == std::string::npos ? DataDir : DataDir + "/" + Path.substr(0, Slash));
    if (Parent.empty() || !isInside(DataDir, Parent))
        return false;
    // O_NOFOLLOW here and on openat, together with AT_SYMLINK_NOFOLLOW in fstatat, refuses a
    // symbolic link as the final component.
    const int DirFd = ::open(Parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (DirFd < 0)
        return false;
    bool Ok = writeAndClose([&] { return ::openat(DirFd, Name.c_str(), FILE_FLAGS | O_NOFOLLOW, FILE_MODE); },
                            pData, Size);
    Ok = Ok && ::fstatat(DirFd, Name.c_str(), &St, AT_SYMLINK_NOFOLLOW) == 0;
    (void)::close(DirFd);
    return Ok;
}

} // namespace Vxl
