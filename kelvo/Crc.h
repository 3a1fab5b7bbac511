#pragma once
#include <cstdint>

namespace Kelvo {

// CRC-16 over Size bytes, most significant bit first, initial value 0, no
// final XOR. Generator holds the polynomial with or without its x^16 term
// (0x11021 and 0x1021 both give CRC-16/XMODEM). Null data gives 0.
uint16_t simpleCRC16(const void* Data, uint32_t Size, uint32_t Generator);

} // namespace Kelvo
