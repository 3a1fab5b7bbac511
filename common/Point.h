#pragma once
// Cartesian point and angle conversions.

namespace Vxl {

double degreeToRadians(double Degree);
double radiansToDegree(double Radians);

class CPoint {
public:
    CPoint() : xp(0), yp(0) {}
    CPoint(double X, double Y) : xp(X), yp(Y) {}

    double x() const { return xp; }
    double y() const { return yp; }
    void setX(double X) { xp = X; }
    void setY(double Y) { yp = Y; }
    double& rx() { return xp; }
    double& ry() { return yp; }

    // (0, 0) when Radius <= 0.
    static CPoint fromPolar(double Radius, double Azimuth);

    double radius() const;
    // atan2(y, x), radians in -pi..pi.
    double azimuth() const;
    void setRadius(double Radius);
    void setAzimuth(double Azimuth);
    double manhattanLength() const;
    // Both coordinates exactly positive zero.
    bool isNull() const;

private:
    double xp;
    double yp;
};

// Equal within 1e-12 in each coordinate.
bool operator==(const CPoint& Left, const CPoint& Right);
bool operator!=(const CPoint& Left, const CPoint& Right);

} // namespace Vxl
