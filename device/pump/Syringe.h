#pragma once
// Geometry of a syringe: the container of every syringe pump.
#include <common/SiUnits.h>
#include <device/pump/IPumpInterface.h>

namespace Vxl {

class CSyringe : public IPumpContainerInterface {
public:
    typedef SiUnits::CUnit CUnit;

    // 0.1 ml per mm, 50 mm stroke.
    CSyringe();
    // Minimum volume 0, maximum volume the full stroke, maximum pressure 1 bar.
    CSyringe(double MillilitersPerMillimeter, double MaximumPistonStroke_mm);

    static CSyringe fromInnerDiameter_mm(double InnerDiameter_mm, double MaximumPistonStroke_mm);
    static CSyringe fromScaleLengthAnVolume(double ScaleLength_mm, double ScaleVolume_ml,
                                           double MaximumPistonStroke_mm);
    static CSyringe fromMillilitersPerMillimeter(double MillilitersPerMillimeter, double MaximumPistonStroke_mm);
    static CSyringe fromMaximumVolume(double MillilitersPerMillimeter, double MaximumVolume_ml);
    // -1 ml per mm and -1 mm stroke; its diameter is not a number.
    static CSyringe invalid();

    double milliLitersPerPositionUnit() const override;
    // The configured maximum volume, or the syringe volume when none is set.
    double maximumVolume_ml() const override;

    double milliLitersPerMillimeter() const { return m_MillilitersPerMillimeter; }
    double innerDiameter_mm() const { return m_InnerDiameter_mm; }
    // Recomputes the millilitres per millimetre.
    void setInnerDiameter(double InnerDiameter_mm);
    double maximumPistonStroke_mm() const { return m_MaximumPistonStroke_mm; }
    void setMaximumPistonStroke(double Stroke_mm) { m_MaximumPistonStroke_mm = Stroke_mm; }
    double syringeVolume_ml() const;
    double minimumVolume_ml() const { return m_MinimumVolume_ml; }
    double maximumPressure_bar() const { return m_MaximumPressure_bar; }
    void setMaximumPressure(double Pressure_bar) { m_MaximumPressure_bar = Pressure_bar; }

    // Both throw COutOfRangeException for a volume outside [minimum volume,
    // syringe volume] or [0, syringe volume] beyond the relative tolerance,
    // or not finite; the syringe is then unchanged. A maximum of 0 or less
    // stands for the full stroke.
    void setMaximumVolume(double Volume_ml);
    void setMinimumVolume(double Volume_ml);

    // The maximum and minimum volume in the prefix and numerator of Unit.
    double maximumDosableVolume(const CUnit& Unit) const;
    double minimumVolume(const CUnit& Unit) const;

    // Every figure of the geometry (millilitres per millimetre, inner
    // diameter, piston stroke, syringe volume) is finite, positive and not so
    // small that dividing by it overflows.
    bool hasUsableGeometry() const;

    // Equal within a relative 1e-5 in every field but the diameter.
    bool operator==(const CSyringe& Other) const;
    bool operator!=(const CSyringe& Other) const { return !(*this == Other); }

private:
    void updateDiameter();

    double m_MillilitersPerMillimeter;
    double m_InnerDiameter_mm;
    double m_MaximumPistonStroke_mm;
    double m_MaximumVolume_ml = -1.0;
    double m_MinimumVolume_ml = 0.0;
    double m_MaximumPressure_bar = 1.0;
};

} // namespace Vxl
