/*
 * Reads one number from a value file on every call and keeps no state between calls. tryRead opens
 * the path without blocking and accepts only regular files and character devices. It reads at most
 * one byte past the size limit and hands the text to parseValue. read turns any failure into NaN.
 */
#include "kelvo/LinuxPollingADC.h"

#include <kelvo/Diag.h>

#include <log4cplus/loggingmacros.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <limits>
#include <locale>
#include <sstream>
#include <utility>

namespace Kelvo {

namespace {

constexpr TErrCode INVALID_CONTENT = -22;

// Closes a descriptor when the scope ends.
class CFileDescriptor {
public:
    // Owns the descriptor, so it is closed on every return path of tryRead, including the early
    // ones.
    explicit CFileDescriptor(int Fd) : m_Fd(Fd) {}
    ~CFileDescriptor()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    CFileDescriptor(const CFileDescriptor&) = delete;
    CFileDescriptor& operator=(const CFileDescriptor&) = delete;
    int get() const { return m_Fd; }

private:
    int m_Fd;
};

TErrCode lastError()
{
    return -errnoToErrCode(errno);
}

} // namespace

CLinuxPollingADC::CLinuxPollingADC(std::string Path) : m_Path(std::move(Path)) {}

float CLinuxPollingADC::read() const
{
    float Value = 0.0f;
    if (tryRead(Value) != 0) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    return Value;
}

TErrCode CLinuxPollingADC::tryRead(float& Value) const
{
    // Opened and read without waiting: a FIFO would wait for a writer, and a
    // device without data at hand fails its read (EAGAIN) instead of waiting.
    CFileDescriptor File(::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (File.get() < 0) {
        return lastError();
    }
    struct stat Status;
    if (::fstat(File.get(), &Status) != 0) {
        return lastError();
    }
    if (!S_ISREG(Status.st_mode) && !S_ISCHR(Status.st_mode)) {
        LOG4CPLUS_ERROR(Diag::diagLogger(),
                        "A/D value file " << m_Path << " is neither a regular file nor a character device");
        return INVALID_CONTENT;
    }
    // One byte more than accepted, to tell a full buffer from a longer file.
    char Buffer[MAX_CONTENT_SIZE + 1];
    size_t Size = 0;
    // Loops because a read may return less than asked; it stops at end of file or when the buffer
    // is full.
    while (Size < sizeof(Buffer)) {
        const ssize_t Count = ::read(File.get(), Buffer + Size, sizeof(Buffer) - Size);
        if (Count < 0) {
            if (errno == EINTR) {
                continue;
            }
            return lastError();
        }
        if (Count == 0) {
            break;
        }
        Size += static_cast<size_t>(Count);
    }
    // Example: "1234\n" gives Size 5, while 257 bytes read means the content is longer than 256
    // and is refused.
    if (Size > MAX_CONTENT_SIZE) {
        return INVALID_CONTENT;
    }
    return parseValue(std::string(Buffer, Size), Value);
}

TErrCode CLinuxPollingADC::parseValue(const std::string& Text, float& Value)
{
    std::istringstream Stream(Text);
    // The classic locale makes '.' the decimal point whatever the global locale is.
    Stream.imbue(std::locale::classic());
    float Parsed = 0.0f;
    Stream >> Parsed;
    // Non-finite results such as infinity are refused, as well as text that does not start with a
    // number.
    if (Stream.fail() || !std::isfinite(Parsed)) {
        return INVALID_CONTENT;
    }
    Stream >> std::ws;
    // Example: " 12.5\n" passes, while "12 34" and "12abc" stop after 12 and fail here.
    if (!Stream.eof()) {
        return INVALID_CONTENT;
    }
    Value = Parsed;
    return 0;
}

} // namespace Kelvo
