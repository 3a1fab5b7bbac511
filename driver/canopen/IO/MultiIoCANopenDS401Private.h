#pragma once
// Private data of the CiA 401 multi-I/O device.
#include <memory>

namespace Kelvo {
class CDS401GenericIoDevice;
class CRemoteDevice;
} // namespace Kelvo

namespace Vxl {

class CMultiIoCANopenDS401;
class CAnalogInCANopenDS401;
class CAnalogOutCANopenDS401;
class CDigitalInCANopenDS401;
class CDigitalOutCANopenDS401;

class MultiIoCANopenDS401Private {
public:
    MultiIoCANopenDS401Private(CMultiIoCANopenDS401* pThis, Kelvo::CDS401GenericIoDevice* pCANopenDevice)
        : _this(pThis), CANopenDevice(pCANopenDevice)
    {
    }

    CMultiIoCANopenDS401* _this;
    // The parts, owned by the device registry.
    CAnalogInCANopenDS401* AnalogIn = nullptr;
    CAnalogOutCANopenDS401* AnalogOut = nullptr;
    CDigitalInCANopenDS401* DigIn = nullptr;
    CDigitalOutCANopenDS401* DigOut = nullptr;
    Kelvo::CDS401GenericIoDevice* CANopenDevice;
    std::shared_ptr<Kelvo::CRemoteDevice> Node;
};

} // namespace Vxl
