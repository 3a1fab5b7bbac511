#pragma once
// scaled = raw * factor + offset
#include <common/Point.h>
#include <common/ScalingInterface.h>

namespace Vxl {

class CLinearScaling : public IScalingInterface {
public:
    CLinearScaling(double Factor = 1.0, double Offset = 0.0);
    // Points are (raw, scaled).
    CLinearScaling(const CPoint& Point1, const CPoint& Point2);

    double getScaledValue(double Raw) const override;
    double getUnscaledValue(double Scaled) const override;

    // Reads, in this order of precedence: the attributes x1, y1, x2, y2 of
    // Scaling (all four), the elements ScalingFactor and ScalingOffset (both),
    // else the attributes Factor and Offset of Scaling (each optional).
    void setProperties(const boost::property_tree::ptree& Properties) override;

    double getScalingFactor() const { return m_fScalingFactor; }
    double getScalingOffset() const { return m_fScalingOffset; }
    // Each emits the changed signal once.
    void setScalingFactor(double Factor);
    void setScalingOffset(double Offset);
    // Emits the changed signal once; equal x values give factor 1.
    void setupFromTwoPoints(const CPoint& Point1, const CPoint& Point2);
    // Factor 1, offset 0, no signal.
    void reset();

private:
    double m_fScalingFactor;
    double m_fScalingOffset;
};

// Factors and offsets compared with a relative tolerance of 1e-12.
bool operator==(const CLinearScaling& Left, const CLinearScaling& Right);
bool operator!=(const CLinearScaling& Left, const CLinearScaling& Right);

} // namespace Vxl
