#pragma once
// Registration of the device model's factories with the environment: the
// valves and pumps built from other devices (the continuous-flow pump
// included), and the generic I/O channels.

namespace Vxl {

// The slot of the environment's registerFactories signal; puts every factory
// of the device model into the environment's registries.
struct RegisterDeviceFactories {
    void operator()() const;
};

// Connects one more registration slot to the environment (creating it on
// first use), behind the slots already connected. Returns true.
bool connectSignals();

// Calls connectSignals(); the bus C API calls it after each environment
// shutdown, before the driver libraries connect their registrations.
bool registerDevicePlugin();

} // namespace Vxl
