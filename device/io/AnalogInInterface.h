#pragma once
// Interface of every analog input device: channels that deliver a value as a
// double, with an optional status word and calibration command per channel.
#include <common/NameServerRegistrator.h>
#include <device/io/IoDeviceInterface.h>

#include <cstdint>
#include <string>

namespace Vxl {

class IAnalogInInterface;
typedef CNameServer<IAnalogInInterface*> tAnalogInNameServer;

class IAnalogInInterface : public CNameServerRegistrator<IAnalogInInterface*, tAnalogInNameServer>,
                           public IIoDeviceInterface {
public:
    // All named analog input devices; lives as long as the process.
    static tAnalogInNameServer& NameServer;

    // On no name server.
    IAnalogInInterface() {}
    // Registers the device under Name first (a taken name throws
    // CConfigurationException and nothing is built).
    explicit IAnalogInInterface(const std::string& Name)
        : CNameServerRegistrator<IAnalogInInterface*, tAnalogInNameServer>(NameServer, Name, this)
    {
    }
    ~IAnalogInInterface() override {}

    virtual double readInput(uint8_t Channel) = 0;
    // Devices without a status word report 0.
    virtual uint32_t readStatus(uint8_t Channel)
    {
        (void)Channel;
        return 0;
    }
    // Devices without calibration ignore the request.
    virtual void startCalibration(uint8_t Channel) { (void)Channel; }
};

} // namespace Vxl
