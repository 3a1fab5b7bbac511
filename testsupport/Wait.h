#pragma once
// Waiting in a test for what must happen. The default time-out is generous:
// what takes a few milliseconds may take seconds on a loaded machine, and
// only a wait that fails runs that long.
#include <chrono>
#include <functional>
#include <thread>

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

} // namespace VxlTest
