#pragma once
// Loop elements for tests: an input whose value the test sets or scripts, an
// output that records what reaches it, a minimal concrete loop and a
// recording listener.
#include <driver/local/controller/ControlLoop.h>
#include <driver/local/controller/ControlParameters.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <deque>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace VxlLoopTest {

// Returns Value, or the next scripted value while the script lasts.
class ScriptedInput : public Vxl::ILoopIn {
public:
    double readInputValue() override
    {
        Vxl::CControlLoopElementGuard Guard(this);
        ++Reads;
        if (!Script.empty()) {
            Value = Script.front();
            Script.pop_front();
        }
        return Value;
    }

    double Value = 0.0;
    std::deque<double> Script;
    int Reads = 0;
};

class RecordingOutput : public Vxl::ILoopOut {
public:
    void writeOutputValue(double Value) override
    {
        if (FailWrites) {
            throw std::runtime_error("output failed");
        }
        Writes.push_back(Value);
    }
    void setEnabled(bool Enabled) override { EnableCalls.push_back(Enabled); }

    std::vector<double> Writes;
    std::vector<bool> EnableCalls;
    bool FailWrites = false;
};

// U = w - y; parameters kept as a PID set, whose DisabledU the tests set.
class TestLoop : public Vxl::IControlLoop {
public:
    TestLoop() : m_Parameters("test") {}

    void calculateOutput() override
    {
        ++Calculations;
        m_U = m_Setpoint - m_ActualValueInput->readInputValue();
        m_ControlValueOutput->write(m_U);
    }
    int sampleTime_ms() override { return 10; }
    std::string getTypeName() override { return "TestLoop"; }
    void setParameters(const Vxl::CControlParameters& Parameters) override
    {
        m_Parameters = Vxl::CPIDParameters(Parameters.data(), Parameters.name());
    }
    Vxl::CControlParameters& controlParameters() override { return m_Parameters; }
    double actualValue() override { return m_ActualValueInput->readInputValue(); }

    int Calculations = 0;

private:
    Vxl::CPIDParameters m_Parameters;
};

class RecordingListener : public Vxl::IControlLoopValueListener {
public:
    void onActualValueChanged(double ActualValue) override
    {
        Values.push_back(ActualValue);
        if (OnCall) {
            OnCall();
        }
    }

    std::vector<double> Values;
    std::function<void()> OnCall;
};

inline boost::property_tree::ptree parseXml(const std::string& Text)
{
    std::istringstream Stream(Text);
    boost::property_tree::ptree Tree;
    boost::property_tree::read_xml(Stream, Tree);
    return Tree;
}

} // namespace VxlLoopTest
