// A program that ends without VXB_Close while a host-side control loop runs
// ends with its own exit status: its exit closes the system before the
// statics that the loop's thread uses are destroyed.
#include "ChildProgram.h"

#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

// A simulated I/O module and a PID loop from its analog input to its analog
// output that drives the output to its upper limit at every sample.
const char* const Configuration =
    "<Properties><Core><PluginList/></Core><vorlixCAN><Environment/>"
    "<DeviceList><Device Name=\"ExitIO\"><Type>Vxl::CSimIoDevice</Type>"
    "<AnalogInName>ExitIO_AI</AnalogInName><AnalogOutName>ExitIO_AO</AnalogOutName></Device></DeviceList>"
    "<ChannelList>"
    "<Channel Name=\"ExitAI0\"><Type>Vxl::CAnalogInChannel</Type><Device>ExitIO_AI</Device>"
    "<ChannelNo>0</ChannelNo></Channel>"
    "<Channel Name=\"ExitAO0\"><Type>Vxl::CAnalogOutChannel</Type><Device>ExitIO_AO</Device>"
    "<ChannelNo>0</ChannelNo></Channel>"
    "<Channel><Type>Vxl::CLocalControllerChannel</Type><ChannelName>ExitLoop</ChannelName><ControlLoop>"
    "<Type>Vxl::CPIDControlLoop</Type><Enabled>true</Enabled>"
    "<PIDParam Name=\"exit\" K=\"10\" Ti=\"1\" Td=\"0\" DerivativeGainLimit=\"1\" MinU=\"0\" MaxU=\"10\" "
    "DisabledU=\"0\" SampleTime_ms=\"20\" Setpoint=\"1000\"/>"
    "<Input><Type>Vxl::CAnalogChannelLoopIn</Type><Channel>ExitAI0</Channel></Input>"
    "<Output><Type>Vxl::CAnalogChannelLoopOut</Type><Channel>ExitAO0</Channel></Output>"
    "</ControlLoop></Channel>"
    "</ChannelList></vorlixCAN></Properties>";

TEST(ExitWithoutClose, EveryRunEndsWithTheProgramsExitStatus)
{
    VxlTest::TempDir DataHome;
    VxlTest::TempDir Config;
    Config.write("device_properties.xml", Configuration);
    // The children find no logging properties of the user.
    ::setenv("XDG_DATA_HOME", DataHome.path().c_str(), 1);

    // Returning from main and calling exit, several programs at a time.
    const int Runs = 50;
    const int AtATime = 5;
    for (int First = 0; First < Runs; First += AtATime) {
        std::vector<std::pair<VxlTest::ChildProgram, std::string>> Batch;
        for (int Index = First; Index < First + AtATime && Index < Runs; ++Index) {
            const std::string Mode = Index % 2 == 0 ? "return" : "exit";
            Batch.emplace_back(VxlTest::startChild(VXL_EXIT_WITHOUT_CLOSE_PROGRAM, {Config.path(), Mode}), Mode);
        }
        const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (const auto& Run : Batch) {
            EXPECT_EQ("", VxlTest::childOutcome(Run.first, Limit)) << "a program ending by " << Run.second;
        }
    }
}

} // namespace
