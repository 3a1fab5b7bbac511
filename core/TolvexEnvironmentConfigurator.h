#pragma once
// Reads a configuration directory into the environment: device_properties.xml
// and then the file of every plug-in configuration it lists.
#include <string>

namespace Vxl {

class TolvexEnvironmentConfiguratorPrivate;

class CTolvexEnvironmentConfigurator {
public:
    CTolvexEnvironmentConfigurator();
    ~CTolvexEnvironmentConfigurator();

    CTolvexEnvironmentConfigurator(const CTolvexEnvironmentConfigurator&) = delete;
    CTolvexEnvironmentConfigurator& operator=(const CTolvexEnvironmentConfigurator&) = delete;

    // Throws CConfigurationException for a missing directory or file; parse
    // and path errors of the property tree propagate.
    void configureEnvironment(const std::string& ConfigPath);

private:
    TolvexEnvironmentConfiguratorPrivate* d;
};

} // namespace Vxl
