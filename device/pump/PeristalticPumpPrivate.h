#pragma once
// Private data of the peristaltic pump.
#include <device/pump/IPumpInterfacePrivate.h>
#include <device/pump/PeristalticPump.h>
#include <device/pump/PumpSiUnits.h>

#include <kelvo/AlarmTimer.h>

#include <atomic>
#include <memory>

namespace Vxl {

// The volume timer of time-controlled dosing; the pump waits for a running
// expiry before its parts are torn down.
class CPumpVolumeTimer : public Kelvo::CAlarmTimer {
public:
    using Kelvo::CAlarmTimer::CAlarmTimer;
    ~CPumpVolumeTimer() override { stopAndWait(); }

    // Stops the timer and waits until a running expiry has returned (unless
    // called from that expiry).
    void stopAndWaitForExpiry() { stopAndWait(); }
};

class CPeristalticPumpPrivate : public IPumpInterfacePrivate, public Kelvo::IAlarmHandler {
public:
    CPeristalticPumpPrivate();
    ~CPeristalticPumpPrivate() override;

    // Stops the pump when a time-controlled dosing is over.
    bool processAlarm(Kelvo::CAlarmTimer* Timer) override;

    CPeristalticPumpTube Tube{1.0};
    // 100 ms, one cycle, the default timer manager.
    CPumpVolumeTimer VolumeTimer;
    eVolumeMode VolumeMode = VOLUME_POSITION_CONTROLLED;
    std::shared_ptr<CPumpDriveSiUnits> SiUnits;
    // The pump, for the expiry; null once its destruction has begun.
    std::atomic<CPeristalticPump*> Pump{nullptr};
};

} // namespace Vxl
