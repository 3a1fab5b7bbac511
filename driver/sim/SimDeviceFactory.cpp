#include <driver/sim/SimDeviceFactory.h>

#include <core/Environment.h>
#include <core/IBus.h>
#include <core/IDeviceInterface.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>

#include <memory>

namespace Vxl {

// Builds a simulated device through the subclass's createSimDevice, configures it and attaches it
// to "SimulatedBus". A unique_ptr owns the device until it is attached, so a throw from any step
// frees it.
IDeviceInterface* CSimDeviceFactory::createObjectImpl(const boost::property_tree::ptree& Properties)
{
    const std::string Name = deviceNameFromProperties(Properties);
    std::unique_ptr<IDeviceInterface> Device(createSimDevice(Name));
    // A null result throws before setProperties could dereference it.
    CNullPointerException::throwIfNull(Device.get(), "Factory " + getTypeName() + " created no device " + Name);
    Device->setProperties(Properties);
    CEnvironment::getInstance()->getBusPtr("SimulatedBus")->addDevice(Device.get());
    return Device.release();
}

} // namespace Vxl
