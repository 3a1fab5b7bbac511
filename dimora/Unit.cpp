/*
 * Interns every unit in a process-wide registry and implements the unit algebra, dimension lookup
 * and value conversion on top of it. A factory builds a template and passes it to
 * CUnit::getInstance, which hashes it and returns a live registered unit of the same class that
 * equals it. Otherwise it registers the template, keeping named units through the symbol table and
 * unnamed ones for a while in a ring of recent units, and gives it a fresh id. Products,
 * quotients, powers and roots are cached weakly on the left operand, by the other unit's id or by
 * exponent. Conversions map both units to their shared dimension through converters cached per
 * unit.
 */
#include <dimora/Unit.h>

#include <dimora/Converter.h>
#include <dimora/ProductUnit.h>
#include <dimora/TransformedUnit.h>

#include <climits>
#include <cstdint>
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
    // Fetched once on the first call; the pointer is only compared by address here.
    static const CUnit* const one = CProductUnit::one().get();
    return one;
}

void requireUnit(const CUnitPtr& unit)
{
    if (!unit)
        throw std::invalid_argument("Empty unit");
}

// The registry is swept of released units when it has grown to this many
// entries, and then whenever it has doubled.
constexpr std::size_t RegistrySweepFloor = 4096;

// The units registered last, kept alive for a while after their last user
// let go: the intermediate results of repeated calculations and parses are
// then found in the caches again instead of being made anew. Bounded, so
// that transient units are released all the same. Guarded by the units
// mutex.
class RecentUnits
{
public:
    static constexpr std::size_t Capacity = 1024;

    // Keeps the unit; returns the one it stops keeping, to be dropped
    // outside the lock.
    CUnitPtr keep(CUnitPtr unit)
    {
        // While the ring is filling, units are appended and nothing is dropped; once it is full,
        // each new unit replaces the oldest slot: the 1025th unit replaces slot 0, the 1026th slot
        // 1, and so on.
        if (m_Slots.size() < Capacity)
        {
            m_Slots.push_back(std::move(unit));
            return {};
        }
        CUnitPtr dropped = std::move(m_Slots[m_Next]);
        m_Slots[m_Next] = std::move(unit);
        m_Next = (m_Next + 1) % Capacity;
        return dropped;
    }

private:
    std::vector<CUnitPtr> m_Slots;
    // Index of the oldest slot once the ring is full.
    std::size_t m_Next = 0;
};

RecentUnits& recentUnits()
{
    static RecentUnits recent;
    return recent;
}
} // namespace

// The registry of units. It holds them weakly; at process exit it makes
// every unit still alive drop the references it holds to other units and to
// itself, so that the units are released.
struct UnitsTable
{
    CUnit::Units units;
    std::size_t sweepAt = RegistrySweepFloor;
    // Ids count up from 2 (the dimensionless unit has 0, no unit has 1) and
    // are never reused; once they run out, new units get 0 and bypass the
    // caches that go by id.
    std::int32_t lastId = 1;

    UnitsTable() = default;
    UnitsTable(const UnitsTable&) = delete;
    UnitsTable& operator=(const UnitsTable&) = delete;
    // Runs during static destruction; entries whose unit is already gone are skipped.
    ~UnitsTable()
    {
        for (auto& entry : units)
            if (const CUnitPtr unit = entry.second.lock())
                unit->releaseReferences();
    }

    // With lastId at INT32_MAX - 1 the next call gives INT32_MAX; every call after that gives 0.
    std::int32_t nextId() { return lastId < INT32_MAX ? ++lastId : 0; }

    // Removes the entries of released units once the table has doubled.
    void sweepIfGrown()
    {
        // With the floor at 4096, the first sweep comes at 4096 entries; if 3000 survive, the next
        // comes at 6000, and if only 1000 survive, at 4096 again.
        if (units.size() < sweepAt)
            return;
        for (auto it = units.begin(); it != units.end();)
            it = it->second.expired() ? units.erase(it) : std::next(it);
        sweepAt = detail::nextSweepAt(units.size(), RegistrySweepFloor);
    }
};

namespace
{
UnitsTable& unitsTable()
{
    static UnitsTable table;
    // The dimensionless unit is filed under key 0 whenever the table is found empty.
    if (table.units.empty())
        table.units.emplace(0, CProductUnit::one());
    return table;
}
} // namespace

// ---------------------------------------------------------------- caches

CUnitPtr detail::CResultCache::find(std::int32_t id) const
{
    const auto it = m_Entries.find(id);
    // Empty both when the id was never stored and when its result has since been released.
    return it == m_Entries.end() ? CUnitPtr() : it->second.result.lock();
}

void detail::CResultCache::store(std::int32_t id, const CUnitPtr& operand, const CUnitPtr& result)
{
    // A second store under the same id replaces the first. Example: at 16 entries a sweep runs; if
    // 10 survive, the next sweep waits for 20 entries.
    m_Entries[id] = Entry{operand, result};
    if (m_Entries.size() < m_SweepAt)
        return;
    for (auto it = m_Entries.begin(); it != m_Entries.end();)
    {
        const bool gone = it->second.operand.expired() || it->second.result.expired();
        it = gone ? m_Entries.erase(it) : std::next(it);
    }
    m_SweepAt = nextSweepAt(m_Entries.size(), 16);
}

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
    return unitsTable().units;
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
    // Declared before the lock guard so that it is destroyed after the guard unlocks, since
    // destruction runs in reverse order of declaration.
    CUnitPtr noLongerRecent; // released after the lock
    std::lock_guard<UnitsMutex> lock(mutex());
    // The hash is computed under the lock, right before the bucket it selects is searched.
    templateUnit->calculateHashCode();
    UnitsTable& table = unitsTable();
    Units& units = table.units;
    const CUnit& templateRef = *templateUnit;
    const auto range = units.equal_range(templateUnit->m_HashCode);
    for (auto it = range.first; it != range.second;)
    {
        const CUnitPtr registered = it->second.lock();
        if (!registered)
        {
            it = units.erase(it); // released meanwhile
            continue;
        }
        const CUnit& registeredRef = *registered;
        // Equality is only asked of units of the same class: a base unit and an alternate unit
        // with the same symbol hash alike, and CBaseUnit::equals compares only symbols, so without
        // the typeid check the one would be returned for the other.
        if (typeid(registeredRef) == typeid(templateRef) && registered->equals(templateUnit))
            return registered;
        ++it;
    }

    // A template reaching here equals no live unit, so a symbol already in the table belongs to a
    // different unit. Named units are held strongly by the symbol table and stay for the life of
    // the process; unnamed ones are held only by the ring.
    const string_t symbol = templateUnit->getSymbol();
    if (!symbol.empty())
    {
        Symbols& known = symbols();
        if (known.count(symbol) != 0)
            throw std::logic_error("The symbol: " + dimora::toStdString(symbol) + " is currently associated to another unit.");
        known.emplace(symbol, templateUnit);
    }
    else
    {
        noLongerRecent = recentUnits().keep(templateUnit);
    }
    // The sweep runs before the new entry goes in, so it cannot erase it.
    table.sweepIfGrown();
    units.emplace(templateUnit->m_HashCode, templateUnit);
    templateUnit->setId(table.nextId());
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

// Only the four algebra caches are emptied, under the unit's own lookup lock; subclasses add the
// strong fields they hold.
void CUnit::releaseReferences()
{
    std::lock_guard<UnitsMutex> lock(m_LookupVectorMutex);
    m_MultiplyLookUp.clear();
    m_DivideLookUp.clear();
    m_RootLookUp.clear();
    m_PowLookUp.clear();
}

// ---------------------------------------------------------------- algebra

namespace
{
// Products and quotients are cached by the other unit's id. A unit that was
// never registered has id 0 like the dimensionless unit and must bypass the
// cache.
bool cacheableOperand(const CUnitPtr& that)
{
    // A unit whose ids ran out also has id 0 and is kept out of the cache this way.
    return that->getId() > 0 || that.get() == dimensionlessUnit();
}
} // namespace

// Both look-ups compute without the lookup lock: registration takes the
// units mutex, which must never be waited for while a lookup mutex is held.
template <typename Compute>
CUnitPtr CUnit::cachedByOperand(const CUnitPtr& that, detail::CResultCache& table, Compute compute)
{
    // Two callers that miss at once both compute, and the later store wins. The entry names the
    // operand weakly, so a sweep drops it once the operand is released.
    if (!cacheableOperand(that))
        return compute();
    {
        std::lock_guard<UnitsMutex> lock(m_LookupVectorMutex);
        if (CUnitPtr hit = table.find(that->m_Id))
            return hit;
    }
    CUnitPtr result = compute();
    std::lock_guard<UnitsMutex> lock(m_LookupVectorMutex);
    table.store(that->m_Id, that, result);
    return result;
}

// Callers handle exponents below 2 and above MaxCachedExponent before calling. Exponent 2 is slot
// 0 and 64 is slot 62; the vector grows on demand, and the slots it skips stay empty weak
// pointers.
template <typename Compute>
CUnitPtr CUnit::cachedByExponent(int n, std::vector<std::weak_ptr<CUnit>>& table, Compute compute)
{
    // Exponents 2 .. MaxCachedExponent.
    const auto position = static_cast<std::size_t>(n - 2);
    {
        std::lock_guard<UnitsMutex> lock(m_LookupVectorMutex);
        if (position < table.size())
            if (CUnitPtr hit = table[position].lock())
                return hit;
    }
    CUnitPtr result = compute();
    std::lock_guard<UnitsMutex> lock(m_LookupVectorMutex);
    if (position >= table.size())
        table.resize(position + 1);
    table[position] = result;
    return result;
}

CUnitPtr CUnit::multiply(CUnitPtr that)
{
    requireUnit(that);
    // shared_from_this requires the unit to be owned by a shared pointer; every registered unit
    // is.
    CUnitPtr self = shared_from_this();
    return cachedByOperand(that, m_MultiplyLookUp, [&] { return CProductUnit::getProductInstance(self, that); });
}

CUnitPtr CUnit::divide(CUnitPtr that)
{
    requireUnit(that);
    CUnitPtr self = shared_from_this();
    return cachedByOperand(that, m_DivideLookUp, [&] { return CProductUnit::getQuotientInstance(self, that); });
}

CUnitPtr CUnit::pow(int n)
{
    // Rejected because the negative branch negates n, and -INT_MIN does not fit in an int.
    if (n == INT_MIN)
        throw std::invalid_argument("Exponent out of range");
    if (n == 1)
        return shared_from_this();
    if (n == 0)
        return CProductUnit::one();
    // pow(-3), for example, is computed as the dimensionless unit divided by pow(3).
    if (n < 0)
        return CProductUnit::one()->divide(pow(-n));
    CUnitPtr self = shared_from_this();
    auto compute = [&] { return CProductUnit::getPowInstance(self, n); };
    if (n > MaxCachedExponent)
        return compute();
    return cachedByExponent(n, m_PowLookUp, compute);
}

CUnitPtr CUnit::root(int n)
{
    // Zero is rejected first; root(-2) then becomes the dimensionless unit divided by root(2).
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
    return cachedByExponent(n, m_RootLookUp, compute);
}

CUnitPtr CUnit::multiply(double factor)
{
    // The new unit rests on this unit's system unit, not on this unit.
    return CTransformedUnit::getInstance(shared_from_this(), std::make_shared<CMultiplyConverter>(factor));
}

CUnitPtr CUnit::add(double offset)
{
    return CTransformedUnit::getInstance(shared_from_this(), std::make_shared<CAddConverter>(offset));
}

// ---------------------------------------------------------------- conversion

CUnitPtr CUnit::getDimension()
{
    // The lock is recursive, so getCtxDimension may take it again, as CBaseUnit::getCtxDimension
    // does.
    std::lock_guard<UnitsMutex> lock(mutex());
    CUnitPtr self = shared_from_this();
    if (const DimensionEntry* known = dimensions().find(this))
        return known->dimension ? known->dimension : self;
    // Storing the unit itself would let the strong pointer in the static table keep it alive
    // forever, and its entry would never turn stale.
    CUnitPtr dimension = getCtxDimension();
    // A unit that is its own dimension is not held by its own entry.
    dimensions().store(self, DimensionEntry{dimension == self ? CUnitPtr() : dimension});
    return dimension;
}

bool CUnit::isCompatible(CUnitPtr that)
{
    requireUnit(that);
    if (that.get() == this)
        return true;
    // Dimensions are interned units, so comparing their addresses compares the dimensions.
    return that->getDimension() == getDimension();
}

namespace
{
// The caller holds the units mutex, which guards the table.
CConverterPtr toDimensionOf(const CUnitPtr& unit, CUnit::ToDimensions& known)
{
    if (const CConverterPtr* entry = known.find(unit.get()))
        return *entry;
    CConverterPtr converter = unit->getCtxToDimension();
    known.store(unit, converter);
    return converter;
}
} // namespace

CConverterPtr CUnit::getConverterTo(CUnitPtr that)
{
    requireUnit(that);
    if (that.get() == this)
        return CConverter::identity();
    // isCompatible runs before the lock because getDimension takes the lock itself.
    if (!isCompatible(that))
        throw std::invalid_argument(dimora::toStdString(getSymbol()) + " is not compatible with " +
                                    dimora::toStdString(that->getSymbol()) + " in current context");
    std::lock_guard<UnitsMutex> lock(mutex());
    const CConverterPtr toDimension = toDimensionOf(shared_from_this(), toDimensions());
    const CConverterPtr thatToDimension = toDimensionOf(that, toDimensions());
    // The result goes from that unit to its dimension, inverted, combined with this unit's
    // converter to the same dimension, so the two meet in their shared dimension.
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
    // Built with new because the constructor is protected and std::make_shared cannot reach it.
    CBaseUnitPtr templateUnit(new CBaseUnit(symbol));
    auto registered = std::dynamic_pointer_cast<CBaseUnit>(CUnit::getInstance(templateUnit));
    if (!registered)
        throw std::logic_error("The symbol: " + dimora::toStdString(symbol) + " is currently associated to another unit.");
    return registered;
}

void CBaseUnit::calculateHashCode()
{
    // Hashing only the symbol puts base units with the same symbol in one bucket, where equals,
    // comparing symbols, finds them.
    m_HashCode = hashFromString(m_Symbol);
}

CUnitPtr CBaseUnit::getCtxDimension()
{
    std::lock_guard<UnitsMutex> lock(mutex());
    // The unit then holds a strong pointer to itself; releaseReferences breaks that cycle at
    // process exit.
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
    // Every entry of both tables is dropped, not only this unit's, because any cached dimension or
    // converter may have been derived through this base unit.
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
    // Throws std::logic_error unless parent is a system unit. An alternate of an alternate unit
    // rests on the inner unit's base units, not on the inner unit.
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
    // An alternate unit is its own system unit, while its dimension and dimension converter come
    // from its base units.
    return shared_from_this();
}

bool CAlternateUnit::equals(CUnitPtr that)
{
    if (that.get() == this)
        return true;
    if (!that)
        return false;
    // The base units are compared by address, which interning makes enough.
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
    // Only the left operand is checked here; the member functions check the right one.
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

// This is not exclusive or, and it keeps the precedence of ^, which is lower than that of * and +:
// a * b ^ 2 is parsed as (a * b) ^ 2.
CUnitPtr operator^(const CUnitPtr& unit, int n)
{
    requireUnit(unit);
    return unit->pow(n);
}

} // namespace dimora
