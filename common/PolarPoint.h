#pragma once
// Point in polar form; a negative radius marks an invalid point.
#include <common/Point.h>

#include <ostream>

namespace Vxl {

class CPolarPoint {
public:
    CPolarPoint() : m_Azimuth(0), m_Radius(0) {}
    // Note the order: azimuth (radians) first.
    CPolarPoint(double Azimuth, double Radius) : m_Azimuth(Azimuth), m_Radius(Radius) {}
    CPolarPoint(const CPoint& Point) { setPoint(Point); }

    void setPoint(const CPoint& Point);
    // (0, 0) when the radius is <= 0.
    CPoint toPoint() const;

    double radius() const { return m_Radius; }
    double azimuth() const { return m_Azimuth; }
    double azimuthDegree() const;
    void setRadius(double Radius) { m_Radius = Radius; }
    void setAzimuth(double Azimuth) { m_Azimuth = Azimuth; }

    bool isValid() const { return m_Radius >= 0; }
    bool isNull() const { return m_Radius == 0; }

    bool operator==(const CPolarPoint& Other) const
    {
        return m_Radius == Other.m_Radius && m_Azimuth == Other.m_Azimuth;
    }
    bool operator!=(const CPolarPoint& Other) const { return !(*this == Other); }

    // Azimuth brought into [0, 2pi); a negative radius becomes 0.
    CPolarPoint normalized() const;

    static double degreeToRadians(double Degree);
    static double radiansToDegree(double Radians);
    // Result in [0, 360).
    static double normalizedAngleDegree(double Degree);
    static CPolarPoint invalidPoint() { return CPolarPoint(0, -1); }

private:
    double m_Azimuth;
    double m_Radius;
};

// "(r: <radius>, a: <azimuth> rad = <degrees>°)"
std::ostream& operator<<(std::ostream& Stream, const CPolarPoint& Point);

} // namespace Vxl
