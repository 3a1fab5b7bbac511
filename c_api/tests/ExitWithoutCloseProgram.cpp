// A laboratory program that ends while a host-side control loop runs,
// without VXB_Close: run by ExitWithoutCloseTest as a child process.
//
//   exit_without_close_program <configuration directory> return|exit
//
// Opens and starts the configuration, enables the loop of the channel
// "ExitLoop", waits until the loop has written its output channel "ExitAO0",
// and then returns from main or calls exit with status 0. Any other status
// names the step that failed.
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Controller_API.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv)
{
    if (argc != 3 || (std::strcmp(argv[2], "return") != 0 && std::strcmp(argv[2], "exit") != 0)) {
        return 2;
    }
    if (VXB_Open(argv[1], nullptr) != 0) {
        return 3;
    }
    if (VXB_Start() != 0) {
        return 4;
    }
    dev_hdl Channel = 0;
    dev_hdl Output = 0;
    if (VXC_LookupChanByName("ExitLoop", &Channel) != 0 || VXAIO_LookupOutChanByName("ExitAO0", &Output) != 0 ||
        VXC_EnableControlLoop(Channel, 1) != 0) {
        return 5;
    }
    // Every sample drives the output to its upper limit.
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    double Value = 0;
    while (Value <= 0) {
        if (std::chrono::steady_clock::now() > End || VXAIO_GetOutputValue(Output, &Value) != 0) {
            return 6;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (std::strcmp(argv[2], "exit") == 0) {
        std::exit(0);
    }
    return 0;
}
