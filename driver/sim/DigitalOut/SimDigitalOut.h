#pragma once
// Simulated digital outputs: a 32-bit output word in memory. Writes need a
// connected simulated bus; reading back does not.
#include <device/io/DigitalOutInterface.h>
#include <driver/sim/SimDeviceFactory.h>
#include <driver/sim/SimDeviceInterface.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Vxl {

class CSimBus;

class CSimDigitalOut : public IDigitalOutInterface {
public:
    // Registers under Name on the digital-output name server (a taken name
    // throws and nothing is built). Device is not owned.
    CSimDigitalOut(const std::string& Name, IDeviceInterface* Device);
    ~CSimDigitalOut() override;

    // Switches one output through writeOutputs, then emits
    // EVENT_ON_STATE_CHANGED on its channel, also when nothing changed.
    void writeOutput(uint8_t Channel, bool On) override;
    // The outputs inside OutputMask take the states of the same bits of
    // States; the others keep theirs.
    void writeOutputs(uint32_t OutputMask, uint32_t States) override;
    uint32_t readOutputs() override;
    bool isOn(uint8_t Channel) const override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;

    uint32_t outputStates() const;
    CSimBus* simBus();

protected:
    IDeviceInterface* m_Device;
    std::atomic<uint32_t> m_SimulatedOutputs;
};

class CSimDigitalOutDevice : public CSimDeviceInterface, public CSimDigitalOut {
public:
    using CSimDeviceInterface::simBus;

    explicit CSimDigitalOutDevice(const std::string& Name);
    ~CSimDigitalOutDevice() override;
};

class CSimDigitalOutDeviceFactory : public CSimDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createSimDevice(const std::string& Name) override;
};

} // namespace Vxl
