/*
 * Tests CSocketCanController against FakeSocketCanOs, an ISocketCanOs double. The double hands out
 * one end of a local SOCK_SEQPACKET pair as the CAN socket, answers the interface queries and the
 * stop, bitrate, start and state calls from its public fields, and records what the controller
 * did. Tests set those fields before or between controller calls, then check the recorded socket
 * arguments, filters, timeouts and call order. The peer end lets a test inject kernel frames or
 * raw bytes and read back the frames the controller wrote. A parametrised suite covers how open
 * reconfigures the interface and close restores it, and one test uses a real CAN socket when the
 * kernel has them.
 */
#include <opalio/controller/socketcan/SocketCanController.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/can.h>
#include <linux/can/netlink.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace Kelvo;

namespace {

// Pairs of can_id and can_mask, in the order installed through CAN_RAW_FILTER.
typedef std::vector<std::pair<uint32_t, uint32_t>> FilterList;

// Hands out one end of a SOCK_SEQPACKET socket pair as the CAN socket and
// scripts the network interface.
class FakeSocketCanOs : public ISocketCanOs {
public:
    // The peer end is always closed here. The own end is closed only if the controller did not
    // already close it through close().
    ~FakeSocketCanOs() override
    {
        if (PeerFd >= 0)
            ::close(PeerFd);
        if (OwnFd >= 0 && !OwnClosed)
            ::close(OwnFd);
    }

    // Every call makes a new pair and closes any earlier peer end. SOCK_SEQPACKET keeps message
    // boundaries, so each write arrives as one read, as CAN frames do.
    int socket(int Domain, int Type, int Protocol) override
    {
        SocketArgs = {Domain, Type, Protocol};
        ++SocketCount;
        int Pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, Pair) != 0)
            return -1;
        if (PeerFd >= 0)
            ::close(PeerFd);
        OwnFd = Pair[0];
        PeerFd = Pair[1];
        OwnClosed = false;
        return OwnFd;
    }
    // SIOCGIFINDEX records the requested name and answers index 4, which later shows up as
    // BoundIndex. SIOCGIFFLAGS reports the interface up and running only while Running is set. Any
    // other request fails with EINVAL.
    int ioctl(int, unsigned long Request, struct ifreq* pReq) override
    {
        if (Request == SIOCGIFINDEX) {
            IfName = pReq->ifr_name;
            pReq->ifr_ifindex = 4;
            return 0;
        }
        if (Request == SIOCGIFFLAGS) {
            pReq->ifr_flags = static_cast<short>(Running ? (IFF_UP | IFF_RUNNING) : 0);
            return 0;
        }
        errno = EINVAL;
        return -1;
    }
    int bind(int, const struct sockaddr* pAddr, socklen_t) override
    {
        // The index is recorded before any scripted failure, so a test can see that bind was
        // reached.
        BoundIndex = reinterpret_cast<const sockaddr_can*>(pAddr)->can_ifindex;
        if (BindErrno != 0) {
            errno = BindErrno;
            return -1;
        }
        return 0;
    }
    int setsockopt(int Fd, int Level, int Name, const void* pValue, socklen_t Len) override
    {
        // A filter call replaces the recorded list with Len / sizeof(can_filter) entries and
        // counts the call.
        if (Level == SOL_CAN_RAW && Name == CAN_RAW_FILTER) {
            if (FilterErrno != 0) {
                errno = FilterErrno;
                return -1;
            }
            Filters.clear();
            const can_filter* f = static_cast<const can_filter*>(pValue);
            for (size_t i = 0; i < Len / sizeof(can_filter); ++i)
                Filters.emplace_back(f[i].can_id, f[i].can_mask);
            ++FilterSets;
            return 0;
        }
        // The timeout is also applied to the real socket, so a read with nothing sent fails after
        // that time.
        if (Level == SOL_SOCKET && Name == SO_RCVTIMEO) {
            RcvTimeo = *static_cast<const timeval*>(pValue);
            ++TimeoutSets;
            return ::setsockopt(Fd, Level, Name, pValue, Len);
        }
        errno = ENOPROTOOPT;
        return -1;
    }
    ssize_t read(int Fd, void* pBuf, size_t Size) override { return ::read(Fd, pBuf, Size); }
    ssize_t write(int Fd, const void* pBuf, size_t Size) override
    {
        // Zero or more makes the write report that many bytes without sending anything; -1 passes
        // the write through.
        if (ShortWrite >= 0)
            return ShortWrite;
        return ::write(Fd, pBuf, Size);
    }
    int close(int Fd) override
    {
        Calls.push_back("close");
        if (Fd == OwnFd)
            OwnClosed = true;
        return ::close(Fd);
    }
    // The stop, bitrate and start calls log themselves in order and change Running and Bitrate.
    // The parametrised suite compares exactly these effects.
    int canDoStop(const char*) override
    {
        Calls.push_back("stop");
        Running = false;
        return 0;
    }
    int canSetBitrate(const char*, uint32_t Rate) override
    {
        Calls.push_back("set " + std::to_string(Rate));
        Bitrate = Rate;
        return 0;
    }
    int canDoStart(const char*) override
    {
        Calls.push_back("start");
        Running = true;
        return 0;
    }
    int canGetState(const char*, int* pState) override
    {
        if (StateErrno != 0) {
            errno = StateErrno;
            return -1;
        }
        *pState = State;
        return 0;
    }
    // Reports the current Bitrate; by the parametrised cases, open uses this to decide whether to
    // reconfigure and close uses it to restore.
    int canGetBittiming(const char*, struct can_bittiming* pTiming) override
    {
        pTiming->bitrate = Bitrate;
        return 0;
    }

    // Sends raw bytes to the controller's socket.
    void send(const void* pData, size_t Size) { ASSERT_EQ(static_cast<ssize_t>(Size), ::write(PeerFd, pData, Size)); }
    // Builds a zeroed frame, copies at most eight data bytes and sends the whole can_frame struct,
    // whatever Dlc says.
    void sendFrame(uint32_t CanId, uint8_t Dlc, std::vector<uint8_t> Data = {})
    {
        can_frame f;
        std::memset(&f, 0, sizeof(f));
        f.can_id = CanId;
        f.can_dlc = Dlc;
        if (!Data.empty())
            std::memcpy(f.data, Data.data(), std::min<size_t>(Data.size(), 8));
        send(&f, sizeof(f));
    }
    can_frame receiveFrame()
    {
        can_frame f;
        std::memset(&f, 0, sizeof(f));
        EXPECT_EQ(static_cast<ssize_t>(sizeof(f)), ::read(PeerFd, &f, sizeof(f)));
        return f;
    }

    std::vector<int> SocketArgs;
    int SocketCount = 0;
    int OwnFd = -1;
    int PeerFd = -1;
    bool OwnClosed = false;
    std::string IfName;
    int BoundIndex = 0;
    int BindErrno = 0;
    int FilterErrno = 0;
    int StateErrno = 0;
    FilterList Filters;
    int FilterSets = 0;
    // {-1, -1} marks a timeout that was never set.
    timeval RcvTimeo{-1, -1};
    int TimeoutSets = 0;
    ssize_t ShortWrite = -1;
    std::vector<std::string> Calls;
    bool Running = false;
    uint32_t Bitrate = 500000;
    int State = 0;
};

class SocketCanTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeSocketCanOs> Os = std::make_shared<FakeSocketCanOs>();
    CSocketCanController Ctrl{Os};
};

// By default the controller uses can0, a read timeout of 10 ms, a write timeout of 0 and a baud
// rate of 1000 kbit. BaudRateTbl also gives 1000000 for BAUD_DEFAULT.
TEST_F(SocketCanTest, Defaults)
{
    EXPECT_EQ("can0", Ctrl.deviceName());
    uint32_t Rd = 0;
    uint32_t Wr = 1;
    Ctrl.getTimeouts(Rd, Wr);
    EXPECT_EQ(10u, Rd);
    EXPECT_EQ(0u, Wr);
    EXPECT_EQ(BAUD_KBIT_1000, Ctrl.getBaudRate());
    EXPECT_EQ(1000000u, CSocketCanController::BaudRateTbl[BAUD_DEFAULT]);
    EXPECT_EQ(800000u, CSocketCanController::BaudRateTbl[BAUD_KBIT_800]);
}

// Open creates a PF_CAN raw socket, binds it to the index returned for can0 and sets a receive
// timeout of 10 ms as 0 s plus 10000 µs. It installs the single filter {0, 0}, whose zero mask
// accepts every identifier.
TEST_F(SocketCanTest, OpenBindsARawSocketAndSetsTheReadTimeout)
{
    ASSERT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    EXPECT_TRUE(Ctrl.isOpen());
    EXPECT_EQ((std::vector<int>{PF_CAN, SOCK_RAW, CAN_RAW}), Os->SocketArgs);
    EXPECT_EQ("can0", Os->IfName);
    EXPECT_EQ(4, Os->BoundIndex);
    EXPECT_EQ(0, Os->RcvTimeo.tv_sec);
    EXPECT_EQ(10000, Os->RcvTimeo.tv_usec);
    EXPECT_EQ((FilterList{{0, 0}}), Os->Filters);

    // 1500 ms is split into 1 s and 500000 µs.
    EXPECT_EQ(0, Ctrl.setTimeouts(1500, 0));
    EXPECT_EQ(1, Os->RcvTimeo.tv_sec);
    EXPECT_EQ(500000, Os->RcvTimeo.tv_usec);
    uint32_t Rd = 0;
    uint32_t Wr = 0;
    Ctrl.getTimeouts(Rd, Wr);
    EXPECT_EQ(1500u, Rd);

    // A second open while open returns -16 and creates no new socket.
    EXPECT_EQ(-16, Ctrl.open(BAUD_KBIT_500));
    EXPECT_EQ(1, Os->SocketCount);
}

// Before open, setTimeouts returns 0 but changes neither the stored values nor the socket.
TEST_F(SocketCanTest, SetTimeoutsBeforeOpenStoresNothing)
{
    EXPECT_EQ(0, Ctrl.setTimeouts(77, 88));
    uint32_t Rd = 0;
    uint32_t Wr = 0;
    Ctrl.getTimeouts(Rd, Wr);
    EXPECT_EQ(10u, Rd);
    EXPECT_EQ(0u, Wr);
    EXPECT_EQ(0, Os->TimeoutSets);
}

// The interface's starting state, the rate requested from open, and the interface calls expected
// on open and, after "close", on close.
struct InterfaceCase {
    bool Running;
    uint32_t Bitrate;
    TBaudRate Baud;
    std::vector<std::string> OpenCalls;
    std::vector<std::string> CloseCalls;
};

class SocketCanInterfaceTest : public ::testing::TestWithParam<InterfaceCase> {};

TEST_P(SocketCanInterfaceTest, OpenConfiguresAndCloseRestoresTheInterface)
{
    const InterfaceCase& c = GetParam();
    auto Os = std::make_shared<FakeSocketCanOs>();
    Os->Running = c.Running;
    Os->Bitrate = c.Bitrate;
    CSocketCanController Ctrl(Os);
    ASSERT_EQ(0, Ctrl.open(c.Baud));
    EXPECT_EQ(c.OpenCalls, Os->Calls);
    Os->Calls.clear();
    ASSERT_EQ(0, Ctrl.close());
    std::vector<std::string> Expected{"close"};
    Expected.insert(Expected.end(), c.CloseCalls.begin(), c.CloseCalls.end());
    EXPECT_EQ(Expected, Os->Calls);
    EXPECT_EQ(c.Bitrate, Os->Bitrate);
    EXPECT_EQ(c.Running, Os->Running);
    EXPECT_FALSE(Ctrl.isOpen());
    EXPECT_EQ(0, Ctrl.close()); // closed: nothing happens
}

// Running at the requested rate, nothing is touched. Running at another rate, open stops the
// interface, sets the rate and starts it, and close does the same with the old rate. Stopped, open
// sets the rate and starts; close stops and restores the rate without starting. BAUD_DEFAULT opens
// at 1000000.
INSTANTIATE_TEST_SUITE_P(
    States, SocketCanInterfaceTest,
    ::testing::Values(InterfaceCase{true, 500000, BAUD_KBIT_500, {}, {}},
                      InterfaceCase{true, 500000, BAUD_KBIT_250, {"stop", "set 250000", "start"},
                                    {"stop", "set 500000", "start"}},
                      InterfaceCase{false, 125000, BAUD_KBIT_500, {"set 500000", "start"}, {"stop", "set 125000"}},
                      InterfaceCase{false, 125000, BAUD_DEFAULT, {"set 1000000", "start"},
                                    {"stop", "set 125000"}}));

// BAUD_AUTO is refused with -788 only after the socket exists, so that socket is closed again and
// the next open makes a second one.
TEST_F(SocketCanTest, UnsupportedBaudRateClosesTheSocketAgain)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    EXPECT_EQ(-788, Ctrl.open(BAUD_AUTO));
    EXPECT_FALSE(Ctrl.isOpen());
    EXPECT_TRUE(Os->OwnClosed);
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Baud rate identifier not supported"));
    // A later open works with a fresh socket.
    EXPECT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    EXPECT_EQ(2, Os->SocketCount);
}

// Bind and filter failures return the negated errno, close the socket and log a message beginning
// with the failing step.
TEST_F(SocketCanTest, FailingBindAndFilterAreReported)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    Os->BindErrno = ENODEV;
    EXPECT_EQ(-ENODEV, Ctrl.open(BAUD_KBIT_500));
    EXPECT_TRUE(Os->OwnClosed);
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Binding socket to can0. "));

    Os->BindErrno = 0;
    Os->FilterErrno = EPERM;
    EXPECT_EQ(-EPERM, Ctrl.open(BAUD_KBIT_500));
    EXPECT_TRUE(Os->OwnClosed);
    EXPECT_FALSE(Ctrl.isOpen());
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Setting filter. "));
}

// A 16-character name does not fit IFNAMSIZ with its terminator, so open returns -22 before any
// socket is made.
TEST_F(SocketCanTest, OverlongDeviceNameIsRefusedBeforeAnySocket)
{
    Ctrl.setDeviceName("abcdefghijklmnop"); // 16 characters
    EXPECT_EQ(-22, Ctrl.open(BAUD_KBIT_500));
    EXPECT_EQ(0, Os->SocketCount);
    Ctrl.setDeviceName("abcdefghijklmno"); // 15 fit
    EXPECT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    EXPECT_EQ("abcdefghijklmno", Os->IfName);
}

// After close, setTimeouts and addRxFilter still return 0 but no longer reach the socket.
TEST_F(SocketCanTest, CloseForgetsTheSocket)
{
    ASSERT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    ASSERT_EQ(0, Ctrl.close());
    EXPECT_TRUE(Os->OwnClosed);
    const int Sets = Os->TimeoutSets;
    EXPECT_EQ(0, Ctrl.setTimeouts(20, 0)); // no socket: nothing touched
    EXPECT_EQ(Sets, Os->TimeoutSets);
    const int FilterSets = Os->FilterSets;
    EXPECT_EQ(0, Ctrl.addRxFilter(0x181));
    EXPECT_EQ(FilterSets, Os->FilterSets);
}

// REMOTE_FRAME adds CAN_RTR_FLAG, so 0x701 becomes 0x40000701. EXTENDED_ID adds CAN_EFF_FLAG, so
// 0x18FF0001 becomes 0x98FF0001. Self reception leaves can_id unchanged, and bytes past the length
// stay zero.
TEST_F(SocketCanTest, WriteMapsFlagsToTheKernelFrame)
{
    ASSERT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    CCANMsg Remote(0x701, 1, REMOTE_FRAME, STANDARD_ID);
    ASSERT_EQ(0, Ctrl.writeMsg(Remote));
    can_frame f = Os->receiveFrame();
    EXPECT_EQ(0x40000701u, f.can_id);
    EXPECT_EQ(1, f.can_dlc);

    CCANMsg Ext(0x18FF0001, 2, DATA_FRAME, EXTENDED_ID);
    Ext[0] = 0xAB;
    Ext[1] = 0xCD;
    Ext[2] = 0xEF; // beyond the length: not sent
    Ext.enableSelfReception();
    ASSERT_EQ(0, Ctrl.writeCANMessage(Ext));
    f = Os->receiveFrame();
    EXPECT_EQ(0x98FF0001u, f.can_id);
    EXPECT_EQ(2, f.can_dlc);
    EXPECT_EQ(0xAB, f.data[0]);
    EXPECT_EQ(0xCD, f.data[1]);
    EXPECT_EQ(0, f.data[2]);
}

// A write that sends 8 of the 16 bytes of a can_frame returns -801 and logs the counts.
TEST_F(SocketCanTest, ShortWriteIsAnError)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    ASSERT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    Os->ShortWrite = 8;
    EXPECT_EQ(-801, Ctrl.writeMsg(CCANMsg(0x181, 1)));
    EXPECT_TRUE(
        Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "ERR: Only 8 of 16 bytes written to socket"));
}

// CAN_EFF_FLAG is stripped from the identifier and marks the message extended, and CAN_RTR_FLAG
// marks it RTR. A timestamp set before the read is kept. When nothing is sent, the 10 ms receive
// timeout yields -790 without logging.
TEST_F(SocketCanTest, ReadMapsKernelFrames)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    ASSERT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    CCANMsg Rx;
    Rx.setTimestamp(1234);
    Os->sendFrame(0x80000123, 3, {1, 2, 3});
    ASSERT_EQ(0, Ctrl.readCANEvent(Rx, nullptr));
    EXPECT_TRUE(Rx.isExtended());
    EXPECT_EQ(0x123u, Rx.getID());
    EXPECT_EQ(3, Rx.getDataLen());
    EXPECT_EQ(3, Rx[2]);
    EXPECT_EQ(1234u, Rx.getTimestamp());

    Os->sendFrame(0x40000705, 1);
    ASSERT_EQ(0, Ctrl.readEvent(Rx, nullptr));
    EXPECT_TRUE(Rx.isRTR());
    EXPECT_FALSE(Rx.isExtended());
    EXPECT_EQ(0x705u, Rx.getID());

    Log.clear();
    EXPECT_EQ(-790, Ctrl.readEvent(Rx, nullptr)); // time-out
    EXPECT_TRUE(Log.records().empty());
}

// A frame with CAN_ERR_FLAG, a 12-byte message shorter than a can_frame and a DLC of 9 are each
// rejected with -777. The last case shows a rejected frame leaves Rx's identifier, data and length
// as they were.
TEST_F(SocketCanTest, BadKernelFramesAreRejected)
{
    VxlTest::LogCapture Log({"DiagLogger"});
    ASSERT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    CCANMsg Rx(0x111, 2);
    Rx[0] = 0x77;

    Os->sendFrame(0x20000004, 8);
    EXPECT_EQ(-777, Ctrl.readEvent(Rx, nullptr));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "ERR: CAN_ERR_FLAG set"));

    uint8_t Twelve[12] = {};
    Os->send(Twelve, sizeof(Twelve));
    EXPECT_EQ(-777, Ctrl.readEvent(Rx, nullptr));
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL,
                             "ERR: Read only 12 bytes from 16 expected from socket"));

    Os->sendFrame(0x181, 9, {9, 9, 9, 9, 9, 9, 9, 9});
    EXPECT_EQ(-777, Ctrl.readEvent(Rx, nullptr));
    EXPECT_EQ(0x111u, Rx.getID());
    EXPECT_EQ(0x77, Rx[0]);
    EXPECT_EQ(2, Rx.getDataLen());
}

// Each identifier is installed with mask 0x7FF. Clearing the set brings back the accept-all {0, 0}
// entry. The set survives close and is installed again by the next open.
TEST_F(SocketCanTest, KernelFilterListFollowsTheIdentifierSet)
{
    ASSERT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    ASSERT_EQ(0, Ctrl.addRxFilter(0x181));
    ASSERT_EQ(0, Ctrl.addRxFilter(0x182));
    EXPECT_EQ((FilterList{{0x181, 0x7FF}, {0x182, 0x7FF}}), Os->Filters);
    ASSERT_EQ(0, Ctrl.removeRxFilter(0x181));
    EXPECT_EQ((FilterList{{0x182, 0x7FF}}), Os->Filters);
    ASSERT_EQ(0, Ctrl.clearRxFilters());
    EXPECT_EQ((FilterList{{0, 0}}), Os->Filters);
    EXPECT_TRUE(Ctrl.rxFilters().empty());

    ASSERT_EQ(0, Ctrl.setRxFilters({0x201, 0x202}));
    EXPECT_EQ((FilterList{{0x201, 0x7FF}, {0x202, 0x7FF}}), Os->Filters);
    // The list is installed again by the next open.
    ASSERT_EQ(0, Ctrl.close());
    Os->Filters.clear();
    ASSERT_EQ(0, Ctrl.open(BAUD_KBIT_500));
    EXPECT_EQ((FilterList{{0x201, 0x7FF}, {0x202, 0x7FF}}), Os->Filters);
}

// Interface states 0 to 5 map to the listed values. An unknown state and a failing query both give
// 16384 and an error log.
TEST_F(SocketCanTest, StateMapping)
{
    const uint32_t Expected[] = {0, 96, 384, 512, 1, 2};
    for (int s = 0; s <= 5; ++s) {
        Os->State = s;
        EXPECT_EQ(Expected[s], Ctrl.getState()) << s;
    }
    VxlTest::LogCapture Log({"DiagLogger"});
    Os->State = 7;
    EXPECT_EQ(16384u, Ctrl.getState());
    EXPECT_TRUE(Log.contains("DiagLogger", log4cplus::ERROR_LOG_LEVEL, "Retrieved unknown state 7 from can0."));
    Os->StateErrno = ENODEV;
    EXPECT_EQ(16384u, Ctrl.getState());
    EXPECT_TRUE(Log.containsFragment("DiagLogger", "Retrieving state of can0. "));
}

// The test is skipped when the kernel lacks AF_CAN. A default-built controller uses the real
// system calls, so opening an interface that does not exist must fail and leave the controller
// closed.
TEST(SocketCanLiveTest, RealSocketOnAMissingInterfaceFails)
{
    const int Fd = ::socket(PF_CAN, SOCK_RAW, CAN_RAW);
    if (Fd < 0 && errno == EAFNOSUPPORT)
        GTEST_SKIP() << "no CAN sockets in this kernel";
    if (Fd >= 0)
        ::close(Fd);
    CSocketCanController Ctrl;
    Ctrl.setDeviceName("vxlnocan9");
    EXPECT_LT(Ctrl.open(BAUD_KBIT_500), 0);
    EXPECT_FALSE(Ctrl.isOpen());
}

} // namespace
