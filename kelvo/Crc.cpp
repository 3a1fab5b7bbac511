#include <kelvo/Crc.h>

namespace Kelvo {

uint16_t simpleCRC16(const void* Data, uint32_t Size, uint32_t Generator)
{
    if (Data == nullptr) {
        return 0;
    }
    const auto* bytes = static_cast<const uint8_t*>(Data);
    const uint16_t poly = static_cast<uint16_t>(Generator & 0xFFFFu);
    uint16_t crc = 0;
    for (uint32_t i = 0; i < Size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(bytes[i]) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            if (crc & 0x8000u) {
                crc = static_cast<uint16_t>((crc << 1) ^ poly);
            } else {
                crc = static_cast<uint16_t>(crc << 1);
            }
        }
    }
    return crc;
}

} // namespace Kelvo
