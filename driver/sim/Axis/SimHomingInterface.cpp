/*
 * Simulates homing with a timer: findHome checks the bus connection and starts an alarm of
 * HOMING_DURATION_MS, and processAlarm then zeroes the axis position and stops it.
 * isHomingAttained reports true while the timer is not started or is gone. m_TimerMutex guards the
 * timer pointer, which shutdown moves out and destroys; findHome, isHomingAttained and
 * processAlarm all check it for null. The switch speed and offset are atomics read without that
 * lock, and the index speed and homing method are only logged.
 */
#include <driver/sim/Axis/SimHomingInterface.h>

#include <driver/sim/Axis/SimAxis.h>
#include <driver/sim/Bus/SimBus.h>

#include <common/Exceptions.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cmath>
#include <exception>
#include <limits>
#include <string>

namespace Vxl {

namespace {

// Length of one simulated homing run.
const uint32_t HOMING_DURATION_MS = 2000;

log4cplus::Logger simLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger"));
}

// A homing value the axis keeps: NaN and infinity are out of range.
void throwIfNotFinite(double Value, const std::string& What, const std::string& AxisName)
{
    // Finite values pass; NaN or infinity is logged and thrown against the range [-max double, max
    // double], e.g. "Homing offset of X out of range.".
    if (std::isfinite(Value)) {
        return;
    }
    const double Max = std::numeric_limits<double>::max();
    const std::string Message = What + " of " + AxisName + " out of range.";
    logOutOfRangeThrown("COutOfRangeException", Value, -Max, Max, Message);
    throw COutOfRangeException(-Max, Value, Max, Message);
}

} // namespace

// Starts with switch speed 1000 and offset 0; the timer is built once here and only shutdown
// removes it.
CSimHomingInterface::CSimHomingInterface(CSimAxis* Axis)
    : m_AlarmTimer(std::make_unique<Kelvo::CAlarmTimer>(HOMING_DURATION_MS, 1, this, nullptr)),
      m_HomingSwitchSpeed(1000.0),
      m_HomingOffset(0.0),
      m_Axis(Axis)
{
    m_AlarmTimer->setName("CSimHomingInterface::m_AlarmTimer");
}

CSimHomingInterface::~CSimHomingInterface()
{
    // Waits for an alarm under way before the members it uses are destroyed.
    shutdown();
}

void CSimHomingInterface::setHomingSwitchSpeed(double Speed)
{
    throwIfNotFinite(Speed, "Homing switch speed", m_Axis->getName());
    m_HomingSwitchSpeed = Speed;
}

double CSimHomingInterface::getHomingSwitchSpeed()
{
    return m_HomingSwitchSpeed;
}

void CSimHomingInterface::setHomingIndexSpeed(double Speed)
{
    // The index speed is not stored.
    LOG4CPLUS_TRACE(simLogger(), m_Axis->getName() << " setHomingIndexSpeed(" << Speed);
}

void CSimHomingInterface::setHomingOffset(double Offset)
{
    throwIfNotFinite(Offset, "Homing offset", m_Axis->getName());
    m_HomingOffset = Offset;
    LOG4CPLUS_TRACE(simLogger(), m_Axis->getName() << " setHomingOffset(" << Offset);
}

double CSimHomingInterface::getHomingOffset()
{
    return m_HomingOffset;
}

void CSimHomingInterface::findHome()
{
    // Throws CDeviceAccessException when the axis has no simulated bus or the bus is disconnected;
    // the timer is then not started.
    CSimBus::checkConnection(m_Axis->simBus(), m_Axis->getName());
    {
        std::lock_guard<std::mutex> Lock(m_TimerMutex);
        // Null after shutdown, so findHome then only logs.
        if (m_AlarmTimer) {
            m_AlarmTimer->start();
        }
    }
    LOG4CPLUS_TRACE(simLogger(), m_Axis->getName() << " findHome()");
}

void CSimHomingInterface::findHome(int Method)
{
    CSimBus::checkConnection(m_Axis->simBus(), m_Axis->getName());
    {
        std::lock_guard<std::mutex> Lock(m_TimerMutex);
        if (m_AlarmTimer) {
            m_AlarmTimer->start();
        }
    }
    LOG4CPLUS_TRACE(simLogger(), m_Axis->getName() << " findHome() with method: " << Method);
}

void CSimHomingInterface::setHomingMethod(int Method)
{
    LOG4CPLUS_TRACE(simLogger(), m_Axis->getName() << " Set homing method to: " << Method);
}

bool CSimHomingInterface::isHomingAttained()
{
    std::lock_guard<std::mutex> Lock(m_TimerMutex);
    return !m_AlarmTimer || !m_AlarmTimer->isStarted();
}

bool CSimHomingInterface::processAlarm(Kelvo::CAlarmTimer* pAlarmTimer)
{
    {
        std::lock_guard<std::mutex> Lock(m_TimerMutex);
        // Ignores alarms from any other timer and any alarm after shutdown took the timer.
        if (!m_AlarmTimer || pAlarmTimer != m_AlarmTimer.get()) {
            return true;
        }
    }
    // Errors from zeroing the axis are logged as warnings and not thrown out of the alarm handler.
    try {
        m_Axis->zeroPositionAndStop();
    } catch (const std::exception& e) {
        LOG4CPLUS_WARN(simLogger(), "Homing of " << m_Axis->getName() << " failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_WARN(simLogger(), "Homing of " << m_Axis->getName() << " failed");
    }
    return false;
}

void CSimHomingInterface::shutdown()
{
    std::unique_ptr<Kelvo::CAlarmTimer> Timer;
    {
        std::lock_guard<std::mutex> Lock(m_TimerMutex);
        // Moves the timer out under the lock but destroys it after releasing it; an alarm under
        // way blocks on m_TimerMutex in processAlarm, so destroying under the lock would wait on
        // it forever.
        Timer = std::move(m_AlarmTimer);
    }
    // Destroying the timer stops it and waits for an alarm under way.
    Timer.reset();
}

} // namespace Vxl
