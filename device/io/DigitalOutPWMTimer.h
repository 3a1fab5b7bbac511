#pragma once
// Software PWM of one digital output channel: on at the start of each cycle,
// off when the on duration has passed; 0 % and 100 % hold the output
// permanently off or on without timer activity.
#include <common/PWMTimer.h>

#include <cstdint>
#include <memory>

namespace Kelvo {
class CAlarmTimerManager;
}

namespace Vxl {

class CDigitalOutChannel;

class CDigitalOutPWMTimer : public IPWMAlarmHandler {
public:
    // The manager all PWM timers share unless given another; filled on
    // first use. Every timer on it keeps it alive, so it outlives them all.
    static std::shared_ptr<Kelvo::CAlarmTimerManager> PwmTimerManager;

    // A null TimerManager selects defaultDigOutPWMTimerManager(). The output
    // is not written.
    explicit CDigitalOutPWMTimer(CDigitalOutChannel* DigitalOutChannel,
                                 Kelvo::CAlarmTimerManager* TimerManager = nullptr);

    // Switches run on the timer manager's thread; a failing switch is
    // logged on the device logger and the timer runs on.
    void onCycleDurationExpired(CPWMTimer* pwmTimer) override;
    void onOnDurationExpired(CPWMTimer* pwmTimer) override;

    // Returns only after a switch running on another thread has finished;
    // the output keeps its last state.
    virtual ~CDigitalOutPWMTimer();

    CDigitalOutPWMTimer(const CDigitalOutPWMTimer&) = delete;
    CDigitalOutPWMTimer& operator=(const CDigitalOutPWMTimer&) = delete;

    virtual void setCycleDuration(uint32_t CycleDuration_ms);
    virtual void setOnDuration(uint32_t OnDuration_ms);
    // Enters PWM mode.
    virtual void start();
    // Leaves PWM mode; the output is always left off.
    virtual void stop();
    virtual bool isPWMActive() const;

    void setPWMDutyCycle(uint32_t DutyCycle);
    // A duty cycle above 100 counts as 100.
    void safeSetPWMDutyCycle(uint32_t DutyCycle);
    // PulseCount pulses of Duration_ms, Distance_ms apart, independent of
    // PWM mode.
    void triggerPulse(uint32_t Duration_ms, uint32_t PulseCount, uint32_t Distance_ms);

    static Kelvo::CAlarmTimerManager* defaultDigOutPWMTimerManager();

private:
    static std::shared_ptr<Kelvo::CAlarmTimerManager> sharedDefaultManager();
    void startPWMTimer();
    void forceDigitalOutputPermanentlyOn();
    void forceDigitalOutputPermanentlyOff();
    void switchOutput(bool On) noexcept;

    CPWMTimer* m_PWMTimer;
    CDigitalOutChannel* m_Channel;
    bool m_PWMActive;
    // Keeps the shared manager alive while this timer exists.
    std::shared_ptr<Kelvo::CAlarmTimerManager> m_SharedManager;
};

} // namespace Vxl
