#pragma once
// The environment's registry of created I/O channels, keyed by channel name.
#include <common/ObjectRegistryBase.h>
#include <core/IIoChannelInterface.h>

#include <memory>

namespace Vxl {

class CIoChannelRegistry : public CObjectRegistryBase<IIoChannelInterface> {
public:
    // False when the name is taken (the first channel stays); an empty name
    // throws CConfigurationException.
    bool put(std::shared_ptr<IIoChannelInterface> Channel);
};

} // namespace Vxl
