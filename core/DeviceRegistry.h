#pragma once
// The environment's registry of created devices, keyed by device name.
#include <common/DeviceRegistryBase.h>
#include <core/IDeviceInterface.h>

namespace Vxl {

using CDeviceRegistry = CDeviceRegistryBase<IDeviceInterface>;

} // namespace Vxl
