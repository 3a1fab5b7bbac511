#pragma once
// Pt100 resistance (ohm) to temperature (degree Celsius).
#include <common/ScalingInterface.h>

namespace Vxl {

class CPt100Scaling : public IScalingInterface {
public:
    double getScaledValue(double Resistance) const override;
    double getUnscaledValue(double Temperature) const override;
};

// Pt100 on the measuring board: raw counts of a 15-bit converter with 5 V
// full scale to temperature (degree Celsius).
class CTolvexPt100Scaling : public CPt100Scaling {
public:
    double getScaledValue(double Raw) const override;
    double getUnscaledValue(double Temperature) const override;
};

} // namespace Vxl
