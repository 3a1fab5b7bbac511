/*
 * Implements the part shared by every control loop: the mode byte with its enabled and manual
 * bits, the set point, the fixed and last control values, the input and output elements, and the
 * listener set, all under the element's recursive lock. process is the per-sample entry: in
 * automatic mode it hands over to the type's calculateOutput, then informs the listeners.
 * setEnabled, setManualMode and writeFixedControlValue decide whether the output gets the
 * disabled, the fixed or the calculated value. Missing elements raise std::logic_error before the
 * mode or the stored values change.
 */
#include <driver/local/controller/ControlLoop.h>

#include <driver/local/controller/ControlParameters.h>

#include <common/Exceptions.h>

#include <stdexcept>
#include <vector>

namespace Vxl {

namespace {

[[noreturn]] void throwMissing(const char* Message)
{
    logExceptionThrown("std::logic_error", Message);
    throw std::logic_error(Message);
}

} // namespace

// A mode of 0 means disabled and automatic.
IControlLoop::IControlLoop()
    : m_Type(TYPE_UNDEFINED), m_Mode(0), m_Setpoint(0.0), m_U(0.0), m_FixedControlValue(0.0)
{
}

IControlLoop::~IControlLoop() = default;

void IControlLoop::writeOutputValue(double Value)
{
    writeSetpoint(Value);
}

void IControlLoop::setModeBit(eModeBits Bit, bool On)
{
    if (On) {
        // maskOf shifts by the enum value, so BIT_ENABLED is mask 2 and BIT_MANUAL is mask 4;
        // enabled and manual together give m_Mode 6.
        m_Mode = static_cast<uint8_t>(m_Mode | maskOf(Bit));
    } else {
        m_Mode = static_cast<uint8_t>(m_Mode & ~maskOf(Bit));
    }
}

void IControlLoop::requireInput() const
{
    if (!m_ActualValueInput) {
        throwMissing("Control loop has no input element");
    }
}

void IControlLoop::requireOutput() const
{
    if (!m_ControlValueOutput) {
        throwMissing("Control loop has no output element");
    }
}

void IControlLoop::setEnabled(bool Enabled)
{
    CControlLoopElementGuard Guard(this);
    if (Enabled == isEnabled()) {
        return;
    }
    // The output is checked before the mode bit changes, so a loop without an output keeps its old
    // state when this throws.
    requireOutput();
    setModeBit(BIT_ENABLED, Enabled);
    m_ControlValueOutput->setEnabled(Enabled);
    if (Enabled) {
        // Enabling writes the fixed value only in manual mode; in automatic mode the next process
        // writes the calculated value.
        writeFixedControlValue(m_FixedControlValue);
    } else {
        m_U = controlParameters().getDisabledU();
        m_ControlValueOutput->write(m_U);
    }
}

void IControlLoop::init()
{
    CControlLoopElementGuard Guard(this);
    // The argument is always the current state, so setEnabled takes its early return.
    setEnabled(modeBit(BIT_ENABLED));
}

void IControlLoop::setInput(LoopInInterfacePtr Input)
{
    CControlLoopElementGuard Guard(this);
    m_ActualValueInput = std::move(Input);
}

void IControlLoop::setOutput(LoopOutInterfacePtr Output)
{
    CControlLoopElementGuard Guard(this);
    m_ControlValueOutput = std::move(Output);
}

ControlLoopElementPtr IControlLoop::inputElement()
{
    CControlLoopElementGuard Guard(this);
    return std::dynamic_pointer_cast<IControlLoopElement>(m_ActualValueInput);
}

ControlLoopElementPtr IControlLoop::outputElement()
{
    CControlLoopElementGuard Guard(this);
    return std::dynamic_pointer_cast<IControlLoopElement>(m_ControlValueOutput);
}

double IControlLoop::readSetpoint()
{
    CControlLoopElementGuard Guard(this);
    return m_Setpoint;
}

void IControlLoop::writeSetpoint(double Setpoint)
{
    CControlLoopElementGuard Guard(this);
    m_Setpoint = Setpoint;
}

void IControlLoop::writeFixedControlValue(double Value)
{
    CControlLoopElementGuard Guard(this);
    const bool WritesNow = modeBit(BIT_ENABLED) && modeBit(BIT_MANUAL);
    if (WritesNow) {
        requireOutput();
    }
    // The value is stored even when it is not written, so a later switch to enabled and manual
    // writes it.
    m_FixedControlValue = Value;
    if (WritesNow) {
        m_U = Value;
        m_ControlValueOutput->write(Value);
    }
}

void IControlLoop::setManualMode(bool Manual)
{
    CControlLoopElementGuard Guard(this);
    if (Manual && modeBit(BIT_ENABLED)) {
        requireOutput();
    }
    setModeBit(BIT_MANUAL, Manual);
    writeFixedControlValue(m_FixedControlValue);
}

bool IControlLoop::isEnabled()
{
    CControlLoopElementGuard Guard(this);
    return modeBit(BIT_ENABLED);
}

void IControlLoop::process()
{
    CControlLoopElementGuard Guard(this);
    const bool Calculates = modeBit(BIT_ENABLED) && !modeBit(BIT_MANUAL);
    if (Calculates) {
        requireInput();
        requireOutput();
    } else if (!m_Listeners.empty()) {
        requireInput();
    }
    if (Calculates) {
        calculateOutput();
    }
    callActualValueListeners();
}

double IControlLoop::readControlValue()
{
    CControlLoopElementGuard Guard(this);
    return m_U;
}

void IControlLoop::addActualValueListener(IControlLoopValueListener* Listener)
{
    // Null is ignored; the set keeps each pointer once, and the loop never deletes a listener.
    if (!Listener) {
        return;
    }
    CControlLoopElementGuard Guard(this);
    m_Listeners.insert(Listener);
}

void IControlLoop::removeActualValueListener(IControlLoopValueListener* Listener)
{
    CControlLoopElementGuard Guard(this);
    m_Listeners.erase(Listener);
}

void IControlLoop::callActualValueListeners()
{
    CControlLoopElementGuard Guard(this);
    if (m_Listeners.empty()) {
        return;
    }
    const std::vector<IControlLoopValueListener*> Listeners(m_Listeners.begin(), m_Listeners.end());
    for (IControlLoopValueListener* Listener : Listeners) {
        // The lock stays held during every callback; since it is recursive, a callback may call
        // back into this loop on the same thread.
        Listener->onActualValueChanged(actualValue());
    }
}

} // namespace Vxl
