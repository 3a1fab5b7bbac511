// Units derived from a system unit by a converter (scaled or shifted units).
#pragma once

#include <dimora/Converter.h>
#include <dimora/Unit.h>

namespace dimora
{

class CTransformedUnit : public CDerivedUnit
{
public:
    // The unit whose values toParent maps into parent's values. The new unit
    // refers straight to parent's system unit.
    static CUnitPtr getInstance(CUnitPtr parent, CConverterPtr toParent);

    void calculateHashCode() override;
    CUnitPtr getCtxDimension() override;
    CUnitPtr getSystemUnit() override;
    bool equals(CUnitPtr that) override;
    CConverterPtr getCtxToDimension() override;
    // Always the empty text: a transformed unit is written through its label.
    string_t getSymbol() override;

    CConverterPtr toSystem() const { return _toSystem; }

private:
    CTransformedUnit(CUnitPtr systemUnit, CConverterPtr toSystem);

    CUnitPtr _systemUnit;
    CConverterPtr _toSystem;
};

} // namespace dimora
