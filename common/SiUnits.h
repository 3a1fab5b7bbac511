#pragma once
// Units in the notation of the CANopen SI unit word (prefix exponent,
// numerator unit code, seconds per time unit) and values carrying such a unit.
#include <opalio/common/CANopenSiUnit.h>

#include <kelvo/EnumStringMap.h>

#include <cstdint>
#include <string>

namespace Vxl {
namespace SiUnits {

enum ePositionUnitId {
    METERS = 1,
    REVOLUTIONS = 254,
    DEGREE = 65,
    RADIAN = 16,
    DEVICE = 0 // device-specific position units
};

enum eVolumeUnitId {
    LITRES = 68
};

enum eForceUnitId {
    NEWTON = 33
};

// Seconds per time unit. For accelerations PER_SECOND2 stands for per second
// squared and PER_MINUTE_SECOND for per minute per second.
enum eTimeUnitId {
    PER_SECOND = 1,
    PER_MINUTE = 60,
    PER_HOUR = 3600,
    PER_SECOND2 = 1,
    PER_MINUTE_SECOND = 60
};

enum ePrefixConstant {
    UNIT = 0,
    KILO = 3,
    DECI = -1,
    CENTI = -2,
    MILLI = -3,
    MICRO = -6,
    NANO = -9,
    PICO = -12
};

class CUnit {
public:
    enum eUnitType {
        BASE = 0,
        DERIVED = 1
    };

    CUnit(int8_t Prefix, int32_t Numerator, int32_t Denominator)
        : m_Prefix(Prefix), m_Numerator(Numerator), m_Denominator(Denominator)
    {
    }
    // Reads a CANopen SI word; a BASE unit gets denominator 1.
    CUnit(const Kelvo::CCANopenSiUnit& Word, eUnitType UnitType);

    int8_t prefix() const { return m_Prefix; }
    void setPrefix(int8_t Prefix) { m_Prefix = Prefix; }
    int32_t numerator() const { return m_Numerator; }
    void setNumerator(int32_t Numerator) { m_Numerator = Numerator; }
    int32_t denominator() const { return m_Denominator; }
    void setDenominator(int32_t Denominator) { m_Denominator = Denominator; }

    // BaseUnit's prefix and numerator with the given denominator.
    static CUnit derivedUnit(const CUnit& BaseUnit, int32_t Denominator);
    static CUnit invalidUnit() { return CUnit(0, 0, 0); }
    bool isValid() const { return m_Numerator != 0 && m_Denominator != 0; }

    Kelvo::CCANopenSiUnit toCANopenUnit(eUnitType UnitType) const;
    // BASE: "[<prefix><unit>]"; DERIVED: "Base: [..]  Derived: [<prefix><unit>/<time>]"
    std::string toString(eUnitType UnitType) const;

private:
    int8_t m_Prefix;
    int32_t m_Numerator;
    int32_t m_Denominator;
};

bool operator==(const CUnit& Left, const CUnit& Right);
bool operator!=(const CUnit& Left, const CUnit& Right);

class CValueWithUnit {
public:
    CValueWithUnit(double Value, int8_t Prefix, int32_t Numerator, int32_t Denominator)
        : m_Value(Value), m_Unit(Prefix, Numerator, Denominator)
    {
    }
    CValueWithUnit(double Value, const CUnit& Unit) : m_Value(Value), m_Unit(Unit) {}

    double value() const { return m_Value; }
    void setValue(double Value) { m_Value = Value; }
    const CUnit& unit() const { return m_Unit; }
    // Replaces the unit only; the number is not converted.
    void setUnit(const CUnit& Unit) { m_Unit = Unit; }
    int8_t unitPrefix() const { return m_Unit.prefix(); }
    int32_t unitNumerator() const { return m_Unit.numerator(); }
    int32_t unitDenominator() const { return m_Unit.denominator(); }

    // The number expressed in the given unit. Only prefix and time unit are
    // converted; the numerator is not compared.
    double convertTo(int8_t Prefix, int32_t Numerator, int32_t Denominator) const;
    double convertTo(const CUnit& Unit) const;
    CValueWithUnit convertToUnit(const CUnit& Unit) const;
    void changeUnit(const CUnit& Unit);
    void changeUnit(int8_t Prefix, int32_t Numerator, int32_t Denominator);
    // Stores Value, given in (Prefix, Numerator, Denominator), in this value's unit.
    void setValueFrom(double Value, int8_t Prefix, int32_t Numerator, int32_t Denominator);

    CValueWithUnit& operator+=(const CValueWithUnit& Other);
    CValueWithUnit& operator-=(const CValueWithUnit& Other);
    CValueWithUnit operator+(const CValueWithUnit& Other) const;
    CValueWithUnit operator-(const CValueWithUnit& Other) const;

    // Exact: equal numbers and equal units, no conversion.
    bool operator==(const CValueWithUnit& Other) const;
    // These compare with Other converted into this value's unit.
    bool operator!=(const CValueWithUnit& Other) const;
    bool operator<(const CValueWithUnit& Other) const;
    bool operator>(const CValueWithUnit& Other) const;
    bool operator<=(const CValueWithUnit& Other) const;
    bool operator>=(const CValueWithUnit& Other) const;

    // "%f" of the number, a blank, then the unit's text.
    std::string toString(CUnit::eUnitType UnitType) const;

private:
    double m_Value;
    CUnit m_Unit;
};

// Seconds per time unit (1, 60, 3600) to the CANopen time code (3, 71, 72);
// std::invalid_argument for anything else.
uint8_t vxlToCANopenTimeUnit(uint32_t TimeUnit);
// CANopen time code (3, 87, 71, 72) to seconds per time unit; std::invalid_argument otherwise.
uint32_t vxlFromCANopenTimeUnit(uint8_t Code);

const Kelvo::CEnumStringMap& SiUnitStringMap();
const Kelvo::CEnumStringMap& SiPrefixStringMap();
const Kelvo::CEnumStringMap& TimeUnitStringMap();

} // namespace SiUnits
} // namespace Vxl
