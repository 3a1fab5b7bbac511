// A laboratory program whose exit meets work of its other threads: run by
// CloseRaceTest as a child process.
//
//   close_race_program <configuration directory> calls|close|stuck
//
// calls: opens and starts the configuration, enables the loop "RaceLoop" and
//        lets four threads read the analog output "RaceAO0" and look it up
//        without pause; once each has had answers, it calls exit.
// close: opens and starts the configuration, enables the loop, and calls exit
//        while another thread calls VXB_Close.
// stuck: opens the configuration and calls exit while another thread is
//        inside a call that never returns.
//
// Exit status 0 is the program's own; any other status names the step that
// failed: 2 usage, 3 open, 4 start, 5 look-up, 6 an answer other than 0 or
// -22, 7 -22 without the closed-system text, 8 VXB_Close failed.
#include <c_api/bus/CApiSupport.h>
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Controller_API.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

const int Callers = 4;

// The threads are never joined: the exit ends them. Their objects stay
// reachable here, and are never destroyed.
std::thread* g_Threads[Callers] = {};

// Ends the process at once with Status (no exit handler runs).
void fail(int Status)
{
    std::_Exit(Status);
}

// The answers a call may give while the exit closes the system: its result,
// or -22 with the closed-system text once the system is gone.
void checkAnswer(long Result)
{
    if (Result == 0) {
        return;
    }
    if (Result != -22) {
        fail(6);
    }
    char Text[64] = {};
    VXB_GetExtendedLastErrorString(Text, sizeof(Text));
    if (std::strcmp(Text, "No device configuration is open.") != 0) {
        fail(7);
    }
}

void callForever(dev_hdl Output, std::atomic<int>& Answered)
{
    bool Counted = false;
    for (;;) {
        double Value = 0;
        checkAnswer(VXAIO_GetOutputValue(Output, &Value));
        dev_hdl Found = 0;
        const long Lookup = VXAIO_LookupOutChanByName("RaceAO0", &Found);
        checkAnswer(Lookup);
        if (Lookup == 0 && Found != Output) {
            fail(6);
        }
        if (!Counted) {
            Counted = true;
            ++Answered;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const std::string Mode = argv[2];
    if (Mode != "calls" && Mode != "close" && Mode != "stuck") {
        return 2;
    }
    if (VXB_Open(argv[1], nullptr) != 0) {
        return 3;
    }
    if (Mode == "stuck") {
        // A call that stays inside the system: the exit must not wait for it
        // for ever, nor free the system under it.
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Inside = false;
        g_Threads[0] = new std::thread([&] {
            Vxl::CApi::guarded(VXL_CAPI_HERE, [&]() -> long {
                std::unique_lock<std::mutex> Lock(Mutex);
                Inside = true;
                Changed.notify_all();
                Changed.wait(Lock, [] { return false; });
                return 0;
            });
        });
        std::unique_lock<std::mutex> Lock(Mutex);
        Changed.wait(Lock, [&] { return Inside; });
        Lock.unlock();
        std::exit(0);
    }
    if (VXB_Start() != 0) {
        return 4;
    }
    dev_hdl Loop = 0;
    dev_hdl Output = 0;
    if (VXC_LookupChanByName("RaceLoop", &Loop) != 0 || VXAIO_LookupOutChanByName("RaceAO0", &Output) != 0 ||
        VXC_EnableControlLoop(Loop, 1) != 0) {
        return 5;
    }
    if (Mode == "calls") {
        std::atomic<int> Answered(0);
        for (int Index = 0; Index < Callers; ++Index) {
            g_Threads[Index] = new std::thread([&] { callForever(Output, Answered); });
        }
        while (Answered.load() < Callers) {
            std::this_thread::yield();
        }
        std::exit(0);
    }
    std::atomic<int> Ready(0);
    std::atomic<bool> Go(false);
    g_Threads[0] = new std::thread([&] {
        ++Ready;
        while (!Go.load()) {
        }
        if (VXB_Close() != 0) {
            fail(8);
        }
        // Ends with the process, as the callers do: a thread that had ended
        // unjoined would be reported.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    });
    while (Ready.load() == 0) {
        std::this_thread::yield();
    }
    Go = true;
    std::exit(0);
}
