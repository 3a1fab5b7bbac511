/*
 * Implements units that are a system unit plus a converter into it, the result of scaling or
 * shifting another unit. getInstance folds the parent's own converter to its system unit into the
 * new one, so a chain of transformations points straight at a system unit, and then interns the
 * result through CUnit::getInstance. Dimension, system unit and dimension converter all come from
 * that system unit, with the stored converter appended.
 */
#include <dimora/TransformedUnit.h>

#include <stdexcept>

namespace dimora
{

CTransformedUnit::CTransformedUnit(CUnitPtr systemUnit, CConverterPtr toSystem)
    : CDerivedUnit(string_t()), _systemUnit(std::move(systemUnit)), _toSystem(std::move(toSystem))
{
}

CUnitPtr CTransformedUnit::getInstance(CUnitPtr parent, CConverterPtr toParent)
{
    if (!parent)
        throw std::invalid_argument("Empty unit");
    if (!toParent)
        throw std::invalid_argument("Empty converter");
    // Scaling an already transformed unit therefore yields a unit over the same system unit whose
    // converter combines both steps, not a unit over the parent.
    CUnitPtr systemUnit = parent->getSystemUnit();
    const CConverterPtr parentToSystem = parent->getConverterTo(systemUnit);
    CConverterPtr toSystem = parentToSystem->concatenate(std::move(toParent));
    CUnitPtr interned =
        CUnit::getInstance(CUnitPtr(new CTransformedUnit(std::move(systemUnit), std::move(toSystem))));
    if (!std::dynamic_pointer_cast<CTransformedUnit>(interned))
        return CUnitPtr();
    return interned;
}

void CTransformedUnit::calculateHashCode()
{
    // Adds in unsigned 32-bit arithmetic so that the sum wraps modulo 2^32 instead of overflowing
    // a signed int.
    const auto sum = static_cast<std::uint32_t>(_systemUnit->getHashCode()) +
                     static_cast<std::uint32_t>(_toSystem->hashCode());
    m_HashCode = static_cast<std::int32_t>(sum);
}

CUnitPtr CTransformedUnit::getCtxDimension()
{
    return _systemUnit->getCtxDimension();
}

CUnitPtr CTransformedUnit::getSystemUnit()
{
    return _systemUnit;
}

bool CTransformedUnit::equals(CUnitPtr that)
{
    if (that.get() == this)
        return true;
    const auto* other = dynamic_cast<const CTransformedUnit*>(that.get());
    if (other == nullptr)
        return false;
    // The system unit is compared by address, which interning makes enough; the converters are
    // compared by value.
    return other->_systemUnit == _systemUnit && other->_toSystem->equals(_toSystem);
}

CConverterPtr CTransformedUnit::getCtxToDimension()
{
    const CConverterPtr systemToDimension = _systemUnit->getCtxToDimension();
    return systemToDimension->concatenate(_toSystem);
}

string_t CTransformedUnit::getSymbol()
{
    // The general converter text, which is empty.
    const CConverterPtr toSystemUnit = getConverterTo(_systemUnit);
    return toSystemUnit->getSymbol(_systemUnit);
}

} // namespace dimora
