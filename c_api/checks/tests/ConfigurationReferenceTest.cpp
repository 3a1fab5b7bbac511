// The configuration reference (doc/configuration.md) against the system as
// built: every type key that a configuration can name is described there,
// and a driver plug-in that is not found leaves the trace line the reference
// tells the user to look for.
#include <c_api/checks/CheckSupport.h>
#include <c_api/vorlixCAN_Bus_API.h>

#include <common/ScalingInterface.h>
#include <core/Environment.h>
#include <driver/canopen/Bus/OpalioCANopenBus.h>
#include <driver/local/controller/LocalControllerChannel.h>

#include <testsupport/LogCapture.h>
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

// `VXL_SOURCE_DIR` is defined by the build, and the reference document is read relative to it.
const std::string SourceDir = VXL_SOURCE_DIR;

std::string lastError()
{
    // The buffer starts zeroed, and `bufferText` reads at most its 512 bytes even if the error
    // text fills it.
    char Text[512] = {};
    VXB_GetExtendedLastErrorString(Text, sizeof(Text));
    return std::string(VxlCheck::bufferText(Text));
}

// An empty laboratory: opening it registers the factories of every driver
// library.
const char* const EmptyLaboratory = R"(<?xml version="1.0"?>
<Properties>
  <Core><PluginList/></Core>
  <vorlixCAN>
    <Environment><DataPath>.</DataPath></Environment>
    <PluginList><Plugin>nosuchplugin</Plugin></PluginList>
  </vorlixCAN>
</Properties>
)";

class ConfigurationReference : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", m_DataHome.path().c_str(), 1);
        // `VXB_Open` takes the directory, so the configuration must carry this file name.
        m_Config.write("device_properties.xml", EmptyLaboratory);
    }

    void TearDown() override { EXPECT_EQ(VXB_Close(), 0); }

    VxlTest::TempDir m_DataHome;
    VxlTest::TempDir m_Config;
    VxlTest::TempDir m_SearchPath;
};

} // namespace

TEST_F(ConfigurationReference, DescribesEveryRegisteredTypeKey)
{
    // A null second argument adds no search folder, so the missing plugin in the configuration
    // does not keep the open from succeeding.
    ASSERT_EQ(VXB_Open(m_Config.path().c_str(), nullptr), 0) << lastError();

    // Every registry that a Type element or a type attribute is looked up in.
    Vxl::CEnvironment* Environment = Vxl::CEnvironment::getInstance();
    // Each label appears only in failure messages. The lists come from the registries after the
    // open has registered every driver library's factories.
    const std::map<std::string, std::vector<std::string>> Registries = {
        {"bus", Environment->getBusFactoryRegistry().getAllNames()},
        {"device", Environment->getDeviceFactoryRegistry().getAllNames()},
        {"channel", Environment->getIoChannellFactoryRegistry().getAllNames()},
        {"CAN controller", Environment->getCANControllerFactoryRegistry().getAllNames()},
        {"CANopen node", Vxl::COpalioCANopenBus::getDeviceFactoryRegistry()->getAllNames()},
        {"control loop", Vxl::CLocalControllerChannel::controlLoopFactories().getAllNames()},
        {"loop input", Vxl::CLocalControllerChannel::loopInFactories().getAllNames()},
        {"loop output", Vxl::CLocalControllerChannel::loopOutFactories().getAllNames()},
        {"loop in-out", Vxl::CLocalControllerChannel::loopInOutFactories().getAllNames()},
        {"scaling", [] {
             std::vector<std::string> Keys;
             // The scaling registry yields key-value pairs, and only the keys are type names.
             for (const auto& Entry : Vxl::IScalingInterface::scalingFactoryRegistry()) {
                 Keys.push_back(Entry.first);
             }
             return Keys;
         }()},
    };

    const std::string Reference = VxlTest::readFile(SourceDir + "/doc/configuration.md");
    for (const auto& Registry : Registries) {
        // An empty registry fails here, so the check below cannot pass with nothing to check.
        EXPECT_FALSE(Registry.second.empty()) << "no " << Registry.first << " type registered";
        for (const auto& Key : Registry.second) {
            // The key must appear in backticks, so an ordinary use of the same word elsewhere in
            // the text does not count.
            EXPECT_NE(Reference.find("`" + Key + "`"), std::string::npos)
                << "doc/configuration.md does not describe the " << Registry.first << " type " << Key;
        }
    }
}

TEST_F(ConfigurationReference, AMissingPluginIsTracedWithEveryFolderSearched)
{
    VxlTest::LogCapture Log({"EnvLogger"});
    // The extra search folder must appear in the trace line next to the built-in one.
    ASSERT_EQ(VXB_Open(m_Config.path().c_str(), m_SearchPath.path().c_str()), 0) << lastError();

    bool Traced = false;
    for (const auto& Record : Log.records("EnvLogger")) {
        // A result of 0 from `find` means the record begins with this text.
        if (Record.text.find("Plugin nosuchplugin.so not found in the plugin search directories: ") == 0) {
            Traced = true;
            EXPECT_EQ(log4cplus::TRACE_LOG_LEVEL, Record.level);
            EXPECT_NE(Record.text.find("/plugins/vorlixcan, "), std::string::npos) << Record.text;
            EXPECT_NE(Record.text.find(m_SearchPath.path()), std::string::npos) << Record.text;
        }
    }
    // Fails if no record starts with the expected text, since the loop above checks only the
    // records it finds.
    EXPECT_TRUE(Traced);
}
