/*
 * Keeps a cylinder's radius, height and volume consistent using V = pi r² h. Radius and height are
 * held in millimetres and the volume in millilitres as unit-carrying values. Setting the radius or
 * height recomputes the volume. Setting the volume recomputes the height or the radius, chosen by
 * the change mode. The helpers convert to millimetres and litres so the formulas work on one
 * scale.
 */
#include <common/Cylinder.h>

#include <cmath>

namespace QtVorlix {

using namespace Vxl::SiUnits;

namespace {
// One litre is 10^6 cubic millimetres, so mm³ divided by this gives litres.
const double kMm3PerLitre = 1000000.0;

double inMillimetres(const CValueWithUnit& Length)
{
    return Length.convertTo(MILLI, METERS, 1);
}

double inLitres(const CValueWithUnit& Volume)
{
    return Volume.convertTo(UNIT, LITRES, 1);
}
} // namespace

CCylinder::CCylinder()
    : m_Radius(0, MILLI, METERS, 1), m_Height(0, MILLI, METERS, 1), m_Volume(0, MILLI, LITRES, 1)
{
}

CCylinder::CCylinder(double Radius_mm, double Height_mm) : CCylinder()
{
    m_Radius.setValue(Radius_mm);
    m_Height.setValue(Height_mm);
    calculateVolume();
}

void CCylinder::calculateVolume()
{
    const double R = inMillimetres(m_Radius);
    // Example: r = 5 mm and h = 10 mm give 785.4 mm³, which is 0.000785 litres, stored as 0.785
    // ml.
    const double Litres = inMillimetres(m_Height) * R * R * M_PI / kMm3PerLitre;
    m_Volume.setValueFrom(Litres, UNIT, LITRES, 1);
}

void CCylinder::calculateRadius()
{
    // The volume formula solved for r = sqrt(V / (pi h)), with V turned back into mm³ first.
    const double R = std::sqrt(inLitres(m_Volume) * kMm3PerLitre / (inMillimetres(m_Height) * M_PI));
    m_Radius.setValueFrom(R, MILLI, METERS, 1);
}

void CCylinder::calculateHeight()
{
    const double R = inMillimetres(m_Radius);
    // The volume formula solved for h = V / (pi r²).
    const double H = inLitres(m_Volume) * kMm3PerLitre / (R * R * M_PI);
    m_Height.setValueFrom(H, MILLI, METERS, 1);
}

void CCylinder::setRadius(double Radius)
{
    m_Radius.setValue(Radius);
    calculateVolume();
}

void CCylinder::setHeight(double Height)
{
    m_Height.setValue(Height);
    calculateVolume();
}

void CCylinder::setVolume(double Volume_ml, tGeometryChangeMode Mode)
{
    m_Volume.setValue(Volume_ml);
    updateGeometry(Mode);
}

void CCylinder::setVolume(double Volume, int8_t Prefix, int32_t Numerator, tGeometryChangeMode Mode)
{
    m_Volume.setValueFrom(Volume, Prefix, Numerator, 1);
    updateGeometry(Mode);
}

void CCylinder::updateGeometry(tGeometryChangeMode Mode)
{
    switch (Mode) {
    case ChangeHeight:
        calculateHeight();
        break;
    case ChangeRadius:
        calculateRadius();
        break;
    // Any other mode value changes neither radius nor height, so they no longer match the new
    // volume.
    default:
        break;
    }
}

double CCylinder::volume(int8_t Prefix, int32_t Numerator) const
{
    return m_Volume.convertTo(Prefix, Numerator, 1);
}

} // namespace QtVorlix
