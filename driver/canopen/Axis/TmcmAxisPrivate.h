#pragma once
// Private data of the TMCM stepper axis: the module's digital I/O, built on
// demand (the output goes first).
#include <driver/canopen/Axis/AxisCANopenDS402Private.h>
#include <driver/canopen/Axis/DS402DigitalIo.h>

#include <memory>

namespace Vxl {

class CTmcmAxisPrivate : public CAxisCANopenDS402Private {
public:
    using CAxisCANopenDS402Private::CAxisCANopenDS402Private;
    ~CTmcmAxisPrivate() override;

    std::unique_ptr<CDS402DigitalIn> DigIn;
    std::unique_ptr<CDS402DigitalOut> DigOut;
};

} // namespace Vxl
