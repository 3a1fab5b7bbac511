/*
 * Simulates a first-order lag plant on a clock. Each read or write first advances the output
 * toward the last accepted input, using the exact step response over the time since the last
 * update, so the result does not depend on how often the element is called. The clock can be
 * injected; without one the steady clock is used. Both entry points take the element's guard
 * before advancing.
 */
#include <driver/local/controller/PT1Element.h>

#include <boost/optional.hpp>
#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>

namespace Vxl {

namespace {

const double DefaultTimeConstant_s = 1.0;

// Passes a positive finite value through. Zero, negative, NaN or infinity become 1 s with a
// warning, so the division in advance() cannot produce infinity or NaN.
double checkedTimeConstant(double TimeConstant_s)
{
    if (std::isfinite(TimeConstant_s) && TimeConstant_s > 0.0) {
        return TimeConstant_s;
    }
    LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LocalLogger")),
                   "First-order element: time constant " << TimeConstant_s << " s is not positive, "
                                                         << DefaultTimeConstant_s << " s taken");
    return DefaultTimeConstant_s;
}

// Calling an empty std::function would throw, so a steady-clock lambda takes its place.
CPT1Element::tClock clockOrSteady(CPT1Element::tClock Clock)
{
    if (Clock) {
        return Clock;
    }
    return [] { return std::chrono::steady_clock::now(); };
}

} // namespace

// m_LastUpdate can be read from m_Clock here because m_Clock is declared, and so initialised,
// before it.
CPT1Element::CPT1Element(const std::string&, double TimeConstant_s, tClock Clock)
    : m_TimeConstant_s(checkedTimeConstant(TimeConstant_s)),
      m_Input(0.0),
      m_ActualValue(0.0),
      m_Clock(clockOrSteady(std::move(Clock))),
      m_LastUpdate(m_Clock())
{
}

// get_optional yields nothing for a missing or unparsable child, so both fall back to 1 s. The
// delegated constructor checks the value again, but it is already valid by then.
CPT1Element::CPT1Element(const boost::property_tree::ptree& Properties, tClock Clock)
    : CPT1Element(std::string(),
                  checkedTimeConstant(
                      Properties.get_optional<double>("TimeConstant_s").value_or(DefaultTimeConstant_s)),
                  std::move(Clock))
{
}

CPT1Element::~CPT1Element() = default;

void CPT1Element::advance()
{
    const std::chrono::steady_clock::time_point Now = m_Clock();
    const auto Elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(Now - m_LastUpdate).count();
    // When the clock has not moved or has gone back, the output and the timestamp stay as they
    // are.
    if (Elapsed_us > 0) {
        const double Elapsed_s = static_cast<double>(Elapsed_us) / 1e6;
        // Exact discretisation: with T 1 s, 1 s elapsed, input 10 and output 0, the factor is 1 -
        // e^-1 ≈ 0.632 and the output becomes 6.32. Two steps of 0.5 s reach the same 6.32 (3.935,
        // then 3.935 + 0.3935 × 6.065).
        m_ActualValue += (1.0 - std::exp(-Elapsed_s / m_TimeConstant_s)) * (m_Input - m_ActualValue);
        m_LastUpdate = Now;
    }
}

double CPT1Element::readInputValue()
{
    CControlLoopElementGuard Guard(this);
    advance();
    return m_ActualValue;
}

void CPT1Element::init() {}

void CPT1Element::writeOutputValue(double Value)
{
    CControlLoopElementGuard Guard(this);
    // Advancing first makes the time up to now count with the old input; the new input only counts
    // from this moment on.
    advance();
    // A value that is not finite would poison the simulated plant for good.
    if (std::isfinite(Value)) {
        m_NonFiniteRun = false;
        m_Input = Value;
    } else if (!m_NonFiniteRun) {
        m_NonFiniteRun = true;
        LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("LocalLogger")),
                       "First-order element: input " << Value << " not taken");
    }
}

} // namespace Vxl
