/*
 * Provides the analog input filters: a pass-through, a moving average kept as a float running sum,
 * and a moving median, each over a window of a configured size. Filters are created by type name
 * from a property tree through a registry of factory functions that is filled on first use under a
 * mutex. The window is created on the first sample and filled with that sample, so output starts
 * at once; later samples overwrite the oldest slot in a ring.
 */
#include <device/io/AnalogInFilter.h>

#include <common/Exceptions.h>
#include <device/io/ChannelProperties.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>

namespace Vxl {

namespace {

// Double to float as the hardware rounds it; magnitudes beyond the float
// range become infinite instead of undefined.
float toFloat(double Value)
{
    constexpr double Overflow = 0x1.ffffffp+127; // halfway above the largest float
    if (Value >= Overflow) {
        return std::numeric_limits<float>::infinity();
    }
    if (Value <= -Overflow) {
        return -std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(Value);
}

// Strict weak order with NaN after every number.
bool lessNaNLast(double Left, double Right)
{
    return Left < Right || (!std::isnan(Left) && std::isnan(Right));
}

[[noreturn]] void throwInvalidArgument(const std::string& Message)
{
    logExceptionThrown("std::invalid_argument", Message);
    throw std::invalid_argument(Message);
}

std::size_t readNumberOfValues(const boost::property_tree::ptree& Properties)
{
    // The attribute may hold any 64-bit unsigned value here; the filter constructors enforce the
    // real range.
    return static_cast<std::size_t>(ChannelProperties::readUnsigned(
        Properties, "<xmlattr>.Values", std::numeric_limits<uint64_t>::max(), "uint64_t"));
}

} // namespace

FilterFactoryFunction IAnalogInFilterInterface::filterFactory(std::string FilterTypeName)
{
    static std::mutex RegistryMutex;
    static std::map<std::string, FilterFactoryFunction> FactoryRegistry;
    FilterFactoryFunction Function;
    {
        std::lock_guard<std::mutex> Lock(RegistryMutex);
        // Filled on the first call only; the lock also covers later lookups, so concurrent first
        // calls cannot race on the map.
        if (FactoryRegistry.empty()) {
            FactoryRegistry["Vxl::CAnalogInAverageFilter"] = &createAverageFilter;
            FactoryRegistry["Vxl::CAnalogInMedianFilter"] = &createMedianFilter;
        }
        const auto It = FactoryRegistry.find(FilterTypeName);
        if (It != FactoryRegistry.end()) {
            Function = It->second;
        }
    }
    // Thrown after the lock is released; the message names the unknown type.
    if (!Function) {
        throwInvalidArgument("Filter of type " + FilterTypeName + " does not exist in registry");
    }
    return Function;
}

IAnalogInFilterInterface* IAnalogInFilterInterface::createFilter(const boost::property_tree::ptree& Properties)
{
    // A missing Type attribute throws from the tree lookup.
    const std::string TypeName = Properties.get<std::string>("<xmlattr>.Type");
    return filterFactory(TypeName)(Properties);
}

void IAnalogInFilterInterface::throwOnInvalidNumberOfFilterValues(std::size_t Values) const
{
    // Zero is refused, since the filters divide by the window size and take remainders of it.
    if (Values == 0 || Values > MAX_FILTER_VALUES) {
        throwInvalidArgument("Invalid number of filter values " + std::to_string(Values));
    }
}

double CAnalogInNullFilter::filteredValue(double RawValue)
{
    return RawValue;
}

CAnalogInAverageFilter::CAnalogInAverageFilter(std::size_t NoOfFilterValues)
    : m_NoOfFilterValues(NoOfFilterValues)
    , m_ValueIndex(0)
    , m_RunningSum(0.0f)
{
    throwOnInvalidNumberOfFilterValues(NoOfFilterValues);
}

double CAnalogInAverageFilter::filteredValue(double RawValue)
{
    const std::size_t N = static_cast<std::size_t>(m_NoOfFilterValues);
    if (m_MeasurementValues.size() < N) {
        // On the first sample the window is filled with it and the sum set to N times it. With N
        // 4, a first 2.0 gives sum 8 and output 2; a next 6.0 replaces a 2, giving sum 12 and
        // output 3.
        m_MeasurementValues.resize(N, RawValue);
        m_RunningSum = toFloat(static_cast<double>(N) * RawValue);
    }
    const std::size_t Index = static_cast<std::size_t>(m_ValueIndex);
    const double Oldest = m_MeasurementValues[Index];
    float Sum = toFloat(static_cast<double>(m_RunningSum) - Oldest);
    Sum = toFloat(static_cast<double>(Sum) + RawValue);
    m_MeasurementValues[Index] = RawValue;
    m_ValueIndex = static_cast<int32_t>((Index + 1) % N);
    if (!std::isfinite(Sum)) {
        // One bad sample must not poison the sum for ever: start it afresh
        // from the window, in the same precision.
        Sum = 0.0f;
        for (double Value : m_MeasurementValues) {
            Sum = toFloat(static_cast<double>(Sum) + Value);
        }
    }
    m_RunningSum = Sum;
    // Divided in float, so the average carries float precision.
    return static_cast<double>(m_RunningSum / static_cast<float>(N));
}

CAnalogInMedianFilter::CAnalogInMedianFilter(std::size_t NoOfFilterValues)
    : m_NoOfFilterValues(NoOfFilterValues)
    , m_ValueIndex(0)
    , m_MedianIndex(0)
{
    throwOnInvalidNumberOfFilterValues(NoOfFilterValues);
    // For an even window this is the upper of the two middle positions: N 4 gives index 2.
    m_MedianIndex = static_cast<int32_t>(NoOfFilterValues / 2);
}

double CAnalogInMedianFilter::filteredValue(double RawValue)
{
    const std::size_t N = static_cast<std::size_t>(m_NoOfFilterValues);
    if (m_MeasurementValues.size() < N) {
        m_MeasurementValues.resize(N, RawValue);
    }
    const std::size_t Index = static_cast<std::size_t>(m_ValueIndex);
    m_MeasurementValues[Index] = RawValue;
    m_ValueIndex = static_cast<int32_t>((Index + 1) % N);
    // Sorting a copy keeps the ring order of the window intact.
    m_SortedValues.assign(m_MeasurementValues.begin(), m_MeasurementValues.end());
    // Only the element at the median position needs to be in sorted place.
    const auto Median = m_SortedValues.begin() + m_MedianIndex;
    // NaN sorts last: a window of 5, NaN and 1 orders as 1, 5, NaN and yields 5.
    std::nth_element(m_SortedValues.begin(), Median, m_SortedValues.end(), lessNaNLast);
    return *Median;
}

IAnalogInFilterInterface* createAverageFilter(const boost::property_tree::ptree& Properties)
{
    // The number of values comes from the Values attribute; both factories share this path.
    return new CAnalogInAverageFilter(readNumberOfValues(Properties));
}

IAnalogInFilterInterface* createMedianFilter(const boost::property_tree::ptree& Properties)
{
    return new CAnalogInMedianFilter(readNumberOfValues(Properties));
}

} // namespace Vxl
