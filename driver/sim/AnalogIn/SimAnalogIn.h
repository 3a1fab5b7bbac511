#pragma once
// Simulated analog inputs: 32 channels, each an ideal value that reads back
// with a pseudo-random offset of -5.0 to +4.9. While the simulated bus is
// connected a noise timer tells every channel listener each 200 ms that its
// value has changed.
#include <device/io/AnalogInInterface.h>
#include <driver/sim/AnalogIn/SimAnalogInInterface.h>
#include <driver/sim/SimDeviceFactory.h>
#include <driver/sim/SimDeviceInterface.h>

#include <kelvo/AlarmTimer.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace Vxl {

class CSimBus;

class CSimAnalogIn : public IAnalogInInterface, public ISimAnalogInInterface, public Kelvo::IAlarmHandler {
public:
    static constexpr uint16_t CHANNEL_COUNT = 32;

    // Registers under Name on the analog-input name server (a taken name
    // throws and nothing is built). Device is not owned.
    CSimAnalogIn(const std::string& Name, IDeviceInterface* Device);
    ~CSimAnalogIn() override;

    // Connection check, channel check, starts the noise timer, then the
    // channel's ideal value with noise.
    double readInput(uint8_t Channel) override;
    uint32_t readStatus(uint8_t Channel) override;
    void startCalibration(uint8_t Channel) override;
    // Stores the value and emits EVENT_VALUE_CHANGED on the channel; no
    // connection check.
    void setSimulatedInput(uint8_t Channel, double Value) override;
    void setInputsFromProperties(const boost::property_tree::ptree& Properties) override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    // Waits for a tick under way, so that no listener it took is called
    // after the slot has been changed.
    void setChannelEventListener(uint16_t Channel, Kelvo::IEventListener* Listener) override;
    // The noise tick: EVENT_VALUE_CHANGED to channels 0..31 while the bus is
    // connected.
    bool processAlarm(Kelvo::CAlarmTimer* pTimer) override;

    CSimBus* simBus() const;
    // (v - 5.0) + (rand() % 100) * 10.0 / 100.0
    double noisyValue(double Value);
    // Starts the noise timer if it is stopped and the bus is connected, then
    // reseeds the process-wide generator with 0.
    void startNoiseSimulation();

protected:
    // Stops the noise timer for good and waits for a tick under way. The
    // most derived class calls it first in its destructor, while everything
    // the tick reaches is still whole.
    void stopNoiseSimulation();

private:
    void throwIfNoChannel(uint8_t Channel) const;

    IDeviceInterface* m_Device;
    std::array<std::atomic<double>, CHANNEL_COUNT> m_SimulatedInputs;
    std::mutex m_TimerMutex;
    std::unique_ptr<Kelvo::CAlarmTimer> m_NoiseSimulationTimer;
    // Held while a tick hands out events and while a listener slot changes.
    std::recursive_mutex m_EmitMutex;
};

class CSimAnalogInDevice : public CSimDeviceInterface, public CSimAnalogIn {
public:
    using CSimDeviceInterface::simBus;

    explicit CSimAnalogInDevice(const std::string& Name);
    ~CSimAnalogInDevice() override;

    // Starts the noise timer, then the connection check.
    void connectToDevice() override;
};

class CSimAnalogInDeviceFactory : public CSimDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createSimDevice(const std::string& Name) override;
};

} // namespace Vxl
