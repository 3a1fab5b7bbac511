#pragma once
// A first-order lag (gain 1, time constant T) that simulates a plant: the
// loop writes its control value into it and reads the plant's output back as
// its actual value.
#include <driver/local/controller/ControlLoopElement.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace Vxl {

class CPT1Element : public ILoopInOut {
public:
    typedef std::function<std::chrono::steady_clock::time_point()> tClock;

    // T in seconds; the name is not kept. A T that is not a positive finite
    // number counts as 1 s.
    CPT1Element(const std::string& Name, double TimeConstant_s, tClock Clock = tClock());
    // T from the child TimeConstant_s (1 s when missing or not a number).
    explicit CPT1Element(const boost::property_tree::ptree& Properties, tClock Clock = tClock());

    ~CPT1Element() override;
    // Advances the output to now and returns it.
    double readInputValue() override;
    void init() override;
    // Advances the output to now, then takes Value as the new input; a value
    // that is not finite is not taken (one warning per run).
    void writeOutputValue(double Value) override;

private:
    void advance();

    double m_TimeConstant_s;
    double m_Input;
    double m_ActualValue;
    tClock m_Clock;
    // When the output was last brought up to date.
    std::chrono::steady_clock::time_point m_LastUpdate;
    bool m_NonFiniteRun = false;
};

} // namespace Vxl
