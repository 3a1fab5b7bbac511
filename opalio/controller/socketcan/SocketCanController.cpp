/*
 * Drives one Linux SocketCAN interface through a raw socket, with every system and libsocketcan
 * call routed through an ISocketCanOs. open creates and binds the socket, brings the interface to
 * the requested bit rate and applies the receive filters. It records whether the interface was
 * running and at what rate, so that close can put it back. Frames are converted between CCANMsg
 * and the kernel's 16-byte can_frame, which carries the extended, remote and error conditions in
 * the top bits of can_id. The private part holds the socket, the interface request, the filter
 * list and the start state that these steps share.
 */
#include <opalio/controller/socketcan/SocketCanController.h>

#include <opalio/common/OpaloLog.h>

#include <linux/can.h>
#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace Kelvo {

// Code 7, for example, gives 500000 bit/s; code 0 and code 9 both give 1000000.
const uint32_t CSocketCanController::BaudRateTbl[10] = {1000000, 10000,  20000,  50000,  100000,
                                                        125000,  250000, 500000, 800000, 1000000};

namespace {

// With mask 0 every identifier matches, so this single filter makes the socket accept all frames
// whenever no filter has been added.
const can_filter NoRxFilter = {0, 0};
constexpr uint32_t KernelEffFlag = 0x80000000u; // extended frame
constexpr uint32_t KernelRtrFlag = 0x40000000u; // remote request
constexpr uint32_t KernelErrFlag = 0x20000000u; // error frame
constexpr unsigned long long KernelFrameSize = sizeof(can_frame);

static_assert(sizeof(can_frame) == 16, "kernel CAN frame must be 16 bytes");

TErrCode errnoResult(int Errno)
{
    return -errnoToErrCode(Errno);
}

} // namespace

class SocketCanControllerPrivate {
public:
    explicit SocketCanControllerPrivate(CSocketCanController* pOwner, std::shared_ptr<ISocketCanOs> pOs)
        : q(pOwner), Socket(-1), SocketHardwareInterface(), BaudRate(BAUD_KBIT_1000), RxFilters(),
          CANInterfaceWasRunningOnStart(false), CANBitrateOnStart(0), Os(std::move(pOs))
    {
    }

    const char* name() const { return q->deviceName().c_str(); }

    TErrCode createSocket();
    TErrCode startInterface();
    TErrCode setRateAndStart(uint32_t Rate);
    TErrCode changeBitrate(uint32_t Rate);
    TErrCode applyRxFilters();
    void closeSocketQuietly();

    CSocketCanController* q;
    int32_t Socket;
    ifreq SocketHardwareInterface;
    TBaudRate BaudRate;
    std::vector<can_filter> RxFilters;
    // Set only when open found the interface already running; close then leaves it running.
    bool CANInterfaceWasRunningOnStart;
    uint32_t CANBitrateOnStart;
    std::shared_ptr<ISocketCanOs> Os;
};

TErrCode SocketCanControllerPrivate::createSocket()
{
    // On failure Socket is reset to -1, so closeSocketQuietly and later calls see no socket. errno
    // is saved first because logging may change it.
    Socket = Os->socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (Socket < 0) {
        const int Err = errno;
        Socket = -1;
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s", std::strerror(Err));
        return errnoResult(Err);
    }
    // The request is zeroed and the name copied with at most IFNAMSIZ-1 characters, so it stays
    // terminated. open has already refused longer names, so nothing is cut off.
    std::memset(&SocketHardwareInterface, 0, sizeof(SocketHardwareInterface));
    std::strncpy(SocketHardwareInterface.ifr_name, name(), IFNAMSIZ - 1);
    // SIOCGIFINDEX fills ifr_ifindex for the bind below. startInterface later reuses the same
    // request to read the flags.
    if (Os->ioctl(Socket, SIOCGIFINDEX, &SocketHardwareInterface) < 0) {
        const int Err = errno;
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s", std::strerror(Err));
        closeSocketQuietly();
        return errnoResult(Err);
    }
    sockaddr_can Addr;
    std::memset(&Addr, 0, sizeof(Addr));
    Addr.can_family = AF_CAN;
    Addr.can_ifindex = SocketHardwareInterface.ifr_ifindex;
    if (Os->bind(Socket, reinterpret_cast<const sockaddr*>(&Addr), sizeof(Addr)) < 0) {
        const int Err = errno;
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Binding socket to %s. %s", name(), std::strerror(Err));
        closeSocketQuietly();
        return errnoResult(Err);
    }
    uint32_t ReadMs = 0;
    uint32_t WriteMs = 0;
    // Puts the timeouts the base class holds onto the new socket. This is the first point at which
    // the read timeout can become SO_RCVTIMEO.
    q->ICANController::getTimeouts(ReadMs, WriteMs);
    q->setTimeouts(ReadMs, WriteMs);
    return 0;
}

void SocketCanControllerPrivate::closeSocketQuietly()
{
    if (Socket >= 0)
        Os->close(Socket);
    Socket = -1;
}

TErrCode SocketCanControllerPrivate::startInterface()
{
    if (Os->ioctl(Socket, SIOCGIFFLAGS, &SocketHardwareInterface) < 0) {
        const int Err = errno;
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Reading  %s interface flags. %s", name(), std::strerror(Err));
        return errnoResult(Err);
    }
    // Codes outside 0..9 would index past BaudRateTbl, so they are refused before the lookup.
    if (static_cast<int>(BaudRate) < 0 || static_cast<int>(BaudRate) > 9) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Baud rate identifier not supported");
        return CAN_ERR_BAUD_NOT_SUPPORTED;
    }
    can_bittiming Timing;
    std::memset(&Timing, 0, sizeof(Timing));
    if (Os->canGetBittiming(name(), &Timing) < 0) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Reading %s bit timing parameters. %s", name(),
                 std::strerror(errno));
        return CAN_ERR_IF_CONFIG;
    }
    // The rate found here is kept so that close can restore it.
    CANBitrateOnStart = Timing.bitrate;
    const uint32_t Wanted = CSocketCanController::BaudRateTbl[BaudRate];
    // A stopped interface gets the wanted rate and is started. A running one at the right rate is
    // left as it is. A running one at another rate is stopped, set and started again: running at
    // 250000 with code 7 wanted leads to changeBitrate(500000).
    if ((SocketHardwareInterface.ifr_flags & IFF_RUNNING) == 0)
        return setRateAndStart(Wanted);
    CANInterfaceWasRunningOnStart = true;
    if (CANBitrateOnStart == Wanted)
        return 0;
    return changeBitrate(Wanted);
}

TErrCode SocketCanControllerPrivate::setRateAndStart(uint32_t Rate)
{
    if (Os->canSetBitrate(name(), Rate) < 0) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Setting bitrate %d. %s", static_cast<int>(Rate), std::strerror(errno));
        return CAN_ERR_IF_CONFIG;
    }
    if (Os->canDoStart(name()) < 0) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Starting  %s. %s", name(), std::strerror(errno));
        return CAN_ERR_IF_CONFIG;
    }
    return 0;
}

// Stops the interface, then sets the rate and starts it. A failed stop returns before the rate is
// touched.
TErrCode SocketCanControllerPrivate::changeBitrate(uint32_t Rate)
{
    if (Os->canDoStop(name()) < 0) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Stopping %s. %s", name(), std::strerror(errno));
        return CAN_ERR_IF_CONFIG;
    }
    return setRateAndStart(Rate);
}

TErrCode SocketCanControllerPrivate::applyRxFilters()
{
    // Without a socket the list is only kept; open applies it once the socket exists.
    if (Socket < 0)
        return 0;
    // An empty list is sent as the single accept-all filter, because a raw socket with an empty
    // filter set receives nothing.
    const can_filter* pFilters = RxFilters.empty() ? &NoRxFilter : RxFilters.data();
    const size_t Count = RxFilters.empty() ? 1 : RxFilters.size();
    if (Os->setsockopt(Socket, SOL_CAN_RAW, CAN_RAW_FILTER, pFilters,
                       static_cast<socklen_t>(Count * sizeof(can_filter)))
        < 0) {
        const int Err = errno;
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Setting filter. %s", std::strerror(Err));
        return errnoResult(Err);
    }
    return 0;
}

CSocketCanController::CSocketCanController(std::shared_ptr<ISocketCanOs> Os)
    : ICANController(), d(new SocketCanControllerPrivate(this, Os ? std::move(Os) : systemSocketCanOs()))
{
    setDeviceName("can0");
    m_dwTimeoutRead_ms = 10;
    m_dwTimeoutWrite_ms = 0;
}

CSocketCanController::~CSocketCanController() = default;

TErrCode CSocketCanController::open(TBaudRate BaudRate)
{
    // A second open is refused while the first socket is held.
    if (isOpen())
        return CAN_ERR_BUSY;
    // ifr_name holds IFNAMSIZ bytes including the terminator, so a name of IFNAMSIZ characters or
    // more cannot be used.
    if (deviceName().size() >= IFNAMSIZ) {
        logReturnCode(-EINVAL);
        return -EINVAL;
    }
    d->BaudRate = BaudRate;
    TErrCode Result = d->createSocket();
    if (Result < 0) {
        logReturnCode(Result);
        return Result;
    }
    Result = d->startInterface();
    // Filters are applied only after the interface is up. A failure in either step closes the
    // socket again, so a failed open leaves no socket and m_Open false.
    if (Result == 0)
        Result = d->applyRxFilters();
    if (Result < 0) {
        logReturnCode(Result);
        d->closeSocketQuietly();
        return Result;
    }
    m_Open = true;
    return 0;
}

TErrCode CSocketCanController::close()
{
    if (!isOpen())
        return 0;
    // m_Open is cleared and the descriptor forgotten before the close call, so the controller
    // counts as closed even if that call fails.
    m_Open = false;
    if (d->Socket >= 0) {
        const int Fd = d->Socket;
        d->Socket = -1;
        if (d->Os->close(Fd) < 0) {
            const int Err = errno;
            opaloLog(log4cplus::ERROR_LOG_LEVEL, "Closing socket. %s", std::strerror(Err));
            const TErrCode Result = errnoResult(Err);
            logReturnCode(Result);
            return Result;
        }
    }
    // An interface that was running at open keeps running. Only a changed rate is set back, by
    // stopping, setting and starting it.
    if (d->CANInterfaceWasRunningOnStart) {
        if (d->CANBitrateOnStart == BaudRateTbl[d->BaudRate])
            return 0;
        return d->changeBitrate(d->CANBitrateOnStart);
    }
    // An interface that open started is stopped again, and its rate is set back to what it had
    // before open.
    if (d->Os->canDoStop(d->name()) < 0) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Stopping %s. %s", d->name(), std::strerror(errno));
        return CAN_ERR_IF_CONFIG;
    }
    if (d->Os->canSetBitrate(d->name(), d->CANBitrateOnStart) < 0) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Setting bitrate %d. %s", static_cast<int>(d->CANBitrateOnStart),
                 std::strerror(errno));
        return CAN_ERR_IF_CONFIG;
    }
    return 0;
}

TErrCode CSocketCanController::writeMsg(const CCANMsg& rMsg)
{
    can_frame Frame;
    std::memset(&Frame, 0, sizeof(Frame));
    Frame.can_id = rMsg.getID();
    if (rMsg.isExtended())
        Frame.can_id |= KernelEffFlag;
    if (rMsg.isRTR())
        Frame.can_id |= KernelRtrFlag;
    // The payload length is clamped to CAN_MAX_DLC: a message claiming 12 bytes sends 8.
    const uint8_t Len = rMsg.getDataLen() > CAN_MAX_DLC ? CAN_MAX_DLC : rMsg.getDataLen();
    Frame.can_dlc = Len;
    rMsg.copyDataBytes(Frame.data, 0, Len);
    // The whole 16-byte frame goes out in one write; a count below that is reported as a short
    // write.
    const ssize_t Written = d->Os->write(d->Socket, &Frame, sizeof(Frame));
    if (Written < 0) {
        const int Err = errno;
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s", std::strerror(Err));
        return errnoResult(Err);
    }
    if (static_cast<size_t>(Written) < sizeof(Frame)) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "ERR: Only %d of %llu bytes written to socket", static_cast<int>(Written),
                 KernelFrameSize);
        return CAN_ERR_SHORT_WRITE;
    }
    return 0;
}

TErrCode CSocketCanController::readEvent(CCANMsg& rMsg, uint32_t*)
{
    can_frame Frame;
    std::memset(&Frame, 0, sizeof(Frame));
    const ssize_t Got = d->Os->read(d->Socket, &Frame, sizeof(Frame));
    if (Got < 0) {
        const int Err = errno;
        // EAGAIN or EWOULDBLOCK here means the SO_RCVTIMEO receive timeout ran out without a
        // frame.
        if (Err == EAGAIN || Err == EWOULDBLOCK)
            return CAN_ERR_RX_TIMEOUT;
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "%s", std::strerror(Err));
        return errnoResult(Err);
    }
    if (static_cast<size_t>(Got) < sizeof(Frame)) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "ERR: Read only %d bytes from %llu expected from socket",
                 static_cast<int>(Got), KernelFrameSize);
        return CAN_ERR_BAD_FRAME;
    }
    // Error frames are rejected without being converted into the message.
    if ((Frame.can_id & KernelErrFlag) != 0) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "ERR: CAN_ERR_FLAG set");
        return CAN_ERR_BAD_FRAME;
    }
    // A can_dlc above 8 is refused rather than copied past the 8-byte data field.
    if (Frame.can_dlc > CAN_MAX_DLC) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "ERR: Received data length %d exceeds 8", static_cast<int>(Frame.can_dlc));
        return CAN_ERR_BAD_FRAME;
    }
    rMsg.setFrame(Frame.can_id & CAN_ID_MASK, Frame.can_dlc,
                  (Frame.can_id & KernelRtrFlag) != 0 ? REMOTE_FRAME : DATA_FRAME,
                  (Frame.can_id & KernelEffFlag) != 0 ? EXTENDED_ID : STANDARD_ID);
    rMsg.setData(reinterpret_cast<const char*>(Frame.data), 0, Frame.can_dlc);
    return 0;
}

TErrCode CSocketCanController::setTimeouts(uint32_t TimeoutRead_ms, uint32_t TimeoutWrite_ms)
{
    if (d->Socket < 0)
        return 0;
    // The read timeout is split into seconds and microseconds: 1500 ms gives 1 s and 500000 µs. A
    // value of 0 gives a zero timeval, on which reads block without a time limit.
    timeval Tv;
    Tv.tv_sec = static_cast<time_t>(TimeoutRead_ms / 1000);
    Tv.tv_usec = static_cast<suseconds_t>((TimeoutRead_ms % 1000) * 1000);
    if (d->Os->setsockopt(d->Socket, SOL_SOCKET, SO_RCVTIMEO, &Tv, sizeof(Tv)) < 0) {
        const int Err = errno;
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Setting read timeout. %s", std::strerror(Err));
        return errnoResult(Err);
    }
    // The base class stores the values only after the socket option has been set, so a failed
    // option leaves the stored timeouts as they were.
    return ICANController::setTimeouts(TimeoutRead_ms, TimeoutWrite_ms);
}

uint32_t CSocketCanController::getState()
{
    int State = 0;
    if (d->Os->canGetState(d->name(), &State) < 0) {
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Retrieving state of %s. %s", d->name(), std::strerror(errno));
        return CAN_STATE_UNKNOWN;
    }
    // The numbers follow the kernel's CAN netlink state enumeration. The error-active state 0
    // yields 0, that is, no state flag.
    switch (State) {
    case 0:
        return 0;
    case 1:
        return CAN_STATE_WARN;
    case 2:
        return CAN_STATE_PASSIVE;
    case 3:
        return CAN_STATE_BUS_OFF;
    case 4:
        return CAN_STATE_STOPPED;
    case 5:
        return CAN_STATE_STANDBY;
    default:
        opaloLog(log4cplus::ERROR_LOG_LEVEL, "Retrieved unknown state %d from %s.", State, d->name());
        return CAN_STATE_UNKNOWN;
    }
}

TBaudRate CSocketCanController::getBaudRate()
{
    return d->BaudRate;
}

TErrCode CSocketCanController::addDeviceRxFilterID(uint32_t Id)
{
    // Mask 0x7FF compares the low 11 bits of the identifier. The first filter added replaces the
    // accept-all default, so reception narrows from every frame to this id.
    d->RxFilters.push_back(can_filter{Id, 0x7FF});
    const TErrCode Result = d->applyRxFilters();
    if (Result < 0)
        d->RxFilters.pop_back(); // the kernel list stays what the socket has
    return Result;
}

TErrCode CSocketCanController::removeDeviceRxFilterID(uint32_t Id)
{
    // Only an entry made by addDeviceRxFilterID (mask 0x7FF) matches, and only the first of equal
    // entries is removed. An unknown id returns 0.
    auto It = std::find_if(d->RxFilters.begin(), d->RxFilters.end(),
                           [Id](const can_filter& f) { return f.can_id == Id && f.can_mask == 0x7FF; });
    if (It == d->RxFilters.end())
        return 0;
    d->RxFilters.erase(It);
    // Removing the last filter sends the accept-all filter again.
    return d->applyRxFilters();
}

TErrCode CSocketCanController::clearRxFilters()
{
    if (m_RxFilters.empty())
        return 0;
    // Both the base and the private lists are emptied, and the socket goes back to accepting every
    // frame.
    m_RxFilters.clear();
    d->RxFilters.clear();
    return d->applyRxFilters();
}

} // namespace Kelvo
