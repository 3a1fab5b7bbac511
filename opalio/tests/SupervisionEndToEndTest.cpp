#include "SlaveTestUtil.h"

#include <opalio/device/LogicalDevice.h>
#include <opalio/device/RemoteDevice.h>
#include <opalio/emcy/EmcyMsg.h>
#include <opalio/guard/HeartbeatConsumer.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Our slave node 5 on bus 0 (stepped timers and clock); the master's remote
// device 5 with logical device 0 on bus 2.
class SupervisionEndToEndTest : public ::testing::Test, public SlaveNodeFixture {
protected:
    void SetUp() override
    {
        Net.bus(2).addListener(Dev);
        Dev.registerListenersToBus();
        Net.bus(2).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_PREOPERATIONAL, 300);
        Net.bus(2).setSdoTransferTimeout(SDO_TRANSFER_TIMEOUT_OPERATIONAL, 200);
        boot();
    }
    size_t countText(const std::string& Text)
    {
        size_t n = 0;
        for (const std::string& T : Log.texts("DiagLogger"))
            n += T == Text;
        return n;
    }
    // Steps the timers and lets the frames they cause arrive.
    void advanceAndSettle(uint64_t Ms)
    {
        advance(Ms);
        newFrames();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    CRemoteDevice Dev{5};
    CLogicalDevice Ld{&Dev, 0};
};

TEST_F(SupervisionEndToEndTest, EmergencyOfTheSlaveReachesDeviceAndLogicalDevice)
{
    sendNmt(1, 5);
    step();
    std::atomic<int> DevSignals{0};
    std::atomic<int> LdSignals{0};
    Dev.signalEmergency.connect([&](const CEmcyMsg&) { ++DevSignals; });
    Ld.signalEmergency.connect([&](const CEmcyMsg&) { ++LdSignals; });
    newFrames();
    Node->reportErrorOccurred(0x5000, ERR_REG_GENERIC_ERR, 0);
    step();
    ASSERT_TRUE(waitUntil([&] { return LdSignals.load() == 1; }));
    bool Seen = false;
    for (const CCANMsg& M : newFrames()) {
        if (M.getID() == 0x85) {
            Seen = true;
            EXPECT_EQ((std::vector<uint8_t>{0x00, 0x50, 0x01, 0, 0, 0, 0, 0}), dataOf(M));
        }
    }
    EXPECT_TRUE(Seen);
    EXPECT_EQ(1, DevSignals.load());
    EXPECT_EQ(1u, countText("Node 5 received emergency message 5000"));
    uint16_t Code = 0;
    EXPECT_EQ(0, Ld.getLastDevError(Code));
    EXPECT_EQ(0x5000, Code);
}

TEST_F(SupervisionEndToEndTest, HeartbeatOfTheSlaveIsSupervised)
{
    TraceBits Trace(OPALO_TRACE_NMT);
    uint16_t Time = 1000;
    ASSERT_EQ(0, Client.writeObjDicEntry(&Time, 2, 0x1017, 0, true));
    ASSERT_EQ(0, Dev.initGuarding());
    auto* pConsumer = dynamic_cast<CHeartbeatConsumer*>(Dev.nodeStateListener());
    ASSERT_NE(nullptr, pConsumer);
    EXPECT_EQ(3000u, pConsumer->timerInterval());
    EXPECT_EQ(200u, Dev.getSdoTransferTimeout());

    for (int i = 0; i < 5; ++i)
        advanceAndSettle(1000);
    EXPECT_EQ(0u, countText("HEARTBEAT_ERR_OCCURED on node 5"));
    EXPECT_EQ(127, Dev.getNodeState());

    Time = 0;
    ASSERT_EQ(0, Client.writeObjDicEntry(&Time, 2, 0x1017, 0, true));
    for (int i = 0; i < 13; ++i)
        advanceAndSettle(1000);
    EXPECT_EQ(1u, countText("HEARTBEAT_ERR_OCCURED on node 5"));

    Time = 1000;
    ASSERT_EQ(0, Client.writeObjDicEntry(&Time, 2, 0x1017, 0, true));
    advanceAndSettle(0);
    ASSERT_TRUE(waitUntil([&] { return countText("HEARTBEAT_ERR_RESOLVED on node 5") == 1; }));
    sendNmt(1, 5);
    step();
    advanceAndSettle(1000);
    EXPECT_TRUE(waitUntil([&] { return Dev.getNodeState() == 5; }));
    EXPECT_EQ(1u, countText("HEARTBEAT_ERR_RESOLVED on node 5"));
}

} // namespace
