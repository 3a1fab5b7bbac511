#pragma once
// CANopen SI unit word: prefix, numerator and denominator unit codes and a
// profile byte packed into 32 bits.
#include <cstdint>
#include <string>

namespace Kelvo {

class CEnumStringMap;

class CCANopenSiUnit {
public:
    // Bit position of each byte inside the word.
    enum eParamId {
        PROFILE = 0,
        SI_DENOMINATOR = 8,
        SI_NUMERATOR = 16,
        PREFIX = 24
    };

    // Whether toString always shows the denominator.
    enum eUnitType {
        BASE = 0,
        DERIVED = 1
    };

    explicit CCANopenSiUnit(uint32_t Data = 0) : m_Data(Data) {}
    CCANopenSiUnit(uint8_t Prefix, uint8_t Numerator, uint8_t Denominator, uint8_t Profile = 0)
        : m_Data((static_cast<uint32_t>(Prefix) << PREFIX) | (static_cast<uint32_t>(Numerator) << SI_NUMERATOR)
                 | (static_cast<uint32_t>(Denominator) << SI_DENOMINATOR) | Profile)
    {
    }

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

    // "[<prefix><numerator>]" for a BASE unit with denominator code 1, else
    // "[<prefix><numerator>/<denominator>]" (defined in libopalio).
    std::string toString(eUnitType UnitType) const;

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

namespace CANopenSiUnit {
// Process-wide texts of the unit codes and of the prefix bytes, built once
// on first use (defined in libopalio).
const CEnumStringMap& SiUnitStringMap();
const CEnumStringMap& SiPrefixStringMap();
} // namespace CANopenSiUnit

} // namespace Kelvo
