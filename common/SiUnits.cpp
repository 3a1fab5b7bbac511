/*
 * Converts units between the CANopen SI unit word and CUnit, names them for display, and does
 * arithmetic and comparisons on values that carry a unit. A CUnit's denominator holds seconds per
 * time unit (1, 60, 3600). The two time-unit functions translate it to and from CANopen time
 * codes, and convertTo uses it directly as a scale factor together with the power-of-ten prefix.
 * The three string maps are built once on first use and then shared.
 */
#include <common/SiUnits.h>

#include <common/Exceptions.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace Vxl {
namespace SiUnits {

namespace {

// CANopen time codes of the denominator byte.
const uint8_t kCodeSecond = 3;
const uint8_t kCodeMinute = 71;
const uint8_t kCodeHour = 72;
const uint8_t kCodeSecondSquared = 87;

double powerOfTen(int Exponent)
{
    return std::pow(10.0, Exponent);
}

} // namespace

const Kelvo::CEnumStringMap& SiUnitStringMap()
{
    static const Kelvo::CEnumStringMap Map = [] {
        Kelvo::CEnumStringMap M;
        M.insert(METERS, "m");
        M.insert(REVOLUTIONS, "rev");
        M.insert(DEGREE, "deg");
        M.insert(RADIAN, "rad");
        M.insert(DEVICE, "dev");
        M.insert(LITRES, "l");
        return M;
    }();
    return Map;
}

const Kelvo::CEnumStringMap& SiPrefixStringMap()
{
    static const Kelvo::CEnumStringMap Map = [] {
        Kelvo::CEnumStringMap M;
        M.insert(UNIT, "");
        M.insert(DECI, "d");
        M.insert(CENTI, "c");
        M.insert(MILLI, "m");
        M.insert(MICRO, "u");
        M.insert(NANO, "n");
        M.insert(PICO, "p");
        return M;
    }();
    return Map;
}

const Kelvo::CEnumStringMap& TimeUnitStringMap()
{
    static const Kelvo::CEnumStringMap Map = [] {
        Kelvo::CEnumStringMap M;
        M.insert(PER_SECOND, "s");
        M.insert(PER_MINUTE, "min");
        M.insert(PER_HOUR, "h");
        return M;
    }();
    return Map;
}

uint8_t vxlToCANopenTimeUnit(uint32_t TimeUnit)
{
    switch (TimeUnit) {
    case PER_SECOND:
        return kCodeSecond;
    case PER_MINUTE:
        return kCodeMinute;
    case PER_HOUR:
        return kCodeHour;
    default:
        break;
    }
    const std::string Message = "Unknown Vxl time unit " + std::to_string(TimeUnit);
    logExceptionThrown("std::invalid_argument", Message);
    throw std::invalid_argument(Message);
}

uint32_t vxlFromCANopenTimeUnit(uint8_t Code)
{
    switch (Code) {
    case kCodeSecond:
    // Second squared maps to the same value as second, so a DERIVED unit read from code 87 is
    // written back by toCANopenUnit as code 3.
    case kCodeSecondSquared:
        return PER_SECOND;
    case kCodeMinute:
        return PER_MINUTE;
    case kCodeHour:
        return PER_HOUR;
    default:
        break;
    }
    const std::string Message = "Unknown CANopen time unit " + std::to_string(Code);
    logExceptionThrown("std::invalid_argument", Message);
    throw std::invalid_argument(Message);
}

CUnit::CUnit(const Kelvo::CCANopenSiUnit& Word, eUnitType UnitType)
    : m_Prefix(Word.prefix()), m_Numerator(Word.numerator()),
      m_Denominator(UnitType == DERIVED ? static_cast<int32_t>(vxlFromCANopenTimeUnit(Word.denominator()))
                                        : 1)
{
}

CUnit CUnit::derivedUnit(const CUnit& BaseUnit, int32_t Denominator)
{
    return CUnit(BaseUnit.m_Prefix, BaseUnit.m_Numerator, Denominator);
}

Kelvo::CCANopenSiUnit CUnit::toCANopenUnit(eUnitType UnitType) const
{
    Kelvo::CCANopenSiUnit Word;
    Word.set(Kelvo::CCANopenSiUnit::PREFIX, static_cast<uint8_t>(m_Prefix));
    // Only the low byte of the numerator fits the word. For a BASE unit the denominator byte is
    // written as 1; for DERIVED, a time unit other than 1, 60 or 3600 throws
    // std::invalid_argument.
    Word.set(Kelvo::CCANopenSiUnit::SI_NUMERATOR, static_cast<uint8_t>(m_Numerator & 0xFF));
    Word.set(Kelvo::CCANopenSiUnit::SI_DENOMINATOR,
             UnitType == DERIVED ? vxlToCANopenTimeUnit(static_cast<uint32_t>(m_Denominator)) : 1);
    Word.set(Kelvo::CCANopenSiUnit::PROFILE, 0);
    return Word;
}

std::string CUnit::toString(eUnitType UnitType) const
{
    const std::string Unit =
        SiPrefixStringMap().toString(m_Prefix, "") + SiUnitStringMap().toString(m_Numerator, "");
    if (UnitType == BASE) {
        return "[" + Unit + "]";
    }
    return "Base: [" + Unit + "]  Derived: [" + Unit + "/" +
           TimeUnitStringMap().toString(m_Denominator, "1") + "]";
}

bool operator==(const CUnit& Left, const CUnit& Right)
{
    return Left.prefix() == Right.prefix() && Left.numerator() == Right.numerator() &&
           Left.denominator() == Right.denominator();
}

bool operator!=(const CUnit& Left, const CUnit& Right)
{
    return !(Left == Right);
}

double CValueWithUnit::convertTo(int8_t Prefix, int32_t /*Numerator*/, int32_t Denominator) const
{
    // Scales by ten to the prefix difference and by the ratio of seconds per time unit; the
    // numerator is not used. Example: 1500 in mm/s (prefix -3, denominator 1) to m/min (prefix 0,
    // denominator 60) gives 1500 * 10^-3 * 60 / 1 = 90.
    return m_Value * powerOfTen(m_Unit.prefix() - Prefix) * Denominator / m_Unit.denominator();
}

double CValueWithUnit::convertTo(const CUnit& Unit) const
{
    return convertTo(Unit.prefix(), Unit.numerator(), Unit.denominator());
}

CValueWithUnit CValueWithUnit::convertToUnit(const CUnit& Unit) const
{
    return CValueWithUnit(convertTo(Unit), Unit);
}

void CValueWithUnit::changeUnit(const CUnit& Unit)
{
    m_Value = convertTo(Unit);
    // The value must be converted before the unit is replaced, because convertTo reads the old
    // unit.
    m_Unit = Unit;
}

void CValueWithUnit::changeUnit(int8_t Prefix, int32_t Numerator, int32_t Denominator)
{
    changeUnit(CUnit(Prefix, Numerator, Denominator));
}

void CValueWithUnit::setValueFrom(double Value, int8_t Prefix, int32_t /*Numerator*/,
                                  int32_t Denominator)
{
    // The reverse direction of convertTo. Example: 90 given in m/min, stored into a value whose
    // unit is mm/s, becomes 90 * 10^3 * 1 / 60 = 1500.
    m_Value = Value * powerOfTen(Prefix - m_Unit.prefix()) * m_Unit.denominator() / Denominator;
}

CValueWithUnit& CValueWithUnit::operator+=(const CValueWithUnit& Other)
{
    // Other is converted into this value's unit, so the result keeps the left operand's unit: 500
    // mm += 1 m gives 1500 mm.
    m_Value += Other.convertTo(m_Unit);
    return *this;
}

CValueWithUnit& CValueWithUnit::operator-=(const CValueWithUnit& Other)
{
    m_Value -= Other.convertTo(m_Unit);
    return *this;
}

CValueWithUnit CValueWithUnit::operator+(const CValueWithUnit& Other) const
{
    CValueWithUnit Result(*this);
    Result += Other;
    return Result;
}

CValueWithUnit CValueWithUnit::operator-(const CValueWithUnit& Other) const
{
    CValueWithUnit Result(*this);
    Result -= Other;
    return Result;
}

bool CValueWithUnit::operator==(const CValueWithUnit& Other) const
{
    return m_Value == Other.m_Value && m_Unit == Other.m_Unit;
}

bool CValueWithUnit::operator!=(const CValueWithUnit& Other) const
{
    // Compares after converting Other, so 1 m against 1000 mm yields false here.
    return m_Value != Other.convertTo(m_Unit);
}

bool CValueWithUnit::operator<(const CValueWithUnit& Other) const
{
    return m_Value < Other.convertTo(m_Unit);
}

bool CValueWithUnit::operator>(const CValueWithUnit& Other) const
{
    return m_Value > Other.convertTo(m_Unit);
}

bool CValueWithUnit::operator<=(const CValueWithUnit& Other) const
{
    return m_Value <= Other.convertTo(m_Unit);
}

bool CValueWithUnit::operator>=(const CValueWithUnit& Other) const
{
    return m_Value >= Other.convertTo(m_Unit);
}

std::string CValueWithUnit::toString(CUnit::eUnitType UnitType) const
{
    // A first snprintf with no buffer returns the length, and the buffer adds one byte for the
    // terminator. On a negative result the number part stays empty. Example: 1.5 in mm with BASE
    // gives "1.500000 [mm]".
    const int Length = std::snprintf(nullptr, 0, "%f", m_Value);
    std::vector<char> Buffer(Length > 0 ? static_cast<size_t>(Length) + 1 : 1, '\0');
    if (Length > 0) {
        std::snprintf(Buffer.data(), Buffer.size(), "%f", m_Value);
    }
    return std::string(Buffer.data()) + " " + m_Unit.toString(UnitType);
}

} // namespace SiUnits
} // namespace Vxl
