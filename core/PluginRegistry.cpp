/*
 * Builds the plug-in search directories and loads each listed plug-in that is found as a shared
 * library, through the base registry's loadPlugin. It takes the bus and device factories that
 * plug-ins hand back and stores them in the environment's registries. Search paths are collected
 * at the start of each loadPlugins call, so a path added later only counts for later calls.
 */
#include <core/PluginRegistry.h>

#include <core/Environment.h>

#include <common/FileSearcher.h>

#include <kelvo/Env.h>

#include <boost/algorithm/string/join.hpp>
#include <boost/filesystem.hpp>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

namespace Vxl {

namespace {

// The logger is fetched by name on each call; log4cplus returns the same logger for the same name.
log4cplus::Logger envLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("EnvLogger"));
}

} // namespace

IPluginManager::~IPluginManager()
{
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("CtorDtorLogger")), "DTOR IPluginManager");
}

CPluginRegistry::CPluginRegistry(CEnvironment* Environment) : m_Environment(Environment) {}

bool CPluginRegistry::addPluginSearchPath(const std::string& Path)
{
    return m_UserPluginSearchPaths.insert(Path).second;
}

std::string CPluginRegistry::pluginDirectoryPath()
{
    // The path is computed on the first call and reused after that; initialization of a
    // function-local static is thread-safe since C++11.
    static const std::string Path = Kelvo::getApplicationDirPath() + "/plugins/vorlixcan";
    return Path;
}

std::vector<std::string> CPluginRegistry::pluginSearchPaths(const boost::property_tree::ptree& Properties) const
{
    std::vector<std::string> Paths;
    const std::string Configured = Properties.get<std::string>("Environment.PluginDirectory", std::string());
    // An empty PluginDirectory is skipped without a message, and so is one that does not exist
    // after environment variable substitution.
    if (!Configured.empty()) {
        const std::string Directory = Kelvo::Env::substituteEnvironmentVars(Configured);
        if (boost::filesystem::exists(Directory)) {
            Paths.push_back(Directory);
        }
    }
    Paths.push_back(pluginDirectoryPath());
    Paths.push_back(repositoryLibsPath() + "/plugins/vorlixcan");
    // User paths come last and in the std::set's sorted order, not the order they were added:
    // adding "/b" then "/a" yields "/a", "/b". Duplicates between the sources are not removed.
    Paths.insert(Paths.end(), m_UserPluginSearchPaths.begin(), m_UserPluginSearchPaths.end());
    return Paths;
}

void CPluginRegistry::loadPlugins(const boost::property_tree::ptree& Properties)
{
    CFileSearcher Searcher;
    const std::vector<std::string> SearchPaths = pluginSearchPaths(Properties);
    for (const auto& Path : SearchPaths) {
        Searcher.addSearchPath(Path);
    }
    const auto PluginList = Properties.get_child_optional("PluginList");
    if (!PluginList) {
        return;
    }
    // Only children tagged Plugin count. Their text is the bare name, so "canopen" is searched as
    // "canopen.so".
    for (const auto& Entry : *PluginList) {
        if (Entry.first != "Plugin") {
            continue;
        }
        const std::string FileName = pluginFileName(Entry.second.data());
        std::string FullPath;
        Searcher.findFilePath(FileName, &FullPath);
        if (FullPath.empty()) {
            // Skipped below like a file that is no shared library; this line
            // tells a user with EnvLogger at TRACE which file was missing where.
            LOG4CPLUS_TRACE(envLogger(), "Plugin " << FileName << " not found in the plugin search directories: "
                                                   << boost::algorithm::join(SearchPaths, ", "));
        }
        // An empty path also fails here, because the status of "" is not a regular file, so a
        // plug-in that was not found is skipped.
        if (!isSharedLibrary(FullPath)) {
            continue;
        }
        // Catching errors per plug-in lets the remaining entries load after one fails.
        try {
            loadPlugin(FullPath);
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(envLogger(),
                            "Loading plugin " << FileName << " caused the following error: " << e.what());
        } catch (...) {
            LOG4CPLUS_ERROR(envLogger(), "Loading plugin " << FileName << " caused an unknown error.");
        }
    }
}

void CPluginRegistry::registerBus(IBusFactory* BusFactory)
{
    if (!BusFactory) {
        LOG4CPLUS_ERROR(envLogger(), "PluginRegistry: null bus factory ignored.");
        return;
    }
    // Ownership passes to the shared_ptr before put, so from here on the factory is shared with
    // the registry.
    std::shared_ptr<IBusFactory> Factory(BusFactory);
    const std::string TypeName = Factory->getTypeName();
    m_Environment->getBusFactoryRegistry().put(Factory);
    LOG4CPLUS_TRACE(envLogger(), "PluginRegistry: bus factory " << TypeName << " registered.");
}

void CPluginRegistry::registerDevice(IDeviceFactory* DeviceFactory)
{
    if (!DeviceFactory) {
        LOG4CPLUS_ERROR(envLogger(), "PluginRegistry: null device factory ignored.");
        return;
    }
    std::shared_ptr<IDeviceFactory> Factory(DeviceFactory);
    const std::string TypeName = Factory->getTypeName();
    m_Environment->getDeviceFactoryRegistry().put(Factory);
    LOG4CPLUS_TRACE(envLogger(), "PluginRegistry: device factory " << TypeName << " registered.");
}

std::string repositoryLibsPath()
{
    const char* Prefix = std::getenv("local_prefix");
    return std::string(Prefix ? Prefix : "") + "/lib";
}

std::string sharedLibraryExtension()
{
    return ".so";
}

std::string pluginFileName(const std::string& PluginName)
{
    return PluginName + sharedLibraryExtension();
}

bool isSharedLibrary(const std::string& FileName)
{
    boost::system::error_code Error;
    // The error_code overload reports a missing or unreadable path as not a regular file instead
    // of throwing.
    if (!boost::filesystem::is_regular_file(boost::filesystem::status(FileName, Error))) {
        LOG4CPLUS_TRACE(envLogger(), "No regular file: " << FileName);
        return false;
    }
    // extension() takes the part after the last dot. "libx.SO" gives ".so" after lowering and
    // matches; "libx.so.1" gives ".1" and does not.
    std::string Extension = boost::filesystem::path(FileName).extension().string();
    std::transform(Extension.begin(), Extension.end(), Extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (Extension == sharedLibraryExtension()) {
        LOG4CPLUS_TRACE(envLogger(), "Shared library found: " << FileName);
        return true;
    }
    LOG4CPLUS_TRACE(envLogger(), "No shared library: " << FileName);
    return false;
}

} // namespace Vxl
