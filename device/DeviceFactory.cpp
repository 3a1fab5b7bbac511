/*
 * Chooses between a real and a simulated device. createObject sends elements marked Simulated to
 * createSimDevice, which looks up the factory named by simulatedTypeName in the device factory
 * registry. That factory builds from a copy of the properties whose Bus is SimulatedBus, and every
 * other element goes to the base factory.
 */
#include <device/DeviceFactory.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>

namespace Vxl {

CDeviceFactory::~CDeviceFactory() = default;

IDeviceInterface* CDeviceFactory::createObject(const boost::property_tree::ptree& Properties)
{
    const auto Simulated = Properties.get_optional<std::string>("Simulated");
    // Only the exact texts "1" and "true" select the twin; "True", "yes" or an absent property
    // build the real device.
    if (Simulated && (*Simulated == "1" || *Simulated == "true")) {
        return createSimDevice(Properties);
    }
    return IDeviceFactory::createObject(Properties);
}

IDeviceInterface* CDeviceFactory::createSimDevice(const boost::property_tree::ptree& Properties)
{
    const char* TypeName = simulatedTypeName();
    const std::string SimType = TypeName ? TypeName : "";
    const auto SimFactory = deviceFactoryRegistry().getVal(SimType);
    // A null type name becomes the empty key, and a missing factory throws a configuration
    // exception.
    if (!SimFactory) {
        throw CConfigurationException("Factory " + SimType + " does not exist in factory registry");
    }
    // The copy leaves the caller's tree with its own Bus value.
    boost::property_tree::ptree SimProperties = Properties;
    SimProperties.put("Bus", "SimulatedBus");
    return SimFactory->createObject(SimProperties);
}

} // namespace Vxl
