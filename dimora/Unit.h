// Units of measure: interned, shared, compared by identity.
//
// Interning is weak: a unit that nobody holds any more is released, and the
// tables and caches that knew it forget it. Units with a symbol, labelled
// units and the units callers hold stay, so equal units are the same object
// as long as one of them lives. Ids are never reused.
#pragma once

#include <dimora/Global.h>
#include <dimora/UnitRationalPower.h>

#include <cstddef>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace dimora
{

namespace detail
{
// Grows a sweep threshold: twice what is left after a sweep, at least Floor.
inline std::size_t nextSweepAt(std::size_t Left, std::size_t Floor)
{
    return Left * 2 > Floor ? Left * 2 : Floor;
}

// Entries that belong to a unit, by the unit's address; an entry is valid
// only while the unit that made it lives (a later unit at the same address
// finds it stale). Stale entries are swept out as the table grows.
template <typename Value>
class CUnitKeyedTable
{
public:
    // The value of a live unit's entry, or null.
    Value* find(const CUnit* unit)
    {
        const auto it = m_Entries.find(unit);
        if (it == m_Entries.end())
            return nullptr;
        if (it->second.owner.expired())
        {
            m_Entries.erase(it);
            return nullptr;
        }
        return &it->second.value;
    }

    void store(const std::shared_ptr<CUnit>& unit, Value value)
    {
        m_Entries[unit.get()] = Entry{unit, std::move(value)};
        if (m_Entries.size() >= m_SweepAt)
        {
            for (auto it = m_Entries.begin(); it != m_Entries.end();)
                it = it->second.owner.expired() ? m_Entries.erase(it) : std::next(it);
            m_SweepAt = nextSweepAt(m_Entries.size(), 64);
        }
    }

    std::size_t size() const { return m_Entries.size(); }
    void clear() { m_Entries.clear(); }

private:
    struct Entry
    {
        std::weak_ptr<CUnit> owner;
        Value value;
    };
    std::unordered_map<const CUnit*, Entry> m_Entries;
    std::size_t m_SweepAt = 64;
};

// Results of an operation with other units, by the other unit's id. It holds
// neither operand nor result: an entry is void once its result is gone, and
// entries whose operand or result is gone are swept out as the table grows.
class CResultCache
{
public:
    CUnitPtr find(std::int32_t id) const;
    void store(std::int32_t id, const CUnitPtr& operand, const CUnitPtr& result);
    void clear() { m_Entries.clear(); }

private:
    struct Entry
    {
        std::weak_ptr<CUnit> operand;
        std::weak_ptr<CUnit> result;
    };
    std::unordered_map<std::int32_t, Entry> m_Entries;
    std::size_t m_SweepAt = 16;
};
} // namespace detail

class CUnit : public std::enable_shared_from_this<CUnit>
{
public:
    // Registered units by hash code; units of equal hash code share a key.
    // The table does not keep its units alive.
    using Units = std::multimap<std::int32_t, std::weak_ptr<CUnit>>;
    // Registered symbols, ordered by byte size, then bytewise.
    using Symbols = std::map<string_t, CUnitPtr>;
    // Caches of getDimension() and of the to-dimension converters, by unit
    // object. A unit that is its own dimension is not held by its entry.
    struct DimensionEntry
    {
        CUnitPtr dimension; // empty when the unit is its own dimension
    };
    using Dimensions = detail::CUnitKeyedTable<DimensionEntry>;
    using ToDimensions = detail::CUnitKeyedTable<CConverterPtr>;
    using UnitsMutex = std::recursive_mutex;

    CUnit(const CUnit&) = delete;
    CUnit& operator=(const CUnit&) = delete;
    virtual ~CUnit();

    virtual void calculateHashCode() = 0;
    virtual CUnitPtr getCtxDimension() = 0;
    virtual CUnitPtr getSystemUnit() = 0;
    virtual bool equals(CUnitPtr that) = 0;
    // The factors of this unit; any unit but a product is the single (unit, 1, 1).
    virtual std::vector<CUnitRationalPower> elements();
    virtual CConverterPtr getCtxToDimension() = 0;
    // Fails with std::logic_error unless the unit is a system unit.
    virtual CUnitPtr baseUnits();
    virtual string_t getSymbol();

    // The process-wide lock of the unit tables (recursive).
    static UnitsMutex& mutex();
    // The unit registered under exactly that symbol, or an empty pointer.
    static CUnitPtr searchSymbol(const string_t& symbol);
    // The unit a text of the unit text format denotes.
    static CUnitPtr fromString(const string_t& text);

    // The text of the standard unit format: the label or symbol, or the
    // written product.
    string_t toString();
    string_t appendTo(string_t buffer);
    std::string toStdString();

    CUnitPtr alternate(const string_t& symbol);

    CUnitPtr multiply(CUnitPtr that);
    CUnitPtr divide(CUnitPtr that);
    CUnitPtr pow(int n);
    CUnitPtr root(int n);
    CUnitPtr multiply(double factor);
    CUnitPtr add(double offset);

    CUnitPtr getDimension();
    bool isCompatible(CUnitPtr that);
    CConverterPtr getConverterTo(CUnitPtr that);
    CConverterPtr getConverterTo(const string_t& text);
    double convertValueToUnit(double value, CUnitPtr that);

    std::int32_t getHashCode() const { return m_HashCode; }
    std::int32_t getId() const { return m_Id; }

protected:
    explicit CUnit(const string_t& symbol);

    // Interning: the live registered unit of the template's class that equals
    // it, or the template itself, now registered with a new id.
    static CUnitPtr getInstance(CUnitPtr templateUnit);

    static Units& instances();
    static Symbols& symbols();
    static Dimensions& dimensions();
    static ToDimensions& toDimensions();

    // Drops the references this unit holds to other units (and to itself),
    // so that the tables can release every unit at process exit.
    virtual void releaseReferences();

    // Results of the algebra with this unit as the left operand, held weakly.
    UnitsMutex m_LookupVectorMutex;
    detail::CResultCache m_MultiplyLookUp;
    detail::CResultCache m_DivideLookUp;
    std::vector<std::weak_ptr<CUnit>> m_RootLookUp;
    std::vector<std::weak_ptr<CUnit>> m_PowLookUp;
    string_t m_Symbol;
    std::int32_t m_HashCode = 0;
    std::int32_t m_Id = 0;

private:
    friend struct UnitsTable;

    void setId(std::int32_t id);
    template <typename Compute>
    CUnitPtr cachedByOperand(const CUnitPtr& that, detail::CResultCache& table, Compute compute);
    template <typename Compute>
    CUnitPtr cachedByExponent(int n, std::vector<std::weak_ptr<CUnit>>& table, Compute compute);
};

class CBaseUnit : public CUnit
{
public:
    static CBaseUnitPtr getInstance(const string_t& symbol);

    void setDimension(CUnitPtr dimension, CConverterPtr toDimension);
    CUnitPtr getBaseUnits();

    void calculateHashCode() override;
    CUnitPtr getCtxDimension() override;
    CUnitPtr getSystemUnit() override;
    bool equals(CUnitPtr that) override;
    CConverterPtr getCtxToDimension() override;
    CUnitPtr baseUnits() override;

protected:
    explicit CBaseUnit(const string_t& symbol);
    void releaseReferences() override;

private:
    CUnitPtr m_Dimension;
    CConverterPtr m_ToDimension;
};

class CDerivedUnit : public CUnit
{
protected:
    explicit CDerivedUnit(const string_t& symbol);
};

class CAlternateUnit : public CDerivedUnit
{
public:
    CAlternateUnit(const string_t& symbol, CUnitPtr baseUnits);

    static CAlternateUnitPtr getInstance(const string_t& symbol, CUnitPtr parent);

    void calculateHashCode() override;
    CUnitPtr getCtxDimension() override;
    CUnitPtr getSystemUnit() override;
    bool equals(CUnitPtr that) override;
    CConverterPtr getCtxToDimension() override;
    CUnitPtr baseUnits() override;

private:
    CUnitPtr m_BaseUnits;
};

CUnitPtr operator+(const CUnitPtr& unit, double offset);
CUnitPtr operator*(const CUnitPtr& unit, double scale);
CUnitPtr operator*(const CUnitPtr& a, const CUnitPtr& b);
CUnitPtr operator/(const CUnitPtr& a, const CUnitPtr& b);
CUnitPtr operator^(const CUnitPtr& unit, int n);

} // namespace dimora
