/*
 * Tests how the bus registry attaches devices, how the I/O channel handles listeners across
 * threads and during destruction, and the defaults of the object dictionary and device I/O. The
 * tests use the test objects and LogCapture to check log output. Bus tests share the environment
 * singleton, so the fixture clears its bus registry after each test.
 */
#include "TestObjects.h"

#include <core/Environment.h>
#include <kelvo/EventListener.h>
#include <core/IDeviceIoInterface.h>
#include <core/IObjectDictionaryInterface.h>

#include <common/Exceptions.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

using namespace VxlCoreTest;

namespace {

class BusTest : public ::testing::Test {
protected:
    void TearDown() override { Vxl::CEnvironment::getInstance()->busRegistry().clear(); }
};

} // namespace

TEST_F(BusTest, AddDeviceAttachesTheRegisteredBus)
{
    VxlTest::LogCapture Log({"CfgLogger"});
    auto Bus = std::make_shared<CTestBus>("CAN0");
    ASSERT_TRUE(Vxl::CEnvironment::getInstance()->busRegistry().put(Bus));
    CTestDevice Device("Axis1");

    Bus->addDevice(&Device);
    EXPECT_EQ(Device.getBus().get(), Vxl::CEnvironment::getInstance()->getBusPtr("CAN0"));
    EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "Device Axis1 added to bus CAN0"));

    Bus->removeDevice(&Device);
    EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::INFO_LOG_LEVEL, "Device Axis1 removed from bus CAN0"));
    // After removeDevice the device is still expected to hold the same bus.
    EXPECT_EQ(Bus, Device.getBus());
}

TEST_F(BusTest, AddDeviceOnAnUnregisteredBusFailsAndLeavesTheDeviceUnattached)
{
    VxlTest::LogCapture Log({"CfgLogger", "ExceptionLogger"});
    CTestBus Bus("CAN0");
    CTestDevice Device("Axis1");
    // The bus was never put into the registry, so addDevice throws before it attaches anything and
    // before CfgLogger logs anything.
    try {
        Bus.addDevice(&Device);
        FAIL() << "no exception";
    } catch (const Vxl::CConfigurationException& e) {
        EXPECT_EQ(std::string("Bus CAN0 does not exist in bus registry"), e.what());
    }
    EXPECT_FALSE(Device.getBus());
    EXPECT_TRUE(Log.records("CfgLogger").empty());
    EXPECT_THROW(Bus.addDevice(nullptr), Vxl::CNullPointerException);
}

TEST_F(BusTest, LastAttachedDeviceKeepsTheBusAliveAfterTheRegistryLetsGo)
{
    auto Bus = std::make_shared<CTestBus>("CAN0");
    std::weak_ptr<CTestBus> Watch = Bus;
    Vxl::CEnvironment::getInstance()->busRegistry().put(Bus);
    // From here the registry holds the only reference, and each Watch.lock() call returns a
    // temporary owner.
    Bus.reset();
    {
        CTestDevice First("A"), Second("B");
        Watch.lock()->addDevice(&First);
        Watch.lock()->addDevice(&Second);
        // Once the registry is cleared, only the two devices can still own the bus, which the next
        // check expects. Their destruction at the end of the block releases it.
        Vxl::CEnvironment::getInstance()->busRegistry().clear();
        EXPECT_FALSE(Watch.expired());
    }
    EXPECT_TRUE(Watch.expired());
}

TEST(IoChannel, ListenerSetIgnoresDuplicatesUnknownsAndNull)
{
    VxlTest::LogCapture Log({"CfgLogger", "VxlDeviceLogger", "ExceptionLogger"});
    CTestChannel Channel("Ch1");
    CRecordingListener A("A", nullptr), B("B", nullptr), Unknown("U", nullptr);
    Channel.addEventListener(&A);
    // A second add of the same listener, a null add, and removals of an unknown or null listener
    // must change nothing and log nothing.
    Channel.addEventListener(&A);
    Channel.addEventListener(&B);
    Channel.addEventListener(nullptr);
    Channel.removeEventListener(&Unknown);
    Channel.removeEventListener(nullptr);
    Channel.emitEvent(3);
    EXPECT_EQ(1, A.m_Count);
    EXPECT_EQ(1, B.m_Count);
    Channel.removeEventListener(&B);
    Channel.emitEvent(3);
    EXPECT_EQ(2, A.m_Count);
    EXPECT_EQ(1, B.m_Count);
    EXPECT_TRUE(Log.records().empty());
}

namespace {

// Blocks in its callback until released; may remove itself from there.
class GateListener : public Kelvo::IEventListener {
public:
    explicit GateListener(Vxl::IIoChannelInterface& Channel) : m_Channel(Channel) {}
    // The callback spins with yield on atomics, so the test thread can watch Entered and set
    // Released from outside. The RemoveSelf path returns at once after removing.
    void deviceEvent(int) override
    {
        if (RemoveSelf) {
            m_Channel.removeEventListener(this);
            return;
        }
        Entered = true;
        while (!Released) {
            std::this_thread::yield();
        }
        Left = true;
    }

    std::atomic<bool> Entered{false}, Released{false}, Left{false};
    bool RemoveSelf = false;

private:
    Vxl::IIoChannelInterface& m_Channel;
};

} // namespace

TEST(IoChannel, RemovalWaitsForADeliveryUnderWay)
{
    CTestChannel Channel("Ch1");
    GateListener Listener(Channel);
    Channel.addEventListener(&Listener);
    std::thread Emitter([&Channel] { Channel.emitEvent(1); });
    // Waiting for Entered ensures the emission is recorded as active before the removal starts.
    while (!Listener.Entered) {
        std::this_thread::yield();
    }
    std::atomic<bool> Removed(false);
    std::thread Remover([&] {
        Channel.removeEventListener(&Listener);
        Removed = true;
    });
    // The pause gives the remover time to reach its wait. Removed still being false shows it did
    // not return while the delivery was running.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Removed);
    Listener.Released = true;
    Remover.join();
    // Once removeEventListener has returned, the callback must have finished.
    EXPECT_TRUE(Listener.Left);
    Emitter.join();

    // A listener removing itself from its callback does not wait for itself.
    GateListener Self(Channel);
    Self.RemoveSelf = true;
    Channel.addEventListener(&Self);
    Channel.emitEvent(1);
    // The first emission removes the listener on its own thread without waiting for itself, which
    // would otherwise never end. The second emission finds the set empty.
    Channel.emitEvent(1);
}

TEST(IoChannel, StoresNameAndACopyOfItsConfiguration)
{
    CTestChannel Channel("Ch1");
    EXPECT_EQ("Ch1", Channel.getName());
    boost::property_tree::ptree Tree;
    Tree.put("Key", "1");
    Channel.setProperties(Tree);
    // Changing the tree after setProperties must not show in the channel, which proves a copy was
    // stored.
    Tree.put("Key", "2");
    EXPECT_EQ("1", Channel.properties().get<std::string>("Key"));
    CTestChannel Unnamed("");
    EXPECT_EQ("", Unnamed.getName());
}

TEST(IoChannel, DestructionAnnouncesItselfOnceBeforeListenersAreDropped)
{
    int FirstSlot = 0, SecondSlot = 0;
    CRecordingListener A("A", nullptr);
    {
        CTestChannel Channel("Ch1");
        Channel.addEventListener(&A);
        // The first slot emits event 9 from inside the destructor. A receiving it shows that the
        // listener set is still intact while the slots run.
        Channel.destroyed().connect([&] {
            ++FirstSlot;
            // Listeners are still in place while the slots run.
            Channel.emitEvent(9);
            EXPECT_EQ(1, A.m_Count);
        });
        Channel.destroyed().connect([&] { ++SecondSlot; });
    }
    // Each slot runs exactly once for one destruction.
    EXPECT_EQ(1, FirstSlot);
    EXPECT_EQ(1, SecondSlot);
}

TEST(IoChannel, EmittingWhileListenersChangeOnAnotherThreadIsSafe)
{
    CTestChannel Channel("Ch1");
    CRecordingListener Steady("Steady", nullptr), Churn("Churn", nullptr);
    Channel.addEventListener(&Steady);
    std::atomic<bool> Done{false};
    std::atomic<int> Emitted{0};
    std::thread Emitter([&] {
        while (!Done.load()) {
            Channel.emitEvent(1);
            ++Emitted;
        }
    });
    // Churn is added and removed 10000 times while the emitter runs. Steady must get exactly one
    // delivery per completed emitEvent, whichever set each emission caught.
    for (int i = 0; i < 10000; ++i) {
        Channel.addEventListener(&Churn);
        Channel.removeEventListener(&Churn);
    }
    Done = true;
    Emitter.join();
    EXPECT_EQ(Emitted.load(), Steady.m_Count.load());
}

namespace {

class CRecordingObjectDictionary : public Vxl::IObjectDictionaryInterface {
public:
    uint32_t readObjDicEntry(void*, uint32_t rBufSize, uint16_t, uint8_t, bool) override { return rBufSize; }
    uint32_t writeObjDicEntry(const void* pWriteBuf, uint32_t rBufSize, uint16_t ObjDicIndex, uint8_t ObjDicSub,
                              bool AdjustEndian) override
    {
        // The write throws before recording anything, to check that storeParameters lets the
        // exception through.
        if (m_Fail) {
            throw std::runtime_error("write failed");
        }
        ++m_Writes;
        m_Bytes.assign(static_cast<const uint8_t*>(pWriteBuf), static_cast<const uint8_t*>(pWriteBuf) + rBufSize);
        m_Index = ObjDicIndex;
        m_Sub = ObjDicSub;
        m_AdjustEndian = AdjustEndian;
        return rBufSize;
    }
    void setCommState(const Vxl::CCommunicationStateRequest&) override {}

    bool m_Fail = false;
    int m_Writes = 0;
    std::vector<uint8_t> m_Bytes;
    uint16_t m_Index = 0;
    uint8_t m_Sub = 0;
    // The field starts true, so the test can tell that storeParameters passes false.
    bool m_AdjustEndian = true;
};

// The class overrides nothing, so the test sees the base class's accessors.
class CPlainDeviceIo : public Vxl::IDeviceIoInterface {
};

} // namespace

TEST(ObjectDictionary, StoreParametersWritesTheSaveSignature)
{
    CRecordingObjectDictionary Dictionary;
    Dictionary.storeParameters();
    EXPECT_EQ(1, Dictionary.m_Writes);
    EXPECT_EQ((std::vector<uint8_t>{0x73, 0x61, 0x76, 0x65}), Dictionary.m_Bytes);
    EXPECT_EQ(0x1010, Dictionary.m_Index);
    EXPECT_EQ(1, Dictionary.m_Sub);
    EXPECT_FALSE(Dictionary.m_AdjustEndian);

    Dictionary.m_Fail = true;
    EXPECT_THROW(Dictionary.storeParameters(), std::runtime_error);
}

TEST(DeviceIo, AccessorsDefaultToNull)
{
    CPlainDeviceIo Io;
    EXPECT_EQ(nullptr, Io.digitalIn());
    EXPECT_EQ(nullptr, Io.digitalOut());
    EXPECT_EQ(nullptr, Io.analogIn());
}
