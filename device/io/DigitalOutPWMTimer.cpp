/*
 * Implements software PWM by wrapping a CPWMTimer whose cycle and on-duration callbacks switch the
 * channel on and off through switchOutput. A timer manager is created lazily under a mutex and
 * shared, and each timer holds a reference to it. The duration and duty-cycle setters forward to
 * the CPWMTimer and then reapply through startPWMTimer. startPWMTimer acts only in PWM mode,
 * forcing the output off at a 0 ms on duration, on when the on duration equals the cycle, and
 * otherwise starting the timer. Callers serialise these calls with the device lock.
 */
#include <device/io/DigitalOutPWMTimer.h>

#include <core/IDeviceInterface.h>
#include <device/io/DigitalOutChannel.h>
#include <device/io/DigitalOutInterface.h>
#include <kelvo/AlarmTimer.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <exception>
#include <mutex>

namespace Vxl {

// Set once by sharedDefaultManager and never reset; every timer using it also holds its own copy.
std::shared_ptr<Kelvo::CAlarmTimerManager> CDigitalOutPWMTimer::PwmTimerManager;

namespace {
// A function-local static is built on first call, so the mutex exists regardless of static
// initialisation order across files.
std::mutex& defaultManagerMutex()
{
    static std::mutex Mutex;
    return Mutex;
}
} // namespace

std::shared_ptr<Kelvo::CAlarmTimerManager> CDigitalOutPWMTimer::sharedDefaultManager()
{
    std::lock_guard<std::mutex> Lock(defaultManagerMutex());
    // Only the first caller creates the manager; later callers get the same one.
    if (!PwmTimerManager) {
        PwmTimerManager = Kelvo::CAlarmTimer::createTimerManager();
    }
    return PwmTimerManager;
}

Kelvo::CAlarmTimerManager* CDigitalOutPWMTimer::defaultDigOutPWMTimerManager()
{
    return sharedDefaultManager().get();
}

CDigitalOutPWMTimer::CDigitalOutPWMTimer(CDigitalOutChannel* DigitalOutChannel,
                                         Kelvo::CAlarmTimerManager* TimerManager)
    : m_PWMTimer(nullptr)
    , m_Channel(DigitalOutChannel)
    , m_PWMActive(false)
{
    // A manager passed in by the caller is used as given and not retained here.
    if (!TimerManager) {
        m_SharedManager = sharedDefaultManager();
        TimerManager = m_SharedManager.get();
    }
    // Created last, so the shared manager is already held before the CPWMTimer uses it.
    m_PWMTimer = new CPWMTimer(this, TimerManager);
}

CDigitalOutPWMTimer::~CDigitalOutPWMTimer()
{
    // m_SharedManager is destroyed after this body, so the manager still exists while the
    // CPWMTimer is deleted.
    delete m_PWMTimer;
}

// This runs on the timer thread. Nothing may escape a noexcept function, so every failure,
// including one while logging, is swallowed.
void CDigitalOutPWMTimer::switchOutput(bool On) noexcept
{
    try {
        m_Channel->writeOn(On);
    } catch (...) {
        try {
            std::string Reason = "unknown exception";
            try {
                // Rethrowing the active exception lets a std::exception supply its message.
                throw;
            } catch (const std::exception& e) {
                Reason = e.what();
            } catch (...) {
            }
            log4cplus::Logger Logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("VxlDeviceLogger"));
            // The raw device pointer is used, so the device logger is chosen whenever any device
            // is bound. Otherwise "VxlDeviceLogger" is used.
            if (IIoDeviceInterface* Io = m_Channel->IRemoteIoChannel::IoInterface()) {
                if (IDeviceInterface* Device = Io->device()) {
                    Logger = Device->deviceLogger();
                }
            }
            LOG4CPLUS_ERROR(Logger, "PWM switch " << (On ? "on" : "off") << " of digital output channel "
                                                  << m_Channel->getName() << " failed: " << Reason);
        } catch (...) {
        }
    }
}

// Each cycle starts with the output on.
void CDigitalOutPWMTimer::onCycleDurationExpired(CPWMTimer*)
{
    switchOutput(true);
}

void CDigitalOutPWMTimer::onOnDurationExpired(CPWMTimer*)
{
    switchOutput(false);
}

// The setters reapply immediately so that a change to or from 0 % or 100 % takes effect while PWM
// mode is on.
void CDigitalOutPWMTimer::setCycleDuration(uint32_t CycleDuration_ms)
{
    m_PWMTimer->setCycleDuration(CycleDuration_ms);
    startPWMTimer();
}

void CDigitalOutPWMTimer::setOnDuration(uint32_t OnDuration_ms)
{
    m_PWMTimer->setOnDuration(OnDuration_ms);
    startPWMTimer();
}

void CDigitalOutPWMTimer::setPWMDutyCycle(uint32_t DutyCycle)
{
    m_PWMTimer->setPWMDutyCycle(DutyCycle);
    startPWMTimer();
}

void CDigitalOutPWMTimer::safeSetPWMDutyCycle(uint32_t DutyCycle)
{
    m_PWMTimer->safeSetPWMDutyCycle(DutyCycle);
    startPWMTimer();
}

void CDigitalOutPWMTimer::start()
{
    // The flag must be set first, because startPWMTimer does nothing without it.
    m_PWMActive = true;
    startPWMTimer();
}

void CDigitalOutPWMTimer::stop()
{
    m_PWMActive = false;
    // The flag is cleared and the timer stopped before the off write, so a throwing writeOn still
    // leaves PWM stopped.
    m_PWMTimer->stop();
    m_Channel->writeOn(false);
}

bool CDigitalOutPWMTimer::isPWMActive() const
{
    return m_PWMActive;
}

void CDigitalOutPWMTimer::triggerPulse(uint32_t Duration_ms, uint32_t PulseCount, uint32_t Distance_ms)
{
    m_PWMTimer->triggerPulse(Duration_ms, PulseCount, Distance_ms);
}

void CDigitalOutPWMTimer::startPWMTimer()
{
    // Example: with a 100 ms cycle, on 0 gives permanently off, on 100 gives permanently on, and
    // on 30 starts the timer. A timer that is already running is not restarted and is left to pick
    // up the new durations.
    if (!isPWMActive()) {
        return;
    }
    if (m_PWMTimer->onDuration_ms() == 0) {
        forceDigitalOutputPermanentlyOff();
    } else if (m_PWMTimer->cycleDuration_ms() == m_PWMTimer->onDuration_ms()) {
        forceDigitalOutputPermanentlyOn();
    } else if (!m_PWMTimer->isStarted()) {
        m_PWMTimer->start();
    }
}

void CDigitalOutPWMTimer::forceDigitalOutputPermanentlyOn()
{
    // The timer is stopped first so that it no longer drives the output after the forced write.
    m_PWMTimer->stop();
    m_Channel->writeOn(true);
}

void CDigitalOutPWMTimer::forceDigitalOutputPermanentlyOff()
{
    m_PWMTimer->stop();
    m_Channel->writeOn(false);
}

} // namespace Vxl
