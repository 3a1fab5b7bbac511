#pragma once
// Software pulse-width modulator on an alarm timer: alternates an on phase
// and an off phase and tells a handler at each edge.
#include <kelvo/AlarmTimer.h>

#include <cstdint>
#include <memory>

namespace Vxl {

class CPWMTimer;
class CPWMTimerPrivate;

class IPWMAlarmHandler {
public:
    // A new cycle begins: the on phase starts.
    virtual void onCycleDurationExpired(CPWMTimer* pTimer) = 0;
    // The on phase ends: the off phase starts.
    virtual void onOnDurationExpired(CPWMTimer* pTimer) = 0;

protected:
    ~IPWMAlarmHandler() = default;
};

// Durations are checked whenever they are set and at start(): the cycle must
// be non-zero and at least as long as the on phase (std::range_error otherwise).
// Changes made while the timer runs take effect at the next edge.
//
// Destroy the timer from a thread other than the one running its handler,
// and never while holding a lock that the handler takes: the destructor
// waits for a running edge to finish.
class CPWMTimer : public Kelvo::CAlarmTimer {
public:
    // Does not validate the durations; names the timer "Vxl::CPWMTimer".
    CPWMTimer(uint32_t CycleDuration_ms, uint32_t OnDuration_ms, IPWMAlarmHandler* Handler,
              Kelvo::CAlarmTimerManager* Manager);
    // Both durations 0; set them before start().
    CPWMTimer(IPWMAlarmHandler* Handler, Kelvo::CAlarmTimerManager* Manager);
    ~CPWMTimer() override;

    void start() override;
    bool alarm() override;
    virtual void onCycleDurationExpired();
    virtual void onOnDurationExpired();
    virtual void setCycleDuration(uint32_t CycleDuration_ms);
    virtual void setOnDuration(uint32_t OnDuration_ms);

    uint32_t cycleDuration_ms() const;
    uint32_t onDuration_ms() const;

    // On-duration = Percent * cycle / 100 (truncated); above 100 % fails the check.
    void setPWMDutyCycle(uint32_t Percent);
    // The same with Percent limited to 100.
    void safeSetPWMDutyCycle(uint32_t Percent);
    // PulseCount pulses of Duration_ms, Distance_ms apart; then the timer stops.
    void triggerPulse(uint32_t Duration_ms, uint32_t PulseCount, uint32_t Distance_ms);

private:
    std::unique_ptr<CPWMTimerPrivate> d;
};

} // namespace Vxl
