/*
 * Simulates a 32-channel analog input whose readings are the stored ideal values plus
 * pseudo-random noise. Values arrive through setSimulatedInput or a property tree, and each change
 * emits a channel event. readInput checks the connection, starts a 200 ms noise timer on first
 * use, then adds noise. While the simulated bus is connected, each timer tick emits
 * EVENT_VALUE_CHANGED on every channel under m_EmitMutex, which setChannelEventListener also
 * takes. The timer sits in a unique_ptr guarded by m_TimerMutex; stopNoiseSimulation removes it
 * for good, and the device subclass calls that first in its destructor.
 */
#include <driver/sim/AnalogIn/SimAnalogIn.h>

#include <driver/sim/Bus/SimBus.h>

#include <common/Exceptions.h>

#include <boost/property_tree/ptree.hpp>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace Vxl {

namespace {

const uint32_t NOISE_INTERVAL_MS = 200;

std::string deviceName(IDeviceInterface* Device)
{
    return Device ? Device->getName() : std::string();
}

} // namespace

// The timer is made here but not started; readInput or connectToDevice starts it once the bus is
// connected.
CSimAnalogIn::CSimAnalogIn(const std::string& Name, IDeviceInterface* Device)
    : IAnalogInInterface(Name),
      m_Device(Device),
      m_NoiseSimulationTimer(std::make_unique<Kelvo::CAlarmTimer>(NOISE_INTERVAL_MS, 0, this, nullptr))
{
    // The array of atomics is default-constructed, so each of the 32 channels is given 0.0 here,
    // before any read.
    for (auto& Value : m_SimulatedInputs) {
        Value.store(0.0);
    }
    m_NoiseSimulationTimer->setName("CSimAnalogIn::NoiseSimulationTimer");
}

CSimAnalogIn::~CSimAnalogIn()
{
    stopNoiseSimulation();
}

double CSimAnalogIn::readInput(uint8_t Channel)
{
    // Connection first, channel second: on a disconnected bus even channel 40 fails with the
    // connection error, not std::out_of_range, and the timer is not started.
    CSimBus::checkConnection(simBus(), deviceName(m_Device));
    throwIfNoChannel(Channel);
    startNoiseSimulation();
    return noisyValue(m_SimulatedInputs[Channel].load());
}

uint32_t CSimAnalogIn::readStatus(uint8_t)
{
    CSimBus::checkConnection(simBus(), deviceName(m_Device));
    return 0;
}

void CSimAnalogIn::startCalibration(uint8_t Channel)
{
    CSimBus::checkConnection(simBus(), deviceName(m_Device));
    LOG4CPLUS_TRACE(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger")),
                    "CSimAnalogIn::startCalibration(Channel " << unsigned(Channel) << ")");
}

void CSimAnalogIn::setSimulatedInput(uint8_t Channel, double Value)
{
    throwIfNoChannel(Channel);
    m_SimulatedInputs[Channel].store(Value);
    emitChannelEvent(Channel, IRemoteIoChannel::EVENT_VALUE_CHANGED);
}

void CSimAnalogIn::setInputsFromProperties(const boost::property_tree::ptree& Properties)
{
    for (uint8_t Channel = 0; Channel < CHANNEL_COUNT; ++Channel) {
        const std::string Path = "AnalogInValues.Channel" + std::to_string(Channel);
        // A missing or unparsable key gives 0.0, so every channel is written and each emits its
        // own event; a tree holding only Channel3 = 2.5 sets channel 3 to 2.5 and the other 31 to
        // 0.0.
        setSimulatedInput(Channel, Properties.get_optional<double>(Path).value_or(0.0));
    }
}

uint16_t CSimAnalogIn::getNoOfChannels() const
{
    return CHANNEL_COUNT;
}

IDeviceInterface* CSimAnalogIn::device()
{
    return m_Device;
}

void CSimAnalogIn::setChannelEventListener(uint16_t Channel, Kelvo::IEventListener* Listener)
{
    // The mutex is recursive, so a listener called during a tick may change a slot on the same
    // thread without deadlocking.
    std::lock_guard<std::recursive_mutex> Lock(m_EmitMutex);
    IAnalogInInterface::setChannelEventListener(Channel, Listener);
}

bool CSimAnalogIn::processAlarm(Kelvo::CAlarmTimer*)
{
    try {
        CSimBus* Bus = simBus();
        // Without a connected CSimBus, the tick emits nothing and returns false.
        if (!Bus || !Bus->isConnected()) {
            return false;
        }
        std::lock_guard<std::recursive_mutex> Lock(m_EmitMutex);
        for (uint16_t Channel = 0; Channel < CHANNEL_COUNT; ++Channel) {
            emitChannelEvent(Channel, IRemoteIoChannel::EVENT_VALUE_CHANGED);
        }
        return true;
    } catch (const std::exception& e) {
        LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger")),
                       "Noise simulation of " << deviceName(m_Device) << " failed: " << e.what());
    } catch (...) {
        LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("SimLogger")),
                       "Noise simulation of " << deviceName(m_Device) << " failed");
    }
    return true;
}

CSimBus* CSimAnalogIn::simBus() const
{
    return m_Device ? dynamic_cast<CSimBus*>(m_Device->getBus().get()) : nullptr;
}

double CSimAnalogIn::noisyValue(double Value)
{
    // Worked: Value 2.0 and rand() 1234 give 1234 % 100 = 34 and 34 * 10.0 / 100.0 = 3.4, so the
    // result is 2.0 - 5.0 + 3.4 = 0.4; the offset runs from -5.0 (rest 0) to +4.9 (rest 99).
    const int Random = std::rand();
    return (Value - 5.0) + (Random % 100) * 10.0 / 100.0;
}

void CSimAnalogIn::startNoiseSimulation()
{
    std::lock_guard<std::mutex> Lock(m_TimerMutex);
    // A null timer means stopNoiseSimulation has run, so the timer is never restarted. A timer
    // already running is left alone, so the reseed below happens only on a real start.
    if (!m_NoiseSimulationTimer || m_NoiseSimulationTimer->isStarted()) {
        return;
    }
    CSimBus* Bus = simBus();
    if (!Bus || !Bus->isConnected() || m_NoiseSimulationTimer->getInterval() == 0) {
        return;
    }
    m_NoiseSimulationTimer->start();
    // Reseeding with 0 makes the noise after each start repeatable, but rand() is process-wide, so
    // every other user of it is reseeded too.
    std::srand(0);
}

void CSimAnalogIn::stopNoiseSimulation()
{
    std::unique_ptr<Kelvo::CAlarmTimer> Timer;
    {
        std::lock_guard<std::mutex> Lock(m_TimerMutex);
        // The lock is released before the timer is destroyed: a listener called by the tick may
        // read an input, and readInput needs m_TimerMutex through startNoiseSimulation.
        Timer = std::move(m_NoiseSimulationTimer);
    }
    // Destroying the timer stops it and waits for a tick under way.
    Timer.reset();
}

void CSimAnalogIn::throwIfNoChannel(uint8_t Channel) const
{
    if (Channel < CHANNEL_COUNT) {
        return;
    }
    std::ostringstream Message;
    // For channel 32 the text reads "Channel number 32 out of range (max. channel 31).".
    Message << "Channel number " << unsigned(Channel) << " out of range (max. channel " << (CHANNEL_COUNT - 1) << ").";
    logExceptionThrown("std::out_of_range", Message.str());
    throw std::out_of_range(Message.str());
}

// CSimDeviceInterface is the first base, so it is already built when CSimAnalogIn receives this as
// its device.
CSimAnalogInDevice::CSimAnalogInDevice(const std::string& Name)
    : CSimDeviceInterface(Name), CSimAnalogIn(Name, this)
{
}

CSimAnalogInDevice::~CSimAnalogInDevice()
{
    // This runs while the CSimDeviceInterface part still exists, because a tick reaches the bus
    // through m_Device, which is this object; the base destructor's later call then finds no
    // timer.
    stopNoiseSimulation();
}

void CSimAnalogInDevice::connectToDevice()
{
    // The noise timer starts before the base check, and startNoiseSimulation does nothing while
    // the bus is not connected.
    startNoiseSimulation();
    CSimDeviceInterface::connectToDevice();
}

std::string CSimAnalogInDeviceFactory::getTypeName() const
{
    return "Vxl::CSimAnalogInDevice";
}

IDeviceInterface* CSimAnalogInDeviceFactory::createSimDevice(const std::string& Name)
{
    return new CSimAnalogInDevice(Name);
}

} // namespace Vxl
