// Helpers shared by the units library tests.
#pragma once

#include <dimora/ProductUnit.h>
#include <dimora/Unit.h>

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace dimora_test
{

using Element = std::tuple<dimora::CUnitPtr, int, int>;

// The elements of a unit as (unit, power, root) triples.
inline std::vector<Element> elementsOf(const dimora::CUnitPtr& unit)
{
    std::vector<Element> result;
    for (const auto& e : unit->elements())
        result.emplace_back(e.getUnit(), e.getPow(), e.getRoot());
    return result;
}

// Reaches the protected tables and the interning step.
struct UnitProbe : dimora::CBaseUnit
{
    explicit UnitProbe(const dimora::string_t& symbol) : CBaseUnit(symbol) {}

    static dimora::CUnitPtr intern(const dimora::CUnitPtr& templateUnit) { return CUnit::getInstance(templateUnit); }
    static std::size_t dimensionCount() { return dimensions().size(); }
    static std::size_t toDimensionCount() { return toDimensions().size(); }
    static std::size_t registeredCount() { return instances().size(); }
};

inline dimora::CBaseUnitPtr base(const char* symbol)
{
    return dimora::CBaseUnit::getInstance(symbol);
}

} // namespace dimora_test
