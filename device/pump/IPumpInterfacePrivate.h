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
    // False until the first dosing or flow began: nothing has been dosed yet,
    // whatever the accumulated volume reads.
    bool DosingBegun = false;
    // Enters a dosing (or, with Target equal to Start, a flow) that begins at
    // the accumulated volume Start. The caller holds the device lock.
    void beginDosing(double Start, double Target)
    {
        AccumulatedVolumeStart = Start;
        AccumulatedVolumeTarget = Target;
        DosingBegun = true;
    }
    // Not owned.
    IValve* Valve = nullptr;
};

} // namespace Vxl
