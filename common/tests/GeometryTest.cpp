/*
 * Tests the 2-D point type, its polar companion and the cylinder volume model, pinning numeric
 * results within tolerances. The point checks cover polar construction, setters, null and
 * equality; the polar checks cover angle normalisation, validity, conversions and text output; the
 * cylinder checks keep volume, radius and height consistent in millilitres and litres.
 */
#include <common/Cylinder.h>
#include <common/PolarPoint.h>

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

using namespace Vxl;

namespace {
const double kPi = M_PI;

// Compares each coordinate within 1e-12, loose enough for sine and cosine rounding, e.g.
// fromPolar(2, π/2) gives an x that is tiny but not exactly 0.
void expectPoint(const CPoint& p, double x, double y)
{
    EXPECT_NEAR(x, p.x(), 1e-12);
    EXPECT_NEAR(y, p.y(), 1e-12);
}
} // namespace

TEST(Point, PolarConstructionAndSetters)
{
    expectPoint(CPoint::fromPolar(2, kPi / 2), 0, 2);
    // A negative radius is expected to collapse to the origin, like a zero radius.
    expectPoint(CPoint::fromPolar(-1, 1), 0, 0);
    expectPoint(CPoint::fromPolar(0, 1), 0, 0);

    CPoint p(1, 0);
    // setRadius keeps the azimuth, so (1, 0) at radius 3 becomes (3, 0); setAzimuth below likewise
    // keeps radius 2, turning (0, 2) into (2, 0).
    p.setRadius(3);
    expectPoint(p, 3, 0);
    CPoint q(0, 2);
    q.setAzimuth(0);
    expectPoint(q, 2, 0);
    q.rx() = -3;
    q.ry() = 4;
    EXPECT_DOUBLE_EQ(5, q.radius());
    // For (-3, 4) the radius is 5 and the Manhattan length is |-3| + |4| = 7.
    EXPECT_DOUBLE_EQ(7, q.manhattanLength());
    EXPECT_DOUBLE_EQ(std::atan2(4, -3), q.azimuth());
}

TEST(Point, NullAndEquality)
{
    EXPECT_TRUE(CPoint().isNull());
    // isNull is false for a negative zero coordinate and for a value as small as 1e-300, so it is
    // not a tolerance check.
    EXPECT_FALSE(CPoint(-0.0, 0).isNull());
    EXPECT_FALSE(CPoint(0, 1e-300).isNull());
    // Equality tolerates a difference of 5e-13 but not 5e-12.
    EXPECT_TRUE(CPoint(1, 2) == CPoint(1 + 5e-13, 2));
    EXPECT_TRUE(CPoint(1, 2) != CPoint(1 + 5e-12, 2));
}

TEST(PolarPoint, NormalisationAndValidity)
{
    // Degree normalisation maps into [0, 360): -90 becomes 270, 720 becomes 0, 370 becomes 10.
    EXPECT_DOUBLE_EQ(270, CPolarPoint::normalizedAngleDegree(-90));
    EXPECT_DOUBLE_EQ(0, CPolarPoint::normalizedAngleDegree(720));
    EXPECT_DOUBLE_EQ(10, CPolarPoint::normalizedAngleDegree(370));

    const CPolarPoint n = CPolarPoint(-kPi / 2, 5).normalized();
    EXPECT_DOUBLE_EQ(3 * kPi / 2, n.azimuth());
    EXPECT_EQ(5, n.radius());
    EXPECT_NEAR(kPi / 2, CPolarPoint(5 * kPi / 2, 1).normalized().azimuth(), 1e-12);
    EXPECT_NEAR(3 * kPi / 2, CPolarPoint(-5 * kPi / 2, 1).normalized().azimuth(), 1e-12);

    // An invalid point converts to the origin, and normalising it yields a valid null point of
    // radius 0.
    const CPolarPoint invalid = CPolarPoint::invalidPoint();
    EXPECT_FALSE(invalid.isValid());
    expectPoint(invalid.toPoint(), 0, 0);
    const CPolarPoint fixed = invalid.normalized();
    EXPECT_EQ(0, fixed.radius());
    EXPECT_TRUE(fixed.isValid());
    EXPECT_TRUE(fixed.isNull());
}

TEST(PolarPoint, ConversionsAndText)
{
    const CPolarPoint p(CPoint(0, 2));
    EXPECT_DOUBLE_EQ(2, p.radius());
    EXPECT_DOUBLE_EQ(kPi / 2, p.azimuth());
    EXPECT_DOUBLE_EQ(90, p.azimuthDegree());
    expectPoint(p.toPoint(), 0, 2);
    EXPECT_TRUE(p == CPolarPoint(kPi / 2, 2));
    // Polar equality already rejects a radius difference of 1e-7.
    EXPECT_TRUE(p != CPolarPoint(kPi / 2, 2.0000001));
    EXPECT_DOUBLE_EQ(kPi, degreeToRadians(180));
    EXPECT_DOUBLE_EQ(180, radiansToDegree(kPi));

    std::ostringstream out;
    out << CPolarPoint(kPi, 2);
    EXPECT_EQ("(r: 2, a: 3.14159 rad = 180\xC2\xB0)", out.str());
}

TEST(Cylinder, KeepsVolumeRadiusAndHeightConsistent)
{
    QtVorlix::CCylinder c(5, 10);
    // π·5²·10 = 785.398, and the expected 0.785398 ml shows the volume is divided by 1000 to give
    // millilitres.
    EXPECT_NEAR(0.785398, c.volume_ml(), 1e-6);
    EXPECT_NEAR(0.000785398, c.volume(SiUnits::UNIT, SiUnits::LITRES), 1e-9);
    // With radius 5 kept, 1000 ml is 1e6 before the factor of 1000, so height = 1e6 / (25π) ≈
    // 12732.
    c.setVolume(1000, QtVorlix::ChangeHeight);
    EXPECT_DOUBLE_EQ(1e6 / (25 * kPi), c.height());
    EXPECT_DOUBLE_EQ(5, c.radius());

    QtVorlix::CCylinder fresh(5, 10);
    // With height 10 kept, radius = sqrt(1e6 / (10π)) ≈ 178.412.
    fresh.setVolume(1000, QtVorlix::ChangeRadius);
    EXPECT_NEAR(178.412, fresh.radius(), 1e-3);
    EXPECT_DOUBLE_EQ(10, fresh.height());

    QtVorlix::CCylinder litres(5, 10);
    litres.setVolume(1, SiUnits::UNIT, SiUnits::LITRES, QtVorlix::ChangeRadius);
    EXPECT_DOUBLE_EQ(1000, litres.volume_ml());
    EXPECT_NEAR(178.412, litres.radius(), 1e-3);

    // A default cylinder has zero volume; after radius 2 and height 3 it holds π·4·3 / 1000 ml.
    QtVorlix::CCylinder empty;
    EXPECT_EQ(0, empty.volume_ml());
    empty.setRadius(2);
    empty.setHeight(3);
    EXPECT_DOUBLE_EQ(3 * 4 * kPi / 1000, empty.volume_ml());
}
