#pragma once
// The environment's registry of created buses, keyed by bus name.
#include <common/ObjectRegistryBase.h>
#include <core/IBus.h>

#include <memory>
#include <string>

namespace Vxl {

class CBusRegistry : public CObjectRegistryBase<IBus> {
public:
    // False when the name is taken (the first bus stays); an empty name
    // throws CConfigurationException.
    bool put(std::shared_ptr<IBus> BusObject);
    // Throws CConfigurationException "Bus <name> does not exist in bus
    // registry" after logging it.
    std::shared_ptr<IBus> get(const std::string& Name) const;
};

} // namespace Vxl
