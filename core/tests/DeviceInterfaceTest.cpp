/*
 * Tests IDeviceInterface through CTestDevice. The tests cover its neutral defaults and how
 * setProperties reparses ProductType, Simulated and OptionalDevice from its own copy of the tree.
 * They also cover the 32-bit supported-event word and the listener list with its warnings, order
 * and behaviour across threads. Unsupported device properties are expected to be logged and thrown
 * as CPropertyException, and CDeviceAcessGuard is expected to lock on construction and unlock on
 * destruction, even while the stack unwinds.
 */
#include "TestObjects.h"

#include <core/DeviceAccessInterlock.h>
#include <core/IDeviceInterface.h>

#include <common/Exceptions.h>

#include <testsupport/LogCapture.h>

#include <boost/property_tree/ptree.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using namespace VxlCoreTest;
using boost::property_tree::ptree;

namespace {

ptree treeWith(const std::string& Key, const std::string* Value)
{
    // A null Value leaves the key out of the tree, which lets callers model a missing setting as
    // distinct from an empty one.
    ptree Tree;
    if (Value) {
        Tree.put(Key, *Value);
    }
    return Tree;
}

} // namespace

TEST(DeviceInterface, NewDeviceHasNeutralDefaults)
{
    CTestDevice Device("D");
    EXPECT_EQ("D", Device.getName());
    // 255 and PRODUCT_TYPE_UNDEFINED are checked to be the same value.
    EXPECT_EQ(255, Device.productType());
    EXPECT_EQ(Vxl::PRODUCT_TYPE_UNDEFINED, Device.productType());
    EXPECT_FALSE(Device.supportsDeviceEvents());
    // Ids outside 0..31 are included to show they read as unsupported rather than raising an
    // error.
    for (int Id : {-1, 0, 1, 17, 31, 32, 1000}) {
        EXPECT_FALSE(Device.isEventSupported(Id)) << Id;
    }
    EXPECT_FALSE(Device.getBus());
    EXPECT_FALSE(Device.isSimulated());
    EXPECT_FALSE(Device.isOptionalDevice());
    EXPECT_EQ("VxlDeviceLogger", Device.deviceLogger().getName());
    Vxl::stLabEventBuf Buf{1, 2, 3, 4};
    // An event the device does not handle returns false and leaves the buffer unchanged.
    EXPECT_FALSE(Device.indicateEvent(Buf));
    EXPECT_EQ(1u, Buf.dwData1);
    EXPECT_THROW(Device.setDeviceProperty(1, 2.0), Vxl::CPropertyException);
    EXPECT_THROW(Device.deviceProperty(1), Vxl::CPropertyException);
}

TEST(DeviceInterface, EventIdsOutsideTheWordAreIgnored)
{
    CTestDevice Device("D");
    Device.supportedEvents().setEventFlag(3, true);
    Device.supportedEvents().setEventFlag(31, true);
    Device.supportedEvents().setEventFlag(32, true);
    Device.supportedEvents().setEventFlag(-1, true);
    // Only ids 0..31 map to bits: 3 sets 0x8 and 31 sets 0x80000000, while 32 and -1 change
    // nothing, giving 0x80000008.
    EXPECT_EQ(0x80000008u, Device.supportedEvents().m_Data);
    EXPECT_TRUE(Device.isEventSupported(3));
    EXPECT_TRUE(Device.isEventSupported(31));
    EXPECT_FALSE(Device.isEventSupported(32));
    EXPECT_FALSE(Device.isEventSupported(-1));
    Device.supportedEvents().setEventFlag(3, false);
    Device.supportedEvents().setEventFlag(64, false);
    // Clearing follows the same rule: 3 clears bit 3, and 64 is ignored.
    EXPECT_EQ(0x80000000u, Device.supportedEvents().m_Data);
}

TEST(DeviceInterface, ProductTypeIsParsedAnewOnEverySetProperties)
{
    const std::string Seven = "7";
    // Each case first sets 7, so a 255 result shows the value was replaced, not kept. Only plain
    // decimals 0..255 with optional surrounding blanks are accepted. A sign, trailing text,
    // overflow, an empty text and a missing key all give 255.
    const std::vector<std::pair<const char*, int>> Cases = {
        {"7", 7}, {" 7 ", 7}, {"0", 0}, {"255", 255}, {"256", 255}, {"-1", 255},
        {"7x", 255}, {"", 255}, {"+7", 255}, {"99999999999999999999", 255}, {nullptr, 255},
    };
    for (const auto& Case : Cases) {
        CTestDevice Device("D");
        Device.setProperties(treeWith("ProductType", &Seven));
        ASSERT_EQ(7, Device.productType());
        std::string Text = Case.first ? Case.first : "";
        Device.setProperties(treeWith("ProductType", Case.first ? &Text : nullptr));
        EXPECT_EQ(Case.second, Device.productType()) << (Case.first ? Case.first : "(missing)");
    }
}

TEST(DeviceInterface, SimulatedAndOptionalFlagsAcceptOnlyOneAndTrue)
{
    // Only the exact texts true and 1 turn the flags on, and case matters, so TRUE is off.
    const std::vector<std::pair<const char*, bool>> Cases = {
        {"true", true}, {"1", true}, {"TRUE", false}, {"yes", false},
        {"0", false}, {"false", false}, {nullptr, false},
    };
    for (const auto& Case : Cases) {
        std::string Text = Case.first ? Case.first : "";
        CTestDevice Device("D");
        ptree Tree;
        if (Case.first) {
            Tree.put("Simulated", Text);
            Tree.put("OptionalDevice", Text);
        }
        Device.setProperties(Tree);
        EXPECT_EQ(Case.second, Device.isSimulated()) << Text;
        EXPECT_EQ(Case.second, Device.isOptionalDevice()) << Text;
    }
}

TEST(DeviceInterface, StoresACopyOfItsConfiguration)
{
    CTestDevice Device("D");
    ptree Tree;
    Tree.put("Simulated", "true");
    Device.setProperties(Tree);
    Tree.put("Simulated", "false");
    // Changing the caller's tree afterwards changes neither the parsed flag nor the stored
    // properties.
    EXPECT_TRUE(Device.isSimulated());
    EXPECT_EQ("true", Device.properties().get<std::string>("Simulated"));
}

TEST(DeviceInterface, ListenersReceiveEventsInRegistrationOrder)
{
    std::vector<std::string> Journal;
    CRecordingListener A("A", &Journal), B("B", &Journal), C("C", &Journal);
    CTestDevice Device("D");
    Device.addEventListener(&A);
    Device.addEventListener(&B);
    // setEventListener adds C after A and B rather than replacing them, and each event reaches the
    // listeners in the order they were added.
    Device.setEventListener(&C);
    Device.emitDeviceEvent(4);
    EXPECT_EQ((std::vector<std::string>{"A:4", "B:4", "C:4"}), Journal);

    Journal.clear();
    Device.removeEventListener(&B);
    Device.emitDeviceEvent(4);
    EXPECT_EQ((std::vector<std::string>{"A:4", "C:4"}), Journal);
}

TEST(DeviceInterface, HasEventListenerFollowsTheList)
{
    std::vector<std::string> Journal;
    CRecordingListener A("A", &Journal), B("B", &Journal);
    CTestDevice Device("D");
    EXPECT_FALSE(Device.hasEventListener(&A));
    // A null pointer is never reported as registered.
    EXPECT_FALSE(Device.hasEventListener(nullptr));
    Device.addEventListener(&A);
    EXPECT_TRUE(Device.hasEventListener(&A));
    EXPECT_FALSE(Device.hasEventListener(&B));
    Device.removeEventListener(&A);
    EXPECT_FALSE(Device.hasEventListener(&A));
}

TEST(DeviceInterface, ListenerMistakesAreWarnedOnTheDeviceLogger)
{
    VxlTest::LogCapture Log({"VxlDeviceLogger", "CfgLogger", "OtherDeviceLogger"});
    std::vector<std::string> Journal;
    CRecordingListener A("A", &Journal), X("X", &Journal);
    CTestDevice Device("D");

    Device.addEventListener(&A);
    // A second add of the same listener only warns, so the later event reaches A just once.
    Device.addEventListener(&A);
    EXPECT_TRUE(Log.contains("VxlDeviceLogger", log4cplus::WARN_LOG_LEVEL, "Listener already registered for device D"));
    Device.removeEventListener(&X);
    EXPECT_TRUE(Log.contains("VxlDeviceLogger", log4cplus::WARN_LOG_LEVEL, "Listener not registered for device D"));
    Device.addEventListener(nullptr);
    Device.removeEventListener(nullptr);
    // Null listeners are ignored with a warning on both add and remove, which gives four warnings
    // in all on VxlDeviceLogger.
    EXPECT_EQ(4u, Log.texts("VxlDeviceLogger").size());
    EXPECT_TRUE(Log.contains("VxlDeviceLogger", log4cplus::WARN_LOG_LEVEL, "Passed in a null event listener for device D"));
    Device.emitDeviceEvent(1);
    EXPECT_EQ((std::vector<std::string>{"A:1"}), Journal);

    Log.clear();
    // From here on, warnings go to the newly set logger, and the assignment itself is traced on
    // CfgLogger.
    Device.setDeviceLogger(log4cplus::Logger::getInstance("OtherDeviceLogger"));
    EXPECT_TRUE(Log.contains("CfgLogger", log4cplus::TRACE_LOG_LEVEL, "Device logger assigned to device D"));
    EXPECT_EQ("OtherDeviceLogger", Device.deviceLogger().getName());
    Device.addEventListener(&A);
    EXPECT_TRUE(Log.contains("OtherDeviceLogger", log4cplus::WARN_LOG_LEVEL, "Listener already registered for device D"));
    EXPECT_TRUE(Log.texts("VxlDeviceLogger").empty());
}

namespace {

// Removes itself from the device on its first event.
class CSelfRemovingListener : public Kelvo::IEventListener {
public:
    explicit CSelfRemovingListener(Vxl::IDeviceInterface& Device) : m_Device(Device) {}
    void deviceEvent(int) override
    {
        ++m_Count;
        m_Device.removeEventListener(this);
    }
    Vxl::IDeviceInterface& m_Device;
    int m_Count = 0;
};

} // namespace

TEST(DeviceInterface, ListenerRemovingItselfDuringAnEventGetsNoLaterEvent)
{
    CTestDevice Device("D");
    CSelfRemovingListener Self(Device);
    CRecordingListener After("After", nullptr);
    Device.addEventListener(&Self);
    Device.addEventListener(&After);
    // Self removes itself while the first event is delivered, yet After still receives that event.
    // The second event reaches After alone.
    Device.emitDeviceEvent(1);
    Device.emitDeviceEvent(2);
    EXPECT_EQ(1, Self.m_Count);
    EXPECT_EQ(2, After.m_Count);
}

TEST(DeviceInterface, EmittingWhileListenersChangeOnAnotherThreadIsSafe)
{
    CTestDevice Device("D");
    CRecordingListener Steady("Steady", nullptr);
    CRecordingListener Churn1("Churn1", nullptr), Churn2("Churn2", nullptr);
    Device.addEventListener(&Steady);

    std::atomic<bool> Done{false};
    std::atomic<int> Emitted{0};
    // The emitter runs while the main thread adds and removes two other listeners ten thousand
    // times. Steady is never removed, so its count must equal the number of emits exactly.
    std::thread Emitter([&] {
        while (!Done.load()) {
            Device.emitDeviceEvent(7);
            ++Emitted;
        }
    });
    for (int i = 0; i < 10000; ++i) {
        Device.addEventListener(&Churn1);
        Device.addEventListener(&Churn2);
        Device.removeEventListener(&Churn1);
        Device.removeEventListener(&Churn2);
    }
    Done = true;
    Emitter.join();
    EXPECT_EQ(Emitted.load(), Steady.m_Count.load());
}

TEST(DeviceInterface, UnsupportedDevicePropertyIsLoggedAndThrown)
{
    VxlTest::LogCapture Log({"ExceptionLogger"});
    CTestDevice Device("pump1");
    const std::string Message = "Device property 5 not supported by the device pump1.";
    try {
        Device.deviceProperty(5);
        FAIL() << "no exception";
    } catch (const Vxl::CPropertyException& e) {
        EXPECT_EQ(Message, e.what());
    }
    EXPECT_TRUE(Log.contains("ExceptionLogger", log4cplus::ERROR_LOG_LEVEL,
                             "Exception CPropertyException thrown: " + Message));
    try {
        Device.setDeviceProperty(-1, 0.5);
        FAIL() << "no exception";
    } catch (const Vxl::CPropertyException& e) {
        // A negative id is reported in the same form, sign included.
        EXPECT_EQ(std::string("Device property -1 not supported by the device pump1."), e.what());
    }
}

TEST(DeviceInterface, BuildsNumberedDeviceNames)
{
    EXPECT_EQ("Valve_0", Vxl::IDeviceInterface::buildDeviceName("Valve", 0));
    EXPECT_EQ("Axis_3", Vxl::IDeviceInterface::buildDeviceName("Axis", 3));
    // The largest 32-bit unsigned number is written out in full.
    EXPECT_EQ("X_4294967295", Vxl::IDeviceInterface::buildDeviceName("X", 4294967295u));
}

TEST(DeviceAccessGuard, NestedGuardsTakeAndReleaseTheLockOnEveryPath)
{
    CTestDevice Device("D");
    try {
        Vxl::CDeviceAcessGuard Outer(&Device);
        {
            Vxl::CDeviceAcessGuard Middle(&Device);
            Vxl::CDeviceAcessGuard Inner(&Device);
            // Guards on one device nest, each taking the lock once. The throw then unwinds all
            // three, so locks and unlocks both end at 3.
            EXPECT_EQ(3, Device.m_Locks);
            throw std::runtime_error("leave");
        }
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(3, Device.m_Locks);
    EXPECT_EQ(3, Device.m_Unlocks);

    // The lock is free again: another thread can take it.
    std::thread Other([&] {
        Vxl::CDeviceAcessGuard Guard(&Device);
    });
    Other.join();
    // The other thread's guard adds the fourth unlock, so it did take and release the lock.
    EXPECT_EQ(4, Device.m_Unlocks);

    Vxl::CSingleThreadedDeviceAccessInterlock NoLock;
    // A guard can also wrap a CSingleThreadedDeviceAccessInterlock, and here it is only created
    // and destroyed.
    Vxl::CDeviceAcessGuard Guard(&NoLock);
}
