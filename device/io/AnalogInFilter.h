#pragma once
// Input filters of analog input channels: each reading feeds one raw sample
// and returns the filtered value.
#include <boost/property_tree/ptree.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Vxl {

class IAnalogInFilterInterface;

// Builds a filter from a Filter element; the caller owns the result.
typedef std::function<IAnalogInFilterInterface*(const boost::property_tree::ptree&)> FilterFactoryFunction;

class IAnalogInFilterInterface {
public:
    virtual ~IAnalogInFilterInterface() = default;
    virtual double filteredValue(double RawValue) = 0;

    // The creation function registered for the type name; std::invalid_argument
    // for a name that is not registered.
    static FilterFactoryFunction filterFactory(std::string FilterTypeName);
    // Builds the filter that a Filter element (attributes Type and Values)
    // describes; the caller owns it.
    static IAnalogInFilterInterface* createFilter(const boost::property_tree::ptree& Properties);

    // Largest accepted window length.
    static constexpr std::size_t MAX_FILTER_VALUES = 65535;

protected:
    // std::invalid_argument for a window length of 0 or above MAX_FILTER_VALUES.
    void throwOnInvalidNumberOfFilterValues(std::size_t Values) const;
};

// Passes every sample through unchanged.
class CAnalogInNullFilter : public IAnalogInFilterInterface {
public:
    double filteredValue(double RawValue) override;
};

// Moving average over the last N samples, with a running sum kept in single
// precision. The first sample seeds the whole window.
class CAnalogInAverageFilter : public IAnalogInFilterInterface {
public:
    explicit CAnalogInAverageFilter(std::size_t NoOfFilterValues);
    double filteredValue(double RawValue) override;

private:
    uint64_t m_NoOfFilterValues;
    std::vector<double> m_MeasurementValues;
    int32_t m_ValueIndex;
    float m_RunningSum;
};

// Moving median over the last N samples; for even N the upper of the two
// middle samples. NaN samples sort after every number.
class CAnalogInMedianFilter : public IAnalogInFilterInterface {
public:
    explicit CAnalogInMedianFilter(std::size_t NoOfFilterValues);
    double filteredValue(double RawValue) override;

private:
    uint64_t m_NoOfFilterValues;
    int32_t m_ValueIndex;
    int32_t m_MedianIndex;
    std::vector<double> m_MeasurementValues;
    std::vector<double> m_SortedValues;
};

IAnalogInFilterInterface* createAverageFilter(const boost::property_tree::ptree& Properties);
IAnalogInFilterInterface* createMedianFilter(const boost::property_tree::ptree& Properties);

} // namespace Vxl
