// A program that ends without VXB_Close while a host-side control loop runs
// ends with its own exit status: its exit closes the system before the
// statics that the loop's thread uses are destroyed.
#include <testsupport/TempDir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

extern char** environ;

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

struct Child {
    pid_t Pid = -1;
    std::string Mode;
};

Child spawnProgram(const std::string& ConfigDir, const std::string& Mode)
{
    std::string Program = VXL_EXIT_WITHOUT_CLOSE_PROGRAM;
    std::vector<char*> Argv = {&Program[0], const_cast<char*>(ConfigDir.c_str()), const_cast<char*>(Mode.c_str()),
                               nullptr};
    Child Result;
    Result.Mode = Mode;
    if (::posix_spawn(&Result.Pid, Program.c_str(), nullptr, nullptr, Argv.data(), environ) != 0) {
        Result.Pid = -1;
    }
    return Result;
}

// How the child ended, as text; "" for exit status 0. A child that has not
// ended within the limit is killed and reported as hanging.
std::string outcome(const Child& Run, std::chrono::steady_clock::time_point Limit)
{
    if (Run.Pid < 0) {
        return "not started";
    }
    int Status = 0;
    while (::waitpid(Run.Pid, &Status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > Limit) {
            ::kill(Run.Pid, SIGKILL);
            ::waitpid(Run.Pid, &Status, 0);
            return "hang";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(Status)) {
        return "signal " + std::to_string(WTERMSIG(Status));
    }
    if (!WIFEXITED(Status)) {
        return "status " + std::to_string(Status);
    }
    return WEXITSTATUS(Status) == 0 ? std::string() : "exit status " + std::to_string(WEXITSTATUS(Status));
}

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
        std::vector<Child> Batch;
        for (int Index = First; Index < First + AtATime && Index < Runs; ++Index) {
            Batch.push_back(spawnProgram(Config.path(), Index % 2 == 0 ? "return" : "exit"));
        }
        const auto Limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        for (const Child& Run : Batch) {
            EXPECT_EQ("", outcome(Run, Limit)) << "a program ending by " << Run.Mode;
        }
    }
}

} // namespace
