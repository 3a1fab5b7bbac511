/*
 * Builds a two-level controller from the attributes of the Parameters child and runs one
 * hysteresis step per sample. U starts at the disabled value, so calculateOutput switches nothing
 * until U equals one of the two levels. The methods that touch the elements or copy the parameters
 * take the element guard first.
 */
#include <driver/local/controller/TwoLevelControlLoop.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>

#include <stdexcept>

namespace Vxl {

CTwoLevelControlLoop::CTwoLevelControlLoop(const boost::property_tree::ptree& Properties)
{
    m_Type = TYPE_TWO_LEVEL;
    // get_child and get<> throw when the child or an attribute is missing or cannot be converted,
    // so the loop is never built from a partial set.
    const boost::property_tree::ptree& Attributes = Properties.get_child("Parameters.<xmlattr>");
    m_Parameters.setSampleTime(Attributes.get<int>("SampleTime_ms"));
    m_Parameters.setInitialSetpoint(Attributes.get<double>("Setpoint"));
    m_Parameters.setLowerThresholdOffset(Attributes.get<double>("LowerThreshold"));
    m_Parameters.setUpperThresholdOffset(Attributes.get<double>("UpperThreshold"));
    // The two levels are read as int, so a fractional level in the configuration fails the
    // conversion.
    m_Parameters.setControlValueUp(Attributes.get<int>("U_Up"));
    m_Parameters.setControlValueDown(Attributes.get<int>("U_Down"));
    m_Parameters.setDisabledU(Attributes.get<double>("U_Disabled"));
    m_U = m_Parameters.getDisabledU();
    m_Setpoint = m_Parameters.initialSetpoint();
}

void CTwoLevelControlLoop::calculateOutput()
{
    CControlLoopElementGuard Guard(this);
    requireInput();
    requireOutput();
    const double Up = m_Parameters.getControlValueUp();
    const double Down = m_Parameters.getControlValueDown();
    // With set point 20, upper offset 2 and lower offset 1, U at Up switches to Down once Y
    // exceeds 22. It switches back to Up once Y falls below 19; values in between keep the current
    // level.
    if (m_U == Up) {
        const double Y = m_ActualValueInput->readInputValue();
        if (Y > m_Setpoint + m_Parameters.getUpperThresholdOffset()) {
            m_U = Down;
            m_ControlValueOutput->write(Down);
        }
    }
    // This check also runs right after a switch down in the same call. It reads Y again, so a
    // value already below the lower threshold switches back up within the same sample.
    if (m_U == Down) {
        const double Y = m_ActualValueInput->readInputValue();
        if (Y < m_Setpoint - m_Parameters.getLowerThresholdOffset()) {
            m_U = Up;
            m_ControlValueOutput->write(Up);
        }
    }
}

int CTwoLevelControlLoop::sampleTime_ms()
{
    CControlLoopElementGuard Guard(this);
    return m_Parameters.getSampleTime();
}

std::string CTwoLevelControlLoop::getTypeName()
{
    return "Vxl::CTwoLevelControlLoop";
}

void CTwoLevelControlLoop::setParameters(const CControlParameters& Parameters)
{
    // The type is checked before the guard is taken, so a refused set leaves m_Parameters
    // untouched.
    const CTwoLevelParameters* TwoLevel = dynamic_cast<const CTwoLevelParameters*>(&Parameters);
    if (!TwoLevel) {
        const std::string Message = "Parameters is not of type Vxl::CTwoLevelParameters";
        logExceptionThrown("std::invalid_argument", Message);
        throw std::invalid_argument(Message);
    }
    CControlLoopElementGuard Guard(this);
    // Only the set is replaced; m_U and m_Setpoint keep their current values.
    m_Parameters = *TwoLevel;
}

CControlParameters& CTwoLevelControlLoop::controlParameters()
{
    // Unlike the other accessors, this one takes no guard.
    return m_Parameters;
}

double CTwoLevelControlLoop::actualValue()
{
    CControlLoopElementGuard Guard(this);
    requireInput();
    return m_ActualValueInput->readInputValue();
}

CTwoLevelParameters CTwoLevelControlLoop::parameters()
{
    CControlLoopElementGuard Guard(this);
    return m_Parameters;
}

} // namespace Vxl
