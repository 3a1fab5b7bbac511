/*
 * Computes the CRC-16 declared in Crc.h. The common generator uses a lookup table built at compile
 * time; any other generator uses either a bit-by-bit loop or a table built per call. Both paths
 * give the same result for the same generator.
 */
#include <kelvo/Crc.h>

#include <array>

namespace Kelvo {

namespace {

using CrcTable = std::array<uint16_t, 256>;

constexpr CrcTable makeTable(uint16_t Poly)
{
    CrcTable Table{};
    for (uint32_t Byte = 0; Byte < 256; ++Byte) {
        // Each table entry is the CRC of one byte placed in the high half and shifted through
        // eight polynomial steps.
        uint16_t crc = static_cast<uint16_t>(Byte << 8);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000u) ? static_cast<uint16_t>((crc << 1) ^ Poly) : static_cast<uint16_t>(crc << 1);
        }
        Table[Byte] = crc;
    }
    return Table;
}

// The generator every caller of the system uses.
constexpr uint16_t CommonPoly = 0x1021;
constexpr CrcTable CommonTable = makeTable(CommonPoly);

uint16_t tableCrc(const CrcTable& Table, const uint8_t* Bytes, uint32_t Size)
{
    uint16_t crc = 0;
    for (uint32_t i = 0; i < Size; ++i) {
        // One lookup replaces eight shifts: the index is the byte leaving the top of crc, mixed
        // with the next input byte.
        crc = static_cast<uint16_t>((crc << 8) ^ Table[static_cast<uint8_t>((crc >> 8) ^ Bytes[i])]);
    }
    return crc;
}

uint16_t bitwiseCrc(uint16_t Poly, const uint8_t* Bytes, uint32_t Size)
{
    uint16_t crc = 0;
    for (uint32_t i = 0; i < Size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(Bytes[i]) << 8));
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 0x8000u) ? static_cast<uint16_t>((crc << 1) ^ Poly) : static_cast<uint16_t>(crc << 1);
        }
    }
    return crc;
}

} // namespace

uint16_t simpleCRC16(const void* Data, uint32_t Size, uint32_t Generator)
{
    if (Data == nullptr) {
        // Null data gives 0 whatever Size is; real data with Size 0 also gives 0, as crc starts at
        // 0.
        return 0;
    }
    const auto* Bytes = static_cast<const uint8_t*>(Data);
    const uint16_t Poly = static_cast<uint16_t>(Generator & 0xFFFFu);
    if (Poly == CommonPoly) {
        return tableCrc(CommonTable, Bytes, Size);
    }
    // Another generator: a table pays for itself only on longer data.
    if (Size < 256) {
        return bitwiseCrc(Poly, Bytes, Size);
    }
    // Building a table costs 256 × 8 shift steps, as much as 256 bytes done bit by bit, which is
    // where the cut-off comes from.
    return tableCrc(makeTable(Poly), Bytes, Size);
}

} // namespace Kelvo
