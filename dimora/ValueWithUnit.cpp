/*
 * Pairs a double with a unit pointer and provides unit-aware arithmetic, comparison and text round
 * trips. Every operation that needs the unit checks it first, so an empty unit throws
 * std::invalid_argument. Conversions go through Convert(...).to(), and the binary operations bring
 * the right operand into the left operand's unit. Text is written with the standard unit writer
 * and read back with CUnit::fromString().
 */
#include <dimora/ValueWithUnit.h>

#include <dimora/Converter.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

namespace dimora
{

CValueWithUnit::CValueWithUnit(double Value, CUnitPtr Unit) : m_Value(Value), m_Unit(std::move(Unit)) {}

const CUnitPtr& CValueWithUnit::requiredUnit() const
{
    if (!m_Unit)
        throw std::invalid_argument("Empty unit");
    return m_Unit;
}

void CValueWithUnit::setValue(double Value)
{
    m_Value = Value;
}

void CValueWithUnit::setUnit(CUnitPtr Unit)
{
    m_Unit = std::move(Unit);
}

double CValueWithUnit::valueAs(CUnitPtr OtherUnit) const
{
    return Convert(m_Value, requiredUnit()).to(std::move(OtherUnit));
}

void CValueWithUnit::changeUnit(CUnitPtr OtherUnit)
{
    // The value is converted before either member changes, so a failed conversion leaves the
    // object as it was. OtherUnit is copied into valueAs and only moved afterwards.
    const double converted = valueAs(OtherUnit);
    m_Value = converted;
    m_Unit = std::move(OtherUnit);
}

CValueWithUnit CValueWithUnit::convertTo(CUnitPtr Unit) const
{
    const double converted = valueAs(Unit);
    return CValueWithUnit(converted, std::move(Unit));
}

CValueWithUnit& CValueWithUnit::operator+=(const CValueWithUnit& Other)
{
    // The result keeps this object's unit: 1 km += 500 m gives 1.5 km.
    m_Value += Other.valueAs(requiredUnit());
    return *this;
}

CValueWithUnit& CValueWithUnit::operator-=(const CValueWithUnit& Other)
{
    m_Value -= Other.valueAs(requiredUnit());
    return *this;
}

CValueWithUnit CValueWithUnit::operator+(const CValueWithUnit& Other) const
{
    CValueWithUnit sum(*this);
    sum += Other;
    return sum;
}

CValueWithUnit CValueWithUnit::operator-(const CValueWithUnit& Other) const
{
    CValueWithUnit difference(*this);
    difference -= Other;
    return difference;
}

std::string CValueWithUnit::toString() const
{
    const CUnitPtr& unit = requiredUnit();
    // The whole fixed-notation text, however long (1e308 has 316 characters).
    const int length = std::snprintf(nullptr, 0, "%f", m_Value);
    std::vector<char> number(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    std::snprintf(number.data(), number.size(), "%f", m_Value);
    std::string text(number.data());
    text += ' ';
    text += unit->toStdString();
    return text;
}

CValueWithUnit CValueWithUnit::fromString(const std::string& Text)
{
    const std::size_t firstBlank = Text.find(' ');
    if (firstBlank == std::string::npos)
        throw std::invalid_argument("Value text without unit: " + Text);
    const std::size_t secondBlank = Text.find(' ', firstBlank + 1);
    const std::string unitText =
        Text.substr(firstBlank + 1, secondBlank == std::string::npos ? std::string::npos : secondBlank - firstBlank - 1);
    CUnitPtr unit = CUnit::fromString(string_t(unitText.data(), unitText.size()));
    // The unit is parsed before the number, so a text with a bad unit fails there first. std::stod
    // throws when the first token holds no number. Example: '12.5 km extra' gives 12.5 and 'km'.
    const double value = std::stod(Text.substr(0, firstBlank));
    return CValueWithUnit(value, std::move(unit));
}

namespace
{
double rightInLeftUnit(const CValueWithUnit& lhs, const CValueWithUnit& rhs)
{
    if (!lhs.unit())
        throw std::invalid_argument("Empty unit");
    return rhs.valueAs(lhs.unit());
}
} // namespace

bool operator>(const CValueWithUnit& lhs, const CValueWithUnit& rhs)
{
    return lhs.value() > rightInLeftUnit(lhs, rhs);
}

bool operator<(const CValueWithUnit& lhs, const CValueWithUnit& rhs)
{
    return lhs.value() < rightInLeftUnit(lhs, rhs);
}

bool operator==(const CValueWithUnit& lhs, const CValueWithUnit& rhs)
{
    const double a = rightInLeftUnit(lhs, rhs);
    const double x = lhs.value();
    // The test is relative: 1 and 1+1e-13 are equal, since 1e-13 * 1e12 = 0.1 <= 1. A zero equals
    // only an exact zero, because the smaller magnitude is then 0.
    return std::fmin(std::fabs(x), std::fabs(a)) >= std::fabs(x - a) * 1e12;
}

bool operator!=(const CValueWithUnit& lhs, const CValueWithUnit& rhs)
{
    return !(lhs == rhs);
}

} // namespace dimora
