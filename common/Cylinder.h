#pragma once
// Cylinder that keeps radius, height and volume consistent (syringe geometry).
// Radius and height are kept in mm, the volume in ml.
#include <common/SiUnits.h>

namespace QtVorlix {

enum eGeometryChangeMode {
    ChangeHeight = 0,
    ChangeRadius = 1
};
typedef eGeometryChangeMode tGeometryChangeMode;

class CCylinder {
public:
    CCylinder();
    CCylinder(double Radius_mm, double Height_mm);

    void calculateVolume();
    void calculateRadius();
    void calculateHeight();

    void setRadius(double Radius);
    void setHeight(double Height);
    double radius() const { return m_Radius.value(); }
    double height() const { return m_Height.value(); }

    void setVolume(double Volume_ml, tGeometryChangeMode Mode);
    // Volume given in (Prefix, Numerator) per 1.
    void setVolume(double Volume, int8_t Prefix, int32_t Numerator, tGeometryChangeMode Mode);
    void updateGeometry(tGeometryChangeMode Mode);
    double volume_ml() const { return m_Volume.value(); }
    double volume(int8_t Prefix, int32_t Numerator) const;

private:
    Vxl::SiUnits::CValueWithUnit m_Radius;
    Vxl::SiUnits::CValueWithUnit m_Height;
    Vxl::SiUnits::CValueWithUnit m_Volume;
};

} // namespace QtVorlix
