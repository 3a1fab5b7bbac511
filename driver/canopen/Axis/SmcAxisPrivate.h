#pragma once
// Private data of the SMC stepper axis.
#include <driver/canopen/Axis/AxisCANopenDS402Private.h>

namespace Vxl {

class CSmcAxisPrivate : public CAxisCANopenDS402Private {
public:
    using CAxisCANopenDS402Private::CAxisCANopenDS402Private;
};

} // namespace Vxl
