// Units of measure: interned, shared, compared by identity.
#pragma once

#include <dimora/Global.h>
#include <dimora/UnitRationalPower.h>

#include <map>
#include <mutex>
#include <vector>

namespace dimora
{

class CUnit : public std::enable_shared_from_this<CUnit>
{
public:
    // Registered units by hash code; units of equal hash code share a key.
    using Units = std::multimap<std::int32_t, CUnitPtr>;
    // Registered symbols, ordered by byte size, then bytewise.
    using Symbols = std::map<string_t, CUnitPtr>;
    // Caches of getDimension() and of the to-dimension converters, by unit object.
    using Dimensions = std::map<CUnitPtr, CUnitPtr>;
    using ToDimensions = std::map<CUnitPtr, CConverterPtr>;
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

    // Interning: the registered unit of the template's class that equals it,
    // or the template itself, now registered.
    static CUnitPtr getInstance(CUnitPtr templateUnit);

    static Units& instances();
    static Symbols& symbols();
    static Dimensions& dimensions();
    static ToDimensions& toDimensions();

    // Drops the references this unit holds to other units (and to itself),
    // so that the tables can release every unit at process exit.
    virtual void releaseReferences();

    UnitsMutex m_LookupVectorMutex;
    std::vector<CUnitPtr> m_MultiplyLookUp;
    std::vector<CUnitPtr> m_DivideLookUp;
    std::vector<CUnitPtr> m_RootLookUp;
    std::vector<CUnitPtr> m_PowLookUp;
    string_t m_Symbol;
    std::int32_t m_HashCode = 0;
    std::int32_t m_Id = 0;

private:
    friend struct UnitsTable;

    void setId(std::int32_t id);
    CUnitPtr getUnitByIndexOrExpandTable(int index, std::vector<CUnitPtr>& table);
    template <typename Compute>
    CUnitPtr cached(int index, std::vector<CUnitPtr>& table, Compute compute);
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
