#pragma once
// Registration of the simulated drivers with the environment: the factory of
// the simulated bus, the nine simulated device factories, and the bus
// "SimulatedBus" on which every simulated device sits.

namespace Vxl {

// The slot of the environment's registerFactories signal.
struct RegisterSimFactories {
    void operator()() const;
};

// Connects one more registration slot to the current environment; the bus C
// API calls it after each environment shutdown.
void registerSimPlugin();

} // namespace Vxl
