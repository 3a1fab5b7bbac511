// Serial channels over termios: raw 8N1, no flow control, waits by poll.
#include <dwen/dwen_frame.h>
#include <dwen/dwen_ser.h>

#include <kelvo/Crc.h>
#include <kelvo/ErrorCodes.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The private data of an open channel, reached through DwenSerChannel::pPriv; it holds only the
// descriptor.
struct ChannelPriv {
    int Fd;
};

// The longest wait, during one stall of DwenHwBufWr, for the port to accept more output.
constexpr uint32_t WriteTimeout_ms = 1000;

// Must run right after the failing system call, before anything else can change errno.
long osError()
{
    return -static_cast<long>(errnoToErrCode(errno));
}

// Only the five rates that have termios constants are accepted; on false, Speed is left untouched.
bool speedOf(uint32_t BaudRate, speed_t& Speed)
{
    switch (BaudRate) {
    case DWEN_BAUD_9600:
        Speed = B9600;
        return true;
    case DWEN_BAUD_19200:
        Speed = B19200;
        return true;
    case DWEN_BAUD_38400:
        Speed = B38400;
        return true;
    case DWEN_BAUD_57600:
        Speed = B57600;
        return true;
    case DWEN_BAUD_115200:
        Speed = B115200;
        return true;
    default:
        // 14400 has no termios constant; it is refused like any other rate.
        return false;
    }
}

// Returns -1 for both a null channel and a closed one; callers that must tell them apart check the
// pointer themselves.
int fdOf(const DwenSerChannel* pChannel)
{
    if (pChannel == nullptr || pChannel->pPriv == nullptr)
        return -1;
    return static_cast<const ChannelPriv*>(pChannel->pPriv)->Fd;
}

// cfmakeraw already sets most of this. The explicit masks still force raw 8N1 with no parity,
// software or hardware flow control, echo or signals. CLOCAL ignores the modem control lines and
// CREAD turns the receiver on.
long configure(int Fd, speed_t Speed)
{
    struct termios Tio;
    if (tcgetattr(Fd, &Tio) != 0)
        return osError();
    cfmakeraw(&Tio);
    Tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    Tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    Tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    Tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    Tio.c_cflag |= CS8 | CLOCAL | CREAD;
    // With VMIN and VTIME at 0, read returns at once with whatever is there; all waiting is done
    // by poll.
    Tio.c_cc[VMIN] = 0;
    Tio.c_cc[VTIME] = 0;
    if (cfsetispeed(&Tio, Speed) != 0 || cfsetospeed(&Tio, Speed) != 0)
        return osError();
    // TCSANOW applies the settings at once, without waiting for pending output.
    if (tcsetattr(Fd, TCSANOW, &Tio) != 0)
        return osError();
    return 0;
}

// Waits for Events up to Timeout_ms (negative: without limit): 1 ready,
// 0 time-out, negative error.
long waitFor(int Fd, short Events, int64_t Timeout_ms)
{
    // A negative time-out only sets Deadline to now. It is never used then, because Wait stays -1
    // and poll waits without limit.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout_ms < 0 ? 0 : Timeout_ms);
    for (;;) {
        int Wait = -1;
        if (Timeout_ms >= 0) {
            const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  Deadline - std::chrono::steady_clock::now())
                                  .count();
            // The remaining time is recomputed on every pass, so retries after EINTR do not
            // stretch the total wait. A passed deadline becomes a poll of 0, which still reports
            // events already pending.
            Wait = Left > 0 ? static_cast<int>(Left) : 0;
        }
        struct pollfd P = {Fd, Events, 0};
        const int r = ::poll(&P, 1, Wait);
        if (r > 0) {
            // Requested events are checked before the error flags, so data still buffered at a
            // hang-up is reported as ready first.
            if ((P.revents & Events) != 0)
                return 1;
            if ((P.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                return -static_cast<long>(errnoToErrCode(EIO));
            // Any other revents, neither requested nor an error, lead to another poll for the time
            // left.
            continue;
        }
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return osError();
    }
}

// A Timeout_ms below zero waits without limit; DwenHwSerGetChar uses this.
long getChar(DwenSerChannel* pChannel, unsigned char* pChar, int64_t Timeout_ms)
{
    if (pChar == nullptr)
        return -DWEN_ERR_INVALID_ARGUMENT;
    const int Fd = fdOf(pChannel);
    // A null channel is an argument error; a closed one gives -DWEN_ERR_NOT_OPEN.
    if (Fd < 0)
        return pChannel == nullptr ? -DWEN_ERR_INVALID_ARGUMENT : -DWEN_ERR_NOT_OPEN;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout_ms < 0 ? 0 : Timeout_ms);
    for (;;) {
        int64_t Left = -1;
        if (Timeout_ms >= 0) {
            Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now())
                       .count();
            if (Left < 0)
                Left = 0;
        }
        // poll can report the port readable while read still finds nothing (EAGAIN); the loop then
        // waits again for the time left.
        const long w = waitFor(Fd, POLLIN, Left);
        if (w < 0)
            return w;
        if (w == 0)
            return -DWEN_ERR_TIMEOUT;
        const ssize_t n = ::read(Fd, pChar, 1);
        if (n == 1)
            return 0;
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return osError();
        // Reading zero bytes after poll reported the port readable is returned as an I/O error.
        if (n == 0)
            return -static_cast<long>(errnoToErrCode(EIO));
    }
}

} // namespace

extern "C" {

long DwenSerOpenChannel(DwenSerChannel* pChannel, const char* pPortName, uint32_t BaudRate)
{
    if (pChannel == nullptr || pPortName == nullptr)
        return -DWEN_ERR_INVALID_ARGUMENT;
    // strnlen stops at the buffer size, so a name that is too long gives Length 64 and is refused.
    // Names may have 1 to 63 characters, leaving room for the NUL.
    const size_t Length = ::strnlen(pPortName, sizeof(pChannel->DeviceName));
    if (Length == 0 || Length >= sizeof(pChannel->DeviceName))
        return -DWEN_ERR_INVALID_ARGUMENT;
    speed_t Speed;
    if (!speedOf(BaudRate, Speed))
        return -DWEN_ERR_INVALID_ARGUMENT;
    // This check comes after the argument checks, so an open channel given a bad rate gets -22,
    // not -16.
    if (pChannel->pPriv != nullptr)
        return -DWEN_ERR_BUSY;
    // O_NONBLOCK stops open from waiting for a carrier and makes reads and writes return at once,
    // with poll doing the waiting. O_NOCTTY keeps the port from becoming the controlling terminal.
    const int Fd = ::open(pPortName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (Fd < 0)
        return osError();
    // Non-terminals such as regular files are refused. The descriptor is closed on this failure
    // and on every later one.
    if (!::isatty(Fd)) {
        ::close(Fd);
        return -static_cast<long>(errnoToErrCode(ENOTTY));
    }
    const long r = configure(Fd, Speed);
    if (r != 0) {
        ::close(Fd);
        return r;
    }
    // Stale input from before the open is dropped. Output is left alone: what
    // is still queued there was written by the port's last user just before
    // it closed (on a pseudo-terminal, bytes its peer has not read yet), and
    // dropping it would cut off the end of that user's last exchange.
    ::tcflush(Fd, TCIFLUSH);
    // The channel record is written only after everything has succeeded, so a failed open leaves
    // it closed and untouched.
    ChannelPriv* pPriv = new (std::nothrow) ChannelPriv{Fd};
    if (pPriv == nullptr) {
        ::close(Fd);
        return -static_cast<long>(errnoToErrCode(ENOMEM));
    }
    // Zero-filling before the copy keeps DeviceName NUL-terminated.
    std::memset(pChannel->DeviceName, 0, sizeof(pChannel->DeviceName));
    std::memcpy(pChannel->DeviceName, pPortName, Length);
    pChannel->BaudRate = BaudRate;
    pChannel->pPriv = pPriv;
    return 0;
}

long DwenHwSerCloseChannel(DwenSerChannel* pChannel)
{
    if (pChannel == nullptr)
        return -DWEN_ERR_INVALID_ARGUMENT;
    if (pChannel->pPriv == nullptr)
        return -DWEN_ERR_NOT_OPEN;
    ChannelPriv* pPriv = static_cast<ChannelPriv*>(pChannel->pPriv);
    // pPriv is cleared before close, so even if close fails the channel counts as closed and its
    // private data is freed; close's error is still returned.
    pChannel->pPriv = nullptr;
    const int r = ::close(pPriv->Fd);
    const long Result = r == 0 ? 0 : osError();
    delete pPriv;
    return Result;
}

// The null channel is checked first, then the rate, then whether the channel is open. BaudRate
// changes only when the new settings were applied.
long DwenHwSerChangeBaudrate(DwenSerChannel* pChannel, uint32_t BaudRate)
{
    if (pChannel == nullptr)
        return -DWEN_ERR_INVALID_ARGUMENT;
    speed_t Speed;
    if (!speedOf(BaudRate, Speed))
        return -DWEN_ERR_INVALID_ARGUMENT;
    const int Fd = fdOf(pChannel);
    if (Fd < 0)
        return -DWEN_ERR_NOT_OPEN;
    // configure reapplies every setting, not just the speed.
    const long r = configure(Fd, Speed);
    if (r == 0)
        pChannel->BaudRate = BaudRate;
    return r;
}

// Timeout_ms is unsigned, so it never means unlimited here; 0 makes a single poll.
long DwenHwSerGetCharTimeout(DwenSerChannel* pChannel, unsigned char* pChar, uint32_t Timeout_ms)
{
    return getChar(pChannel, pChar, Timeout_ms);
}

long DwenHwSerGetChar(DwenSerChannel* pChannel, unsigned char* pChar)
{
    return getChar(pChannel, pChar, -1);
}

// The deadline covers the whole read, not each byte. On time-out the bytes already read stay in
// pBuffer but the result is -577. Count 0 returns 0 at once, even with a null buffer.
long DwenHwSerRead(DwenSerChannel* pChannel, void* pBuffer, uint32_t Count, uint32_t Timeout_ms)
{
    if (pChannel == nullptr || (pBuffer == nullptr && Count != 0))
        return -DWEN_ERR_INVALID_ARGUMENT;
    const int Fd = fdOf(pChannel);
    if (Fd < 0)
        return -DWEN_ERR_NOT_OPEN;
    unsigned char* p = static_cast<unsigned char*>(pBuffer);
    uint32_t Done = 0;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout_ms);
    while (Done < Count) {
        int64_t Left =
            std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now()).count();
        if (Left < 0)
            Left = 0;
        const long w = waitFor(Fd, POLLIN, Left);
        if (w < 0)
            return w;
        if (w == 0)
            return -DWEN_ERR_TIMEOUT;
        // read may return fewer bytes than asked for; the loop keeps filling the rest until all
        // Count bytes are in.
        const ssize_t n = ::read(Fd, p + Done, Count - Done);
        if (n > 0)
            Done += static_cast<uint32_t>(n);
        else if (n == 0)
            return -static_cast<long>(errnoToErrCode(EIO));
        else if (errno != EAGAIN && errno != EINTR)
            return osError();
    }
    return static_cast<long>(Count);
}

// Writes until every byte is accepted. Each time the port is full it waits up to WriteTimeout_ms
// for room, so the total time has no single bound.
long DwenHwBufWr(DwenSerChannel* pChannel, const void* pBuffer, uint32_t Count)
{
    if (pChannel == nullptr || (pBuffer == nullptr && Count != 0))
        return -DWEN_ERR_INVALID_ARGUMENT;
    const int Fd = fdOf(pChannel);
    if (Fd < 0)
        return -DWEN_ERR_NOT_OPEN;
    const unsigned char* p = static_cast<const unsigned char*>(pBuffer);
    uint32_t Done = 0;
    while (Done < Count) {
        const ssize_t n = ::write(Fd, p + Done, Count - Done);
        if (n > 0) {
            Done += static_cast<uint32_t>(n);
            continue;
        }
        // EINTR retries at once; EAGAIN and a zero-byte write go on to wait for POLLOUT.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            return osError();
        const long w = waitFor(Fd, POLLOUT, WriteTimeout_ms);
        if (w < 0)
            return w;
        if (w == 0)
            return -DWEN_ERR_TIMEOUT;
    }
    return 0;
}

// Uses DwenHwBufWr's waiting and error handling for a single byte.
long DwenHwSerPutChar(DwenSerChannel* pChannel, unsigned char Char)
{
    return DwenHwBufWr(pChannel, &Char, 1);
}

uint16_t DwenFrameCrc(const void* pFrame, uint32_t Size)
{
    if (pFrame == nullptr)
        return 0;
    const unsigned char* p = static_cast<const unsigned char*>(pFrame);
    unsigned char Swapped[DWEN_FRAME_SIZE];
    // Size is clipped to the 80-byte buffer and rounded down to whole words; e.g. Size 7 feeds 6
    // bytes. Each word's bytes are swapped, so the request bytes 01 10 00 10 00 01 are fed as 10
    // 01 10 00 01 00 and give 0x9843.
    const uint32_t Words = (Size > DWEN_FRAME_SIZE ? DWEN_FRAME_SIZE : Size) / 2;
    for (uint32_t i = 0; i < Words; ++i) {
        Swapped[2 * i] = p[2 * i + 1];
        Swapped[2 * i + 1] = p[2 * i];
    }
    return Kelvo::simpleCRC16(Swapped, 2 * Words, 0x11021);
}

} // extern "C"
