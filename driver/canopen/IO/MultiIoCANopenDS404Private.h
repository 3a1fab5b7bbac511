#pragma once
// State of CMultiIoCANopenDS404: plain pointers to the parts, which the
// environment's device registry owns.
namespace Kelvo {
class CDS404MeasurementDevice;
}

namespace Vxl {

class CAnalogInCANopenDS404;
class CAnalogOutCANopenDS404;
class CControllerCANopenDS404;
class CDigitalOutCANopenDS404;
class CMultiIoCANopenDS404;

class CMultiIoCANopenDS404Private {
public:
    CMultiIoCANopenDS404Private(CMultiIoCANopenDS404* q, Kelvo::CDS404MeasurementDevice* pCANopenDevice)
        : q_ptr(q), CANopenDevice(pCANopenDevice)
    {
    }

    CMultiIoCANopenDS404* q_ptr;
    CAnalogInCANopenDS404* AnalogIn = nullptr;
    CAnalogOutCANopenDS404* AnalogOut = nullptr;
    CControllerCANopenDS404* Controller = nullptr;
    CDigitalOutCANopenDS404* DigOut = nullptr;
    Kelvo::CDS404MeasurementDevice* CANopenDevice;
};

} // namespace Vxl
