#pragma once
// Homing of a simulated axis: a run arms a one-shot 2000 ms alarm, whose
// expiry zeroes the axis position and stops the axis.
#include <device/axis/IHomingInterface.h>

#include <kelvo/AlarmTimer.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace Vxl {

class CSimAxis;

class CSimHomingInterface : public IHomingInterface, public Kelvo::IAlarmHandler {
public:
    explicit CSimHomingInterface(CSimAxis* Axis);
    ~CSimHomingInterface() override;

    // The switch speed and the offset are kept; NaN and infinity raise
    // COutOfRangeException("Homing switch speed of <axis> out of range." or
    // "Homing offset of <axis> out of range.") and keep the value before.
    void setHomingSwitchSpeed(double Speed) override;
    double getHomingSwitchSpeed() override;
    void setHomingIndexSpeed(double Speed) override;
    void setHomingOffset(double Offset) override;
    double getHomingOffset() override;
    // Connection check, then starts (or restarts) the run.
    void findHome() override;
    void findHome(int Method) override;
    void setHomingMethod(int Method) override;
    // True when no run is pending.
    bool isHomingAttained() override;
    bool processAlarm(Kelvo::CAlarmTimer* pAlarmTimer) override;

    // Ends homing for good: stops the timer and waits for an alarm under
    // way. The axis calls it before its state goes away, without its lock.
    void shutdown();

private:
    mutable std::mutex m_TimerMutex;
    std::unique_ptr<Kelvo::CAlarmTimer> m_AlarmTimer;
    std::atomic<double> m_HomingSwitchSpeed;
    std::atomic<double> m_HomingOffset;
    CSimAxis* m_Axis;
};

} // namespace Vxl
