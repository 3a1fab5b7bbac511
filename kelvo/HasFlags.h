/*
 * Wraps an unsigned flag word. Single-bit operations check the bit number, while mask operations
 * apply the mask as given; the word itself is public.
 */
#pragma once
#include <climits>
#include <type_traits>

namespace Kelvo {

// A flag word with bit operations. Bit numbers outside 0..width-1 are
// ignored: they test false and setting or clearing them changes nothing.
template <typename T>
class CHasFlags {
    static_assert(std::is_integral<T>::value && std::is_unsigned<T>::value, "flag word must be unsigned");

public:
    static constexpr int BIT_COUNT = static_cast<int>(sizeof(T) * CHAR_BIT);

    explicit CHasFlags(T Data = 0) : m_Data(Data) {}

    bool isBitNoSet(long long BitNo) const { return validBit(BitNo) && (m_Data & bitMask(BitNo)) != 0; }
    void setBitNo(long long BitNo)
    {
        if (validBit(BitNo)) {
            m_Data = static_cast<T>(m_Data | bitMask(BitNo));
        }
    }
    void clearBitNo(long long BitNo)
    {
        if (validBit(BitNo)) {
            m_Data = static_cast<T>(m_Data & static_cast<T>(~bitMask(BitNo)));
        }
    }
    // A zero mask counts as all set, while isAnyBitSet gives false for it.
    bool allBitsAreSet(T Mask) const { return (m_Data & Mask) == Mask; }
    bool isAnyBitSet(T Mask) const { return (m_Data & Mask) != 0; }
    void setBits(T Mask) { m_Data = static_cast<T>(m_Data | Mask); }
    void clearBits(T Mask) { m_Data = static_cast<T>(m_Data & static_cast<T>(~Mask)); }

    T m_Data;

private:
    // Checked before every shift, because shifting by the width or more is undefined. For uint8_t,
    // for example, bit 8 and bit -1 both fail.
    static bool validBit(long long BitNo) { return BitNo >= 0 && BitNo < BIT_COUNT; }
    static T bitMask(long long BitNo) { return static_cast<T>(T(1) << BitNo); }
};

} // namespace Kelvo
