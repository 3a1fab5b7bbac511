/*
 * Holds a closed min/max pair and reports where a value lies relative to it. All comparisons go
 * through ValueRangeCompare, which is chosen by whether T is a floating-point type. So the same
 * members are exact for integers and tolerant for floating types. The floating version also marks
 * non-finite values so that each query can handle them separately. Min and max are stored as given
 * and never reordered.
 */
#pragma once
#include <algorithm>
#include <cmath>
#include <type_traits>

namespace QtVorlix {

namespace detail {

// Comparison rules of a value range: exact for integers, with a relative
// tolerance of 1e-5 for floating point.
template <typename T, bool Floating = std::is_floating_point<T>::value>
struct ValueRangeCompare
{
    static bool greater(T a, T b) { return a > b; }
    static bool equal(T a, T b) { return a == b; }
    // Integers are never reported as non-finite, so the special branches in CValueRange never run
    // for them.
    static bool outOfRange(T) { return false; }
};

template <typename T>
struct ValueRangeCompare<T, true>
{
    // The tolerance is relative to the larger magnitude: for 100 and 100.0005 it is about 0.001,
    // so the two count as equal. For 0 and 0 it is 0, so values near zero get almost no slack.
    static T tol(T a, T b) { return std::max(std::abs(a), std::abs(b)) * T(0.00001); }
    // a lies clearly above b
    static bool greater(T a, T b) { return a - b > tol(a, b); }
    static bool equal(T a, T b) { return std::abs(a - b) <= tol(a, b); }
    static bool outOfRange(T v) { return !std::isfinite(v); }
};

} // namespace detail

// Closed range [min, max]; CValueRange<double> compares with a relative
// tolerance of 1e-5. NaN and infinity are never inside a range.
template <typename T>
class CValueRange
{
    using Cmp = detail::ValueRangeCompare<T>;

public:
    CValueRange() : m_Min(T()), m_Max(T()) {}
    CValueRange(T Min, T Max) : m_Min(Min), m_Max(Max) {}

    T min() const { return m_Min; }
    void setMin(T Min) { m_Min = Min; }
    T max() const { return m_Max; }
    void setMax(T Max) { m_Max = Max; }

    bool includes(T v) const
    {
        if (Cmp::outOfRange(v))
        {
            return false;
        }
        // Values within tolerance of an end count as inside: with min 1, the value 0.999999
        // differs by 1e-6, which is under the tolerance of about 1e-5, so it is included.
        return (Cmp::greater(v, m_Min) || Cmp::equal(v, m_Min)) && (Cmp::greater(m_Max, v) || Cmp::equal(v, m_Max));
    }
    bool isInBounds(T v) const
    {
        if (Cmp::outOfRange(v))
        {
            return false;
        }
        // Strict version: values within tolerance of either end are outside.
        return Cmp::greater(v, m_Min) && Cmp::greater(m_Max, v);
    }
    bool isGreaterThanMax(T v) const
    {
        if (Cmp::outOfRange(v))
        {
            // Infinities compare plainly, so +inf is above any finite max. NaN makes every plain
            // comparison false, so it is reported neither above nor below.
            return v > m_Max;
        }
        return Cmp::greater(v, m_Max);
    }
    bool isLessThanMin(T v) const
    {
        if (Cmp::outOfRange(v))
        {
            return v < m_Min;
        }
        return Cmp::greater(m_Min, v);
    }
    // Width of the range.
    T range() const { return m_Max - m_Min; }
    // Widens the range so that it takes in Value.
    void adjustToValue(T Value)
    {
        if (Cmp::outOfRange(Value))
        {
            return;
        }
        // Plain std::min and std::max are used, not the tolerant ones. A default range [0, 0]
        // widened with 5 becomes [0, 5], because the initial 0 stays.
        m_Min = std::min(m_Min, Value);
        m_Max = std::max(m_Max, Value);
    }
    T forceIntoRange(T Value) const { return forceIntoRange(m_Min, m_Max, Value); }
    static T forceIntoRange(T Min, T Max, T Value)
    {
        // -inf returns Min. NaN and +inf fail every tolerant comparison with Max, so the next test
        // returns Max for both.
        if (Cmp::outOfRange(Value) && Value < Min)
        {
            return Min;
        }
        // Values at or within tolerance below Max snap to Max: with max 10, 9.99995 returns 10.
        if (!Cmp::greater(Max, Value))
        {
            return Max;
        }
        // Values below Min, and those within tolerance above it, return Min.
        return Cmp::greater(Value, Min) ? Value : Min;
    }
    // Needs max clearly above min, so [5, 5] and reversed ranges are not valid.
    bool isValid() const { return Cmp::greater(m_Max, m_Min); }
    bool operator==(const CValueRange& Other) const
    {
        // Both ends compare with the tolerance, so ranges that differ only by rounding are equal.
        return Cmp::equal(m_Min, Other.m_Min) && Cmp::equal(m_Max, Other.m_Max);
    }
    bool operator!=(const CValueRange& Other) const { return !(*this == Other); }

private:
    T m_Min;
    T m_Max;
};

using CIntRange = CValueRange<int>;

// "v < Range" means v lies clearly below the minimum, and "v > Range" means it lies clearly above
// the maximum.
inline bool operator<(double v, const CValueRange<double>& Range)
{
    return Range.isLessThanMin(v);
}

inline bool operator>(double v, const CValueRange<double>& Range)
{
    return Range.isGreaterThanMax(v);
}

} // namespace QtVorlix
