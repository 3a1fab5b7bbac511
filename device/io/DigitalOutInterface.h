#pragma once
// Interface of every digital output device: on/off outputs written one by
// one or several at once and read back.
#include <common/NameServerRegistrator.h>
#include <device/io/IoDeviceInterface.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IDigitalOutInterface;
typedef CNameServer<IDigitalOutInterface*> tDigitalOutNameServer;

class IDigitalOutInterface : public CNameServerRegistrator<IDigitalOutInterface*, tDigitalOutNameServer>,
                             public IIoDeviceInterface {
public:
    // All digital output devices by name; lives as long as the process.
    static tDigitalOutNameServer& NameServer;

    // Registers the device under Name (a taken name throws
    // CConfigurationException and nothing is built).
    explicit IDigitalOutInterface(const std::string& Name);
    ~IDigitalOutInterface() override;

    virtual void writeOutput(uint8_t Channel, bool On) = 0;
    // Every output whose bit is set in OutputMask takes the state of the
    // same bit of States; the others keep theirs.
    virtual void writeOutputs(uint32_t OutputMask, uint32_t States) = 0;
    // Bit n holds output n.
    virtual uint32_t readOutputs() = 0;
    virtual bool isOn(uint8_t Channel) const = 0;
};

} // namespace Vxl
