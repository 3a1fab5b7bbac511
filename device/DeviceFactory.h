#pragma once
// Base of the device factories whose devices have a simulated twin: a device
// element with Simulated true is handed to the factory of the simulated type.
#include <core/IDeviceFactory.h>

namespace Vxl {

class CDeviceFactory : public IDeviceFactory {
public:
    ~CDeviceFactory() override;

    std::string getTypeName() const override = 0;
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override = 0;
    // The simulated twin when Simulated is "1" or "true", else the real device.
    IDeviceInterface* createObject(const boost::property_tree::ptree& Properties) override;
    // Type name of the factory that builds the simulated twin; never null.
    virtual const char* simulatedTypeName() const = 0;

    // Has the simulated factory build the device on the bus "SimulatedBus".
    IDeviceInterface* createSimDevice(const boost::property_tree::ptree& Properties);
};

} // namespace Vxl
