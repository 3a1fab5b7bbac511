#pragma once
// Interface of a device that combines analog and digital inputs and outputs
// and hands out its part interfaces.
#include <common/NameServerRegistrator.h>
#include <core/IDeviceInterface.h>

#include <string>

namespace Vxl {

class IAnalogInInterface;
class IAnalogOutInterface;
class IDigitalInInterface;
class IDigitalOutInterface;
class IMultiIoInterface;
typedef CNameServer<IMultiIoInterface*> tMultiIoNameServer;

class IMultiIoInterface : public IDeviceInterface,
                          public CNameServerRegistrator<IMultiIoInterface*, tMultiIoNameServer> {
public:
    // All multi-I/O devices by name; lives as long as the process.
    static tMultiIoNameServer& NameServer;

    // A taken name throws CConfigurationException; the device part already
    // built is destroyed again.
    explicit IMultiIoInterface(const std::string& Name);
    ~IMultiIoInterface() override;

    // The device's parts; null when it has no part of that kind. The device
    // keeps ownership.
    virtual IAnalogInInterface* AnalogIn() = 0;
    virtual IAnalogOutInterface* AnalogOut() = 0;
    virtual IDigitalInInterface* DigIn() = 0;
    virtual IDigitalOutInterface* DigOut() = 0;
};

} // namespace Vxl
