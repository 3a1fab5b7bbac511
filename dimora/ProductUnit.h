// Products of rational powers of units, the dimensionless unit among them.
#pragma once

#include <dimora/Unit.h>

namespace dimora
{

class CProductUnit : public CDerivedUnit
{
public:
    using Elements = std::vector<CUnitRationalPower>;

    // The dimensionless unit: symbol "One", no elements, hash code 0, id 0.
    static CUnitPtr one();

    // The normalised product of two element lists.
    static CUnitPtr getInstance(const Elements& left, const Elements& right);
    static CUnitPtr getProductInstance(CUnitPtr left, CUnitPtr right);
    static CUnitPtr getQuotientInstance(CUnitPtr left, CUnitPtr right);
    static CUnitPtr getPowInstance(CUnitPtr unit, int n);
    static CUnitPtr getRootInstance(CUnitPtr unit, int n);

    int size() const { return static_cast<int>(m_Elements.size()); }
    // Element index; throws std::out_of_range outside 0 .. size()-1.
    CUnitRationalPower get(int index) const;

    void calculateHashCode() override;
    CUnitPtr getCtxDimension() override;
    CUnitPtr getSystemUnit() override;
    // Same elements in any order; an empty pointer is rejected.
    bool equals(CUnitPtr that) override;
    Elements elements() override;
    CConverterPtr getCtxToDimension() override;
    CUnitPtr baseUnits() override;

protected:
    CProductUnit();
    void releaseReferences() override;

private:
    explicit CProductUnit(const Elements& elements);

    bool elementsContains(const Elements& other) const;
    bool elementsContainsOtherSingle(const CUnitRationalPower& element) const;
    template <typename Derive>
    CUnitPtr fold(Derive derive) const;

    Elements m_Elements;
    CUnitPtr m_SystemUnitCach;
    bool m_SystemUnitIsSelf = false;
};

} // namespace dimora
