#pragma once
// The operating-system calls of the SocketCAN controller, behind one
// interface so that tests can script the socket and the interface.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sys/socket.h>
#include <sys/types.h>

struct ifreq;
struct can_bittiming;

namespace Kelvo {

// Every call reports failure as the C library does: a negative result with
// errno set.
class ISocketCanOs {
public:
    virtual ~ISocketCanOs() = default;
    virtual int socket(int Domain, int Type, int Protocol) = 0;
    virtual int ioctl(int Fd, unsigned long Request, struct ifreq* pReq) = 0;
    virtual int bind(int Fd, const struct sockaddr* pAddr, socklen_t Len) = 0;
    virtual int setsockopt(int Fd, int Level, int Name, const void* pValue, socklen_t Len) = 0;
    virtual ssize_t read(int Fd, void* pBuf, size_t Size) = 0;
    virtual ssize_t write(int Fd, const void* pBuf, size_t Size) = 0;
    virtual int close(int Fd) = 0;
    virtual int canDoStop(const char* pName) = 0;
    virtual int canSetBitrate(const char* pName, uint32_t Bitrate) = 0;
    virtual int canDoStart(const char* pName) = 0;
    virtual int canGetState(const char* pName, int* pState) = 0;
    virtual int canGetBittiming(const char* pName, struct can_bittiming* pBittiming) = 0;
};

// The real calls (C library and libsocketcan).
std::shared_ptr<ISocketCanOs> systemSocketCanOs();

} // namespace Kelvo
