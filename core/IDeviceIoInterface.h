#pragma once
// Optional accessor through which a device hands out its own digital inputs,
// digital outputs and analog inputs. Null: the device has none; the caller
// does not take ownership.

namespace Vxl {

class IDigitalInInterface;
class IDigitalOutInterface;
class IAnalogInInterface;

class IDeviceIoInterface {
public:
    virtual ~IDeviceIoInterface() = default;
    virtual IDigitalInInterface* digitalIn() const { return nullptr; }
    virtual IDigitalOutInterface* digitalOut() const { return nullptr; }
    virtual IAnalogInInterface* analogIn() const { return nullptr; }
};

} // namespace Vxl
