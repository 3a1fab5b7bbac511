#pragma once
// Private data of the CiA 434 pump I/O devices.
#include <driver/canopen/Pump/DS434PumpIo.h>

#include <cstdint>

namespace Kelvo {
namespace DS434Pump {
class CIoInterface;
} // namespace DS434Pump
} // namespace Kelvo

namespace Vxl {

class CDS434PumpDigitalInPrivate {
public:
    CDS434PumpDigitalIn* q_ptr;
    CCANopenDeviceImpl* DS434PumpDevice;
    Kelvo::DS434Pump::CIoInterface* DS434PumpIoInterface;
    // Written only by the change handler, on the stack's event thread.
    uint32_t InputCache = 0;
};

class CDS434PumpDigitalOutPrivate {
public:
    // Reads the module's outputs once; a failure raises and leaves the flag
    // false.
    void initializeShadowRegister();

    CDS434PumpDigitalOut* q_ptr;
    CCANopenDeviceImpl* DS434PumpDevice;
    Kelvo::DS434Pump::CIoInterface* DS434PumpIoInterface;
    uint32_t DigOutShadow = 0;
    bool DigOutShadowInitialized = false;
};

class CDS434PumpAnalogInPrivate {
public:
    CDS434PumpAnalogIn* q_ptr;
    CCANopenDeviceImpl* DS434PumpDevice;
    Kelvo::DS434Pump::CIoInterface* DS434PumpIoInterface;
};

} // namespace Vxl
