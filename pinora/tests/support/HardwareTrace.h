#pragma once
// One ordered log of everything the fake SPI kernel and the fake GPIO backend
// saw, so that tests see chip-select edges and bytes in sequence.
//
// Entries:
//   "spi open <path>"            "spi close <fd>"
//   "spi <IOCTL> <value>"        (WR_MODE32, WR_MODE, WR_LSB_FIRST, WR_BITS_PER_WORD, WR_MAX_SPEED_HZ)
//   "spi <IOCTL>"                (RD_MODE32, RD_BITS_PER_WORD, RD_MAX_SPEED_HZ)
//   "spi message <count>"        followed by one "spi tx <hex bytes>" per record ("spi tx -" without
//                                transmit buffer)
//   "spi write <hex bytes>"
//   "gpio <line> export" / "connect in|out" / "read <level>" / "write <level>" / "release"
// A call that failed by script carries " FAILED" and, for a message, no tx entries.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace PinoraTest {

class HardwareTrace {
public:
    void add(std::string Event);
    std::vector<std::string> events() const;
    // The entries that start with Prefix, e.g. "spi tx" or "gpio 17 write".
    std::vector<std::string> events(const std::string& Prefix) const;
    void clear();

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Events;
};

// "01 AB FF"
std::string hexBytes(const uint8_t* Data, size_t Size);
std::string hexBytes(const std::vector<uint8_t>& Data);

} // namespace PinoraTest
