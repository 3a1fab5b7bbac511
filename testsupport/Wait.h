#pragma once
// Waiting in a test for what must happen. The default time-out is generous:
// what takes a few milliseconds may take seconds on a loaded machine, and
// only a wait that fails runs that long.
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace VxlTest {

// Polls Condition every millisecond until it holds or Timeout_ms have
// passed; true when it held.
inline bool waitUntil(const std::function<bool()>& Condition, int Timeout_ms = 30000)
{
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Timeout_ms);
    while (!Condition()) {
        if (std::chrono::steady_clock::now() > Deadline)
            return Condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The kernel's id of the calling thread, for threadSleeps.
inline pid_t currentThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// Whether thread Id of this process sleeps (waits for a lock or a
// condition) rather than runs or waits to run.
inline bool threadSleeps(pid_t Id)
{
    std::ifstream Stat("/proc/self/task/" + std::to_string(Id) + "/stat");
    std::string Line;
    std::getline(Stat, Line);
    // The state follows the name in parentheses.
    const size_t Close = Line.rfind(')');
    return Close != std::string::npos && Close + 2 < Line.size() && Line[Close + 2] == 'S';
}

} // namespace VxlTest
