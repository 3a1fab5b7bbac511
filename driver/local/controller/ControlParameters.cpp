/*
 * Implements the parameter sets. The base holds a name, a protection flag and a vector of doubles
 * with range-checked access. Each subclass constructor sizes the vector to its PARAM_COUNT, so the
 * named setters, all of which go through setValue, have a slot to write to. Derived values such as
 * the PID Tt and the clamped sample time are computed from the stored doubles when they are read.
 */
#include <driver/local/controller/ControlParameters.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Vxl {

namespace {

std::out_of_range indexError(size_t Index, size_t Count)
{
    // Example: index 8 on a set of 8 values gives "Parameter index 8 out of range (parameter count
    // 8)".
    return std::out_of_range("Parameter index " + std::to_string(Index) + " out of range (parameter count " +
                             std::to_string(Count) + ")");
}

} // namespace

int truncateToInt(double Value)
{
    if (std::isnan(Value)) {
        return 0;
    }
    // The limits are tested before the cast because converting a double outside the int range is
    // undefined behaviour. Inside the range the cast cuts towards zero: 3.9 gives 3 and -3.9 gives
    // -3.
    if (Value >= static_cast<double>(std::numeric_limits<int>::max())) {
        return std::numeric_limits<int>::max();
    }
    if (Value <= static_cast<double>(std::numeric_limits<int>::min())) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(Value);
}

// CControlParameters

CControlParameters::CControlParameters() : m_Immutable(false) {}

CControlParameters::CControlParameters(const std::string& Name, const tDoubleVector& Values)
    : m_Data(Values), m_Name(Name), m_Immutable(false)
{
}

// m_Data stays empty here, so a subclass must size it before calling any setter, or setValue
// throws.
CControlParameters::CControlParameters(const boost::property_tree::ptree& Properties)
    : m_Name(Properties.get<std::string>("<xmlattr>.Name")),
      m_Immutable(Properties.get_optional<bool>("<xmlattr>.Protected").value_or(true))
{
}

CControlParameters::~CControlParameters() = default;

double CControlParameters::getDisabledU() const
{
    return 0.0;
}

void CControlParameters::setValue(size_t Index, double Value)
{
    if (Index >= m_Data.size()) {
        throw indexError(Index, m_Data.size());
    }
    m_Data[Index] = Value;
}

double CControlParameters::value(size_t Index) const
{
    if (Index >= m_Data.size()) {
        throw indexError(Index, m_Data.size());
    }
    return m_Data[Index];
}

bool CControlParameters::isValid() const
{
    if (m_Name.empty()) {
        return false;
    }
    for (const double Value : m_Data) {
        // Written as !(==) so that NaN counts as non-zero, while -0.0 compares equal to 0.0 and
        // counts as zero. Example: {0, 0} is invalid, {0, NaN} is valid, and an empty name is
        // invalid whatever the values.
        if (!(Value == 0.0)) {
            return true;
        }
    }
    return false;
}

bool CControlParameters::operator==(const CControlParameters& Other) const
{
    // Element-wise ==, so that NaN equals nothing.
    if (m_Data.size() != Other.m_Data.size() || m_Name != Other.m_Name) {
        return false;
    }
    for (size_t Index = 0; Index < m_Data.size(); ++Index) {
        if (!(m_Data[Index] == Other.m_Data[Index])) {
            return false;
        }
    }
    return true;
}

// CPIDParameters

CPIDParameters::CPIDParameters()
{
    m_Data.assign(PARAM_COUNT, 0.0);
}

CPIDParameters::CPIDParameters(const tDoubleVector& Values, const std::string& Name)
    : CControlParameters(Name, Values)
{
}

CPIDParameters::CPIDParameters(const std::string& Name) : CControlParameters(Name, tDoubleVector(PARAM_COUNT, 0.0))
{
    setSampleTime(MinimumSampleTime);
}

CPIDParameters::CPIDParameters(const boost::property_tree::ptree& Properties) : CControlParameters(Properties)
{
    // The vector is sized first because the base constructor leaves it empty. A missing required
    // attribute throws from get. SampleTime_ms is read as a double and truncated, so "20.7" stores
    // 20.
    m_Data.assign(PARAM_COUNT, 0.0);
    setK(Properties.get<double>("<xmlattr>.K"));
    setTd(Properties.get<double>("<xmlattr>.Td"));
    setTi(Properties.get<double>("<xmlattr>.Ti"));
    setTt(Properties.get_optional<double>("<xmlattr>.Tt").value_or(0.0));
    setDerivativeGainLimit(Properties.get<double>("<xmlattr>.DerivativeGainLimit"));
    setMinU(Properties.get<double>("<xmlattr>.MinU"));
    setMaxU(Properties.get<double>("<xmlattr>.MaxU"));
    setDisabledU(Properties.get<double>("<xmlattr>.DisabledU"));
    setSampleTime(truncateToInt(Properties.get<double>("<xmlattr>.SampleTime_ms")));
    setInitialSetpoint(Properties.get<double>("<xmlattr>.Setpoint"));
}

double CPIDParameters::getDisabledU() const
{
    return value(PARAM_DISABLED_U);
}

double CPIDParameters::getTt() const
{
    const double Ti = getTi();
    const double Tt = value(PARAM_T_T);
    if (Ti == 0.0) {
        return Tt;
    }
    // Example: Ti 10 with Tt 0 gives 8; with Ti 0 the stored Tt is returned, even when it is 0.
    return Tt == 0.0 ? 0.8 * Ti : Tt;
}

void CPIDParameters::setSampleTimeInSeconds(double Seconds)
{
    // 0.0255 s gives 25.5 ms, stored as 25; no minimum is applied when storing.
    setSampleTime(truncateToInt(Seconds * 1000.0));
}

int CPIDParameters::sampleTime_ms() const
{
    const int Ms = truncateToInt(value(PARAM_SAMPLE_TIME));
    // Example: a stored 5 reads as 20, and a stored 35.9 reads as 35.
    return Ms < MinimumSampleTime ? MinimumSampleTime : Ms;
}

// CTwoLevelParameters

CTwoLevelParameters::CTwoLevelParameters()
{
    m_Data.assign(PARAM_COUNT, 0.0);
}

double CTwoLevelParameters::getDisabledU() const
{
    return value(PARAM_DISABLED_U);
}

// CConditionalParameters

CConditionalParameters::CConditionalParameters()
{
    // Eight zeros, so the conditional loop's constructor can set each of its values by index.
    m_Data.assign(PARAM_COUNT, 0.0);
}

double CConditionalParameters::getDisabledU() const
{
    return value(PARAM_DISABLED_U);
}

} // namespace Vxl
