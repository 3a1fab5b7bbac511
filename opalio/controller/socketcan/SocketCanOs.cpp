/*
 * Supplies the real implementation of ISocketCanOs. Each method forwards its arguments unchanged
 * to the C library or libsocketcan call of the same purpose and returns that call's result, so
 * failures keep the negative result and errno that the interface expects. systemSocketCanOs hands
 * out one shared instance, created on its first call.
 */
#include <opalio/controller/socketcan/SocketCanOs.h>

#include <libsocketcan.h>
#include <linux/can/netlink.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace Kelvo {

namespace {

class CSystemSocketCanOs : public ISocketCanOs {
public:
    int socket(int Domain, int Type, int Protocol) override { return ::socket(Domain, Type, Protocol); }
    int ioctl(int Fd, unsigned long Request, struct ifreq* pReq) override { return ::ioctl(Fd, Request, pReq); }
    int bind(int Fd, const struct sockaddr* pAddr, socklen_t Len) override { return ::bind(Fd, pAddr, Len); }
    int setsockopt(int Fd, int Level, int Name, const void* pValue, socklen_t Len) override
    {
        return ::setsockopt(Fd, Level, Name, pValue, Len);
    }
    ssize_t read(int Fd, void* pBuf, size_t Size) override { return ::read(Fd, pBuf, Size); }
    ssize_t write(int Fd, const void* pBuf, size_t Size) override { return ::write(Fd, pBuf, Size); }
    int close(int Fd) override { return ::close(Fd); }
    int canDoStop(const char* pName) override { return can_do_stop(pName); }
    int canSetBitrate(const char* pName, uint32_t Bitrate) override { return can_set_bitrate(pName, Bitrate); }
    int canDoStart(const char* pName) override { return can_do_start(pName); }
    int canGetState(const char* pName, int* pState) override { return can_get_state(pName, pState); }
    int canGetBittiming(const char* pName, struct can_bittiming* pBittiming) override
    {
        return can_get_bittiming(pName, pBittiming);
    }
};

} // namespace

std::shared_ptr<ISocketCanOs> systemSocketCanOs()
{
    // A function-local static is initialised once, even when the first calls come at the same
    // time. Every SocketCAN controller built without its own Os shares this instance.
    static std::shared_ptr<ISocketCanOs> Os = std::make_shared<CSystemSocketCanOs>();
    return Os;
}

} // namespace Kelvo
