/*
 * Builds a conditional loop from the attributes of its Parameters element. At each sample it
 * writes either the set point or the disabled control value to the output. A flag kept between
 * samples holds the disabled value once the actual value has left the range, until the value is
 * back inside by the threshold. Every method that locks takes the loop's recursive lock, so nested
 * calls lock again on the same thread without blocking: calculateOutput calling valueOutOfRange is
 * one such case.
 */
#include <driver/local/controller/ConditionalControlLoop.h>

#include <common/Exceptions.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>

#include <cmath>
#include <stdexcept>

namespace Vxl {

CConditionalControlLoop::CConditionalControlLoop(const boost::property_tree::ptree& Properties)
    : m_SafeRangeLeft(false)
{
    // The base constructor leaves the type undefined, so it is set here.
    m_Type = TYPE_CONDITIONAL;
    // get_child and get throw when the element or a required attribute is missing or cannot be
    // converted. get_optional gives an empty value in those cases, so an absent limit becomes
    // NoLimit and an absent threshold becomes 0.
    const boost::property_tree::ptree& Attributes = Properties.get_child("Parameters.<xmlattr>");
    m_Parameters.setSampleTime(Attributes.get<int>("SampleTime_ms"));
    m_Parameters.setInitialSetpoint(Attributes.get<double>("Setpoint"));
    m_Parameters.setLowerLimit(
        Attributes.get_optional<double>("LowerLimit").value_or(CConditionalParameters::NoLimit));
    m_Parameters.setUpperLimit(
        Attributes.get_optional<double>("UpperLimit").value_or(CConditionalParameters::NoLimit));
    m_Parameters.setThreshold(Attributes.get_optional<double>("Threshold").value_or(0.0));
    m_Parameters.setDisabledU(Attributes.get<int>("U_Disabled"));
    // Later parameter sets replace only m_Parameters and leave this set point as it is.
    m_Setpoint = m_Parameters.initialSetpoint();
}

bool CConditionalControlLoop::valueOutOfRange(double Value)
{
    CControlLoopElementGuard Guard(this);
    if (!std::isfinite(Value)) {
        return true;
    }
    const double Upper = m_Parameters.getUpperLimit();
    const double Lower = m_Parameters.getLowerLimit();
    // The NoLimit test switches off one side only: with Upper at NoLimit and Lower at 10, a value
    // of 1e12 is in range and 9 is out.
    if (Value > Upper && Upper != CConditionalParameters::NoLimit) {
        return true;
    }
    return Value < Lower && Lower != CConditionalParameters::NoLimit;
}

bool CConditionalControlLoop::valueReenteredRange(double Value)
{
    CControlLoopElementGuard Guard(this);
    const double Upper = m_Parameters.getUpperLimit();
    const double Lower = m_Parameters.getLowerLimit();
    const double Threshold = m_Parameters.getThreshold();
    // Example with limits 10 and 50 and threshold 2: 11 and 49 are in range but have not
    // re-entered; 12.5 and 47 have.
    const bool AboveLower = Value > Lower + Threshold || Lower == CConditionalParameters::NoLimit;
    const bool BelowUpper = Value < Upper - Threshold || Upper == CConditionalParameters::NoLimit;
    return AboveLower && BelowUpper;
}

void CConditionalControlLoop::calculateOutput()
{
    CControlLoopElementGuard Guard(this);
    requireInput();
    requireOutput();
    const double Y = m_ActualValueInput->readInputValue();
    // Example with limits 10 and 50, threshold 2, set point 30 and disabled U 0: Y of 55 writes 0
    // and sets the flag, 49 still writes 0, and 47 clears the flag and writes 30. A Y that is not
    // finite always takes this branch.
    if (valueOutOfRange(Y)) {
        m_SafeRangeLeft = true;
        m_U = m_Parameters.getDisabledU();
    } else if (m_SafeRangeLeft) {
        if (valueReenteredRange(Y)) {
            m_SafeRangeLeft = false;
            m_U = m_Setpoint;
        } else {
            m_U = m_Parameters.getDisabledU();
        }
    } else {
        m_U = m_Setpoint;
    }
    // write skips a value equal to the last one passed on, so a steady U reaches the output once.
    m_ControlValueOutput->write(m_U);
}

int CConditionalControlLoop::sampleTime_ms()
{
    CControlLoopElementGuard Guard(this);
    return m_Parameters.getSampleTime();
}

std::string CConditionalControlLoop::getTypeName()
{
    return "Vxl::CConditional";
}

void CConditionalControlLoop::setParameters(const CControlParameters& Parameters)
{
    // The type is checked before locking; on a wrong type the set is left unchanged, and the error
    // is logged before the throw.
    const CConditionalParameters* Conditional = dynamic_cast<const CConditionalParameters*>(&Parameters);
    if (!Conditional) {
        const std::string Message = "Parameters is not of type Vxl::CConditionalParameters";
        logExceptionThrown("std::invalid_argument", Message);
        throw std::invalid_argument(Message);
    }
    CControlLoopElementGuard Guard(this);
    m_Parameters = *Conditional;
}

CControlParameters& CConditionalControlLoop::controlParameters()
{
    // Returns the loop's own set without taking the lock, so changes made through the reference
    // act on the loop directly.
    return m_Parameters;
}

double CConditionalControlLoop::actualValue()
{
    CControlLoopElementGuard Guard(this);
    requireInput();
    return m_ActualValueInput->readInputValue();
}

CConditionalParameters CConditionalControlLoop::parameters()
{
    CControlLoopElementGuard Guard(this);
    return m_Parameters;
}

} // namespace Vxl
