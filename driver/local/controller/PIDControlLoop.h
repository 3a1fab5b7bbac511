#pragma once
// The PID loop of the host-side controller channels: proportional term,
// derivative term on the measurement with a magnitude limit, integral term
// with back-calculation anti-windup (Tt taken as at least Ts), and U clamped
// to its limits. A sample whose sums overflow restarts the integral term at
// 0 and writes nothing when U is not finite.
#include <driver/local/controller/ControlLoop.h>
#include <driver/local/controller/ControlParameters.h>

#include <boost/property_tree/ptree_fwd.hpp>

namespace Vxl {

class CPIDControlLoop : public IControlLoop {
public:
    CPIDControlLoop();
    // From the loop's element: BumplessParameterChange, Enabled, PIDParam.
    explicit CPIDControlLoop(const boost::property_tree::ptree& Properties);

    void setEnabled(bool Enabled) override;
    void calculateOutput() override;
    void writeFixedControlValue(double Value) override;
    bool isEnabled() override;
    int sampleTime_ms() override;
    std::string getTypeName() override;
    // Refuses a set of other than 10 values with std::invalid_argument.
    void setParameters(const CControlParameters& Parameters) override;
    CControlParameters& controlParameters() override;
    double actualValue() override;

    CPIDParameters parameters();
    double proportionalControlValue();
    double integralControlValue();
    double derivativeControlValue();

private:
    void clearTerms();

    CPIDParameters m_PIDParameters;
    double m_KOld;
    double m_Error;
    double m_Actual;
    double m_ActualOld;
    double m_UProportional;
    double m_UIntegral;
    double m_UDerivative;
    double m_UTemp;
    double m_DerivativeGain;
    double m_a0;
    double m_bIntegral;
    bool m_BumplessParameterChange;
    // A run of samples with a non-finite actual value or set point is
    // reported once.
    bool m_SkippingSamples;
    // A run of samples that overflowed is reported once.
    bool m_RestartingIntegral;
};

// The PID control law as a stand-alone calculator, without elements, lock or
// modes.
class CPIDAlgorithm {
public:
    CPIDAlgorithm();

    // One step on the given actual value and set point; returns U. A step
    // whose actual value or set point is not finite changes nothing and
    // returns the previous U; one whose sums overflow restarts the integral
    // term at 0 and returns the previous U when U is not finite.
    double calculate(double Actual, double Setpoint);
    // As above; DeltaT_ms replaces the sample time of the set from now on.
    double calculate(double Actual, double Setpoint, int DeltaT_ms);
    // A set equal to the current one changes nothing; any other restarts the
    // integral term at 0.
    void setParameters(const CPIDParameters& Parameters);
    CPIDParameters& parameters() { return m_Parameters; }
    const CPIDParameters& parameters() const { return m_Parameters; }

    double proportionalControlValue() const { return m_UProportional; }
    double integralControlValue() const { return m_UIntegral; }
    double derivativeControlValue() const { return m_UDerivative; }

private:
    double m_KOld;
    double m_Error;
    double m_Actual;
    double m_ActualOld;
    double m_UProportional;
    double m_UIntegral;
    double m_UDerivative;
    double m_U;
    double m_UTemp;
    int m_DeltaT_ms;
    CPIDParameters m_Parameters;
    bool m_RestartingIntegral;
};

} // namespace Vxl
