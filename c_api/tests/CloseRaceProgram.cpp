// A laboratory program whose exit meets work of its other threads: run by
// CloseRaceTest as a child process.
//
//   close_race_program <configuration directory> <mode>
//
// Every mode opens and starts the configuration and enables the loop
// "RaceLoop", so that the system's threads run while the process ends.
// calls:        four threads read the analog output "RaceAO0" and look it up
//               without pause; once each has had answers, it calls exit.
// close:        calls exit while another thread calls VXB_Close.
// stuck:        calls exit while another thread is inside a call that never
//               returns.
// slow-close:   calls exit while another thread's VXB_Close runs a close
//               hook that lasts longer than the exit's limit for calls; the
//               hook writes "close hook done" to standard error at its end.
// stuck-close:  calls exit while another thread's VXB_Close runs a close
//               hook that never returns.
// exit-in-close: a close hook of the main thread's VXB_Close calls exit.
//
// The modes other than calls and close shorten the exit's limits and end
// with exit status 42. Status 0 is the program's own in calls and close; any
// other status names the step that failed: 2 usage, 3 open, 4 start, 5
// look-up, 6 an answer other than 0 or -22, 7 -22 without the closed-system
// text, 8 VXB_Close failed, 9 the loop wrote no output.
#include <c_api/CloseHooks.h>
#include <c_api/bus/BusLifeCycle.h>
#include <c_api/bus/CApiSupport.h>
#include <c_api/vorlixCAN_AnalogIO_API.h>
#include <c_api/vorlixCAN_Bus_API.h>
#include <c_api/vorlixCAN_Controller_API.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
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

// The exit's limits in the modes that shorten them; the slow close keeps the
// steps' limit of a minute.
const std::chrono::milliseconds CallLimit(300);
const std::chrono::milliseconds StepLimit(600);
// How long the slow close hook lasts: longer than the calls' limit.
const std::chrono::milliseconds SlowCloseTime(900);

// The status of the modes that shorten the exit's limits.
const int OwnStatus = 42;

// The main thread waits here until a close hook or a call of another thread
// has begun.
std::mutex g_Mutex;
std::condition_variable g_Changed;
bool g_Begun = false;

void noteBegun()
{
    std::lock_guard<std::mutex> Lock(g_Mutex);
    g_Begun = true;
    g_Changed.notify_all();
}

void awaitBegun()
{
    std::unique_lock<std::mutex> Lock(g_Mutex);
    g_Changed.wait(Lock, [] { return g_Begun; });
}

// Blocks the calling thread for ever.
void stayForEver()
{
    std::unique_lock<std::mutex> Lock(g_Mutex);
    g_Changed.wait(Lock, [] { return false; });
}

void slowCloseHook()
{
    noteBegun();
    std::this_thread::sleep_for(SlowCloseTime);
    std::fputs("close hook done\n", stderr);
}

void stuckCloseHook()
{
    noteBegun();
    stayForEver();
}

void exitingCloseHook()
{
    std::exit(OwnStatus);
}

// VXB_Close on a thread of its own, which then lives until the process ends:
// a thread that had ended unjoined would be reported.
// With Go, the close begins as soon as Go is set, and the caller sets it
// once the thread runs.
void closeOnAnotherThread(std::atomic<bool>* Go)
{
    std::atomic<bool> Ready(false);
    g_Threads[0] = new std::thread([Go, &Ready] {
        Ready = true;
        if (Go) {
            while (!Go->load()) {
            }
        }
        if (VXB_Close() != 0) {
            fail(8);
        }
        for (;;) {
            std::this_thread::sleep_for(std::chrono::hours(1));
        }
    });
    while (!Ready.load()) {
        std::this_thread::yield();
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const std::string Mode = argv[2];
    if (Mode != "calls" && Mode != "close" && Mode != "stuck" && Mode != "slow-close" && Mode != "stuck-close" &&
        Mode != "exit-in-close") {
        return 2;
    }
    if (Mode == "slow-close") {
        Vxl::CApi::setExitWaitLimits(CallLimit, std::chrono::minutes(1));
    } else if (Mode != "calls" && Mode != "close") {
        Vxl::CApi::setExitWaitLimits(CallLimit, StepLimit);
    }
    if (VXB_Open(argv[1], nullptr) != 0) {
        return 3;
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
    if (Mode == "close") {
        std::atomic<bool> Go(false);
        closeOnAnotherThread(&Go);
        Go = true;
        std::exit(0);
    }
    // The loop runs: every sample drives the output to its upper limit.
    const auto End = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    double Value = 0;
    while (Value <= 0) {
        if (std::chrono::steady_clock::now() > End || VXAIO_GetOutputValue(Output, &Value) != 0) {
            return 9;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (Mode == "stuck") {
        // A call that stays inside the system: the exit must not wait for it
        // for ever, nor free the system under it.
        g_Threads[0] = new std::thread([] {
            Vxl::CApi::guarded(VXL_CAPI_HERE, []() -> long {
                noteBegun();
                stayForEver();
                return 0;
            });
        });
    } else if (Mode == "slow-close") {
        Vxl::CApi::registerCloseHook(slowCloseHook);
        closeOnAnotherThread(nullptr);
    } else if (Mode == "stuck-close") {
        Vxl::CApi::registerCloseHook(stuckCloseHook);
        closeOnAnotherThread(nullptr);
    } else {
        Vxl::CApi::registerCloseHook(exitingCloseHook);
        VXB_Close();
        return 10;
    }
    awaitBegun();
    std::exit(OwnStatus);
}
