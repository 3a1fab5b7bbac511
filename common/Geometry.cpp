/*
 * Implements two forms of a point. CPoint stores Cartesian x and y and works out radius and
 * azimuth on demand. CPolarPoint stores radius and azimuth and converts to a CPoint. Angles are in
 * radians, and free functions convert them to and from degrees. Setting a CPoint's radius or
 * azimuth rebuilds the point from polar form, so a radius that is not positive collapses it to a
 * default-constructed CPoint.
 */
#include <common/PolarPoint.h>

#include <cmath>

namespace Vxl {

namespace {
const double kPi = M_PI;
const double kTwoPi = 2 * M_PI;
} // namespace

double degreeToRadians(double Degree)
{
    return Degree / 360.0 * 2.0 * kPi;
}

double radiansToDegree(double Radians)
{
    return Radians / kTwoPi * 360.0;
}

CPoint CPoint::fromPolar(double Radius, double Azimuth)
{
    // The negated comparison also catches NaN, so zero, negative and NaN radii all give a default
    // CPoint and the azimuth is lost.
    if (!(Radius > 0)) {
        return CPoint();
    }
    return CPoint(Radius * std::cos(Azimuth), Radius * std::sin(Azimuth));
}

double CPoint::radius() const
{
    return std::sqrt(xp * xp + yp * yp);
}

double CPoint::azimuth() const
{
    return std::atan2(yp, xp);
}

void CPoint::setRadius(double Radius)
{
    *this = fromPolar(Radius, azimuth());
}

void CPoint::setAzimuth(double Azimuth)
{
    *this = fromPolar(radius(), Azimuth);
}

double CPoint::manhattanLength() const
{
    return std::fabs(xp) + std::fabs(yp);
}

bool CPoint::isNull() const
{
    // A negative zero on either axis makes the point not null, although operator== treats -0 and 0
    // as equal.
    return xp == 0 && !std::signbit(xp) && yp == 0 && !std::signbit(yp);
}

bool operator==(const CPoint& Left, const CPoint& Right)
{
    // Each axis uses an absolute tolerance of 1e-12, so equality is not transitive across chains
    // of nearly equal points.
    return std::fabs(Left.x() - Right.x()) <= 1e-12 && std::fabs(Left.y() - Right.y()) <= 1e-12;
}

bool operator!=(const CPoint& Left, const CPoint& Right)
{
    return !(Left == Right);
}

void CPolarPoint::setPoint(const CPoint& Point)
{
    m_Radius = std::sqrt(Point.x() * Point.x() + Point.y() * Point.y());
    m_Azimuth = std::atan2(Point.y(), Point.x());
}

CPoint CPolarPoint::toPoint() const
{
    if (!(m_Radius > 0)) {
        return CPoint();
    }
    return CPoint(m_Radius * std::cos(m_Azimuth), m_Radius * std::sin(m_Azimuth));
}

double CPolarPoint::azimuthDegree() const
{
    return Vxl::radiansToDegree(m_Azimuth);
}

CPolarPoint CPolarPoint::normalized() const
{
    double Azimuth = m_Azimuth;
    // fmod runs only outside [-2pi, 2pi), and negative angles then get 2pi added; -pi/2 becomes
    // 3pi/2, and 7 rad becomes about 0.717.
    if (Azimuth < -kTwoPi || Azimuth >= kTwoPi) {
        Azimuth = std::fmod(Azimuth, kTwoPi);
    }
    if (Azimuth < 0) {
        Azimuth += kTwoPi;
    }
    // A negative radius is clamped to 0 rather than flipping the azimuth by pi.
    return CPolarPoint(Azimuth, m_Radius < 0 ? 0.0 : m_Radius);
}

double CPolarPoint::degreeToRadians(double Degree)
{
    return Vxl::degreeToRadians(Degree);
}

double CPolarPoint::radiansToDegree(double Radians)
{
    return Vxl::radiansToDegree(Radians);
}

double CPolarPoint::normalizedAngleDegree(double Degree)
{
    // fmod keeps the sign of Degree, so -90 gives -90 and then 270, while 720 gives 0.
    double Result = std::fmod(Degree, 360.0);
    if (Result < 0) {
        Result += 360.0;
    }
    return Result;
}

std::ostream& operator<<(std::ostream& Stream, const CPolarPoint& Point)
{
    return Stream << "(r: " << Point.radius() << ", a: " << Point.azimuth()
                  << " rad = " << Point.azimuthDegree() << "\xC2\xB0)";
}

} // namespace Vxl
