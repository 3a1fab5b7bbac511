/*
 * Reads a configuration directory into the singleton environment: device_properties.xml first,
 * then one <name>.xml per PluginList entry, adding each file's Plugin.vorlixCAN subtree. A missing
 * file stops the run with CConfigurationException. Configuration already added from earlier files
 * stays in place.
 */
#include <core/TolvexEnvironmentConfigurator.h>

#include <core/BoostPropertyConfigurator.h>
#include <core/Environment.h>

#include <common/Exceptions.h>

#include <kelvo/Env.h>

#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace Vxl {

namespace {

[[noreturn]] void throwConfigurationError(const std::string& Message)
{
    logExceptionThrown("CConfigurationException", Message);
    throw CConfigurationException(Message);
}

bool fileExists(const boost::filesystem::path& Path)
{
    boost::system::error_code Error;
    // The error_code overload turns a permission or I/O error into false instead of an exception.
    return boost::filesystem::exists(Path, Error) && !Error;
}

log4cplus::Logger cApiLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CApiLogger"));
}

} // namespace

class TolvexEnvironmentConfiguratorPrivate {
public:
    void parseDevicePropertyFile(const boost::filesystem::path& DevicePropertiesPath,
                                 boost::property_tree::ptree& DeviceProperties)
    {
        // Environment variables are initialized before the environment reads its
        // Properties.vorlixCAN subtree from the file. The same file is then parsed again into
        // DeviceProperties for the plug-in list.
        Kelvo::Env::initEnvironmentVars();
        CEnvironment::getInstance()->initializeFromFile(DevicePropertiesPath.string(), "Properties.vorlixCAN");
        LOG4CPLUS_TRACE(cApiLogger(), "Reading device properties from " << DevicePropertiesPath.string());
        readConfigurationFile(DevicePropertiesPath.string(), DeviceProperties);
    }

    void parsePluginProperties(const boost::filesystem::path& ConfigPath, const std::string& PluginName)
    {
        const boost::filesystem::path PluginFile = ConfigPath / (PluginName + ".xml");
        LOG4CPLUS_TRACE(cApiLogger(), "Reading plugin properties from " << PluginFile.string());
        if (!fileExists(PluginFile)) {
            throwConfigurationError("Plugin property file " + PluginFile.string() + " does not exist.");
        }
        boost::property_tree::ptree PluginProperties;
        readConfigurationFile(PluginFile.string(), PluginProperties);
        // A plug-in file without a Plugin.vorlixCAN subtree adds nothing, and no message is
        // logged.
        if (auto Root = PluginProperties.get_child_optional("Plugin.vorlixCAN")) {
            CEnvironment::getInstance()->addConfiguration(*Root);
        }
    }
};

CTolvexEnvironmentConfigurator::CTolvexEnvironmentConfigurator() : d(new TolvexEnvironmentConfiguratorPrivate) {}

CTolvexEnvironmentConfigurator::~CTolvexEnvironmentConfigurator()
{
    delete d;
}

void CTolvexEnvironmentConfigurator::configureEnvironment(const std::string& ConfigPath)
{
    boost::system::error_code Error;
    // With the error_code overload, an unreadable path also reports false and leads to the same
    // exception.
    if (!boost::filesystem::is_directory(ConfigPath, Error)) {
        throwConfigurationError("Configuration path path " + ConfigPath + " is not a directory.");
    }
    const boost::filesystem::path DevicePropertiesPath = boost::filesystem::path(ConfigPath) / "device_properties.xml";
    if (!fileExists(DevicePropertiesPath)) {
        throwConfigurationError("Device property file " + DevicePropertiesPath.string() + " does not exist.");
    }
    boost::property_tree::ptree DeviceProperties;
    d->parseDevicePropertyFile(DevicePropertiesPath, DeviceProperties);
    // get_child throws ptree_bad_path when the file has no Properties.Core.PluginList.
    for (const auto& Entry : DeviceProperties.get_child("Properties.Core.PluginList")) {
        // Boost's XML parser keeps comments as children named <xmlcomment>, and skipping them
        // keeps comment text from being taken as a plug-in name. Any other child name counts as an
        // entry, in file order.
        if (Entry.first != "<xmlcomment>") {
            d->parsePluginProperties(ConfigPath, Entry.second.data());
        }
    }
}

} // namespace Vxl
