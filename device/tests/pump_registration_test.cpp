/*
 * Tests that the device plugin puts its device and channel factories into the environment's
 * registries when the environment's registerFactories signal fires. Each test starts and ends with
 * a shut-down environment. Registration is observed in two ways: the type names in the registries,
 * and the "registered in registry" lines the EnvLogger writes for each factory put. The second
 * test connects the signals twice and runs them twice. It checks that repeats add log lines but no
 * registry entries, and that they keep the first factory objects.
 */
#include <device/RegisterDeviceFactories.h>

#include <core/Environment.h>

#include <testsupport/LogCapture.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace Vxl;

namespace {

// The seven device type names are listed in the order their log lines are expected, so index 0 and
// index 6 are the first and last device lines.
const std::vector<std::string> DeviceKeys = {"Vxl::CValveWithVoltageDrop", "Vxl::CDigitalIoValve",
                                             "TolvexV::CRotationValve",    "Vxl::CMotorizedValve",
                                             "Vxl::CPeristalticPump",      "Vxl::CSyringePump",
                                             "Vxl::CFluxanaPump"};
// The six channel names follow the devices in the log, so the last channel line sits at index 7 +
// 6 - 1 = 12.
const std::vector<std::string> ChannelKeys = {"Vxl::CControllerChannel",  "Vxl::CAnalogInChannel",
                                              "Vxl::CAnalogOutChannel",   "Vxl::CDigitalInChannel",
                                              "Vxl::CDigitalOutChannel",  "Vxl::CBufferedAnalogInChannel"};

// The copy is taken by value and sorted, so registry contents compare equal whatever order
// getAllNames returns.
std::vector<std::string> sorted(std::vector<std::string> Names)
{
    std::sort(Names.begin(), Names.end());
    return Names;
}

class DeviceRegistration : public ::testing::Test {
protected:
    void SetUp() override { CEnvironment::getInstance()->shutdown(); }
    void TearDown() override { CEnvironment::getInstance()->shutdown(); }

    static CEnvironment* env() { return CEnvironment::getInstance(); }

    // Keeps only the EnvLogger texts that announce a registration, in logged order, so index
    // checks match the order factories were put.
    std::vector<std::string> registeredLines(const VxlTest::LogCapture& Log) const
    {
        std::vector<std::string> Lines;
        for (const std::string& Text : Log.texts("EnvLogger")) {
            if (Text.find(" registered in registry") != std::string::npos) {
                Lines.push_back(Text);
            }
        }
        return Lines;
    }
};

} // namespace

TEST_F(DeviceRegistration, PutsTheDeviceAndChannelFactoriesOnTheSignal)
{
    // Capture starts only after the plugin is registered, so only lines written while the signal
    // runs are counted.
    EXPECT_TRUE(registerDevicePlugin());
    VxlTest::LogCapture Log({"EnvLogger"});
    env()->registerFactories()();

    EXPECT_EQ(sorted(DeviceKeys), sorted(env()->getDeviceFactoryRegistry().getAllNames()));
    EXPECT_EQ(sorted(ChannelKeys), sorted(env()->getIoChannellFactoryRegistry().getAllNames()));
    for (const std::string& Key : DeviceKeys) {
        EXPECT_EQ(Key, env()->getDeviceFactoryRegistry().get(Key)->getTypeName());
    }
    EXPECT_TRUE(Log.contains("EnvLogger", log4cplus::TRACE_LOG_LEVEL, "Registering Device plugin factories"));
    const std::vector<std::string> Lines = registeredLines(Log);
    // Seven devices, six channels, then the syringe pump once more.
    ASSERT_EQ(DeviceKeys.size() + ChannelKeys.size() + 1, Lines.size());
    EXPECT_EQ("Factory Vxl::CValveWithVoltageDrop registered in registry", Lines.front());
    EXPECT_EQ("Factory Vxl::CFluxanaPump registered in registry", Lines[6]);
    EXPECT_EQ("Factory Vxl::CBufferedAnalogInChannel registered in registry", Lines[12]);
    // The fourteenth and last line, index 13, is the second syringe pump registration.
    EXPECT_EQ("Factory Vxl::CSyringePump registered in registry", Lines.back());
}

TEST_F(DeviceRegistration, ASecondRunKeepsTheFirstFactories)
{
    // With the signals connected twice, one firing runs the registration twice: 2 × 14 = 28 lines,
    // and 56 after the second firing.
    connectSignals();
    connectSignals();
    std::map<std::string, const void*> First;
    VxlTest::LogCapture Log({"EnvLogger"});
    env()->registerFactories()();
    const size_t LinesOfOneRun = DeviceKeys.size() + ChannelKeys.size() + 1;
    EXPECT_EQ(2 * LinesOfOneRun, registeredLines(Log).size());
    for (const std::string& Key : DeviceKeys) {
        // Raw pointers are kept only to compare identity after the next run.
        First[Key] = env()->getDeviceFactoryRegistry().get(Key).get();
    }

    env()->registerFactories()();
    EXPECT_EQ(4 * LinesOfOneRun, registeredLines(Log).size());
    // Unchanged counts show that repeated puts under an existing name add no entries.
    EXPECT_EQ(DeviceKeys.size(), env()->getDeviceFactoryRegistry().getAllNames().size());
    EXPECT_EQ(ChannelKeys.size(), env()->getIoChannellFactoryRegistry().getAllNames().size());
    for (const std::string& Key : DeviceKeys) {
        // The same pointer means a repeated put keeps the factory that was registered first.
        EXPECT_EQ(First[Key], env()->getDeviceFactoryRegistry().get(Key).get());
    }
}
