#pragma once
// Registration of the local drivers with the environment: the factories of
// the host-side channels, the local devices and the local bus, and the bus
// "LocalBus" on which every local device hangs.

namespace Vxl {

// The slot of the environment's registerFactories signal.
struct RegisterLocalFactories {
    void operator()() const;
};

// Connects one more registration slot to the current environment; the bus C
// API calls it after each environment shutdown.
void registerLocalPlugin();

} // namespace Vxl
