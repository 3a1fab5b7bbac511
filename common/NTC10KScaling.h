#pragma once
// NTC 10 kOhm thermistor: resistance (ohm) to temperature (degree Celsius)
// by a table in 5 degree steps from -40 to 125 degree Celsius.
#include <common/ScalingInterface.h>

#include <cstdint>

namespace Vxl {

class CNTC10KScaling : public IScalingInterface {
public:
    CNTC10KScaling();

    double getScaledValue(double Resistance) const override;
    double getUnscaledValue(double Temperature) const override;

    static const int TableSize = 34;

private:
    double m_ResistanceLookUpTable[TableSize];
    const uint16_t m_DeltaTemperature;
    const double m_MinTemperature;
    const double m_MaxTemperature;
};

} // namespace Vxl
