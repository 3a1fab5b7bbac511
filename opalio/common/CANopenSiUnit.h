#pragma once
// CANopen SI unit word: prefix, numerator and denominator unit codes and a
// profile byte packed into 32 bits.
#include <cstdint>

namespace Kelvo {

class CCANopenSiUnit {
public:
    // Bit position of each byte inside the word.
    enum eParamId {
        PROFILE = 0,
        SI_DENOMINATOR = 8,
        SI_NUMERATOR = 16,
        PREFIX = 24
    };

    explicit CCANopenSiUnit(uint32_t Data = 0) : m_Data(Data) {}

    uint32_t data() const { return m_Data; }

    uint8_t get(eParamId Id) const
    {
        return static_cast<uint8_t>((m_Data >> byteShift(Id)) & 0xFFu);
    }

    void set(eParamId Id, uint8_t Value)
    {
        const unsigned Shift = byteShift(Id);
        m_Data = (m_Data & ~(0xFFu << Shift)) | (static_cast<uint32_t>(Value) << Shift);
    }

    uint8_t numerator() const { return get(SI_NUMERATOR); }
    uint8_t denominator() const { return get(SI_DENOMINATOR); }
    int8_t prefix() const { return static_cast<int8_t>(get(PREFIX)); }

    uint32_t m_Data;

private:
    // Only the four byte positions are meaningful; anything else selects the
    // profile byte so that a stray value never shifts by 32 or more.
    static unsigned byteShift(eParamId Id)
    {
        const unsigned Shift = static_cast<unsigned>(Id);
        return (Shift == SI_DENOMINATOR || Shift == SI_NUMERATOR || Shift == PREFIX) ? Shift : 0u;
    }
};

} // namespace Kelvo
