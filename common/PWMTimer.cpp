/*
 * Runs a two-phase PWM cycle on an alarm timer: each expiry flips a phase flag, sets the timer's
 * interval to the length of the phase that begins and tells the handler. The durations and the
 * flag live in a private object behind one mutex, so setters on other threads and the expiry path
 * see a consistent pair. Durations are checked when set and again in start(), and triggerPulse
 * reuses the same cycle with a limited count of expiries.
 */
#include <common/PWMTimer.h>

#include <common/Exceptions.h>

#include <kelvo/Mutex.h>

#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace Vxl {

class CPWMTimerPrivate {
public:
    CPWMTimerPrivate(CPWMTimer* Owner, IPWMAlarmHandler* Handler, uint32_t Cycle, uint32_t On)
        : q(Owner), OnDurationExpire(false), PWMAlarmHandler(Handler), CycleDuration_ms(Cycle),
          OnDuration_ms(On)
    {
    }

    // Empty when (Cycle, On) is a valid pair, else the error message.
    static std::string checkParams(uint64_t Cycle, uint64_t On)
    {
        // A zero cycle is refused; a cycle equal to the on-duration (100 %) passes and leaves an
        // off phase of 0 ms.
        if (Cycle == 0) {
            return "Cycle duration [0ms] not allowed";
        }
        if (Cycle < On) {
            return "Cycle duration [" + std::to_string(Cycle) + "] less than on-duration[" +
                   std::to_string(On) + "].";
        }
        return std::string();
    }

    static void fail(const std::string& Message)
    {
        logExceptionThrown("std::range_error", Message);
        throw std::range_error(Message);
    }

    void throwErrorOnInvalidParams(uint64_t Cycle, uint64_t On) const
    {
        const std::string Message = checkParams(Cycle, On);
        if (!Message.empty()) {
            fail(Message);
        }
    }

    CPWMTimer* q;
    bool OnDurationExpire; // the on phase runs; the next expiry ends it
    mutable Kelvo::CMutex TmrDataAccessLock;
    IPWMAlarmHandler* PWMAlarmHandler;
    uint32_t CycleDuration_ms;
    uint32_t OnDuration_ms;
};

// The first interval given to the base timer is Cycle - On, the off-phase length that alarm() also
// uses, so the first expiry begins the on phase.
CPWMTimer::CPWMTimer(uint32_t CycleDuration_ms, uint32_t OnDuration_ms,
                     IPWMAlarmHandler* Handler, Kelvo::CAlarmTimerManager* Manager)
    : Kelvo::CAlarmTimer(CycleDuration_ms - OnDuration_ms, 0, nullptr, Manager),
      d(new CPWMTimerPrivate(this, Handler, CycleDuration_ms, OnDuration_ms))
{
    setName("Vxl::CPWMTimer");
}

// Durations 0 and 0 fail the check in start() until both are set; this constructor sets no name.
CPWMTimer::CPWMTimer(IPWMAlarmHandler* Handler, Kelvo::CAlarmTimerManager* Manager)
    : Kelvo::CAlarmTimer(0, 0, nullptr, Manager), d(new CPWMTimerPrivate(this, Handler, 0, 0))
{
}

CPWMTimer::~CPWMTimer()
{
    // No edge may run on a half-destroyed timer: stop and wait for an edge
    // that the manager has already claimed or started.
    stopAndWait();
}

void CPWMTimer::start()
{
    {
        Kelvo::CGuard Guard(d->TmrDataAccessLock);
        // Checked under the lock so a setter on another thread cannot change one duration halfway;
        // the base start runs after the guard is released.
        d->throwErrorOnInvalidParams(d->CycleDuration_ms, d->OnDuration_ms);
    }
    Kelvo::CAlarmTimer::start();
}

bool CPWMTimer::alarm()
{
    // Both durations are read as one pair that passed the check.
    bool OnPhaseEnded;
    uint32_t Cycle;
    uint32_t On;
    {
        Kelvo::CGuard Guard(d->TmrDataAccessLock);
        Cycle = d->CycleDuration_ms;
        On = d->OnDuration_ms;
        OnPhaseEnded = d->OnDurationExpire;
        d->OnDurationExpire = !OnPhaseEnded;
    }
    // Example with cycle 1000 and on 250: the flag is false, so the interval becomes 250 and the
    // on phase starts; at the next expiry the flag is true, the interval becomes 750 and the off
    // phase starts.
    if (OnPhaseEnded) {
        setInterval(Cycle - On);
        onOnDurationExpired();
    } else {
        setInterval(On);
        onCycleDurationExpired();
    }
    return true;
}

void CPWMTimer::onCycleDurationExpired()
{
    // Without a handler the edge passes silently; subclasses may override these virtuals instead.
    if (d->PWMAlarmHandler) {
        d->PWMAlarmHandler->onCycleDurationExpired(this);
    }
}

void CPWMTimer::onOnDurationExpired()
{
    if (d->PWMAlarmHandler) {
        d->PWMAlarmHandler->onOnDurationExpired(this);
    }
}

void CPWMTimer::setCycleDuration(uint32_t CycleDuration_ms)
{
    std::string Error;
    {
        Kelvo::CGuard Guard(d->TmrDataAccessLock);
        // Check and store happen under one lock so the pair stays valid; the error is logged and
        // thrown only after the guard is released.
        Error = CPWMTimerPrivate::checkParams(CycleDuration_ms, d->OnDuration_ms);
        if (Error.empty()) {
            d->CycleDuration_ms = CycleDuration_ms;
        }
    }
    if (!Error.empty()) {
        CPWMTimerPrivate::fail(Error);
    }
}

void CPWMTimer::setOnDuration(uint32_t OnDuration_ms)
{
    std::string Error;
    {
        Kelvo::CGuard Guard(d->TmrDataAccessLock);
        Error = CPWMTimerPrivate::checkParams(d->CycleDuration_ms, OnDuration_ms);
        if (Error.empty()) {
            d->OnDuration_ms = OnDuration_ms;
        }
    }
    if (!Error.empty()) {
        CPWMTimerPrivate::fail(Error);
    }
}

uint32_t CPWMTimer::cycleDuration_ms() const
{
    Kelvo::CGuard Guard(d->TmrDataAccessLock);
    return d->CycleDuration_ms;
}

uint32_t CPWMTimer::onDuration_ms() const
{
    Kelvo::CGuard Guard(d->TmrDataAccessLock);
    return d->OnDuration_ms;
}

void CPWMTimer::setPWMDutyCycle(uint32_t Percent)
{
    const uint64_t Cycle = cycleDuration_ms();
    // Computed in 64 bits so Percent * Cycle cannot wrap: cycle 1000 at 25 % gives 250, at 150 %
    // gives 1500, which is rejected before narrowing.
    const uint64_t On = static_cast<uint64_t>(Percent) * Cycle / 100u;
    if (On > Cycle) {
        d->throwErrorOnInvalidParams(Cycle, On);
    }
    setOnDuration(static_cast<uint32_t>(On));
}

void CPWMTimer::safeSetPWMDutyCycle(uint32_t Percent)
{
    // For example 250 becomes 100, so the on-duration equals the whole cycle.
    setPWMDutyCycle(Percent > 100u ? 100u : Percent);
}

void CPWMTimer::triggerPulse(uint32_t Duration_ms, uint32_t PulseCount, uint32_t Distance_ms)
{
    // Two expiries per pulse; a count too large for the cycle counter is
    // limited rather than wrapped into an endless run.
    const uint64_t Expiries = 2ull * PulseCount;
    const uint64_t MaxExpiries = std::numeric_limits<uint32_t>::max() - 1u;
    // PulseCount 3 gives 6 expiries; 0x80000000 would give 2^32 and is limited to 4294967294.
    setCycleCount(static_cast<uint32_t>(Expiries > MaxExpiries ? MaxExpiries : Expiries));
    {
        // Cleared first so that the new cycle duration passes the check.
        Kelvo::CGuard Guard(d->TmrDataAccessLock);
        d->OnDuration_ms = 0;
    }
    // Example: an on-duration of 500 left over and a new cycle of 300 would fail without the
    // clearing; cycle is set before on so each step keeps cycle >= on.
    setCycleDuration(Duration_ms + Distance_ms);
    setOnDuration(Duration_ms);
    start();
}

} // namespace Vxl
