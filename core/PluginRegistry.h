#pragma once
// Loads the driver plug-ins a configuration names and lets them register
// their bus and device factories with the environment. A plug-in exports, with
// C linkage, int getEngineVersion() and void registerPlugin(Vxl::CPluginRegistry&).
#include <kelvo/PluginRegistryBase.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <set>
#include <string>
#include <vector>

namespace Vxl {

class CEnvironment;
class IBusFactory;
class IDeviceFactory;

// What a plug-in may call from its registerPlugin.
class IPluginManager {
public:
    virtual ~IPluginManager();
    // The registry takes ownership of the factory.
    virtual void registerBus(IBusFactory* BusFactory) = 0;
    virtual void registerDevice(IDeviceFactory* DeviceFactory) = 0;
};

class CPluginRegistry : public IPluginManager, public Kelvo::CPluginRegistryBase<CPluginRegistry> {
public:
    explicit CPluginRegistry(CEnvironment* Environment);

    // False when the path was added before.
    bool addPluginSearchPath(const std::string& Path);
    // The application directory + "/plugins/vorlixcan".
    static std::string pluginDirectoryPath();

    // The directories searched for the plug-ins of a configuration tree, in
    // search order.
    std::vector<std::string> pluginSearchPaths(const boost::property_tree::ptree& Properties) const;
    // Loads every PluginList.Plugin of the tree that is found as a shared
    // library; load errors are logged and skipped.
    void loadPlugins(const boost::property_tree::ptree& Properties);

    void registerBus(IBusFactory* BusFactory) override;
    void registerDevice(IDeviceFactory* DeviceFactory) override;

private:
    CEnvironment* m_Environment;
    std::set<std::string> m_UserPluginSearchPaths;
};

// The value of $local_prefix (empty when unset) + "/lib".
std::string repositoryLibsPath();
std::string sharedLibraryExtension();
std::string pluginFileName(const std::string& PluginName);
// A regular file (links followed) whose extension is ".so" in any case.
bool isSharedLibrary(const std::string& FileName);

} // namespace Vxl
