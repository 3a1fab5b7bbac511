/*
 * Keeps object-dictionary images as files under one directory. storeParam writes a temporary file,
 * syncs it and renames it over the target. restoreParamFromBuf reads the file into a side buffer
 * and copies only what it got. Both report failures as negated errno values from lastError.
 */
#include <driver/canopen/Slave/ObjDicFileSerializer.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Vxl {

namespace {

// The negated errno of the failed call; -5 (I/O error) when it set none.
TErrCode lastError()
{
    const int e = errno;
    // An errno of 0 after a failure becomes -EIO, so a failing call never yields 0, the success
    // code.
    return e > 0 ? -e : -EIO;
}

bool writeAll(int Fd, const char* p, size_t n)
{
    while (n > 0) {
        // Partial writes advance the pointer and EINTR retries; a write of 0 bytes counts as an
        // I/O error so the loop cannot spin.
        const ssize_t Done = ::write(Fd, p, n);
        if (Done < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (Done == 0) {
            errno = EIO;
            return false;
        }
        p += Done;
        n -= static_cast<size_t>(Done);
    }
    return true;
}

} // namespace

CObjDicFileSerializer::CObjDicFileSerializer(const std::string& Directory) : m_Directory(Directory)
{
    // Trailing slashes are trimmed: '/var/od//' becomes '/var/od', and '/' becomes empty, so the
    // files are '/ObjDic.dat' and '/DefaultObjDic.dat'.
    while (!m_Directory.empty() && m_Directory.back() == '/')
        m_Directory.pop_back();
}

std::string CObjDicFileSerializer::filePath(Kelvo::eParamTypeFlags ParamType) const
{
    return m_Directory + (ParamType == Kelvo::PARAM ? "/ObjDic.dat" : "/DefaultObjDic.dat");
}

TErrCode CObjDicFileSerializer::storeParam(const void* Buf, uint32_t Bufsize, Kelvo::eParamTypeFlags ParamType)
{
    const std::string Path = filePath(ParamType);
    LOG4CPLUS_INFO(log4cplus::Logger::getInstance("VxlDeviceLogger"), "Storing param of size " << Bufsize);
    if (Buf == nullptr && Bufsize != 0)
        return -EINVAL;

    const std::string TmpPath = Path + ".tmp";
    const int Fd = ::open(TmpPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (Fd < 0)
        return lastError();
    TErrCode Result = 0;
    // fsync runs before rename, so the file that replaces the old one is on disk; a Bufsize of 0
    // writes an empty file.
    if (!writeAll(Fd, static_cast<const char*>(Buf), Bufsize) || ::fsync(Fd) != 0)
        Result = lastError();
    if (::close(Fd) != 0 && Result == 0)
        Result = lastError();
    if (Result == 0 && ::rename(TmpPath.c_str(), Path.c_str()) != 0)
        Result = lastError();
    if (Result != 0)
        (void)::unlink(TmpPath.c_str());
    return Result;
}

TErrCode CObjDicFileSerializer::restoreParamFromBuf(void* Buf, uint32_t Bufsize, Kelvo::eParamTypeFlags ParamType)
{
    const std::string Path = filePath(ParamType);
    struct stat St;
    // Existence is checked before the arguments, so a missing file returns -ENOENT even for a null
    // Buf.
    if (::stat(Path.c_str(), &St) != 0)
        return lastError();
    if (Buf == nullptr && Bufsize != 0)
        return -EINVAL;
    const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC);
    if (Fd < 0)
        return lastError();
    // Read aside first: a failed read leaves the caller's buffer as it was.
    std::vector<char> Image(Bufsize);
    size_t Got = 0;
    TErrCode Result = 0;
    while (Got < Image.size()) {
        const ssize_t n = ::read(Fd, Image.data() + Got, Image.size() - Got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Result = lastError();
            break;
        }
        // End of file stops early: a 10-byte file read with Bufsize 16 copies 10 bytes and returns
        // 0.
        if (n == 0)
            break;
        Got += static_cast<size_t>(n);
    }
    (void)::close(Fd);
    if (Result != 0)
        return Result;
    if (Got != 0)
        std::memcpy(Buf, Image.data(), Got);
    return 0;
}

} // namespace Vxl
