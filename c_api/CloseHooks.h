#pragma once
// Work that must be done before the configured system goes away: VXB_Close
// runs the hooks before it disconnects the devices, VXB_Open before it
// shuts the environment down. Libraries that keep state bound to devices
// (the pump library's batch schedulers) register here when they are loaded.
#include <c_api/vorlixCAN_Bus_API.h>

namespace Vxl {
namespace CApi {

typedef void (*CloseHook)();

// Adds a hook (once; a hook already registered is kept once).
VXB_API void registerCloseHook(CloseHook Hook);
VXB_API void unregisterCloseHook(CloseHook Hook);
// Runs every hook in the order of registration; a failing hook is logged on
// "CApiLogger" and the others still run.
VXB_API void runCloseHooks() noexcept;

} // namespace CApi
} // namespace Vxl
