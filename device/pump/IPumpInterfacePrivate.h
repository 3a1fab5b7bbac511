#pragma once
// Private data shared by every pump; the private classes of the pumps derive
// from it.
#include <device/pump/IPumpInterface.h>

namespace Vxl {

class IPumpInterfacePrivate {
public:
    explicit IPumpInterfacePrivate(IPumpInterface* Pump = nullptr) : q_ptr(Pump) {}
    virtual ~IPumpInterfacePrivate() = default;
    IPumpInterfacePrivate(const IPumpInterfacePrivate&) = delete;
    IPumpInterfacePrivate& operator=(const IPumpInterfacePrivate&) = delete;

    IPumpInterface* q_ptr;
    // The last commanded flow, signed, in the drive's velocity units.
    double FlowCacheInVelocityUnits = 0.0;
    // Accumulated volume when the current dosing began and at which it ends;
    // equal values mean flow mode (no volume target).
    double AccumulatedVolumeStart = 0.0;
    double AccumulatedVolumeTarget = 0.0;
    // Not owned.
    IValve* Valve = nullptr;
};

} // namespace Vxl
