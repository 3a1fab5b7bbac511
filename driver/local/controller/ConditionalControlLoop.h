#pragma once
// Passes the set point through as control value while the actual value lies
// inside an allowed range; writes the disabled control value while it is
// outside, or has not come back inside by the hysteresis margin.
#include <driver/local/controller/ControlLoop.h>
#include <driver/local/controller/ControlParameters.h>

#include <boost/property_tree/ptree_fwd.hpp>

namespace Vxl {

class CConditionalControlLoop : public IControlLoop {
public:
    // From the loop's element: the attributes of its child Parameters.
    explicit CConditionalControlLoop(const boost::property_tree::ptree& Properties);

    void calculateOutput() override;
    int sampleTime_ms() override;
    std::string getTypeName() override;
    // Refuses a set that is not a CConditionalParameters.
    void setParameters(const CControlParameters& Parameters) override;
    CControlParameters& controlParameters() override;
    double actualValue() override;

    CConditionalParameters parameters();

    // Above a set upper limit or below a set lower limit; a value that is
    // not finite is out of range.
    bool valueOutOfRange(double Value);
    // Inside the range narrowed by the threshold on every limited side.
    bool valueReenteredRange(double Value);

private:
    bool m_SafeRangeLeft;
    CConditionalParameters m_Parameters;
};

} // namespace Vxl
