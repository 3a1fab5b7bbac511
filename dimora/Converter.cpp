/*
 * Implements the converter hierarchy: each converter maps a double through convert(), reports its
 * slope through derivative(), and can invert and chain itself. Chaining builds CCompound pairs
 * that apply their first part and then their second. Identity drops out of a chain, and two add
 * converters or two multiply converters fold into one. Equality and hashing use single-precision
 * bit patterns: the slope at zero for linear converters, the offset for add converters.
 * Convert::to asks its unit for a converter to the target unit and applies it to the stored value.
 */
#include <dimora/Converter.h>

#include <dimora/Unit.h>

#include <locale>
#include <sstream>
#include <stdexcept>

namespace dimora
{

namespace
{
// A double in the default stream notation ("%g" with six significant digits).
std::string numberText(double value)
{
    std::ostringstream os;
    // The classic locale keeps the decimal point a '.' whatever the global locale is, so symbols
    // such as [m*0.001] read the same everywhere.
    os.imbue(std::locale::classic());
    os << value;
    return os.str();
}

int singlePrecisionBits(double value)
{
    // Rounding to float before taking the bits makes doubles that differ only below single
    // precision compare and hash alike.
    return floatToIntBits(toSinglePrecision(value));
}

void requireUnit(const CUnitPtr& unit)
{
    if (!unit)
        throw std::invalid_argument("Empty unit");
}
} // namespace

// ---------------------------------------------------------------- CConverter

CConverter::~CConverter() = default;

bool CConverter::equals(CConverterPtr Other) const
{
    if (!Other)
        return false;
    // Only linear converters compare by slope, so a non-linear one is never equal under this rule;
    // subclasses that need more override equals.
    if (!isLinear())
        return false;
    if (!Other->isLinear())
        return false;
    // Example: multiply by 1000 and a compound of multiply by 10 then by 100 both have slope 1000
    // at zero, so they are equal here.
    return hashCode() == Other->hashCode();
}

CConverterPtr CConverter::identity()
{
    // Built once, on the first call. concatenate recognises identity by comparing against this
    // address, so any other CIdentity object gets no shortcut.
    static const CConverterPtr Identity = std::make_shared<CIdentity>();
    return Identity;
}

int CConverter::hashCode() const
{
    return singlePrecisionBits(derivative(0.0));
}

CConverterPtr CConverter::concatenate(CConverterPtr Converter)
{
    // When Converter is the shared identity, the chain is just this converter.
    if (Converter == identity())
        return shared_from_this();
    // The compound parts are (Converter, this), so Converter runs first.
    return std::make_shared<CCompound>(std::move(Converter), shared_from_this());
}

string_t CConverter::getSymbol(CUnitPtr SystemUnit) const
{
    requireUnit(SystemUnit);
    // The empty result comes after the unit check, so an empty unit still throws.
    return string_t();
}

// ---------------------------------------------------------------- CIdentity

CConverterPtr CIdentity::inverse()
{
    return shared_from_this();
}

double CIdentity::convert(double x) const
{
    return x;
}

double CIdentity::derivative(double) const
{
    return 1.0;
}

bool CIdentity::isLinear() const
{
    return true;
}

CConverterPtr CIdentity::concatenate(CConverterPtr Converter)
{
    // Identity followed by Converter is Converter alone, so a call through a CIdentity handle
    // makes no compound.
    return Converter;
}

// ---------------------------------------------------------------- CCompound

CCompound::CCompound(CConverterPtr first, CConverterPtr second) : m_First(std::move(first)), m_Second(std::move(second))
{
    if (!m_First || !m_Second)
        throw std::invalid_argument("Empty converter");
}

CConverterPtr CCompound::inverse()
{
    CConverterPtr secondInverse = m_Second->inverse();
    CConverterPtr firstInverse = m_First->inverse();
    // The inverse of "first, then second" is "inverse of second, then inverse of first". For
    // multiply by 2 then add 3, the inverse adds -3 and then multiplies by 0.5.
    return std::make_shared<CCompound>(std::move(secondInverse), std::move(firstInverse));
}

double CCompound::convert(double x) const
{
    return m_Second->convert(m_First->convert(x));
}

double CCompound::derivative(double x) const
{
    // Chain rule: the slope of second, taken at first's output, times the slope of first. For
    // multiply by 2 then add 3, derivative(x) is 1 * 2 = 2.
    return m_Second->derivative(m_First->convert(x)) * m_First->derivative(x);
}

bool CCompound::isLinear() const
{
    return m_First->isLinear() && m_Second->isLinear();
}

bool CCompound::equals(CConverterPtr Other) const
{
    const auto* other = dynamic_cast<const CCompound*>(Other.get());
    if (other == nullptr)
        return false;
    // The parts are compared in order, each by its own equals, so a compound with its parts
    // swapped does not match.
    return m_First->equals(other->first()) && m_Second->equals(other->second());
}

// ---------------------------------------------------------------- CAddConverter

CConverterPtr CAddConverter::inverse()
{
    return std::make_shared<CAddConverter>(-m_Offset);
}

double CAddConverter::convert(double x) const
{
    return x + m_Offset;
}

double CAddConverter::derivative(double) const
{
    return 1.0;
}

bool CAddConverter::isLinear() const
{
    // An offset moves zero, so add converters never count as linear, and any compound containing
    // one is non-linear too.
    return false;
}

bool CAddConverter::equals(CConverterPtr Other) const
{
    const auto* other = dynamic_cast<const CAddConverter*>(Other.get());
    if (other == nullptr)
        return false;
    // Offsets compare in single precision, which matches hashCode below.
    return singlePrecisionBits(m_Offset) == singlePrecisionBits(other->m_Offset);
}

CConverterPtr CAddConverter::concatenate(CConverterPtr Converter)
{
    // Offsets sum, so chaining +273.15 with -273.15 gives an add converter with offset 0 rather
    // than a compound.
    if (const auto* other = dynamic_cast<const CAddConverter*>(Converter.get()))
        return std::make_shared<CAddConverter>(other->m_Offset + m_Offset);
    return CConverter::concatenate(std::move(Converter));
}

int CAddConverter::hashCode() const
{
    return singlePrecisionBits(m_Offset);
}

string_t CAddConverter::getSymbol(CUnitPtr SystemUnit) const
{
    requireUnit(SystemUnit);
    string_t text("[");
    text.append(SystemUnit->getSymbol());
    // For a system unit with symbol K and offset 273.15 this yields [K+273.15]; an offset of -5
    // gives [K+-5].
    text.append(("+" + numberText(m_Offset) + "]").c_str());
    return text;
}

// ---------------------------------------------------------------- CMultiplyConverter

CConverterPtr CMultiplyConverter::inverse()
{
    // A factor of 1000 inverts to 0.001.
    return std::make_shared<CMultiplyConverter>(1.0 / m_Factor);
}

double CMultiplyConverter::convert(double x) const
{
    return x * m_Factor;
}

double CMultiplyConverter::derivative(double) const
{
    return m_Factor;
}

bool CMultiplyConverter::isLinear() const
{
    return true;
}

CConverterPtr CMultiplyConverter::concatenate(CConverterPtr Converter)
{
    if (const auto* other = dynamic_cast<const CMultiplyConverter*>(Converter.get()))
        return std::make_shared<CMultiplyConverter>(other->m_Factor * m_Factor);
    return CConverter::concatenate(std::move(Converter));
}

string_t CMultiplyConverter::getSymbol(CUnitPtr SystemUnit) const
{
    requireUnit(SystemUnit);
    string_t text("[");
    text.append(SystemUnit->getSymbol());
    // derivative(0.0) returns m_Factor, so factor 0.001 on a unit with symbol m prints as
    // [m*0.001].
    text.append(("*" + numberText(derivative(0.0)) + "]").c_str());
    return text;
}

// ---------------------------------------------------------------- Convert

double Convert::to(CUnitPtr Unit) const
{
    // Both units are checked before the converter is requested, so an empty unit on either side
    // throws std::invalid_argument.
    requireUnit(m_Unit);
    requireUnit(Unit);
    return m_Unit->getConverterTo(std::move(Unit))->convert(m_Value);
}

} // namespace dimora
