#pragma once
// The drive modes that a CiA 402 drive reports in 0x6502.
#include <cstdint>

namespace Kelvo {
namespace DS402 {

class CSupportedDriveModes {
public:
    explicit CSupportedDriveModes(uint32_t DriveModeObject = 0) : m_DriveModeObject(DriveModeObject) {}
    // Bit (id - 1); ids outside 1..32 are not supported.
    bool isModeSupported(int8_t ModeId) const;

    uint32_t m_DriveModeObject;
};

} // namespace DS402
} // namespace Kelvo
