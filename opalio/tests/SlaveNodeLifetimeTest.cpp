// Real-time runs of the slave node's threads and timers.
#include "BusTestUtil.h"

#include <SimNetwork.h>

#include <opalio/common/CyclMsgProducer.h>
#include <opalio/guard/HeartbeatProducer.h>
#include <opalio/sdo/SDOClient.h>
#include <opalio/slave/SlaveDevice.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

using namespace Kelvo;
using namespace KelvoTest;

namespace {

// Slave device whose application step records the name of the thread it runs on and counts its
// calls, both under Mutex so the test thread can read them safely while the node runs.
class AppNode : public CSlaveDevice {
public:
    using CSlaveDevice::CSlaveDevice;
    TErrCode processApplication() override
    {
        std::lock_guard<std::mutex> Guard(Mutex);
        Thread = currentThreadName();
        ++Steps;
        return 0;
    }
    std::mutex Mutex;
    std::string Thread;
    int Steps = 0;
};

} // namespace

TEST(SlaveNodeLifetimeTest, DeviceThreadRunsUntilTheBusDisconnects)
{
    // One simulated bus, which the node joins as a listener.
    SimNetwork Net(1);
    AppNode Node(5);
    Net.bus(0).addListener(Node);
    Node.setProcessCycleTime(5);
    Node.startProcessing(PROCESS_IN_DEVICE_THREAD);
    // Three application steps show that the device thread has really run before the bus is closed.
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> Guard(Node.Mutex);
        return Node.Steps >= 3;
    }));
    {
        std::lock_guard<std::mutex> Guard(Node.Mutex);
        EXPECT_EQ(Node.Thread, "Device Thread");
    }
    EXPECT_EQ(Node.getNmtState(), NMT_PREOPERATIONAL);
    // Closing the bus must stop the device thread at once: it is already inactive, and waiting for
    // its completion with a zero time-out succeeds.
    EXPECT_EQ(0, Net.bus(0).close());
    EXPECT_FALSE(Node.deviceThread()->isActive());
    EXPECT_TRUE(Node.deviceThread()->waitForCompletion(0));
    int Steps = 0;
    {
        std::lock_guard<std::mutex> Guard(Node.Mutex);
        Steps = Node.Steps;
    }
    // A 20 ms pause after the thread has ended must add no step.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard<std::mutex> Guard(Node.Mutex);
    EXPECT_EQ(Node.Steps, Steps);
}

TEST(SlaveNodeLifetimeTest, NodeDestroyedWhileThreadHeartbeatAndSdoRun)
{
    // Two buses: the node sits on bus 0 and the SDO client on bus 1, so requests reach the node
    // across the network.
    SimNetwork Net(2);
    CSDOClient Client(5, 20);
    Net.bus(1).addListener(Client);
    std::atomic<bool> Stop{false};
    std::atomic<int> Answers{0};
    std::thread Traffic([&] {
        while (!Stop) {
            uint32_t v = 0;
            // Each successful read of 0x1000 counts as an answer; reads that fail while no node
            // exists are ignored.
            if (Client.readObjDicEntry(&v, 4, 0x1000, 0, true) == 0)
                ++Answers;
        }
    });
    // Fifty nodes at least, and as many more as it takes for an answer to
    // come through on a loaded machine.
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Runs at least fifty times and keeps going while no answer has come, for up to 30 s.
    for (int i = 0; i < 50 || (Answers.load() == 0 && std::chrono::steady_clock::now() < Deadline); ++i) {
        // Each node is destroyed at the end of its iteration while its device thread, heartbeat
        // and SDO service are still running.
        CSlaveDevice Node(5);
        Net.bus(0).addListener(Node);
        Node.setProcessCycleTime(1);
        Node.setHeartbeatTimeMsecs(10);
        Node.startProcessing(PROCESS_IN_DEVICE_THREAD);
        Node.startHeartbeat();
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    Stop = true;
    Traffic.join();
    EXPECT_GT(Answers.load(), 0);
}

TEST(SlaveNodeLifetimeTest, SyncProducerDestroyedWhileFiring)
{
    HookRecorder Wire;
    SimNetwork Net(2);
    // The recorder sees the frames that arrive on bus 1 from the node on bus 0.
    Net.bus(1).setCANRxCallback(tCANMsgCallback(&Wire, &HookRecorder::onRx));
    CSlaveDevice Node(5);
    Net.bus(0).addListener(Node);
    for (int i = 0; i < 30; ++i) {
        // Each sync producer is started and destroyed about 3 ms later, while it is still firing.
        CSyncProducer Sync(1, &Node);
        Sync.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    // A node sends heartbeats once it is through its initialisation.
    for (int i = 0; i < 3; ++i)
        Node.process();
    // Three process() calls take the node through its initialisation sub-states into
    // Pre-operational.
    ASSERT_EQ(NMT_PREOPERATIONAL, Node.getNmtState());
    CHeartbeatProducer Heartbeat(1, &Node);
    Heartbeat.start();
    for (int i = 0; i < 20; ++i) {
        // Resets the COB-ID repeatedly while the heartbeat producer runs.
        Heartbeat.setDefaultCOBID();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Heartbeat.stop();
    size_t Sync = 0, Beats = 0;
    ASSERT_TRUE(waitUntil([&] {
        Sync = Beats = 0;
        for (const auto& m : Wire.rx()) {
            // 0x80 is the SYNC identifier; 0x705 with one byte equal to the Pre-operational state
            // is node 5's heartbeat.
            Sync += m.getID() == 0x80 ? 1 : 0;
            Beats += m.getID() == 0x705 && m.getDataLen() == 1 && m[0] == NMT_PREOPERATIONAL ? 1 : 0;
        }
        return Sync >= 30 && Beats >= 1;
    }));
    // Detaches the recorder from bus 1 before the network is torn down.
    Net.bus(1).setCANRxCallback(tCANMsgCallback());
}

TEST(SlaveNodeLifetimeTest, LoopOnTheCallersThreadEndsWhenTheBusDisconnects)
{
    SimNetwork Net(1);
    AppNode Node(5);
    Net.bus(0).addListener(Node);
    Node.setProcessCycleTime(2);
    std::atomic<bool> Returned{false};
    std::thread Caller([&] {
        // Blocks this thread inside the processing loop until the bus closes.
        Node.startProcessing(PROCESS_IN_CURRENT_THREAD);
        Returned = true;
    });
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard<std::mutex> Guard(Node.Mutex);
        return Node.Steps >= 3;
    }));
    // Still inside the loop after three steps.
    EXPECT_FALSE(Returned.load());
    EXPECT_EQ(0, Net.bus(0).close());
    EXPECT_TRUE(waitUntil([&] { return Returned.load(); }));
    Caller.join();
    std::lock_guard<std::mutex> Guard(Node.Mutex);
    // The steps ran on the caller's thread, not on the device thread.
    EXPECT_NE(Node.Thread, "Device Thread");
}
