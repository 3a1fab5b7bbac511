#pragma once
// Interface of every digital input device: on/off inputs read one by one or
// all at once.
#include <common/NameServerRegistrator.h>
#include <device/io/IoDeviceInterface.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IDigitalInInterface;
typedef CNameServer<IDigitalInInterface*> tDigitalInNameServer;

class IDigitalInInterface : public CNameServerRegistrator<IDigitalInInterface*, tDigitalInNameServer>,
                            public IIoDeviceInterface {
public:
    // All digital input devices by name; lives as long as the process.
    static tDigitalInNameServer& NameServer;

    // Registers the device under Name (a taken name throws
    // CConfigurationException and nothing is built).
    explicit IDigitalInInterface(const std::string& Name);
    ~IDigitalInInterface() override;

    // True when the input is on.
    virtual bool isOn(uint8_t Channel) const = 0;
    // Bit n holds input n.
    virtual uint32_t getInputs() const = 0;
};

} // namespace Vxl
