#include <dimora/Unit.h>

#include <dimora/Converter.h>
#include <dimora/ProductUnit.h>
#include <dimora/TransformedUnit.h>

#include <climits>
#include <stdexcept>
#include <typeinfo>

namespace dimora
{

namespace
{
// Powers and roots up to this exponent are cached per unit.
constexpr int MaxCachedExponent = 64;

const CUnit* dimensionlessUnit()
{
    static const CUnit* const one = CProductUnit::one().get();
    return one;
}

void requireUnit(const CUnitPtr& unit)
{
    if (!unit)
        throw std::invalid_argument("Empty unit");
}
} // namespace

// Owner of the registered units. At process exit it first makes every unit
// drop the references it holds to other units (result caches refer back to
// their operands), so that the units are released with the table.
struct UnitsTable
{
    CUnit::Units units;

    UnitsTable() = default;
    UnitsTable(const UnitsTable&) = delete;
    UnitsTable& operator=(const UnitsTable&) = delete;
    ~UnitsTable()
    {
        for (auto& entry : units)
            entry.second->releaseReferences();
    }
};

// ---------------------------------------------------------------- CUnit

CUnit::CUnit(const string_t& symbol) : m_Symbol(symbol) {}

CUnit::~CUnit() = default;

CUnit::UnitsMutex& CUnit::mutex()
{
    // Never destroyed: it stays usable while other static objects go away.
    static UnitsMutex* const unitsMutex = new UnitsMutex;
    return *unitsMutex;
}

CUnit::Units& CUnit::instances()
{
    static UnitsTable table;
    if (table.units.empty())
        table.units.emplace(0, CProductUnit::one());
    return table.units;
}

CUnit::Symbols& CUnit::symbols()
{
    static Symbols table;
    return table;
}

CUnit::Dimensions& CUnit::dimensions()
{
    static Dimensions table;
    return table;
}

CUnit::ToDimensions& CUnit::toDimensions()
{
    static ToDimensions table;
    return table;
}

void CUnit::setId(std::int32_t id)
{
    m_Id = id;
}

CUnitPtr CUnit::getInstance(CUnitPtr templateUnit)
{
    requireUnit(templateUnit);
    std::lock_guard<UnitsMutex> lock(mutex());
    templateUnit->calculateHashCode();
    Units& units = instances();
    const CUnit& templateRef = *templateUnit;
    const auto range = units.equal_range(templateUnit->m_HashCode);
    for (auto it = range.first; it != range.second; ++it)
    {
        const CUnitPtr& registered = it->second;
        const CUnit& registeredRef = *registered;
        if (typeid(registeredRef) == typeid(templateRef) && registered->equals(templateUnit))
            return registered;
    }

    const string_t symbol = templateUnit->getSymbol();
    if (!symbol.empty())
    {
        Symbols& known = symbols();
        if (known.count(symbol) != 0)
            throw std::logic_error("The symbol: " + dimora::toStdString(symbol) + " is currently associated to another unit.");
        known.emplace(symbol, templateUnit);
    }
    units.emplace(templateUnit->m_HashCode, templateUnit);
    templateUnit->setId(static_cast<std::int32_t>(units.size()));
    return templateUnit;
}

CUnitPtr CUnit::searchSymbol(const string_t& symbol)
{
    std::lock_guard<UnitsMutex> lock(mutex());
    const Symbols& known = symbols();
    const auto it = known.find(symbol);
    return it == known.end() ? CUnitPtr() : it->second;
}

CUnitPtr CUnit::alternate(const string_t& symbol)
{
    return CAlternateUnit::getInstance(symbol, shared_from_this());
}

string_t CUnit::getSymbol()
{
    return m_Symbol;
}

std::vector<CUnitRationalPower> CUnit::elements()
{
    return {CUnitRationalPower(shared_from_this(), 1, 1)};
}

CUnitPtr CUnit::baseUnits()
{
    throw std::logic_error("Unit with Id[ " + std::to_string(m_Id) + "] and Symbol [" + dimora::toStdString(m_Symbol) +
                           "] is not a system unit");
}

void CUnit::releaseReferences()
{
    std::lock_guard<UnitsMutex> lock(m_LookupVectorMutex);
    m_MultiplyLookUp.clear();
    m_DivideLookUp.clear();
    m_RootLookUp.clear();
    m_PowLookUp.clear();
}

// ---------------------------------------------------------------- algebra

CUnitPtr CUnit::getUnitByIndexOrExpandTable(int index, std::vector<CUnitPtr>& table)
{
    if (index < 0)
        return {};
    const auto position = static_cast<std::size_t>(index);
    if (position >= table.size())
        table.resize(position + 1);
    return table[position];
}

template <typename Compute>
CUnitPtr CUnit::cached(int index, std::vector<CUnitPtr>& table, Compute compute)
{
    {
        std::lock_guard<UnitsMutex> lock(m_LookupVectorMutex);
        if (CUnitPtr hit = getUnitByIndexOrExpandTable(index, table))
            return hit;
    }
    // Computed without the lookup lock: registration takes the units mutex,
    // which must never be waited for while a lookup mutex is held.
    CUnitPtr result = compute();
    std::lock_guard<UnitsMutex> lock(m_LookupVectorMutex);
    getUnitByIndexOrExpandTable(index, table);
    table[static_cast<std::size_t>(index)] = result;
    return result;
}

namespace
{
// Products and quotients are cached by the other unit's id. A unit that was
// never registered has id 0 like the dimensionless unit and must bypass the
// cache.
bool cacheableOperand(const CUnitPtr& that)
{
    return that->getId() > 0 || that.get() == dimensionlessUnit();
}
} // namespace

CUnitPtr CUnit::multiply(CUnitPtr that)
{
    requireUnit(that);
    CUnitPtr self = shared_from_this();
    auto compute = [&] { return CProductUnit::getProductInstance(self, that); };
    if (!cacheableOperand(that))
        return compute();
    return cached(that->m_Id, m_MultiplyLookUp, compute);
}

CUnitPtr CUnit::divide(CUnitPtr that)
{
    requireUnit(that);
    CUnitPtr self = shared_from_this();
    auto compute = [&] { return CProductUnit::getQuotientInstance(self, that); };
    if (!cacheableOperand(that))
        return compute();
    return cached(that->m_Id, m_DivideLookUp, compute);
}

CUnitPtr CUnit::pow(int n)
{
    if (n == INT_MIN)
        throw std::invalid_argument("Exponent out of range");
    if (n == 1)
        return shared_from_this();
    if (n == 0)
        return CProductUnit::one();
    if (n < 0)
        return CProductUnit::one()->divide(pow(-n));
    CUnitPtr self = shared_from_this();
    auto compute = [&] { return CProductUnit::getPowInstance(self, n); };
    if (n > MaxCachedExponent)
        return compute();
    return cached(n - 2, m_PowLookUp, compute);
}

CUnitPtr CUnit::root(int n)
{
    if (n == 0)
        throw std::invalid_argument("Root's order of zero");
    if (n == INT_MIN)
        throw std::invalid_argument("Exponent out of range");
    if (n == 1)
        return shared_from_this();
    if (n < 0)
        return CProductUnit::one()->divide(root(-n));
    CUnitPtr self = shared_from_this();
    auto compute = [&] { return CProductUnit::getRootInstance(self, n); };
    if (n > MaxCachedExponent)
        return compute();
    return cached(n - 2, m_RootLookUp, compute);
}

CUnitPtr CUnit::multiply(double factor)
{
    return CTransformedUnit::getInstance(shared_from_this(), std::make_shared<CMultiplyConverter>(factor));
}

CUnitPtr CUnit::add(double offset)
{
    return CTransformedUnit::getInstance(shared_from_this(), std::make_shared<CAddConverter>(offset));
}

// ---------------------------------------------------------------- conversion

CUnitPtr CUnit::getDimension()
{
    std::lock_guard<UnitsMutex> lock(mutex());
    CUnitPtr self = shared_from_this();
    Dimensions& known = dimensions();
    const auto it = known.find(self);
    if (it != known.end())
        return it->second;
    CUnitPtr dimension = getCtxDimension();
    dimensions()[self] = dimension;
    return dimension;
}

bool CUnit::isCompatible(CUnitPtr that)
{
    requireUnit(that);
    if (that.get() == this)
        return true;
    return that->getDimension() == getDimension();
}

namespace
{
CConverterPtr toDimensionOf(const CUnitPtr& unit, CUnit::ToDimensions& known)
{
    CConverterPtr& entry = known[unit];
    if (!entry)
        entry = unit->getCtxToDimension();
    return entry;
}
} // namespace

CConverterPtr CUnit::getConverterTo(CUnitPtr that)
{
    requireUnit(that);
    if (that.get() == this)
        return CConverter::identity();
    if (!isCompatible(that))
        throw std::invalid_argument(dimora::toStdString(getSymbol()) + " is not compatible with " +
                                    dimora::toStdString(that->getSymbol()) + " in current context");
    std::lock_guard<UnitsMutex> lock(mutex());
    const CConverterPtr toDimension = toDimensionOf(shared_from_this(), toDimensions());
    const CConverterPtr thatToDimension = toDimensionOf(that, toDimensions());
    const CConverterPtr fromDimension = thatToDimension->inverse();
    return fromDimension->concatenate(toDimension);
}

double CUnit::convertValueToUnit(double value, CUnitPtr that)
{
    return getConverterTo(std::move(that))->convert(value);
}

// ---------------------------------------------------------------- CBaseUnit

CBaseUnit::CBaseUnit(const string_t& symbol) : CUnit(symbol) {}

CBaseUnitPtr CBaseUnit::getInstance(const string_t& symbol)
{
    CBaseUnitPtr templateUnit(new CBaseUnit(symbol));
    auto registered = std::dynamic_pointer_cast<CBaseUnit>(CUnit::getInstance(templateUnit));
    if (!registered)
        throw std::logic_error("The symbol: " + dimora::toStdString(symbol) + " is currently associated to another unit.");
    return registered;
}

void CBaseUnit::calculateHashCode()
{
    m_HashCode = hashFromString(m_Symbol);
}

CUnitPtr CBaseUnit::getCtxDimension()
{
    std::lock_guard<UnitsMutex> lock(mutex());
    if (!m_Dimension)
        m_Dimension = shared_from_this();
    return m_Dimension;
}

CUnitPtr CBaseUnit::getSystemUnit()
{
    return shared_from_this();
}

bool CBaseUnit::equals(CUnitPtr that)
{
    if (!that)
        return false;
    return that->getSymbol() == m_Symbol;
}

CConverterPtr CBaseUnit::getCtxToDimension()
{
    std::lock_guard<UnitsMutex> lock(mutex());
    if (!m_ToDimension)
        m_ToDimension = CConverter::identity();
    return m_ToDimension;
}

CUnitPtr CBaseUnit::baseUnits()
{
    return shared_from_this();
}

CUnitPtr CBaseUnit::getBaseUnits()
{
    return shared_from_this();
}

void CBaseUnit::setDimension(CUnitPtr dimension, CConverterPtr toDimension)
{
    std::lock_guard<UnitsMutex> lock(mutex());
    m_Dimension = std::move(dimension);
    m_ToDimension = std::move(toDimension);
    dimensions().clear();
    toDimensions().clear();
}

void CBaseUnit::releaseReferences()
{
    CUnit::releaseReferences();
    std::lock_guard<UnitsMutex> lock(mutex());
    m_Dimension.reset();
    m_ToDimension.reset();
}

// ---------------------------------------------------------------- derived units

CDerivedUnit::CDerivedUnit(const string_t& symbol) : CUnit(symbol) {}

CAlternateUnit::CAlternateUnit(const string_t& symbol, CUnitPtr baseUnits)
    : CDerivedUnit(symbol), m_BaseUnits(std::move(baseUnits))
{
    requireUnit(m_BaseUnits);
}

CAlternateUnitPtr CAlternateUnit::getInstance(const string_t& symbol, CUnitPtr parent)
{
    requireUnit(parent);
    CUnitPtr base = parent->baseUnits();
    auto templateUnit = std::make_shared<CAlternateUnit>(symbol, std::move(base));
    auto registered = std::dynamic_pointer_cast<CAlternateUnit>(CUnit::getInstance(templateUnit));
    if (!registered)
        throw std::logic_error("The symbol: " + dimora::toStdString(symbol) + " is currently associated to another unit.");
    return registered;
}

void CAlternateUnit::calculateHashCode()
{
    m_HashCode = hashFromString(m_Symbol);
}

CUnitPtr CAlternateUnit::getCtxDimension()
{
    return m_BaseUnits->getCtxDimension();
}

CUnitPtr CAlternateUnit::getSystemUnit()
{
    return shared_from_this();
}

bool CAlternateUnit::equals(CUnitPtr that)
{
    if (that.get() == this)
        return true;
    if (!that)
        return false;
    return that->baseUnits() == m_BaseUnits && that->getSymbol() == m_Symbol;
}

CConverterPtr CAlternateUnit::getCtxToDimension()
{
    return m_BaseUnits->getCtxToDimension();
}

CUnitPtr CAlternateUnit::baseUnits()
{
    return m_BaseUnits;
}

// ---------------------------------------------------------------- operators

CUnitPtr operator+(const CUnitPtr& unit, double offset)
{
    requireUnit(unit);
    return unit->add(offset);
}

CUnitPtr operator*(const CUnitPtr& unit, double scale)
{
    requireUnit(unit);
    return unit->multiply(scale);
}

CUnitPtr operator*(const CUnitPtr& a, const CUnitPtr& b)
{
    requireUnit(a);
    return a->multiply(b);
}

CUnitPtr operator/(const CUnitPtr& a, const CUnitPtr& b)
{
    requireUnit(a);
    return a->divide(b);
}

CUnitPtr operator^(const CUnitPtr& unit, int n)
{
    requireUnit(unit);
    return unit->pow(n);
}

} // namespace dimora
