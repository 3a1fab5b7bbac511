/*
 * Collects trace entries from several threads in one mutex-guarded list, and formats byte buffers
 * as spaced hex for those entries.
 */
#include "HardwareTrace.h"

#include <cstdio>

namespace PinoraTest {

void HardwareTrace::add(std::string Event)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.push_back(std::move(Event));
}

std::vector<std::string> HardwareTrace::events() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Events;
}

std::vector<std::string> HardwareTrace::events(const std::string& Prefix) const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    std::vector<std::string> result;
    for (const auto& e : m_Events)
        if (e.compare(0, Prefix.size(), Prefix) == 0)
            result.push_back(e);
    return result;
}

void HardwareTrace::clear()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Events.clear();
}

std::string hexBytes(const uint8_t* Data, size_t Size)
{
    std::string s;
    // Holds a space, two hex digits and the terminator; only the first byte has no leading space,
    // and empty input gives "".
    char byte[4];
    for (size_t i = 0; i < Size; ++i) {
        std::snprintf(byte, sizeof(byte), i ? " %02X" : "%02X", Data[i]);
        s += byte;
    }
    return s;
}

std::string hexBytes(const std::vector<uint8_t>& Data)
{
    return hexBytes(Data.data(), Data.size());
}

} // namespace PinoraTest
