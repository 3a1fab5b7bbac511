#pragma once
// Simulated analog outputs: the last value written to each channel, read
// back exactly. Writes and reads need a connected simulated bus.
#include <device/io/AnalogOutInterface.h>
#include <driver/sim/SimDeviceFactory.h>
#include <driver/sim/SimDeviceInterface.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace Vxl {

class CSimBus;

class CSimAnalogOut : public IAnalogOutInterface {
public:
    // Registers under Name on the analog-output name server (a taken name
    // throws and nothing is built). Device is not owned.
    CSimAnalogOut(const std::string& Name, IDeviceInterface* Device);
    ~CSimAnalogOut() override;

    // Connection check, trace line, then stores the value; a channel not
    // below the channel count throws std::out_of_range and stores nothing.
    void writeOutput(uint32_t Channel, double AnalogOutValue) override;
    double readOutput(uint32_t Channel) override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;
    // Registers the channel object and grows the table to cover its number:
    // to twice the count, or twice the number when that is not enough.
    void addChannel(IRemoteIoChannel* Channel) override;

    // The stored value without connection check; std::out_of_range for a
    // channel not below the channel count.
    double getSimulatedOutput(uint8_t Channel) const;
    CSimBus* simBus();

private:
    double storedValue(uint32_t Channel) const;

    IDeviceInterface* m_Device;
    mutable std::mutex m_OutputMutex;
    std::vector<double> m_SimulatedOutputs;
};

class CSimAnalogOutDevice : public CSimDeviceInterface, public CSimAnalogOut {
public:
    using CSimDeviceInterface::simBus;

    explicit CSimAnalogOutDevice(const std::string& Name);
    ~CSimAnalogOutDevice() override;
};

class CSimAnalogOutDeviceFactory : public CSimDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createSimDevice(const std::string& Name) override;
};

} // namespace Vxl
