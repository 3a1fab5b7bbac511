#pragma once
// Registration of the CANopen drivers with the environment: the CANopen bus
// factory, the CANopen device factories and the SocketCAN controller
// factory.

namespace Vxl {

// The slot of the environment's registerFactories signal.
struct RegisterCANopenFactories {
    void operator()() const;
};

// Connects one more registration slot to the current environment; the bus C
// API calls it after each environment shutdown.
void registerCANopenPlugin();

} // namespace Vxl
