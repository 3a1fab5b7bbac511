#pragma once
// A pair of bounds, passed by value.

namespace Vxl {

template <class T>
class CValueRange {
public:
    CValueRange(T Min, T Max) : m_Min(Min), m_Max(Max) {}

    T m_Min;
    T m_Max;
};

typedef CValueRange<double> CDoubleRange;

} // namespace Vxl
