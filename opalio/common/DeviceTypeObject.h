#pragma once
// The 32-bit value of a device-type object (0x1000, or 0x67FF + 0x800 * n for
// logical device n): the device profile number and additional information.
#include <cstdint>

namespace Kelvo {

class CDeviceTypeObject {
public:
    explicit CDeviceTypeObject(uint32_t Data = 0) : m_Data(Data) {}

    uint32_t data() const { return m_Data; }
    void setData(uint32_t Data) { m_Data = Data; }
    uint16_t deviceProfileNo() const { return static_cast<uint16_t>(m_Data & 0xFFFF); }
    uint16_t additionalInformation() const { return static_cast<uint16_t>(m_Data >> 16); }

private:
    uint32_t m_Data;
};

} // namespace Kelvo
