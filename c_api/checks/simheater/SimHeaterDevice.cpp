/*
 * Simulates a heater as one device with three one-channel parts: an analog input that answers the
 * modelled temperature as a raw Pt100 value, an analog output that holds the heating power in
 * percent and a digital output that enables the heater. All three reach the model through the
 * device, which advances the temperature under m_ModelMutex each time it is read or its inputs
 * change. An alarm timer, started on connection or on the first input read once the simulated bus
 * is connected, emits an input-changed event from the analog input on each tick. A factory builds
 * the device by name, and the plugin entry points register that factory.
 */
#include "SimHeaterDevice.h"

#include <common/Exceptions.h>
#include <common/Pt100Scaling.h>
#include <core/PluginRegistry.h>
#include <device/io/AnalogInInterface.h>
#include <device/io/AnalogOutInterface.h>
#include <device/io/DigitalOutInterface.h>
#include <driver/sim/Bus/SimBus.h>

#include <kelvo/TestClock.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace Vxl {

namespace {

log4cplus::Logger simLogger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger"));
}

// Every part has exactly one channel, number 0.
void throwIfNoChannel(uint32_t Channel)
{
    // A channel such as 1 throws std::out_of_range with "Channel number 1 out of range (max.
    // channel 0).".
    if (Channel == 0) {
        return;
    }
    std::ostringstream Message;
    Message << "Channel number " << Channel << " out of range (max. channel 0).";
    throw std::out_of_range(Message.str());
}

// A missing key yields Default. The whole text must parse, trailing blanks allowed: "12.5 " gives
// 12.5 and "12.5x" throws. The finiteness check also covers Default.
double finiteKey(const boost::property_tree::ptree& Properties, const std::string& Key, double Default)
{
    double Value = Default;
    if (const auto Text = Properties.get_optional<std::string>(Key)) {
        std::istringstream Stream(*Text);
        Stream >> Value;
        if (Stream.fail() || !(Stream >> std::ws).eof()) {
            throw CConfigurationException("Key " + Key + " of the simulated heater is not a number: " + *Text);
        }
    }
    if (!std::isfinite(Value)) {
        throw CConfigurationException("Key " + Key + " of the simulated heater is not a finite number");
    }
    return Value;
}

} // namespace

class CSimHeaterAnalogIn : public IAnalogInInterface {
public:
    CSimHeaterAnalogIn(const std::string& Name, CSimHeaterDevice* Heater)
        : IAnalogInInterface(Name), m_Heater(Heater)
    {
    }

    double readInput(uint8_t Channel) override
    {
        // Order: connection, channel, then start of the events, which does nothing when they
        // already run, then the value.
        m_Heater->requireConnection();
        throwIfNoChannel(Channel);
        m_Heater->startEvents();
        return m_Heater->rawInput();
    }
    uint32_t readStatus(uint8_t Channel) override
    {
        m_Heater->requireConnection();
        throwIfNoChannel(Channel);
        return 0;
    }
    uint16_t getNoOfChannels() const override { return 1; }
    IDeviceInterface* device() override { return m_Heater; }
    // Waits for a tick under way, so that no listener it took is called
    // after the slot has been changed.
    void setChannelEventListener(uint16_t Channel, Kelvo::IEventListener* Listener) override
    {
        std::lock_guard<std::recursive_mutex> Lock(m_EmitMutex);
        IAnalogInInterface::setChannelEventListener(Channel, Listener);
    }
    void emitInputChanged()
    {
        std::lock_guard<std::recursive_mutex> Lock(m_EmitMutex);
        emitChannelEvent(0, IRemoteIoChannel::EVENT_INPUT_CHANGED);
    }

private:
    CSimHeaterDevice* m_Heater;
    // Recursive, so the thread that holds it in emitInputChanged, for example in a listener, can
    // still change the listener without deadlock.
    std::recursive_mutex m_EmitMutex;
};

class CSimHeaterAnalogOut : public IAnalogOutInterface {
public:
    CSimHeaterAnalogOut(const std::string& Name, CSimHeaterDevice* Heater)
        : IAnalogOutInterface(Name), m_Heater(Heater)
    {
    }

    void writeOutput(uint32_t Channel, double Value) override
    {
        m_Heater->requireConnection();
        throwIfNoChannel(Channel);
        // Finite values outside 0 to 100 are stored unchanged; only the model clamps them, so 150
        // reads back as 150 but heats as 100.
        if (!std::isfinite(Value)) {
            throw COutOfRangeException(0.0, Value, 100.0, "Heating power of " + m_Heater->getName() + " is not finite.");
        }
        m_Heater->setPower(Value);
    }
    double readOutput(uint32_t Channel) override
    {
        m_Heater->requireConnection();
        throwIfNoChannel(Channel);
        return m_Heater->power();
    }
    uint16_t getNoOfChannels() const override { return 1; }
    IDeviceInterface* device() override { return m_Heater; }

private:
    CSimHeaterDevice* m_Heater;
};

class CSimHeaterDigitalOut : public IDigitalOutInterface {
public:
    CSimHeaterDigitalOut(const std::string& Name, CSimHeaterDevice* Heater)
        : IDigitalOutInterface(Name), m_Heater(Heater)
    {
    }

    // Switches the enable, then emits EVENT_ON_STATE_CHANGED on channel 0.
    void writeOutput(uint8_t Channel, bool On) override
    {
        m_Heater->requireConnection();
        throwIfNoChannel(Channel);
        m_Heater->setEnabled(On);
        // The event is emitted on every write, even when the state does not change.
        emitChannelEvent(0, IRemoteIoChannel::EVENT_ON_STATE_CHANGED);
    }
    // Only bit 0 exists; the other bits are ignored.
    void writeOutputs(uint32_t OutputMask, uint32_t States) override
    {
        m_Heater->requireConnection();
        // Unlike writeOutput, no channel event is emitted here.
        if (OutputMask & 1U) {
            m_Heater->setEnabled((States & 1U) != 0);
        }
    }
    uint32_t readOutputs() override
    {
        m_Heater->requireConnection();
        return m_Heater->enabled() ? 1U : 0U;
    }
    // Reads the state without checking the connection.
    bool isOn(uint8_t Channel) const override { return Channel == 0 && m_Heater->enabled(); }
    uint16_t getNoOfChannels() const override { return 1; }
    IDeviceInterface* device() override { return m_Heater; }

private:
    CSimHeaterDevice* m_Heater;
};

CSimHeaterDevice::CSimHeaterDevice(const std::string& Name)
    : CSimDeviceInterface(Name),
      m_LastUpdate_ms(Kelvo::Clock::monotonicMs()),
      m_AnalogIn(std::make_unique<CSimHeaterAnalogIn>(Name, this)),
      m_AnalogOut(std::make_unique<CSimHeaterAnalogOut>(Name, this)),
      m_DigitalOut(std::make_unique<CSimHeaterDigitalOut>(Name, this)),
      m_EventTimer(std::make_unique<Kelvo::CAlarmTimer>(EVENT_INTERVAL_MS, 0, this, nullptr))
{
    m_EventTimer->setName("CSimHeaterDevice::EventTimer");
}

CSimHeaterDevice::~CSimHeaterDevice()
{
    // Moving the timer out under m_TimerMutex makes a concurrent startEvents find no timer and
    // return, and the timer is destroyed after the lock is released.
    std::unique_ptr<Kelvo::CAlarmTimer> Timer;
    {
        std::lock_guard<std::mutex> Lock(m_TimerMutex);
        Timer = std::move(m_EventTimer);
    }
    // Destroying the timer stops it and waits for a tick under way.
    Timer.reset();
}

void CSimHeaterDevice::setProperties(const boost::property_tree::ptree& Properties)
{
    // All three keys are checked before anything is applied, so a bad key leaves the model as it
    // was. The time constant divides the elapsed time in advanceLocked and must be positive.
    const double Ambient = finiteKey(Properties, "AmbientTemperature_C", 20.0);
    const double Gain = finiteKey(Properties, "GainPerPercent_C", 10.0);
    const double TimeConstant = finiteKey(Properties, "TimeConstant_s", 30.0);
    if (!(TimeConstant > 0.0)) {
        throw CConfigurationException("Key TimeConstant_s of the simulated heater must be greater than 0");
    }
    CSimDeviceInterface::setProperties(Properties);
    std::lock_guard<std::mutex> Lock(m_ModelMutex);
    m_Ambient_C = Ambient;
    m_GainPerPercent_C = Gain;
    m_TimeConstant_s = TimeConstant;
    // The temperature restarts at ambient and the model clock at now, so no time before this call
    // is simulated.
    m_Temperature_C = Ambient;
    m_LastUpdate_ms = Kelvo::Clock::monotonicMs();
}

void CSimHeaterDevice::connectToDevice()
{
    CSimDeviceInterface::connectToDevice();
    startEvents();
}

bool CSimHeaterDevice::processAlarm(Kelvo::CAlarmTimer*)
{
    // Answers false without a connected bus, otherwise true, even when emitting threw; exceptions
    // are logged and never reach the timer.
    try {
        CSimBus* Bus = simBus();
        if (!Bus || !Bus->isConnected()) {
            return false;
        }
        m_AnalogIn->emitInputChanged();
        return true;
    } catch (const std::exception& e) {
        LOG4CPLUS_WARN(simLogger(), "Input events of " << getName() << " failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_WARN(simLogger(), "Input events of " << getName() << " failed");
    }
    return true;
}

double CSimHeaterDevice::temperature_C()
{
    std::lock_guard<std::mutex> Lock(m_ModelMutex);
    advanceLocked(Kelvo::Clock::monotonicMs());
    return m_Temperature_C;
}

double CSimHeaterDevice::rawInput()
{
    return CTolvexPt100Scaling().getUnscaledValue(temperature_C());
}

void CSimHeaterDevice::setPower(double Percent)
{
    // Advancing first simulates the time up to now with the old power before the new one applies;
    // setEnabled does the same.
    std::lock_guard<std::mutex> Lock(m_ModelMutex);
    advanceLocked(Kelvo::Clock::monotonicMs());
    m_Power = Percent;
}

double CSimHeaterDevice::power() const
{
    std::lock_guard<std::mutex> Lock(m_ModelMutex);
    return m_Power;
}

void CSimHeaterDevice::setEnabled(bool On)
{
    std::lock_guard<std::mutex> Lock(m_ModelMutex);
    advanceLocked(Kelvo::Clock::monotonicMs());
    m_Enabled = On;
}

bool CSimHeaterDevice::enabled() const
{
    std::lock_guard<std::mutex> Lock(m_ModelMutex);
    return m_Enabled;
}

void CSimHeaterDevice::startEvents()
{
    std::lock_guard<std::mutex> Lock(m_TimerMutex);
    // A timer already started, or removed by the destructor, is left alone.
    if (!m_EventTimer || m_EventTimer->isStarted()) {
        return;
    }
    CSimBus* Bus = simBus();
    if (!Bus || !Bus->isConnected()) {
        return;
    }
    m_EventTimer->start();
}

void CSimHeaterDevice::advanceLocked(uint64_t Now_ms)
{
    // The caller holds m_ModelMutex. A clock that has not moved past the last update leaves the
    // model unchanged.
    if (Now_ms <= m_LastUpdate_ms) {
        return;
    }
    const double Elapsed_s = static_cast<double>(Now_ms - m_LastUpdate_ms) / 1000.0;
    const double Power = std::min(std::max(m_Power, 0.0), 100.0);
    // Example: ambient 20, gain 10, power 5, enabled: the target is 70. From 20 after 30 s with a
    // 30 s time constant: 70 + (20 − 70)·e⁻¹ ≈ 51.6. When disabled, the target is ambient and the
    // heater cools toward it.
    const double Target_C = m_Ambient_C + m_GainPerPercent_C * Power * (m_Enabled ? 1.0 : 0.0);
    m_Temperature_C = Target_C + (m_Temperature_C - Target_C) * std::exp(-Elapsed_s / m_TimeConstant_s);
    m_LastUpdate_ms = Now_ms;
}

std::string CSimHeaterDeviceFactory::getTypeName() const
{
    return "Vxl::CSimHeaterDevice";
}

IDeviceInterface* CSimHeaterDeviceFactory::createSimDevice(const std::string& Name)
{
    // Builds a new device for each call.
    return new CSimHeaterDevice(Name);
}

} // namespace Vxl

// Declared extern "C" so that the plugin loader can find these entry points by their plain names.
extern "C" int getEngineVersion()
{
    return 1;
}

extern "C" void registerPlugin(Vxl::CPluginRegistry& Registry)
{
    // Registers a newly built factory with the registry.
    Registry.registerDevice(new Vxl::CSimHeaterDeviceFactory);
}
