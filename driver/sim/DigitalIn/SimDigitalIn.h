#pragma once
// Simulated digital inputs: a 32-bit input word in memory, set by code or
// from the configuration key "DigitalInStates", read through the
// digital-input interface while the simulated bus is connected.
#include <device/io/DigitalInInterface.h>
#include <driver/sim/SimDeviceFactory.h>
#include <driver/sim/SimDeviceInterface.h>

#include <boost/property_tree/ptree_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace Vxl {

class CSimBus;

class CSimDigitalIn : public IDigitalInInterface {
public:
    // Registers under Name on the digital-input name server (a taken name
    // throws and nothing is built). Device is not owned.
    CSimDigitalIn(const std::string& Name, IDeviceInterface* Device);
    ~CSimDigitalIn() override;

    bool isOn(uint8_t Channel) const override;
    uint32_t getInputs() const override;
    uint16_t getNoOfChannels() const override;
    IDeviceInterface* device() override;

    // Replaces the word; no check, no event.
    void setInputs(uint32_t Inputs);
    // Sets or clears one input and emits EVENT_INPUT_CHANGED on its channel
    // (a channel of 32 or more changes nothing and throws std::out_of_range).
    void setOn(uint8_t Channel, bool On);
    // The word from the hexadecimal text "DigitalInStates" directly below
    // Properties; absent or unreadable gives 0, too large all ones.
    void setInputsFromProperties(const boost::property_tree::ptree& Properties);

    // Reads a hexadecimal 32-bit word as formatted stream input does.
    static uint32_t parseInputStates(const std::string& Text);

protected:
    CSimBus* simBus() const;

    IDeviceInterface* m_Device;
    std::atomic<uint32_t> m_SimulatedInputs;
};

class CSimDigitalInDevice : public CSimDeviceInterface, public CSimDigitalIn {
public:
    using CSimDeviceInterface::simBus;

    explicit CSimDigitalInDevice(const std::string& Name);
    ~CSimDigitalInDevice() override;
};

class CSimDigitalInDeviceFactory : public CSimDeviceFactory {
public:
    std::string getTypeName() const override;
    IDeviceInterface* createSimDevice(const std::string& Name) override;
};

} // namespace Vxl
