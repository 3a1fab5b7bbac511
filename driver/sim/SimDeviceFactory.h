#pragma once
// Base of the simulated device factories: creates the device by name,
// configures it and attaches it to the bus "SimulatedBus".
#include <core/IDeviceFactory.h>

#include <string>

namespace Vxl {

class CSimDeviceFactory : public IDeviceFactory {
public:
    // A failing step (name, setProperties, missing "SimulatedBus") throws
    // and leaves nothing behind.
    IDeviceInterface* createObjectImpl(const boost::property_tree::ptree& Properties) override;
    // A new device of that name, owned by the caller.
    virtual IDeviceInterface* createSimDevice(const std::string& Name) = 0;
};

} // namespace Vxl
