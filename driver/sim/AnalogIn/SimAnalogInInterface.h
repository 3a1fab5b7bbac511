#pragma once
// How simulation code sets the ideal values of simulated analog inputs.
#include <boost/property_tree/ptree_fwd.hpp>

#include <cstdint>

namespace Vxl {

class ISimAnalogInInterface {
public:
    virtual ~ISimAnalogInInterface() = default;
    virtual void setSimulatedInput(uint8_t Channel, double Value) = 0;
    // Sets every channel from the children "AnalogInValues.Channel<N>".
    virtual void setInputsFromProperties(const boost::property_tree::ptree& Properties) = 0;
};

} // namespace Vxl
