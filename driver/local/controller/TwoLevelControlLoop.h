#pragma once
// On/off control with hysteresis: U is one of two levels, switched down when
// the actual value rises above set point + upper offset and switched up when
// it falls below set point - lower offset.
#include <driver/local/controller/ControlLoop.h>
#include <driver/local/controller/ControlParameters.h>

#include <boost/property_tree/ptree_fwd.hpp>

namespace Vxl {

class CTwoLevelControlLoop : public IControlLoop {
public:
    // From the loop's element: the attributes of its child Parameters.
    explicit CTwoLevelControlLoop(const boost::property_tree::ptree& Properties);

    void calculateOutput() override;
    int sampleTime_ms() override;
    std::string getTypeName() override;
    // Refuses a set that is not a CTwoLevelParameters.
    void setParameters(const CControlParameters& Parameters) override;
    CControlParameters& controlParameters() override;
    double actualValue() override;

    CTwoLevelParameters parameters();

private:
    CTwoLevelParameters m_Parameters;
};

} // namespace Vxl
