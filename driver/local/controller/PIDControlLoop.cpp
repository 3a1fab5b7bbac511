/*
 * Runs a PID loop on an actual value read from its loop input and writes the limited control value
 * U to its output. The integral term uses back-calculation: the excess of the unlimited sum over
 * the limited U, times Ts/Tt, is fed back so that it stops growing while U is limited. The
 * derivative term works on the change of the actual value, so a set point step gives no derivative
 * spike. CPIDControlLoop computes its gains once in setParameters and holds its state under the
 * element guard. CPIDAlgorithm is a stand-alone form that computes the gains on each call from its
 * parameters and a time step.
 */
#include <driver/local/controller/PIDControlLoop.h>

#include <common/Exceptions.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <stdexcept>

namespace Vxl {

namespace {

const char* const TypeName = "Vxl::CPIDControlLoop";

log4cplus::Logger localLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LocalLogger"));
}

// The derivative term limited to the magnitude Limit.
double limitDerivative(double UD, double Limit)
{
    if (std::fabs(UD) > Limit) {
        return UD >= 0.0 ? Limit : -Limit;
    }
    return UD;
}

// U from the unlimited sum; MinU > MaxU gives MinU up to MaxU, then MaxU.
double limitControlValue(double Sum, double MinU, double MaxU)
{
    double U = Sum;
    if (MinU > Sum) {
        U = MinU;
    }
    if (Sum > MaxU) {
        U = MaxU;
    }
    return U;
}

// The back-calculation gain Ts/Tt: Tt below Ts (or not a number) is taken as
// Ts, since a gain of 2 or more would make the integral term oscillate with
// a growing amplitude while U is limited.
double antiWindupGain(double Ts, double Tt)
{
    // Example: Ts 0.1 s and Tt 0.5 s give 0.2; Tt 0.05 s is taken as 0.1 s and gives 1.
    return Ts / (Tt >= Ts ? Tt : Ts);
}

// After one sample: an integral term or a U that is not finite (an overflow
// of the sums) would hold the loop for good, so the integral term restarts
// at 0 and the loop computes anew from the next sample. The first sample of
// a run of such samples is logged. Returns whether U may be used.
bool restartOnOverflow(double& UIntegral, double U, bool& Restarting)
{
    if (std::isfinite(UIntegral) && std::isfinite(U)) {
        Restarting = false;
        return true;
    }
    if (!Restarting) {
        Restarting = true;
        LOG4CPLUS_WARN(localLogger(), "Control loop " << TypeName << " restarts its integral term: integral term "
                                                      << UIntegral << " or control value " << U << " not finite");
    }
    UIntegral = 0.0;
    return std::isfinite(U);
}

} // namespace

CPIDControlLoop::CPIDControlLoop()
    : m_KOld(0.0),
      m_Error(0.0),
      m_Actual(0.0),
      m_ActualOld(0.0),
      m_UProportional(0.0),
      m_UIntegral(0.0),
      m_UDerivative(0.0),
      m_UTemp(0.0),
      m_DerivativeGain(0.0),
      m_a0(0.0),
      m_bIntegral(0.0),
      m_BumplessParameterChange(true),
      m_SkippingSamples(false),
      m_RestartingIntegral(false)
{
    m_Type = TYPE_PID;
}

CPIDControlLoop::CPIDControlLoop(const boost::property_tree::ptree& Properties) : CPIDControlLoop()
{
    // A missing Enabled entry makes boost's get throw; a missing BumplessParameterChange means
    // true.
    m_BumplessParameterChange = Properties.get_optional<bool>("BumplessParameterChange").value_or(true);
    setModeBit(BIT_ENABLED, Properties.get<bool>("Enabled"));
    const CPIDParameters Parameters(Properties.get_child("PIDParam"));
    m_Setpoint = Parameters.initialSetpoint();
    // m_Error is still 0 here, so the bumpless step adds nothing to the integral term.
    setParameters(Parameters);
}

void CPIDControlLoop::clearTerms()
{
    m_UProportional = 0.0;
    m_UIntegral = 0.0;
    m_UDerivative = 0.0;
}

void CPIDControlLoop::setEnabled(bool Enabled)
{
    CControlLoopElementGuard Guard(this);
    IControlLoop::setEnabled(Enabled);
    if (!Enabled) {
        clearTerms();
    }
}

bool CPIDControlLoop::isEnabled()
{
    return IControlLoop::isEnabled();
}

void CPIDControlLoop::writeFixedControlValue(double Value)
{
    CControlLoopElementGuard Guard(this);
    // The output is required only in enabled manual mode; in any other mode the value is stored
    // and the terms are cleared without an output.
    if (modeBit(BIT_ENABLED) && modeBit(BIT_MANUAL)) {
        requireOutput();
    }
    // The terms are cleared so that automatic control later starts from a zero integral term.
    clearTerms();
    IControlLoop::writeFixedControlValue(Value);
}

void CPIDControlLoop::calculateOutput()
{
    CControlLoopElementGuard Guard(this);
    requireInput();
    requireOutput();
    const double Y = m_ActualValueInput->readInputValue();
    // A skipped sample leaves m_Actual unchanged, so the next derivative spans from the last
    // finite value.
    if (!std::isfinite(Y) || !std::isfinite(m_Setpoint)) {
        if (!m_SkippingSamples) {
            m_SkippingSamples = true;
            LOG4CPLUS_WARN(localLogger(), "Control loop " << TypeName << " skips samples: actual value " << Y
                                                          << " or set point " << m_Setpoint << " not finite");
        }
        return;
    }
    m_SkippingSamples = false;

    m_ActualOld = m_Actual;
    m_Actual = Y;
    m_Error = m_Setpoint - Y;

    m_UProportional = m_PIDParameters.getK() * m_Error;
    if (m_PIDParameters.getTd() == 0.0) {
        m_UDerivative = 0.0;
    } else {
        // Example: K 2, Td 0.5 s and Ts 0.1 s give a gain of -10; a rise of 0.2 gives -2, and a
        // limit of 1 makes it -1.
        m_UDerivative =
            limitDerivative(m_DerivativeGain * (m_Actual - m_ActualOld), m_PIDParameters.getDerivativeGainLimit());
    }

    // The unlimited sum is kept because back-calculation needs its distance from the limited U.
    m_UTemp = (m_UProportional + m_UDerivative) + m_UIntegral;
    const double U = limitControlValue(m_UTemp, m_PIDParameters.getMinU(), m_PIDParameters.getMaxU());

    if (m_PIDParameters.getTi() != 0.0) {
        // Example: MaxU 100 and a sum of 120 give U 100, so -20 times m_a0 is added. Without
        // limiting, U equals m_UTemp and only the error term remains. The new integral term takes
        // effect from the next sample.
        m_UIntegral = ((U - m_UTemp) * m_a0 + m_bIntegral * m_Error) + m_UIntegral;
    }
    if (!restartOnOverflow(m_UIntegral, U, m_RestartingIntegral)) {
        // On a non-finite U nothing is written, and m_U keeps the previous value.
        return;
    }
    m_U = U;
    m_ControlValueOutput->write(m_U);
}

int CPIDControlLoop::sampleTime_ms()
{
    CControlLoopElementGuard Guard(this);
    return m_PIDParameters.sampleTime_ms();
}

std::string CPIDControlLoop::getTypeName()
{
    return TypeName;
}

void CPIDControlLoop::setParameters(const CControlParameters& Parameters)
{
    // The parameter count is the only test of the parameter type.
    if (Parameters.data().size() != CPIDParameters::PARAM_COUNT) {
        const std::string Message = "Parameters is not of type Vxl::CPIDParameters";
        logExceptionThrown("std::invalid_argument", Message);
        throw std::invalid_argument(Message);
    }
    CControlLoopElementGuard Guard(this);
    // The old gain must be read before the parameters are replaced, since the bumpless step needs
    // both gains.
    m_KOld = m_PIDParameters.getK();
    m_PIDParameters = CPIDParameters(Parameters.data(), Parameters.name());

    const double K = m_PIDParameters.getK();
    if (m_BumplessParameterChange) {
        // Keeps K times error plus the integral term unchanged. Example: with K going from 2 to 3
        // and an error of 1, the proportional term rises by 1 and the integral term drops by 1.
        m_UIntegral += (m_KOld - K) * m_Error;
    }

    const double Ts = m_PIDParameters.sampleTime_s();
    const double Ti = m_PIDParameters.getTi();
    if (Ti == 0.0) {
        m_a0 = 0.0;
        m_bIntegral = 0.0;
    } else {
        m_a0 = antiWindupGain(Ts, m_PIDParameters.getTt());
        // Example: K 2, Ts 0.1 s and Ti 4 s give 0.05.
        m_bIntegral = K * Ts / Ti;
    }
    LOG4CPLUS_TRACE(localLogger(), "m_a0 = [" << m_a0 << "] m_bIntegral = [" << m_bIntegral << "]");

    const double Td = m_PIDParameters.getTd();
    // The gain is negative because it multiplies the change of the actual value, not the change of
    // the error.
    m_DerivativeGain = Td == 0.0 ? 0.0 : -K * Td / Ts;
}

CControlParameters& CPIDControlLoop::controlParameters()
{
    return m_PIDParameters;
}

double CPIDControlLoop::actualValue()
{
    CControlLoopElementGuard Guard(this);
    requireInput();
    return m_ActualValueInput->readInputValue();
}

CPIDParameters CPIDControlLoop::parameters()
{
    CControlLoopElementGuard Guard(this);
    return m_PIDParameters;
}

double CPIDControlLoop::proportionalControlValue()
{
    CControlLoopElementGuard Guard(this);
    return m_UProportional;
}

double CPIDControlLoop::integralControlValue()
{
    CControlLoopElementGuard Guard(this);
    return m_UIntegral;
}

double CPIDControlLoop::derivativeControlValue()
{
    CControlLoopElementGuard Guard(this);
    return m_UDerivative;
}

// CPIDAlgorithm

CPIDAlgorithm::CPIDAlgorithm()
    : m_KOld(0.0),
      m_Error(0.0),
      m_Actual(0.0),
      m_ActualOld(0.0),
      m_UProportional(0.0),
      m_UIntegral(0.0),
      m_UDerivative(0.0),
      m_U(0.0),
      m_UTemp(0.0),
      m_DeltaT_ms(0),
      m_RestartingIntegral(false)
{
}

double CPIDAlgorithm::calculate(double Actual, double Setpoint)
{
    if (!std::isfinite(Actual) || !std::isfinite(Setpoint)) {
        // Non-finite input leaves all state as it was and returns the last U.
        return m_U;
    }
    // Once the three-argument form stores a nonzero step, it holds for later two-argument calls;
    // 250 gives 0.25 s. Zero falls back to the sample time.
    const double DeltaT = m_DeltaT_ms != 0 ? m_DeltaT_ms / 1000.0 : m_Parameters.sampleTime_s();
    const double K = m_Parameters.getK();
    const double Ti = m_Parameters.getTi();
    const double Td = m_Parameters.getTd();
    const double BIntegral = Ti == 0.0 ? 0.0 : K * DeltaT / Ti;
    const double A0 = Ti == 0.0 ? 0.0 : antiWindupGain(DeltaT, m_Parameters.getTt());
    const double DerivativeGain = Td == 0.0 ? 0.0 : -K * Td / DeltaT;

    m_ActualOld = m_Actual;
    m_Actual = Actual;
    m_Error = Setpoint - Actual;
    m_UProportional = K * m_Error;
    // With Td 0 the gain is 0, so the derivative term is 0.
    m_UDerivative = limitDerivative(DerivativeGain * (m_Actual - m_ActualOld), m_Parameters.getDerivativeGainLimit());
    m_UTemp = (m_UProportional + m_UDerivative) + m_UIntegral;
    const double U = limitControlValue(m_UTemp, m_Parameters.getMinU(), m_Parameters.getMaxU());
    if (Ti != 0.0) {
        m_UIntegral = ((U - m_UTemp) * A0 + BIntegral * m_Error) + m_UIntegral;
    }
    if (restartOnOverflow(m_UIntegral, U, m_RestartingIntegral)) {
        m_U = U;
    }
    // After an overflow, this returns the previous U.
    return m_U;
}

double CPIDAlgorithm::calculate(double Actual, double Setpoint, int DeltaT_ms)
{
    // The step stays stored after this call.
    m_DeltaT_ms = DeltaT_ms;
    return calculate(Actual, Setpoint);
}

void CPIDAlgorithm::setParameters(const CPIDParameters& Parameters)
{
    const tDoubleVector& Current = m_Parameters.data();
    const tDoubleVector& Next = Parameters.data();
    bool Equal = Current.size() == Next.size();
    // Parameters are compared element by element; any difference counts as a change.
    for (size_t Index = 0; Equal && Index < Next.size(); ++Index) {
        Equal = Current[Index] == Next[Index];
    }
    if (Equal) {
        return;
    }
    m_KOld = m_Parameters.getK();
    m_Parameters = Parameters;
    // A change restarts the integral term at 0 instead of the bumpless adjustment of
    // CPIDControlLoop; equal parameters keep it.
    m_UIntegral = 0.0;
}

} // namespace Vxl
