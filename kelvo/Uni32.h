#pragma once
// A 32-bit value that is also addressed as two 16-bit halves and as four
// bytes, each signed or unsigned. Byte k holds bits 8k to 8k+7 and half k
// bits 16k to 16k+15 of the value, on every host: the parts are computed
// from the value, never read through another type, so neither the host's
// byte order nor type punning enters.
#include <cstdint>

namespace Kelvo {

class uni32_u {
public:
    constexpr uni32_u() = default;
    constexpr explicit uni32_u(uint32_t Value) : m_Value(Value) {}

    constexpr uint32_t u32() const { return m_Value; }
    constexpr int32_t s32() const { return static_cast<int32_t>(m_Value); }
    void setU32(uint32_t Value) { m_Value = Value; }
    void setS32(int32_t Value) { m_Value = static_cast<uint32_t>(Value); }

    // Half 0 or 1; another half reads 0 and is not written.
    constexpr uint16_t u16(unsigned Half) const
    {
        return Half < 2 ? static_cast<uint16_t>(m_Value >> (16 * Half)) : 0;
    }
    constexpr int16_t s16(unsigned Half) const { return static_cast<int16_t>(u16(Half)); }
    void setU16(unsigned Half, uint16_t Value) { setPart(Half < 2, 16 * Half, 0xFFFFu, Value); }
    void setS16(unsigned Half, int16_t Value) { setU16(Half, static_cast<uint16_t>(Value)); }

    // Byte 0 to 3; another byte reads 0 and is not written.
    constexpr uint8_t u8(unsigned Byte) const { return Byte < 4 ? static_cast<uint8_t>(m_Value >> (8 * Byte)) : 0; }
    constexpr int8_t s8(unsigned Byte) const { return static_cast<int8_t>(u8(Byte)); }
    void setU8(unsigned Byte, uint8_t Value) { setPart(Byte < 4, 8 * Byte, 0xFFu, Value); }
    void setS8(unsigned Byte, int8_t Value) { setU8(Byte, static_cast<uint8_t>(Value)); }

    friend constexpr bool operator==(uni32_u A, uni32_u B) { return A.m_Value == B.m_Value; }
    friend constexpr bool operator!=(uni32_u A, uni32_u B) { return A.m_Value != B.m_Value; }

private:
    void setPart(bool Valid, unsigned Shift, uint32_t Mask, uint32_t Value)
    {
        if (Valid) {
            m_Value = (m_Value & ~(Mask << Shift)) | ((Value & Mask) << Shift);
        }
    }

    uint32_t m_Value = 0;
};

static_assert(sizeof(uni32_u) == 4, "uni32_u is one 32-bit word");

} // namespace Kelvo
