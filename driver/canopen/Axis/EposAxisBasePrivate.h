#pragma once
// Private part of the EPOS axis base: the long move under way and its timer.
#include <driver/canopen/Axis/AxisCANopenDS402Private.h>

#include <common/SiUnits.h>
#include <kelvo/AlarmTimer.h>

#include <cstdint>
#include <memory>

namespace Kelvo {
namespace Epos {
class CEposDriveBase;
}
} // namespace Kelvo

namespace Vxl {

class CEposAxisBase;

// The continuation timer; its owner stops it and waits for a running tick
// before the axis is torn down.
class CContinueMoveTimer : public Kelvo::CAlarmTimer {
public:
    using Kelvo::CAlarmTimer::CAlarmTimer;
    using Kelvo::CAlarmTimer::stopAndWait;
};

class CEposAxisBasePrivate : public CAxisCANopenDS402Private {
public:
    // Interval of the continuation timer: 5/9 of the 377 487.36 s one
    // segment takes, so each tick comes while the segment still runs.
    static constexpr uint32_t ContinueMoveIntervalMs = 209715200;

    CEposAxisBasePrivate();
    ~CEposAxisBasePrivate() override;

    Kelvo::Epos::CEposDriveBase* eposCANopenDrive() const;
    // Force: stop at once. Otherwise only a timer started more than
    // 300 000 ms ago is stopped. Callers hold the device lock.
    void stopContinueMoveTimer(bool Force);
    // Starts the timer unless it runs (then its start time stays).
    void startContinueMoveTimer();

    // Final target and velocity of the long move under way, each in the
    // axis unit in force when the move was commanded; a velocity of exactly
    // 0 in (0, 1, 1) means stopped.
    SiUnits::CValueWithUnit TargetCache{0.0, 0, SiUnits::METERS, SiUnits::PER_SECOND};
    SiUnits::CValueWithUnit VelocityCache{0.0, 0, SiUnits::METERS, SiUnits::PER_SECOND};
    // Created by the axis (the axis is its handler), on the default manager.
    std::unique_ptr<CContinueMoveTimer> ContinueMoveTimer;
    // Monotonic milliseconds of the last start.
    uint64_t ContinueMoveTimerStartTime = 0;
};

} // namespace Vxl
