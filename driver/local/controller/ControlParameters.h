#pragma once
// Parameter sets of the host-side control loops: a named vector of doubles
// whose meaning by index depends on the loop type. The index of a value is
// part of the external interface (the controller C API sets values by index).
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace Vxl {

typedef std::vector<double> tDoubleVector;

// A double cut towards zero to an int: NaN gives 0, values beyond the int
// range give the nearest limit.
int truncateToInt(double Value);

class CControlParameters {
public:
    CControlParameters();
    CControlParameters(const std::string& Name, const tDoubleVector& Values);
    // Name from the attribute Name (required); protection from the optional
    // boolean attribute Protected (true when absent or not a boolean).
    explicit CControlParameters(const boost::property_tree::ptree& Properties);
    virtual ~CControlParameters();

    CControlParameters(const CControlParameters&) = default;
    CControlParameters& operator=(const CControlParameters&) = default;

    // The control value a loop writes to its output when it is disabled.
    virtual double getDisabledU() const;

    const tDoubleVector& data() const { return m_Data; }
    void setData(const tDoubleVector& Values) { m_Data = Values; }
    // Throws std::out_of_range for an index at or beyond the count of values.
    void setValue(size_t Index, double Value);
    double value(size_t Index) const;

    const std::string& name() const { return m_Name; }
    void setName(const std::string& Name) { m_Name = Name; }
    bool isImmutable() const { return m_Immutable; }
    void setImmutable(bool Immutable) { m_Immutable = Immutable; }

    // Named and at least one value other than 0 (NaN counts as other).
    bool isValid() const;

    // Same count, same name, equal values; the protection is not compared.
    bool operator==(const CControlParameters& Other) const;
    bool operator!=(const CControlParameters& Other) const { return !(*this == Other); }

protected:
    tDoubleVector m_Data;
    std::string m_Name;
    bool m_Immutable;
};

class CPIDParameters : public CControlParameters {
public:
    enum eParam {
        PARAM_K,
        PARAM_T_I,
        PARAM_T_D,
        PARAM_DERIVATIVE_GAIN_LIMIT,
        PARAM_T_T,
        PARAM_MAX_U,
        PARAM_MIN_U,
        PARAM_DISABLED_U,
        PARAM_INITIAL_SETPOINT,
        PARAM_SAMPLE_TIME,
        PARAM_COUNT
    };

    // The shortest sample time in milliseconds.
    static const int MinimumSampleTime = 20;

    CPIDParameters();
    // Takes the values as they are, whatever their count.
    CPIDParameters(const tDoubleVector& Values, const std::string& Name);
    explicit CPIDParameters(const std::string& Name);
    // Reads the attributes of a PIDParam element.
    explicit CPIDParameters(const boost::property_tree::ptree& Properties);

    double getDisabledU() const override;
    void setDisabledU(double Value) { setValue(PARAM_DISABLED_U, Value); }

    double getK() const { return value(PARAM_K); }
    void setK(double Value) { setValue(PARAM_K, Value); }
    // K given as a proportional band in percent: K = 100 / band.
    double getProportionalBand() const { return 100.0 / getK(); }
    void setProportionalBand(double Band) { setK(100.0 / Band); }
    double getTi() const { return value(PARAM_T_I); }
    void setTi(double Value) { setValue(PARAM_T_I, Value); }
    double getTd() const { return value(PARAM_T_D); }
    void setTd(double Value) { setValue(PARAM_T_D, Value); }
    double getDerivativeGainLimit() const { return value(PARAM_DERIVATIVE_GAIN_LIMIT); }
    void setDerivativeGainLimit(double Value) { setValue(PARAM_DERIVATIVE_GAIN_LIMIT, Value); }
    // The stored Tt; 0.8 x Ti when none is stored and Ti is not 0.
    double getTt() const;
    void setTt(double Value) { setValue(PARAM_T_T, Value); }
    double getMaxU() const { return value(PARAM_MAX_U); }
    void setMaxU(double Value) { setValue(PARAM_MAX_U, Value); }
    double getMinU() const { return value(PARAM_MIN_U); }
    void setMinU(double Value) { setValue(PARAM_MIN_U, Value); }
    double initialSetpoint() const { return value(PARAM_INITIAL_SETPOINT); }
    void setInitialSetpoint(double Value) { setValue(PARAM_INITIAL_SETPOINT, Value); }

    void setSampleTime(int Ms) { setValue(PARAM_SAMPLE_TIME, Ms); }
    // Seconds cut to whole milliseconds.
    void setSampleTimeInSeconds(double Seconds);
    // The stored milliseconds cut towards zero, never below MinimumSampleTime.
    int sampleTime_ms() const;
    double sampleTime_s() const { return sampleTime_ms() / 1000.0; }
};

class CTwoLevelParameters : public CControlParameters {
public:
    enum eParam {
        PARAM_UPPER_THRESHOLD,
        PARAM_LOWER_THRESHOLD,
        PARAM_MAX_U,
        PARAM_MIN_U,
        PARAM_DISABLED_U,
        PARAM_INITIAL_SETPOINT,
        PARAM_SAMPLE_TIME,
        PARAM_COUNT
    };

    CTwoLevelParameters();

    double getDisabledU() const override;
    void setDisabledU(double Value) { setValue(PARAM_DISABLED_U, Value); }

    double getUpperThresholdOffset() const { return value(PARAM_UPPER_THRESHOLD); }
    void setUpperThresholdOffset(double Value) { setValue(PARAM_UPPER_THRESHOLD, Value); }
    double getLowerThresholdOffset() const { return value(PARAM_LOWER_THRESHOLD); }
    void setLowerThresholdOffset(double Value) { setValue(PARAM_LOWER_THRESHOLD, Value); }
    double getControlValueUp() const { return value(PARAM_MAX_U); }
    void setControlValueUp(double Value) { setValue(PARAM_MAX_U, Value); }
    double getControlValueDown() const { return value(PARAM_MIN_U); }
    void setControlValueDown(double Value) { setValue(PARAM_MIN_U, Value); }
    double initialSetpoint() const { return value(PARAM_INITIAL_SETPOINT); }
    void setInitialSetpoint(double Value) { setValue(PARAM_INITIAL_SETPOINT, Value); }
    void setSampleTime(int Ms) { setValue(PARAM_SAMPLE_TIME, Ms); }
    // The stored milliseconds cut towards zero, with no minimum.
    int getSampleTime() const { return truncateToInt(value(PARAM_SAMPLE_TIME)); }
};

class CConditionalParameters : public CControlParameters {
public:
    enum eParam {
        PARAM_UPPER_LIMIT,
        PARAM_LOWER_LIMIT,
        PARAM_UPPER_THRESHOLD,
        PARAM_LOWER_THRESHOLD,
        PARAM_DISABLED_U,
        PARAM_NO_MATCH_U,
        PARAM_INITIAL_SETPOINT,
        PARAM_SAMPLE_TIME,
        PARAM_COUNT
    };

    // A limit of this value means: no limit on that side.
    static constexpr double NoLimit = 4294967295.0;

    CConditionalParameters();

    double getDisabledU() const override;
    void setDisabledU(double Value) { setValue(PARAM_DISABLED_U, Value); }

    double getUpperLimit() const { return value(PARAM_UPPER_LIMIT); }
    void setUpperLimit(double Value) { setValue(PARAM_UPPER_LIMIT, Value); }
    double getLowerLimit() const { return value(PARAM_LOWER_LIMIT); }
    void setLowerLimit(double Value) { setValue(PARAM_LOWER_LIMIT, Value); }
    double getThreshold() const { return value(PARAM_UPPER_THRESHOLD); }
    void setThreshold(double Value) { setValue(PARAM_UPPER_THRESHOLD, Value); }
    double initialSetpoint() const { return value(PARAM_INITIAL_SETPOINT); }
    void setInitialSetpoint(double Value) { setValue(PARAM_INITIAL_SETPOINT, Value); }
    void setSampleTime(int Ms) { setValue(PARAM_SAMPLE_TIME, Ms); }
    // The stored milliseconds cut towards zero, with no minimum.
    int getSampleTime() const { return truncateToInt(value(PARAM_SAMPLE_TIME)); }
};

} // namespace Vxl
