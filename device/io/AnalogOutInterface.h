#pragma once
// Interface of every analog output device: channels that take a value as a
// double, can be switched on and off and report the value they hold.
#include <common/NameServerRegistrator.h>
#include <device/io/IoDeviceInterface.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IAnalogOutInterface;
typedef CNameServer<IAnalogOutInterface*> tAnalogOutNameServer;

class IAnalogOutInterface : public CNameServerRegistrator<IAnalogOutInterface*, tAnalogOutNameServer>,
                            public IIoDeviceInterface {
public:
    // All named analog output devices; lives as long as the process.
    static tAnalogOutNameServer& NameServer;

    // On no name server.
    IAnalogOutInterface() {}
    // Registers the device under Name first (a taken name throws
    // CConfigurationException and nothing is built).
    explicit IAnalogOutInterface(const std::string& Name)
        : CNameServerRegistrator<IAnalogOutInterface*, tAnalogOutNameServer>(NameServer, Name, this)
    {
    }
    ~IAnalogOutInterface() override {}

    // Value in raw device units.
    virtual void writeOutput(uint32_t Channel, double Value) = 0;
    // Devices that cannot switch their outputs ignore this.
    virtual void writeOn(uint32_t Channel, bool On)
    {
        (void)Channel;
        (void)On;
    }
    // Devices that cannot switch their outputs report every output as on.
    virtual bool isOn(uint32_t Channel)
    {
        (void)Channel;
        return true;
    }
    // The raw value the output holds.
    virtual double readOutput(uint32_t Channel) = 0;
};

} // namespace Vxl
