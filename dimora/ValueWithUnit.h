// A number together with the unit it is expressed in.
#pragma once

#include <dimora/Unit.h>

#include <string>

namespace dimora
{

class CValueWithUnit
{
public:
    CValueWithUnit(double Value, CUnitPtr Unit);
    CValueWithUnit(const CValueWithUnit&) = default;
    CValueWithUnit& operator=(const CValueWithUnit&) = default;

    double value() const { return m_Value; }
    const CUnitPtr& unit() const { return m_Unit; }

    void setValue(double Value);
    // Replaces the unit; the number is not converted.
    void setUnit(CUnitPtr Unit);

    // The number expressed in OtherUnit.
    double valueAs(CUnitPtr OtherUnit) const;
    // Converts the number into OtherUnit and takes that unit.
    void changeUnit(CUnitPtr OtherUnit);
    CValueWithUnit convertTo(CUnitPtr Unit) const;

    // The right operand is converted into this value's unit.
    CValueWithUnit& operator+=(const CValueWithUnit& Other);
    CValueWithUnit& operator-=(const CValueWithUnit& Other);
    CValueWithUnit operator+(const CValueWithUnit& Other) const;
    CValueWithUnit operator-(const CValueWithUnit& Other) const;

    // The number in fixed notation with six decimals, one blank, the unit text.
    std::string toString() const;
    // Reads "<number> <unit text>"; tokens after the second are ignored.
    static CValueWithUnit fromString(const std::string& Text);

private:
    const CUnitPtr& requiredUnit() const;

    double m_Value;
    CUnitPtr m_Unit;
};

// Each compares lhs's number with rhs converted into lhs's unit; equality is
// relative (a 1e12th part of the smaller magnitude).
bool operator>(const CValueWithUnit& lhs, const CValueWithUnit& rhs);
bool operator<(const CValueWithUnit& lhs, const CValueWithUnit& rhs);
bool operator==(const CValueWithUnit& lhs, const CValueWithUnit& rhs);
bool operator!=(const CValueWithUnit& lhs, const CValueWithUnit& rhs);

} // namespace dimora
