#pragma once
// Map of the plug-ins a registry has loaded, keyed by file path. Each plug-in
// is loaded and asked to register once per registry. Header-only; needs Qt.
#include <kelvo/Plugin.h>

#include <map>
#include <string>

namespace Kelvo {

template <class Registry>
class CPluginRegistryBase {
public:
    typedef std::map<std::string, CPlugin<Registry>> tPluginMap;

    virtual ~CPluginRegistryBase() = default;

    // Loads Filename unless it is loaded already and lets it register with
    // the registry; load failures propagate as std::runtime_error.
    void loadPlugin(const std::string& Filename)
    {
        if (m_LoadedPlugins.count(Filename) != 0) {
            return;
        }
        CPlugin<Registry> Plugin(Filename);
        auto Inserted = m_LoadedPlugins.emplace(Filename, Plugin).first;
        Inserted->second.registerPlugin(static_cast<Registry&>(*this));
    }

    // Drops every handle; libraries whose last handle goes are unloaded.
    void clearLoadedPlugins() { m_LoadedPlugins.clear(); }

    const tPluginMap& loadedPlugins() const { return m_LoadedPlugins; }

protected:
    tPluginMap m_LoadedPlugins;
};

} // namespace Kelvo
