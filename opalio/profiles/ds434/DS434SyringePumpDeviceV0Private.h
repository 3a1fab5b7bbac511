#pragma once
// Private part of the older-firmware syringe-pump proxy.
#include <opalio/profiles/ds434/DS434PumpProxyPrivate.h>
#include <opalio/profiles/ds434/DS434SyringePumpDeviceV0.h>

#include <atomic>

namespace Kelvo {
namespace DS434Pump {

class CSyringePumpDeviceV0Private : public CSyringePumpProxyCore {
public:
    explicit CSyringePumpDeviceV0Private(CSyringePumpDeviceV0* q);

    // Received pump status: events 3 and 2 for the watched channel's bit.
    void handlePumpStatusChange();
    // A running calibration ends when the pump stops: finished unless the
    // pump is then in the Error state.
    void setCalbirationStateFromPumpState(bool PumpMoving);

    CSyringePumpDeviceV0* q_ptr;
    const int16_t ControlledPumpChannel = 0;
    // Written by initPump on the caller's thread and by the pump-status
    // handler on the event thread; read without a lock.
    std::atomic<eCalibrationState> CalibrationState{CalibrationInvalid};
};

} // namespace DS434Pump
} // namespace Kelvo
