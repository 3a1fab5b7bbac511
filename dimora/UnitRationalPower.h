// One factor of a product unit: a unit raised to the power Pow/Root.
#pragma once

#include <dimora/Global.h>

namespace dimora
{

class CUnitRationalPower
{
public:
    CUnitRationalPower() = default;
    CUnitRationalPower(CUnitPtr unit, std::int32_t pow, std::int32_t root)
        : m_Unit(std::move(unit)), m_Pow(pow), m_Root(root)
    {
    }

    const CUnitPtr& getUnit() const { return m_Unit; }
    std::int32_t getPow() const { return m_Pow; }
    std::int32_t getRoot() const { return m_Root; }
    void setPow(std::int32_t pow) { m_Pow = pow; }
    void setRoot(std::int32_t root) { m_Root = root; }

    // Same unit object and the same exponent as written (2/2 is not 1/1).
    bool operator==(const CUnitRationalPower& other) const
    {
        return m_Unit == other.m_Unit && m_Pow == other.m_Pow && m_Root == other.m_Root;
    }
    bool operator!=(const CUnitRationalPower& other) const { return !(*this == other); }

private:
    CUnitPtr m_Unit;
    std::int32_t m_Pow = 0;
    std::int32_t m_Root = 0;
};

} // namespace dimora
