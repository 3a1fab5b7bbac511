/*
 * Checks how the sim plugin joins the environment. registerSimPlugin connects a slot which, when a
 * configuration is read, registers the CSimBus factory and nine device factories and creates the
 * bus SimulatedBus. The fixture shuts the environment down before and after each test, so every
 * test starts from empty registries. read wraps the device XML in a minimal root and hands it to
 * initializeFromTree. The tests cover repeated registration, a factory already under a key,
 * shutdown dropping the slot, and a full configuration whose buffered inputs deliver events from
 * their own threads.
 */
#include "SimTestSupport.h"

#include <driver/sim/AnalogIn/BufferedSimAnalogIn.h>
#include <driver/sim/Axis/SimAxis.h>
#include <driver/sim/Controller/SimControllerDevice.h>
#include <driver/sim/IO/BufferedSimIoDevice.h>
#include <driver/sim/RegisterSimFactories.h>

#include <device/io/AnalogInInterface.h>
#include <device/io/DigitalInInterface.h>

#include <testsupport/LogCapture.h>

#include <chrono>
#include <condition_variable>
#include <thread>

using namespace Vxl;
using VxlTest::LogCapture;

namespace VxlSimTest {

namespace {

// The nine types whose factories the plugin is expected to register; the count is asserted below.
const char* const DEVICE_TYPES[] = {"Vxl::CSimAxis",
                                    "Vxl::CSimControllerDevice",
                                    "Vxl::CSimIoDevice",
                                    "Vxl::CSimAnalogInDevice",
                                    "Vxl::CSimAnalogOutDevice",
                                    "Vxl::CSimDigitalInDevice",
                                    "Vxl::CSimDigitalOutDevice",
                                    "Vxl::CBufferedSimAnalogInDevice",
                                    "Vxl::CBufferedSimIoDevice"};

std::string configuration(const std::string& Devices)
{
    // The other sections are left empty so only the device list varies between tests.
    return "<Root><Environment/><BusList/><DeviceList>" + Devices + "</DeviceList><ChannelList/></Root>";
}

// Counts the axes it creates.
class CountingAxisFactory : public CSimAxisFactory {
public:
    IDeviceInterface* createSimDevice(const std::string& Name) override
    {
        // The counter proves that this factory, not the plugin's, built the device.
        ++m_Created;
        return CSimAxisFactory::createSimDevice(Name);
    }
    int m_Created = 0;
};

// Event delivery comes from other threads, so the count is guarded by the mutex, and waitFor
// sleeps on the condition variable.
class EventCounter : public Kelvo::IEventListener {
public:
    void deviceEvent(int) override
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        ++m_Count;
        m_Changed.notify_all();
    }
    bool waitFor(int Count)
    {
        std::unique_lock<std::mutex> Lock(m_Mutex);
        // The predicate handles spurious wakeups. The 30-second limit makes waitFor return false,
        // so an ASSERT fails instead of the test hanging.
        return m_Changed.wait_for(Lock, std::chrono::seconds(30), [&] { return m_Count >= Count; });
    }
    int count()
    {
        std::lock_guard<std::mutex> Lock(m_Mutex);
        return m_Count;
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    int m_Count = 0;
};

} // namespace

class SimRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { CEnvironment::getInstance()->shutdown(); }
    void TearDown() override { CEnvironment::getInstance()->shutdown(); }

    static CEnvironment* env() { return CEnvironment::getInstance(); }
    static void read(const std::string& Devices = std::string())
    {
        boost::property_tree::ptree Root = parseXml(configuration(Devices)).get_child("Root");
        env()->initializeFromTree(Root);
    }
};

TEST_F(SimRegistrationTest, ReadingAConfigurationRegistersEveryFactoryAndTheBus)
{
    registerSimPlugin();
    LogCapture Log({"EnvLogger"});
    read();
    EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::TRACE_LOG_LEVEL, "Registering Sim plugin factories"));
    EXPECT_NE(nullptr, env()->getBusFactoryRegistry().getVal("Vxl::CSimBus"));
    for (const char* Type : DEVICE_TYPES) {
        EXPECT_NE(nullptr, env()->getDeviceFactoryRegistry().getVal(Type)) << Type;
        EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::INFO_LOG_LEVEL, std::string("Factory ") + Type + " registered in registry"));
    }
    EXPECT_EQ(9u, env()->getDeviceFactoryRegistry().getAllNames().size());
    // Reading the configuration creates the bus but leaves it unconnected.
    std::shared_ptr<IBus> Bus = env()->busRegistry().get("SimulatedBus");
    EXPECT_EQ("Vxl::CSimBus", Bus->getBusTypeName());
    EXPECT_FALSE(Bus->isConnected());
}

TEST_F(SimRegistrationTest, TwoSlotsRegisterOnceAndKeepTheFirstBus)
{
    registerSimPlugin();
    // Two calls connect two slots, and both run on read, as the doubled log lines show. The
    // registries still hold nine factories and one bus, and the device is attached to that bus.
    registerSimPlugin();
    LogCapture Log({"EnvLogger", "SimLogger"});
    read("<Device Name=\"DI\"><Type>Vxl::CSimDigitalInDevice</Type></Device>");
    const auto Lines = Log.texts("EnvLogger");
    EXPECT_EQ(2, std::count(Lines.begin(), Lines.end(), std::string("Registering Sim plugin factories")));
    EXPECT_EQ(2, std::count(Lines.begin(), Lines.end(), std::string("Factory Vxl::CSimAxis registered in registry")));
    const auto SimLines = Log.texts("SimLogger");
    EXPECT_EQ(2, std::count(SimLines.begin(), SimLines.end(), std::string("Creating CSimBus with name SimulatedBus")));
    EXPECT_EQ(9u, env()->getDeviceFactoryRegistry().getAllNames().size());
    EXPECT_EQ(1u, env()->busRegistry().getAllNames().size());
    EXPECT_EQ(env()->busRegistry().get("SimulatedBus"), env()->deviceRegistry().get("DI")->getBus());
}

TEST_F(SimRegistrationTest, FactoryRegisteredEarlierUnderTheKeyStays)
{
    auto Earlier = std::make_shared<CountingAxisFactory>();
    // This slot is connected before the plugin's, and its factory is the one kept under
    // Vxl::CSimAxis.
    env()->registerFactories().connect([Earlier] { CEnvironment::getInstance()->getDeviceFactoryRegistry().put(Earlier); });
    registerSimPlugin();
    read("<Device Name=\"Ax\"><Type>Vxl::CSimAxis</Type></Device>");
    EXPECT_EQ(Earlier, env()->getDeviceFactoryRegistry().getVal("Vxl::CSimAxis"));
    // Exactly one axis, the configured Ax, was built by the earlier factory.
    EXPECT_EQ(1, Earlier->m_Created);
    EXPECT_NE(nullptr, std::dynamic_pointer_cast<CSimAxis>(env()->deviceRegistry().get("Ax")));
}

TEST_F(SimRegistrationTest, ShutdownDropsTheSlotAndRegisteringConnectsAgain)
{
    registerSimPlugin();
    read();
    // Shutdown drops the plugin's slot, so the next read registers no bus factory until
    // registerSimPlugin runs again.
    env()->shutdown();
    read();
    EXPECT_EQ(nullptr, env()->getBusFactoryRegistry().getVal("Vxl::CSimBus"));
    registerSimPlugin();
    read();
    EXPECT_NE(nullptr, env()->getBusFactoryRegistry().getVal("Vxl::CSimBus"));
    EXPECT_NE(nullptr, env()->busRegistry().getVal("SimulatedBus"));
}

TEST_F(SimRegistrationTest, CompleteSimulatedConfigurationRuns)
{
    registerSimPlugin();
    // Rack1's empty AnalogIn and DigitalIn elements build parts named after the rack; the analog
    // input is looked up as Rack1_AnalogIn below.
    read("<Device Name=\"Rack0\"><Type>Vxl::CSimIoDevice</Type><AnalogInName>AI0</AnalogInName>"
         "<DigitalInName>DI0</DigitalInName><DigitalInStates>0x3</DigitalInStates></Device>"
         "<Device Name=\"C1\"><Type>Vxl::CSimControllerDevice</Type></Device>"
         "<Device Name=\"Ax\"><Type>Vxl::CSimAxis</Type></Device>"
         "<Device Name=\"BufAI\"><Type>Vxl::CBufferedSimAnalogInDevice</Type></Device>"
         "<Device Name=\"Rack1\"><Type>Vxl::CBufferedSimIoDevice</Type><AnalogIn/><DigitalIn/></Device>");

    EventCounter BufAIEvents;
    EventCounter Rack1Events;
    // The buffered inputs deliver from threads of their own: however the
    // test ends, they are gone before the counters.
    struct CShutdownFirst {
        // Locals are destroyed in reverse order, so declaring this after the two counters is what
        // makes the shutdown run first.
        ~CShutdownFirst() { CEnvironment::getInstance()->shutdown(); }
    } ShutdownFirst;
    IAnalogInInterface::NameServer.getObject("BufAI")->setChannelEventListener(0, &BufAIEvents);
    IAnalogInInterface::NameServer.getObject("Rack1_AnalogIn")->setChannelEventListener(0, &Rack1Events);

    env()->connect();
    // DigitalInStates 0x3 sets bit 1.
    EXPECT_TRUE(IDigitalInInterface::NameServer.getObject("DI0")->isOn(1));
    auto Controller = std::dynamic_pointer_cast<CSimControllerDevice>(env()->deviceRegistry().get("C1"));
    ASSERT_NE(nullptr, Controller);
    Controller->writeSetPoint(4, 12.0);
    // The simulated controller reports the set point back as the actual value.
    EXPECT_EQ(12.0, Controller->readActualValue(4));
    auto Axis = std::dynamic_pointer_cast<CSimAxis>(env()->deviceRegistry().get("Ax"));
    ASSERT_NE(nullptr, Axis);
    Axis->enable();
    EXPECT_TRUE(Axis->isEnabled());
    // Each buffered input must deliver at least one event after connecting.
    ASSERT_TRUE(BufAIEvents.waitFor(1));
    ASSERT_TRUE(Rack1Events.waitFor(1));

    env()->disconnect();
    const int BufAISeen = BufAIEvents.count();
    const int Rack1Seen = Rack1Events.count();
    // Counts that do not grow over 300 ms show that delivery stopped with the disconnect.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(BufAISeen, BufAIEvents.count());
    EXPECT_EQ(Rack1Seen, Rack1Events.count());
    EXPECT_THROW(Controller->writeSetPoint(4, 1.0), CDeviceAccessException);
    // The shared pointers are released before shutdown, which then frees the registered names.
    Controller.reset();
    Axis.reset();
    env()->shutdown();
    EXPECT_FALSE(IAnalogInInterface::NameServer.isNameRegistered("BufAI"));
}

} // namespace VxlSimTest
