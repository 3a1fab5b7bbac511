#pragma once
// The abstract control loop: mode, set point, control value, input and
// output elements, the sample step and actual-value listeners. A loop is
// itself a loop output: writing an output value into a loop sets its set
// point, so loops cascade.
#include <driver/local/controller/ControlLoopElement.h>

#include <cstdint>
#include <set>
#include <string>

namespace Vxl {

class CControlParameters;

// Receives the actual value of a loop at every sample.
class IControlLoopValueListener {
public:
    virtual ~IControlLoopValueListener() = default;
    virtual void onActualValueChanged(double ActualValue) = 0;
};

class IControlLoop : public ILoopOut {
public:
    enum eType : uint32_t {
        TYPE_UNDEFINED = 0,
        TYPE_PID = 1,
        TYPE_CONDITIONAL = 2,
        TYPE_TWO_LEVEL = 3,
        TYPE_FUZZY = 4
    };

    enum eModeBits { BIT_ENABLED = 1, BIT_MANUAL = 2 };

    IControlLoop();

    // Sets the set point (a loop as output of an outer loop takes the outer
    // loop's control value as its set point).
    void writeOutputValue(double Value) override;
    ~IControlLoop() override;
    void setEnabled(bool Enabled) override;
    // Re-applies the enabled state; writes nothing.
    void init() override;
    // Reads the input, computes U and writes it to the output.
    virtual void calculateOutput() = 0;
    virtual void setInput(LoopInInterfacePtr Input);
    virtual void setOutput(LoopOutInterfacePtr Output);
    // The input or output as an element, or empty.
    virtual ControlLoopElementPtr inputElement();
    virtual ControlLoopElementPtr outputElement();
    virtual double readSetpoint();
    virtual void writeSetpoint(double Setpoint);
    virtual void writeFixedControlValue(double Value);
    virtual void setManualMode(bool Manual);
    virtual bool isEnabled();
    // One sample: the calculation when enabled and automatic, then the
    // listeners.
    virtual void process();
    virtual int sampleTime_ms() = 0;
    virtual double readControlValue();
    virtual std::string getTypeName() = 0;
    virtual void setParameters(const CControlParameters& Parameters) = 0;
    virtual CControlParameters& controlParameters() = 0;
    virtual void addActualValueListener(IControlLoopValueListener* Listener);
    virtual void removeActualValueListener(IControlLoopValueListener* Listener);
    virtual double actualValue() = 0;

    eType controlType() const { return m_Type; }
    // Calls every listener with a freshly read actual value. The walk goes
    // over a copy of the listener set: listeners added or removed from a
    // callback take effect from the next walk.
    void callActualValueListeners();

protected:
    static constexpr uint8_t maskOf(eModeBits Bit) { return static_cast<uint8_t>(1u << Bit); }
    bool modeBit(eModeBits Bit) const { return (m_Mode & maskOf(Bit)) != 0; }
    void setModeBit(eModeBits Bit, bool On);

    // Throw std::logic_error when the element is missing.
    void requireInput() const;
    void requireOutput() const;

    eType m_Type;
    std::set<IControlLoopValueListener*> m_Listeners;
    LoopInInterfacePtr m_ActualValueInput;
    LoopOutInterfacePtr m_ControlValueOutput;
    uint8_t m_Mode;
    double m_Setpoint;
    double m_U;
    double m_FixedControlValue;
};

} // namespace Vxl
